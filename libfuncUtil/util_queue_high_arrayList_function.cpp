#include "util_queue_high_arrayList_function.h"

#include "util_list_array.h"

namespace {

// The shared array-of-slots implementation as a FIFO; its messages name this file and module.
struct queue_array {
    using C = queue_high_arrayList_t;
    using L = queue_high_arrayList_list_t;
    static constexpr bool fifo = true;
    static constexpr util_list_family_t family = {__FILE_NAME__, "util_queue_high_arrayList_function",
                                                  "Func_queue_high_arrayList_", "queue", "pqa", "pqhal", "ql"};
    static C *&records(L *list) { return list->pqhal; }
};

} // namespace

const util_queue_arrayList_ops_t util_queue_arrayList_ops =
    util_list_array<queue_array>::table<util_queue_arrayList_ops_t>();
