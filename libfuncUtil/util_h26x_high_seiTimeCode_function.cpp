#include "util_h26x_high_seiTimeCode_function.h"

static constexpr char kModule[] = "util_h26x_high_seiTimeCode_function";
const util_h26x_seiTimeCode_ops_t util_h26x_seiTimeCode_ops = UTIL_UNBUILT_TABLE(kModule, 4);
