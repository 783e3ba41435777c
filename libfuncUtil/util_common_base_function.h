// Module util_common_base_function: not built yet; its 23 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<23> util_common_base_ops_t;
extern const util_common_base_ops_t util_common_base_ops;
