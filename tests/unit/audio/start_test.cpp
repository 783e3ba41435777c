// Audio start and restart from the settings against the simulated card.
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "audio/krv_pcm.h"
#include "audio_test_util.h"
#include "config/parse_config.h"
#include "core/main_app.h"
#include "krv_test_root.h"
#include "audio/krv_dualmic.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <time.h>
#include <unistd.h>

namespace
{

// Each test runs against its own temporary root with a simulated sound card. KRV_AUDIO_START takes
// its settings from g_media_config, so a test writes the card and the settings first and starts
// the audio after that.
class StartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir(root.path("/sim/audio").c_str(), 0755);
        // An empty file takes the place of the codec's device node; the codec log that the tests
        // read names its ioctls by this path.
        krv_write_file(root.path("/dev/tlv"), "");
        saved = g_media_config;
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the audio path is stopped while its
        // root directory still exists. The tracking switch, the settings and the frame size are
        // global to the program and would otherwise carry over into the next test.
        krv_acc_uninit();
        seam_set_audio_track_en(0);
        g_media_config = saved;
        set_audio_frame_samples(0);
    }
    void card(int rate, int channels)
    {
        std::string wav = root.path("/sim/audio/mic.wav");
        // Two seconds of signal become the card's microphone input, so the rate and channels given
        // here are the card's own, not those the audio path will ask for.
        krv_write_wav(wav, krv_test_signal(rate, channels, 2.0), rate, channels);
        krv_write_sound_card(root.dir(), wav, true);
    }
    // The first frame read within 5 s; its sequence number, or -1.
    long first_frame()
    {
        static audio_frame_t f;
        // Up to 5000 polls with a pause of 1 ms between them. A frame that was read is used up, so
        // a second call returns a later sequence number.
        for (int i = 0; i < 5000; i++) {
            if (krv_acc_read(&f) == 0)
                return (long)f.seq;
            usleep(1000);
        }
        return -1;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    KrvTestRoot root;
    media_config_t saved;
};

TEST_F(StartTest, G711WithoutCodecFlagsIsOneChannelAt8kHz)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 19;
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    // 1024 samples of one 16-bit channel make 1024 * 2 = 2048 bytes, although the card itself has
    // two channels at 48 kHz.
    EXPECT_EQ(get_audio_frame_samples(), 1024);
    EXPECT_EQ(krv_pcm_frame_bytes(), 2048); // one channel of 1024 samples
    std::string log = syslog();
    EXPECT_NE(log.find("format_s = S16_LE, channels = 1, rate = 8000"), std::string::npos);
    EXPECT_NE(log.find("krv_aac_init:1 type"), std::string::npos);
    EXPECT_EQ(first_frame(), 0);
    // Without the four-channel ADC the input goes to the codec.
    EXPECT_NE(krv_read_file(root.path("/sim/codec.log")).find("ioctl /dev/tlv 0x34 0"), std::string::npos);
}

TEST_F(StartTest, AacUsesTheConfiguredRateAndBitRate)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 37;
    g_media_config.gConfig_samplerate = 32000;
    g_media_config.gConfig_streamrate = 64000;
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    // The encoder opens at the configured 32000, not at the card's 48000.
    EXPECT_NE(syslog().find("call faacEncOpen ok smp_rate=32000,channels=2,2048,"), std::string::npos);
    EXPECT_GE(first_frame(), 0);
}

// card() is not called, so the root describes no sound card. The failure message goes to stdout,
// which is why it is captured here and not looked up in the syslog.
TEST_F(StartTest, StartWithoutACardFails)
{
    g_media_config.gConfig_aeformat = 37;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KRV_AUDIO_START(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("krv_aac_init eeror"), std::string::npos);
    EXPECT_FALSE(krv_audio_running());
}

TEST_F(StartTest, RestartBeginsTheSequenceAgain)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 19;
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    ASSERT_EQ(first_frame(), 0);
    // The count must have moved past 0 before the restart; otherwise a 0 read afterwards would not
    // show that it began again.
    ASSERT_GE(first_frame(), 1);
    EXPECT_EQ(KRV_AUDIO_RESTART(), 0);
    EXPECT_EQ(first_frame(), 0);
    // Without the sound configuration the path cannot be opened again. The failed restart has
    // already stopped the old path, so nothing is left running.
    unlink(root.path("/etc/asound.conf").c_str());
    EXPECT_EQ(KRV_AUDIO_RESTART(), -1);
    EXPECT_NE(syslog().find("restart audio failed!"), std::string::npos);
    EXPECT_FALSE(krv_audio_running());
}

} // namespace

namespace
{

TEST_F(StartTest, StartOverARunningPathStopsItFirst)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 19;
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    ASSERT_EQ(first_frame(), 0);
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    // This line in the log shows that the reading thread of the first start ended; the 0 below
    // shows that the frames come from the new path.
    EXPECT_NE(syslog().find("go out aac get thread!!!"), std::string::npos);
    EXPECT_EQ(first_frame(), 0);
}

} // namespace

namespace
{

TEST_F(StartTest, AudioTrackingCapturesShortFramesAt48kHzAndAnalysesThem)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 37;
    g_media_config.gConfig_samplerate = 32000;
    seam_set_audio_track_en(1);
    // The counter runs on for the whole program, so only its growth after this point counts.
    int analysed = dual_mic_frames();
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    // Tracking overrides the configured 32000 with 48000 and shortens the frame from 1024 to 720
    // samples, which is 15 ms. Two 16-bit channels make 720 * 2 * 2 = 2880 bytes.
    EXPECT_EQ(get_audio_frame_samples(), 720);
    EXPECT_EQ(krv_pcm_frame_frames(), 720);
    EXPECT_EQ(krv_pcm_frame_bytes(), 2880);
    EXPECT_NE(syslog().find("call faacEncOpen ok smp_rate=48000,channels=2,2048,"), std::string::npos);
    EXPECT_GE(first_frame(), 0);
    EXPECT_GT(dual_mic_frames(), analysed); // every frame taken goes to the analysis
}

TEST_F(StartTest, G711WithTrackingKeepsOneChannelAt8kHzInShortFrames)
{
    card(48000, 2);
    g_media_config.gConfig_aeformat = 19;
    seam_set_audio_track_en(1);
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    EXPECT_EQ(get_audio_frame_samples(), 720);
    // Only the frame length follows tracking here: the rate stays at 8000 and the one channel
    // gives 720 * 2 = 1440 bytes.
    EXPECT_EQ(krv_pcm_frame_bytes(), 1440);
    EXPECT_NE(syslog().find("format_s = S16_LE, channels = 1, rate = 8000"), std::string::npos);
    EXPECT_EQ(first_frame(), 0);
}

} // namespace

namespace
{

TEST_F(StartTest, FourChannelAdcCapturesFourChannelsAndSetsItsVolumeOverI2c)
{
    card(48000, 2); // the plug makes four channels of the two
    krv_write_file(root.path("/dev/es7210_support"), "");
    // The check has to run after the marker file is made, since its result decides how the start
    // below sets up the capture.
    check_es7210_support();
    root.allow(krv_sim_tool("i2cset"), "i2cset");
    g_media_config.gConfig_aeformat = 37;
    g_media_config.gConfig_audioinput = 1;
    snprintf(g_media_config.gConfig_audio_value, sizeof g_media_config.gConfig_audio_value, "%s", "20");
    ASSERT_EQ(KRV_AUDIO_START(), 0);
    std::string log = syslog();
    EXPECT_NE(log.find("format_s = S16_LE, channels = 4, rate = 48000"), std::string::npos);
    EXPECT_NE(log.find("call faacEncOpen ok smp_rate=48000,channels=4,2048,"), std::string::npos);
    // 1024 samples of four 16-bit channels: 1024 * 4 * 2 = 8192 bytes.
    EXPECT_EQ(krv_pcm_frame_bytes(), 8192);
    EXPECT_TRUE(krv_pcm_playback_open()); // "hw:0,1" for the echo
    EXPECT_GE(first_frame(), 0);
    // The input acts through the channel-pair choice, not the codec.
    EXPECT_EQ(krv_read_file(root.path("/sim/codec.log")).find("0x34"), std::string::npos);
    // The whole log is compared, so a missing, additional or reordered register write fails the
    // test. The same value goes to four registers in a row, 0x1b to 0x1e.
    EXPECT_EQ(krv_read_file(root.path("/sim/i2cset.log")),
              "-f -y 3 0x43 0x1b 0xd3\n-f -y 3 0x43 0x1c 0xd3\n-f -y 3 0x43 0x1d 0xd3\n-f -y 3 0x43 0x1e 0xd3\n");
    // The support state outlives the test's root, so it is checked again without the marker; later
    // tests then see the two-channel setup.
    unlink(root.path("/dev/es7210_support").c_str());
    check_es7210_support();
}

} // namespace
