// A byte FIFO over a buffer the caller supplies and keeps. One byte always stays free, so a
// ring of size n holds at most n - 1 bytes; read index = write index means empty. Every
// operation on a ring without buffer or size does nothing and answers 0 (or null). An event
// callback, when set, hears every change: 1 bytes written, 0 bytes read or skipped, 2 reset.
#pragma once
#include <cstddef>

struct byte_ring_t;
typedef void (*byte_ring_event_fn)(byte_ring_t *ring, int event, size_t count);

enum { BYTE_RING_EVENT_READ = 0, BYTE_RING_EVENT_WRITE = 1, BYTE_RING_EVENT_RESET = 2 };

struct byte_ring_t {
    unsigned char *buffer; // not owned
    size_t size;
    size_t read;
    size_t write;
    byte_ring_event_fn callback;
};

// 1, or 0 (nothing set) when an argument is null or 0.
int byte_ring_init(byte_ring_t *ring, void *buffer, size_t size);
int byte_ring_valid(const byte_ring_t *ring);
void byte_ring_detach(byte_ring_t *ring);
byte_ring_t *byte_ring_set_callback(byte_ring_t *ring, byte_ring_event_fn callback);

size_t byte_ring_used(const byte_ring_t *ring);
size_t byte_ring_free(const byte_ring_t *ring);
size_t byte_ring_write(byte_ring_t *ring, const void *src, size_t len);
size_t byte_ring_read(byte_ring_t *ring, void *dst, size_t len);
// Copies bytes starting `offset` bytes after the read index; indexes stay.
size_t byte_ring_peek(const byte_ring_t *ring, size_t offset, void *dst, size_t len);
size_t byte_ring_skip(byte_ring_t *ring, size_t n);
// Takes `n` bytes written in place at the write pointer into the ring.
size_t byte_ring_commit(byte_ring_t *ring, size_t n);
void byte_ring_reset(byte_ring_t *ring);
unsigned char *byte_ring_read_ptr(const byte_ring_t *ring);
unsigned char *byte_ring_write_ptr(const byte_ring_t *ring);
// Bytes readable / writable at the read / write pointer without wrapping.
size_t byte_ring_contiguous_used(const byte_ring_t *ring);
size_t byte_ring_contiguous_free(const byte_ring_t *ring);
// 1 and *out = the offset (from the read index) of the first match at or after `start`; 0 and
// *out = 0 when there is none.
int byte_ring_find(const byte_ring_t *ring, const void *pattern, size_t len, size_t start, size_t *out);
