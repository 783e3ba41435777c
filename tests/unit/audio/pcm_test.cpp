// The ALSA device layer against the simulated card of a scratch root.
#include "audio/krv_pcm.h"
#include "audio_test_util.h"
#include "krv_test_root.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace
{

// Takes the ALSA layer through open, parameter setup, reading, error recovery and echo playback,
// on a card that serves a WAV file written for each test. Calls go in the order open, set, then
// read or write; set returns the period, and the frame sizes follow from it. No card exists until
// a test writes its configuration. The device handles, the injected error and the frame length
// outlast a test, so TearDown clears them.
class PcmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        signal = krv_test_signal(48000, 2, 2.0);
        wav = root.path("/sim/audio/mic.wav");
        mkdir(root.path("/sim/audio").c_str(), 0755);
        krv_write_wav(wav, signal, 48000, 2);
        // Has to be in place before the parameters are set, because the period is derived from it:
        // 1024 gives 512.
        set_audio_frame_samples(1024);
    }
    void TearDown() override
    {
        krv_pcm_inject_read_error(0, 0);
        // Also runs after tests that never got the device open or closed it themselves, so closing
        // twice must stay harmless.
        krv_pcm_close();
        krv_aplay_pcm_close();
        set_audio_frame_samples(0);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    KrvTestRoot root;
    std::vector<int16_t> signal;
    std::string wav;
};

TEST_F(PcmTest, NoCardInTheRootFailsTheOpen)
{
    EXPECT_EQ(krv_pcm_open(), -1);
    EXPECT_NE(syslog().find("PCM audio open error"), std::string::npos);
}

TEST_F(PcmTest, PeriodAndFrameSizesFollowTheFrameLength)
{
    krv_write_sound_card(root.dir(), wav, true);
    // The period is half the frame length, and a frame is two periods. Bytes are frames times
    // channels times two: 1024 with 4 channels gives 8192, and 720 with 2 gives 2880.
    struct {
        int samples, channels;
        int chunk, frames, bytes;
    } cases[] = {{1024, 2, 512, 1024, 4096}, {720, 2, 360, 720, 2880}, {1024, 1, 512, 1024, 2048},
                 {1024, 4, 512, 1024, 8192}};
    for (auto &c : cases) {
        set_audio_frame_samples(c.samples);
        ASSERT_EQ(krv_pcm_open(), 0);
        EXPECT_EQ(krv_pcm_set(krv_pcm_format_channels(2, c.channels), 48000), c.chunk) << c.samples;
        EXPECT_EQ(krv_pcm_frame_frames(), c.frames);
        EXPECT_EQ(krv_pcm_frame_bytes(), c.bytes);
        krv_pcm_close();
    }
    // Only whole periods count: two of 500 make 1000, short of the 1024 asked for. A period of 0
    // gives 0 frames.
    EXPECT_EQ(krv_pcm_frames_for(1024, 500), 1000);
    EXPECT_EQ(krv_pcm_frames_for(1024, 512), 1024);
    EXPECT_EQ(krv_pcm_frames_for(720, 360), 720);
    EXPECT_EQ(krv_pcm_frames_for(1024, 0), 0);
}

TEST_F(PcmTest, PeriodEqualToBufferIsRefused)
{
    krv_write_sound_card(root.dir(), wav, false);
    std::string conf = krv_read_file(root.path("/etc/asound.conf"));
    // The "!" makes this definition replace the earlier default. With one period at most, the
    // buffer is no larger than the 512-frame period, which is the case to be refused.
    conf += "pcm.!default { type krvwav file \"" + wav + "\" max_periods 1 }\n";
    krv_write_file(root.path("/etc/asound.conf"), conf);
    ASSERT_EQ(krv_pcm_open(), 0);
    EXPECT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), -1);
    EXPECT_NE(syslog().find("Can't use period equal to buffer size (512 == 512)"), std::string::npos);
}

TEST_F(PcmTest, UnavailableRateAndChannelsAreRefused)
{
    krv_write_sound_card(root.dir(), wav, false); // the WAV's own format only
    ASSERT_EQ(krv_pcm_open(), 0);
    EXPECT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 44100), -1);
    EXPECT_NE(syslog().find("Rate non available"), std::string::npos);
    krv_pcm_close();
    // Opened afresh with the rate back at 48000, so that the channel count is the only thing
    // wrong.
    ASSERT_EQ(krv_pcm_open(), 0);
    EXPECT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 3), 48000), -1);
    EXPECT_NE(syslog().find("Channels count non available"), std::string::npos);
}

TEST_F(PcmTest, ReadDeliversTheCardsSamples)
{
    krv_write_sound_card(root.dir(), wav, false);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    std::vector<uint8_t> buf(4096 * 3);
    ASSERT_EQ(krv_pcm_read(1024, buf.data()), 1024);
    // Lands directly behind the first 4096 bytes (1024 frames of two 16-bit samples), so the
    // single comparison also shows that nothing is lost or repeated between reads.
    ASSERT_EQ(krv_pcm_read(1024, buf.data() + 4096), 1024);
    EXPECT_EQ(memcmp(buf.data(), signal.data(), 8192), 0);
}

TEST_F(PcmTest, InjectedOverrunIsRecoveredAndTheReadCompletes)
{
    krv_write_sound_card(root.dir(), wav, false);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    // Fails one read only. The retry then succeeds, and the caller gets its full 1024 frames with
    // the log as the only trace.
    krv_pcm_inject_read_error(1, -EPIPE);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(krv_pcm_read(1024, buf.data()), 1024);
    EXPECT_NE(syslog().find("pcm--xrun..."), std::string::npos);
}

TEST_F(PcmTest, RealOverrunIsLoggedWithItsLength)
{
    krv_write_sound_card(root.dir(), wav, false);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    std::vector<uint8_t> buf(4096);
    // This read gets the capture running, so the card goes on filling its buffer during the pause.
    ASSERT_EQ(krv_pcm_read(1024, buf.data()), 1024);
    // The card keeps 300 ms; staying away longer overruns it.
    usleep(500000);
    EXPECT_EQ(krv_pcm_read(1024, buf.data()), 1024);
    std::string log = syslog();
    EXPECT_NE(log.find("overrun!!! (at least "), std::string::npos) << log;
    EXPECT_NE(log.find("pcm--xrun..."), std::string::npos);
}

TEST_F(PcmTest, OtherReadErrorsEndTheRead)
{
    krv_write_sound_card(root.dir(), wav, false);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    // Unlike -EPIPE, this error is not recovered from: the read hands the negative code back as it
    // is.
    krv_pcm_inject_read_error(1, -EIO);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(krv_pcm_read(1024, buf.data()), -EIO);
    EXPECT_NE(syslog().find("pcm--read error:"), std::string::npos);
}

TEST_F(PcmTest, EchoPlaybackWritesTwoChannelFramesToTheCardsFile)
{
    krv_write_sound_card(root.dir(), wav, true);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    ASSERT_EQ(krv_aplay_pcm_open(), 0);
    // The playback side must report more than one whole frame of 1024, where capture setup returns
    // its period of 512.
    EXPECT_GT(krv_aplay_pcm_set_param(krv_pcm_format_channels(2, 2), 48000), 1024);
    std::vector<uint8_t> buf(4096, 0x11);
    EXPECT_EQ(krv_pcm_write(1024, buf.data()), 1024);
    // Closed before the file is measured, so that everything written is in it: 1024 frames of 4
    // bytes make 4096.
    krv_aplay_pcm_close();
    EXPECT_EQ(krv_read_file(root.path("/sim/audio/echo.raw")).size(), 4096u);
}

} // namespace

namespace
{

TEST_F(PcmTest, FailedStatusQueryReopensTheCaptureWithTheLastParameters)
{
    krv_write_sound_card(root.dir(), wav, false);
    ASSERT_EQ(krv_pcm_open(), 0);
    ASSERT_EQ(krv_pcm_set(krv_pcm_format_channels(2, 2), 48000), 512);
    // The device is gone when the overrun meets it: its status cannot be read.
    krv_pcm_close();
    // The injected overrun leads the read into recovery, where the status query meets the closed
    // device. That failure makes it open the capture again and repeat the setup.
    krv_pcm_inject_read_error(1, -EPIPE);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(krv_pcm_read(1024, buf.data()), 1024);
    // The test itself closed the capture, so finding it open shows that the read brought it back.
    EXPECT_TRUE(krv_pcm_capture_open());
    EXPECT_EQ(krv_pcm_frame_bytes(), 4096);
    std::string log = syslog();
    EXPECT_NE(log.find("status error: "), std::string::npos) << log;
    // Set up twice: at the start and again on the re-open, with the same parameters.
    size_t first = log.find("format_s = S16_LE, channels = 2, rate = 48000");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit finds a second setup line, which shows that the
    // format, channels and rate were reused.
    EXPECT_NE(log.find("format_s = S16_LE, channels = 2, rate = 48000", first + 1), std::string::npos);
}

} // namespace
