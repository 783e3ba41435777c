#include "util_queue_high_linkedList_function.h"

static constexpr char kModule[] = "util_queue_high_linkedList_function";
const util_queue_linkedList_ops_t util_queue_linkedList_ops = UTIL_UNBUILT_TABLE(kModule, 14);
