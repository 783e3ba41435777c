// The simulated bitstream buffer: one ring shared by all streams, in a memory file mapped
// twice in a row, so a frame that runs past the end of the ring reads as one piece; and the
// queue of frame descriptors in the order the frames were written.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace iavsim {

struct bsb_frame {
    uint32_t stream;
    uint32_t type; // iav_stream_type_e
    uint32_t flags;
    uint32_t frame_word;
    uint32_t frame_num;
    uint32_t pic_type;
    uint64_t pts;
    const uint8_t *data;
    size_t size;
};

// Copies a frame into the ring and queues its descriptor, unless `stopped` is set by then
// (checked under the ring's lock, so nothing of a stream follows its "no frame" descriptor).
// To make room the oldest queued descriptors are dropped; bytes of the frame each stream
// fetched last are never overwritten (a consumer may still read them), so a frame that would
// need them is dropped instead. False when the frame was dropped or not wanted.
bool bsb_push(const bsb_frame &frame, const std::atomic<bool> *stopped);
// The descriptor that tells a stream ended (flags IAV_FRAME_NO_FRAME, no data).
void bsb_push_end(uint32_t stream, uint32_t type);
// Forgets every queued descriptor and the fetched frames (driver reset); the memory stays.
void bsb_reset();

} // namespace iavsim
