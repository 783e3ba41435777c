/*
 * Exercises the ALSA helpers without a sound card, using the "null" PCM, a PCM that writes to a
 * file and an in-process card that never empties. The fixture sends the library's log through
 * capture into g_lines, and logged searches it, so a test can check the message as well as the
 * return code. The list is shared by the tests and cleared before each one.
 */
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krv_test_root.h"
#include "uac_alsa.h"
#include "ucam_log.h"

namespace {

std::vector<std::string> g_lines;

void capture(int, const char *format, va_list args)
{
    char buf[512];
    // The arguments are valid only during the callback, so the text is formatted at once. Anything
    // past 511 characters is cut.
    vsnprintf(buf, sizeof buf, format, args);
    g_lines.push_back(buf);
}

bool logged(const std::string &text)
{
    for (auto &l : g_lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

struct UacAlsa : ::testing::Test {
    void SetUp() override
    {
        g_lines.clear();
        ucam_log_set_callback(capture);
    }
    void TearDown() override { ucam_log_set_callback(nullptr); }
};

TEST_F(UacAlsa, PlaybackOnNullPcmWritesWholeBlocks)
{
    snd_pcm_t *pcm = nullptr;
    ASSERT_EQ(alsa_playback_init(&pcm, "null", 48000, 2, SND_PCM_FORMAT_S16_LE, 480, 0), 0);
    EXPECT_TRUE(logged("audio player inited"));
    std::vector<int16_t> frames(480 * 2, 7);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(alsa_pcm_write(pcm, frames.data(), 480, 20), 480);
    // The two writers report success differently: alsa_pcm_write returns the frames written,
    // pcm_write returns 0 for a whole block.
    EXPECT_EQ(pcm_write(pcm, frames.data(), 480, 20), 0);
    EXPECT_EQ(alsa_playback_close(pcm), 0);
}

TEST_F(UacAlsa, FilePcmReceivesTheSamples)
{
    KrvTestRoot root;
    std::string out = root.dir() + "/mic.raw";
    // The "raw" format stores bare samples without a header, which lets the file be compared byte
    // for byte with the input.
    std::string name = "file:'" + out + "',raw";
    snd_pcm_t *pcm = nullptr;
    ASSERT_EQ(alsa_playback_init(&pcm, name.c_str(), 48000, 1, SND_PCM_FORMAT_S16_LE, 256, 0), 0);
    std::vector<int16_t> frames(1024);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = (int16_t)i;
    EXPECT_EQ(alsa_pcm_write(pcm, frames.data(), 1024, -1), 1024);
    // Lets queued samples reach the file before the PCM is closed.
    snd_pcm_drain(pcm);
    EXPECT_EQ(alsa_playback_close(pcm), 0);
    std::string got = krv_read_file(out);
    // Only the first period is required: 256 mono samples of 2 bytes, the 512 bytes compared
    // below.
    ASSERT_GE(got.size(), 2u * 256);
    EXPECT_EQ(memcmp(got.data(), frames.data(), 512), 0);
}

TEST_F(UacAlsa, OpenFailureAndNullHandles)
{
    // Starts as a non-null dummy that must not be dereferenced, so the null check below proves
    // that the failed open cleared it.
    snd_pcm_t *pcm = reinterpret_cast<snd_pcm_t *>(1);
    EXPECT_EQ(alsa_playback_init(&pcm, "no_such_pcm_xyz", 48000, 1, SND_PCM_FORMAT_S16_LE, 256, 0), -1);
    EXPECT_EQ(pcm, nullptr);
    EXPECT_TRUE(logged("alsa_card_name:no_such_pcm_xyz open error"));
    EXPECT_EQ(alsa_init(&pcm, -1, 0, SND_PCM_STREAM_PLAYBACK, 48000, 1, SND_PCM_FORMAT_S16_LE, 256,
                        1024, 256, 1024),
              -1);
    EXPECT_TRUE(logged("alsa_card_id error!"));
    int16_t s[4] = {};
    EXPECT_EQ(alsa_pcm_write(nullptr, s, 1, 0), -12);
    EXPECT_EQ(alsa_pcm_read(nullptr, s, 1, 0), -12);
    EXPECT_EQ(pcm_write(nullptr, s, 1, 0), -12);
    EXPECT_EQ(pcm_read(nullptr, s, 1, 0), -12);
    EXPECT_EQ(alsa_playback_close(nullptr), -12);
    EXPECT_TRUE(logged("handle == NULL"));
}

TEST_F(UacAlsa, FullParamsRefusePeriodWithSmallestInLog)
{
    snd_pcm_t *pcm = nullptr;
    // Opened directly, so that set_alsa_params is tested apart from the init functions.
    ASSERT_EQ(snd_pcm_open(&pcm, "null", SND_PCM_STREAM_PLAYBACK, 0), 0);
    // A period larger than any buffer the PCM allows.
    EXPECT_EQ(set_alsa_params(pcm, 48000, 2, SND_PCM_FORMAT_S16_LE, 1u << 30, 1u << 31, 1, 1), -1);
    EXPECT_TRUE(logged("Unable to set the period size"));
    EXPECT_TRUE(logged("get_period_size_min"));
    snd_pcm_close(pcm);
}

} // namespace

// A playback card that never consumes: an in-process external PCM whose hardware pointer
// stays at 0, opened non-blocking so a full buffer answers EAGAIN.
namespace {

snd_pcm_sframes_t full_pointer(snd_pcm_ioplug_t *) { return 0; }
int full_start(snd_pcm_ioplug_t *) { return 0; }
int full_stop(snd_pcm_ioplug_t *) { return 0; }
// Accepts every frame offered, so a write can stop short only because the buffer is full.
snd_pcm_sframes_t full_transfer_cb(snd_pcm_ioplug_t *, const snd_pcm_channel_area_t *,
                                   snd_pcm_uframes_t, snd_pcm_uframes_t size)
{
    return (snd_pcm_sframes_t)size;
}
// The plugin keeps a pointer to this table, so it has to outlive every card. Callbacks not set
// here stay null.
const snd_pcm_ioplug_callback_t kFullCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = full_start;
    c.stop = full_stop;
    c.pointer = full_pointer;
    c.transfer = full_transfer_cb;
    return c;
}();

// Owns the pipe and the PCM built on it. The initial -1 and null values let the destructor clean
// up correctly when open() fails part way.
struct FullCard {
    snd_pcm_ioplug_t io{};
    int pipe_fds[2] = {-1, -1};
    bool open()
    {
        if (pipe(pipe_fds) < 0)
            return false;
        io.version = SND_PCM_IOPLUG_VERSION;
        io.name = "card that stays full";
        io.callback = &kFullCallbacks;
        io.poll_fd = pipe_fds[0]; // never readable: the wait only times out
        io.poll_events = POLLIN;
        if (snd_pcm_ioplug_create(&io, "full", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return false;
        // These limits must be in place before hardware parameters are chosen. They leave room for
        // the 48000 Hz mono 16-bit setup the test asks for.
        const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
        const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
        snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
        snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
        snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
        snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000);
        snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536);
        snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
        return true;
    }
    ~FullCard()
    {
        // The PCM goes first because it polls the read end of the pipe closed below.
        if (io.pcm)
            snd_pcm_ioplug_delete(&io);
        for (int fd : pipe_fds)
            if (fd >= 0)
                close(fd);
    }
};

} // namespace

TEST_F(UacAlsa, WriteToAFullCardReturnsThePartialCountAfterItsTimeOut)
{
    FullCard card;
    ASSERT_TRUE(card.open());
    ASSERT_EQ(set_playback_params(card.io.pcm, 48000, 1, SND_PCM_FORMAT_S16_LE, 480), 0);
    snd_pcm_uframes_t buffer = 0, period = 0;
    // The buffer size is settled during setup within the card's limits, so the test reads it back
    // instead of assuming one.
    ASSERT_EQ(snd_pcm_get_params(card.io.pcm, &buffer, &period), 0);
    // Asks for 4800 frames more than the buffer holds, so some are sure to be left over. With one
    // channel, a frame is one sample.
    std::vector<int16_t> frames((buffer + 4800), 1);
    const auto t0 = std::chrono::steady_clock::now();
    long n = alsa_pcm_write(card.io.pcm, frames.data(), buffer + 4800, 20);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    EXPECT_EQ(n, (long)buffer); // what fitted before the card stayed full
    // The lower bound shows that the 20 ms wait took place, the upper one that the call gave up
    // instead of blocking.
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(logged("pcm_write timeout"));
}
