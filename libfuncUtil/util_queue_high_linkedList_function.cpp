#include "util_queue_high_linkedList_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdlib>

#define UTIL_MODULE "util_queue_high_linkedList_function"

#define NULL_QUEUE_MSG "error: queue_high_linkedList is NULL!\n"

static queue_high_linkedList_t *Func_queue_high_linkedList_create(const queue_high_linkedList_t *tmpl)
{
    if (!tmpl) {
        DBG_ERR("error: default linkedList queue is NULL!\n");
        return nullptr;
    }
    auto *q = (queue_high_linkedList_t *)calloc(1, sizeof(queue_high_linkedList_t));
    if (!q) {
        DBG_ERR("error: malloc pqueue fail!\n");
        return nullptr;
    }
    util_list_copy_hooks(q, tmpl);
    return q;
}

static bool Func_queue_high_linkedList_isEmpty(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return false;
    }
    return q->front == nullptr;
}

static int32_t Func_queue_high_linkedList_insert(queue_high_linkedList_t *q, void *data)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    auto *node = (util_list_node_t *)malloc(sizeof(util_list_node_t));
    if (!node) {
        DBG_ERR("malloc queue fail!\n");
        return -1;
    }
    util_list_fill(q, node, data);
    node->next = nullptr;
    if (!q->front)
        q->front = node;
    else
        q->rear->next = node;
    q->rear = node;
    q->count++;
    return 0;
}

static int32_t Func_queue_high_linkedList_remove(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    util_list_node_t *node = q->front;
    if (!node)
        return 1;
    util_list_node_t *next = node->next;
    if (q->remove_hook)
        q->remove_hook(node);
    free(node);
    q->front = next;
    if (!next)
        q->rear = nullptr;
    if (q->count > 0)
        q->count--;
    return 0;
}

// The node at a 0-based position from the front; status 1 when the queue is empty, -1 for a
// bad position. The last node is reached at once; a negative position gives the front.
static util_list_node_t *Func_queue_high_linkedList_getNode(queue_high_linkedList_t *q, int32_t position,
                                                             int32_t *status)
{
    *status = 0;
    if (!q->front) {
        *status = 1;
        return nullptr;
    }
    if (position <= 0)
        return q->front;
    if (position >= q->count) {
        DBG_ERR("warning: queue count=%d <= position=%d!\n", q->count, position);
        *status = -1;
        return nullptr;
    }
    if (position == q->count - 1)
        return q->rear;
    util_list_node_t *node = q->front;
    for (int32_t i = 0; i < position && node; ++i)
        node = node->next;
    if (!node) {
        DBG_ERR("warning: queue count=%d > real_queue_size, please reset queue->count!\n", q->count);
        *status = -1;
    }
    return node;
}

static int32_t Func_queue_high_linkedList_search(queue_high_linkedList_t *q, void *key)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    if (!q->front) {
        DBG_ERR("warning: queue->front is NULL!!\n");
        return -1;
    }
    int32_t position = 0;
    for (util_list_node_t *node = q->front; node; node = node->next, ++position)
        if (util_list_matches(q, node, key))
            return position;
    return -1;
}

static int32_t Func_queue_high_linkedList_modify(queue_high_linkedList_t *q, int32_t position, void *data)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    int32_t status;
    util_list_node_t *node = Func_queue_high_linkedList_getNode(q, position, &status);
    if (status == 1)
        return 1;
    if (!node) {
        DBG_ERR("error: search position=%d failed!!\n", position);
        return -1;
    }
    return q->modify_hook ? q->modify_hook(node, data) : 0;
}

static int32_t Func_queue_high_linkedList_clear(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    while (Func_queue_high_linkedList_remove(q) == 0) {
    }
    q->count = 0;
    return 0;
}

static int32_t Func_queue_high_linkedList_display(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    if (!q->front) {
        DBG_ERR("warning: queue->front is NULL!!\n");
        return -1;
    }
    for (util_list_node_t *node = q->front; node; node = node->next)
        if (q->display_hook)
            q->display_hook(node);
    return 0;
}

static int32_t Func_queue_high_linkedList_destroy(queue_high_linkedList_t **pq)
{
    if (pq && *pq) {
        Func_queue_high_linkedList_clear(*pq);
        free(*pq);
        *pq = nullptr;
    }
    return 0;
}

static int32_t Func_queue_high_linkedList_getSize(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    int32_t size = 0;
    for (util_list_node_t *node = q->front; node; node = node->next)
        ++size;
    return size;
}

static int32_t Func_queue_high_linkedList_getCount(queue_high_linkedList_t *q)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return -1;
    }
    return q->count;
}

static void *Func_queue_high_linkedList_getNodeData(queue_high_linkedList_t *q, int32_t position)
{
    if (!q) {
        DBG_ERR(NULL_QUEUE_MSG);
        return nullptr;
    }
    int32_t status;
    util_list_node_t *node = Func_queue_high_linkedList_getNode(q, position, &status);
    if (status == 1)
        return nullptr;
    if (!node) {
        DBG_ERR("error: search position=%d failed!!\n", position);
        return nullptr;
    }
    return node->data;
}

static int32_t Func_queue_high_linkedList_exit_list(queue_high_linkedList_list_t *list)
{
    if (!list) {
        UTIL_LOG("error: pqlList is NULL!\n");
        return -1;
    }
    for (int32_t i = 0; list->pqhll && i < list->num; ++i)
        Func_queue_high_linkedList_clear(&list->pqhll[i]);
    free(list->pqhll);
    list->pqhll = nullptr;
    UTIL_LOG("free succeed, num;%d\n", list->num);
    list->num = 0;
    return 0;
}

static int32_t Func_queue_high_linkedList_init_list(queue_high_linkedList_list_t *list,
                                                    const queue_high_linkedList_t *templates, int32_t n)
{
    if (!list || !templates || n < 1) {
        UTIL_LOG("error: pqlList or pql is NULL, max:%d!!!\n", n);
        return -1;
    }
    if (list->pqhll)
        Func_queue_high_linkedList_exit_list(list);
    list->pqhll = (queue_high_linkedList_t *)calloc((size_t)n, sizeof(queue_high_linkedList_t));
    if (!list->pqhll) {
        DBG_ERR("error: malloc failed!!!!!\n");
        UTIL_LOG("error, malloc failed!!!\n");
        return -1;
    }
    list->num = n;
    UTIL_LOG("malloc succeed, ql num;%d\n", n);
    for (int32_t i = 0; i < n; ++i)
        util_list_copy_hooks(&list->pqhll[i], &templates[i]);
    return 0;
}

const util_queue_linkedList_ops_t util_queue_linkedList_ops = {
    Func_queue_high_linkedList_create,    Func_queue_high_linkedList_isEmpty,
    Func_queue_high_linkedList_insert,    Func_queue_high_linkedList_remove,
    Func_queue_high_linkedList_search,    Func_queue_high_linkedList_modify,
    Func_queue_high_linkedList_clear,     Func_queue_high_linkedList_display,
    Func_queue_high_linkedList_destroy,   Func_queue_high_linkedList_getSize,
    Func_queue_high_linkedList_getCount,  Func_queue_high_linkedList_getNodeData,
    Func_queue_high_linkedList_init_list, Func_queue_high_linkedList_exit_list,
};
