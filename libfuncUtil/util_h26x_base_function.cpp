#include "util_h26x_base_function.h"

static constexpr char kModule[] = "util_h26x_base_function";
const util_h26x_base_ops_t util_h26x_base_ops = UTIL_UNBUILT_TABLE(kModule, 9);
