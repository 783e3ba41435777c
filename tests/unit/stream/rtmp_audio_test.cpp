// The RTMP audio adapters: millisecond stamps on the RTMP video clock, the send-queue limit
// of the link, and the 64-bit multiply-divide.
#include "myrtp_fixture.h"

#include "config/parse_config.h"
#include "stream/rtmp/rtmp_link.h"
#include "stream/rtmp_audio.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace
{

// The link a test stands in: its socket, and the audio packets it was handed.
struct fake_link {
    int sock = -1;
    std::vector<uint32_t> stamps;
    std::vector<bytes> packets;
};

int fake_socket(void *c) { return static_cast<fake_link *>(c)->sock; }
int fake_send(void *c, uint32_t ms, const iovec *bufs, int count)
{
    auto *l = static_cast<fake_link *>(c);
    bytes all;
    for (int i = 0; i < count; i++)
        all.insert(all.end(), (uint8_t *)bufs[i].iov_base, (uint8_t *)bufs[i].iov_base + bufs[i].iov_len);
    l->stamps.push_back(ms);
    l->packets.push_back(all);
    return 0;
}
const rtmp_link_test_ops kFakeOps{fake_socket, fake_send};

class RtmpAudio : public MyrtpTest
{
protected:
    void SetUp() override
    {
        MyrtpTest::SetUp();
        rtmp_link_test_install(&kFakeOps);
        link_.sock = pair_.fd[0];
        g_rtmp_video_clock = 0;
        set_g_rtmp_aac_timestamp_flag(0, 0);
        set_g_rtmp_aac_timestamp_flag(1, 0);
        g_media_config.gConfig_samplerate = 48000;
    }
    void TearDown() override
    {
        rtmp_link_test_install(nullptr);
        MyrtpTest::TearDown();
    }
    // An AAC frame: 7-byte ADTS header, then `payload` bytes of 0x21.
    audio_frame_t aac(int payload, uint32_t seq = 0)
    {
        audio_frame_t f{};
        f.seq = seq;
        f.len = 7 + payload;
        memset(f.data, 0xff, 7);
        memset(f.data + 7, 0x21, (size_t)payload);
        return f;
    }
    // The video sender's side: a frame went out at `ms`.
    void video_at(uint32_t ms)
    {
        g_rtmp_video_clock = ms;
        g_rtmp_video_started = 1;
    }
    std::string syslog() { return krv_read_file(root_.path("/sim/syslog.log")); }

    stream_pair pair_;
    fake_link link_;
    rtmp_sink_t main_{1, &link_};
    rtmp_sink_t sub_{2, &link_};
};

TEST_F(RtmpAudio, AacStampsCountFromTheVideoClockWithoutTheAdtsHeader)
{
    video_at(5000);
    audio_frame_t f = aac(100);
    EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    ASSERT_EQ(link_.stamps, (std::vector<uint32_t>{5021, 5042}));
    EXPECT_EQ(link_.packets[0], bytes(100, 0x21));
    EXPECT_EQ(1, g_rtmp_aac_timestamp_flag[0]);
    // The base is taken once: a later video clock does not move it.
    video_at(9000);
    EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(link_.stamps.back(), 5064u); // 5000 + 3 x 1024000 / 48000
}

TEST_F(RtmpAudio, StampTable)
{
    struct {
        int rate;
        uint32_t clock;
        int started;
        std::vector<uint32_t> want;
    } cases[] = {
        {44100, 1000, 1, {1023, 1046, 1069}}, // 1024000 / 44100 = 23.2 per frame, truncated from n x 1024000
        // No base is taken while the clock is 0 or video has not started: the frames are not
        // sent (the last session's base would stamp them far behind the video).
        {48000, 0, 1, {}},
        {48000, 7000, 0, {}},
        {0, 7000, 1, {7000, 7000, 7000}},     // no rate: the base alone
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.rate);
        set_g_rtmp_aac_timestamp_flag(0, 0);
        g_rtmp_video_clock = c.clock;
        g_rtmp_video_started = c.started;
        g_media_config.gConfig_samplerate = c.rate;
        link_.stamps.clear();
        audio_frame_t f = aac(10);
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
        EXPECT_EQ(link_.stamps, c.want);
    }
}

TEST_F(RtmpAudio, ResetRestartsTheFrameCountAndRetakesTheBaseOnceVideoFlows)
{
    video_at(5000);
    audio_frame_t f = aac(10);
    send_aac_frame_rtmpclient(&f, &sub_); // stream 2: its own counters
    send_aac_frame_rtmpclient(&f, &sub_);
    EXPECT_EQ(1, g_rtmp_aac_timestamp_flag[1]);
    EXPECT_EQ(0, g_rtmp_aac_timestamp_flag[0]);
    set_g_rtmp_aac_timestamp_flag(1, 0);
    EXPECT_EQ(0, g_rtmp_video_started);
    // Until video runs again nothing of the old session's time goes out: the frame is held
    // back, and the count starts over with the new base.
    g_rtmp_video_clock = 8000;
    size_t sent = link_.stamps.size();
    send_aac_frame_rtmpclient(&f, &sub_);
    EXPECT_EQ(link_.stamps.size(), sent);
    g_rtmp_video_started = 1;
    send_aac_frame_rtmpclient(&f, &sub_);
    EXPECT_EQ(link_.stamps.back(), 8021u);
    send_aac_frame_rtmpclient(&f, &sub_);
    EXPECT_EQ(link_.stamps.back(), 8042u);
    // A non-zero value keeps the count.
    set_g_rtmp_aac_timestamp_flag(1, 1);
    send_aac_frame_rtmpclient(&f, &sub_);
    EXPECT_EQ(link_.stamps.back(), 8064u);
}

TEST_F(RtmpAudio, G711GoesOutWholeOnTheCurrentVideoClock)
{
    video_at(1234);
    audio_frame_t f{};
    f.len = 160;
    memset(f.data, 0x55, 160);
    EXPECT_EQ(0, send_g711a_frame_rtmpclient(&f, &main_));
    video_at(1274);
    EXPECT_EQ(0, send_g711a_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(link_.stamps, (std::vector<uint32_t>{1234, 1274}));
    EXPECT_EQ(link_.packets[0], bytes(160, 0x55));
}

TEST_F(RtmpAudio, AFullSendQueueRefusesTheFrame)
{
    int big = 8 << 20;
    if (setsockopt(pair_.fd[0], SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) < 0)
        setsockopt(pair_.fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    fcntl(pair_.fd[0], F_SETFL, O_NONBLOCK);
    // A little waiting is fine.
    bytes chunk(100000, 0);
    ASSERT_EQ((ssize_t)chunk.size(), write(pair_.fd[0], chunk.data(), chunk.size()));
    video_at(1000);
    audio_frame_t f = aac(10);
    EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(0, send_g711a_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(link_.packets.size(), 2u);
    // The peer stops reading: fill the queue past the limit.
    int queued = 0;
    while (queued <= RTMP_AUDIO_QUEUE_MAX && write(pair_.fd[0], chunk.data(), chunk.size()) > 0)
        ASSERT_EQ(0, ioctl(pair_.fd[0], SIOCOUTQ, &queued));
    if (queued <= RTMP_AUDIO_QUEUE_MAX)
        GTEST_SKIP() << "send buffer too small to queue " << RTMP_AUDIO_QUEUE_MAX << " bytes";
    EXPECT_EQ(-1, send_aac_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(-1, send_g711a_frame_rtmpclient(&f, &main_));
    EXPECT_EQ(link_.packets.size(), 2u);
    EXPECT_EQ(syslog().find("SIOCOUTQ"), std::string::npos); // refused without a log
}

TEST_F(RtmpAudio, WithoutALinkSocketTheQueueQueryFails)
{
    rtmp_link_test_install(nullptr); // librtmp's link, not connected: no socket
    rtmp_connection *idle = rtmp_link_new("rtmp://127.0.0.1/live/stream1");
    ASSERT_NE(idle, nullptr);
    rtmp_sink_t sink{1, idle};
    video_at(5000);
    audio_frame_t f = aac(10);
    EXPECT_EQ(-1, send_aac_frame_rtmpclient(&f, &sink));
    EXPECT_EQ(-1, send_g711a_frame_rtmpclient(&f, &sink));
    rtmp_link_free(idle);
    std::string log = syslog();
    EXPECT_NE(log.find("send_aac_frame_rtmpclient: ioctl SIOCOUTQ fail for [Bad file descriptor]"), std::string::npos)
        << log;
    EXPECT_NE(log.find("send_g711a_frame_rtmpclient: ioctl SIOCOUTQ fail for ["), std::string::npos) << log;
    EXPECT_TRUE(link_.packets.empty());
}

TEST_F(RtmpAudio, AacFrameShorterThanItsHeaderSendsNothing)
{
    video_at(1000);
    for (int len : {0, 3, 6}) {
        audio_frame_t f{};
        f.len = len;
        EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    }
    EXPECT_TRUE(link_.packets.empty());
    audio_frame_t f = aac(0); // a bare header: an empty packet
    EXPECT_EQ(0, send_aac_frame_rtmpclient(&f, &main_));
    ASSERT_EQ(link_.packets.size(), 1u);
    EXPECT_TRUE(link_.packets[0].empty());
}

TEST(MulDivU64, Table)
{
    struct {
        uint64_t a, b;
        int32_t c;
        uint64_t want;
    } cases[] = {
        {10000000, 3, 30, 1000000},                              // NDI: 100 ns units per frame at 30 fps
        {10000000, 1001, 30, 333666666},
        {5, 7, 0, 0},                                            // no divisor
        {0, 123, 9, 0},
        {1ull << 40, 1 << 20, 1 << 30, 1ull << 30},              // a x b needs all 64 bits
        {6, 1, -1, 6 / (uint64_t)(int64_t)-1},                   // c sign-extended
    };
    for (auto &c : cases)
        EXPECT_EQ(mul_div_u64(c.a, c.b, c.c), c.want) << c.a << " " << c.b << " " << c.c;
}

} // namespace
