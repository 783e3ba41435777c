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

// Containers are created from templates: only the hooks (and an array's capacity) count.
template <class T> void util_list_copy_hooks(T *dst, const T *src)
{
    dst->insert_hook = src->insert_hook;
    dst->remove_hook = src->remove_hook;
    dst->search_hook = src->search_hook;
    dst->modify_hook = src->modify_hook;
    dst->display_hook = src->display_hook;
}

// Whether a node matches a key: the search hook, or without one the data word itself.
template <class T> bool util_list_matches(const T *c, util_list_node_t *node, void *key)
{
    return c->search_hook ? c->search_hook(node, key) != 0 : node->data == key;
}

// A fresh node's data word: zero, then whatever the insert hook puts there.
template <class T> void util_list_fill(const T *c, util_list_node_t *node, void *data)
{
    node->data = nullptr;
    if (c->insert_hook)
        c->insert_hook(node, data);
}
