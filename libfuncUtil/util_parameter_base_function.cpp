/*
 * Builds working lists of parameter classes from a caller's template, runs their class functions,
 * and stores a function and a flag per class and per field. Init makes a deep copy of the arrays
 * and texts but shares the other strings, and a list must be built before it can be run or
 * registered into. Release goes through one helper, used both by the normal exit and by a failed
 * init, which relies on the zeroed memory init allocates. The run and register operations validate
 * the list and the indexes first and return -1 on refusal. Callers reach all of this through the
 * operations table at the end.
 */
#include "util_parameter_base_function.h"

#include "util_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define UTIL_MODULE "util_parameter_base_function"

// The library's line form with the function name given by the caller, for checks shared by
// several operations.
#define UTIL_LOG_AS(fn, fmt, ...)                                                                    \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(),          \
                                          "[%s +%-4d %s] " fmt, UTIL_MODULE, __LINE__, (fn), ##__VA_ARGS__)

// While this flag file exists, list init dumps every field and class it builds.
static bool dump_enabled(void)
{
    // The file is looked up on every call, so creating or removing it takes effect even in the
    // middle of an init.
    return access(krv_cpath("/dev/util_parameter_base"), F_OK) == 0;
}

static int32_t Func_parameter_base_set_base_function(util_parameter_t *param, util_parameter_base_function_t fn)
{
    // Only the field pointer is checked; a null fn is stored as it is and so clears the
    // registration.
    if (!param)
        return -1;
    param->baseFunction = fn;
    return 0;
}

static int32_t Func_parameter_base_set_class_function(util_parameter_class_t *pclass,
                                                      util_parameter_class_function_t fn)
{
    if (!pclass)
        return -1;
    // A null fn is accepted here too, and a run then skips the class.
    pclass->classFunction = fn;
    return 0;
}

// Frees the texts and field arrays of the first `num` classes and the class array. A class
// has its lock initialised exactly when it has a field array.
static void release_classes(util_parameter_class_list_t *list, int32_t num)
{
    for (int32_t i = 0; i < num; i++) {
        util_parameter_class_t *pc = &list->pclass[i];
        for (int32_t j = 0; pc->paraList && j < pc->paraNum; j++) {
            free(pc->paraList[j].text);
            pc->paraList[j].text = nullptr;
        }
        pc->paraNum = 0;
        if (pc->paraList) {
            // The mutex must not be held at this point, since destroying a locked one is
            // undefined; callers have to finish their runs before releasing the list.
            pthread_mutex_destroy(&pc->lock);
            free(pc->paraList);
            pc->paraList = nullptr;
        }
    }
    free(list->pclass);
    list->pclass = nullptr;
}

// A list that holds nothing still returns 0, so a repeated exit does no harm: the first one left
// pclass null and num 0.
static int32_t Func_parameter_base_exit_list_function(util_parameter_class_list_t *pclassList)
{
    if (!pclassList) {
        UTIL_LOG("error: pclassList is NULL!\n");
        return -1;
    }
    if (pclassList->pclass)
        release_classes(pclassList, pclassList->num);
    UTIL_LOG("free succeed, num;%d\n", pclassList->num);
    pclassList->num = 0;
    return 0;
}

// `built` counts the classes that already have a field array and a lock. With 0 the class array
// itself may be null, which free accepts.
static int32_t init_failed(util_parameter_class_list_t *list, int32_t built)
{
    DBG_ERR("error: malloc failed!!!!!");
    UTIL_LOG("error, malloc failed!!!\n");
    release_classes(list, built);
    list->num = 0;
    return -1;
}

// Copies one template field; false when its text cannot be copied.
static bool copy_field(util_parameter_t *dst, const util_parameter_t *src)
{
    dst->cur = src->cur;
    dst->def = src->def;
    dst->min = src->min;
    dst->max = src->max;
    dst->value64 = src->value64;
    // Cleared before the allocation, so a failed copy leaves a null that release can pass to free
    // and never the template's own pointer.
    dst->text = nullptr;
    if (src->text) {
        size_t n = strlen(src->text) + 1;
        dst->text = (char *)malloc(n);
        if (!dst->text)
            return false;
        memcpy(dst->text, src->text, n);
    }
    // These two strings are shared with the template, so they must outlive the working list.
    dst->className = src->className;
    dst->name = src->name;
    dst->baseFunction = src->baseFunction;
    // The flag starts at 0 whatever the template holds, unlike the function above it.
    dst->baseFlag = 0;
    return true;
}

static int32_t Func_parameter_base_init_list_function(util_parameter_class_list_t *pclassList,
                                                      const util_parameter_class_t *ppc, int32_t num)
{
    if (!pclassList || !ppc || num < 1) {
        UTIL_LOG("error: pclassList or ppc is NULL, max:%d!!!\n", num);
        return -1;
    }
    // An earlier build is released first, so the list must be zeroed before its first init, and
    // ppc must not point into the list's own array, which is freed here before the template is
    // read.
    if (pclassList->pclass)
        Func_parameter_base_exit_list_function(pclassList);
    pclassList->pclass = (util_parameter_class_t *)calloc((size_t)num, sizeof(util_parameter_class_t));
    if (!pclassList->pclass)
        return init_failed(pclassList, 0);
    pclassList->num = num;
    UTIL_LOG("malloc succeed, pc num;%d\n", num);
    for (int32_t i = 0; i < num; i++) {
        util_parameter_class_t *pc = &pclassList->pclass[i];
        const util_parameter_class_t *tc = &ppc[i];
        pc->path = tc->path;
        int32_t n = tc->paraNum > 0 ? tc->paraNum : 0;
        // At least one element is requested even for an empty class: calloc of zero may return
        // null, which would look like a failure, and a non-null paraList also marks the lock as
        // initialised.
        pc->paraList = (util_parameter_t *)calloc(n > 0 ? (size_t)n : 1, sizeof(util_parameter_t));
        // Class i has neither array nor lock yet, so only the classes before it are released; a
        // failure at i = 1 releases class 0 alone.
        if (!pc->paraList)
            return init_failed(pclassList, i);
        pthread_mutex_init(&pc->lock, nullptr);
        // Set before the fields are copied so that release walks all n of them; those not reached
        // yet have a null text from calloc.
        pc->paraNum = n;
        UTIL_LOG("malloc succeed, strlist num;%d\n", n);
        for (int32_t j = 0; j < n; j++) {
            util_parameter_t *p = &pc->paraList[j];
            // Class i now owns an array and a lock, so it is counted in: a failure at i = 1
            // releases classes 0 and 1.
            if (!copy_field(p, &tc->paraList[j]))
                return init_failed(pclassList, i + 1);
            if (dump_enabled())
                UTIL_LOG("tovrek: (%d,%d) name=%s, cur=%d, def=%d, min=%d, max=%d\n", i, j, p->name, p->cur,
                         p->def, p->min, p->max);
        }
        pc->classFunction = tc->classFunction;
        pc->classFlag = 0;
        pc->bitParam = 0;
        pc->flag = UTIL_PARAMETER_WRITE;
        if (dump_enabled())
            UTIL_LOG("tovrek: i=%d, path=%s, max=%d\n", i, pc->path, pc->paraNum);
    }
    UTIL_LOG("size;%d, %d\n", (int)sizeof(util_parameter_class_t), (int)sizeof(util_parameter_class_t));
    return 0;
}

// Runs one class, or all in index order for -1, handing each the same buf. The result is that of
// the last class function called, or 0 when none is registered.
static int32_t Func_parameter_base_run_class_function(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                      void *buf)
{
    if (!pclassList) {
        UTIL_LOG("error: pclassList is NULL!\n");
        return -1;
    }
    // With num 3 this admits -1 to 2. On a released list num is 0, so -1 still passes and is
    // stopped by the pclass check below.
    if (classIndex < -1 || classIndex >= pclassList->num) {
        UTIL_LOG("error; classIndex=%d, outRange[-1, %d)!!!\n", classIndex, pclassList->num);
        return -1;
    }
    if (!pclassList->pclass) {
        UTIL_LOG("error: pclass is NULL!!!\n");
        return -1;
    }
    int32_t first = classIndex == -1 ? 0 : classIndex;
    int32_t last = classIndex == -1 ? pclassList->num - 1 : classIndex;
    int32_t ret = 0;
    for (int32_t i = first; i <= last; i++) {
        util_parameter_class_t *pc = &pclassList->pclass[i];
        if (pc->classFunction) {
            ret = pc->classFunction(pc, buf);
            UTIL_LOG("tovrek: classIndex=%d, i=%d, pfun;%p\n", classIndex, i, (void *)pc->classFunction);
        } else {
            UTIL_LOG("tovrek: classIndex=%d, i=%d, pfun:NULL\n", classIndex, i);
        }
    }
    return ret;
}

// The checks every register operation shares; the class named, or null when refused. Index
// -1 passes the range check but names no single class, so it is refused as well.
static util_parameter_class_t *register_class(util_parameter_class_list_t *list, int32_t classIndex, const char *fn)
{
    if (!list) {
        UTIL_LOG_AS(fn, "error: pclassList is NULL!\n");
        return nullptr;
    }
    if (classIndex < -1 || classIndex >= list->num) {
        UTIL_LOG_AS(fn, "error; classIndex=%d, outRange[-1, %d)!!!\n", classIndex, list->num);
        return nullptr;
    }
    if (!list->pclass) {
        UTIL_LOG_AS(fn, "error: pclass is NULL!!!\n");
        return nullptr;
    }
    if (classIndex == -1) {
        UTIL_LOG_AS(fn, "error; classIndex=%d names no single class!!!\n", classIndex);
        return nullptr;
    }
    return &list->pclass[classIndex];
}

// As register_class, then the field checks of the two base operations.
static util_parameter_t *register_field(util_parameter_class_list_t *list, int32_t classIndex, int32_t baseIndex,
                                        const char *fn)
{
    util_parameter_class_t *pc = register_class(list, classIndex, fn);
    if (!pc)
        return nullptr;
    // For a class without fields every index but -1 is refused here, and -1 falls to the last
    // check.
    if (baseIndex < -1 || baseIndex >= pc->paraNum) {
        UTIL_LOG_AS(fn, "error; baseIndex=%d, outRange[-1, %d)!!!\n", baseIndex, pc->paraNum);
        return nullptr;
    }
    if (!pc->paraList) {
        UTIL_LOG_AS(fn, "error: pclass[%d]->paraList is NULL!!!\n", classIndex);
        return nullptr;
    }
    if (baseIndex == -1) {
        UTIL_LOG_AS(fn, "error; baseIndex=%d names no single field!!!\n", baseIndex);
        return nullptr;
    }
    return &pc->paraList[baseIndex];
}

static int32_t Func_parameter_base_register_base_function(util_parameter_class_list_t *pclassList,
                                                          int32_t classIndex, int32_t baseIndex,
                                                          util_parameter_base_function_t fn)
{
    // __func__ is passed down so that a refusal is logged under the operation's own name and not
    // the helper's.
    util_parameter_t *p = register_field(pclassList, classIndex, baseIndex, __func__);
    if (!p)
        return -1;
    return Func_parameter_base_set_base_function(p, fn);
}

// set non-zero stores *value, zero reads the flag into *value.
static int32_t exchange_flag(int32_t *flag, int32_t *value, int32_t set, const char *fn)
{
    if (!value) {
        UTIL_LOG_AS(fn, "error: value is NULL!!!\n");
        return -1;
    }
    if (set)
        *flag = *value;
    else
        *value = *flag;
    return 0;
}

static int32_t Func_parameter_base_register_base_flag(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                      int32_t baseIndex, int32_t *value, int32_t set)
{
    util_parameter_t *p = register_field(pclassList, classIndex, baseIndex, __func__);
    if (!p)
        return -1;
    return exchange_flag(&p->baseFlag, value, set, __func__);
}

static int32_t Func_parameter_base_register_class_function(util_parameter_class_list_t *pclassList,
                                                           int32_t classIndex, util_parameter_class_function_t fn)
{
    util_parameter_class_t *pc = register_class(pclassList, classIndex, __func__);
    if (!pc)
        return -1;
    return Func_parameter_base_set_class_function(pc, fn);
}

static int32_t Func_parameter_base_register_class_flag(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                       int32_t *value, int32_t set)
{
    util_parameter_class_t *pc = register_class(pclassList, classIndex, __func__);
    if (!pc)
        return -1;
    return exchange_flag(&pc->classFlag, value, set, __func__);
}

// The entries are positional and must follow the member order of the struct; the signatures all
// differ, so a swapped pair fails to compile.
const util_parameter_base_ops_t util_parameter_base_ops = {
    Func_parameter_base_set_base_function,
    Func_parameter_base_set_class_function,
    Func_parameter_base_init_list_function,
    Func_parameter_base_exit_list_function,
    Func_parameter_base_run_class_function,
    Func_parameter_base_register_base_function,
    Func_parameter_base_register_base_flag,
    Func_parameter_base_register_class_function,
    Func_parameter_base_register_class_flag,
};
