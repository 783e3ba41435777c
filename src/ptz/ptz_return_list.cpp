// The return-sink list: network requesters waiting for an answer the microcontroller gives
// later, in arrival order. A circular doubly linked list with a sentinel head, guarded by one
// mutex; nodes are zero-filled heap records owned by the list and freed when unlinked.
#include "ptz/ptz_position.h"

#include "krv_log.h"

#include <pthread.h>

#include <cstdlib>

#define LOG_TAG "PTZ"
// The limit applies to the index a new entry would get, not to the number of entries in the list.
#define RETURN_SINK_MAX_INDEX 10

namespace {

pthread_mutex_t g_list_mutex = PTHREAD_MUTEX_INITIALIZER;
// The sentinel starts linked to itself, so the list is valid and empty before any init call. Empty
// means g_head.next == &g_head.
ptz_return_sink_t g_head = {&g_head, &g_head, 0, {}};

// Everything below runs with the mutex held.

void unlink_and_free(ptz_return_sink_t *node)
{
    // Both neighbours exist even for a sole entry, since the sentinel stands on either side, so no
    // null checks are needed. The node is gone afterwards, so a walk has to read its successor
    // first.
    node->prev->next = node->next;
    node->next->prev = node->prev;
    free(node);
}

ptz_return_sink_t *find_index(int index)
{
    for (ptz_return_sink_t *n = g_head.next; n != &g_head; n = n->next)
        if (n->index == index)
            return n;
    return nullptr;
}

// The next index follows from the tail entry, not from a counter. With 1, 2, 3 queued, removing 1
// makes the next one 4, while removing 3 hands out 3 again. Indexes therefore rise from head to
// tail and stay unique within the list.
int ptz_create_list_index(void)
{
    return g_head.prev == &g_head ? 1 : g_head.prev->index + 1;
}

int kind(const ptz_return_sink_t *n)
{
    return n->content.ptz_return_type;
}

class list_lock
{
public:
    list_lock() { pthread_mutex_lock(&g_list_mutex); }
    ~list_lock() { pthread_mutex_unlock(&g_list_mutex); }
    list_lock(const list_lock &) = delete;
    list_lock &operator=(const list_lock &) = delete;
};

} // namespace

void ptz_return_list_init(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    list_lock lock;
    while (g_head.next != &g_head)
        unlink_and_free(g_head.next);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave.\n");
}

// Returns the new entry's index, 1 to 10, or 0 when memory or indexes ran out.
int ptz_create_return_sink(const net_reply_content_t *content)
{
    auto *node = static_cast<ptz_return_sink_t *>(calloc(1, sizeof(ptz_return_sink_t)));
    if (!node) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "malloc error\n");
        return 0;
    }
    // Without content the record stays zero-filled and has kind 0, which none of the break and
    // stop walks below remove.
    if (content)
        node->content = *content;
    list_lock lock;
    // Index choice and linking share one lock hold. Otherwise two requesters could read the same
    // tail and get equal indexes.
    node->index = ptz_create_list_index();
    if (node->index > RETURN_SINK_MAX_INDEX) {
        free(node);
        return 0;
    }
    node->prev = g_head.prev;
    node->next = &g_head;
    // The old tail must be linked to the node before g_head.prev moves on. In an empty list the
    // old tail is the sentinel, so this also sets g_head.next.
    g_head.prev->next = node;
    g_head.prev = node;
    return node->index;
}

// Copies the content while the lock is held, so the caller's copy outlives the entry. A null out
// turns the call into an existence test.
int ptz_get_content_from_index(int index, net_reply_content_t *out)
{
    list_lock lock;
    ptz_return_sink_t *n = find_index(index);
    if (n && out)
        *out = n->content;
    return n ? 1 : 0;
}

void ptz_del_return_sink_from_index(int index)
{
    list_lock lock;
    if (ptz_return_sink_t *n = find_index(index))
        unlink_and_free(n);
}

// Finding, copying and freeing happen under one lock hold, so two callers cannot take the same
// entry.
int ptz_take_oldest_content_of_type(int type, net_reply_content_t *out)
{
    list_lock lock;
    for (ptz_return_sink_t *n = g_head.next; n != &g_head; n = n->next) {
        if (kind(n) == type) {
            if (out)
                *out = n->content;
            unlink_and_free(n);
            return 1;
        }
    }
    return 0;
}

ptz_return_sink_t *ptz_get_return_sink_from_index(int index)
{
    list_lock lock;
    ptz_return_sink_t *n = find_index(index);
    if (n)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Get.\n");
    return n;
}

ptz_return_sink_t *ptz_get_return_sink_from_head(void)
{
    list_lock lock;
    return g_head.next == &g_head ? nullptr : g_head.next;
}

int ptz_list_length(void)
{
    list_lock lock;
    int count = 0;
    for (ptz_return_sink_t *n = g_head.next; n != &g_head; n = n->next)
        ++count;
    return count;
}

int ptz_list_last_index(void)
{
    list_lock lock;
    return g_head.prev == &g_head ? 0 : g_head.prev->index;
}

// The events walk with the successor taken before a node may be freed.

int ptz_return_list_pos_to_break_process(void)
{
    list_lock lock;
    // A kind 5 entry turns the result to 0 but does not end the walk: kinds 4, 5, 4 leave the 5
    // alone in the list and return 0.
    int result = 1;
    for (ptz_return_sink_t *n = g_head.next, *next; n != &g_head; n = next) {
        next = n->next;
        if (kind(n) == 4) {
            unlink_and_free(n);
        } else if (kind(n) == 5) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Can not break\n");
            result = 0;
        }
    }
    return result;
}

// Frees kinds 1 to 3. A kind 5 entry stays and makes the result 0; kind 4 stays without affecting
// it.
int ptz_return_list_zoom_focus_break_process(void)
{
    list_lock lock;
    int result = 1;
    for (ptz_return_sink_t *n = g_head.next, *next; n != &g_head; n = next) {
        next = n->next;
        if (kind(n) >= 1 && kind(n) <= 3)
            unlink_and_free(n);
        else if (kind(n) == 5)
            result = 0;
    }
    return result;
}

int ptz_return_list_preset_break_process(void)
{
    list_lock lock;
    for (ptz_return_sink_t *n = g_head.next, *next; n != &g_head; n = next) {
        next = n->next;
        if (kind(n) >= 1 && kind(n) <= 5)
            unlink_and_free(n);
    }
    return 1;
}

// A kind 5 entry needs both the lens stop and the pan-tilt stop, in either order. The first to
// arrive leaves its mark, the second finds it and frees the entry. Here the lens side looks for
// pt_stop_mark and leaves stop_mark.
int ptz_return_list_af_stop_process(void)
{
    list_lock lock;
    for (ptz_return_sink_t *n = g_head.next, *next; n != &g_head; n = next) {
        next = n->next;
        if (kind(n) >= 1 && kind(n) <= 3)
            unlink_and_free(n);
        else if (kind(n) == 5 && n->content.pt_stop_mark)
            unlink_and_free(n);
        else if (kind(n) == 5)
            n->content.stop_mark = 1;
    }
    return 1;
}

// Handles entries from the head up to and including the one with this index, so later arrivals are
// left alone: with 1 to 4 queued, index 2 touches 1 and 2. An index not in the list lets the walk
// reach the end.
int ptz_return_list_ptz_stop_process(int index)
{
    list_lock lock;
    for (ptz_return_sink_t *n = g_head.next, *next; n != &g_head; n = next) {
        next = n->next;
        // Compared now because the node may be freed before the loop decides whether to stop.
        bool last = n->index == index;
        if (kind(n) == 4) {
            unlink_and_free(n);
        } else if (kind(n) == 5 && n->content.stop_mark) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "recv pt sop ,Del list\n");
            unlink_and_free(n);
        } else if (kind(n) == 5) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "recv pt stop\n");
            n->content.pt_stop_mark = 1;
        } else {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para Error\n");
        }
        if (last)
            break;
    }
    return 1;
}
