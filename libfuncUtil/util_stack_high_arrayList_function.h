// Module util_stack_high_arrayList_function: not built yet; its 15 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<15> util_stack_arrayList_ops_t;
extern const util_stack_arrayList_ops_t util_stack_arrayList_ops;
