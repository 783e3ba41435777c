// Module util_stack_high_arrayList_function: a LIFO of data words on an array of fixed
// slots, allocated once; every slot can be used.
#pragma once
#include "util_list_node.h"

struct stack_high_arrayList_t {
    util_list_node_t *pnode; // slot array
    uint32_t nodeMax;        // number of slots
    uint32_t top;            // number of elements = slot the next element goes to
    util_list_insert_hook_t insert_hook;
    util_list_remove_hook_t remove_hook;
    util_list_search_hook_t search_hook;
    util_list_modify_hook_t modify_hook;
    util_list_display_hook_t display_hook;
};

// Stacks built together by init_list and released together by exit_list.
struct stack_high_arrayList_list_t {
    stack_high_arrayList_t *pshal; // owned array
    int32_t num;
};

struct util_stack_arrayList_ops_t {
    stack_high_arrayList_t *(*Func_stack_high_arrayList_create)(const stack_high_arrayList_t *tmpl);
    bool (*Func_stack_high_arrayList_isEmpty)(stack_high_arrayList_t *s);
    bool (*Func_stack_high_arrayList_isFull)(stack_high_arrayList_t *s);
    int32_t (*Func_stack_high_arrayList_insert)(stack_high_arrayList_t *s, void *data);
    int32_t (*Func_stack_high_arrayList_remove)(stack_high_arrayList_t *s);
    int32_t (*Func_stack_high_arrayList_search)(stack_high_arrayList_t *s, void *key);
    int32_t (*Func_stack_high_arrayList_modify)(stack_high_arrayList_t *s, int32_t position, void *data);
    int32_t (*Func_stack_high_arrayList_clear)(stack_high_arrayList_t *s);
    int32_t (*Func_stack_high_arrayList_display)(stack_high_arrayList_t *s);
    int32_t (*Func_stack_high_arrayList_destroy)(stack_high_arrayList_t **ps);
    int32_t (*Func_stack_high_arrayList_getSize)(stack_high_arrayList_t *s);
    int32_t (*Func_stack_high_arrayList_getCount)(stack_high_arrayList_t *s);
    void *(*Func_stack_high_arrayList_getNodeData)(stack_high_arrayList_t *s, int32_t position);
    int32_t (*Func_stack_high_arrayList_init_list)(stack_high_arrayList_list_t *list,
                                                    const stack_high_arrayList_t *templates, int32_t n);
    int32_t (*Func_stack_high_arrayList_exit_list)(stack_high_arrayList_list_t *list);
};

extern const util_stack_arrayList_ops_t util_stack_arrayList_ops;
