#include "util_queue_high_arrayList_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdlib>

#define UTIL_MODULE "util_queue_high_arrayList_function"

#define NULL_QUEUE_MSG "error: queue_high_arrayList is NULL!\n"

// Number of elements; a queue without slots holds nothing.
static uint32_t ring_size(const queue_high_arrayList_t *q)
{
    return q->nodeMax ? (q->nodeMax + q->tail - q->head) % q->nodeMax : 0;
}

// Slots head to tail - 1 (with wrap-around) are occupied.
static bool ring_occupied(const queue_high_arrayList_t *q, int32_t slot)
{
    if (slot < 0 || (uint32_t)slot >= q->nodeMax)
        return false;
    uint32_t s = (uint32_t)slot;
    return q->head <= q->tail ? (s >= q->head && s < q->tail) : (s >= q->head || s < q->tail);
}

static queue_high_arrayList_t *Func_queue_high_arrayList_create(const queue_high_arrayList_t *tmpl)
{
    if (!tmpl) {
        DBG_ERR("error: default arrayList queue is NULL!\n");
        return nullptr;
    }
    if (tmpl->nodeMax == 0) {
        DBG_ERR("error: malloc array pqueue nodeMax:%d fail!\n", (int)tmpl->nodeMax);
        return nullptr;
    }
    auto *q = (queue_high_arrayList_t *)calloc(1, sizeof(queue_high_arrayList_t));
    if (!q) {
        DBG_ERR("error: malloc pqueue fail!\n");
        return nullptr;
    }
    q->pnode = (util_list_node_t *)calloc(tmpl->nodeMax, sizeof(util_list_node_t));
    if (!q->pnode) {
        DBG_ERR("error: malloc array pqueue pnode fail!\n");
        free(q);
        return nullptr;
    }
    q->nodeMax = tmpl->nodeMax;
    util_list_copy_hooks(q, tmpl);
    return q;
}

static bool Func_queue_high_arrayList_isEmpty(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return false;
    }
    return q->head == q->tail;
}

static bool Func_queue_high_arrayList_isFull(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return false;
    }
    return q->nodeMax == 0 || (q->tail + 1) % q->nodeMax == q->head;
}

static int32_t Func_queue_high_arrayList_insert(queue_high_arrayList_t *q, void *data)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    if (q->nodeMax == 0) {
        DBG_ERR("error: queue_high_arrayList nodeMax:%d <=0!\n", (int)q->nodeMax);
        return -1;
    }
    if (Func_queue_high_arrayList_isFull(q))
        return 1;
    util_list_fill(q, &q->pnode[q->tail], data);
    q->tail = (q->tail + 1) % q->nodeMax;
    return 0;
}

static int32_t Func_queue_high_arrayList_remove(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    if (q->head == q->tail)
        return 1;
    if (q->remove_hook)
        q->remove_hook(&q->pnode[q->head]);
    q->head = (q->head + 1) % q->nodeMax;
    return 0;
}

// The result is the slot index of the first match, not its position from the head.
static int32_t Func_queue_high_arrayList_search(queue_high_arrayList_t *q, void *key)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    for (uint32_t i = 0, n = ring_size(q); i < n; ++i) {
        uint32_t slot = (q->head + i) % q->nodeMax;
        if (util_list_matches(q, &q->pnode[slot], key))
            return (int32_t)slot;
    }
    return -1;
}

static int32_t Func_queue_high_arrayList_modify(queue_high_arrayList_t *q, int32_t slot, void *data)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    if (q->head == q->tail)
        return 1;
    if (!ring_occupied(q, slot)) {
        DBG_ERR("error: queue head=%d, tail=%d, position=%d!\n", (int)q->head, (int)q->tail, slot);
        return -1;
    }
    return q->modify_hook ? q->modify_hook(&q->pnode[slot], data) : 0;
}

static int32_t Func_queue_high_arrayList_clear(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    for (uint32_t n = ring_size(q); n > 0; --n)
        if (Func_queue_high_arrayList_remove(q) != 0)
            break;
    return 0;
}

static int32_t Func_queue_high_arrayList_display(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    for (uint32_t i = 0, n = ring_size(q); i < n && q->display_hook; ++i)
        q->display_hook(&q->pnode[(q->head + i) % q->nodeMax]);
    return 0;
}

static int32_t Func_queue_high_arrayList_destroy(queue_high_arrayList_t **pq)
{
    if (pq && *pq) {
        Func_queue_high_arrayList_clear(*pq);
        free((*pq)->pnode);
        free(*pq);
        *pq = nullptr;
    }
    return 0;
}

static int32_t Func_queue_high_arrayList_getSize(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    return (int32_t)ring_size(q);
}

// The capacity in slots, not the number of elements.
static int32_t Func_queue_high_arrayList_getCount(queue_high_arrayList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    return (int32_t)q->nodeMax;
}

static void *Func_queue_high_arrayList_getNodeData(queue_high_arrayList_t *q, int32_t slot)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return nullptr;
    }
    if (q->head == q->tail)
        return nullptr;
    if (!ring_occupied(q, slot)) {
        DBG_ERR("error: outRange, queue head=%d, tail=%d, position=%d!\n", (int)q->head, (int)q->tail, slot);
        return nullptr;
    }
    return q->pnode[slot].data;
}

static int32_t Func_queue_high_arrayList_exit_list(queue_high_arrayList_list_t *list)
{
    if (!list) {
        UTIL_LOG("error: pqaList is NULL!\n");
        return -1;
    }
    for (int32_t i = 0; list->pqhal && i < list->num; ++i) {
        queue_high_arrayList_t *q = &list->pqhal[i];
        Func_queue_high_arrayList_clear(q);
        free(q->pnode);
        q->pnode = nullptr;
        q->nodeMax = 0;
    }
    free(list->pqhal);
    list->pqhal = nullptr;
    UTIL_LOG("free succeed, num;%d\n", list->num);
    list->num = 0;
    return 0;
}

// A record whose slots cannot be had is left without slots: it holds nothing.
static void init_record(queue_high_arrayList_t *q, const queue_high_arrayList_t *tmpl, int32_t i)
{
    util_list_copy_hooks(q, tmpl);
    if (tmpl->nodeMax == 0) {
        DBG_ERR("error: malloc array pqa[%d].nodeMax:%d fail!\n", i, (int)tmpl->nodeMax);
        UTIL_LOG("error: malloc array pqa[%d].nodeMax:%d fail!\n", i, (int)tmpl->nodeMax);
        return;
    }
    q->pnode = (util_list_node_t *)calloc(tmpl->nodeMax, sizeof(util_list_node_t));
    if (!q->pnode) {
        DBG_ERR("error: malloc array pqaList->pqhal[i].pnode fail!\n");
        UTIL_LOG("error: malloc array pqaList->pqhal[i].pnode fail!\n");
        return;
    }
    q->nodeMax = tmpl->nodeMax;
}

static int32_t Func_queue_high_arrayList_init_list(queue_high_arrayList_list_t *list,
                                                   const queue_high_arrayList_t *templates, int32_t n)
{
    if (!list || !templates || n < 1) {
        UTIL_LOG("error: pqaList or pqa is NULL, max:%d!!!\n", n);
        return -1;
    }
    if (list->pqhal)
        Func_queue_high_arrayList_exit_list(list);
    list->pqhal = (queue_high_arrayList_t *)calloc((size_t)n, sizeof(queue_high_arrayList_t));
    if (!list->pqhal) {
        DBG_ERR("error: malloc failed!!!!!\n");
        UTIL_LOG("error, malloc failed!!!\n");
        return -1;
    }
    list->num = n;
    UTIL_LOG("malloc succeed, ql num;%d\n", n);
    for (int32_t i = 0; i < n; ++i)
        init_record(&list->pqhal[i], &templates[i], i);
    return 0;
}

const util_queue_arrayList_ops_t util_queue_arrayList_ops = {
    Func_queue_high_arrayList_create,    Func_queue_high_arrayList_isEmpty,  Func_queue_high_arrayList_isFull,
    Func_queue_high_arrayList_insert,    Func_queue_high_arrayList_remove,   Func_queue_high_arrayList_search,
    Func_queue_high_arrayList_modify,    Func_queue_high_arrayList_clear,    Func_queue_high_arrayList_display,
    Func_queue_high_arrayList_destroy,   Func_queue_high_arrayList_getSize,  Func_queue_high_arrayList_getCount,
    Func_queue_high_arrayList_getNodeData, Func_queue_high_arrayList_init_list, Func_queue_high_arrayList_exit_list,
};
