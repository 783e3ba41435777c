// The sink table: which list a constructor picks, refusals, and what destructors accept.
#include "myrtp_fixture.h"

#include "video/krv_video.h"
#include "config/parse_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{

class SinkTest : public MyrtpTest {};

// One row: the path given to the constructors, then the slot and the list, video or audio, in
// which the sink has to appear.
struct path_case {
    const char *mri;
    int slot;
    bool video;
};

// The path is matched by the part it contains, not as a whole. The last row holds both
// /2/trackID=0 and /1/trackID=1 and goes to slot 0 audio, so the order of the table decides and
// not the position in the text.
TEST_F(SinkTest, RtpPathsPickSlotAndListInTableOrder)
{
    const path_case cases[] = {
        {"rtsp://cam/1/trackID=0", 0, true},
        {"rtsp://cam/1/trackID=1", 0, false},
        {"rtsp://cam/2/trackID=0", 1, true},
        {"rtsp://cam/2/trackID=1", 1, false},
        {"rtsp://cam/3/trackID=0", 2, true},
        {"rtsp://cam/3/trackID=1", 2, false},
        {"x/2/trackID=0/1/trackID=1", 0, false}, // the earlier row wins
    };
    for (const path_case &c : cases) {
        stream_sink_t *u = rtp_create_udpsink2(nullptr, 5000, 7, 0x1234, c.mri);
        stream_sink_t *t = rtp_create_tcpsink(8, 0x5678, 2, c.mri, nullptr);
        ASSERT_NE(KRV_INVALID_SINK, u) << c.mri;
        ASSERT_NE(KRV_INVALID_SINK, t) << c.mri;
        // A list keeps the order of creation, UDP sink first here. Both sinks are destroyed at the
        // end of each round, as this exact comparison would otherwise meet leftovers in the next
        // test of the same list.
        std::vector<stream_sink_t *> expected = {u, t};
        EXPECT_EQ(expected, list_sinks(c.slot, c.video)) << c.mri;
        EXPECT_EQ(c.slot, u->u.rtp_usink.stream);
        EXPECT_EQ(c.slot, t->u.rtp_tsink.stream);
        EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, 0x1234, u));
        EXPECT_EQ(0, rtp_destroy_tcpsink(8, 0x5678, 2, t));
    }
}

TEST_F(SinkTest, UnknownPathIsRefused)
{
    // No row exists for stream 4. Refusal is reported as KRV_INVALID_SINK, so callers have to
    // compare with that value.
    EXPECT_EQ(KRV_INVALID_SINK, rtp_create_udpsink2(nullptr, 5000, 7, 1, "rtsp://cam/4/trackID=0"));
    EXPECT_EQ(KRV_INVALID_SINK, rtp_create_tcpsink(8, 1, 0, "rtsp://cam/4/trackID=0", nullptr));
    EXPECT_EQ(KRV_INVALID_SINK, rtp_create_udpsink2(nullptr, 5000, 7, 1, nullptr));
}

TEST_F(SinkTest, RtpTemplates)
{
    stream_sink_t *v = rtp_create_udpsink2(nullptr, 5000, 7, 0xA1B2C3D4, "/1/trackID=0");
    stream_sink_t *a = rtp_create_tcpsink(8, 0x01020304, 2, "/1/trackID=1", nullptr);
    // The starting sequence number differs: 1 for the video sink, 0 for the audio sink.
    EXPECT_EQ(1, v->u.rtp_usink.seq);
    EXPECT_EQ(0, a->u.rtp_tsink.seq);
    EXPECT_EQ(0x80, v->u.rtp_usink.hdr.vpxcc);
    EXPECT_EQ(96, v->u.rtp_usink.hdr.mpt);
    // The template holds the ssrc in network byte order, ready to send, while constructors and
    // destructors take it in host order.
    EXPECT_EQ(htonl(0xA1B2C3D4), v->u.rtp_usink.hdr.ssrc);
    // The top bit is the RTP marker and the low seven bits are the payload type: 0x80 | 104 = 232.
    // The video template above has the marker clear, a plain 96.
    EXPECT_EQ(0x80 | 104, a->u.rtp_tsink.buf.hdr.mpt); // AAC configured
    // A dollar sign and a channel number open each RTP packet that is interleaved in an RTSP
    // connection, so the TCP template carries both in front of the header.
    EXPECT_EQ('$', a->u.rtp_tsink.buf.dollar);
    EXPECT_EQ(2, a->u.rtp_tsink.buf.channel);
    EXPECT_EQ(0x00, a->u.rtp_tsink.buf.scratch[0]);
    EXPECT_EQ(0x10, a->u.rtp_tsink.buf.scratch[1]);
    EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, 0xA1B2C3D4, v));
    EXPECT_EQ(0, rtp_destroy_tcpsink(8, 0x01020304, 2, a));

    const int types[][2] = {{37, 104}, {20, 0}, {19, 8}};
    for (auto &t : types) {
        // The payload type is fixed from the audio format when the sink is made, so the setting
        // has to come before the constructor. Format 19 gives 0x80 | 8 = 136.
        g_media_config.gConfig_aeformat = t[0];
        stream_sink_t *s = rtp_create_udpsink2(nullptr, 1, 7, 9, "/2/trackID=1");
        EXPECT_EQ(0x80 | t[1], s->u.rtp_usink.hdr.mpt) << t[0];
        EXPECT_EQ(0, rtp_destroy_udpsink2(1, 0, 9, s));
    }
}

// A destructor takes the identifying values again and acts only if they and the kind of sink
// agree. Each call below gets something wrong and must return -1.
TEST_F(SinkTest, DestructorMismatchesLeaveTheSinkLinked)
{
    stream_sink_t *u = rtp_create_udpsink2(nullptr, 5000, 7, 0x11, "/1/trackID=0");
    stream_sink_t *t = rtp_create_tcpsink(8, 0x22, 0, "/1/trackID=0", nullptr);
    EXPECT_EQ(-1, rtp_destroy_udpsink2(5002, 0, 0x11, u)); // other client port
    EXPECT_EQ(-1, rtp_destroy_udpsink2(5000, 0, 0x12, u)); // other ssrc
    EXPECT_EQ(-1, rtp_destroy_udpsink2(5000, 0, 0x22, t)); // other kind
    EXPECT_EQ(-1, rtp_destroy_tcpsink(8, 0x22, 1, t));     // other channel
    EXPECT_EQ(-1, rtp_destroy_tcpsink(8, 0x11, 0, u));
    EXPECT_EQ(-1, sdk_destroy_tcpsink(u));
    EXPECT_EQ(-1, ndi_destroy_sink(u));
    EXPECT_EQ(-1, rtmpclient_destroy_sink(u));
    EXPECT_EQ(-1, mp4_destroy_sink(u));
    EXPECT_EQ(-1, ts_destroy_sink(u));
    EXPECT_EQ(-1, srt_destroy_udpsink(u, 7));
    std::vector<stream_sink_t *> both = {u, t};
    // Both sinks are still linked, in their old order, after all the refusals, and the right
    // values can still remove them.
    EXPECT_EQ(both, list_sinks(0, true));
    EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, 0x11, u));
    EXPECT_EQ(0, rtp_destroy_tcpsink(8, 0x22, 0, t));
}

TEST_F(SinkTest, NullHandlesAreRefused)
{
    EXPECT_EQ(-1, rtp_destroy_udpsink2(1, 0, 1, nullptr));
    EXPECT_EQ(-1, rtp_destroy_tcpsink(1, 1, 0, nullptr));
    EXPECT_EQ(-1, sdk_destroy_tcpsink(nullptr));
    EXPECT_EQ(-1, rtmpclient_destroy_sink(nullptr));
    EXPECT_EQ(-1, rtpts_destroy_udpsink(1, 0, 1, nullptr));
    EXPECT_EQ(-1, srt_destroy_udpsink(nullptr, 1));
    EXPECT_EQ(-1, ndi_destroy_sink(nullptr));
    EXPECT_EQ(-1, mp4_destroy_sink(nullptr));
    EXPECT_EQ(-1, ts_destroy_sink(nullptr));
}

TEST_F(SinkTest, SdkSinks)
{
    // Arguments are socket, stream, media kind (1 video, 2 audio) and variant. Stream 3 is
    // accepted here, although the RTP paths above end at slot 2.
    stream_sink_t *s3 = sdk_create_tcpsink(9, 3, 1, 0);
    ASSERT_NE(KRV_INVALID_SINK, s3);
    EXPECT_EQ(std::vector<stream_sink_t *>{s3}, list_sinks(3, true));
    stream_sink_t *audio = sdk_create_tcpsink(9, 1, 2, 1);
    EXPECT_EQ(std::vector<stream_sink_t *>{audio}, list_sinks(1, false));
    EXPECT_EQ(1, audio->u.sdk_tsink.variant);
    // One bad value per call: stream 4, socket 0, kind 5 and stream -1.
    EXPECT_EQ(KRV_INVALID_SINK, sdk_create_tcpsink(9, 4, 1, 0));
    EXPECT_EQ(KRV_INVALID_SINK, sdk_create_tcpsink(0, 0, 1, 0));
    EXPECT_EQ(KRV_INVALID_SINK, sdk_create_tcpsink(9, 0, 5, 0));
    EXPECT_EQ(KRV_INVALID_SINK, sdk_create_tcpsink(9, -1, 1, 0));
    EXPECT_EQ(0, sdk_destroy_tcpsink(s3));
    EXPECT_EQ(0, sdk_destroy_tcpsink(audio));
}

TEST_F(SinkTest, NdiSrtAudioGoToSlotZero)
{
    ts_mux_context_t ctx{};
    // Both constructors are given 1 first, yet the sinks land in the audio list of slot 0 and slot
    // 1 stays empty.
    stream_sink_t *n = ndi_create_sink(1, 2);
    stream_sink_t *s = srt_create_udpsink(1, 0, 33, &ctx, "peer");
    std::vector<stream_sink_t *> both = {n, s};
    EXPECT_EQ(both, list_sinks(0, false));
    EXPECT_TRUE(list_sinks(1, false).empty());
    EXPECT_EQ(0, ndi_destroy_sink(n));
    EXPECT_EQ(0, srt_destroy_udpsink(s, 33));
}

TEST_F(SinkTest, SrtSinksPairCutThePeerAndClearTheContext)
{
    ts_mux_context_t ctx{};
    // Of the 40 characters 15 are kept, which is the length of the longest dotted IPv4 address.
    std::string peer(40, 'p');
    stream_sink_t *v = srt_create_udpsink(0, 1, 33, &ctx, peer.c_str());
    stream_sink_t *a = srt_create_udpsink(0, 0, 33, &ctx, "x");
    EXPECT_EQ(std::string(15, 'p'), v->u.srt_sink.peer);
    // Links the two sinks to each other: each tmpSink points at the SRT part of its partner.
    EXPECT_EQ(0, srt_sync_video_audio_sink(v, a));
    EXPECT_EQ(&a->u.srt_sink, v->u.srt_sink.tmpSink);
    EXPECT_EQ(&v->u.srt_sink, a->u.srt_sink.tmpSink);
    ctx.started = 1;
    // Index 1315 is the last byte of seven 188-byte transport stream packets (7 * 188 = 1316), so
    // finding it zero later shows that the clearing reaches that far.
    ctx.block[1315] = 0x47;
    // A refused call must leave the shared context as it was; the matching one below resets both
    // the flag and the block.
    EXPECT_EQ(-1, srt_destroy_udpsink(v, 34)); // other socket
    EXPECT_EQ(1, ctx.started);
    EXPECT_EQ(0, srt_destroy_udpsink(v, 33));
    EXPECT_EQ(0, ctx.started);
    EXPECT_EQ(0, ctx.block[1315]);
    EXPECT_EQ(0, srt_destroy_udpsink(a, 33));
}

TEST_F(SinkTest, RtmpAndRecorderSinks)
{
    int link = 0;
    // Stream numbers count from 1 here, so 2 goes to slot 1 and 1 to slot 0. The last argument
    // selects video (1) or audio (2).
    stream_sink_t *v = rtmpclient_create_sink(2, &link, 1);
    stream_sink_t *a = rtmpclient_create_sink(1, &link, 2);
    EXPECT_EQ(std::vector<stream_sink_t *>{v}, list_sinks(1, true));
    EXPECT_EQ(std::vector<stream_sink_t *>{a}, list_sinks(0, false));
    stream_sink_t *m = mp4_create_sink(1);
    stream_sink_t *t = ts_create_sink(2);
    EXPECT_EQ(std::vector<stream_sink_t *>{m}, list_sinks(0, true));
    // The recorder sinks are told apart by kind: each destructor refuses the sink of the other and
    // leaves it for the right one.
    EXPECT_EQ(-1, mp4_destroy_sink(t));
    EXPECT_EQ(-1, ts_destroy_sink(m));
    EXPECT_EQ(0, mp4_destroy_sink(m));
    EXPECT_EQ(0, ts_destroy_sink(t));
    EXPECT_EQ(0, rtmpclient_destroy_sink(v));
    EXPECT_EQ(0, rtmpclient_destroy_sink(a));
}

TEST_F(SinkTest, RtptsSinksShareOneSocketAndFollowTheAudioSwitch)
{
    uint32_t dst[2] = {0, htonl(INADDR_LOOPBACK)};
    // The switch is read when the sink is created, so it has to be set first. Off, the constructor
    // links a video sink and no audio sink.
    set_audio_switch_flag(0);
    stream_sink_t *v = rtpts_create_udpsink(dst, 40000, 0, 0x77, "/2/trackID=0");
    ASSERT_NE(KRV_INVALID_SINK, v);
    EXPECT_EQ(std::vector<stream_sink_t *>{v}, list_sinks(1, true));
    EXPECT_TRUE(list_sinks(1, false).empty());
    // Payload type 33 is the static RTP number for MPEG transport streams; with the marker bit the
    // byte is 161.
    EXPECT_EQ(0x80 | 33, v->u.rtpts_usink.hdr.mpt);
    // Saved now because the sink must not be read after its destructor has run.
    int sock = v->u.rtpts_usink.sock;
    EXPECT_EQ(0, rtpts_destroy_udpsink(40000, 0, 0x77, v));
    EXPECT_EQ(-1, fcntl(sock, F_GETFD)); // closed by the video sink's destructor

    set_audio_switch_flag(1);
    v = rtpts_create_udpsink(dst, 40000, 0, 0x77, "/1/trackID=0");
    // With audio on, one call links two sinks but returns the video one, so the audio handle has
    // to be fetched from the list.
    std::vector<stream_sink_t *> audio = list_sinks(0, false);
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(v->u.rtpts_usink.sock, audio[0]->u.rtpts_usink.sock);
    // Audio goes first: the video destructor closes the socket that both sinks use.
    EXPECT_EQ(0, rtpts_destroy_udpsink(40000, 1, 0x77, audio[0]));
    EXPECT_EQ(0, rtpts_destroy_udpsink(40000, 0, 0x77, v));

    // An audio path is refused, as the audio sink comes into being along with the video one.
    EXPECT_EQ(KRV_INVALID_SINK, rtpts_create_udpsink(dst, 40000, 0, 0x77, "/1/trackID=1"));
}

} // namespace
