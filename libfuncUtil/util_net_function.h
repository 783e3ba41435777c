// Module util_net_function: not built yet; its 20 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<20> util_net_ops_t;
extern const util_net_ops_t util_net_ops;
