#include "util_stack_high_arrayList_function.h"

static constexpr char kModule[] = "util_stack_high_arrayList_function";
const util_stack_arrayList_ops_t util_stack_arrayList_ops = UTIL_UNBUILT_TABLE(kModule, 15);
