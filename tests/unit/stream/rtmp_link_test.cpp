// The RTMP publisher's pieces without a server: what its packets carry on the wire (captured
// from a socket pair standing in for the connection), the H.264 sender, the control calls,
// the log form of push URLs and the rewrite of the enable lines.
#include "myrtp_fixture.h"

#include "config/parse_config.h"
#include "stream/rtmp/rtmp_internal.h"
#include "stream/rtmp_audio.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// One RTMP message read back from the wire: chunk header fields and the body (single-chunk
// messages of the default chunk size 128, or a full header followed by continuation chunks).
struct message {
    int fmt, csid, type;
    uint32_t ts, stream_id;
    bytes body;
};

// The messages of an RTMP byte stream (see RtmpLink::messages).
std::vector<message> parse_messages(const bytes &w);

class RtmpLink : public MyrtpTest
{
protected:
    void SetUp() override
    {
        MyrtpTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        conn_ = rtmp_link_new("rtmp://127.0.0.1:1935/live/stream1");
        ASSERT_NE(conn_, nullptr);
        conn_->rtmp->m_sb.sb_socket = fd_[0];
        conn_->rtmp->m_stream_id = 1;
        g_media_config.gConfig_samplerate = 48000;
    }
    void TearDown() override
    {
        conn_->rtmp->m_sb.sb_socket = -1;
        rtmp_link_free(conn_);
        close(fd_[0]);
        close(fd_[1]);
        memset(venc_sps_len, 0, sizeof venc_sps_len);
        memset(venc_pps_len, 0, sizeof venc_pps_len);
        MyrtpTest::TearDown();
    }
    bytes wire()
    {
        bytes out;
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(fd_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }
    // The messages on the wire.
    std::vector<message> messages() { return parse_messages(wire()); }

    int fd_[2] = {-1, -1};
    rtmp_connection *conn_ = nullptr;
};

// The messages of an RTMP byte stream: single-chunk messages of the default chunk size 128,
// or a full header followed by continuation chunks; medium headers reuse the last length.
std::vector<message> parse_messages(const bytes &w)
{
    std::vector<message> out;
    size_t at = 0;
    uint32_t len = 0;
    int type = 0;
    uint32_t sid = 0;
    while (at < w.size()) {
        message m{};
        m.fmt = w[at] >> 6;
        m.csid = w[at] & 0x3f;
        at++;
        if (m.fmt <= 2) {
            m.ts = (uint32_t)w[at] << 16 | w[at + 1] << 8 | w[at + 2];
            at += 3;
        }
        if (m.fmt <= 1) {
            len = (uint32_t)w[at] << 16 | w[at + 1] << 8 | w[at + 2];
            type = w[at + 3];
            at += 4;
        }
        if (m.fmt == 0) {
            memcpy(&sid, &w[at], 4);
            at += 4;
        }
        // Times from 0xFFFFFF on (the monotonic clock after 4.6 hours of uptime) follow
        // the header as a 4-byte extended time, repeated after each continuation header.
        bool extended = m.fmt <= 2 && m.ts == 0xFFFFFF;
        if (extended) {
            if (at + 4 > w.size())
                break;
            m.ts = (uint32_t)w[at] << 24 | w[at + 1] << 16 | w[at + 2] << 8 | w[at + 3];
            at += 4;
        }
        m.type = type;
        m.stream_id = sid;
        uint32_t left = len;
        while (left > 0 && at < w.size()) {
            uint32_t chunk = left < 128 ? left : 128;
            chunk = (uint32_t)std::min<size_t>(chunk, w.size() - at);
            m.body.insert(m.body.end(), w.begin() + (long)at, w.begin() + (long)(at + chunk));
            at += chunk;
            left -= chunk;
            if (left > 0)
                at += extended ? 5 : 1; // the continuation chunk's basic header
        }
        out.push_back(m);
    }
    return out;
}

TEST_F(RtmpLink, AudioHeaderAndFramesOnChannelFour)
{
    rtmp_send_aac_header(conn_);
    uint8_t aac[] = {1, 2, 3};
    rtmp_send_aac_data(conn_, aac, sizeof aac, 40);
    g_media_config.gConfig_samplerate = 44100;
    rtmp_send_aac_header(conn_);
    auto m = messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].fmt, 0);
    EXPECT_EQ(m[0].csid, 4);
    EXPECT_EQ(m[0].type, 8);
    EXPECT_EQ(m[0].stream_id, 1u);
    EXPECT_EQ(m[0].body, (bytes{0xAF, 0x00, 0x11, 0x90}));
    EXPECT_EQ(m[1].fmt, 1);
    EXPECT_EQ(m[1].body, (bytes{0xAF, 0x01, 1, 2, 3}));
    EXPECT_EQ(m[2].body, (bytes{0xAF, 0x00, 0x12, 0x10}));
}

TEST_F(RtmpLink, MetadataAndAvcSequenceHeader)
{
    bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9}, pps = {0x68, 0xEE, 0x3C, 0x80};
    memcpy(venc_sps[0], sps.data(), sps.size());
    venc_sps_len[0] = (uint16_t)sps.size();
    memcpy(venc_pps[0], pps.data(), pps.size());
    venc_pps_len[0] = (uint16_t)pps.size();
    rtmp_send_video_headers(conn_, 0);
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, 18);
    std::string meta(m[0].body.begin(), m[0].body.end());
    EXPECT_EQ(meta.rfind(std::string("\x02\x00\x0d@setDataFrame\x02\x00\x0aonMetaData\x03", 29), 0), 0u);
    EXPECT_NE(meta.find(std::string("\x00\x09\x63opyright\x02\x00\x08quillmar", 21)), std::string::npos);
    int w = 0, h = 0;
    get_stream_pic_size(0, &w, &h);
    uint8_t num[9];
    amf_put_number(num, w);
    EXPECT_NE(meta.find(std::string("\x00\x05width", 7) + std::string((char *)num, 9)), std::string::npos);
    amf_put_number(num, 7);
    EXPECT_NE(meta.find(std::string("videocodecid") + std::string((char *)num, 9)), std::string::npos);
    EXPECT_EQ(meta.substr(meta.size() - 3), std::string("\x00\x00\x09", 3));
    EXPECT_EQ(m[1].type, 9);
    bytes avc = {0x17, 0, 0, 0, 0, 0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x06};
    avc.insert(avc.end(), sps.begin(), sps.end());
    avc.insert(avc.end(), {0x01, 0x00, 0x04});
    avc.insert(avc.end(), pps.begin(), pps.end());
    EXPECT_EQ(m[1].body, avc);
}

TEST_F(RtmpLink, VideoSenderSendsSlicesOnlyStampedOnTheMonotonicClock)
{
    const rtmp_link_test_ops none{nullptr, nullptr};
    rtmp_link_test_install(&none);
    g_rtmp_video_started = 0;
    bytes frame = concat({nal264(7, 10), nal264(8, 4), nal264(6, 5), nal264(5, 300)});
    venc_frame_desc_t f = put_frame(frame);
    rtmp_sink_t sink{1, conn_};
    conn_->avc_header_sent = true; // connected with the parameter sets stored
    EXPECT_EQ(send_h264_pack_rtmpclient(&f, &sink), 0);
    venc_frame_desc_t p = put_frame(nal264(1, 40));
    EXPECT_EQ(send_h264_pack_rtmpclient(&p, &sink), 0);
    EXPECT_EQ(g_rtmp_video_started.load(), 1);
    EXPECT_NE(g_rtmp_video_clock.load(), 0u);
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, 9);
    bytes key = {0x17, 0x01, 0, 0, 0, 0, 0, 0x01, 0x2C};
    EXPECT_EQ(bytes(m[0].body.begin(), m[0].body.begin() + 9), key);
    EXPECT_EQ(m[0].body.size(), 9u + 300);
    EXPECT_EQ(m[1].body[0], 0x27);
    rtmp_link_test_install(nullptr);
}

// Frames the pump hands over within one millisecond (a pump catching up after a stall, the
// first frames of a publish) each get a later time stamp than the one before on that link.
TEST_F(RtmpLink, EveryPictureOfALinkIsStampedLaterThanTheOneBefore)
{
    const rtmp_link_test_ops none{nullptr, nullptr};
    rtmp_link_test_install(&none);
    conn_->avc_header_sent = true;
    rtmp_sink_t sink{1, conn_};
    venc_frame_desc_t key = put_frame(concat({nal264(7, 10), nal264(8, 4), nal264(5, 60)}));
    EXPECT_EQ(send_h264_pack_rtmpclient(&key, &sink), 0);
    for (int i = 0; i < 4; i++) {
        venc_frame_desc_t p = put_frame(nal264(1, 40));
        EXPECT_EQ(send_h264_pack_rtmpclient(&p, &sink), 0);
    }
    auto m = messages();
    ASSERT_EQ(m.size(), 5u);
    for (size_t i = 1; i < m.size(); i++)
        EXPECT_GT((int32_t)(m[i].ts - m[i - 1].ts), 0) << "frame " << i << " at " << m[i].ts;
    // The audio follows the clock of the last picture sent.
    EXPECT_EQ(g_rtmp_video_clock.load(), m.back().ts);
    rtmp_link_test_install(nullptr);

    struct {
        std::vector<uint32_t> clock, want;
    } cases[] = {
        {{0, 0, 1}, {0, 1, 2}},                                      // the first at the clock's start
        {{5000, 5000, 5000, 5040}, {5000, 5001, 5002, 5040}},        // three in one ms
        {{5000, 4990, 5003}, {5000, 5001, 5003}},                    // a clock read that lies behind
        {{0xFFFFFFFF, 0xFFFFFFFF, 0, 30}, {0xFFFFFFFF, 0, 1, 30}},   // across the 32-bit wrap
    };
    for (auto &c : cases) {
        rtmp_connection *link = rtmp_link_new("rtmp://127.0.0.1/live/stream1");
        std::vector<uint32_t> got;
        for (uint32_t ms : c.clock)
            got.push_back(rtmp_link_video_stamp(link, ms));
        EXPECT_EQ(got, c.want);
        rtmp_link_free(link);
    }
}

// A link that connects while no parameter sets are stored (the pump cleared them on resuming
// after a pause) sends no picture before its AVC header, and that header goes out just
// before the first key frame: from the sets the frame carries, or else the stored ones.
TEST_F(RtmpLink, LinkWithoutStoredSetsStartsAtAKeyFrameAfterItsHeader)
{
    const rtmp_link_test_ops none{nullptr, nullptr};
    rtmp_link_test_install(&none);
    bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9}, pps = {0x68, 0xEE, 0x3C, 0x80};
    auto with_code = [](const bytes &b) { return concat({bytes{0, 0, 0, 1}, b}); };
    struct {
        const char *name;
        bool frame_sets;  // the key frame carries its SPS and PPS
        bool stored_sets; // the pump has stored them by then
    } cases[] = {{"sets in the key frame", true, false}, {"stored sets", false, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        rtmp_connection *link = conn_;
        link->avc_header_sent = false;
        link->video_stamped = false;
        memset(venc_sps_len, 0, sizeof venc_sps_len);
        memset(venc_pps_len, 0, sizeof venc_pps_len);
        rtmp_send_video_headers(link, 0);
        auto m = messages();
        ASSERT_EQ(m.size(), 1u); // the metadata alone
        EXPECT_EQ(m[0].type, 18);
        g_rtmp_video_started = 0;
        rtmp_sink_t sink{1, link};
        venc_frame_desc_t p = put_frame(nal264(1, 40));
        EXPECT_EQ(send_h264_pack_rtmpclient(&p, &sink), 0);
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(g_rtmp_video_started.load(), 0); // the audio still waits too
        if (c.stored_sets) {
            memcpy(venc_sps[0], sps.data(), sps.size());
            venc_sps_len[0] = (uint16_t)sps.size();
            memcpy(venc_pps[0], pps.data(), pps.size());
            venc_pps_len[0] = (uint16_t)pps.size();
        }
        bytes frame = c.frame_sets ? concat({with_code(sps), with_code(pps), nal264(5, 60)}) : nal264(5, 60);
        venc_frame_desc_t k = put_frame(frame);
        EXPECT_EQ(send_h264_pack_rtmpclient(&k, &sink), 0);
        m = messages();
        ASSERT_EQ(m.size(), 2u);
        bytes avc = {0x17, 0, 0, 0, 0, 0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x06};
        avc.insert(avc.end(), sps.begin(), sps.end());
        avc.insert(avc.end(), {0x01, 0x00, 0x04});
        avc.insert(avc.end(), pps.begin(), pps.end());
        EXPECT_EQ(m[0].body, avc);
        EXPECT_EQ(m[1].body[0], 0x17);
        EXPECT_LE((int32_t)(m[0].ts - m[1].ts), 0);
        EXPECT_EQ(g_rtmp_video_started.load(), 1);
        // Later frames go out as they come.
        venc_frame_desc_t p2 = put_frame(nal264(1, 40));
        EXPECT_EQ(send_h264_pack_rtmpclient(&p2, &sink), 0);
        EXPECT_EQ(messages().size(), 1u);
    }
    rtmp_link_test_install(nullptr);
}

// The video flag is shared by both streams: pictures of the other stream's link do not start
// the audio of a link whose own video has not begun; its first audio frame follows its
// first picture.
TEST_F(RtmpLink, AudioOfANewPublishWaitsForItsOwnFirstPicture)
{
    set_g_rtmp_aac_timestamp_flag(0, 0);
    conn_->video = true;
    conn_->avc_header_sent = true;
    g_rtmp_video_clock = 5000; // the other link's video runs
    g_rtmp_video_started = 1;
    rtmp_sink_t video{1, conn_}, audio{1, conn_};
    audio_frame_t a{};
    a.len = 7 + 20;
    memset(a.data, 0xff, 7);
    EXPECT_EQ(send_aac_frame_rtmpclient(&a, &audio), 0);
    EXPECT_TRUE(messages().empty());
    venc_frame_desc_t k = put_frame(nal264(5, 60));
    EXPECT_EQ(send_h264_pack_rtmpclient(&k, &video), 0);
    EXPECT_EQ(send_aac_frame_rtmpclient(&a, &audio), 0);
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, 9);
    EXPECT_EQ(m[1].type, 8);
    EXPECT_EQ(g_rtmp_aac_timestamp_flag[0].load(), 1);
    set_g_rtmp_aac_timestamp_flag(0, 0);
}

TEST_F(RtmpLink, VideoSenderFailsWhenTheQueueCannotBeRead)
{
    rtmp_connection *idle = rtmp_link_new("rtmp://127.0.0.1/live/stream1");
    rtmp_sink_t sink{1, idle};
    venc_frame_desc_t f = put_frame(nal264(1, 40));
    EXPECT_EQ(send_h264_pack_rtmpclient(&f, &sink), -1);
    EXPECT_NE(krv_read_file(root_.path("/sim/syslog.log")).find("ioctl SIOCOUTQ fail for [Bad file descriptor]"),
              std::string::npos);
    rtmp_link_free(idle);
    // The teardown of a link that is not the stream's current one frees nothing.
    EXPECT_EQ(rtmp_link_teardown(0, conn_), 0);
    EXPECT_EQ(rtmp_link_teardown(5, conn_), 0);
}

TEST_F(RtmpLink, PushUrlsAreLoggedWithoutTheirKey)
{
    struct row {
        const char *url, *shown;
    } rows[] = {
        {"rtmp://192.168.100.200:1935/live/stream1", "rtmp://192.168.100.200:1935"},
        {"rtmps://live.example.net/app/SECRETKEY?x=1", "rtmps://live.example.net"},
        {"rtmp://user:pw@host:1936/live/key", "rtmp://host:1936"},
        {"no url", ""},
        {"", ""},
    };
    for (const row &r : rows) {
        char out[128];
        rtmp_url_for_log(r.url, out, sizeof out);
        EXPECT_STREQ(out, r.shown) << r.url;
    }
}

TEST_F(RtmpLink, LinkControlRefusesWhatItCannotDo)
{
    EXPECT_EQ(set_rtmp_link_func(0, 2), -1);
    EXPECT_EQ(set_rtmp_link_func(2, 1), -1);
    EXPECT_EQ(open_rtmp_link(2), -1);
    EXPECT_EQ(close_rtmp_link(3), -1);
    EXPECT_EQ(set_rtmp_link_func(0, 0), 0);
    EXPECT_EQ(set_rtmp_link_func(0, 1), 0);
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    EXPECT_NE(log.find("error: stream:2"), std::string::npos);
    EXPECT_NE(log.find("rtmp stream >= HI_NET_DEV_STREAM_3"), std::string::npos);
    EXPECT_NE(log.find("rtmp stream >= NUM_RTMP_STREAM"), std::string::npos);
    EXPECT_NE(log.find("leave ret = -1, stream=0, status=2"), std::string::npos);
}

TEST_F(RtmpLink, EnableLinesFollowTheWantedEnables)
{
    krv_write_file(root_.path("/data/netport.conf"),
                   "rtmp1_en = \"0\"\nrtmp1_mrl = \"rtmp://h/live/k\"\nrtmp1_video_en = \"0\"\nrtmp1_audio_en = \"0\"\n"
                   "rtmp2_en = \"1\"\nrtmp2_video_en = \"1\"\nrtmp2_audio_en = \"1\"\nrtsp_auth_en = \"1\"\n");
    rtmp_set_wanted_enable(0, 1);
    rtmp_set_wanted_enable(1, 0);
    rtmp_set_wanted_enable(2, 1); // ignored
    EXPECT_EQ(update_rtmp_conf(), 0);
    EXPECT_EQ(krv_read_file(root_.path("/data/netport.conf")),
              "rtmp1_en = \"1\"\nrtmp1_mrl = \"rtmp://h/live/k\"\nrtmp1_video_en = \"1\"\nrtmp1_audio_en = \"1\"\n"
              "rtmp2_en = \"0\"\nrtmp2_video_en = \"0\"\nrtmp2_audio_en = \"0\"\nrtsp_auth_en = \"1\"\n");
}

TEST_F(RtmpLink, RtmpsServerWithoutSessionIsRefused)
{
    EXPECT_EQ(rtmp_tls_verify_peer(nullptr, "host"), -1);
    EXPECT_EQ(rtmp_tls_install_check(), 0); // librtmp's TLS context exists after RTMP_Init
}

// The wait before each attempt of a link that keeps failing: doubling from 1 s, capped at
// 30 s, so that a server back is published to within 35 s.
TEST(RtmpBackoff, DoublesFromOneSecondUpToThirtySeconds)
{
    const struct {
        int failures;
        unsigned ms;
    } rows[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 16000}, {6, 30000}, {7, 30000},
                {40, 30000}, {1000000, 30000}};
    for (const auto &r : rows)
        EXPECT_EQ(rtmp_backoff_ms(r.failures), r.ms) << r.failures << " failures";
}

// A connected link with its writer: the test holds the server's end of a socket pair with
// small buffers, so a server that does not read fills them at once.
class RtmpWriter : public MyrtpTest
{
protected:
    void SetUp() override
    {
        MyrtpTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        int small = 16384;
        setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        conn_ = rtmp_link_new("rtmp://127.0.0.1:1935/live/stream1");
        ASSERT_NE(conn_, nullptr);
        conn_->rtmp->m_sb.sb_socket = fd_[0]; // the writer's goodbye closes it
        conn_->rtmp->m_stream_id = 1;
        conn_->video = true;
        conn_->avc_header_sent = true;
        ASSERT_EQ(rtmp_link_start_writer(conn_, 0), 0);
    }
    void TearDown() override
    {
        rtmp_link_free(conn_);
        close(fd_[1]);
        MyrtpTest::TearDown();
    }
    // Frame k of a stream with a key frame every 30: one slice whose size tells k.
    static bool key(int k) { return k % 30 == 0; }
    int send_frame(int k)
    {
        venc_frame_desc_t f = put_frame(nal264(key(k) ? 5 : 1, 20000 + k));
        return send_h264_pack_rtmpclient(&f, &sink_);
    }
    static int frame_of(const message &m) { return (int)m.body.size() - 9 - 20000; }
    // Reads the server's end until the writer has written everything and nothing more comes.
    bytes drain()
    {
        bytes out;
        uint8_t buf[65536];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_[1], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                if (rtmp_link_queued_bytes(conn_) == 0)
                    break;
                continue;
            }
            ssize_t n = recv(fd_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    std::vector<int> video_frames(const bytes &wire)
    {
        std::vector<int> got;
        for (const message &m : parse_messages(wire))
            if (m.type == 9)
                got.push_back(frame_of(m));
        return got;
    }
    size_t log_count(const std::string &what)
    {
        std::string log = krv_read_file(root_.path("/sim/syslog.log"));
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    }

    int fd_[2] = {-1, -1};
    rtmp_connection *conn_ = nullptr;
    rtmp_sink_t sink_{1, nullptr};
};

// The pump hands frames to a link whose server reads nothing: every hand-over returns at once,
// the link holds at most its bound, and once the server reads again the video goes on from a
// key frame (the pictures in between were dropped whole).
TEST_F(RtmpWriter, AServerThatStopsReadingNeverHoldsTheSenderAndVideoResumesAtAKeyFrame)
{
    sink_.link = conn_;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int k = 0; k < 100; k++) {
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(send_frame(k), 0) << "frame " << k;
        longest = std::max(longest, std::chrono::steady_clock::now() - t);
        EXPECT_LE(rtmp_link_queued_bytes(conn_), (size_t)RTMP_AUDIO_QUEUE_MAX);
    }
    EXPECT_LT(longest, std::chrono::milliseconds(50));
    std::vector<int> first = video_frames(drain());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), 0);
    EXPECT_LT(first.back(), 99); // the queue filled: later frames were dropped
    for (size_t i = 1; i < first.size(); i++)
        EXPECT_EQ(first[i], first[i - 1] + 1); // no gap inside what was taken
    // The server reads again: frames 100 to 119 follow a dropped stretch and wait for the key
    // frame 120.
    for (int k = 100; k < 160; k++)
        EXPECT_EQ(send_frame(k), 0) << "frame " << k;
    std::vector<int> second = video_frames(drain());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), 120);
    EXPECT_EQ(second.back(), 159);
    EXPECT_EQ(log_count("the server took nothing"), 0u);
}

// A server that takes nothing for the stall limit is dropped with one line; the link then
// refuses every frame until it is torn down, and freeing it does not wait for the server.
TEST_F(RtmpWriter, AServerThatTakesNothingIsDroppedOnceAfterTheStallLimit)
{
    sink_.link = conn_;
    rtmp_link_set_stall_limit(conn_, 300);
    auto start = std::chrono::steady_clock::now();
    int k = 0, r = 0;
    while ((r = send_frame(k++)) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the pump's frame pace
    auto dropped_after = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r, -1);
    EXPECT_GE(dropped_after, std::chrono::milliseconds(300));
    EXPECT_LT(dropped_after, std::chrono::seconds(3));
    audio_frame_t a{};
    a.len = 7 + 20;
    rtmp_sink_t audio{1, conn_};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(send_frame(k++), -1);
        EXPECT_EQ(send_g711a_frame_rtmpclient(&a, &audio), -1);
    }
    EXPECT_EQ(log_count("rtmp link 0: the server took nothing"), 1u);
    auto t = std::chrono::steady_clock::now();
    rtmp_link_free(conn_);
    conn_ = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(200));
}

// A server that reads, however the writes and its reads interleave, is never dropped.
TEST_F(RtmpWriter, AServerThatReadsIsNeverDropped)
{
    sink_.link = conn_;
    rtmp_link_set_stall_limit(conn_, 300);
    std::atomic<bool> done{false};
    std::atomic<size_t> taken{0};
    std::thread server([&] {
        uint8_t buf[65536];
        while (!done) {
            pollfd p{fd_[1], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = recv(fd_[1], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    taken += (size_t)n;
            }
        }
    });
    int failed = 0;
    for (int k = 0; k < 120; k++) {
        failed += send_frame(k) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    server.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(taken.load(), 100u * 20000);
    EXPECT_EQ(log_count("the server took nothing"), 0u);
}

// A server whose connection requests go unanswered (its listen queue is full, so the kernel
// drops them): the connect gives up after the link's timeout, not after the kernel's two
// minutes of retries. Runs in a child with a network namespace of its own.
TEST(RtmpConnect, AServerThatDoesNotAnswerIsGivenUpAfterTheTimeout)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0)
                _exit(2);
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq ifr{};
            strcpy(ifr.ifr_name, "lo");
            ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
            if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
                _exit(3);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(1935);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int l = socket(AF_INET, SOCK_STREAM, 0);
            if (bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 0) != 0)
                _exit(4);
            for (int i = 0; i < 4; i++) { // never accepted: the queue is full
                int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(c, (sockaddr *)&a, sizeof a);
            }
            rtmp_connection *c = rtmp_link_new("rtmp://127.0.0.1:1935/live/stream1");
            if (!c || !RTMP_SetupURL(c->rtmp, c->url.data()))
                _exit(5);
            auto t = std::chrono::steady_clock::now();
            int ok = rtmp_connect_bounded(c->rtmp, 500);
            auto took = std::chrono::steady_clock::now() - t;
            _exit(ok == 0 && took >= std::chrono::milliseconds(450) && took < std::chrono::seconds(3) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
