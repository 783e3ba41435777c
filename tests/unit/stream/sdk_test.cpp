// SDK stream media framing: the system header, the media messages of H.264 and AAC frames,
// the start gate, the send-queue drop, and a failed write that shuts the client's connection
// down without closing the SDK server's descriptor.
#include "myrtp_fixture.h"

#include "krv_peer.h"
#include "stream/myrtp_internal.h"
#include "stream/peer_stall.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

namespace
{

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

struct sdk_pair {
    int fd[2] = {-1, -1};
    sdk_pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~sdk_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    bytes read_all() const
    {
        bytes out;
        uint8_t buf[65536];
        for (;;) {
            pollfd p{fd[1], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                break;
            ssize_t n = read(fd[1], buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// The media messages in a byte run: {magic, length, time, kind, frame}.
struct message {
    std::string magic;
    uint32_t len, time, kind;
    bytes frame;
};
std::vector<message> split(const bytes &b)
{
    std::vector<message> out;
    size_t at = 0;
    while (at + 28 <= b.size()) {
        message m;
        EXPECT_EQ(le32(&b[at]), 0x1100u);
        m.magic.assign((const char *)&b[at + 12], 4);
        m.len = le32(&b[at + 16]);
        EXPECT_EQ(le32(&b[at + 4]), m.len + 16);
        m.time = le32(&b[at + 20]);
        m.kind = le32(&b[at + 24]);
        m.frame.assign(b.begin() + (long)at + 28, b.begin() + (long)(at + 28 + m.len));
        out.push_back(m);
        at += 28 + m.len;
    }
    EXPECT_EQ(at, b.size());
    return out;
}

using SdkTest = MyrtpTest;

TEST_F(SdkTest, SystemHeader)
{
    sdk_pair p;
    ASSERT_EQ(send_sdkmsg_sysheader(0, p.fd[0]), 0);
    bytes b = p.read_all();
    ASSERT_EQ(b.size(), 40u);
    int w = 0, h = 0;
    get_stream_pic_size(0, &w, &h);
    EXPECT_EQ(le32(&b[0]), 0x1100u);
    EXPECT_EQ(le32(&b[4]), 28u);
    EXPECT_EQ(std::string((const char *)&b[12], 4), "FSYS");
    EXPECT_EQ(le32(&b[16]), (uint32_t)w);
    EXPECT_EQ(le32(&b[20]), (uint32_t)h);
    EXPECT_EQ(le32(&b[24]), 0x0AACu);
    EXPECT_EQ(le32(&b[32]), (uint32_t)get_framerate(0));
    EXPECT_EQ(send_sdkmsg_sysheader(0, 0), -1);
}

TEST_F(SdkTest, NothingBeforeTheFirstSpsThenKindsAndTimes)
{
    set_framerate(0, 30);
    sdk_pair p;
    stream_sink_t *sink = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    ASSERT_NE(sink, KRV_INVALID_SINK);
    bytes idr = concat({nal264(7, 10), nal264(8, 4), nal264(5, 300)});
    bytes pframe = nal264(1, 200);
    venc_frame_count[0] = 29;
    venc_frame_desc_t f1 = put_frame(pframe);
    EXPECT_EQ(send_h264_pack(0, &f1), 0); // skipped at the gate
    venc_frame_count[0] = 30;
    venc_frame_desc_t f2 = put_frame(idr);
    send_h264_pack(0, &f2);
    venc_frame_count[0] = 31;
    venc_frame_desc_t f3 = put_frame(pframe);
    send_h264_pack(0, &f3);
    // An SEI-led frame is refused and not sent.
    venc_frame_desc_t f4 = put_frame(concat({nal264(6, 8), nal264(1, 50)}));
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f4, &sink->u.sdk_tsink), -1);
    std::vector<message> m = split(p.read_all());
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].magic, "HXVF");
    EXPECT_EQ(m[0].kind, 1u);
    EXPECT_EQ(m[0].time, 90u);
    EXPECT_EQ(m[0].frame, idr);
    EXPECT_EQ(m[1].kind, 2u);
    EXPECT_EQ(m[1].time, 93u);
    EXPECT_EQ(sdk_destroy_tcpsink(sink), 0);
}

TEST_F(SdkTest, ExtendedVariantMagicAndAudio)
{
    sdk_pair p;
    stream_sink_t *v = sdk_create_tcpsink(p.fd[0], 1, 1, 1);
    stream_sink_t *a = sdk_create_tcpsink(p.fd[0], 0, 2, 1);
    audio_frame_t af{};
    af.seq = 3;
    af.len = 20;
    memset(af.data, 0xAB, 20);
    EXPECT_EQ(send_aac_frame(0, &af), 0); // audio needs no key frame first
    venc_frame_desc_t f = put_frame(concat({nal264(7, 10), nal264(8, 4), nal264(5, 30)}), 1);
    send_h264_pack(1, &f);
    std::vector<message> m = split(p.read_all());
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].magic, "HXAF");
    EXPECT_EQ(m[0].time, 3u * 1024);
    EXPECT_EQ(m[0].kind, 0xAAC44100u);
    EXPECT_EQ(m[1].magic, std::string("\x4a\x58\x56\x46", 4)); // 0x49 + stream 1
    sdk_destroy_tcpsink(v);
    sdk_destroy_tcpsink(a);
}

TEST_F(SdkTest, FullQueueDropsAndKeepsTheConnection)
{
    sdk_pair p;
    stream_sink_t *sink = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    rtp_set_sendq_query(sendq_over_sdk_limit);
    unsigned before = sdk_video_drops();
    venc_frame_desc_t f = put_frame(concat({nal264(7, 10), nal264(5, 30)}));
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    EXPECT_EQ(sdk_video_drops(), before + 1);
    EXPECT_EQ(sink->u.sdk_tsink.sock, p.fd[0]);
    rtp_set_sendq_query(nullptr);
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), 0);
    EXPECT_EQ(split(p.read_all()).size(), 1u);
    sdk_destroy_tcpsink(sink);
}

std::atomic<long long> g_fake_ms{1000};
long long fake_ms(void)
{
    return g_fake_ms.load();
}

// A client whose queue stays full: its messages are dropped with one line for the stall, and
// once every message has met a full queue for the stall limit it is let go (one line), so that
// its server ends the connection.
TEST_F(SdkTest, ClientWhoseQueueStaysFullIsLetGoAfterTheStallLimit)
{
    sdk_pair p;
    stream_sink_t *sink = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    rtp_set_sendq_query(sendq_over_sdk_limit);
    peer_stall_set_clock(fake_ms);
    venc_frame_desc_t f = put_frame(concat({nal264(7, 10), nal264(5, 30)}));
    for (int i = 0; i * 33 < krv_peer_stall_limit_ms - 100; i++, g_fake_ms += 33)
        EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    EXPECT_EQ(sink->u.sdk_tsink.sock, p.fd[0]) << "let go before the stall limit";
    g_fake_ms += 100;
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    EXPECT_EQ(sink->u.sdk_tsink.sock, -1);
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    rtp_set_sendq_query(nullptr);
    peer_stall_set_clock(nullptr);
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    EXPECT_EQ(krv_count_of(log, "tx queue full,drop!"), 1u);
    EXPECT_EQ(krv_count_of(log, "took nothing for"), 1u);
    EXPECT_EQ(p.read_all().size(), 0u); // shut down: the client reads the end
    sdk_destroy_tcpsink(sink);
}

// A client that stops reading never holds up the frame pump for longer than the send bound:
// what finds no room is dropped, and should a message go out cut short the connection ends
// right after it (nothing follows a cut message).
TEST_F(SdkTest, ClientThatStopsReadingNeverBlocksThePump)
{
    sdk_pair p; // fd[0] the camera's end, fd[1] the client's
    int sndbuf = 256 * 1024; // a buffer that fills before the queue limit
    setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    stream_sink_t *sink = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    venc_frame_desc_t f = put_frame(concat({nal264(7, 10), nal264(5, 60000)}));
    unsigned before = sdk_video_drops();
    auto pump = std::async(std::launch::async, [&] {
        auto slowest = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < 40; i++) {
            auto t0 = std::chrono::steady_clock::now();
            send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        }
        return slowest;
    });
    bool ended = pump.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        shutdown(p.fd[1], SHUT_RDWR); // unblocks a sender that waits, so the test ends either way
    auto slowest = pump.get();
    ASSERT_TRUE(ended) << "the frame pump waited for a client that does not read";
    EXPECT_LT(slowest, std::chrono::milliseconds(SDK_SEND_TIMEOUT_MS + 100));
    bool cut = sink->u.sdk_tsink.sock < 0;
    EXPECT_TRUE(cut || sdk_video_drops() > before);
    if (!cut)
        shutdown(p.fd[0], SHUT_WR);
    bytes got;
    uint8_t buf[65536];
    for (ssize_t n; (n = recv(p.fd[1], buf, sizeof buf, 0)) > 0;)
        got.insert(got.end(), buf, buf + n);
    // Whole messages, but for a last one cut short when the connection was ended.
    size_t whole = 0;
    for (size_t at = 0; at + 28 <= got.size() && at + 28 + le32(&got[at + 16]) <= got.size();
         at += 28 + le32(&got[at + 16]))
        whole = at + 28 + le32(&got[at + 16]);
    EXPECT_GT(whole, 0u);
    if (!cut) {
        EXPECT_EQ(whole, got.size());
    }
    sdk_destroy_tcpsink(sink);
}

TEST_F(SdkTest, FailedWriteLeavesTheOwnersDescriptorOpen)
{
    sdk_pair p;
    stream_sink_t *sink = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    close(p.fd[1]);
    p.fd[1] = -1;
    venc_frame_desc_t f = put_frame(concat({nal264(7, 10), nal264(5, 30)}));
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    EXPECT_EQ(sink->u.sdk_tsink.sock, -1);
    // The SDK server still holds its descriptor: nobody else closed it.
    EXPECT_NE(fcntl(p.fd[0], F_GETFD), -1);
    // A descriptor with the old number that the process opens next is never written to.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    EXPECT_EQ(send_h264_pack_sdktcp(0, &f, &sink->u.sdk_tsink), -1);
    audio_frame_t af{};
    af.len = 10;
    EXPECT_EQ(send_aac_frame_sdktcp(&af, &sink->u.sdk_tsink), -1);
    pollfd pf{other[0], POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 0), 0);
    close(other[0]);
    close(other[1]);
    sdk_destroy_tcpsink(sink);
}

} // namespace
