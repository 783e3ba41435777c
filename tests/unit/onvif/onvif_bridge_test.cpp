// The camera command bridge's answer parser: each answer form and the datagrams it ignores.
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

class BridgeTest : public ::testing::Test
{
protected:
    // The parser writes to globals that outlive a test, so each test starts from known speeds,
    // settings and flags.
    void SetUp() override
    {
        g_max_pan_speed = 24;
        g_max_tilt_speed = 20;
        g_video_profile = 1;
        g_audio_samplerate = 44;
        g_video_resolution_received = g_sub_video_resolution_received = 0;
        g_home_zoom_pending = g_home_pan_tilt_pending = 0;
        load_onvif_preset_file2();
    }
    // Gives 0 for an answer the parser recognises and -1 for a datagram it ignores.
    int parse(const Bytes &b) { return onvif_bridge_parse(b.data(), b.size()); }
};

TEST_F(BridgeTest, MaximumSpeeds)
{
    // Each speed is high * 16 + low: 0x01 and 0x08 give 24, 0x01 and 0x04 give 20.
    EXPECT_EQ(parse({0x88, 0x09, 0x06, 0x21, 0x01, 0x08, 0x01, 0x04, 0xFF}), 0);
    EXPECT_EQ(g_max_pan_speed, 24);
    EXPECT_EQ(g_max_tilt_speed, 20);
    // The high bytes are used whole, not masked.
    EXPECT_EQ(parse({0x88, 0x09, 0x06, 0x21, 0x12, 0x03, 0x00, 0x00, 0xFF}), 0);
    EXPECT_EQ(g_max_pan_speed, 291);
    EXPECT_EQ(g_max_tilt_speed, 0);
}

TEST_F(BridgeTest, StreamSettingsTable)
{
    // Byte 5 selects video (0) or audio (1) and byte 6 the setting, where 0x10 more means the sub
    // stream. Bit rates come as four hex digits, one per byte: 0, 1, 8, 0 is 0x180. Profile and
    // sample rate are codes to be translated, for example 2 to profile 3 and 5 to 16. For the
    // quality factor 5 and 0x15 give 85, not the plain sum 80 + 21.
    struct Case {
        Bytes frame;
        int32_t *var;
        int32_t want;
    } cases[] = {
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x01, 25, 0xFF}, &g_video_framerate, 25},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x11, 15, 0xFF}, &g_sub_video_framerate, 15},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x02, 0, 1, 8, 0, 0xFF}, &g_video_bitrate, 0x180},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x12, 0, 0, 0xF, 0xF, 0xFF}, &g_sub_video_bitrate, 0xFF},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x03, 50, 0xFF}, &g_video_gop, 50},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x13, 12, 0xFF}, &g_sub_video_gop, 12},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x04, 2, 0xFF}, &g_video_profile, 3},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x05, 1, 0xFF}, &g_video_encoding, 1},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x15, 3, 0xFF}, &g_sub_video_encoding, 3},
        {{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x06, 5, 0x15, 0xFF}, &g_video_qfactor, 85},
        {{0x88, 0x19, 6, 0x55, 0xAA, 1, 0x00, 0, 0, 8, 0, 0xFF}, &g_audio_bitrate, 128},
        {{0x88, 0x19, 6, 0x55, 0xAA, 1, 0x01, 1, 0xFF}, &g_audio_samplerate, 48},
        {{0x88, 0x19, 6, 0x55, 0xAA, 1, 0x01, 5, 0xFF}, &g_audio_samplerate, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        EXPECT_EQ(parse(c.frame), 0);
        EXPECT_EQ(*c.var, c.want);
    }
}

TEST_F(BridgeTest, SubStreamSizeSetsOnlyItsFlag)
{
    int32_t gop = g_video_gop;
    // Width and height are four hex digits each: 0, 2, 0xD, 0 is 0x2D0 = 720 and 0, 1, 0xE, 0 is
    // 0x1E0 = 480.
    EXPECT_EQ(parse({0x88, 0x19, 6, 0x55, 0xAA, 0, 0x10, 0, 2, 0xD, 0, 0, 1, 0xE, 0, 0xFF}), 0);
    EXPECT_EQ(g_sub_video_resolution_width, 720);
    EXPECT_EQ(g_sub_video_resolution_height, 480);
    EXPECT_EQ(g_sub_video_resolution_received, 1);
    EXPECT_EQ(g_video_resolution_received, 0);
    EXPECT_EQ(g_video_gop, gop);
}

TEST_F(BridgeTest, UnknownValuesAndFormsChangeNothing)
{
    // An unknown code in a known setting still returns 0 but leaves the variable alone; the
    // unknown forms further down return -1.
    EXPECT_EQ(parse({0x88, 0x19, 6, 0x55, 0xAA, 0, 0x04, 7, 0xFF}), 0);
    EXPECT_EQ(g_video_profile, 1);
    EXPECT_EQ(parse({0x88, 0x19, 6, 0x55, 0xAA, 1, 0x01, 9, 0xFF}), 0);
    EXPECT_EQ(g_audio_samplerate, 44);
    int32_t speed = g_max_pan_speed;
    for (const Bytes &b : {Bytes{0x90, 0x41, 0xFF}, Bytes{0x90, 0x51, 0xFF}, Bytes{0x90, 0x60, 0x02, 0xFF},
                           Bytes{0x88, 0x19, 6, 0x55, 0xAA, 0, 0x14, 1, 0xFF}, Bytes(300, 0x19), Bytes{}}) {
        EXPECT_EQ(parse(b), -1);
    }
    EXPECT_EQ(g_max_pan_speed, speed);
}

TEST_F(BridgeTest, ZoomAnswerGoesToHomeFirstThenToPendingPresets)
{
    // An enabled preset and the home position wait at the same time. The first answer, 0x1234, is
    // used up by home and clears its flag, so the preset has to wait for the second one, 0x40.
    positions[3].enabled = 1;
    positions[3].zoom = ONVIF_POSITION_PENDING;
    g_home_zoom_pending = 1;
    EXPECT_EQ(parse({0x90, 0x50, 1, 2, 3, 4, 0xFF}), 0);
    EXPECT_EQ(g_home_position.zoom, 0x1234);
    EXPECT_EQ(g_home_zoom_pending, 0);
    EXPECT_EQ(positions[3].zoom, ONVIF_POSITION_PENDING);
    EXPECT_EQ(parse({0x90, 0x50, 0, 0, 4, 0, 0xFF}), 0);
    EXPECT_EQ(positions[3].zoom, 0x40);
}

TEST_F(BridgeTest, PanTiltAnswerIsSignedAndFillsOnlyFullyPendingEntries)
{
    positions[1].enabled = 1;
    positions[1].pan = positions[1].tilt = ONVIF_POSITION_PENDING;
    positions[2].enabled = 1;
    positions[2].pan = ONVIF_POSITION_PENDING;
    // This entry already has a tilt, so the answer must fill neither half of it, although its pan
    // is still pending.
    positions[2].tilt = 7;
    EXPECT_EQ(parse({0x90, 0x50, 0xF, 0, 0, 0, 0, 1, 2, 3, 0xFF}), 0);
    // The four digits F, 0, 0, 0 are read as a signed 16-bit number: 0xF000 is 61440 - 65536 =
    // -4096.
    EXPECT_EQ(g_pan_position, -4096);
    EXPECT_EQ(g_tilt_position, 0x123);
    EXPECT_EQ(positions[1].pan, -4096);
    EXPECT_EQ(positions[1].tilt, 0x123);
    EXPECT_EQ(positions[2].pan, ONVIF_POSITION_PENDING);
}
} // namespace

TEST(BridgeAnswers, OnlyAcknowledgeCompletionAndErrorFramesCount)
{
    // The upper half of the second byte decides: 4, 5 and 6 count, with varying lower halves. A
    // frame that starts with 0x88, lacks the closing 0xFF or carries position digits does not
    // count. Acknowledge and syntax error frames are the ones the parser above ignores with -1.
    const struct {
        Bytes frame;
        int result;
    } cases[] = {
        {{0x90, 0x41, 0xFF}, 0},             // acknowledge
        {{0x90, 0x52, 0xFF}, 0},             // completion
        {{0x90, 0x61, 0x41, 0xFF}, 0},       // cannot execute
        {{0x90, 0x60, 0x02, 0xFF}, 0},       // syntax error
        {{0x90, 0x50, 1, 2, 3, 4, 0xFF}, -1}, // a zoom position is a value, not a verdict
        {{0x90, 0x50, 0, 0, 0, 9, 0, 0, 0, 1, 0xFF}, -1},
        {{0x90, 0x41}, -1},
        {{0x88, 0x41, 0xFF}, -1},
        {{0x90, 0x71, 0xFF}, -1},
        {{}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif_bridge_note_answer(c.frame.data(), c.frame.size()), c.result) << c.frame.size();
}
