// Module util_stack_high_linkedList_function: a LIFO of data words on a linked list, with
// the caller's hooks deciding what a data word holds.
#pragma once
#include "util_list_node.h"

// Declares a last-in, first-out stack whose nodes are reached from one top pointer, and the
// function table callers go through to use it. Each stack record carries its own five hooks, so
// two stacks can treat their data words differently through the same table. Stacks can be made
// singly from a template record or as an array held by the list record.
struct stack_high_linkedList_t {
    util_list_node_t *top; // newest node, removed first
    int32_t count;
    util_list_insert_hook_t insert_hook;
    util_list_remove_hook_t remove_hook;
    util_list_search_hook_t search_hook;
    util_list_modify_hook_t modify_hook;
    util_list_display_hook_t display_hook;
};

// Stacks built together by init_list and released together by exit_list.
struct stack_high_linkedList_list_t {
    stack_high_linkedList_t *pshll; // owned array
    // Number of records in pshll.
    int32_t num;
};

// Has the same operations in the same order as the linked-list queue's table; both are filled by
// util_list_linked. Unlike the array stack's table it has no isFull.
struct util_stack_linkedList_ops_t {
    stack_high_linkedList_t *(*Func_stack_high_linkedList_create)(const stack_high_linkedList_t *tmpl);
    bool (*Func_stack_high_linkedList_isEmpty)(stack_high_linkedList_t *s);
    int32_t (*Func_stack_high_linkedList_insert)(stack_high_linkedList_t *s, void *data);
    int32_t (*Func_stack_high_linkedList_remove)(stack_high_linkedList_t *s);
    int32_t (*Func_stack_high_linkedList_search)(stack_high_linkedList_t *s, void *key);
    int32_t (*Func_stack_high_linkedList_modify)(stack_high_linkedList_t *s, int32_t position, void *data);
    int32_t (*Func_stack_high_linkedList_clear)(stack_high_linkedList_t *s);
    int32_t (*Func_stack_high_linkedList_display)(stack_high_linkedList_t *s);
    int32_t (*Func_stack_high_linkedList_destroy)(stack_high_linkedList_t **ps);
    int32_t (*Func_stack_high_linkedList_getSize)(stack_high_linkedList_t *s);
    int32_t (*Func_stack_high_linkedList_getCount)(stack_high_linkedList_t *s);
    void *(*Func_stack_high_linkedList_getNodeData)(stack_high_linkedList_t *s, int32_t position);
    int32_t (*Func_stack_high_linkedList_init_list)(stack_high_linkedList_list_t *list,
                                                     const stack_high_linkedList_t *templates, int32_t n);
    int32_t (*Func_stack_high_linkedList_exit_list)(stack_high_linkedList_list_t *list);
};

// A const object at namespace scope is local to its source file by default, so the defining source
// must see this extern declaration.
extern const util_stack_linkedList_ops_t util_stack_linkedList_ops;
