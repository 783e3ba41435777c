// Node and hooks shared by the queue and stack modules of the library: containers of
// pointer-sized data words whose meaning the caller's hooks give.
#pragma once
#include <cstdint>

// A node (linked forms) or a slot (array forms); the array forms leave `next` alone.
struct util_list_node_t {
    void *data;
    util_list_node_t *next;
};

// Fills a fresh node's data word from the caller's data.
typedef void (*util_list_insert_hook_t)(util_list_node_t *node, void *data);
// Releases what a node's data word holds; called for every node that leaves a container.
typedef void (*util_list_remove_hook_t)(util_list_node_t *node);
// Non-zero when the node matches the key.
typedef int32_t (*util_list_search_hook_t)(util_list_node_t *node, void *key);
// Changes the node; its result is modify's result.
typedef int32_t (*util_list_modify_hook_t)(util_list_node_t *node, void *data);
// Prints the node.
typedef void (*util_list_display_hook_t)(util_list_node_t *node);
