// Test support of the sink layer and the RTP senders: a fresh device root, the sink lists
// empty, settings as built in, a fake bitstream buffer to place frames in, and sockets that
// capture what a sink sends.
#pragma once
#include "krv_test_root.h"
#include "stream/myrtp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

typedef std::vector<uint8_t> bytes;

class MyrtpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Places the bytes in the bitstream buffer and returns a descriptor of them.
    venc_frame_desc_t put_frame(const bytes &data, int stream = 0, uint64_t pts = 0, uint32_t frame_word = 0);
    // The stall decision reads g_test_clock_ms (from 1000) until the test ends.
    void use_test_clock();

    KrvTestRoot root_;
    std::vector<uint8_t> bsb_ = std::vector<uint8_t>(1 << 20);
    size_t bsb_used_ = 0;
};

// The clock of the send-queue stall decision while a test runs it (MyrtpTest::use_test_clock):
// milliseconds the test moves on by hand.
extern int64_t g_test_clock_ms;

// A send-queue query (rtp_set_sendq_query) that reports more than an SDK client may queue.
int sendq_over_sdk_limit(int fd, int *bytes);

// The sinks on one list, oldest first.
std::vector<stream_sink_t *> list_sinks(int slot, bool video);

// A UDP socket connected to a loopback port nobody listens on: its first send goes out, the
// port-unreachable answer makes a later one fail (ECONNREFUSED). -1 when it could not be made.
int udp_to_closed_port();

// A datagram socket pair: [0] for the sink, [1] to read the packets.
struct dgram_pair {
    int fd[2] = {-1, -1};
    dgram_pair();
    ~dgram_pair();
    // Every datagram waiting (none left after).
    std::vector<bytes> drain() const;
};

// A stream socket pair for interleaved sinks.
struct stream_pair {
    int fd[2] = {-1, -1};
    stream_pair();
    ~stream_pair();
    // The "$"-framed packets waiting, each without its 4-byte framing; channel of each in
    // `channels`.
    std::vector<bytes> drain(std::vector<int> *channels = nullptr, std::vector<int> *lengths = nullptr) const;
};

// An Annex B NAL unit with a 4-byte start code: header bytes then `size` - header bytes of
// filler (no start code inside). `size` counts the NAL unit without the start code.
bytes nal264(int type, int size);
bytes nal265(int type, int size);
bytes concat(std::initializer_list<bytes> parts);

// RTP header fields of a packet.
inline int rtp_marker(const bytes &p) { return p[1] >> 7; }
inline int rtp_pt(const bytes &p) { return p[1] & 0x7f; }
inline int rtp_seq(const bytes &p) { return p[2] << 8 | p[3]; }
inline uint32_t rtp_ts(const bytes &p) { return (uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]; }
inline uint32_t rtp_ssrc(const bytes &p) { return (uint32_t)p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]; }
