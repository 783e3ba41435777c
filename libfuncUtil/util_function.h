// Root record of the utility library: version text, init, exit and one operation table per
// module in a fixed order. Nothing of the library is called by name from outside it: callers
// go through pUtilFunc, then the module's table, then the slot.
#pragma once
#include "util_types.h"

#include "util_common_base_function.h"
#include "util_common_high_function.h"
#include "util_dbgout_function.h"
#include "util_h26x_base_function.h"
#include "util_h26x_high_seiTimeCode_function.h"
#include "util_net_function.h"
#include "util_parameter_base_function.h"
#include "util_queue_high_arrayList_function.h"
#include "util_queue_high_linkedList_function.h"
#include "util_stack_high_arrayList_function.h"
#include "util_stack_high_linkedList_function.h"
#include "util_visca_cmd_function.h"

struct util_func_t {
    const char *version;
    int32_t (*init)(void);
    int32_t (*exit)(void);
    const util_dbgout_ops_t *dbgout;
    const util_common_base_ops_t *common_base;
    const util_common_high_ops_t *common_high;
    const util_visca_cmd_ops_t *visca_cmd;
    const util_queue_linkedList_ops_t *queue_linkedList;
    const util_queue_arrayList_ops_t *queue_arrayList;
    const util_stack_linkedList_ops_t *stack_linkedList;
    const util_stack_arrayList_ops_t *stack_arrayList;
    const util_h26x_base_ops_t *h26x_base;
    const util_h26x_seiTimeCode_ops_t *h26x_seiTimeCode;
    const util_net_ops_t *net;
    const util_parameter_base_ops_t *parameter_base;
};

extern const util_func_t *const pUtilFunc;
