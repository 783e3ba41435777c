#include "util_parameter_base_function.h"

static constexpr char kModule[] = "util_parameter_base_function";
const util_parameter_base_ops_t util_parameter_base_ops = UTIL_UNBUILT_TABLE(kModule, 9);
