// The byte FIFO: capacity, wrapping, peeking, in-place commits, search and events.
#include "audio/byte_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// One callback call. The last test below shows the codes: 1 for bytes put in, 0 for bytes taken
// out, 2 for a reset.
struct event_t {
    int event;
    size_t count;
};
// The callback gets no pointer of the test's own, so it records into this shared list; a test has
// to clear it before it registers the callback.
std::vector<event_t> g_events;
void record(byte_ring_t *, int event, size_t count)
{
    g_events.push_back({event, count});
}

// Takes what the ring holds in one read. The 64 bytes exceed the rings used here, and an empty
// ring gives an empty string.
std::string read_all(byte_ring_t *r)
{
    char buf[64];
    size_t n = byte_ring_read(r, buf, sizeof buf);
    return std::string(buf, n);
}

TEST(ByteRing, InitRefusesMissingArgumentsAndInvalidRingsAnswerZero)
{
    // Zeroed because the ring is queried after its refused starts, when its fields would otherwise
    // be indeterminate.
    byte_ring_t r{};
    unsigned char buf[8];
    EXPECT_EQ(byte_ring_init(nullptr, buf, 8), 0);
    EXPECT_EQ(byte_ring_init(&r, nullptr, 8), 0);
    EXPECT_EQ(byte_ring_init(&r, buf, 0), 0);
    EXPECT_EQ(byte_ring_valid(&r), 0);
    EXPECT_EQ(byte_ring_write(&r, "ab", 2), 0u);
    EXPECT_EQ(byte_ring_free(&r), 0u);
    EXPECT_EQ(byte_ring_read_ptr(&r), nullptr);
    EXPECT_EQ(byte_ring_set_callback(&r, record), nullptr);
    EXPECT_EQ(byte_ring_used(nullptr), 0u);
    ASSERT_EQ(byte_ring_init(&r, buf, 8), 1);
    EXPECT_EQ(byte_ring_valid(&r), 1);
    // From here the ring must answer as it did before it was given a buffer.
    byte_ring_detach(&r);
    EXPECT_EQ(byte_ring_valid(&r), 0);
    EXPECT_EQ(byte_ring_write(&r, "ab", 2), 0u);
}

TEST(ByteRing, HoldsOneByteLessThanItsSizeAndWraps)
{
    byte_ring_t r;
    unsigned char buf[8];
    ASSERT_EQ(byte_ring_init(&r, buf, 8), 1);
    EXPECT_EQ(byte_ring_free(&r), 7u);
    // A write that does not fit is cut short, not refused: a to g go in and h to j stay with the
    // caller.
    EXPECT_EQ(byte_ring_write(&r, "abcdefghij", 10), 7u);
    EXPECT_EQ(byte_ring_used(&r), 7u);
    EXPECT_EQ(byte_ring_free(&r), 0u);
    char two[2];
    EXPECT_EQ(byte_ring_read(&r, two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "ab");
    // read = 2, write = 7: five bytes fit, of which four wrap to the start.
    EXPECT_EQ(byte_ring_write(&r, "KLMNOP", 6), 2u);
    // The five bytes still held left room for two of the seven, so K went to index 7 and L to
    // index 0; the read has to join both pieces.
    EXPECT_EQ(read_all(&r), "cdefgKL");
    EXPECT_EQ(byte_ring_used(&r), 0u);
    EXPECT_EQ(byte_ring_write(&r, "1234", 4), 4u);
    EXPECT_EQ(r.write, (r.read + 4) % 8);
    EXPECT_EQ(read_all(&r), "1234");
}

TEST(ByteRing, PeekAndSkipFollowTheReadIndex)
{
    byte_ring_t r;
    unsigned char buf[8];
    byte_ring_init(&r, buf, 8);
    // Filling and skipping five bytes leaves an empty ring with both indexes at 5, so that the
    // next write has to wrap.
    byte_ring_write(&r, "xxxxx", 5);
    byte_ring_skip(&r, 5);
    byte_ring_write(&r, "abcdef", 6); // wraps after three bytes
    char out[8] = {};
    // The offset counts from the read index: six bytes held less two passed over leave four,
    // although eight were asked for. An offset equal to the fill gives nothing.
    EXPECT_EQ(byte_ring_peek(&r, 2, out, 8), 4u);
    EXPECT_EQ(std::string(out, 4), "cdef");
    EXPECT_EQ(byte_ring_peek(&r, 6, out, 8), 0u);
    EXPECT_EQ(byte_ring_peek(&r, 1, out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "bc");
    EXPECT_EQ(byte_ring_used(&r), 6u);
    EXPECT_EQ(byte_ring_skip(&r, 10), 6u);
    EXPECT_EQ(byte_ring_used(&r), 0u);
}

TEST(ByteRing, ContiguousSpansAndInPlaceCommit)
{
    byte_ring_t r;
    unsigned char buf[8];
    byte_ring_init(&r, buf, 8);
    // Empty at index 0: the last byte before the read index stays free.
    EXPECT_EQ(byte_ring_contiguous_free(&r), 7u);
    EXPECT_EQ(byte_ring_contiguous_used(&r), 0u);
    // Bytes stored through the write pointer do not belong to the ring until the commit moves the
    // write index over them.
    memcpy(byte_ring_write_ptr(&r), "abc", 3);
    EXPECT_EQ(byte_ring_commit(&r, 3), 3u);
    EXPECT_EQ(byte_ring_contiguous_used(&r), 3u);
    EXPECT_EQ(byte_ring_skip(&r, 2), 2u); // read 2, write 3
    // Six bytes are free in all, but index 0 lies beyond the wrap, so one copy can fill just
    // indexes 3 to 7.
    EXPECT_EQ(byte_ring_contiguous_free(&r), 5u);
    // A commit is cut to the free space as a write is: 3 + 6 modulo 8 is 1.
    EXPECT_EQ(byte_ring_commit(&r, 20), 6u); // write wraps to 1
    EXPECT_EQ(byte_ring_contiguous_used(&r), 6u); // read 2 .. end of buffer
    EXPECT_EQ(byte_ring_contiguous_free(&r), 0u);  // write 1, read 2
    EXPECT_EQ(*byte_ring_read_ptr(&r), 'c');
    byte_ring_skip(&r, 6); // read 0, write 1: up to the end, less the byte kept free
    EXPECT_EQ(byte_ring_contiguous_free(&r), 6u);
}

TEST(ByteRing, FindSearchesAcrossTheWrap)
{
    byte_ring_t r;
    unsigned char buf[8];
    byte_ring_init(&r, buf, 8);
    byte_ring_write(&r, "zzzzzz", 6);
    byte_ring_skip(&r, 6);
    byte_ring_write(&r, "abcabc", 6); // indexes 6, 7, 0..3
    size_t at = 99;
    // Start and offset both count from the read index, not from the start of the buffer: the
    // second "abc" is at offset 3, which is index 1 of the storage.
    struct {
        const char *pattern;
        size_t start;
        int found;
        size_t offset;
    } cases[] = {{"ca", 0, 1, 2}, {"abc", 1, 1, 3}, {"abc", 4, 0, 0}, {"cb", 0, 0, 0}, {"abcabc", 0, 1, 0},
                 {"abcabca", 0, 0, 0}};
    for (auto &c : cases) {
        // The 99 shows that a failed search stores 0 as well and does not leave the caller's value
        // standing.
        at = 99;
        EXPECT_EQ(byte_ring_find(&r, c.pattern, strlen(c.pattern), c.start, &at), c.found) << c.pattern;
        EXPECT_EQ(at, c.offset) << c.pattern;
    }
    EXPECT_EQ(byte_ring_used(&r), 6u); // searching takes nothing
}

TEST(ByteRing, EveryChangeReachesTheCallback)
{
    byte_ring_t r;
    unsigned char buf[16];
    byte_ring_init(&r, buf, 16);
    g_events.clear();
    EXPECT_EQ(byte_ring_set_callback(&r, record), &r);
    char out[4];
    byte_ring_write(&r, "hello", 5);
    byte_ring_read(&r, out, 4);
    // Peeking moves no index and must raise no event, hence five events from six calls.
    byte_ring_peek(&r, 0, out, 1);
    // One byte is left after the read, so the event carries 1, the bytes really skipped, not the 3
    // asked for.
    byte_ring_skip(&r, 3);
    byte_ring_commit(&r, 2);
    byte_ring_reset(&r);
    ASSERT_EQ(g_events.size(), 5u);
    int want[][2] = {{1, 5}, {0, 4}, {0, 1}, {1, 2}, {2, 0}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(g_events[i].event, want[i][0]) << i;
        EXPECT_EQ(g_events[i].count, (size_t)want[i][1]) << i;
    }
    EXPECT_EQ(byte_ring_used(&r), 0u);
    // Read stood at 5 before the reset, so this tells a return to the start of the buffer from
    // mere emptying.
    EXPECT_EQ(r.read, 0u);
}

} // namespace
