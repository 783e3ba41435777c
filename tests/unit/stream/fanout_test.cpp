// The fan-out: every sink of a stream gets the frame in order; a failing sink disturbs no
// other; only video failures of RTSP sinks reach the RTSP server's error hook.
#include "myrtp_fixture.h"

#include "video/krv_video.h"
#include "stream/myrtp_internal.h"
#include "config/parse_config.h"
#include "stream/websocket/websocket_sink.h"
#include "stream/websocket/ws_protocol.h"

#include <sys/socket.h>

#include <unistd.h>

#include <cstring>

namespace
{

std::vector<int> g_failed_socks;
int record_failure(int sock)
{
    g_failed_socks.push_back(sock);
    return 0;
}

class FanoutTest : public MyrtpTest {
protected:
    void SetUp() override
    {
        MyrtpTest::SetUp();
        g_failed_socks.clear();
        fanout_set_mediasend_err_handler(record_failure);
    }
    bytes idr_ = concat({nal264(7, 20), nal264(8, 6), nal264(5, 3000)});
};

std::string syslog_text(const KrvTestRoot &root)
{
    return krv_read_file(root.path("/sim/syslog.log"));
}

TEST_F(FanoutTest, FailingSinkDoesNotDisturbTheOthers)
{
    dgram_pair good1, bad, good2;
    close(bad.fd[1]); // the client end is gone: every send fails
    bad.fd[1] = -1;
    stream_sink_t *s1 = rtp_create_udpsink2(nullptr, 1, good1.fd[0], 1, "/1/trackID=0");
    stream_sink_t *s2 = rtp_create_udpsink2(nullptr, 2, bad.fd[0], 2, "/1/trackID=0");
    stream_sink_t *s3 = rtp_create_tcpsink(good2.fd[0], 3, 0, "/1/trackID=0", nullptr);
    stream_pair tcp;
    s3->u.rtp_tsink.sock = tcp.fd[0];
    venc_frame_desc_t f = put_frame(idr_);
    EXPECT_EQ(0, send_h264_pack(0, &f));
    EXPECT_EQ(5u, good1.drain().size()); // SPS, PPS, 3 FU-A fragments
    EXPECT_EQ(5u, tcp.drain().size());
    EXPECT_EQ(std::vector<int>{bad.fd[0]}, g_failed_socks);
    EXPECT_NE(std::string::npos, syslog_text(root_).find("send_h264_pack_rtpudp return -1"));
    // The failing sink stays and is tried again with the next frame.
    EXPECT_EQ(0, send_h264_pack(0, &f));
    EXPECT_EQ(2u, g_failed_socks.size());
    EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, s1));
    EXPECT_EQ(0, rtp_destroy_udpsink2(2, 0, 2, s2));
    EXPECT_EQ(0, rtp_destroy_tcpsink(good2.fd[0], 3, 0, s3));
}

TEST_F(FanoutTest, AudioFailureIsOnlyLogged)
{
    dgram_pair bad;
    close(bad.fd[1]);
    bad.fd[1] = -1;
    stream_sink_t *a = rtp_create_udpsink2(nullptr, 1, bad.fd[0], 1, "/1/trackID=1");
    audio_frame_t frame{};
    frame.len = 100;
    EXPECT_EQ(0, send_aac_frame(0, &frame));
    g_media_config.gConfig_aeformat = 19;
    EXPECT_EQ(0, send_g711a_frame(0, &frame));
    EXPECT_TRUE(g_failed_socks.empty());
    std::string log = syslog_text(root_);
    EXPECT_NE(std::string::npos, log.find("send_aac_frame_rtpudp return -1"));
    EXPECT_NE(std::string::npos, log.find("send_g711a_frame_rtpudp return -1"));
    EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, a));
}

TEST_F(FanoutTest, SinksOfKindsACodecDoesNotServe)
{
    stream_sink_t *sdk = sdk_create_tcpsink(9, 0, 1, 0);
    stream_sink_t *ts = ts_create_sink(1);
    stream_sink_t *ndi = ndi_create_sink(0, 1);
    bytes h265 = concat({nal265(32, 20), nal265(33, 30), nal265(34, 6), nal265(19, 500)});
    venc_frame_desc_t f = put_frame(h265);
    EXPECT_EQ(0, send_h265_pack(0, &f));
    std::string log = syslog_text(root_);
    EXPECT_NE(std::string::npos, log.find(" wrong sink type 0x13579b03"));
    EXPECT_NE(std::string::npos, log.find(" wrong sink type 0x13579b0a"));
    EXPECT_EQ(std::string::npos, log.find(" wrong sink type 0x13579b0c"));
    // MJPEG passes over other kinds without a word.
    bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    venc_frame_desc_t j = put_frame(jpeg);
    EXPECT_EQ(0, send_mjpeg_pack(0, &j));
    EXPECT_EQ(log, syslog_text(root_).substr(0, log.size()));
    EXPECT_EQ(std::string::npos, syslog_text(root_).find("wrong sink type", log.size()));
    EXPECT_EQ(0, sdk_destroy_tcpsink(sdk));
    EXPECT_EQ(0, ts_destroy_sink(ts));
    EXPECT_EQ(0, ndi_destroy_sink(ndi));
}

TEST_F(FanoutTest, AudioIsWantedByAnySinkButAnNdiSinkWithoutReceivers)
{
    EXPECT_FALSE(fanout_audio_wanted(0));
    EXPECT_FALSE(fanout_audio_wanted(7)); // no such slot
    stream_sink_t *ndi = ndi_create_sink(0, 2); // NDI is not running here: no receiver
    EXPECT_FALSE(fanout_audio_wanted(0));
    dgram_pair viewer;
    stream_sink_t *a = rtp_create_udpsink2(nullptr, 1, viewer.fd[0], 1, "/1/trackID=1");
    EXPECT_TRUE(fanout_audio_wanted(0));
    EXPECT_FALSE(fanout_audio_wanted(1));
    stream_sink_t *video = rtp_create_udpsink2(nullptr, 2, viewer.fd[0], 2, "/2/trackID=0");
    EXPECT_FALSE(fanout_audio_wanted(1)); // a video sink takes no audio
    EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, a));
    EXPECT_FALSE(fanout_audio_wanted(0));
    EXPECT_EQ(0, rtp_destroy_udpsink2(2, 0, 2, video));
    EXPECT_EQ(0, ndi_destroy_sink(ndi));
}

TEST_F(FanoutTest, OtherSlotsAndStreamsAreApart)
{
    dgram_pair main, sub;
    stream_sink_t *m = rtp_create_udpsink2(nullptr, 1, main.fd[0], 1, "/1/trackID=0");
    stream_sink_t *s = rtp_create_udpsink2(nullptr, 2, sub.fd[0], 2, "/2/trackID=0");
    venc_frame_desc_t f = put_frame(idr_, 1);
    EXPECT_EQ(0, send_h264_pack(1, &f));
    EXPECT_TRUE(main.drain().empty());
    EXPECT_EQ(5u, sub.drain().size());
    EXPECT_EQ(0, send_h264_pack(7, &f)); // no such slot: nothing
    EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, m));
    EXPECT_EQ(0, rtp_destroy_udpsink2(2, 0, 2, s));
}

// A live-view client whose stream changes to a codec its view cannot carry is told why in one
// close frame and let go (its connection shut down), never left open and silent; the frames
// themselves never reach it.
TEST_F(FanoutTest, LiveViewOfACodecItCannotCarryIsClosedWithItsReason)
{
    bytes h264 = idr_;
    bytes h265 = concat({nal265(32, 20), nal265(33, 30), nal265(34, 6), nal265(19, 500)});
    bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    struct row {
        bool mjpeg_view;
        const bytes *frame;
        int (*send)(int, venc_frame_desc_t *);
        const char *why;
    } rows[] = {
        {false, &h265, send_h265_pack, "changed to H.265"},
        {false, &jpeg, send_mjpeg_pack, "changed to MJPEG"},
        {true, &h265, send_h265_pack, "changed to H.265"},
        {true, &h264, send_h264_pack, "changed to H.264"},
    };
    for (const row &r : rows) {
        stream_pair p;
        stream_sink_t *sink = r.mjpeg_view ? sdk_create_mjpeg_websocketsink_type(p.fd[0], 0, RFC6455)
                                           : sdk_create_h264_websocketsink_type(p.fd[0], 0, RFC6455);
        ASSERT_NE(sink, KRV_INVALID_SINK);
        for (int i = 0; i < 3; i++) {
            venc_frame_desc_t f = put_frame(*r.frame);
            EXPECT_EQ(0, r.send(0, &f));
        }
        std::string got;
        char buf[4096];
        timeval tv{2, 0};
        setsockopt(p.fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (ssize_t n; (n = recv(p.fd[1], buf, sizeof buf, 0)) > 0;)
            got.append(buf, (size_t)n);
        // Everything until the end of the connection: one close frame, status 1003, the reason.
        ASSERT_GE(got.size(), 4u) << r.why;
        EXPECT_EQ((uint8_t)got[0], 0x88) << r.why;
        EXPECT_EQ((size_t)(uint8_t)got[1], got.size() - 2) << r.why;
        EXPECT_EQ(((uint8_t)got[2] << 8) | (uint8_t)got[3], 1003) << r.why;
        EXPECT_NE(got.find(r.why), std::string::npos) << got.substr(4);
        EXPECT_EQ(std::string::npos, syslog_text(root_).find("wrong sink type")) << r.why;
        EXPECT_EQ(0, sdk_destroy_websocketsink(sink));
    }
}

// A sink whose every frame fails (an SDK client whose queue stays full) is told once, not once
// per frame.
TEST_F(FanoutTest, AFailureOnEveryFrameIsToldOnce)
{
    stream_pair p;
    stream_sink_t *sdk = sdk_create_tcpsink(p.fd[0], 0, 1, 0);
    rtp_set_sendq_query(sendq_over_sdk_limit);
    for (int i = 0; i < 30; i++) {
        venc_frame_desc_t f = put_frame(idr_);
        EXPECT_EQ(0, send_h264_pack(0, &f));
    }
    rtp_set_sendq_query(nullptr);
    EXPECT_EQ(krv_count_of(syslog_text(root_), "send_h264_pack_sdktcp return -1"), 1u);
    EXPECT_EQ(0, sdk_destroy_tcpsink(sdk));
}

// A viewer described before its stream changed codec, picture size or profile is ended (once)
// and gets no frame of the new form; one described after, and a change no description names
// (bit rate, frame rate, GOP), keep playing; the other stream's viewers are not touched.
TEST_F(FanoutTest, ViewersDescribedUnderAnOlderVideoFormAreEnded)
{
    struct change {
        const char *name;
        void (*apply)();
        bool ends;
    };
    const change kChanges[] = {
        {"codec", [] { g_media_config.gConfig_enType[0] = 265; }, true},
        {"picture size", [] { g_media_config.gConfig_size[0] = 36; }, true},
        {"profile", [] { g_media_config.gConfig_profile = 2; }, true},
        {"bit rate", [] { g_media_config.gConfig_bitRate[0] = 2000; }, false},
        {"frame rate", [] { g_media_config.gConfig_frameRate[0] = 25; }, false},
        {"GOP", [] { g_media_config.gConfig_frameInterval[0] = 60; }, false},
        {"the other stream's codec", [] { g_media_config.gConfig_enType[1] = 265; }, false},
    };
    for (const change &c : kChanges) {
        SCOPED_TRACE(c.name);
        g_media_config = media_config_t{};
        video_form_reset();
        g_failed_socks.clear();
        video_form_note();
        dgram_pair before, after;
        stream_sink_t *old_sink = rtp_create_udpsink2(nullptr, 1, before.fd[0], 1, "/1/trackID=0");
        venc_frame_desc_t f = put_frame(idr_);
        EXPECT_EQ(0, send_h264_pack(0, &f));
        EXPECT_EQ(5u, before.drain().size());
        c.apply();
        video_form_note();
        stream_sink_t *new_sink = rtp_create_udpsink2(nullptr, 2, after.fd[0], 2, "/1/trackID=0");
        EXPECT_EQ(0, send_h264_pack(0, &f));
        EXPECT_EQ(0, send_h264_pack(0, &f));
        EXPECT_EQ(c.ends ? 0u : 10u, before.drain().size());
        EXPECT_EQ(c.ends ? std::vector<int>{before.fd[0]} : std::vector<int>{}, g_failed_socks);
        EXPECT_EQ(10u, after.drain().size());
        EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, old_sink));
        EXPECT_EQ(0, rtp_destroy_udpsink2(2, 0, 2, new_sink));
    }
    // A session described before a change plays with the generation of its description.
    g_media_config = media_config_t{};
    video_form_reset();
    g_failed_socks.clear();
    video_form_note();
    uint32_t described = video_form_generation();
    g_media_config.gConfig_enType[0] = 265;
    video_form_note();
    dgram_pair late;
    stream_sink_t *sink = rtp_create_udpsink2(nullptr, 1, late.fd[0], 1, "/1/trackID=0");
    sink_set_video_form(sink, described);
    bytes h265 = concat({nal265(32, 20), nal265(33, 30), nal265(34, 6), nal265(19, 500)});
    venc_frame_desc_t f = put_frame(h265);
    EXPECT_EQ(0, send_h265_pack(0, &f));
    EXPECT_TRUE(late.drain().empty());
    EXPECT_EQ(std::vector<int>{late.fd[0]}, g_failed_socks);
    EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 1, sink));
}

} // namespace
