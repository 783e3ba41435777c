// Module util_h26x_base_function: not built yet; its 9 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<9> util_h26x_base_ops_t;
extern const util_h26x_base_ops_t util_h26x_base_ops;
