// The RTP variant of the WebSocket sinks, read on the other end of a socket pair: binary
// messages carrying the interleaved "$" framing and an RTP packet, H.264 units sent whole or
// cut into FU-A pieces, AAC with its AU header, messages larger than the usual 1500-byte
// buffer, and a client that stops reading.
#include "stream/websocket/websocket_server.h"
#include "stream/websocket/websocket_sink.h"

#include "config/parse_config.h"
#include "krv_test_root.h"
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"
#include "video/mpp_hal_sub.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> bytes;

// One binary message as read: the length of its WebSocket header and its payload.
struct ws_msg {
    size_t hlen;
    bytes payload;
};

// The messages waiting on `fd` (none left after); a message cut short at the end is counted
// in *partial (or fails the test when partial is null).
std::vector<ws_msg> read_messages(int fd, bool *partial = nullptr)
{
    bytes all, buf(65536);
    for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    std::vector<ws_msg> out;
    size_t pos = 0;
    if (partial)
        *partial = false;
    while (pos < all.size()) {
        EXPECT_EQ(0x82, all[pos]) << "at " << pos;
        if (pos + 2 > all.size())
            break;
        size_t len = all[pos + 1], h = 2;
        EXPECT_EQ(0u, len & 0x80) << "server messages are not masked";
        EXPECT_NE(127u, len);
        if (len == 126) {
            if (pos + 4 > all.size())
                break;
            len = (size_t)all[pos + 2] << 8 | all[pos + 3];
            h = 4;
        }
        if (pos + h + len > all.size())
            break;
        out.push_back({h, bytes(all.begin() + (long)(pos + h), all.begin() + (long)(pos + h + len))});
        pos += h + len;
    }
    if (pos < all.size()) {
        if (partial)
            *partial = true;
        else
            ADD_FAILURE() << "a message cut short: " << all.size() - pos << " bytes left";
    }
    return out;
}

// Fields of the "$"-framed RTP packet inside a message.
int channel_of(const bytes &m) { return m.at(1); }
int ilen_of(const bytes &m) { return m.at(2) << 8 | m.at(3); }
int version_of(const bytes &m) { return m.at(4) >> 6; }
int marker_of(const bytes &m) { return m.at(5) >> 7; }
int pt_of(const bytes &m) { return m.at(5) & 0x7f; }
int seq_of(const bytes &m) { return m.at(6) << 8 | m.at(7); }
uint32_t u32_at(const bytes &m, size_t i) { return (uint32_t)m.at(i) << 24 | m.at(i + 1) << 16 | m.at(i + 2) << 8 | m.at(i + 3); }
uint32_t ts_of(const bytes &m) { return u32_at(m, 8); }
uint32_t ssrc_of(const bytes &m) { return u32_at(m, 12); }

// A NAL unit without start code: its header byte (NRI 3) then filler.
bytes nal(int type, int size)
{
    bytes b((size_t)size);
    b[0] = (uint8_t)(0x60 | type);
    for (int i = 1; i < size; i++)
        b[(size_t)i] = (uint8_t)(0x10 + i % 0xe0);
    return b;
}

audio_frame_t aac_frame(int len, uint32_t seq)
{
    audio_frame_t f{};
    f.seq = seq;
    f.len = len;
    for (int i = 0; i < len; i++)
        f.data[i] = (uint8_t)(i < 7 ? 0xf0 + i : i * 7);
    return f;
}

int g_queued = 0;
bool g_query_fails = false;
int fake_sendq(int, int *bytes)
{
    if (g_query_fails) {
        errno = EBADF;
        return -1;
    }
    *bytes = g_queued;
    return 0;
}

class WsRtpSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_sink_lists_init();
        rtp_set_sendq_query(nullptr);
        bsb_base = bsb_.data();
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd_));
        int big = 4 << 20;
        setsockopt(fd_[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    void TearDown() override
    {
        for (stream_sink_t *s : sinks_)
            EXPECT_EQ(0, sdk_destroy_websocketsink(s));
        rtp_set_sendq_query(nullptr);
        bsb_base = nullptr;
        for (int f : fd_)
            if (f >= 0)
                close(f);
    }
    ws_rtp_sink_t *video(int sock)
    {
        stream_sink_t *s = sdk_create_websocketsink(sock, 0);
        EXPECT_NE(KRV_INVALID_SINK, s);
        sinks_.push_back(s);
        return &s->u.ws_rtp_sink;
    }
    ws_rtp_sink_t *audio(int sock)
    {
        stream_sink_t *s = sdk_create_websocket_audiosink(sock, 0);
        EXPECT_NE(KRV_INVALID_SINK, s);
        sinks_.push_back(s);
        return &s->u.ws_rtp_sink;
    }
    static int send_unit(const bytes &u, uint32_t ts, ws_rtp_sink_t *s)
    {
        iovec iov{const_cast<uint8_t *>(u.data()), u.size()};
        return iovec_send_h264_pack_websocket(u[0] & 0x1f, (int)u.size(), ts, &iov, 1, s);
    }
    std::string syslog() const { return krv_read_file(root_.path("/sim/syslog.log")); }

    KrvTestRoot root_;
    std::vector<uint8_t> bsb_ = std::vector<uint8_t>(1 << 20);
    int fd_[2] = {-1, -1};
    std::vector<stream_sink_t *> sinks_;
};

TEST_F(WsRtpSink, SinksGoOnTheirListsWithTheirHeaders)
{
    ws_rtp_sink_t *v = video(fd_[0]), *a = audio(fd_[0]);
    stream_sink_t *vs = sinks_[0], *as = sinks_[1];
    EXPECT_EQ((uint32_t)SINK_TYPE_WS_H264, vs->type);
    EXPECT_EQ((uint32_t)SINK_TYPE_WS_H264, as->type);
    EXPECT_EQ(&stream_sink_list[0].vhead, vs->list.prev);
    EXPECT_EQ(&stream_sink_list[0].ahead, as->list.prev);
    EXPECT_EQ(WS_RTP_VIDEO_SSRC, v->ssrc);
    EXPECT_EQ(WS_RTP_AUDIO_SSRC, a->ssrc);
    EXPECT_EQ(0, v->channel);
    EXPECT_EQ(2, a->channel);
    EXPECT_EQ(0, v->started);
    EXPECT_EQ(0, v->seq);
    EXPECT_EQ(0, a->seq);
}

TEST_F(WsRtpSink, NothingGoesOutBeforeTheFirstSps)
{
    ws_rtp_sink_t *s = video(fd_[0]);
    for (int type : {1, 5, 8, 6})
        EXPECT_EQ(0, send_unit(nal(type, 50), 7, s)) << type;
    EXPECT_TRUE(read_messages(fd_[1]).empty());
    EXPECT_EQ(0, send_unit(nal(7, 20), 7, s));
    EXPECT_EQ(0, send_unit(nal(1, 50), 7, s));
    std::vector<ws_msg> m = read_messages(fd_[1]);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(0x67, m[0].payload.at(16));
    EXPECT_EQ(0, seq_of(m[0].payload)); // the skipped units took no sequence numbers
    EXPECT_EQ(1, seq_of(m[1].payload));
}

// Units up to 1400 bytes: one message each, the "$" framing and RTP header then the unit.
TEST_F(WsRtpSink, SmallUnitGoesWholeInOneMessage)
{
    struct {
        int type, size;
        size_t hlen;
        int marker;
    } cases[] = {
        {7, 20, 2, 0},    // SPS
        {8, 6, 2, 0},     // PPS
        {5, 109, 2, 1},   // message of 125 bytes: the one-byte length
        {1, 110, 4, 1},   // of 126 bytes: the 16-bit length
        {6, 300, 4, 0},   // not a slice: no marker
        {5, 1400, 4, 1},  // the largest unit sent whole
    };
    ws_rtp_sink_t *s = video(fd_[0]);
    uint16_t seq = 0;
    for (auto &c : cases) {
        bytes u = nal(c.type, c.size);
        uint32_t ts = 0x12345678u + (uint32_t)c.size;
        // The unit handed in two descriptors is gathered.
        iovec iov[2] = {{u.data(), 3}, {u.data() + 3, u.size() - 3}};
        ASSERT_EQ(0, iovec_send_h264_pack_websocket(c.type, c.size, ts, iov, 2, s)) << c.size;
        std::vector<ws_msg> m = read_messages(fd_[1]);
        ASSERT_EQ(1u, m.size()) << c.size;
        const bytes &p = m[0].payload;
        EXPECT_EQ(c.hlen, m[0].hlen) << c.size;
        ASSERT_EQ((size_t)c.size + 16, p.size());
        EXPECT_EQ('$', p[0]);
        EXPECT_EQ(0, channel_of(p));
        EXPECT_EQ(c.size + 12, ilen_of(p));
        EXPECT_EQ(2, version_of(p));
        EXPECT_EQ(0, p[4] & 0x3f) << "no padding, extension or CSRC";
        EXPECT_EQ(c.marker, marker_of(p)) << c.type;
        EXPECT_EQ(96, pt_of(p));
        EXPECT_EQ(seq++, seq_of(p));
        EXPECT_EQ(ts, ts_of(p));
        EXPECT_EQ(WS_RTP_VIDEO_SSRC, ssrc_of(p));
        EXPECT_EQ(u, bytes(p.begin() + 16, p.end())) << c.size;
    }
}

// Larger units: the header byte comes off and the rest goes in pieces of 1400 bytes, each a
// message with the FU indicator and FU header; only the last piece carries the marker.
TEST_F(WsRtpSink, LargeUnitIsCutIntoFuAPieces)
{
    struct {
        int type, size;
        std::vector<int> pieces;
    } cases[] = {
        {5, 2001, {1400, 600}},
        {5, 1402, {1400, 1}},
        {1, 2801, {1400, 1400}},
        {7, 5000, {1400, 1400, 1400, 799}},
    };
    ws_rtp_sink_t *s = video(fd_[0]);
    s->started = 1;
    int seq = 0;
    for (auto &c : cases) {
        bytes u = nal(c.type, c.size);
        u[0] = (uint8_t)(0x40 | c.type); // NRI 2
        ASSERT_EQ(0, send_unit(u, 90000, s)) << c.size;
        std::vector<ws_msg> m = read_messages(fd_[1]);
        ASSERT_EQ(c.pieces.size(), m.size()) << c.size;
        bytes joined;
        for (size_t k = 0; k < m.size(); k++) {
            const bytes &p = m[k].payload;
            bool last = k + 1 == m.size();
            int piece = c.pieces[k];
            EXPECT_EQ(piece > 107 ? 4u : 2u, m[k].hlen);
            ASSERT_EQ((size_t)piece + 18, p.size()) << c.size << " piece " << k;
            EXPECT_EQ('$', p[0]);
            EXPECT_EQ(0, channel_of(p));
            EXPECT_EQ(piece + 14, ilen_of(p));
            EXPECT_EQ(2, version_of(p));
            EXPECT_EQ(last ? 1 : 0, marker_of(p)) << c.size << " piece " << k;
            EXPECT_EQ(96, pt_of(p));
            EXPECT_EQ(seq++ & 0xffff, seq_of(p));
            EXPECT_EQ(90000u, ts_of(p));
            EXPECT_EQ(WS_RTP_VIDEO_SSRC, ssrc_of(p));
            EXPECT_EQ(0x40 | 28, p[16]);
            EXPECT_EQ((k == 0 ? 0x80 : 0) | (last ? 0x40 : 0) | c.type, p[17]);
            joined.insert(joined.end(), p.begin() + 18, p.end());
        }
        EXPECT_EQ(bytes(u.begin() + 1, u.end()), joined) << c.size;
    }
}

// The AAC message: the ADTS header left out, the AU-headers length and the 13-bit AU size,
// marker set, payload type 104, time stamp 1024 per frame. Larger frames than the usual
// 1500-byte buffer holds (more than 1483 bytes) go out whole in a buffer that fits.
TEST_F(WsRtpSink, AacMessageCarriesItsAuHeader)
{
    struct {
        int len;
        std::vector<uint8_t> head; // the message's WebSocket header
    } cases[] = {
        {300, {0x82, 126, 0x01, 0x39}},
        {50, {0x82, 63}},
        {112, {0x82, 125}},
        {1483, {0x82, 126, 0x05, 0xd8}}, // 1500 bytes in all
        {1484, {0x82, 126, 0x05, 0xd9}},
        {AUDIO_FRAME_DATA_MAX, {0x82, 126, 0x20, 0x0d}},
    };
    audio(fd_[0]);
    uint16_t seq = 0;
    uint32_t fseq = 41;
    for (auto &c : cases) {
        audio_frame_t f = aac_frame(c.len, fseq);
        // Through the audio fan-out, which serves the sink on the audio list.
        ASSERT_EQ(0, send_aac_frame(0, &f)) << c.len;
        bytes raw(65536);
        ssize_t n = recv(fd_[1], raw.data(), raw.size(), MSG_PEEK | MSG_DONTWAIT);
        ASSERT_GE(n, (ssize_t)c.head.size());
        EXPECT_EQ(c.head, bytes(raw.begin(), raw.begin() + (long)c.head.size())) << c.len;
        std::vector<ws_msg> m = read_messages(fd_[1]);
        ASSERT_EQ(1u, m.size()) << c.len;
        const bytes &p = m[0].payload;
        ASSERT_EQ((size_t)c.len + 13, p.size()) << c.len;
        EXPECT_EQ('$', p[0]);
        EXPECT_EQ(2, channel_of(p));
        EXPECT_EQ(c.len + 9, ilen_of(p));
        EXPECT_EQ(2, version_of(p));
        EXPECT_EQ(1, marker_of(p));
        EXPECT_EQ(104, pt_of(p));
        EXPECT_EQ(seq++, seq_of(p));
        EXPECT_EQ(fseq * 1024, ts_of(p));
        EXPECT_EQ(WS_RTP_AUDIO_SSRC, ssrc_of(p));
        EXPECT_EQ(0x00, p[16]);
        EXPECT_EQ(0x10, p[17]);
        EXPECT_EQ((c.len - 7) << 3, p[18] << 8 | p[19]) << c.len;
        EXPECT_EQ(bytes(f.data + 7, f.data + c.len), bytes(p.begin() + 20, p.end())) << c.len;
        fseq += 3;
    }
}

TEST_F(WsRtpSink, FrameSenderLeavesOutSeiAndStartCodes)
{
    ws_rtp_sink_t *s = video(fd_[0]);
    auto annexb = [](std::initializer_list<bytes> units) {
        bytes out;
        for (const bytes &u : units) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    bytes sps = nal(7, 20), pps = nal(8, 6), sei = nal(6, 30), idr = nal(5, 3000), p = nal(1, 500);
    auto frame = [&](const bytes &b, size_t at) {
        memcpy(bsb_.data() + at, b.data(), b.size());
        venc_frame_desc_t d{};
        d.arg.frame.id = 0;
        d.arg.frame.size = (uint32_t)b.size();
        d.arg.frame.data_offset = at;
        return d;
    };
    venc_frame_desc_t fp = frame(annexb({p}), 0);
    EXPECT_EQ(0, send_h264_pack_websocket_rtp(s, &fp));
    EXPECT_TRUE(read_messages(fd_[1]).empty()) << "nothing before the first SPS";
    venc_frame_desc_t fi = frame(annexb({sps, pps, sei, idr}), 4096);
    uint32_t ts = rtp_frame_timestamp(&fi, 0);
    ASSERT_EQ(0, send_h264_pack_websocket_rtp(s, &fi));
    std::vector<ws_msg> m = read_messages(fd_[1]);
    ASSERT_EQ(5u, m.size()); // SPS, PPS and three pieces of the key frame slice
    EXPECT_EQ(sps, bytes(m[0].payload.begin() + 16, m[0].payload.end()));
    EXPECT_EQ(pps, bytes(m[1].payload.begin() + 16, m[1].payload.end()));
    EXPECT_EQ(0x60 | 28, m[2].payload.at(16));
    EXPECT_EQ(0x80 | 5, m[2].payload.at(17));
    EXPECT_EQ(0x40 | 5, m[4].payload.at(17));
    for (size_t k = 0; k < m.size(); k++) {
        EXPECT_EQ(ts, ts_of(m[k].payload));
        EXPECT_EQ((int)k, seq_of(m[k].payload));
        EXPECT_EQ(k == 4 ? 1 : 0, marker_of(m[k].payload)) << k;
    }
}

TEST_F(WsRtpSink, SocketsItCannotUseAreRefused)
{
    ws_rtp_sink_t v{}, a{};
    v.started = 1;
    bytes u = nal(7, 20);
    for (int sock : {0, -1}) {
        v.sock = sock;
        EXPECT_EQ(-1, send_unit(u, 0, &v)) << sock;
    }
    audio_frame_t f = aac_frame(100, 1);
    a.sock = 0;
    EXPECT_EQ(-1, send_aac_frame_websocket(&f, &a));
    EXPECT_NE(std::string::npos, syslog().find("sock == 0"));
}

// The send-queue check before each unit and each AAC frame: more than 2,424,832 bytes waiting
// drops it, and so does a failed query; both are logged and nothing is sent.
TEST_F(WsRtpSink, SendQueueCheckDropsTheFrame)
{
    ws_rtp_sink_t *v = video(fd_[0]), *a = audio(fd_[0]);
    v->started = 1;
    rtp_set_sendq_query(fake_sendq);
    struct {
        int queued;
        bool fails;
        int want;
        const char *log;
    } cases[] = {
        {RTPTCP_SENDQ_LIMIT, false, 0, nullptr},
        {2424833, false, -1, "rtptcp tx queue full,drop!"},
        {0, true, -1, "ioctl SIOCOUTQ fail for [Bad file descriptor]"},
    };
    EXPECT_EQ(2424832, RTPTCP_SENDQ_LIMIT);
    for (auto &c : cases) {
        g_queued = c.queued;
        g_query_fails = c.fails;
        krv_write_file(root_.path("/sim/syslog.log"), "");
        audio_frame_t f = aac_frame(100, 1);
        EXPECT_EQ(c.want, send_unit(nal(5, 100), 0, v)) << c.queued;
        EXPECT_EQ(c.want, send_unit(nal(5, 3000), 0, v)) << c.queued;
        EXPECT_EQ(c.want, send_aac_frame_websocket(&f, a)) << c.queued;
        std::vector<ws_msg> m = read_messages(fd_[1]);
        EXPECT_EQ(c.want == 0 ? 1u + 3u + 1u : 0u, m.size()) << c.queued;
        if (c.log) {
            std::string log = syslog();
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
    }
    g_query_fails = false;
}

// A client that stops reading with a send buffer large enough to hold more than the limit:
// the real queue check drops its frames at once.
TEST_F(WsRtpSink, StalledClientIsDroppedByTheQueueCheck)
{
    int big = 8 << 20;
    if (setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) < 0)
        setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ws_rtp_sink_t *v = video(fd_[0]);
    v->started = 1;
    fcntl(fd_[0], F_SETFL, O_NONBLOCK);
    bytes chunk(100000, 0);
    int queued = 0;
    while (queued <= RTPTCP_SENDQ_LIMIT && write(fd_[0], chunk.data(), chunk.size()) > 0)
        ASSERT_EQ(0, ioctl(fd_[0], SIOCOUTQ, &queued));
    fcntl(fd_[0], F_SETFL, 0);
    if (queued <= RTPTCP_SENDQ_LIMIT)
        GTEST_SKIP() << "send buffer too small to queue " << RTPTCP_SENDQ_LIMIT << " bytes";
    int before = queued;
    EXPECT_EQ(-1, send_unit(nal(5, 3000), 0, v));
    ASSERT_EQ(0, ioctl(fd_[0], SIOCOUTQ, &queued));
    EXPECT_EQ(before, queued) << "nothing more was queued";
    EXPECT_NE(std::string::npos, syslog().find("rtptcp tx queue full,drop!"));
}

// A client that stops reading with a small send buffer (the queue never reaches the limit):
// the senders give up on it within a bounded time instead of blocking the frame pump, and
// what the client got is whole messages in order.
TEST_F(WsRtpSink, StalledClientWithASmallBufferDoesNotBlockTheSender)
{
    int small = 16 * 1024;
    setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ws_rtp_sink_t *v = video(fd_[0]), *a = audio(fd_[0]);
    v->started = 1;
    auto done = std::async(std::launch::async, [&] {
        int failures = 0, calls = 0;
        bytes u = nal(5, 6000);
        audio_frame_t f = aac_frame(1000, 1);
        while (failures < 4 && calls < 2000) {
            calls++;
            if ((calls % 2 ? send_unit(u, 0, v) : send_aac_frame_websocket(&f, a)) < 0)
                failures++;
        }
        return failures;
    });
    bool finished = done.wait_for(std::chrono::milliseconds(40 * WS_SEND_TIMEOUT_MS + 20000)) == std::future_status::ready;
    if (!finished)
        shutdown(fd_[1], SHUT_RDWR); // unblock the sender so the test can end
    int failures = done.get();
    ASSERT_TRUE(finished) << "the sender blocked on a client that does not read";
    EXPECT_EQ(4, failures);
    bool partial = false;
    std::vector<ws_msg> m = read_messages(fd_[1], &partial);
    ASSERT_FALSE(m.empty());
    int vseq = 0, aseq = 0;
    for (const ws_msg &x : m) {
        ASSERT_EQ('$', x.payload.at(0));
        ASSERT_EQ((size_t)ilen_of(x.payload) + 4, x.payload.size());
        if (channel_of(x.payload) == 0)
            EXPECT_EQ(vseq++, seq_of(x.payload));
        else
            EXPECT_EQ(aseq++, seq_of(x.payload));
    }
    if (partial) { // a message cut short ended the connection
        char c;
        EXPECT_EQ(0, recv(fd_[1], &c, 1, MSG_DONTWAIT));
    }
}

} // namespace
