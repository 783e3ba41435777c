// Containers on a linked list of nodes, one allocated per element. F::fifo chooses the
// discipline: a FIFO (queue: `front`, `rear`) appends behind rear and takes from the front;
// a LIFO (stack: `top`) pushes and pops at the top. Positions count from the end that is
// taken first.
#pragma once
#include "util_list_impl.h"

template <class F> struct util_list_linked {
    using C = typename F::C;
    using L = typename F::L;
    using K = util_list_common<F, util_list_linked>;
    static constexpr const char *kind = "linkedList";
    static constexpr const char *first_name = F::fifo ? "front" : "top";

    // The node taken first.
    static util_list_node_t *&first(C *c)
    {
        if constexpr (F::fifo)
            return c->front;
        else
            return c->top;
    }

    static bool isEmpty(C *c)
    {
        if (K::missing(c, "isEmpty"))
            return false;
        return first(c) == nullptr;
    }

    static int32_t insert(C *c, void *data)
    {
        if (K::missing(c, "insert"))
            return -1;
        auto *node = (util_list_node_t *)malloc(sizeof(util_list_node_t));
        if (!node) {
            UTIL_LIST_ERR("insert", "malloc %s fail!\n", F::family.word);
            return -1;
        }
        util_list_fill(c, node, data);
        if constexpr (F::fifo) {
            node->next = nullptr;
            if (!c->front)
                c->front = node;
            else
                c->rear->next = node;
            c->rear = node;
        } else {
            node->next = c->top;
            c->top = node;
        }
        c->count++;
        return 0;
    }

    static int32_t remove(C *c)
    {
        if (K::missing(c, "remove"))
            return -1;
        util_list_node_t *node = first(c);
        if (!node)
            return 1;
        util_list_node_t *next = node->next;
        util_list_release(c, node);
        free(node);
        first(c) = next;
        if constexpr (F::fifo)
            if (!next)
                c->rear = nullptr;
        if (c->count > 0)
            c->count--;
        return 0;
    }

    // The node at a 0-based position; status 1 when the container is empty, -1 for a bad
    // position. A negative position gives the first node; a queue reaches its last at once.
    static util_list_node_t *getNode(C *c, int32_t position, int32_t *status)
    {
        *status = 0;
        if (!first(c)) {
            *status = 1;
            return nullptr;
        }
        if (position <= 0)
            return first(c);
        const char *word = F::family.word;
        if (position >= c->count) {
            UTIL_LIST_ERR("getNode", "warning: %s count=%d <= position=%d!\n", word, c->count, position);
            *status = -1;
            return nullptr;
        }
        if constexpr (F::fifo)
            if (position == c->count - 1)
                return c->rear;
        util_list_node_t *node = first(c);
        for (int32_t i = 0; i < position && node; ++i)
            node = node->next;
        if (!node) {
            UTIL_LIST_ERR("getNode", "warning: %s count=%d > real_%s_size, please reset %s->count!\n", word,
                          c->count, word, word);
            *status = -1;
        }
        return node;
    }

    // An empty container is a warning for search and display.
    static bool warn_empty(C *c, const char *op)
    {
        if (!first(c))
            UTIL_LIST_ERR(op, "warning: %s->%s is NULL!!\n", F::family.word, first_name);
        return !first(c);
    }

    static int32_t search(C *c, void *key)
    {
        if (K::missing(c, "search") || warn_empty(c, "search"))
            return -1;
        int32_t position = 0;
        for (util_list_node_t *node = first(c); node; node = node->next, ++position)
            if (util_list_matches(c, node, key))
                return position;
        return -1;
    }

    // The node at a position for modify and getNodeData: status 1 when empty.
    static util_list_node_t *at(C *c, int32_t position, const char *op, int32_t *status)
    {
        util_list_node_t *node = getNode(c, position, status);
        if (!node && *status != 1)
            UTIL_LIST_ERR(op, "error: search position=%d failed!!\n", position);
        return node;
    }

    static int32_t modify(C *c, int32_t position, void *data)
    {
        if (K::missing(c, "modify"))
            return -1;
        int32_t status;
        util_list_node_t *node = at(c, position, "modify", &status);
        if (!node)
            return status == 1 ? 1 : -1;
        return c->modify_hook ? c->modify_hook(node, data) : 0;
    }

    static int32_t clear(C *c)
    {
        if (K::missing(c, "clear"))
            return -1;
        while (remove(c) == 0) {
        }
        c->count = 0;
        return 0;
    }

    static int32_t display(C *c)
    {
        if (K::missing(c, "display") || warn_empty(c, "display"))
            return -1;
        for (util_list_node_t *node = first(c); node; node = node->next)
            if (c->display_hook)
                c->display_hook(node);
        return 0;
    }

    // The size walked along the list; getCount trusts the `count` member.
    static int32_t getSize(C *c)
    {
        if (K::missing(c, "getSize"))
            return -1;
        int32_t size = 0;
        for (util_list_node_t *node = first(c); node; node = node->next)
            ++size;
        return size;
    }

    static int32_t getCount(C *c)
    {
        if (K::missing(c, "getCount"))
            return -1;
        return c->count;
    }

    static void *getNodeData(C *c, int32_t position)
    {
        if (K::missing(c, "getNodeData"))
            return nullptr;
        int32_t status;
        util_list_node_t *node = at(c, position, "getNodeData", &status);
        return node ? node->data : nullptr;
    }

    // What util_list_common needs: a linked record holds nothing beyond its nodes.
    static bool can_hold(const C *) { return true; }
    static bool allocate(C *, const C *) { return true; }
    static void init_record(C *, const C *, int32_t) {}
    static void release(C *c) { clear(c); }

    // The module's table, filled by position in the library's slot order.
    template <class Ops> static constexpr Ops table()
    {
        return Ops{K::create, isEmpty,    insert,  remove,   search,      modify,       clear,
                   display,   K::destroy, getSize, getCount, getNodeData, K::init_list, K::exit_list};
    }
};
