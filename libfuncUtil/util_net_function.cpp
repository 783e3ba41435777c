#include "util_net_function.h"

static constexpr char kModule[] = "util_net_function";
const util_net_ops_t util_net_ops = UTIL_UNBUILT_TABLE(kModule, 20);
