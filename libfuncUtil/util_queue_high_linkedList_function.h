// Module util_queue_high_linkedList_function: a FIFO of data words on a linked list, with
// the caller's hooks deciding what a data word holds.
#pragma once
#include "util_list_node.h"

struct queue_high_linkedList_t {
    util_list_node_t *front; // oldest node, removed first
    util_list_node_t *rear;  // newest node
    int32_t count;
    util_list_insert_hook_t insert_hook;
    util_list_remove_hook_t remove_hook;
    util_list_search_hook_t search_hook;
    util_list_modify_hook_t modify_hook;
    util_list_display_hook_t display_hook;
};

// Queues built together by init_list and released together by exit_list.
struct queue_high_linkedList_list_t {
    queue_high_linkedList_t *pqhll; // owned array
    int32_t num;
};

struct util_queue_linkedList_ops_t {
    queue_high_linkedList_t *(*Func_queue_high_linkedList_create)(const queue_high_linkedList_t *tmpl);
    bool (*Func_queue_high_linkedList_isEmpty)(queue_high_linkedList_t *q);
    int32_t (*Func_queue_high_linkedList_insert)(queue_high_linkedList_t *q, void *data);
    int32_t (*Func_queue_high_linkedList_remove)(queue_high_linkedList_t *q);
    int32_t (*Func_queue_high_linkedList_search)(queue_high_linkedList_t *q, void *key);
    int32_t (*Func_queue_high_linkedList_modify)(queue_high_linkedList_t *q, int32_t position, void *data);
    int32_t (*Func_queue_high_linkedList_clear)(queue_high_linkedList_t *q);
    int32_t (*Func_queue_high_linkedList_display)(queue_high_linkedList_t *q);
    int32_t (*Func_queue_high_linkedList_destroy)(queue_high_linkedList_t **pq);
    int32_t (*Func_queue_high_linkedList_getSize)(queue_high_linkedList_t *q);
    int32_t (*Func_queue_high_linkedList_getCount)(queue_high_linkedList_t *q);
    void *(*Func_queue_high_linkedList_getNodeData)(queue_high_linkedList_t *q, int32_t position);
    int32_t (*Func_queue_high_linkedList_init_list)(queue_high_linkedList_list_t *list,
                                                     const queue_high_linkedList_t *templates, int32_t n);
    int32_t (*Func_queue_high_linkedList_exit_list)(queue_high_linkedList_list_t *list);
};

extern const util_queue_linkedList_ops_t util_queue_linkedList_ops;
