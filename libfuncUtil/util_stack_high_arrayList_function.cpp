#include "util_stack_high_arrayList_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdlib>

#define UTIL_MODULE "util_stack_high_arrayList_function"

#define NULL_STACK_MSG "error: stack_high_arrayList is NULL!\n"

static stack_high_arrayList_t *Func_stack_high_arrayList_create(const stack_high_arrayList_t *tmpl)
{
    if (!tmpl) {
        DBG_ERR("error: default arrayList stack is NULL!\n");
        return nullptr;
    }
    if (tmpl->nodeMax == 0) {
        DBG_ERR("error: malloc array pstack nodeMax:%d fail!\n", (int)tmpl->nodeMax);
        return nullptr;
    }
    auto *s = (stack_high_arrayList_t *)calloc(1, sizeof(stack_high_arrayList_t));
    if (!s) {
        DBG_ERR("error: malloc pstack fail!\n");
        return nullptr;
    }
    s->pnode = (util_list_node_t *)calloc(tmpl->nodeMax, sizeof(util_list_node_t));
    if (!s->pnode) {
        DBG_ERR("error: malloc array pstack pnode fail!\n");
        free(s);
        return nullptr;
    }
    s->nodeMax = tmpl->nodeMax;
    util_list_copy_hooks(s, tmpl);
    return s;
}

static bool Func_stack_high_arrayList_isEmpty(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return false;
    }
    return s->top == 0;
}

static bool Func_stack_high_arrayList_isFull(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return false;
    }
    return s->top == s->nodeMax;
}

static int32_t Func_stack_high_arrayList_insert(stack_high_arrayList_t *s, void *data)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    if (s->nodeMax == 0) {
        DBG_ERR("error: stack_high_arrayList nodeMax:%d <=0!\n", (int)s->nodeMax);
        return -1;
    }
    if (s->top >= s->nodeMax)
        return 1;
    util_list_fill(s, &s->pnode[s->top], data);
    s->top++;
    return 0;
}

static int32_t Func_stack_high_arrayList_remove(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    if (s->top == 0)
        return 1;
    s->top--;
    if (s->remove_hook)
        s->remove_hook(&s->pnode[s->top]);
    return 0;
}

// Positions count from the top: position 0 is slot top - 1.
static int32_t Func_stack_high_arrayList_search(stack_high_arrayList_t *s, void *key)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    for (uint32_t position = 0; position < s->top; ++position)
        if (util_list_matches(s, &s->pnode[s->top - 1 - position], key))
            return (int32_t)position;
    return -1;
}

static int32_t Func_stack_high_arrayList_modify(stack_high_arrayList_t *s, int32_t position, void *data)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    if (s->top == 0)
        return 1;
    if (position < 0 || (uint32_t)position >= s->top) {
        DBG_ERR("error: stack top=%d, position=%d!\n", (int)s->top, position);
        return -1;
    }
    return s->modify_hook ? s->modify_hook(&s->pnode[s->top - 1 - (uint32_t)position], data) : 0;
}

static int32_t Func_stack_high_arrayList_clear(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    for (uint32_t n = s->top; n > 0; --n)
        if (Func_stack_high_arrayList_remove(s) != 0)
            break;
    return 0;
}

static int32_t Func_stack_high_arrayList_display(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    for (uint32_t slot = s->top; slot > 0 && s->display_hook; --slot)
        s->display_hook(&s->pnode[slot - 1]);
    return 0;
}

static int32_t Func_stack_high_arrayList_destroy(stack_high_arrayList_t **ps)
{
    if (ps && *ps) {
        Func_stack_high_arrayList_clear(*ps);
        free((*ps)->pnode);
        free(*ps);
        *ps = nullptr;
    }
    return 0;
}

static int32_t Func_stack_high_arrayList_getSize(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    return (int32_t)s->top;
}

// The capacity in slots, not the number of elements.
static int32_t Func_stack_high_arrayList_getCount(stack_high_arrayList_t *s)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return -1;
    }
    return (int32_t)s->nodeMax;
}

static void *Func_stack_high_arrayList_getNodeData(stack_high_arrayList_t *s, int32_t position)
{
    if (!s) {
        DBG_ERR(NULL_STACK_MSG);
        return nullptr;
    }
    if (s->top == 0)
        return nullptr;
    if (position < 0 || (uint32_t)position >= s->top) {
        DBG_ERR("error: outRange, stack top=%d, position=%d!\n", (int)s->top, position);
        return nullptr;
    }
    return s->pnode[s->top - 1 - (uint32_t)position].data;
}

static int32_t Func_stack_high_arrayList_exit_list(stack_high_arrayList_list_t *list)
{
    if (!list) {
        UTIL_LOG("error: psaList is NULL!\n");
        return -1;
    }
    for (int32_t i = 0; list->pshal && i < list->num; ++i) {
        stack_high_arrayList_t *s = &list->pshal[i];
        Func_stack_high_arrayList_clear(s);
        free(s->pnode);
        s->pnode = nullptr;
        s->nodeMax = 0;
    }
    free(list->pshal);
    list->pshal = nullptr;
    UTIL_LOG("free succeed, num;%d\n", list->num);
    list->num = 0;
    return 0;
}

// A record whose slots cannot be had is left without slots: it holds nothing.
static void init_record(stack_high_arrayList_t *s, const stack_high_arrayList_t *tmpl, int32_t i)
{
    util_list_copy_hooks(s, tmpl);
    if (tmpl->nodeMax == 0) {
        DBG_ERR("error: malloc array psa[%d].nodeMax:%d fail!\n", i, (int)tmpl->nodeMax);
        UTIL_LOG("error: malloc array psa[%d].nodeMax:%d fail!\n", i, (int)tmpl->nodeMax);
        return;
    }
    s->pnode = (util_list_node_t *)calloc(tmpl->nodeMax, sizeof(util_list_node_t));
    if (!s->pnode) {
        DBG_ERR("error: malloc array psaList->pshal[i].pnode fail!\n");
        UTIL_LOG("error: malloc array psaList->pshal[i].pnode fail!\n");
        return;
    }
    s->nodeMax = tmpl->nodeMax;
}

static int32_t Func_stack_high_arrayList_init_list(stack_high_arrayList_list_t *list,
                                                   const stack_high_arrayList_t *templates, int32_t n)
{
    if (!list || !templates || n < 1) {
        UTIL_LOG("error: psaList or psa is NULL, max:%d!!!\n", n);
        return -1;
    }
    if (list->pshal)
        Func_stack_high_arrayList_exit_list(list);
    list->pshal = (stack_high_arrayList_t *)calloc((size_t)n, sizeof(stack_high_arrayList_t));
    if (!list->pshal) {
        DBG_ERR("error: malloc failed!!!!!\n");
        UTIL_LOG("error, malloc failed!!!\n");
        return -1;
    }
    list->num = n;
    UTIL_LOG("malloc succeed, sa num;%d\n", n);
    for (int32_t i = 0; i < n; ++i)
        init_record(&list->pshal[i], &templates[i], i);
    return 0;
}

const util_stack_arrayList_ops_t util_stack_arrayList_ops = {
    Func_stack_high_arrayList_create,    Func_stack_high_arrayList_isEmpty,  Func_stack_high_arrayList_isFull,
    Func_stack_high_arrayList_insert,    Func_stack_high_arrayList_remove,   Func_stack_high_arrayList_search,
    Func_stack_high_arrayList_modify,    Func_stack_high_arrayList_clear,    Func_stack_high_arrayList_display,
    Func_stack_high_arrayList_destroy,   Func_stack_high_arrayList_getSize,  Func_stack_high_arrayList_getCount,
    Func_stack_high_arrayList_getNodeData, Func_stack_high_arrayList_init_list, Func_stack_high_arrayList_exit_list,
};
