// camcored's working list of the parameter-base classes: build and release, runs with their
// failure log, the register operations, and the start and stop steps.
#include "sample_parameter_base.h"
#include "sample_parameter_base_accessor.h"

#include "util_function.h"

#define UTIL_MODULE "sample_parameter_base_list"

// The one process-wide working list; empty until the start-up step builds it.
static util_parameter_class_list_t sample_parameter_base_class_list = {nullptr, 0};

// Looked up through pUtilFunc on each call, so pUtilFunc and its parameter_base table must be in
// place before the list operations are used.
static const util_parameter_base_ops_t *ops(void)
{
    return pUtilFunc->parameter_base;
}

// Builds the working list from the class table's array and count. The 0 returned says nothing
// about the outcome, so a caller that goes on to touch the classes tests the list's pclass for
// null first, as the test routine does.
int32_t sample_list_parameter_base_attr_init(void)
{
    const util_parameter_class_list_t *t = sample_list_parameter_base_attr_get_class_table();
    ops()->Func_parameter_base_init_list_function(&sample_parameter_base_class_list, t->pclass, t->num);
    return 0;
}

int32_t sample_list_parameter_base_attr_exit(void)
{
    UTIL_SAMPLE_LOG("parameter_base exit\n");
    ops()->Func_parameter_base_exit_list_function(&sample_parameter_base_class_list);
    return 0;
}

// Hands out the list itself, not a copy. Before the build step its pclass is null and its num is
// 0.
util_parameter_class_list_t *sample_list_parameter_base_attr_get_class_list(void)
{
    return &sample_parameter_base_class_list;
}

// The path of the class whose result a run with this index returns: for -1 the last class.
static const char *run_path(int32_t classIndex)
{
    const util_parameter_class_list_t *l = &sample_parameter_base_class_list;
    // With an empty list, -1 becomes 0 - 1 = -1 and the range check below turns it away, so no
    // element is read. With 5 classes, -1 becomes 4.
    int32_t i = classIndex == -1 ? l->num - 1 : classIndex;
    if (!l->pclass || i < 0 || i >= l->num)
        return "(null)";
    return l->pclass[i].path;
}

// Returns the operation's result unchanged; the switch only adds a log line. That result carries
// error codes as well as read values, so a caller cannot take a negative number alone as proof of
// failure.
int32_t sample_list_parameter_base_attr_run_class(int32_t classIndex, void *buf)
{
    int32_t ret = ops()->Func_parameter_base_run_class_function(&sample_parameter_base_class_list, classIndex, buf);
    // A read returns the stored value, so a negative stored value is reported here as well.
    switch (ret) {
    case KRV_PARAMETER_ERR_OPEN:
        UTIL_SAMPLE_LOG("error: fopen %s failed!\n", run_path(classIndex));
        break;
    case KRV_PARAMETER_ERR_LOCK:
        UTIL_SAMPLE_LOG("error: flcok EX %s failed!\n", run_path(classIndex));
        break;
    case KRV_PARAMETER_ERR_UNLOCK:
        UTIL_SAMPLE_LOG("error: flock UN %s failed!\n", run_path(classIndex));
        break;
    default:
        if (ret < 0)
            UTIL_SAMPLE_LOG("error: run class failed, ret=%d!\n", ret);
        break;
    }
    return ret;
}

int32_t sample_list_parameter_base_attr_register_base_function(int32_t classIndex, int32_t baseIndex,
                                                               util_parameter_base_function_t fn)
{
    ops()->Func_parameter_base_register_base_function(&sample_parameter_base_class_list, classIndex, baseIndex, fn);
    return 0;
}

int32_t sample_list_parameter_base_attr_register_class_function(int32_t classIndex,
                                                                util_parameter_class_function_t fn)
{
    ops()->Func_parameter_base_register_class_function(&sample_parameter_base_class_list, classIndex, fn);
    return 0;
}

// Set and get share one operation: the last argument is 1 to store and 0 to fetch. The address
// passed is that of this call's own parameter, so it is good only until the return.
int32_t sample_list_parameter_base_attr_set_base_flag(int32_t classIndex, int32_t baseIndex, int32_t value)
{
    return ops()->Func_parameter_base_register_base_flag(&sample_parameter_base_class_list, classIndex, baseIndex,
                                                         &value, 1);
}

int32_t sample_list_parameter_base_attr_get_base_flag(int32_t classIndex, int32_t baseIndex, int32_t *value)
{
    return ops()->Func_parameter_base_register_base_flag(&sample_parameter_base_class_list, classIndex, baseIndex,
                                                         value, 0);
}

int32_t sample_list_parameter_base_attr_set_class_flag(int32_t classIndex, int32_t value)
{
    return ops()->Func_parameter_base_register_class_flag(&sample_parameter_base_class_list, classIndex, &value, 1);
}

int32_t sample_list_parameter_base_attr_get_class_flag(int32_t classIndex, int32_t *value)
{
    return ops()->Func_parameter_base_register_class_flag(&sample_parameter_base_class_list, classIndex, value, 0);
}

// The build has to come first, because the run works on the list it fills. The caller gets the
// run's result.
int32_t krv_parameter_base_init(void)
{
    sample_list_parameter_base_attr_init();
    return sample_list_parameter_base_attr_run_class(-1, nullptr);
}

int32_t krv_parameter_base_exit(void)
{
    return sample_list_parameter_base_attr_exit();
}

int32_t sample_test_list_parameter_base_main(void)
{
    sample_list_parameter_base_attr_init();
    if (!sample_parameter_base_class_list.pclass)
        return -1;
    // Points into the list's own array, so it is not to be used after the exit call below.
    util_parameter_class_t *image = &sample_parameter_base_class_list.pclass[KRV_PARAMETER_IMAGE];
    image->paraList[0].def = 1234; // luminance: a missing image file is created with it
    sample_list_parameter_base_attr_run_class(-1, nullptr);

    pthread_mutex_lock(&image->lock);
    // Bit n goes with paraList[n]: 1ULL << 1 is 2 and selects entry 1, whose cur is set next. Both
    // changes are made under the class lock, so other holders of the lock see them together.
    image->bitParam = 1ULL << 1;
    image->paraList[1].cur = 9988; // contrast
    pthread_mutex_unlock(&image->lock);
    sample_list_parameter_base_attr_run_class(KRV_PARAMETER_IMAGE, nullptr);

    pthread_mutex_lock(&image->lock);
    image->flag = UTIL_PARAMETER_READ;
    // A run returns a single number, so each value is read with its own bit: bit 0 for luminance,
    // then bit 1 for contrast.
    image->bitParam = 1ULL << 0;
    int32_t luminance = sample_list_parameter_base_attr_run_class(KRV_PARAMETER_IMAGE, nullptr);
    UTIL_SAMPLE_LOG("TEST luminance=%d\n", luminance);
    image->bitParam = 1ULL << 1;
    int32_t contrast = sample_list_parameter_base_attr_run_class(KRV_PARAMETER_IMAGE, nullptr);
    pthread_mutex_unlock(&image->lock);

    int32_t enable = 0, r_gain = 0, g_gain = 0, b_gain = 0;
    get_krv_wb_one_push(&enable, &r_gain, &g_gain, &b_gain);
    set_krv_wb_one_push(1, -1, -444, 888);
    get_krv_wb_one_push(&enable, &r_gain, &g_gain, &b_gain);
    UTIL_SAMPLE_LOG("TEST contrast=%d\n", contrast);
    sample_list_parameter_base_attr_exit();
    return 0;
}

// The last argument of the table call is fixed at 0; the others pass through as given.
int32_t sample_h26x_get_frame_buf_info(h26x_frame_buf_info_t *list, const uint8_t *buf, int32_t size, int32_t codec)
{
    return pUtilFunc->h26x_base->Func_V1_get_h26x_frame_buf_info_function(list, buf, size, codec, 0);
}
