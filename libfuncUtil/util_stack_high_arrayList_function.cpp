#include "util_stack_high_arrayList_function.h"

#include "util_list_array.h"

namespace {

// The shared array-of-slots implementation as a LIFO; its messages name this file and module.
struct stack_array {
    using C = stack_high_arrayList_t;
    using L = stack_high_arrayList_list_t;
    static constexpr bool fifo = false;
    static constexpr util_list_family_t family = {__FILE_NAME__, "util_stack_high_arrayList_function",
                                                  "Func_stack_high_arrayList_", "stack", "psa", "pshal", "sa"};
    static C *&records(L *list) { return list->pshal; }
};

} // namespace

const util_stack_arrayList_ops_t util_stack_arrayList_ops =
    util_list_array<stack_array>::table<util_stack_arrayList_ops_t>();
