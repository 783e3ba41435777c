// Module util_visca_cmd_function: not built yet; its 7 slots log and fail.
#pragma once
#include "util_unbuilt.h"

typedef util_unbuilt_table_t<7> util_visca_cmd_ops_t;
extern const util_visca_cmd_ops_t util_visca_cmd_ops;
