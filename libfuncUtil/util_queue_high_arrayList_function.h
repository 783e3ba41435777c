// Module util_queue_high_arrayList_function: a FIFO of data words on a ring of fixed slots,
// allocated once. The ring keeps one slot free, so it holds at most nodeMax - 1 elements.
#pragma once
#include "util_list_node.h"

struct queue_high_arrayList_t {
    util_list_node_t *pnode; // slot array
    uint32_t nodeMax;        // number of slots
    uint32_t head;           // slot of the oldest element
    uint32_t tail;           // slot the next element goes to
    util_list_insert_hook_t insert_hook;
    util_list_remove_hook_t remove_hook;
    util_list_search_hook_t search_hook;
    util_list_modify_hook_t modify_hook;
    util_list_display_hook_t display_hook;
};

// Queues built together by init_list and released together by exit_list.
struct queue_high_arrayList_list_t {
    queue_high_arrayList_t *pqhal; // owned array
    int32_t num;
};

struct util_queue_arrayList_ops_t {
    queue_high_arrayList_t *(*Func_queue_high_arrayList_create)(const queue_high_arrayList_t *tmpl);
    bool (*Func_queue_high_arrayList_isEmpty)(queue_high_arrayList_t *q);
    bool (*Func_queue_high_arrayList_isFull)(queue_high_arrayList_t *q);
    int32_t (*Func_queue_high_arrayList_insert)(queue_high_arrayList_t *q, void *data);
    int32_t (*Func_queue_high_arrayList_remove)(queue_high_arrayList_t *q);
    int32_t (*Func_queue_high_arrayList_search)(queue_high_arrayList_t *q, void *key);
    int32_t (*Func_queue_high_arrayList_modify)(queue_high_arrayList_t *q, int32_t slot, void *data);
    int32_t (*Func_queue_high_arrayList_clear)(queue_high_arrayList_t *q);
    int32_t (*Func_queue_high_arrayList_display)(queue_high_arrayList_t *q);
    int32_t (*Func_queue_high_arrayList_destroy)(queue_high_arrayList_t **pq);
    int32_t (*Func_queue_high_arrayList_getSize)(queue_high_arrayList_t *q);
    int32_t (*Func_queue_high_arrayList_getCount)(queue_high_arrayList_t *q);
    void *(*Func_queue_high_arrayList_getNodeData)(queue_high_arrayList_t *q, int32_t slot);
    int32_t (*Func_queue_high_arrayList_init_list)(queue_high_arrayList_list_t *list,
                                                    const queue_high_arrayList_t *templates, int32_t n);
    int32_t (*Func_queue_high_arrayList_exit_list)(queue_high_arrayList_list_t *list);
};

extern const util_queue_arrayList_ops_t util_queue_arrayList_ops;
