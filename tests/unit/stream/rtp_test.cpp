// RTP packetisation of H.264, H.265, AAC and G.711 over UDP and interleaved TCP.
#include "myrtp_fixture.h"

#include "krv_peer.h"

#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp_internal.h"
#include "stream/rtp_conn_out.h"
#include "config/parse_config.h"
#include "video/krv_avi/krv_dynamic.h"
#include "ptz/stm32_func.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <fcntl.h>
#include <poll.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

class RtpTest : public MyrtpTest {
protected:
    stream_sink_t *udp(int fd, const char *mri = "/1/trackID=0")
    {
        return keep(rtp_create_udpsink2(nullptr, 5000, fd, 0xCAFE0001, mri));
    }
    stream_sink_t *tcp(int fd, const char *mri = "/1/trackID=0", int channel = 0)
    {
        return keep(rtp_create_tcpsink(fd, 0xCAFE0002, channel, mri, nullptr));
    }
    stream_sink_t *keep(stream_sink_t *s)
    {
        EXPECT_NE(KRV_INVALID_SINK, s);
        sinks_.push_back(s);
        return s;
    }
    void TearDown() override
    {
        for (stream_sink_t *s : sinks_) {
            if (s->type == SINK_TYPE_RTP_UDP)
                EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, s->u.rtp_usink.ssrc, s));
            else
                EXPECT_EQ(0, rtp_destroy_tcpsink(0, s->u.rtp_tsink.ssrc, s->u.rtp_tsink.channel, s));
        }
        MyrtpTest::TearDown();
    }
    // An interleaved sink on t with the connection's writer (as the worker makes it), past its
    // first parameter set, its send queue counted by fake_queue.
    stream_sink_t *writer_sink(stream_pair &t);
    std::vector<stream_sink_t *> sinks_;
};

bytes body(const bytes &nal_with_start_code)
{
    return bytes(nal_with_start_code.begin() + 4, nal_with_start_code.end());
}

struct frag_case {
    int size;
    std::vector<int> payloads; // RTP payload sizes
};

TEST_F(RtpTest, H264SingleAndFuA)
{
    const frag_case cases[] = {{1401, {1401}}, {1402, {1402, 3}}, {2801, {1402, 1402}}, {2802, {1402, 1402, 3}}};
    for (const frag_case &c : cases) {
        dgram_pair u;
        stream_pair t;
        stream_sink_t *su = udp(u.fd[0]), *st = tcp(t.fd[0]);
        su->u.rtp_usink.started = st->u.rtp_tsink.started = 1;
        bytes nal = body(nal264(5, c.size));
        ASSERT_EQ(0, iovec_send_h264_pack_rtpudp(5, c.size, 1234, nal.data(), &su->u.rtp_usink));
        ASSERT_EQ(0, iovec_send_h264_pack_rtptcp(5, c.size, 1234, nal.data(), &st->u.rtp_tsink));
        std::vector<int> lengths;
        std::vector<bytes> up = u.drain(), tp = t.drain(nullptr, &lengths);
        ASSERT_EQ(c.payloads.size(), up.size()) << c.size;
        ASSERT_EQ(c.payloads.size(), tp.size()) << c.size;
        bytes joined;
        for (size_t k = 0; k < up.size(); k++) {
            EXPECT_EQ(c.payloads[k] + 12, (int)up[k].size());
            EXPECT_EQ(c.payloads[k] + 12, lengths[k]);
            EXPECT_EQ(up[k].size(), tp[k].size());
            EXPECT_EQ(k + 1 == up.size(), rtp_marker(up[k]) == 1);
            EXPECT_EQ(1234u, rtp_ts(up[k]));
            EXPECT_EQ(96, rtp_pt(up[k]));
            EXPECT_EQ(0xCAFE0001u, rtp_ssrc(up[k]));
            EXPECT_EQ(int(1 + k), rtp_seq(up[k]));
            EXPECT_EQ(int(k), rtp_seq(tp[k]));
            if (up.size() > 1) {
                EXPECT_EQ(0x60 | 28, up[k][12]);
                EXPECT_EQ((k == 0 ? 0x80 : 0) | (k + 1 == up.size() ? 0x40 : 0) | 5, up[k][13]);
                joined.insert(joined.end(), up[k].begin() + 14, up[k].end());
            }
        }
        if (up.size() > 1)
            EXPECT_EQ(bytes(nal.begin() + 1, nal.end()), joined);
        else
            EXPECT_EQ(nal, bytes(up[0].begin() + 12, up[0].end()));
    }
}

TEST_F(RtpTest, H265SingleAndFu)
{
    const frag_case cases[] = {{1402, {1402}}, {1403, {1403, 4}}};
    for (const frag_case &c : cases) {
        dgram_pair u;
        stream_pair t;
        stream_sink_t *su = udp(u.fd[0]), *st = tcp(t.fd[0]);
        su->u.rtp_usink.started = st->u.rtp_tsink.started = 1;
        bytes nal = body(nal265(19, c.size));
        ASSERT_EQ(0, send_h265_pack_rtpudp(-1, 0, 19, c.size, 99, nal.data(), &su->u.rtp_usink));
        ASSERT_EQ(0, send_h265_pack_rtptcp(-1, 0, 19, c.size, 99, nal.data(), &st->u.rtp_tsink));
        std::vector<int> lengths;
        std::vector<bytes> up = u.drain(), tp = t.drain(nullptr, &lengths);
        ASSERT_EQ(c.payloads.size(), up.size()) << c.size;
        ASSERT_EQ(c.payloads.size(), tp.size());
        for (size_t k = 0; k < up.size(); k++) {
            EXPECT_EQ(c.payloads[k] + 12, (int)up[k].size());
            EXPECT_EQ(c.payloads[k] + 12, lengths[k]);
            EXPECT_EQ(k + 1 == up.size(), rtp_marker(up[k]) == 1);
            if (up.size() > 1) {
                EXPECT_EQ(0x62, up[k][12]);
                EXPECT_EQ(0x01, up[k][13]);
                EXPECT_EQ((k == 0 ? 0x80 : 0) | (k + 1 == up.size() ? 0x40 : 0) | 19, up[k][14]);
            }
        }
    }
}

TEST_F(RtpTest, NothingBeforeTheFirstParameterSet)
{
    dgram_pair u264, u265;
    stream_pair t264;
    udp(u264.fd[0]);
    tcp(t264.fd[0]);
    bytes p = nal264(1, 500), idr = concat({nal264(7, 20), nal264(8, 6), nal264(5, 800)});
    venc_frame_desc_t fp = put_frame(p), fi = put_frame(idr);
    EXPECT_EQ(0, send_h264_pack(0, &fp));
    EXPECT_TRUE(u264.drain().empty());
    EXPECT_TRUE(t264.drain().empty());
    EXPECT_EQ(0, send_h264_pack(0, &fi));
    EXPECT_EQ(0, send_h264_pack(0, &fp));
    std::vector<bytes> up = u264.drain(), tp = t264.drain();
    ASSERT_EQ(4u, up.size());
    ASSERT_EQ(4u, tp.size());
    EXPECT_EQ(1, rtp_seq(up[0]));
    EXPECT_EQ(0, rtp_seq(tp[0]));
    EXPECT_EQ(0x67, up[0][12]); // the SPS first
    EXPECT_EQ(0, rtp_marker(up[0]));
    EXPECT_EQ(1, rtp_marker(up[2])); // the IDR slice ends the frame
    EXPECT_EQ(1, rtp_marker(up[3]));

    sinks_.clear(); // the H.264 sinks go, an H.265 one comes
    ASSERT_EQ(0, rtp_destroy_udpsink2(5000, 0, 0xCAFE0001, list_sinks(0, true)[0]));
    ASSERT_EQ(0, rtp_destroy_tcpsink(0, 0xCAFE0002, 0, list_sinks(0, true)[0]));
    udp(u265.fd[0]);
    bytes p5 = nal265(1, 300), idr5 = concat({nal265(35, 3), nal265(32, 20), nal265(33, 30), nal265(34, 6),
                                              nal265(19, 600)});
    venc_frame_desc_t gp = put_frame(p5), gi = put_frame(idr5);
    EXPECT_EQ(0, send_h265_pack(0, &gp));
    EXPECT_TRUE(u265.drain().empty());
    EXPECT_EQ(0, send_h265_pack(0, &gi));
    up = u265.drain();
    ASSERT_EQ(4u, up.size()); // the delimiter is dropped
    EXPECT_EQ(32, (up[0][12] >> 1) & 0x3f);
    EXPECT_EQ(1, rtp_marker(up[3]));
}

TEST_F(RtpTest, VideoTimeStamps)
{
    dgram_pair u;
    stream_sink_t *s = udp(u.fd[0]);
    s->u.rtp_usink.started = 1;
    bytes p = nal264(1, 50);
    // The counted clock of a 1000/1001 input: 30 frames a second, truncated.
    set_vi_frac_flag(1);
    EXPECT_EQ(3002u, rtp_video_timestamp(90000, 1, 30));
    EXPECT_EQ(6005u, rtp_video_timestamp(90000, 2, 30));
    EXPECT_EQ(30029u, rtp_video_timestamp(90000, 10, 30));
    set_vi_frac_flag(0);
    EXPECT_EQ(30000u, rtp_video_timestamp(90000, 10, 30));
    EXPECT_EQ(0u, rtp_video_timestamp(90000, 5, 0));
    // The pictures go out on their 90 kHz PTS at every audio rate, so they stay beside the
    // audio also when the encoder delivers fewer frames than its rate.
    g_media_config.gConfig_frameRate[0] = 30;
    venc_frame_count[0] = 10;
    for (int rate : {8000, 16000, 32000, 44100, 48000}) {
        g_media_config.gConfig_samplerate = rate;
        venc_frame_desc_t f = put_frame(p, 0, 0x123456789ull);
        ASSERT_EQ(0, send_h264_pack(0, &f));
        EXPECT_EQ(0x23456789u, rtp_ts(u.drain().at(0))) << rate;
    }
}

TEST_F(RtpTest, AacAuHeader)
{
    dgram_pair u;
    stream_pair t;
    udp(u.fd[0], "/1/trackID=1");
    tcp(t.fd[0], "/1/trackID=1", 2);
    audio_frame_t f{};
    f.seq = 3;
    f.len = 307;
    for (int i = 0; i < f.len; i++)
        f.data[i] = (uint8_t)i;
    EXPECT_EQ(0, send_aac_frame(0, &f));
    std::vector<int> channels;
    bytes p = u.drain().at(0), q = t.drain(&channels).at(0);
    EXPECT_EQ(bytes({0x00, 0x10, 0x09, 0x60}), bytes(p.begin() + 12, p.begin() + 16));
    EXPECT_EQ(316u, p.size());
    EXPECT_EQ(7, p[16]); // the ADTS header is left out
    EXPECT_EQ(104, rtp_pt(p));
    EXPECT_EQ(1, rtp_marker(p));
    EXPECT_EQ(3072u, rtp_ts(p));
    EXPECT_EQ(p.size(), q.size());
    EXPECT_EQ(std::vector<int>{2}, channels);

    g_media_config.gConfig_adts_flag = 1;
    EXPECT_EQ(0, send_aac_frame(0, &f));
    p = u.drain().at(0);
    EXPECT_EQ(bytes({0x00, 0x10, 307 >> 5, (307 & 0x1f) << 3}), bytes(p.begin() + 12, p.begin() + 16));
    EXPECT_EQ(0, p[16]);
    EXPECT_EQ(323u, p.size());
    t.drain();
}

TEST_F(RtpTest, G711UsesTheSinkPayloadType)
{
    g_media_config.gConfig_aeformat = 19;
    dgram_pair u;
    stream_pair t;
    udp(u.fd[0], "/2/trackID=1");
    tcp(t.fd[0], "/2/trackID=1", 2);
    audio_frame_t f{};
    f.seq = 0x400001; // the time stamp wraps
    f.len = 320;
    EXPECT_EQ(0, send_g711a_frame(1, &f));
    bytes p = u.drain().at(0), q = t.drain().at(0);
    EXPECT_EQ(332u, p.size());
    EXPECT_EQ(8, rtp_pt(p));
    EXPECT_EQ(1, rtp_marker(q));
    EXPECT_EQ(1024u, rtp_ts(p));
}

TEST_F(RtpTest, BadAudioFramesAreRefused)
{
    dgram_pair u;
    stream_sink_t *s = udp(u.fd[0], "/1/trackID=1");
    audio_frame_t f{};
    for (int len : {-1, AUDIO_FRAME_DATA_MAX + 1, 6}) {
        f.len = len;
        EXPECT_EQ(-1, send_aac_frame_rtpudp(&f, &s->u.rtp_usink)) << len;
    }
    f.len = AUDIO_FRAME_DATA_MAX + 1;
    EXPECT_EQ(-1, send_g711a_frame_rtpudp(&f, &s->u.rtp_usink));
    EXPECT_TRUE(u.drain().empty());
}

TEST_F(RtpTest, InterleavedLengthMustFitSixteenBits)
{
    stream_pair t;
    uint8_t frame[16] = {'$', 0};
    bytes big(0xFFFF - 12 + 1);
    EXPECT_EQ(-1, rtp_tcp_write(t.fd[0], frame, 12, big.data(), big.size()));
    EXPECT_TRUE(t.drain().empty());
    EXPECT_EQ(0, rtp_tcp_write(t.fd[0], frame, 12, big.data(), big.size() - 1));
    std::vector<int> lengths;
    EXPECT_EQ(1u, t.drain(nullptr, &lengths).size());
    EXPECT_EQ(std::vector<int>{0xFFFF}, lengths);
}

int g_queued;
int fake_queue(int, int *bytes)
{
    if (g_queued < 0)
        return -1;
    *bytes = g_queued;
    return 0;
}

std::vector<int> g_failed;
int record_failure(int sock)
{
    g_failed.push_back(sock);
    return 0;
}

TEST_F(RtpTest, FullSendQueueDropsInterleavedData)
{
    stream_pair t264, t265, taudio;
    stream_sink_t *h264 = tcp(t264.fd[0]);
    stream_sink_t *h265 = tcp(t265.fd[0], "/2/trackID=0");
    tcp(taudio.fd[0], "/1/trackID=1", 2);
    rtp_set_sendq_query(fake_queue);
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    h264->u.rtp_tsink.started = h265->u.rtp_tsink.started = 1;
    venc_frame_desc_t f4 = put_frame(nal264(1, 100)), f5 = put_frame(nal265(1, 100));
    audio_frame_t a{};
    a.len = 100;

    g_queued = RTPTCP_SENDQ_LIMIT; // still passes
    EXPECT_EQ(0, send_h264_pack(0, &f4));
    EXPECT_EQ(0, send_h265_pack(1, &f5));
    EXPECT_EQ(0, send_aac_frame(0, &a));
    EXPECT_EQ(1u, t264.drain().size());
    EXPECT_EQ(1u, t265.drain().size());
    EXPECT_EQ(1u, taudio.drain().size());
    EXPECT_TRUE(g_failed.empty());

    // Too full: the data is dropped, and while the client took something within the stall
    // limit (here: nothing yet, for 9.999 s) the connection is kept; at the limit the video
    // drops mark it, from then on every frame; a query that fails marks it at once. The audio
    // drop is never a mark.
    use_test_clock();
    struct step {
        int queued;
        int64_t after_ms;
        bool marked;
    };
    for (step st : {step{RTPTCP_SENDQ_LIMIT + 1, 0, false}, step{RTPTCP_SENDQ_LIMIT + 1, krv_peer_stall_limit_ms - 1, false},
                    step{RTPTCP_SENDQ_LIMIT + 1, 1, true}, step{-1, 0, true}}) {
        g_queued = st.queued;
        g_test_clock_ms += st.after_ms;
        g_failed.clear();
        EXPECT_EQ(0, send_h264_pack(0, &f4));
        EXPECT_EQ(0, send_h265_pack(1, &f5));
        EXPECT_EQ(0, send_aac_frame(0, &a));
        EXPECT_TRUE(t264.drain().empty());
        EXPECT_TRUE(t265.drain().empty());
        EXPECT_TRUE(taudio.drain().empty());
        std::vector<int> expected;
        if (st.marked)
            expected = {t264.fd[0], t265.fd[0]};
        EXPECT_EQ(expected, g_failed) << st.queued << " after " << st.after_ms;
    }
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    EXPECT_NE(std::string::npos, log.find("rtptcp tx queue full,drop!"));
    EXPECT_NE(std::string::npos, log.find("took nothing for 10 s with its send queue full: dropped"));
}

// After data was dropped for a full queue, a client gets nothing until the next key frame
// (its parameter sets first): its picture resumes whole instead of from frames whose
// references it never got.
stream_sink_t *RtpTest::writer_sink(stream_pair &t)
{
    rtp_conn_out_open(t.fd[0]);
    stream_sink_t *sink = tcp(t.fd[0]);
    sink->u.rtp_tsink.started = 1;
    rtp_set_sendq_query(fake_queue);
    return sink;
}

TEST_F(RtpTest, AfterAFullQueueTheClientResumesAtAKeyFrame)
{
    stream_pair t;
    writer_sink(t);
    venc_frame_desc_t p = put_frame(nal264(1, 100));
    venc_frame_desc_t key = put_frame(concat({nal264(7, 20), nal264(8, 6), nal264(5, 300)}));
    g_queued = 0;
    EXPECT_EQ(0, send_h264_pack(0, &p));
    EXPECT_EQ(1u, t.drain().size());
    g_queued = RTPTCP_SENDQ_LIMIT + 1; // full for one frame
    EXPECT_EQ(0, send_h264_pack(0, &p));
    g_queued = 0;
    EXPECT_EQ(0, send_h264_pack(0, &p));
    EXPECT_TRUE(t.drain().empty()) << "no frame of the broken picture";
    EXPECT_EQ(0, send_h264_pack(0, &key));
    std::vector<bytes> got = t.drain();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(7, got[0][12] & 0x1f);
    EXPECT_EQ(0, send_h264_pack(0, &p));
    EXPECT_EQ(1u, t.drain().size());
    rtp_conn_out_forget(t.fd[0]);
}

// While the camera's own link is down, a client that takes nothing is not to blame: its
// stall clock starts again, so it plays on when the link is back, and it is dropped only once
// it took nothing for the stall limit with the link up.
int g_link_down;
int link_down(int)
{
    return g_link_down;
}

TEST_F(RtpTest, StallWhileTheCamerasLinkIsDownDropsNoClient)
{
    stream_pair t;
    writer_sink(t);
    use_test_clock();
    rtp_set_link_down_query(link_down);
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    venc_frame_desc_t f = put_frame(nal264(1, 100));
    g_queued = RTPTCP_SENDQ_LIMIT + 1;
    g_link_down = 1;
    for (int i = 0; i <= 30; i++) { // a 30 s outage with the queue full
        EXPECT_EQ(0, send_h264_pack(0, &f));
        g_test_clock_ms += 1000;
    }
    EXPECT_TRUE(g_failed.empty());
    g_link_down = 0; // the link is back, the client still takes nothing
    for (int i = 0; i < krv_peer_stall_limit_ms / 1000 && g_failed.empty(); i++) {
        EXPECT_EQ(0, send_h264_pack(0, &f));
        g_test_clock_ms += 1000;
    }
    EXPECT_TRUE(g_failed.empty()) << "dropped before the stall limit passed with the link up";
    EXPECT_EQ(0, send_h264_pack(0, &f));
    EXPECT_EQ(std::vector<int>{t.fd[0]}, g_failed);
    rtp_conn_out_forget(t.fd[0]);
}

// What a refused UDP send means for the session: a link or route that is down for now loses
// the datagram and the session lives on (one line when its outage begins, none per datagram,
// a new line only after sends went again); a closed peer port or another error fails it.
TEST_F(RtpTest, UdpSendErrorsOfALinkThatIsDownEndNoSession)
{
    dgram_pair u;
    struct row {
        int err;
        bool lives_on;
        bool told;
    };
    const row rows[] = {{ENETUNREACH, true, true}, {EHOSTUNREACH, true, true}, {ENETDOWN, true, true},
                        {ENOBUFS, true, true},     {EADDRNOTAVAIL, true, true}, {EPERM, true, true},
                        {EAGAIN, true, false},     {ECONNREFUSED, false, false}, {EINVAL, false, false},
                        {EBADF, false, false}};
    std::string log_path = root_.path("/sim/syslog.log");
    auto lines = [&] {
        std::string log = krv_read_file(log_path);
        size_t n = 0;
        for (size_t at = 0; (at = log.find("datagrams are lost, the session goes on", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    for (const row &r : rows) {
        int8_t lost = 0;
        size_t before = lines();
        for (int i = 0; i < 50; i++) // a 2 s outage of a 25 fps stream
            EXPECT_EQ(r.lives_on, rtp_udp_lost(&lost, u.fd[0], r.err)) << strerror(r.err);
        EXPECT_EQ(r.told ? 1u : 0u, lines() - before) << strerror(r.err);
        EXPECT_TRUE(rtp_udp_lost(&lost, u.fd[0], 0)); // the link is back
        EXPECT_EQ(0, lost);
        if (r.told) { // a second outage is told again
            rtp_udp_lost(&lost, u.fd[0], r.err);
            EXPECT_EQ(2u, lines() - before) << strerror(r.err);
        }
    }
}

// A UDP viewer whose port is closed (the kernel answers ECONNREFUSED on the connected socket)
// still ends at once: the video send fails and marks its connection.
TEST_F(RtpTest, UdpViewerWhosePortClosedIsMarkedAtOnce)
{
    int tx = udp_to_closed_port();
    ASSERT_GE(tx, 0);
    stream_sink_t *s = udp(tx);
    s->u.rtp_usink.started = 1;
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    venc_frame_desc_t f = put_frame(nal264(1, 100));
    // The port-unreachable answer comes back after the first datagram: a frame now and then
    // until it did, for 2 s at most.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_failed.empty() && std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(0, send_h264_pack(0, &f));
        pollfd p{tx, POLLERR, 0};
        poll(&p, 1, 10);
    }
    ASSERT_FALSE(g_failed.empty());
    EXPECT_EQ(tx, g_failed.front());
    close(tx);
}

// A client that takes something now and then, however little, is never dropped for a full
// queue: only its new data is. The stall clock runs from the last time what waits for it fell.
TEST_F(RtpTest, FullQueueOfAClientThatStillTakesIsNeverDropped)
{
    stream_pair t;
    writer_sink(t);
    use_test_clock();
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    venc_frame_desc_t f = put_frame(nal264(1, 100));
    g_queued = RTPTCP_SENDQ_LIMIT + 100000;
    for (int i = 0; i < 100; i++) { // 90 s: 9 s between the times it took 1000 bytes
        g_test_clock_ms += 900;
        if (i % 10 == 9)
            g_queued -= 1000;
        EXPECT_EQ(0, send_h264_pack(0, &f));
    }
    EXPECT_TRUE(g_failed.empty());
    EXPECT_TRUE(t.drain().empty()); // every frame was dropped
    g_test_clock_ms += krv_peer_stall_limit_ms; // then nothing for 10 s
    EXPECT_EQ(0, send_h264_pack(0, &f));
    EXPECT_EQ(std::vector<int>{t.fd[0]}, g_failed);
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    size_t at = log.find("took nothing for 10 s");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(std::string::npos, log.find("rtptcp tx queue full,drop!", log.find("rtptcp tx queue full,drop!") + 1))
        << "one line for the whole stall";
    EXPECT_EQ(std::string::npos, log.find("took nothing for 10 s", at + 1));
    rtp_conn_out_forget(t.fd[0]);
}

int g_queries;
int counting_queue(int, int *bytes)
{
    g_queries++;
    *bytes = 0;
    return 0;
}

// On a connection that carries video, an audio frame waits for the connection's next write:
// it goes out just in front of the next video frame, or together with the next audio frame
// when no video frame came between; the send queue is asked once per write, not per packet.
// Before the first video frame audio goes at once.
TEST_F(RtpTest, AudioRidesWithTheNextVideoWriteOfItsConnection)
{
    stream_pair t;
    rtp_conn_out *conn = rtp_conn_out_open(t.fd[0]); // as the connection's worker does
    stream_sink_t *video = tcp(t.fd[0]);
    tcp(t.fd[0], "/1/trackID=1", 2);
    video->u.rtp_tsink.started = 1;
    rtp_set_sendq_query(counting_queue);
    g_queries = 0;
    venc_frame_desc_t f = put_frame(nal264(1, 3000)); // three fragments
    audio_frame_t a{};
    a.len = 100;
    auto audio = [&](uint32_t seq) {
        a.seq = seq;
        EXPECT_EQ(0, send_aac_frame(0, &a));
    };
    struct step {
        const char *what;
        std::function<void()> send;
        std::vector<int> channels; // what the player then has
        std::vector<uint32_t> audio_ts;
        int queries;
    };
    const step steps[] = {
        {"audio before any video", [&] { audio(1); }, {2}, {1024}, 1},
        {"the first video frame", [&] { EXPECT_EQ(0, send_h264_pack(0, &f)); }, {0, 0, 0}, {}, 1},
        {"audio waits", [&] { audio(2); }, {}, {}, 0},
        {"video takes it along", [&] { EXPECT_EQ(0, send_h264_pack(0, &f)); }, {2, 0, 0, 0}, {2048}, 1},
        {"audio waits again", [&] { audio(3); }, {}, {}, 0},
        {"the next audio frame takes it", [&] { audio(4); }, {2, 2}, {3072, 4096}, 1},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.what);
        int before = g_queries;
        st.send();
        std::vector<int> channels;
        std::vector<bytes> got = t.drain(&channels);
        EXPECT_EQ(st.channels, channels);
        std::vector<uint32_t> ts;
        for (size_t k = 0; k < got.size(); k++)
            if (channels[k] == 2)
                ts.push_back(rtp_ts(got[k]));
        EXPECT_EQ(st.audio_ts, ts);
        EXPECT_EQ(st.queries, g_queries - before);
    }
    rtp_set_sendq_query(nullptr);
    (void)conn;
    rtp_conn_out_forget(t.fd[0]);
}

TEST_F(RtpTest, SlicedH265Frames)
{
    dgram_pair u;
    udp(u.fd[0]);
    g_media_config.gConfig_samplerate = 48000;
    const uint32_t sliced = 0xC0000;
    bytes first = concat({nal265(32, 20), nal265(33, 30), nal265(34, 6), nal265(19, 200)});
    bytes middle = {0, 0, 1, 1 << 1, 1, 0x22, 0x33}, last = {0, 0, 1, 1 << 1, 1, 0x44};
    venc_frame_desc_t d0 = put_frame(first, 0, 1000, sliced), d1 = put_frame(middle, 0, 2000, sliced | 1 << 16),
                      d2 = put_frame(last, 0, 3000, sliced | 2 << 16), lone = put_frame(last, 0, 4000, 2 << 16);
    for (venc_frame_desc_t *d : {&d0, &d1, &d2, &lone})
        EXPECT_EQ(0, send_h265_pack(0, d));
    std::vector<bytes> p = u.drain();
    ASSERT_EQ(6u, p.size()); // the part of an unsliced frame sends nothing
    for (size_t k = 0; k < p.size(); k++) {
        EXPECT_EQ(1000u, rtp_ts(p[k])) << k; // the parts take the stored time stamp
        EXPECT_EQ(k == 5, rtp_marker(p[k]) == 1) << k;
    }
    EXPECT_EQ(bytes({2, 1, 0x22, 0x33}), bytes(p[4].begin() + 12, p[4].end()));
}

// A UDP receiver on the loopback and a sender socket connected to it.
struct udp_pair {
    int fd[2] = {-1, -1};
    udp_pair()
    {
        fd[1] = socket(AF_INET, SOCK_DGRAM, 0);
        fd[0] = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 4 << 20;
        setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(fd[1], reinterpret_cast<sockaddr *>(&a), sizeof a));
        EXPECT_EQ(0, getsockname(fd[1], reinterpret_cast<sockaddr *>(&a), &len));
        EXPECT_EQ(0, connect(fd[0], reinterpret_cast<sockaddr *>(&a), sizeof a));
    }
    ~udp_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    // `count` datagrams (waiting for each up to a generous deadline), then any more queued.
    std::vector<bytes> receive(size_t count) const
    {
        std::vector<bytes> out;
        bytes buf(70000);
        for (;;) {
            pollfd p{fd[1], POLLIN, 0};
            if (poll(&p, 1, out.size() < count ? 10000 : 0) <= 0)
                return out;
            ssize_t n = recv(fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0)
                return out;
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
    }
};

bool kernel_segments_udp(int sock)
{
    int seg = 0;
    socklen_t len = sizeof seg;
    return getsockopt(sock, SOL_UDP, UDP_SEGMENT, &seg, &len) == 0;
}

// Frames whose packets mix sizes: parameter sets, a NAL in one packet, FU-A fragments with a
// short last one, and a frame over 64 KB (more than one segmented message).
std::vector<bytes> mixed_frames()
{
    return {concat({nal264(7, 12), nal264(8, 4), nal264(5, 100000)}),
            concat({nal264(1, 1401)}),
            concat({nal264(1, 2802), nal264(1, 1401), nal264(1, 1402), nal264(1, 30)}),
            concat({nal264(1, 1400 * 46 + 1)}),
            concat({nal264(6, 9), nal264(1, 7000), nal264(1, 6999)})};
}

// A UDP sink sends the same datagrams as one that sends a message per packet (a datagram
// socket of the local domain): count, sizes, sequence numbers and bytes.
void expect_same_datagrams(const std::vector<bytes> &got, const std::vector<bytes> &want, int first_seq)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(want[k].size(), got[k].size()) << k;
        EXPECT_EQ(first_seq + (int)k, rtp_seq(got[k])) << k;
        EXPECT_TRUE(want[k] == got[k]) << k;
    }
}

TEST_F(RtpTest, SegmentedUdpSendsTheSameDatagrams)
{
    udp_pair net;
    if (!kernel_segments_udp(net.fd[0]))
        GTEST_SKIP() << "kernel without UDP segmentation";
    int seq = 1;
    for (const bytes &frame : mixed_frames()) {
        dgram_pair local;
        stream_sink_t *su = udp(net.fd[0]), *sl = udp(local.fd[0]);
        su->u.rtp_usink.seq = sl->u.rtp_usink.seq = (uint16_t)seq;
        su->u.rtp_usink.started = sl->u.rtp_usink.started = 1;
        venc_frame_desc_t d = put_frame(frame, 0, 5000);
        ASSERT_EQ(0, send_h264_pack_rtpudp(&d, &sl->u.rtp_usink));
        ASSERT_EQ(0, send_h264_pack_rtpudp(&d, &su->u.rtp_usink));
        EXPECT_EQ(1, su->u.rtp_usink.gso);
        EXPECT_EQ(-1, sl->u.rtp_usink.gso);
        std::vector<bytes> want = local.drain();
        ASSERT_FALSE(want.empty());
        expect_same_datagrams(net.receive(want.size()), want, seq);
        seq += (int)want.size();
    }
    // The frame over 64 KB: its fragments carry the NAL unit whole and in order.
    dgram_pair local;
    stream_sink_t *su = udp(net.fd[0]);
    su->u.rtp_usink.started = 1;
    bytes big = nal264(5, 100000);
    venc_frame_desc_t d = put_frame(big);
    ASSERT_EQ(0, send_h264_pack_rtpudp(&d, &su->u.rtp_usink));
    std::vector<bytes> got = net.receive(72);
    ASSERT_EQ(72u, got.size());
    bytes joined;
    for (const bytes &p : got)
        joined.insert(joined.end(), p.begin() + 14, p.end());
    EXPECT_EQ(bytes(big.begin() + 5, big.end()), joined);
    EXPECT_EQ(1, rtp_marker(got.back()));
}

// A socket the kernel will not segment for (here: UDP checksums turned off, which segmented
// sends need) makes the sink send single datagrams from the refused message on, the same as
// otherwise, and from then on; the change is logged once.
TEST_F(RtpTest, RefusedSegmentationFallsBackToSingleDatagrams)
{
    udp_pair net;
    if (!kernel_segments_udp(net.fd[0]))
        GTEST_SKIP() << "kernel without UDP segmentation";
    int one = 1;
    ASSERT_EQ(0, setsockopt(net.fd[0], SOL_SOCKET, SO_NO_CHECK, &one, sizeof one));
    dgram_pair local;
    stream_sink_t *su = udp(net.fd[0]), *sl = udp(local.fd[0]);
    int seq = 1;
    for (const bytes &frame : mixed_frames()) {
        venc_frame_desc_t d = put_frame(frame, 0, 9000);
        ASSERT_EQ(0, send_h264_pack_rtpudp(&d, &sl->u.rtp_usink));
        ASSERT_EQ(0, send_h264_pack_rtpudp(&d, &su->u.rtp_usink));
        EXPECT_EQ(-1, su->u.rtp_usink.gso);
        std::vector<bytes> want = local.drain();
        expect_same_datagrams(net.receive(want.size()), want, seq);
        seq += (int)want.size();
    }
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    const std::string line = "udp segmentation refused [Invalid argument].ssrc:0xcafe0001";
    size_t at = log.find(line);
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_EQ(std::string::npos, log.find(line, at + 1));
}

} // namespace

// With the SEI timecode on, the frame goes out from a copy that carries the timecode SEI (the
// filler's own tests cover the copy); a frame the timecode cannot be put into (here: no
// encoder SEI) is not sent at all, and the sink stays ready for the next frame.
TEST_F(RtpTest, H264TimecodeCopyRefusedFrameIsNotSent)
{
    dgram_pair u;
    stream_sink_t *su = udp(u.fd[0]);
    venc_frame_desc_t d = put_frame(concat({nal264(7, 12), nal264(8, 4), nal264(5, 300)}));
    d.arg.frame.stream_type = 1;
    ASSERT_EQ(0, set_sei_timecode_mode(2));
    EXPECT_EQ(-1, send_h264_pack_rtpudp(&d, &su->u.rtp_usink));
    EXPECT_TRUE(u.drain().empty());
    ASSERT_EQ(0, set_sei_timecode_mode(0));
    EXPECT_EQ(0, send_h264_pack_rtpudp(&d, &su->u.rtp_usink));
    std::vector<bytes> packets = u.drain();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(rtp_seq(packets[0]), 1); // nothing was counted for the refused frame
}

// A write that fails because the player went away (its connection closed, its UDP port gone)
// is one information line and prints nothing; any other failure is an error, and the H.265
// and audio senders also print it on standard error.
TEST_F(RtpTest, WriteFailuresOfAPlayerThatLeftAreInformation)
{
    struct fail_case {
        const char *what;
        bool interleaved;
        bool left;
        const char *log;
    };
    const fail_case cases[] = {
        {"closed connection", true, true, "writev fail for [Broken pipe].ssrc:0xcafe0002"},
        {"UDP port gone", false, true, "writev fail.ssrc:0xcafe0001 packetIndex:0"},
        {"not a socket", false, false, "writev fail.ssrc:0xcafe0001 packetIndex:0"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.what);
        krv_write_file(root_.path("/sim/syslog.log"), "");
        // One peer each for the video and the audio sink, gone before anything is sent.
        stream_pair t[2];
        dgram_pair u[2];
        int pipefd[2];
        ASSERT_EQ(0, pipe(pipefd));
        int fd[2];
        for (int k = 0; k < 2; k++) {
            fd[k] = c.interleaved ? t[k].fd[0] : c.left ? u[k].fd[0] : pipefd[1];
            close(t[k].fd[1]);
            t[k].fd[1] = -1;
            close(u[k].fd[1]);
            u[k].fd[1] = -1;
        }
        stream_sink_t *video = c.interleaved ? tcp(fd[0]) : udp(fd[0]);
        stream_sink_t *audio = c.interleaved ? tcp(fd[1], "/1/trackID=1", 2) : udp(fd[1], "/1/trackID=1");
        if (c.interleaved)
            video->u.rtp_tsink.started = 1;
        else
            video->u.rtp_usink.started = 1;
        bytes nal = body(nal265(1, 100));
        audio_frame_t a{};
        a.len = 100;

        testing::internal::CaptureStderr();
        if (c.interleaved) {
            EXPECT_EQ(-1, send_h265_pack_rtptcp(-1, 0, 1, (int)nal.size(), 0, nal.data(), &video->u.rtp_tsink));
            EXPECT_EQ(-1, send_aac_frame_rtptcp(&a, &audio->u.rtp_tsink));
        } else {
            EXPECT_EQ(-1, send_h265_pack_rtpudp(-1, 0, 1, (int)nal.size(), 0, nal.data(), &video->u.rtp_usink));
            EXPECT_EQ(-1, send_aac_frame_rtpudp(&a, &audio->u.rtp_usink));
        }
        std::string err = testing::internal::GetCapturedStderr();
        std::string log = krv_read_file(root_.path("/sim/syslog.log"));
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        // Both failures are logged once each, at the priority of their cause.
        int info = 0, error = 0;
        for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = log.substr(at, end - at);
            if (line.find("writev fail") == std::string::npos)
                continue;
            info += line.find("<6>") != std::string::npos;
            error += line.find("<3>") != std::string::npos;
        }
        EXPECT_EQ(c.left ? 2 : 0, info) << log;
        EXPECT_EQ(c.left ? 0 : 2, error) << log;
        if (c.left)
            EXPECT_EQ("", err);
        else
            EXPECT_NE(std::string::npos, err.find("writev fail for: Socket operation on non-socket")) << err;
        for (stream_sink_t *s : {video, audio}) {
            if (s->type == SINK_TYPE_RTP_UDP)
                EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, s->u.rtp_usink.ssrc, s));
            else
                EXPECT_EQ(0, rtp_destroy_tcpsink(0, s->u.rtp_tsink.ssrc, s->u.rtp_tsink.channel, s));
        }
        sinks_.clear();
        close(pipefd[0]);
        close(pipefd[1]);
    }
}

namespace
{

// Reads everything a stalled connection's writer still holds, pushing it on as the player
// reads: the "$"-framed packets, each without its framing, and their channels.
std::vector<bytes> drain_stalled(const stream_pair &t, rtp_conn_out *conn, std::vector<int> *channels)
{
    bytes all, buf(65536);
    for (int idle = 0; idle < 3;) {
        int kept = rtp_conn_out_flush(conn);
        ssize_t n = recv(t.fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0)
            all.insert(all.end(), buf.begin(), buf.begin() + n);
        idle = kept == 0 && n <= 0 ? idle + 1 : 0;
        if (kept < 0)
            break;
    }
    std::vector<bytes> out;
    for (size_t pos = 0; pos + 4 <= all.size();) {
        EXPECT_EQ('$', all[pos]);
        size_t len = (size_t)(all[pos + 2] << 8 | all[pos + 3]);
        channels->push_back(all[pos + 1]);
        out.emplace_back(all.begin() + (long)pos + 4, all.begin() + (long)std::min(all.size(), pos + 4 + len));
        pos += 4 + len;
    }
    return out;
}

} // namespace

// The interleaved sinks of one frame send from one shared image of it, each stamped with its
// own channel, sequence numbers and ssrc just before it goes: every sink's packets are byte for
// byte those a UDP sink with the same ssrc and counter sends (the datagrams are built apart),
// on its own channel; a sink that starts at the key frame sends from the SPS on; and what a
// stalled connection keeps of a frame stays its own after the next sinks stamped the image.
TEST_F(RtpTest, InterleavedSinksOfOneFrameEachGetTheirOwnPackets)
{
    struct viewer {
        uint32_t ssrc;
        int channel;
        uint16_t seq;
        int started;
        bool stalled;
        stream_pair t;
        dgram_pair u;
        stream_sink_t *tcp = nullptr, *udp = nullptr;
        rtp_conn_out *conn = nullptr;
        std::vector<bytes> want{}, got{};
        std::vector<int> channels{};
    };
    viewer v[3] = {{0x11110001, 0, 100, 1, true, {}, {}},
                   {0x22220002, 2, 65530, 0, false, {}, {}},
                   {0x33330003, 4, 7, 1, false, {}, {}}};
    for (viewer &w : v) {
        if (w.stalled) {
            int small = 4096;
            setsockopt(w.t.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            setsockopt(w.t.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            int fl = fcntl(w.t.fd[0], F_GETFL);
            fcntl(w.t.fd[0], F_SETFL, fl | O_NONBLOCK);
            w.conn = rtp_conn_out_open(w.t.fd[0]); // as the connection's worker does
        }
        w.tcp = keep(rtp_create_tcpsink(w.t.fd[0], w.ssrc, w.channel, "/1/trackID=0", nullptr));
        w.udp = keep(rtp_create_udpsink2(nullptr, 5000, w.u.fd[0], w.ssrc, "/1/trackID=0"));
        w.tcp->u.rtp_tsink.seq = w.udp->u.rtp_usink.seq = w.seq;
        w.tcp->u.rtp_tsink.started = w.udp->u.rtp_usink.started = w.started;
    }
    std::vector<bytes> frames = {concat({nal264(1, 3000)})}; // before the key frame
    for (const bytes &f : mixed_frames())
        frames.push_back(f);
    uint64_t pts = 9000;
    for (const bytes &frame : frames) {
        venc_frame_desc_t d = put_frame(frame, 0, pts += 3000);
        ASSERT_EQ(0, send_h264_pack(0, &d));
        for (viewer &w : v) {
            std::vector<bytes> u = w.u.drain();
            w.want.insert(w.want.end(), u.begin(), u.end());
            if (!w.stalled) {
                std::vector<bytes> t = w.t.drain(&w.channels);
                w.got.insert(w.got.end(), t.begin(), t.end());
            }
        }
        if (frame.size() > 100000) {
            EXPECT_GT(rtp_conn_out_kept(v[0].conn), 0u) << "the stalled connection keeps part of the key frame";
        }
    }
    v[0].got = drain_stalled(v[0].t, v[0].conn, &v[0].channels);
    for (viewer &w : v) {
        SCOPED_TRACE(w.channel);
        ASSERT_FALSE(w.want.empty());
        ASSERT_EQ(w.want.size(), w.got.size());
        for (size_t k = 0; k < w.got.size(); k++) {
            ASSERT_TRUE(w.want[k] == w.got[k]) << "packet " << k;
            ASSERT_EQ(w.channel, w.channels[k]) << "packet " << k;
        }
        EXPECT_EQ(w.ssrc, rtp_ssrc(w.got.front()));
    }
    EXPECT_EQ(0x67, v[1].got.front()[12]); // the late sink from the key frame's SPS
    EXPECT_EQ(65530, rtp_seq(v[1].got.front()));
    EXPECT_EQ(v[0].want.size() - 3, v[1].want.size()); // the first frame's three fragments
    rtp_conn_out_forget(v[0].t.fd[0]);
}
