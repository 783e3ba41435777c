// Module util_h26x_high_seiTimeCode_function: not built yet; its 4 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<4> util_h26x_seiTimeCode_ops_t;
extern const util_h26x_seiTimeCode_ops_t util_h26x_seiTimeCode_ops;
