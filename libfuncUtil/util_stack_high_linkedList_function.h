// Module util_stack_high_linkedList_function: not built yet; its 14 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<14> util_stack_linkedList_ops_t;
extern const util_stack_linkedList_ops_t util_stack_linkedList_ops;
