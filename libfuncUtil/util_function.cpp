/*
 * Publishes the library's root record, through which callers reach the module tables. Its init and
 * exit hooks only log and allocate nothing. Init itself reads the clock through pUtilFunc, and the
 * record consists of constant addresses, so the pointer is valid before init runs.
 */
#include "util_function.h"

#include <cstdio>

#define UTIL_MODULE "util_function"

#ifndef KRV_BUILD_USER
#define KRV_BUILD_USER "builder@localhost"
#endif
#ifndef KRV_BUILD_TIME
#define KRV_BUILD_TIME "1970-01-01 00:00:00"
#endif

// Adjacent literals are joined at compile time, so both build macros must expand to string
// literals.
static const char kVersion[] = "LibfuncUtil Version:V1.1.01, SVN:28 [Build:" KRV_BUILD_USER " " KRV_BUILD_TIME "]";

static int32_t Func_util_func_init(void)
{
    struct tm tm{};
    pUtilFunc->common_high->Func_get_local_time_r(&tm);
    UTIL_LOG("verInfo:%s\n", kVersion);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024-01.
    UTIL_LOG("current time:%d-%02d-%02d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    UTIL_LOG("sizeof(UTIL_U16)=%d,   sizeof(unsigned short)=%d\n", (int)sizeof(UTIL_U16), (int)sizeof(unsigned short));
    UTIL_LOG("sizeof(UTIL_U32)=%d,   sizeof(unsigned int)=%d\n", (int)sizeof(UTIL_U32), (int)sizeof(unsigned int));
    UTIL_LOG("sizeof(UTIL_U64)=%d,   sizeof(unsigned long)=%d\n", (int)sizeof(UTIL_U64), (int)sizeof(unsigned long));
    UTIL_LOG("sizeof(UTIL_FLOAT)=%d, sizeof(float)=%d\n", (int)sizeof(UTIL_FLOAT), (int)sizeof(float));
    UTIL_LOG("sizeof(UTIL_DOUBLE)=%d,sizeof(double)=%d\n", (int)sizeof(UTIL_DOUBLE), (int)sizeof(double));
    UTIL_LOG("sizeof(unsigned long int)=%d\n", (int)sizeof(unsigned long int));
    UTIL_LOG("sizeof(unsigned long long int)=%d\n", (int)sizeof(unsigned long long int));
    return 0;
}

static int32_t Func_util_func_exit(void)
{
    UTIL_LOG("util exit\n");
    return 0;
}

// Entries are matched by position. Init and exit share one type, so swapping them would still
// compile.
static const util_func_t util_func_root = {
    kVersion,
    Func_util_func_init,
    Func_util_func_exit,
    &util_dbgout_ops,
    &util_common_base_ops,
    &util_common_high_ops,
    &util_visca_cmd_ops,
    &util_queue_linkedList_ops,
    &util_queue_arrayList_ops,
    &util_stack_linkedList_ops,
    &util_stack_arrayList_ops,
    &util_h26x_base_ops,
    &util_h26x_seiTimeCode_ops,
    &util_net_ops,
    &util_parameter_base_ops,
};

const util_func_t *const pUtilFunc = &util_func_root;
