#include "util_stack_high_linkedList_function.h"

#include "util_list_linked.h"

namespace {

// The shared linked-list implementation as a LIFO; its messages name this file and module.
struct stack_linked {
    using C = stack_high_linkedList_t;
    using L = stack_high_linkedList_list_t;
    static constexpr bool fifo = false;
    static constexpr util_list_family_t family = {__FILE_NAME__, "util_stack_high_linkedList_function",
                                                  "Func_stack_high_linkedList_", "stack", "psl", "pshll", "ql"};
    static C *&records(L *list) { return list->pshll; }
};

} // namespace

const util_stack_linkedList_ops_t util_stack_linkedList_ops =
    util_list_linked<stack_linked>::table<util_stack_linkedList_ops_t>();
