#include "util_queue_high_linkedList_function.h"

#include "util_list_linked.h"

namespace {

// The shared linked-list implementation as a FIFO; its messages name this file and module.
struct queue_linked {
    using C = queue_high_linkedList_t;
    using L = queue_high_linkedList_list_t;
    static constexpr bool fifo = true;
    static constexpr util_list_family_t family = {__FILE_NAME__, "util_queue_high_linkedList_function",
                                                  "Func_queue_high_linkedList_", "queue", "pql", "pqhll", "ql"};
    static C *&records(L *list) { return list->pqhll; }
};

} // namespace

const util_queue_linkedList_ops_t util_queue_linkedList_ops =
    util_list_linked<queue_linked>::table<util_queue_linkedList_ops_t>();
