// Command queues: fixed-slot rings with one writer thread and one reader thread and no lock.
#include "config/queue.h"

#include "krv_log.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#define LOG_TAG "SOC"

namespace {

template <size_t S, size_t N>
uint8_t *ring_start(cmd_ring_t<S, N> *q)
{
    return &q->data[0][0];
}

template <size_t S, size_t N>
const uint8_t *ring_start(const cmd_ring_t<S, N> *q)
{
    return &q->data[0][0];
}

template <size_t S, size_t N>
int ring_index(const cmd_ring_t<S, N> *q, const uint8_t *pos)
{
    // The slot number also indexes len, source and context.
    return (int)((pos - ring_start(q)) / (ptrdiff_t)S);
}

template <size_t S, size_t N>
uint8_t *ring_advance(cmd_ring_t<S, N> *q, uint8_t *pos)
{
    pos += S;
    // end_pos marks the end of the slots in use, not of the storage, so the wrap follows the count
    // given to ring_create.
    return pos >= q->end_pos ? ring_start(q) : pos;
}

template <size_t S, size_t N>
int ring_create(cmd_ring_t<S, N> *q, uint8_t slots, uint8_t limit)
{
    // A ring larger than its storage would write past it; a limit of slots or more would
    // let the write position catch up with the read position and lose the whole ring.
    if (!q || slots == 0 || slots > N || limit >= slots) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "queue create: bad size %d limit %d\n", slots, limit);
        return -1;
    }
    q->slots = slots;
    q->end_pos = ring_start(q) + (size_t)slots * S;
    memset(q->data, 0, sizeof q->data);
    q->read_pos.store(ring_start(q), std::memory_order_relaxed);
    q->write_pos.store(ring_start(q), std::memory_order_release);
    q->limit = limit;
    return QUEUE_OK;
}

template <size_t S, size_t N>
int ring_count(const cmd_ring_t<S, N> *q)
{
    // A zeroed ring that was never created counts as empty, and the modulo below cannot divide by
    // zero.
    if (!q || q->slots == 0)
        return 0;
    int w = ring_index(q, q->write_pos.load(std::memory_order_acquire));
    int r = ring_index(q, q->read_pos.load(std::memory_order_acquire));
    // Adding slots keeps the difference from going negative after a wrap: with 8 slots, write at 1
    // and read at 6, 1 - 6 + 8 gives 3 frames. In the writer's thread the result may be too high
    // but not too low, since only the reader can move meanwhile; in the reader's thread it is the
    // reverse.
    return (w - r + q->slots) % q->slots;
}

template <size_t S, size_t N>
int ring_write(cmd_ring_t<S, N> *q, const void *frame, uint16_t length, int source, uint64_t c0, uint64_t c1)
{
    if (!q || !frame) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Data Null!\n");
        return -1;
    }
    if (length > S) {
        // Cutting a frame would hand the reader a corrupt command: refuse it whole.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Data too long! %u\n", length);
        return -1;
    }
    if (ring_count(q) >= q->limit) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Data Full!\n");
        return QUEUE_FULL;
    }
    uint8_t *pos = q->write_pos.load(std::memory_order_relaxed);
    int i = ring_index(q, pos);
    // ring_read copies the whole slot, so the bytes past a short frame are cleared, or an older,
    // longer command would show through.
    memset(pos, 0, S);
    memcpy(pos, frame, length);
    q->len[i] = length;
    q->source[i] = (uint16_t)source;
    q->context[i][0] = c0;
    q->context[i][1] = c1;
    // Publishes the slot: data, length, source and context must be written before this release
    // store.
    q->write_pos.store(ring_advance(q, pos), std::memory_order_release);
    return QUEUE_OK;
}

template <size_t S, size_t N>
int ring_read(cmd_ring_t<S, N> *q, void *dst)
{
    if (!q || !dst)
        return -1;
    uint8_t *pos = q->read_pos.load(std::memory_order_relaxed);
    if (pos == q->write_pos.load(std::memory_order_acquire))
        return -1;
    // dst needs room for a full slot of S bytes, whatever the frame's length.
    memcpy(dst, pos, S);
    int i = ring_index(q, pos);
    // As limit is below slots, the writer cannot reach slot i before the next read, so the caller
    // can still look up its length, source and context by the returned index. With 4 slots and a
    // limit of 3, after slot 0 is read the writer can fill 1, 2 and 3 at most.
    q->read_pos.store(ring_advance(q, pos), std::memory_order_release);
    return i;
}

} // namespace

int queue_create(cmd_queue_t *q, uint8_t slots, uint8_t limit)
{
    return ring_create(q, slots, limit);
}

int queue_write(cmd_queue_t *q, const void *frame, uint16_t length, int source, uint64_t context0,
                uint64_t context1)
{
    return ring_write(q, frame, length, source, context0, context1);
}

int queue_read(cmd_queue_t *q, void *dst)
{
    return ring_read(q, dst);
}

int queue_count(const cmd_queue_t *q)
{
    return ring_count(q);
}

// Moves both positions, which otherwise belong to different threads, so neither side may be at
// work meanwhile. Slot count and limit are kept.
void queue_clear(cmd_queue_t *q)
{
    if (!q)
        return;
    memset(q->data, 0, sizeof q->data);
    q->end_pos = ring_start(q) + (size_t)q->slots * CMD_QUEUE_SLOT_SIZE;
    q->read_pos.store(ring_start(q), std::memory_order_relaxed);
    q->write_pos.store(ring_start(q), std::memory_order_release);
}

void queue_reset_empty(cmd_queue_t *q)
{
    if (!q)
        return;
    q->read_pos.store(ring_start(q), std::memory_order_relaxed);
    q->write_pos.store(ring_start(q), std::memory_order_release);
    // With a limit of 0, ring_write answers QUEUE_FULL to valid frames until queue_create sets a
    // limit again.
    q->limit = 0;
}

namespace {
// The USB-side readers sleep here until a writer has put a frame in one of the queues.
std::mutex g_usb_wait_lock;
std::condition_variable g_usb_written;
unsigned g_usb_interrupts = 0; // usb_queue_interrupt() calls, under g_usb_wait_lock
} // namespace

int usb_queue_create(usb_cmd_queue_t *q, uint8_t slots, uint8_t limit)
{
    return ring_create(q, slots, limit);
}

int usb_queue_write(usb_cmd_queue_t *q, const void *frame, uint16_t length, int source, uint64_t context0,
                    uint64_t context1)
{
    int r = ring_write(q, frame, length, source, context0, context1);
    if (r == QUEUE_OK) {
        // The frame is published; taking the lock orders this wake after a reader's test.
        { std::lock_guard<std::mutex> lk(g_usb_wait_lock); }
        // The USB queues share one condition variable, so all sleepers are woken to test their own
        // queue.
        g_usb_written.notify_all();
    }
    return r;
}

bool usb_queue_wait(const usb_cmd_queue_t *q, int timeout_ms)
{
    std::unique_lock<std::mutex> lk(g_usb_wait_lock);
    // Comparing a count needs no reset and releases all readers already waiting; an interrupt made
    // before this point does not end the wait.
    unsigned seen = g_usb_interrupts;
    // The ring is tested again after the wait because an interrupt also ends it: the result is
    // true only if a frame is there.
    return g_usb_written.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                  [q, seen] { return ring_count(q) > 0 || g_usb_interrupts != seen; }) &&
           ring_count(q) > 0;
}

void usb_queue_interrupt(void)
{
    {
        std::lock_guard<std::mutex> lk(g_usb_wait_lock);
        g_usb_interrupts++;
    }
    g_usb_written.notify_all();
}

int usb_queue_read(usb_cmd_queue_t *q, void *dst)
{
    return ring_read(q, dst);
}

int usb_queue_count(const usb_cmd_queue_t *q)
{
    return ring_count(q);
}
