#include "iav_api_io.h"
#include "krv_test_root.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "config/parse_config.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "audio_test_util.h"

#include <sys/stat.h>
#include "gb28181/gb_media.h"
#include "record/mp4_write.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

bytes nal(std::initializer_list<uint8_t> head, int payload_len)
{
    bytes b = {0, 0, 0, 1};
    for (uint8_t h : head)
        b.push_back(h);
    for (int i = 0; i < payload_len; i++)
        b.push_back((uint8_t)(0x40 + i % 32));
    return b;
}

bytes join(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Frames the test hands the pump in place of the driver's, laid out in one buffer that
// stands for the bitstream buffer.
struct fake_driver {
    std::vector<uint8_t> bsb = std::vector<uint8_t>(1 << 16);
    std::deque<iav_frame_desc> queue;
    size_t used = 0;
    void add(int id, uint32_t type, const bytes &frame, uint32_t flags = 0, uint32_t frame_word = 0)
    {
        iav_frame_desc d{};
        d.id = (uint32_t)id, d.stream_type = type, d.flags = flags, d.frame_word = frame_word;
        d.size = (uint32_t)frame.size(), d.data_offset = used, d.pts = 90000;
        memcpy(bsb.data() + used, frame.data(), frame.size());
        used += frame.size();
        queue.push_back(d);
    }
};
fake_driver *g_driver;

// The platform's end of the first GB/T 28181 media: a datagram socket pair attached as the
// media's connected UDP socket, fed by encoder stream 0, past its first key frame, so every
// frame the pump hands over arrives here as RTP with MPEG-PS.
struct gb_media_peer {
    int sp[2] = {-1, -1};
    int video = 0, audio = 0;
    uint32_t last_audio_ts = 0;  // RTP time stamp of the last audio packet
    uint64_t last_audio_pts = 0; // and the PTS of its PES header
    void attach()
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sp), 0);
        ASSERT_EQ(Gb28181_Media_Attach(0, sp[0], 1), 0);
        std::lock_guard<std::mutex> lock(g_media_lock[0]);
        g_stPsSender[0].bKeyFrameSeen = 1;
        snprintf(g_stPsSender[0].cSSRC, sizeof g_stPsSender[0].cSSRC, "0100001001");
    }
    void detach()
    {
        StopSendMedia(0, 2); // closes sp[0]
        if (sp[1] >= 0)
            close(sp[1]);
        sp[1] = -1;
    }
    // Reads what arrived: a frame starts with a pack header, an audio frame is a PES of C0.
    void drain()
    {
        uint8_t buf[2048];
        pollfd pfd = {sp[1], POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = recv(sp[1], buf, sizeof buf, 0);
            if (n < 16)
                break;
            const uint8_t *ps = buf + 12;
            if (ps[0] == 0 && ps[1] == 0 && ps[2] == 1 && ps[3] == 0xBA)
                video++;
            if (ps[0] == 0 && ps[1] == 0 && ps[2] == 1 && ps[3] == 0xC0) {
                audio++;
                last_audio_ts = (uint32_t)buf[4] << 24 | (uint32_t)buf[5] << 16 | (uint32_t)buf[6] << 8 | buf[7];
                const uint8_t *t = ps + 9;
                last_audio_pts = (uint64_t)((t[0] >> 1) & 7) << 30 | (uint64_t)t[1] << 22 |
                                 (uint64_t)(t[2] >> 1) << 15 | (uint64_t)t[3] << 7 | (uint64_t)(t[4] >> 1);
            }
        }
    }
    int video_frames() { return drain(), video; }
    int audio_frames() { return drain(), audio; }
};

int fake_source(venc_frame_desc_t *desc)
{
    if (g_driver->queue.empty())
        return 1;
    desc->arg.frame = g_driver->queue.front();
    g_driver->queue.pop_front();
    return 0;
}

class PumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mpp_hal_sub_reset();
        gb.attach();
        krv_acc_inject_result(0, 0);
        g_driver = &driver;
        bsb_base = driver.bsb.data();
        set_venc_frame_source(fake_source);
        g_media_config.gConfig_bitRate[0] = 8000;
        g_media_config.gConfig_frameRate[0] = 30;
        g_media_config.gConfig_aeformat = 37;
    }
    void TearDown() override
    {
        gb.detach();
        krv_acc_uninit();
        mpp_hal_sub_reset();
        bsb_base = nullptr;
    }
    void pass()
    {
        venc_frame_desc_t desc{};
        AVencProc_pass(&audio, &desc);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // The simulated microphone of the root, playing a test signal.
    void sound_card(int rate, int channels)
    {
        mkdir(root.path("/sim/audio").c_str(), 0755);
        std::string wav = root.path("/sim/audio/mic.wav");
        krv_write_wav(wav, krv_test_signal(rate, channels, 2.0), rate, channels);
        krv_write_sound_card(root.dir(), wav, false);
    }

    KrvTestRoot root;
    fake_driver driver;
    audio_frame_t audio{};
    gb_media_peer gb;
};

const bytes kSps = nal({0x67, 0x64, 0x00, 0x1F}, 10);
const bytes kPps = nal({0x68}, 3);
const bytes kIdr = nal({0x65}, 50);

TEST_F(PumpTest, H264CaptureNeedsBothSetsThenBuildsTheTexts)
{
    driver.add(0, IAV_STREAM_TYPE_H264, join({kSps, kIdr})); // SPS only
    pass();
    EXPECT_EQ(enable_get_h264_header[0], 1);
    EXPECT_EQ(venc_sps_len[0], 14);
    EXPECT_EQ(venc_pps_len[0], 0);
    EXPECT_STREQ(sps_base64[0], "");

    driver.add(0, IAV_STREAM_TYPE_H264, join({kSps, kPps, kIdr}));
    pass();
    EXPECT_EQ(enable_get_h264_header[0], 0);
    EXPECT_EQ(venc_pps_len[0], 4);
    EXPECT_STREQ(profile_level_id[0], "64001F");
    EXPECT_STREQ(pps_base64[0], "aEBBQg==");
    EXPECT_EQ(strlen(sps_base64[0]), 20u);
    int mp4_sps_len = 0, mp4_pps_len = 0;
    get_mp4_sps_pps(nullptr, &mp4_sps_len, nullptr, &mp4_pps_len);
    EXPECT_EQ(mp4_sps_len, 14);
    EXPECT_EQ(mp4_pps_len, 4);
    EXPECT_EQ(venc_frame_count[0], 4 + 2);
    EXPECT_NE(syslog().find("set enable_get_h264_header[0] 0"), std::string::npos);

    // Once captured, the store is kept until a resume re-arms it.
    driver.add(0, IAV_STREAM_TYPE_H264, join({nal({0x67, 0x4D, 0x00, 0x28}, 10), kPps, kIdr}));
    pass();
    EXPECT_STREQ(profile_level_id[0], "64001F");
}

TEST_F(PumpTest, H265CaptureOfTheSubStream)
{
    bytes vps = nal({0x40, 0x01}, 20), sps = nal({0x42, 0x01}, 30), pps = nal({0x44, 0x01}, 5);
    bytes idr = nal({0x26, 0x01}, 40);
    driver.add(1, IAV_STREAM_TYPE_H265, join({vps, sps, pps, idr}));
    pass();
    EXPECT_EQ(enable_get_h265_header[1], 0);
    EXPECT_EQ(venc_vps_len[1], 22);
    EXPECT_EQ(venc_sps_len[1], 32);
    EXPECT_EQ(venc_pps_len[1], 7);
    EXPECT_NE(vps_base64[1][0], 0);
    EXPECT_EQ(enable_get_h265_header[0], 1);
    EXPECT_EQ(venc_frame_count[1], 6);
}

TEST_F(PumpTest, OversizeParameterSetIsRefusedNotOverrun)
{
    // 93 bytes is the longest set whose text fits its slot; 94 and 200 are refused.
    for (int len : {94, 200}) {
        mpp_hal_sub_reset();
        set_venc_frame_source(fake_source);
        driver.add(0, IAV_STREAM_TYPE_H264, join({nal({0x67, 0x64, 0x00, 0x1F}, len - 4), kPps, kIdr}));
        pass();
        EXPECT_EQ(venc_sps_len[0], 0) << len;
        EXPECT_EQ(enable_get_h264_header[0], 1) << len;
        EXPECT_NE(syslog().find("bytes, more than 93: not kept"), std::string::npos);
    }
    mpp_hal_sub_reset();
    set_venc_frame_source(fake_source);
    driver.add(0, IAV_STREAM_TYPE_H264, join({nal({0x67, 0x64, 0x00, 0x1F}, 89), kPps, kIdr}));
    pass();
    EXPECT_EQ(venc_sps_len[0], 93);
    EXPECT_EQ(strlen(sps_base64[0]), 124u);
}

TEST_F(PumpTest, Base64)
{
    struct {
        const char *in, *out;
    } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto &r : rows) {
        char out[32];
        EXPECT_EQ(sprop_base64_encode(out, (const uint8_t *)r.in, (int)strlen(r.in)), (int)strlen(r.out));
        EXPECT_STREQ(out, r.out);
    }
    const uint8_t high[] = {0xFB, 0xFF};
    char out[8];
    sprop_base64_encode(out, high, 2);
    EXPECT_STREQ(out, "+/8=");
    EXPECT_EQ(sprop_base64_encode(out, nullptr, 3), -1);
}

TEST_F(PumpTest, NoFrameFlagIsNeitherCountedNorSent)
{
    driver.add(0, IAV_STREAM_TYPE_H264, join({kSps, kPps, kIdr}), IAV_FRAME_NO_FRAME);
    pass();
    EXPECT_EQ(venc_frame_count[0], 4);
    EXPECT_EQ(gb.video_frames(), 0);
    EXPECT_EQ(enable_get_h264_header[0], 1);
}

TEST_F(PumpTest, SliceContinuationsAreSentButNotCounted)
{
    {
        std::lock_guard<std::mutex> lock(g_media_lock[0]);
        g_stPsSender[0].nPsStreamType = 1; // an H.265 session
    }
    bytes slice = nal({0x02, 0x01}, 30);
    driver.add(0, IAV_STREAM_TYPE_H265, slice, 0, 0xC0000 | 0x10000); // middle part
    driver.add(0, IAV_STREAM_TYPE_H265, slice, 0, 0xC0000);           // first part
    pass();
    pass();
    EXPECT_EQ(venc_frame_count[0], 4 + 1);
    EXPECT_EQ(gb.video_frames(), 2);
    // An H.264 session takes no H.265 pictures (its stream map announces H.264).
    {
        std::lock_guard<std::mutex> lock(g_media_lock[0]);
        g_stPsSender[0].nPsStreamType = 0;
    }
    driver.add(0, IAV_STREAM_TYPE_H265, slice, 0, 0xC0000);
    pass();
    EXPECT_EQ(gb.video_frames(), 2);
}

TEST_F(PumpTest, StreamAboveOneGoesNowhere)
{
    driver.add(2, IAV_STREAM_TYPE_H264, join({kSps, kPps, kIdr}));
    pass();
    EXPECT_EQ(venc_frame_count[2], 6);
    EXPECT_EQ(gb.video_frames(), 0);
    EXPECT_NE(syslog().find("outRange 2 stream"), std::string::npos);
}

TEST_F(PumpTest, AudioErrorDoesNotStopTheVideo)
{
    krv_acc_inject_result(3, -5);
    for (int i = 0; i < 3; i++)
        driver.add(0, IAV_STREAM_TYPE_H264, kIdr);
    pass();
    pass();
    pass();
    EXPECT_EQ(gb.video_frames(), 3);
    EXPECT_EQ(venc_frame_count[0], 7);
    std::string log = syslog();
    const std::string line = "error: aac read failed!ret=0xfffffffb";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("aac read failed", first + line.size()), std::string::npos); // rate-limited
}

TEST_F(PumpTest, G711AudioReachesGbWithItsCaptureTime)
{
    g_media_config.gConfig_aeformat = 19;
    sound_card(8000, 1);
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    std::vector<uint64_t> stamps;
    // Real-time capture: wait up to 10 s for three frames (machines under load are slow).
    for (int i = 0; i < 5000 && stamps.size() < 3; i++) {
        int before = gb.audio_frames();
        pass();
        if (gb.audio_frames() != before) {
            stamps.push_back(gb.last_audio_pts);
            EXPECT_EQ(gb.last_audio_ts, 0u); // the RTP time stamp of the media's video (none yet)
            EXPECT_EQ(audio.len, 1024); // frames of 1024 samples, one byte each
        }
        usleep(2000);
    }
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], 0u);
    // The capture time on the 90 kHz clock: 1024 samples at 8 kHz are 11520 ticks; a machine
    // that stalls the reader long enough drops frames (the ring keeps six), which shows as a
    // larger multiple.
    for (int i = 1; i < 3; i++) {
        EXPECT_GT(stamps[(size_t)i], stamps[(size_t)i - 1]);
        EXPECT_EQ(stamps[(size_t)i] % 11520u, 0u);
    }
}

TEST_F(PumpTest, AacFramesAreAdtsWithRunningSequence)
{
    g_media_config.gConfig_aeformat = 37;
    g_media_config.gConfig_samplerate = 48000;
    sound_card(48000, 2);
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    audio_frame_t f{};
    std::vector<uint32_t> seqs;
    for (int i = 0; i < 5000 && seqs.size() < 3; i++) {
        if (krv_acc_read(&f) == 0) {
            seqs.push_back(f.seq);
            ASSERT_GT(f.len, 7);
            EXPECT_EQ(f.data[0], 0xFF);
            EXPECT_EQ(f.data[1] & 0xF6, 0xF0);
            EXPECT_EQ(((f.data[3] & 3) << 11) | (f.data[4] << 3) | (f.data[5] >> 5), f.len); // frame length
            EXPECT_EQ((f.data[2] >> 2) & 0xF, 3);                                            // 48 kHz
        }
        usleep(2000);
    }
    ASSERT_EQ(seqs.size(), 3u);
    EXPECT_GT(seqs[1], seqs[0]);
    EXPECT_GT(seqs[2], seqs[1]);
}

// With nothing to take the audio (no sink, no GB/T 28181 media, no rate report) the pump
// still empties the capture ring but encodes nothing; once a taker comes the frames are
// encoded again.
TEST_F(PumpTest, AudioNobodyTakesIsTakenOffTheRingButNotEncoded)
{
    g_media_config.gConfig_aeformat = 37;
    g_media_config.gConfig_samplerate = 48000;
    gb.detach();
    sound_card(48000, 2);
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    uint32_t start = krv_audio_ring_read();
    for (int i = 0; i < 5000 && krv_audio_ring_read() - start < 4; i++) {
        pass();
        usleep(2000);
    }
    ASSERT_GE(krv_audio_ring_read() - start, 4u);
    EXPECT_EQ(audio.len, 0); // the pump's frame was never filled
    EXPECT_LE(krv_audio_ring_write() - krv_audio_ring_read(), 1u);
    gb.attach();
    for (int i = 0; i < 5000 && gb.audio_frames() < 2; i++) {
        pass();
        usleep(2000);
    }
    EXPECT_GE(gb.audio_frames(), 2);
    ASSERT_GT(audio.len, 7);
    EXPECT_EQ(audio.data[0], 0xFF); // ADTS
}

TEST_F(PumpTest, AudioNotStartedReadsNothing)
{
    audio_frame_t f{};
    EXPECT_EQ(krv_acc_read(&f), 1);
}

TEST_F(PumpTest, AudioRateReportFollowsItsFlagFile)
{
    printAudioEncodeFpsNum(1);
    EXPECT_EQ(syslog().find("#test audio encode#"), std::string::npos);
    mpp_hal_sub_reset(); // the flag is looked at again at once
    krv_write_file(root.path("/dev/_priFps.audio"), "");
    printAudioEncodeFpsNum(1);
    printAudioEncodeFpsNum(3);
    std::string log = syslog();
    EXPECT_NE(log.find("#test audio encode#"), std::string::npos);
    EXPECT_NE(log.find("#warning: oldACnt:1, aCnt:3, diff:2"), std::string::npos);
}

TEST(QpGovernor, OffBelow62MbitAndTargetAt62)
{
    mpp_hal_sub_reset();
    g_media_config.gConfig_frameRate[0] = 2;
    g_media_config.gConfig_bitRate[0] = 63487;
    EXPECT_EQ(venc_qp_governor(1000), 1);
    g_media_config.gConfig_bitRate[0] = 63488;
    // 62 Mbit/s exactly in every second keeps the ceiling; a second below it lowers it.
    const int at_target = 62 * 1048576 / 8 / 2; // bytes per frame at 2 frames/s
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(venc_qp_governor(at_target), 0);
    EXPECT_EQ(venc_qp_governor_ceiling(), 15);
    for (int i = 0; i < 8; i++)
        venc_qp_governor(at_target - 1);
    EXPECT_EQ(venc_qp_governor_ceiling(), 14);
}

TEST(QpGovernor, CeilingStaysWithin4And51)
{
    mpp_hal_sub_reset();
    g_media_config.gConfig_frameRate[0] = 1;
    g_media_config.gConfig_bitRate[0] = 63488;
    for (int period = 0; period < 20; period++)
        for (int i = 0; i < 4; i++)
            venc_qp_governor(10);
    EXPECT_EQ(venc_qp_governor_ceiling(), 4);
    const int high = (62 + 21) * 1048576 / 8;
    for (int period = 0; period < 60; period++)
        for (int i = 0; i < 4; i++)
            venc_qp_governor(high);
    EXPECT_EQ(venc_qp_governor_ceiling(), 51);
}

} // namespace
