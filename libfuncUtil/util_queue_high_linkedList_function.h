// Module util_queue_high_linkedList_function: not built yet; its 14 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<14> util_queue_linkedList_ops_t;
extern const util_queue_linkedList_ops_t util_queue_linkedList_ops;
