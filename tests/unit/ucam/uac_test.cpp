#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "krv_test_root.h"
#include "uac.h"
#include "ugadget_pcm.h"
#include "ugadget_sim.h"

namespace {

struct fix_case {
    int count;
    int point;
    std::vector<int16_t> expect;
};

std::vector<int16_t> ramp(int n, int scale)
{
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; i++)
        v[i] = (int16_t)((i + 1) * scale);
    return v;
}

TEST(UacFixPoint, OneChannelTable)
{
    const fix_case cases[] = {
        // (10, +2): a mean after the 4th and the 8th sample.
        {10, 2, {10, 20, 30, 40, 45, 50, 60, 70, 80, 85, 90, 100}},
        // (10, -2): the 4th and the 8th sample dropped.
        {10, -2, {10, 20, 30, 50, 60, 70, 90, 100}},
        // point = count: the extrapolated sample first, then a mean after every sample.
        {3, 3, {5, 10, 15, 20, 25, 30}},
        {2, 1, {10, 15, 20}},
    };
    for (const auto &c : cases) {
        auto in = ramp(c.count, 10);
        std::vector<int16_t> out(c.count + std::max(c.point, 0) + 4, -1);
        ASSERT_EQ(audio_data_16bit_1ch_fix_point(in.data(), out.data(), c.count, c.point), 0)
            << c.count << " " << c.point;
        out.resize(c.count + c.point);
        EXPECT_EQ(out, c.expect) << c.count << " " << c.point;
    }
}

TEST(UacFixPoint, RefusedCases)
{
    int16_t in[16] = {}, out[64];
    const int bad[][2] = {{10, 11}, {10, -10}, {10, 0}, {1, 1}, {0, 1}};
    for (auto &b : bad)
        EXPECT_EQ(audio_data_16bit_1ch_fix_point(in, out, b[0], b[1]), -1) << b[0] << " " << b[1];
    EXPECT_EQ(audio_data_16bit_2ch_fix_point(in, out, 8, 0), -1);
}

TEST(UacFixPoint, TwoChannelsEachCorrected)
{
    std::vector<int16_t> in;
    for (int i = 1; i <= 10; i++) {
        in.push_back((int16_t)(i * 10));
        in.push_back((int16_t)(-i * 10));
    }
    std::vector<int16_t> out(24);
    ASSERT_EQ(audio_data_16bit_2ch_fix_point(in.data(), out.data(), 10, 2), 0);
    EXPECT_EQ(out[8], 45);
    EXPECT_EQ(out[9], -45);
    EXPECT_EQ(out[22], 100);
    EXPECT_EQ(out[23], -100);
    std::vector<int16_t> shrunk(16);
    ASSERT_EQ(audio_data_16bit_2ch_fix_point(in.data(), shrunk.data(), 10, -2), 0);
    EXPECT_EQ(shrunk[6], 50);
    EXPECT_EQ(shrunk[7], -50);
}

TEST(UacFixPoint, Interleave)
{
    int16_t l[3] = {1, 2, 3}, r[3] = {-1, -2, -3}, out[6];
    audio_data_16bit_interleave(l, r, out, 6);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
}

// Callbacks of the application, recorded.
std::mutex g_mutex;
std::vector<std::tuple<char, int, int>> g_calls;

int on_stream(uac_dev_t *, int dir, int on)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_calls.emplace_back('s', dir, on);
    return 0;
}
int on_mute(uac_dev_t *, int dir, int mute)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_calls.emplace_back('m', dir, mute);
    return 0;
}
int on_volume(uac_dev_t *, int dir, int db)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_calls.emplace_back('v', dir, db);
    return 0;
}

bool wait_calls(size_t n)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> l(g_mutex);
            if (g_calls.size() >= n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct UacDevice : ::testing::Test {
    KrvTestRoot root;
    uac_t *uac = nullptr;
    uac_attrs_t mic{48000, SND_PCM_FORMAT_S16_LE, 1, 480, 0, 2, 1};

    void SetUp() override
    {
        ugadget_sim::reset();
        krv_write_file(root.path("/sim/uac_pcm"), "null\n");
        ugadget_sim::add_node(7, uvc_gadget_config{});
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_calls.clear();
        }
        uac = create_uac(nullptr);
        ASSERT_NE(uac, nullptr);
        uac_set_stream_callback(uac, on_stream);
        uac_set_mute_callback(uac, on_mute);
        uac_set_volume_callback(uac, on_volume);
    }
    void TearDown() override
    {
        if (uac) {
            EXPECT_EQ(uac_free(uac), 0);
        }
        ugadget_sim::reset();
    }
    void event(uint32_t n, std::vector<uint8_t> data = {})
    {
        ugadget_sim::queue_event(7, V4L2_EVENT_PRIVATE_START + n, data.data(), data.size());
    }
};

TEST_F(UacDevice, AddRefusesBadSettingsAndDuplicateConfiguration)
{
    EXPECT_EQ(uac_add_dev(uac, 1, 7, 0, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(uac_add_dev(uac, 1, 7, 0, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(uac_add_dev(uac, 1, 9, 0, 1, 0, &mic, nullptr), nullptr); // no such node
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    EXPECT_EQ(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    EXPECT_EQ(uac_set_usb_configuration_value(uac, 2), -1);
    EXPECT_EQ(uac_set_usb_configuration_value(uac, 1), 0);
}

TEST_F(UacDevice, HostVolumeMuteAndConnectReachTheCallbacks)
{
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    event(6, {0x00, 0xEC});       // microphone volume 0xEC00: -20 dB
    event(7, {1});                // microphone mute
    event(10, {0x00, 0x01});      // speaker volume +1 dB
    event(0);                     // connect
    ASSERT_TRUE(wait_calls(5));
    std::lock_guard<std::mutex> l(g_mutex);
    EXPECT_EQ(g_calls[0], std::make_tuple('v', 0, -19));
    EXPECT_EQ(g_calls[1], std::make_tuple('m', 0, 1));
    EXPECT_EQ(g_calls[2], std::make_tuple('v', 1, 1));
    EXPECT_EQ(g_calls[3], std::make_tuple('s', 0, 0));
    EXPECT_EQ(g_calls[4], std::make_tuple('s', 1, 0));
    uint8_t m = 0;
    EXPECT_EQ(uac_get_mute(uac, 0, &m), 0);
    EXPECT_EQ(m, 1);
}

TEST_F(UacDevice, MicrophoneStreamsAndWritesAfterPrefill)
{
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    std::vector<int16_t> block(480, 100);
    EXPECT_EQ(uac_send_mic_stream(uac, block.data(), 480), -1); // not streaming
    event(2);
    ASSERT_TRUE(wait_calls(1));
    {
        std::lock_guard<std::mutex> l(g_mutex);
        EXPECT_EQ(g_calls[0], std::make_tuple('s', 0, 1));
    }
    uint8_t on = 0;
    EXPECT_EQ(uac_get_mic_stream_status(uac, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
    EXPECT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
    event(3);
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(uac_send_mic_stream(uac, block.data(), 480), -1);
    EXPECT_EQ(uac_send_mic_stream(nullptr, block.data(), 480), -12);
}

TEST_F(UacDevice, FillControlKeepsTheCardInItsBand)
{
    // Delay 1, period 480 at 48000 Hz: the band is 720..1200 queued frames.
    ugd_pcm_sim card(4800, 480);
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    event(2);
    ASSERT_TRUE(wait_calls(1));
    std::vector<int16_t> block(480, 3);
    // First block after stream on: start delay (2) periods of silence, then the block.
    ASSERT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
    EXPECT_EQ(card.writes(), (std::vector<long>{480, 480, 480}));

    auto run = [&](int calls, snd_pcm_uframes_t level) {
        std::vector<long> sizes;
        for (int i = 0; i < calls; i++) {
            card.set_queued(level);
            size_t before = card.writes().size();
            EXPECT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
            auto w = card.writes();
            sizes.push_back(w.size() > before ? w.back() : 0);
        }
        return sizes;
    };
    // Too full: 24 blocks pass unchanged, the 25th loses one sample.
    auto s = run(25, 1300);
    EXPECT_EQ(std::count(s.begin(), s.end(), 480L), 24);
    EXPECT_EQ(s.back(), 479);
    // Still too full and rising: the next correction doubles.
    s = run(25, 1400);
    EXPECT_EQ(s.back(), 478);
    // Too full but no longer rising: the same correction again.
    s = run(25, 1400);
    EXPECT_EQ(s.back(), 478);
    // Within the band: unchanged, and the state starts over.
    s = run(1, 1000);
    EXPECT_EQ(s.back(), 480);
    s = run(25, 1300);
    EXPECT_EQ(s.back(), 479);
    // Too empty (below 720): one sample is added after 25 periods.
    s = run(25, 600);
    EXPECT_EQ(s.back(), 481);
    // Nearly full (less than a period free): corrected down to the free space.
    s = run(1, 4500);
    EXPECT_EQ(s.back(), 300);
}

TEST_F(UacDevice, UnderrunPrefillsAndZeroStartDelayDropsFirstBlock)
{
    mic.start_delay = 0;
    ugd_pcm_sim card(4800, 480);
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    event(2);
    ASSERT_TRUE(wait_calls(1));
    std::vector<int16_t> block(480, 3);
    ASSERT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
    EXPECT_TRUE(card.writes().empty());
    card.set_queued(100);
    card.consume(200); // the host drained more than was queued
    ASSERT_EQ(uac_send_mic_stream(uac, block.data(), 480), 0);
    // Prefill with the delay (1 period), then the block.
    EXPECT_EQ(card.writes(), (std::vector<long>{480, 480}));
}

// The speaker's reads go to its PCM only while the host streams to it; its mute byte reads
// back through the speaker's own getter.
TEST_F(UacDevice, SpeakerReadsWhileTheHostStreams)
{
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 0, 1, nullptr, &mic), nullptr);
    std::vector<int16_t> block(480, 7);
    EXPECT_EQ(uac_read_speak_stream(uac, block.data(), 480), -1);
    EXPECT_EQ(uac_read_speak_stream_v2(uac, block.data(), 480), -1);
    event(8); // speaker stream on
    ASSERT_TRUE(wait_calls(1));
    {
        std::lock_guard<std::mutex> l(g_mutex);
        EXPECT_EQ(g_calls[0], std::make_tuple('s', 1, 1));
    }
    EXPECT_EQ(uac_read_speak_stream(uac, block.data(), 480), 0);
    EXPECT_EQ(uac_read_speak_stream_v2(uac, block.data(), 480), 480);
    EXPECT_EQ(uac_read_speak_stream_timeout_v2(uac, block.data(), 480, 20), 480);
    event(9); // speaker stream off
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(uac_read_speak_stream(uac, block.data(), 480), -1);
    EXPECT_EQ(uac_read_speak_stream(nullptr, block.data(), 480), -12);

    uint8_t m = 9;
    EXPECT_EQ(uac_set_mute(uac, UAC_DIR_SPEAK, 1), 0);
    EXPECT_EQ(uac_get_speak_mute(uac, &m), 0);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(uac_get_mic_mute(uac, &m), 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(uac_get_speak_mute(nullptr, &m), -12);
}

// The speaker output check with delay 1, a period of 480 frames at 48000 Hz and a buffer of
// 4800: the start puts one period of silence before the block; the band is 720..1200 queued.
TEST_F(UacDevice, SpeakerOutputCheckKeepsTheOutputInItsBand)
{
    uac_dev_t *dev = uac_add_dev(uac, 1, 7, 0, 0, 1, nullptr, &mic);
    ASSERT_NE(dev, nullptr);
    std::vector<int16_t> block(480), out(UAC_WORK_BUF_SIZE / 2);
    for (int i = 0; i < 480; i++)
        block[i] = (int16_t)(i + 1);
    int fix = 99;
    // Nothing queued for a long time but the speaker does not stream: no start.
    EXPECT_EQ(uac_speak_ao_buf_avail_check(dev, 4800, 4800, 480, block.data(), 480, out.data(), &fix), -1);
    event(8);
    ASSERT_TRUE(wait_calls(1));
    ASSERT_EQ(uac_speak_ao_buf_avail_check(dev, 4800, 4800, 480, block.data(), 480, out.data(), &fix), 0);
    EXPECT_EQ(fix, 480);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 480, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 480));

    auto run = [&](int calls, long queued) {
        int r = 0;
        for (int i = 0; i < calls; i++) {
            fix = 99;
            r = uac_speak_ao_buf_avail_check(dev, 4800 - queued, 4800, 480, block.data(), 480, out.data(), &fix);
        }
        return r;
    };
    EXPECT_EQ(run(1, 1000), 0); // within the band: the block unchanged
    EXPECT_EQ(fix, 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
    EXPECT_EQ(run(24, 1300), 0); // too full: 24 blocks pass unchanged
    EXPECT_EQ(fix, 0);
    EXPECT_EQ(run(1, 1300), 0); // the 25th loses one sample
    EXPECT_EQ(fix, -1);
    EXPECT_EQ(run(25, 1400), 0); // still rising: the correction doubles
    EXPECT_EQ(fix, -2);
    EXPECT_EQ(run(1, 4500), 0); // less than a period free: cut to the free space
    EXPECT_EQ(fix, 300 - 480);
    EXPECT_EQ(out[299], 480);   // the last sample of the block closes the shortened one
    EXPECT_EQ(run(1, 1000), 0);
    EXPECT_EQ(uac_speak_ao_buf_avail_check(dev, 3800, 4800, 480, block.data(), 480, nullptr, &fix), 1);
}

TEST_F(UacDevice, SpeakerOutputCheckNeedsTheSpeakerPcm)
{
    uac_dev_t *dev = uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr);
    ASSERT_NE(dev, nullptr);
    std::vector<int16_t> block(480), out(UAC_WORK_BUF_SIZE / 2);
    int fix = 0;
    EXPECT_EQ(uac_speak_ao_buf_avail_check(dev, 3800, 4800, 480, block.data(), 480, out.data(), &fix), -1);
    EXPECT_EQ(uac_speak_ao_buf_avail_check(nullptr, 3800, 4800, 480, block.data(), 480, out.data(), &fix), -1);
}

TEST_F(UacDevice, FreeWithRunningThreadsKeepsTheProcess)
{
    ASSERT_NE(uac_add_dev(uac, 1, 7, 0, 1, 0, &mic, nullptr), nullptr);
    ugadget_sim::add_node(8, uvc_gadget_config{});
    ASSERT_NE(uac_add_dev(uac, 2, 8, 0, 1, 0, &mic, nullptr), nullptr);
    event(2);
    EXPECT_EQ(uac_free(uac), 0);
    uac = nullptr;
    EXPECT_EQ(uac_free(nullptr), -12);
}

} // namespace
