/*
 * Moves bytes through a circular buffer with two indexes, copying in two pieces where the data
 * crosses the end. Reads, writes, skips and commits clamp their count to what is used or free,
 * advance one index modulo the size, then tell the callback. For in-place access, a caller takes a
 * pointer and its contiguous size, then calls commit or skip. Nothing here locks, so threads
 * sharing a ring must serialise their calls.
 */
#include "audio/byte_ring.h"

#include <cstring>

namespace
{

bool ok(const byte_ring_t *r)
{
    return r && r->buffer && r->size > 0;
}

void notify(byte_ring_t *r, int event, size_t count)
{
    if (r->callback)
        r->callback(r, event, count);
}

// Copies `n` bytes out of the ring starting at index `from`, wrapping at the end.
void copy_out(const byte_ring_t *r, size_t from, unsigned char *dst, size_t n)
{
    // With size 8, `from` 6 and `n` 5, two bytes come from the end and three from the start;
    // without a wrap the second copy has length 0.
    size_t first = r->size - from;
    if (first > n)
        first = n;
    memcpy(dst, r->buffer + from, first);
    memcpy(dst + first, r->buffer, n - first);
}

} // namespace

int byte_ring_init(byte_ring_t *ring, void *buffer, size_t size)
{
    if (!ring || !buffer || size == 0)
        return 0;
    ring->buffer = (unsigned char *)buffer;
    ring->size = size;
    ring->read = ring->write = 0;
    ring->callback = nullptr;
    return 1;
}

int byte_ring_valid(const byte_ring_t *ring)
{
    return ok(ring) ? 1 : 0;
}

void byte_ring_detach(byte_ring_t *ring)
{
    // A null buffer makes the ring invalid, so later calls do nothing until init runs again; the
    // caller's memory is not freed.
    if (ring)
        ring->buffer = nullptr;
}

byte_ring_t *byte_ring_set_callback(byte_ring_t *ring, byte_ring_event_fn callback)
{
    if (!ok(ring))
        return nullptr;
    ring->callback = callback;
    return ring;
}

size_t byte_ring_used(const byte_ring_t *ring)
{
    if (!ok(ring))
        return 0;
    // A write index below the read index means wrapped data: size 8, read 6, write 2 gives 8 + 2 -
    // 6 = 4.
    return ring->write >= ring->read ? ring->write - ring->read : ring->size + ring->write - ring->read;
}

size_t byte_ring_free(const byte_ring_t *ring)
{
    if (!ok(ring))
        return 0;
    return ring->size - 1 - byte_ring_used(ring);
}

size_t byte_ring_write(byte_ring_t *ring, const void *src, size_t len)
{
    if (!ok(ring) || !src)
        return 0;
    size_t n = byte_ring_free(ring);
    if (n > len)
        n = len;
    size_t first = ring->size - ring->write;
    if (first > n)
        first = n;
    memcpy(ring->buffer + ring->write, src, first);
    memcpy(ring->buffer, (const unsigned char *)src + first, n - first);
    ring->write = (ring->write + n) % ring->size;
    // The index has already moved, so the callback sees the new state; it is also called when n is
    // 0.
    notify(ring, BYTE_RING_EVENT_WRITE, n);
    return n;
}

size_t byte_ring_read(byte_ring_t *ring, void *dst, size_t len)
{
    if (!ok(ring) || !dst)
        return 0;
    size_t n = byte_ring_used(ring);
    if (n > len)
        n = len;
    copy_out(ring, ring->read, (unsigned char *)dst, n);
    ring->read = (ring->read + n) % ring->size;
    notify(ring, BYTE_RING_EVENT_READ, n);
    return n;
}

size_t byte_ring_peek(const byte_ring_t *ring, size_t offset, void *dst, size_t len)
{
    if (!ok(ring) || !dst)
        return 0;
    size_t used = byte_ring_used(ring);
    // This also keeps the unsigned subtraction below from wrapping.
    if (offset >= used)
        return 0;
    size_t n = used - offset;
    if (n > len)
        n = len;
    copy_out(ring, (ring->read + offset) % ring->size, (unsigned char *)dst, n);
    return n;
}

size_t byte_ring_skip(byte_ring_t *ring, size_t n)
{
    if (!ok(ring))
        return 0;
    size_t used = byte_ring_used(ring);
    if (n > used)
        n = used;
    ring->read = (ring->read + n) % ring->size;
    notify(ring, BYTE_RING_EVENT_READ, n);
    return n;
}

size_t byte_ring_commit(byte_ring_t *ring, size_t n)
{
    if (!ok(ring))
        return 0;
    size_t room = byte_ring_free(ring);
    if (n > room)
        n = room;
    // Only the index moves, so the bytes must already be in place.
    ring->write = (ring->write + n) % ring->size;
    notify(ring, BYTE_RING_EVENT_WRITE, n);
    return n;
}

void byte_ring_reset(byte_ring_t *ring)
{
    if (!ok(ring))
        return;
    ring->read = ring->write = 0;
    notify(ring, BYTE_RING_EVENT_RESET, 0);
}

unsigned char *byte_ring_read_ptr(const byte_ring_t *ring)
{
    return ok(ring) ? ring->buffer + ring->read : nullptr;
}

unsigned char *byte_ring_write_ptr(const byte_ring_t *ring)
{
    return ok(ring) ? ring->buffer + ring->write : nullptr;
}

size_t byte_ring_contiguous_used(const byte_ring_t *ring)
{
    if (!ok(ring) || ring->write == ring->read)
        return 0;
    return ring->write > ring->read ? ring->write - ring->read : ring->size - ring->read;
}

size_t byte_ring_contiguous_free(const byte_ring_t *ring)
{
    if (!ok(ring))
        return 0;
    // Free space runs to the buffer end, less one byte when read is 0, since filling it would
    // bring write round to 0 and look empty. Size 8, write 5 gives 2 with read 0, but 3 with read
    // 3.
    if (ring->write >= ring->read)
        return ring->size - ring->write - (ring->read == 0 ? 1 : 0);
    return ring->read - ring->write - 1;
}

int byte_ring_find(const byte_ring_t *ring, const void *pattern, size_t len, size_t start, size_t *out)
{
    if (out)
        *out = 0;
    if (!ok(ring) || !pattern || len == 0 || !out)
        return 0;
    size_t used = byte_ring_used(ring);
    if (used < start + len)
        return 0;
    const unsigned char *p = (const unsigned char *)pattern;
    for (size_t off = start; off + len <= used; off++) {
        size_t i = 0;
        // The modulo on each byte lets a match span the buffer end.
        while (i < len && ring->buffer[(ring->read + off + i) % ring->size] == p[i])
            i++;
        if (i == len) {
            *out = off;
            return 1;
        }
    }
    return 0;
}
