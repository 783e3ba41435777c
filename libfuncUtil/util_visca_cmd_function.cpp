#include "util_visca_cmd_function.h"

static constexpr char kModule[] = "util_visca_cmd_function";
const util_visca_cmd_ops_t util_visca_cmd_ops = UTIL_UNBUILT_TABLE(kModule, 7);
