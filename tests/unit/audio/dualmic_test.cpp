// The dual-microphone analysis: its decision rules, the direction history, and the camera's
// audio path with tracking on over a two-channel recording of a talker off to one side.
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "audio/krv_dualmic.h"
#include "audio/krv_pcm.h"
#include "audio_test_util.h"
#include "config/parse_config.h"
#include "core/main_app.h"
#include "krv_test_root.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ssp_interface.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{

// Checks the two-microphone direction finding at two levels. The plain tests call the angle rule,
// the history, the decimator and the frame filter directly; the speech tests play a recording with
// one channel delayed through the simulated card, pump the capture and read the angle off the
// on-screen debug page. The history and the count of analysed frames belong to the process, not to
// a test, so the history is emptied after use and frame counts are compared with a value taken
// beforehand.
TEST(DualMic, AngleRules)
{
    struct Row {
        // 270 is the answer for no usable direction; it lies outside the kept range of -70 to 70,
        // so it cannot be confused with a real angle.
        float speech, prob, direction, angle;
    } rows[] = {
        {1.0f, 0.4f, -20.0f, 270.0f},  // the probability must exceed 0.4
        {1.0f, 0.41f, -20.0f, 20.0f},  // the direction is negated
        {1.0f, 0.9f, -70.0f, 70.0f},   // 70 is kept
        {1.0f, 0.9f, -70.5f, 270.0f},  // beyond 70: no usable direction
        {1.0f, 0.9f, 70.5f, 270.0f},
        {0.9f, 0.9f, 10.0f, 270.0f},   // the speech flag must exceed 0.9
        {0.0f, 0.9f, 10.0f, 270.0f},
    };
    // Exact float comparison works because the result is either the constant 270 or the input with
    // its sign changed, which involves no rounding.
    for (const Row &r : rows)
        EXPECT_EQ(dual_mic_angle(r.speech, r.prob, r.direction), r.angle)
            << r.speech << " " << r.prob << " " << r.direction;
}

TEST(DualMic, HistoryAlternatesBetweenItsLastTwoEntriesOnceFull)
{
    doa_history_set_count(0);
    // Pushes 0.7 to 20.7 into the 21 slots. The push into slot 19 brings the count to 20; the one
    // into slot 20 sets it back to 19, so slot 19 is next to be overwritten.
    for (int i = 0; i < 21; i++)
        doa_history_push((float)i + 0.7f);
    EXPECT_EQ(doa_history_count(), 19);
    // Fetched once and read again after later pushes: the pointer shows the live history, not a
    // snapshot.
    const int32_t *h = doa_history_get();
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(h[i], i); // truncated toward zero
    doa_history_push(-5.9f);
    EXPECT_EQ(h[19], -5);
    EXPECT_EQ(doa_history_count(), 20);
    doa_history_push(100.0f);
    EXPECT_EQ(h[20], 100);
    EXPECT_EQ(doa_history_count(), 19);
    doa_history_push(101.0f);
    EXPECT_EQ(h[19], 101);
    // Slot 18 still holds its first value, as a full history recycles slots 19 and 20 only.
    EXPECT_EQ(h[18], 18);
    // A count outside the history is refused (the next push would write past it).
    doa_history_set_count(21);
    EXPECT_EQ(doa_history_count(), 20);
    doa_history_set_count(-1);
    EXPECT_EQ(doa_history_count(), 20);
    doa_history_set_count(3);
    EXPECT_EQ(doa_history_count(), 3);
    doa_history_set_count(0);
}

TEST(DualMic, DecimationTakesEveryThirdSample)
{
    int16_t in[720], out[240];
    for (int i = 0; i < 720; i++)
        in[i] = (int16_t)i;
    // The length counts input samples: 720 in give 240 out, the last being in[717].
    decimate_by_3(in, out, 720);
    for (int i = 0; i < 240; i++)
        ASSERT_EQ(out[i], 3 * i);
}

TEST(DualMic, FramesNotTwoChannel48kHzAreSkipped)
{
    static audio_frame_t f;
    f.len = 1440;
    int before = dual_mic_frames();
    EXPECT_EQ(dual_mic_analysis(&f, 1, 8000), 1);
    EXPECT_EQ(dual_mic_analysis(&f, 2, 8000), 1);
    EXPECT_EQ(dual_mic_analysis(&f, 1, 48000), 1);
    // 1025 two-channel frames of 16-bit samples. Channels and rate are right this time, so the
    // length alone gets the frame skipped.
    f.len = 4 * 1025;
    EXPECT_EQ(dual_mic_analysis(&f, 2, 48000), 1);
    EXPECT_EQ(dual_mic_analysis(nullptr, 2, 48000), 1);
    EXPECT_EQ(dual_mic_frames(), before);
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class DualMicCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir(root.path("/sim/audio").c_str(), 0755);
        saved = g_media_config;
        g_media_config.gConfig_aeformat = 37; // AAC: two channels at 48 kHz with tracking
        seam_set_audio_track_en(1);
    }
    void TearDown() override
    {
        // The capture is stopped first, while the settings it was started with still hold; the
        // globals are put back after that.
        krv_acc_uninit();
        seam_set_audio_track_en(0);
        g_media_config = saved;
        set_audio_frame_samples(0);
    }
    // The talker's speech in both channels, `delayed` (1 or 2) ten samples late.
    bool card(int delayed)
    {
        std::string dir = root.path("/sim/audio");
        std::string stereo = krv_speech_wav(dir, 48000, 2);
        // An empty path means no speech could be made; the false returned here turns into a
        // skipped test, not a failed one.
        if (stereo.empty())
            return false;
        std::string out = dir + "/talker.wav";
        // sox takes one delay per channel, and the suffix s means samples: 10 samples at 48 kHz
        // are about 0.21 ms, or some 7 cm of extra path through air.
        std::string delay = delayed == 2 ? "delay 0 10s" : "delay 10s 0";
        // "remix 1 1" copies the first channel to both, so the delay is the only difference
        // between them; -D turns off dither, which would add noise. The pad puts half a second of
        // silence in front.
        if (!krv_run_host("/usr/bin/sox -D '" + stereo + "' '" + out + "' remix 1 1 " + delay + " pad 0.5 0 2>/dev/null"))
            return false;
        krv_write_sound_card(root.dir(), out, true);
        return true;
    }
    // Lets the pump take frames until `frames` more were analysed (the card plays in real
    // time; 40 s at most), noting whether the history ever held a usable direction.
    void pump(int frames)
    {
        static audio_frame_t f;
        // Relative to the current count, which keeps running over restarts and tests.
        int target = dual_mic_frames() + frames;
        struct timespec t0, t;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        while (dual_mic_frames() < target) {
            if (krv_acc_read(&f) != 0)
                usleep(500);
            const int32_t *h = doa_history_get();
            // Looked at on every turn, since a full history overwrites its newest slots and a
            // usable direction could be gone by the end.
            for (int i = 0; i < doa_history_count(); i++)
                usable = usable || h[i] != 270;
            clock_gettime(CLOCK_MONOTONIC, &t);
            // Running out of time just ends the loop; the caller's own checks then decide the
            // result.
            if (t.tv_sec - t0.tv_sec > 40)
                break;
        }
    }
    bool usable = false;
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    std::string page() { return krv_read_file(root.path("/sim/osd_page.txt")); }

    KrvTestRoot root;
    media_config_t saved;
};

TEST_F(DualMicCamera, InitialisesOnceOverRestartsAndShowsTheDirectionOfTheEarlierMicrophone)
{
    if (!card(2))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    // Initialisation happens once per process, so if an earlier test already caused it, this
    // test's log must show none.
    const bool before = dual_mic_initialised();
    krv_write_file(root.path("/dev/osdprint_prob"), "");
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    ASSERT_EQ(get_audio_frame_samples(), 720);
    // 150 frames of 720 samples at 48 kHz are 2.25 s of sound; the 500 after the last restart are
    // 7.5 s.
    pump(150);
    ASSERT_EQ(KRV_AUDIO_RESTART(), 0);
    pump(150);
    ASSERT_EQ(KRV_AUDIO_RESTART(), 0);
    pump(500);
    std::string log = syslog();
    int expected = before ? 0 : 1;
    EXPECT_EQ(count_of(log, "Before DualMIC Initialization"), expected);
    EXPECT_EQ(count_of(log, "DualMIC Init success"), expected);
    EXPECT_TRUE(dual_mic_initialised());
    EXPECT_TRUE(ssp_exists());
    std::string text = page();
    ASSERT_NE(text.find("vad_prob: "), std::string::npos) << "no debug line was shown";
    size_t at = text.find("out_angle: ");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "out_angle: ", so parsing starts at the number and stops at the first
    // character that is not part of it.
    float angle = std::strtof(text.c_str() + at + 11, nullptr);
    // Channel 2 late: the talker is on microphone 1's side, the camera's angle is negative.
    EXPECT_NEAR(angle, -30.0f, 8.0f) << text;
    // The history took usable directions (270 where there was none).
    EXPECT_TRUE(usable);
}

TEST_F(DualMicCamera, TheOtherSideGivesAPositiveAngle)
{
    if (!card(1))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    krv_write_file(root.path("/dev/osdprint_prob"), "");
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    pump(700);
    std::string text = page();
    size_t at = text.find("out_angle: ");
    ASSERT_NE(at, std::string::npos) << "no debug line was shown";
    // The same ten-sample delay on the other channel mirrors the result: anything from 22 to 38
    // passes.
    EXPECT_NEAR(std::strtof(text.c_str() + at + 11, nullptr), 30.0f, 8.0f) << text;
}

TEST_F(DualMicCamera, WithoutTheFlagFileNoDebugLineIsShown)
{
    if (!card(2))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    pump(300);
    EXPECT_EQ(page().find("vad_prob"), std::string::npos);
}

TEST_F(DualMicCamera, G711CaptureIsNotAnalysed)
{
    g_media_config.gConfig_aeformat = 19; // G.711: one channel at 8 kHz
    krv_write_test_sound_card(root.dir());
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    int before = dual_mic_frames();
    static audio_frame_t f;
    int taken = 0;
    // Twenty frames must really arrive, as an unchanged analysis count would prove nothing if the
    // capture had delivered none. An empty poll waits 1 ms, and 5000 polls are the limit.
    for (int i = 0; i < 5000 && taken < 20; i++) {
        if (krv_acc_read(&f) == 0)
            taken++;
        else
            usleep(1000);
    }
    EXPECT_EQ(taken, 20);
    EXPECT_EQ(dual_mic_frames(), before);
}

} // namespace
