#include "util_common_base_function.h"

static constexpr char kModule[] = "util_common_base_function";
const util_common_base_ops_t util_common_base_ops = UTIL_UNBUILT_TABLE(kModule, 23);
