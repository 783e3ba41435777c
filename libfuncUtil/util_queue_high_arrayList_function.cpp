#include "util_queue_high_arrayList_function.h"

static constexpr char kModule[] = "util_queue_high_arrayList_function";
const util_queue_arrayList_ops_t util_queue_arrayList_ops = UTIL_UNBUILT_TABLE(kModule, 15);
