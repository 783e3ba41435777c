// What the four container modules share whatever their storage: who their messages name,
// the hooks, and create, destroy, init_list and exit_list. The storage templates
// (util_list_linked.h, util_list_array.h) supply the rest; each module only describes its
// family (record types, FIFO or LIFO, names) and builds its table from them.
#pragma once
#include "util_list_node.h"

#include <cstdlib>

// A family's names as its messages show them.
struct util_list_family_t {
    const char *file;   // the module's source file, named by its standard-error messages
    const char *module; // the module's name in its library log lines
    const char *prefix; // its operations' names less the op: "Func_queue_high_linkedList_"
    const char *word;   // "queue" or "stack"
    const char *abbr;   // the list's short name in init_list and exit_list texts: "pql"...
    const char *member; // the list's member holding the records: "pqhll"...
    const char *tag;    // the tag of init_list's success line: "ql" or "sa"
};

// Where a message goes: standard error in the "DBG_ERR:" form, and the library log in the
// "[module +line function] " form. Both name the family's source file or module and the
// operation `prefix` + `op`, as the module always named them.
enum { UTIL_LIST_TO_ERR = 1, UTIL_LIST_TO_LOG = 2 };
void util_list_msg(const util_list_family_t &f, int to, const char *op, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define UTIL_LIST_ERR(op, fmt, ...) util_list_msg(F::family, UTIL_LIST_TO_ERR, op, __LINE__, fmt, ##__VA_ARGS__)
#define UTIL_LIST_LOG(op, fmt, ...) util_list_msg(F::family, UTIL_LIST_TO_LOG, op, __LINE__, fmt, ##__VA_ARGS__)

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

// Every node that leaves a container passes through the remove hook.
template <class T> void util_list_release(const T *c, util_list_node_t *node)
{
    if (c->remove_hook)
        c->remove_hook(node);
}

// The operations every container has in the same form. F describes the family, S is its
// storage (util_list_linked<F> or util_list_array<F>), which sets up and releases what a
// record holds beyond its hooks.
template <class F, class S> struct util_list_common {
    using C = typename F::C;
    using L = typename F::L;

    // The answer of every operation but create and destroy to a null container.
    static bool missing(const C *c, const char *op)
    {
        if (!c)
            UTIL_LIST_ERR(op, "error: %s_high_%s is NULL!\n", F::family.word, S::kind);
        return !c;
    }

    static C *create(const C *tmpl)
    {
        if (!tmpl) {
            UTIL_LIST_ERR("create", "error: default %s %s is NULL!\n", S::kind, F::family.word);
            return nullptr;
        }
        if (!S::can_hold(tmpl))
            return nullptr;
        auto *c = (C *)calloc(1, sizeof(C));
        if (!c) {
            UTIL_LIST_ERR("create", "error: malloc p%s fail!\n", F::family.word);
            return nullptr;
        }
        if (!S::allocate(c, tmpl)) {
            free(c);
            return nullptr;
        }
        util_list_copy_hooks(c, tmpl);
        return c;
    }

    static int32_t destroy(C **pc)
    {
        if (pc && *pc) {
            S::release(*pc);
            free(*pc);
            *pc = nullptr;
        }
        return 0;
    }

    static int32_t exit_list(L *list)
    {
        if (!list) {
            UTIL_LIST_LOG("exit_list", "error: %sList is NULL!\n", F::family.abbr);
            return -1;
        }
        C *&records = F::records(list);
        for (int32_t i = 0; records && i < list->num; ++i)
            S::release(&records[i]);
        free(records);
        records = nullptr;
        UTIL_LIST_LOG("exit_list", "free succeed, num;%d\n", list->num);
        list->num = 0;
        return 0;
    }

    static int32_t init_list(L *list, const C *templates, int32_t n)
    {
        if (!list || !templates || n < 1) {
            UTIL_LIST_LOG("init_list", "error: %sList or %s is NULL, max:%d!!!\n", F::family.abbr,
                          F::family.abbr, n);
            return -1;
        }
        C *&records = F::records(list);
        if (records)
            exit_list(list);
        records = (C *)calloc((size_t)n, sizeof(C));
        if (!records) {
            UTIL_LIST_ERR("init_list", "error: malloc failed!!!!!\n");
            UTIL_LIST_LOG("init_list", "error, malloc failed!!!\n");
            return -1;
        }
        list->num = n;
        UTIL_LIST_LOG("init_list", "malloc succeed, %s num;%d\n", F::family.tag, n);
        for (int32_t i = 0; i < n; ++i) {
            util_list_copy_hooks(&records[i], &templates[i]);
            S::init_record(&records[i], &templates[i], i);
        }
        return 0;
    }
};
