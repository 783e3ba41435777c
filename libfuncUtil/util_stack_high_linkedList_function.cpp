#include "util_stack_high_linkedList_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdlib>

#define UTIL_MODULE "util_stack_high_linkedList_function"

#define NULL_STACK_MSG "error: stack_high_linkedList is NULL!\n"

static stack_high_linkedList_t *Func_stack_high_linkedList_create(const stack_high_linkedList_t *tmpl)
{
    if (!tmpl) {
        DBG_ERR("error: default linkedList stack is NULL!\n");
        return nullptr;
    }
    auto *s = (stack_high_linkedList_t *)calloc(1, sizeof(stack_high_linkedList_t));
    if (!s) {
        DBG_ERR("error: malloc pstack fail!\n");
        return nullptr;
    }
    util_list_copy_hooks(s, tmpl);
    return s;
}

static bool Func_stack_high_linkedList_isEmpty(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return false;
    }
    return s->top == nullptr;
}

static int32_t Func_stack_high_linkedList_insert(stack_high_linkedList_t *s, void *data)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    auto *node = (util_list_node_t *)malloc(sizeof(util_list_node_t));
    if (!node) {
        DBG_ERR("malloc stack fail!\n");
        return -1;
    }
    util_list_fill(s, node, data);
    node->next = s->top;
    s->top = node;
    s->count++;
    return 0;
}

static int32_t Func_stack_high_linkedList_remove(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    util_list_node_t *node = s->top;
    if (!node)
        return 1;
    util_list_node_t *next = node->next;
    if (s->remove_hook)
        s->remove_hook(node);
    free(node);
    s->top = next;
    if (s->count > 0)
        s->count--;
    return 0;
}

// The node at a 0-based position from the top; status 1 when the stack is empty, -1 for a
// bad position; a negative position gives the top.
static util_list_node_t *Func_stack_high_linkedList_getNode(stack_high_linkedList_t *s, int32_t position,
                                                             int32_t *status)
{
    *status = 0;
    if (!s->top) {
        *status = 1;
        return nullptr;
    }
    if (position <= 0)
        return s->top;
    if (position >= s->count) {
        DBG_ERR("warning: stack count=%d <= position=%d!\n", s->count, position);
        *status = -1;
        return nullptr;
    }
    util_list_node_t *node = s->top;
    for (int32_t i = 0; i < position && node; ++i)
        node = node->next;
    if (!node) {
        DBG_ERR("warning: stack count=%d > real_stack_size, please reset stack->count!\n", s->count);
        *status = -1;
    }
    return node;
}

static int32_t Func_stack_high_linkedList_search(stack_high_linkedList_t *s, void *key)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    if (!s->top) {
        DBG_ERR("warning: stack->top is NULL!!\n");
        return -1;
    }
    int32_t position = 0;
    for (util_list_node_t *node = s->top; node; node = node->next, ++position)
        if (util_list_matches(s, node, key))
            return position;
    return -1;
}

static int32_t Func_stack_high_linkedList_modify(stack_high_linkedList_t *s, int32_t position, void *data)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    int32_t status;
    util_list_node_t *node = Func_stack_high_linkedList_getNode(s, position, &status);
    if (status == 1)
        return 1;
    if (!node) {
        DBG_ERR("error: search position=%d failed!!\n", position);
        return -1;
    }
    return s->modify_hook ? s->modify_hook(node, data) : 0;
}

static int32_t Func_stack_high_linkedList_clear(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    while (Func_stack_high_linkedList_remove(s) == 0) {
    }
    s->count = 0;
    return 0;
}

static int32_t Func_stack_high_linkedList_display(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    if (!s->top) {
        DBG_ERR("warning: stack->top is NULL!!\n");
        return -1;
    }
    for (util_list_node_t *node = s->top; node; node = node->next)
        if (s->display_hook)
            s->display_hook(node);
    return 0;
}

static int32_t Func_stack_high_linkedList_destroy(stack_high_linkedList_t **ps)
{
    if (ps && *ps) {
        Func_stack_high_linkedList_clear(*ps);
        free(*ps);
        *ps = nullptr;
    }
    return 0;
}

static int32_t Func_stack_high_linkedList_getSize(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    int32_t size = 0;
    for (util_list_node_t *node = s->top; node; node = node->next)
        ++size;
    return size;
}

static int32_t Func_stack_high_linkedList_getCount(stack_high_linkedList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    return s->count;
}

static void *Func_stack_high_linkedList_getNodeData(stack_high_linkedList_t *s, int32_t position)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return nullptr;
    }
    int32_t status;
    util_list_node_t *node = Func_stack_high_linkedList_getNode(s, position, &status);
    if (status == 1)
        return nullptr;
    if (!node) {
        DBG_ERR("error: search position=%d failed!!\n", position);
        return nullptr;
    }
    return node->data;
}

static int32_t Func_stack_high_linkedList_exit_list(stack_high_linkedList_list_t *list)
{
    if (!list) {
        UTIL_LOG("error: pslList is NULL!\n");
        return -1;
    }
    for (int32_t i = 0; list->pshll && i < list->num; ++i)
        Func_stack_high_linkedList_clear(&list->pshll[i]);
    free(list->pshll);
    list->pshll = nullptr;
    UTIL_LOG("free succeed, num;%d\n", list->num);
    list->num = 0;
    return 0;
}

static int32_t Func_stack_high_linkedList_init_list(stack_high_linkedList_list_t *list,
                                                    const stack_high_linkedList_t *templates, int32_t n)
{
    if (!list || !templates || n < 1) {
        UTIL_LOG("error: pslList or psl is NULL, max:%d!!!\n", n);
        return -1;
    }
    if (list->pshll)
        Func_stack_high_linkedList_exit_list(list);
    list->pshll = (stack_high_linkedList_t *)calloc((size_t)n, sizeof(stack_high_linkedList_t));
    if (!list->pshll) {
        DBG_ERR("error: malloc failed!!!!!\n");
        UTIL_LOG("error, malloc failed!!!\n");
        return -1;
    }
    list->num = n;
    UTIL_LOG("malloc succeed, ql num;%d\n", n);
    for (int32_t i = 0; i < n; ++i)
        util_list_copy_hooks(&list->pshll[i], &templates[i]);
    return 0;
}

const util_stack_linkedList_ops_t util_stack_linkedList_ops = {
    Func_stack_high_linkedList_create,    Func_stack_high_linkedList_isEmpty,
    Func_stack_high_linkedList_insert,    Func_stack_high_linkedList_remove,
    Func_stack_high_linkedList_search,    Func_stack_high_linkedList_modify,
    Func_stack_high_linkedList_clear,     Func_stack_high_linkedList_display,
    Func_stack_high_linkedList_destroy,   Func_stack_high_linkedList_getSize,
    Func_stack_high_linkedList_getCount,  Func_stack_high_linkedList_getNodeData,
    Func_stack_high_linkedList_init_list, Func_stack_high_linkedList_exit_list,
};
