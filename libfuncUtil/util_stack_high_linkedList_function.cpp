#include "util_stack_high_linkedList_function.h"

static constexpr char kModule[] = "util_stack_high_linkedList_function";
const util_stack_linkedList_ops_t util_stack_linkedList_ops = UTIL_UNBUILT_TABLE(kModule, 14);
