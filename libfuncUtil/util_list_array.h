// Containers on an array of `nodeMax` slots, allocated once. F::fifo chooses the
// discipline: a FIFO (queue) is a ring from `head` to `tail` that keeps one slot free, so
// it holds at most nodeMax - 1 elements, and its positions are slot indices; a LIFO
// (stack) fills slots 0 to `top` - 1, uses every slot, and counts positions from the top.
#pragma once
#include "util_list_impl.h"

template <class F> struct util_list_array {
    using C = typename F::C;
    using L = typename F::L;
    using K = util_list_common<F, util_list_array>;
    static constexpr const char *kind = "arrayList";

    static bool empty(const C *c)
    {
        if constexpr (F::fifo)
            return c->head == c->tail;
        else
            return c->top == 0;
    }

    static bool full(const C *c)
    {
        if constexpr (F::fifo)
            return c->nodeMax == 0 || (c->tail + 1) % c->nodeMax == c->head;
        else
            return c->top >= c->nodeMax;
    }

    // Number of elements; a record without slots holds nothing.
    static uint32_t size(const C *c)
    {
        if constexpr (F::fifo)
            return c->nodeMax ? (c->nodeMax + c->tail - c->head) % c->nodeMax : 0;
        else
            return c->top;
    }

    // The slot of the i-th element, counted from the one taken first.
    static uint32_t slot_of(const C *c, uint32_t i)
    {
        if constexpr (F::fifo)
            return (c->head + i) % c->nodeMax;
        else
            return c->top - 1 - i;
    }

    // The slot a position names for modify and getNodeData, or -1 after a message that
    // `lead` starts. A queue's position is a slot, valid when occupied (head to tail - 1, with
    // wrap-around); a stack's counts from the top.
    static int64_t slot_at(const C *c, int32_t position, const char *op, const char *lead)
    {
        uint32_t p = (uint32_t)position;
        if constexpr (F::fifo) {
            bool occupied = c->head <= c->tail ? (p >= c->head && p < c->tail) : (p >= c->head || p < c->tail);
            if (position >= 0 && p < c->nodeMax && occupied)
                return p;
            UTIL_LIST_ERR(op, "error: %squeue head=%d, tail=%d, position=%d!\n", lead, (int)c->head, (int)c->tail,
                          position);
        } else {
            if (position >= 0 && p < c->top)
                return slot_of(c, p);
            UTIL_LIST_ERR(op, "error: %sstack top=%d, position=%d!\n", lead, (int)c->top, position);
        }
        return -1;
    }

    static bool isEmpty(C *c)
    {
        if (K::missing(c, "isEmpty"))
            return false;
        return empty(c);
    }

    static bool isFull(C *c)
    {
        if (K::missing(c, "isFull"))
            return false;
        return full(c);
    }

    static int32_t insert(C *c, void *data)
    {
        if (K::missing(c, "insert"))
            return -1;
        if (c->nodeMax == 0) {
            UTIL_LIST_ERR("insert", "error: %s_high_arrayList nodeMax:%d <=0!\n", F::family.word, (int)c->nodeMax);
            return -1;
        }
        if (full(c))
            return 1;
        if constexpr (F::fifo) {
            util_list_fill(c, &c->pnode[c->tail], data);
            c->tail = (c->tail + 1) % c->nodeMax;
        } else {
            util_list_fill(c, &c->pnode[c->top], data);
            c->top++;
        }
        return 0;
    }

    static int32_t remove(C *c)
    {
        if (K::missing(c, "remove"))
            return -1;
        if (empty(c))
            return 1;
        if constexpr (F::fifo) {
            util_list_release(c, &c->pnode[c->head]);
            c->head = (c->head + 1) % c->nodeMax;
        } else {
            c->top--;
            util_list_release(c, &c->pnode[c->top]);
        }
        return 0;
    }

    // A queue reports the slot of the first match, a stack its position from the top.
    static int32_t search(C *c, void *key)
    {
        if (K::missing(c, "search"))
            return -1;
        for (uint32_t i = 0, n = size(c); i < n; ++i)
            if (util_list_matches(c, &c->pnode[slot_of(c, i)], key))
                return (int32_t)(F::fifo ? slot_of(c, i) : i);
        return -1;
    }

    static int32_t modify(C *c, int32_t position, void *data)
    {
        if (K::missing(c, "modify"))
            return -1;
        if (empty(c))
            return 1;
        int64_t slot = slot_at(c, position, "modify", "");
        if (slot < 0)
            return -1;
        return c->modify_hook ? c->modify_hook(&c->pnode[slot], data) : 0;
    }

    static int32_t clear(C *c)
    {
        if (K::missing(c, "clear"))
            return -1;
        for (uint32_t n = size(c); n > 0; --n)
            if (remove(c) != 0)
                break;
        return 0;
    }

    // An empty container displays nothing, without a warning.
    static int32_t display(C *c)
    {
        if (K::missing(c, "display"))
            return -1;
        for (uint32_t i = 0, n = size(c); i < n && c->display_hook; ++i)
            c->display_hook(&c->pnode[slot_of(c, i)]);
        return 0;
    }

    static int32_t getSize(C *c)
    {
        if (K::missing(c, "getSize"))
            return -1;
        return (int32_t)size(c);
    }

    // The capacity in slots, not the number of elements.
    static int32_t getCount(C *c)
    {
        if (K::missing(c, "getCount"))
            return -1;
        return (int32_t)c->nodeMax;
    }

    static void *getNodeData(C *c, int32_t position)
    {
        if (K::missing(c, "getNodeData") || empty(c))
            return nullptr;
        int64_t slot = slot_at(c, position, "getNodeData", "outRange, ");
        return slot < 0 ? nullptr : c->pnode[slot].data;
    }

    // What util_list_common needs: the slots, allocated once per record.
    static bool can_hold(const C *tmpl)
    {
        if (tmpl->nodeMax == 0)
            UTIL_LIST_ERR("create", "error: malloc array p%s nodeMax:%d fail!\n", F::family.word, (int)tmpl->nodeMax);
        return tmpl->nodeMax != 0;
    }

    // A record's slots, all zero; false when they cannot be had.
    static bool get_slots(C *c, uint32_t nodeMax)
    {
        c->pnode = (util_list_node_t *)calloc(nodeMax, sizeof(util_list_node_t));
        if (c->pnode)
            c->nodeMax = nodeMax;
        return c->pnode != nullptr;
    }

    static bool allocate(C *c, const C *tmpl)
    {
        if (!get_slots(c, tmpl->nodeMax)) {
            UTIL_LIST_ERR("create", "error: malloc array p%s pnode fail!\n", F::family.word);
            return false;
        }
        return true;
    }

    // init_list's messages about one record name the helper init_record, not an operation.
    static constexpr util_list_family_t record_family = {F::family.file, F::family.module, "", "", "", "", ""};

    // A record whose slots cannot be had is left without slots: it holds nothing.
    static void init_record(C *c, const C *tmpl, int32_t i)
    {
        const int to = UTIL_LIST_TO_ERR | UTIL_LIST_TO_LOG;
        if (tmpl->nodeMax == 0)
            util_list_msg(record_family, to, "init_record", __LINE__, "error: malloc array %s[%d].nodeMax:%d fail!\n",
                          F::family.abbr, i, (int)tmpl->nodeMax);
        else if (!get_slots(c, tmpl->nodeMax))
            util_list_msg(record_family, to, "init_record", __LINE__, "error: malloc array %sList->%s[i].pnode fail!\n",
                          F::family.abbr, F::family.member);
    }

    // Clears the record and frees its slots: it holds nothing afterwards.
    static void release(C *c)
    {
        clear(c);
        free(c->pnode);
        c->pnode = nullptr;
        c->nodeMax = 0;
    }

    // The module's table, filled by position in the library's slot order.
    template <class Ops> static constexpr Ops table()
    {
        return Ops{K::create, isEmpty,    isFull,  insert,   remove,      search,       modify,      clear,
                   display,   K::destroy, getSize, getCount, getNodeData, K::init_list, K::exit_list};
    }
};
