// Field accessors of the parameter base. Every accessor holds its class's lock from setting the
// direction, mask and values to the end of the run, so two accessors of one class never mix
// their fields; the class function orders writes against other processes with flock.
#include "sample_parameter_base_accessor.h"

#include "util_function.h"

#include <cstddef>

#define UTIL_MODULE "sample_parameter_base_accessor"

#define FIELD_BIT(type, key) ((int32_t)(offsetof(type, key) / sizeof(int32_t)))

// The class of the working list, or null before the start-up step built it (or after the stop
// step), when there is no lock to take.
static util_parameter_class_t *list_class(int32_t cls)
{
    util_parameter_class_list_t *list = sample_list_parameter_base_attr_get_class_list();
    if (!list->pclass || cls < 0 || cls >= list->num)
        return nullptr;
    return &list->pclass[cls];
}

// One run of class `cls` under its lock with the given direction and mask; `buf` as for a run.
static int32_t locked_run(int32_t cls, uint8_t flag, uint64_t mask, const int32_t *values, void *buf)
{
    util_parameter_class_t *pc = list_class(cls);
    if (!pc)
        return sample_list_parameter_base_attr_run_class(cls, buf); // refused and logged
    pthread_mutex_lock(&pc->lock);
    pc->flag = flag;
    pc->bitParam = mask;
    for (int32_t i = 0, v = 0; values && i < pc->paraNum && i < 64; i++) {
        if (mask & (1ULL << i))
            pc->paraList[i].cur = values[v++];
    }
    int32_t ret = sample_list_parameter_base_attr_run_class(cls, buf);
    pthread_mutex_unlock(&pc->lock);
    return ret;
}

// The mask of `count` fields from `first` on.
static uint64_t field_mask(int32_t first, int32_t count)
{
    return ((1ULL << count) - 1) << first;
}

static int32_t write_fields(int32_t cls, int32_t first, int32_t count, const int32_t *values)
{
    return locked_run(cls, UTIL_PARAMETER_WRITE, field_mask(first, count), values, nullptr);
}

static int32_t read_field(int32_t cls, int32_t bit)
{
    return locked_run(cls, UTIL_PARAMETER_READ, field_mask(bit, 1), nullptr, nullptr);
}

#define KRV_PARAMETER_DEFINE_ACCESSOR(setter, getter, cls, type, key)            \
    int32_t setter(int32_t value)                                                \
    {                                                                            \
        return write_fields((cls), FIELD_BIT(type, key), 1, &value);             \
    }                                                                            \
    int32_t getter(void)                                                         \
    {                                                                            \
        return read_field((cls), FIELD_BIT(type, key));                          \
    }
KRV_PARAMETER_ACCESSORS(KRV_PARAMETER_DEFINE_ACCESSOR)

static_assert(FIELD_BIT(krv_menu_setup_t, focus_limit_far) == FIELD_BIT(krv_menu_setup_t, focus_limit_en) + 1 &&
              FIELD_BIT(krv_menu_setup_t, focus_limit_near) == FIELD_BIT(krv_menu_setup_t, focus_limit_en) + 2);

static void store(int32_t *out, int32_t value)
{
    if (out)
        *out = value;
}

int32_t set_krv_focus_limit(int32_t en, int32_t far, int32_t near)
{
    const int32_t values[] = {en, far, near};
    return write_fields(KRV_PARAMETER_MENU_SETUP, FIELD_BIT(krv_menu_setup_t, focus_limit_en), 3, values);
}

int32_t get_krv_focus_limit(int32_t *en, int32_t *far, int32_t *near)
{
    krv_menu_setup_t rec{};
    uint64_t mask = field_mask(FIELD_BIT(krv_menu_setup_t, focus_limit_en), 3);
    int32_t ret = locked_run(KRV_PARAMETER_MENU_SETUP, UTIL_PARAMETER_READ, mask, nullptr, &rec);
    store(en, rec.focus_limit_en);
    store(far, rec.focus_limit_far);
    store(near, rec.focus_limit_near);
    UTIL_SAMPLE_LOG("en:%d, far:%d, near:%d\n", rec.focus_limit_en, rec.focus_limit_far, rec.focus_limit_near);
    return ret;
}

int32_t set_krv_wb_one_push(int32_t enable, int32_t r_gain, int32_t g_gain, int32_t b_gain)
{
    const int32_t values[] = {enable, r_gain, g_gain, b_gain};
    return write_fields(KRV_PARAMETER_WB_ONE_PUSH, 0, 4, values);
}

int32_t get_krv_wb_one_push(int32_t *enable, int32_t *r_gain, int32_t *g_gain, int32_t *b_gain)
{
    krv_wb_one_push_t rec{};
    int32_t ret = locked_run(KRV_PARAMETER_WB_ONE_PUSH, UTIL_PARAMETER_READ, field_mask(0, 4), nullptr, &rec);
    store(enable, rec.wb_one_push_enable);
    store(r_gain, rec.wb_one_push_r_gain);
    store(g_gain, rec.wb_one_push_g_gain);
    store(b_gain, rec.wb_one_push_b_gain);
    UTIL_SAMPLE_LOG("enable:%d, r_gain:%d, g_gain:%d, b_gain:%d\n", rec.wb_one_push_enable, rec.wb_one_push_r_gain,
                    rec.wb_one_push_g_gain, rec.wb_one_push_b_gain);
    return ret;
}
