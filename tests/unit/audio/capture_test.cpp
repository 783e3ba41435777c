// The capture thread, the ring and the encoders against the simulated card.
#include "audio/krv_aacenc.h"
#include "audio/krv_audio.h"
#include "audio/krv_pcm.h"
#include "audio_test_util.h"
#include "krv_test_root.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_avi/krv_g711.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <functional>

namespace
{

// Polls the condition about once a millisecond on the calling thread until it holds or the time is
// up. The condition is tested before the clock, so it runs at least once, and several tests take
// frames inside it.
bool wait_for(const std::function<bool()> &cond, int ms = 5000)
{
    struct timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // The nanosecond part may be negative and then corrects the seconds: from 1.9 s to 2.1 s
        // it is 1000 - 800 = 200 ms.
        if ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 > ms)
            return false;
        usleep(1000);
    }
}

// Gives each test a root directory of its own with a simulated card. The capture, its hold switch,
// the callback and the frame size belong to the process instead, so they have to be put back after
// each test.
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override { mkdir(root.path("/sim/audio").c_str(), 0755); }
    // Runs after a failed assertion too. The capture is stopped while the root directory object
    // still exists, and before the callback is withdrawn.
    void TearDown() override
    {
        krv_audio_hold_commit(0);
        krv_acc_uninit();
        krv_set_audio_callback(nullptr);
        set_audio_frame_samples(0);
    }
    // Writes the test signal as the card's microphone file and keeps the interleaved samples, so
    // that a test can compare what was captured with them. It has to run before the capture is
    // started.
    void card(int rate, int channels, double seconds = 2.0)
    {
        signal = krv_test_signal(rate, channels, seconds);
        wav = root.path("/sim/audio/mic.wav");
        krv_write_wav(wav, signal, rate, channels);
        krv_write_sound_card(root.dir(), wav, false);
    }
    // Mono at 8 kHz with 1024 samples a frame: a period lasts 128 ms and gives 1024 bytes, as
    // G.711 makes one byte of a sample. The caller must check the result for 0.
    int start_g711()
    {
        card(8000, 1);
        set_audio_frame_samples(1024);
        krv_aenc_param p{1, 64000};
        return krv_aac_init(krv_pcm_format_channels(2, 1), 8000, &p, KRV_AUDIO_G711A);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    KrvTestRoot root;
    std::vector<int16_t> signal;
    std::string wav;
};

// No card() call here, so there is no device to open. Reading afterwards answers 1, the same as
// for a ring with nothing to take, and not the -1 of a bad argument.
TEST_F(CaptureTest, StartFailsWithoutACard)
{
    set_audio_frame_samples(1024);
    krv_aenc_param p{2, 96000};
    EXPECT_EQ(krv_aac_init(krv_pcm_format_channels(2, 2), 48000, &p, KRV_AUDIO_AAC), -1);
    EXPECT_NE(syslog().find("krv_pcm_open error !"), std::string::npos);
    EXPECT_FALSE(krv_audio_running());
    audio_frame_t f{};
    EXPECT_EQ(krv_acc_read(&f), 1);
}

TEST_F(CaptureTest, NullFrameIsAnError)
{
    EXPECT_EQ(krv_acc_read(nullptr), -1);
    EXPECT_NE(syslog().find("krv_acc_read failed!"), std::string::npos);
}

TEST_F(CaptureTest, G711FramesAreTheCapturedSamplesInALaw)
{
    ASSERT_EQ(start_g711(), 0);
    static audio_frame_t f;
    std::vector<uint8_t> got;
    std::vector<uint32_t> seqs;
    ASSERT_TRUE(wait_for([&] {
        if (krv_acc_read(&f) == 0) {
            EXPECT_EQ(f.len, 1024);
            got.insert(got.end(), f.data, f.data + f.len);
            seqs.push_back(f.seq);
        }
        return seqs.size() >= 3;
    }));
    // Numbering starts at 0 with the capture, and no period may be missing between the frames.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2}));
    std::vector<uint8_t> want(3072);
    // The length is in bytes: 3072 samples of two bytes each.
    krv_g711_encode(signal.data(), want.data(), 3072 * 2, KRV_G711_ALAW);
    EXPECT_EQ(got, want);
    // The same bytes as the reference converter's A-law output.
    if (access("/usr/bin/sox", X_OK) == 0) {
        // Runs just where the converter is installed; the exact comparison above does not depend
        // on it.
        std::string al = root.path("/sim/audio/mic.al");
        // -D turns dithering off, as its random noise would change the codes.
        std::string cmd = "/usr/bin/sox -D '" + wav + "' -t al '" + al + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string ref = krv_read_file(al);
        ASSERT_GE(ref.size(), 3072u);
        // The reference converter rounds where the encoder truncates (16 -> 13 bits), so a
        // few codes differ by a step; decoded, both stay within one quantisation step.
        int same = 0;
        for (int i = 0; i < 3072; i++) {
            same += (uint8_t)ref[(size_t)i] == got[(size_t)i];
            int a = alaw_to_linear((uint8_t)ref[(size_t)i]), b = alaw_to_linear(got[(size_t)i]);
            // An A-law step grows with the level: a sample of 3200 gives a step of 200 and a limit
            // of 300, while quiet samples use the smallest step, 16, and a limit of 24.
            int step = std::max(16, std::abs(signal[(size_t)i]) / 16);
            EXPECT_LE(std::abs(a - b), step + step / 2) << i << " " << signal[(size_t)i];
        }
        EXPECT_GT(same, 3072 * 9 / 10);
    }
}

// The reader leaves the newest frame alone: a frame can be taken once a second one has been
// committed after it. Holding the commits makes the state with exactly one frame last long enough
// to test.
TEST_F(CaptureTest, OneCommittedFrameIsNotTaken)
{
    // Set before the start, so that the very first commit is caught.
    krv_audio_hold_commit(1);
    ASSERT_EQ(start_g711(), 0);
    static audio_frame_t f;
    ASSERT_TRUE(wait_for([] { return krv_audio_commit_waiting(); }));
    krv_audio_hold_commit(0);
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() == 1; }));
    krv_audio_hold_commit(1); // the next commit (128 ms away) waits
    EXPECT_EQ(krv_acc_read(&f), 1);
    // The refused read must not move the read index, or frame 0 would be lost for the read below.
    EXPECT_EQ(krv_audio_ring_read(), 0u);
    krv_audio_hold_commit(0);
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() >= 2; }));
    EXPECT_EQ(krv_acc_read(&f), 0);
    EXPECT_EQ(f.seq, 0u);
}

// The ring takes six frames and then drops new ones instead of overwriting those that wait, so a
// slow reader loses the later sound and keeps the earlier.
TEST_F(CaptureTest, SixWaitingFramesDropTheNext)
{
    ASSERT_EQ(start_g711(), 0);
    static audio_frame_t f;
    // Six periods of 128 ms take about 770 ms.
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() == 6; }, 3000));
    // Two more periods pass: nothing more is committed.
    usleep(300000);
    EXPECT_EQ(krv_audio_ring_write(), 6u);
    std::vector<uint32_t> seqs;
    // Five reads, not six: the sixth frame is the newest and cannot be taken until another is
    // committed.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(krv_acc_read(&f), 0);
        seqs.push_back(f.seq);
    }
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // The write index is a running count that goes past the ring's six places; at 8 there are two
    // newer frames behind frame 5.
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() >= 8; }));
    ASSERT_EQ(krv_acc_read(&f), 0);
    EXPECT_EQ(f.seq, 5u);
    ASSERT_EQ(krv_acc_read(&f), 0);
    // Dropped periods use up sequence numbers too, so a loss shows as a gap in the numbering.
    EXPECT_GT(f.seq, 6u); // the frames captured while six waited are gone
}

TEST_F(CaptureTest, APumpThatStaysBehindIsToldOnceNotOnEveryPass)
{
    ASSERT_EQ(start_g711(), 0);
    static audio_frame_t f;
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() >= 6; }, 3000));
    // Every read below finds the ring more than three frames behind.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(krv_acc_read(&f), 0);
    // Three reads brought the six waiting frames down to about three. One more period lifts the
    // gap above three again, and the read that follows must not add a second line to the log.
    ASSERT_TRUE(wait_for([] { return krv_audio_ring_write() - krv_audio_ring_read() > 3; }, 3000));
    ASSERT_EQ(krv_acc_read(&f), 0);
    std::string log = syslog();
    size_t lines = 0;
    for (size_t at = log.find("aac_info_app.read:"); at != std::string::npos; at = log.find("aac_info_app.read:", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << log;
}

// The stop has to get the capture thread out of a commit that is still being held. The hold stays
// on throughout, so a stop that waited for the commit to finish would hang here.
TEST_F(CaptureTest, StopDuringACommitLeavesWithoutCommitting)
{
    krv_audio_hold_commit(1);
    ASSERT_EQ(start_g711(), 0);
    ASSERT_TRUE(wait_for([] { return krv_audio_commit_waiting(); }));
    EXPECT_EQ(krv_acc_uninit(), 0);
    EXPECT_EQ(krv_audio_ring_write(), 0u);
    std::string log = syslog();
    EXPECT_NE(log.find("Audio_get_thread out2"), std::string::npos);
    EXPECT_NE(log.find("go out aac get thread!!!"), std::string::npos);
    // The device must be closed as well, not just the thread ended.
    EXPECT_FALSE(krv_pcm_capture_open());
}

// Written by the capture thread, read by the test's.
std::atomic<int> g_cb_calls{0}, g_cb_frames{0}, g_cb_format{0};
// Runs on the capture thread, so it just stores what it was given and leaves the checks to the
// test.
void count_periods(const uint8_t *, int frames, int format)
{
    g_cb_calls++;
    g_cb_frames = frames;
    g_cb_format = format;
}

TEST_F(CaptureTest, EveryPeriodReachesTheCallback)
{
    g_cb_calls = 0;
    krv_set_audio_callback(count_periods);
    ASSERT_EQ(start_g711(), 0);
    ASSERT_TRUE(wait_for([] { return g_cb_calls >= 2; }));
    // Stops the capture first, so that the values checked below no longer change.
    krv_acc_uninit();
    EXPECT_EQ(g_cb_frames, 1024);
    // The format is the first argument start_g711 gives to krv_pcm_format_channels, not the
    // channel count, which is 1.
    EXPECT_EQ(g_cb_format, 2);
}

TEST_F(CaptureTest, AacFramesCarryAdtsAndDecodeToTheInput)
{
    card(48000, 2);
    set_audio_frame_samples(1024);
    // Forty frames in a row. The reader takes every waiting frame at each poll and decodes only
    // afterwards, so it keeps up with the capture. A round in which the capture met an overrun
    // (the file restarts inside a read) or this reader was kept off the processor for longer
    // than the ring holds (the ring then drops frames, as it must) is taken again.
    std::vector<audio_frame_t> frames;
    // A disturbed round is repeated at most four times; the frames of the fifth are used whatever
    // happened in it.
    for (int attempt = 0; attempt < 5; attempt++) {
        int overruns = krv_capture_overruns(root.dir());
        krv_aenc_param p{2, 128000};
        ASSERT_EQ(krv_aac_init(krv_pcm_format_channels(2, 2), 48000, &p, KRV_AUDIO_AAC), 0);
        frames.clear();
        static audio_frame_t f;
        struct timespec last, now;
        clock_gettime(CLOCK_MONOTONIC, &last);
        // Longest pause between two polls, which tells whether the reader may have fallen behind
        // the ring.
        long longest_ms = 0;
        bool got = wait_for(
            [&] {
                clock_gettime(CLOCK_MONOTONIC, &now);
                longest_ms = std::max(longest_ms, (now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000);
                last = now;
                int r = 1;
                while (frames.size() < 40 && (r = krv_acc_read(&f)) == 0)
                    frames.push_back(f);
                // Leaving the loop early is right only with 1, nothing to take; -1 would be a real
                // error.
                EXPECT_TRUE(frames.size() >= 40 || r == 1) << r;
                return frames.size() >= 40;
            },
            20000);
        // Stops before the assertion and the next round, which starts the capture anew.
        krv_acc_uninit();
        ASSERT_TRUE(got);
        // Four of the ring's 21 ms frames: the ring drops beyond five waiting.
        if (longest_ms < 80 && krv_capture_overruns(root.dir()) == overruns)
            break;
    }
    std::vector<uint32_t> seqs;
    std::vector<float> left;
    const AVCodec *dc = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(dc, nullptr);
    AVCodecContext *dec = avcodec_alloc_context3(dc);
    ASSERT_EQ(avcodec_open2(dec, dc, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *out = av_frame_alloc();
    for (audio_frame_t &f : frames) {
        seqs.push_back(f.seq);
        // An ADTS header without a checksum has 7 bytes, so a longer frame carries sound.
        EXPECT_GT(f.len, 7);
        EXPECT_EQ(f.data[0], 0xFF);
        // The mask tests the last four sync bits and the two layer bits, which must be 0. It
        // leaves out the MPEG version bit and the bit that says whether a checksum follows.
        EXPECT_EQ(f.data[1] & 0xF6, 0xF0);
        // The 13-bit frame length counts the header and is spread over three bytes: for 300 they
        // hold 0, 37 and 4, and 37 * 8 + 4 = 300.
        EXPECT_EQ(((f.data[3] & 3) << 11) | (f.data[4] << 3) | (f.data[5] >> 5), f.len);
        EXPECT_EQ((f.data[2] >> 2) & 0xF, 3);                          // 48 kHz
        EXPECT_EQ(((f.data[2] & 1) << 2) | (f.data[3] >> 6), 2);       // 2 channels
        pkt->data = f.data;
        pkt->size = f.len;
        EXPECT_EQ(avcodec_send_packet(dec, pkt), 0);
        // A packet may give no picture of the sound yet, as the decoder has a delay, so whatever
        // is ready is drained after each one.
        while (avcodec_receive_frame(dec, out) == 0) {
            // The samples are read as planar floats, where the first plane is the left channel.
            const float *l = (const float *)out->data[0];
            left.insert(left.end(), l, l + out->nb_samples);
        }
    }
    for (size_t i = 1; i < seqs.size(); i++)
        EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
    // The decoded left channel matches the input at the codec's delay (best lag found).
    ASSERT_GT(left.size(), 30000u);
    // Normalised correlation of the decoded sound with the input, tried at lags of 0 to 4096
    // samples; 1 would be the same waveform at any volume.
    double best = 0;
    for (int lag = 0; lag <= 4096; lag++) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = 4096; i < 20000; i++) {
            // Place of the decoded sample in the captured sound, from the first frame's number.
            // The card repeats its file, hence the modulo below. With number 0, i = 5000 and lag
            // 2048 it compares input frame 2952, whose left sample is signal[5904].
            size_t src = (size_t)seqs[0] * 1024 + i;
            if (src < (size_t)lag)
                continue;
            double x = signal[((src - (size_t)lag) % (signal.size() / 2)) * 2] / 32768.0, y = left[i];
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        double c = sxy / sqrt(sxx * syy + 1e-12);
        best = std::max(best, c);
    }
    EXPECT_GT(best, 0.9);
    av_frame_free(&out);
    // The packet only borrowed the bytes of the collected frames, so its pointer is cleared before
    // it is freed.
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
}

TEST_F(CaptureTest, AacOfShortFramesGathersTheEncodersInput)
{
    card(48000, 2);
    set_audio_frame_samples(720);
    krv_aenc_param p{2, 96000};
    ASSERT_EQ(krv_aac_init(krv_pcm_format_channels(2, 2), 48000, &p, KRV_AUDIO_AAC), 0);
    static audio_frame_t f;
    int taken = 0, frames = 0;
    ASSERT_TRUE(wait_for([&] {
        // A read may take a frame from the ring and still answer other than 0, because 720 samples
        // do not fill the encoder's 1024. The read index therefore counts the frames taken, and
        // the result counts the AAC frames.
        uint32_t before = krv_audio_ring_read();
        int r = krv_acc_read(&f);
        if (krv_audio_ring_read() != before)
            taken++;
        if (r == 0)
            frames++;
        return taken >= 32;
    }));
    // 32 frames of 720 samples are 22.5 encoder calls of 1024: about 22 AAC frames less the
    // encoder's priming.
    EXPECT_GE(frames, 19);
    EXPECT_LE(frames, 22);
}

TEST(Es7210Pair, SelectionAndMarkerPickTheChannels)
{
    // Two frames of four channels: channel c of frame i holds 10 * i + c; the marker is bit 0
    // of the last sample of channel 4.
    struct {
        // Channels 1 and 2 are kept when select and marker are equal, 3 and 4 when they differ.
        int select, marker;
        int first; // first channel kept
    } cases[] = {{1, 0, 3}, {1, 1, 1}, {0, 1, 3}, {0, 0, 1}};
    for (auto &c : cases) {
        int16_t period[8];
        for (int i = 0; i < 2; i++)
            for (int ch = 0; ch < 4; ch++)
                period[i * 4 + ch] = (int16_t)(100 * i + 2 * (ch + 1));
        // The samples are even, so bit 0 is free for the marker: the last one, 108, becomes 109
        // when it is set.
        period[7] = (int16_t)(period[7] | c.marker);
        int16_t slot[4] = {};
        // Sixteen bytes of four channels come down to eight bytes of two, and the result is the
        // size written.
        EXPECT_EQ(es7210_pick_channel_pair((uint8_t *)slot, (const uint8_t *)period, 16, c.select), 8);
        EXPECT_EQ(slot[0], 2 * c.first) << c.select << c.marker;
        EXPECT_EQ(slot[1], 2 * (c.first + 1));
        // The second frame must use the same pair: with first channel 3 this is period[6], 106.
        EXPECT_EQ(slot[2], period[4 + c.first - 1]);
    }
}

TEST(AacEncoder, OpenReportsItsSizesAndRefusesOddRates)
{
    unsigned long in = 0, max = 0;
    krv_aacenc *e = krv_aacenc_open(48000, 2, &in, &max);
    ASSERT_NE(e, nullptr);
    // Counts the samples of both channels together, 1024 for each.
    EXPECT_EQ(in, 2048u);
    EXPECT_GE(max, 1543u);
    EXPECT_EQ(krv_aacenc_set_bitrate(e, 48000), 1);
    std::vector<int16_t> pcm(2048, 0);
    std::vector<uint8_t> out(max);
    int first = krv_aacenc_encode(e, pcm.data(), 2048, out.data(), (unsigned)max);
    EXPECT_EQ(first, 0); // priming
    // An input that is not a full 2048 samples is refused, so the caller has to gather it
    // beforehand.
    EXPECT_EQ(krv_aacenc_encode(e, pcm.data(), 1000, out.data(), (unsigned)max), -1);
    krv_aacenc_close(e);
    // 47000 Hz has no ADTS rate index, so no encoder is made and there is nothing to close.
    EXPECT_EQ(krv_aacenc_open(47000, 2, &in, &max), nullptr);
    EXPECT_EQ(krv_adts_rate_index(8000), 11);
    EXPECT_EQ(krv_adts_rate_index(48000), 3);
}

} // namespace

namespace
{

TEST(AudioHelpers, InterleaveAndTimeDifference)
{
    int16_t l[3] = {1, 2, 3}, r[3] = {-1, -2, -3}, out[6] = {};
    interleave_stereo_frame(out, l, r, 3);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
    // Without a right channel the left one goes to both sides.
    interleave_stereo_frame(out, l, nullptr, 3);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
    // Start and end as seconds and nanoseconds, with the expected milliseconds. Parts of a
    // millisecond are cut off, so 999999 ns give 0, and a smaller nanosecond part at the end
    // borrows from the seconds: 10.9 s to 11.1 s gives 200.
    struct {
        time_t s0;
        long ns0;
        time_t s1;
        long ns1;
        long ms;
    } cases[] = {{10, 0, 10, 999999, 0},           {10, 0, 11, 500000000, 1500},
                 {10, 900000000, 11, 100000000, 200}, {10, 100000000, 11, 50000000, 950},
                 {5, 0, 5, 0, 0}};
    for (auto &c : cases) {
        struct timespec a = {c.s0, c.ns0}, b = {c.s1, c.ns1};
        EXPECT_EQ(timespec_diff_ms(&a, &b), c.ms) << c.s0 << "." << c.ns0 << " " << c.s1 << "." << c.ns1;
    }
}

TEST_F(CaptureTest, LookbackFlagAfterAStartWithoutEchoDeviceEchoesNothing)
{
    ASSERT_EQ(start_g711(), 0);
    EXPECT_FALSE(krv_pcm_playback_open());
    // The flag appears after the start, when no playback device is open, so the running thread
    // meets it with nothing to echo to.
    krv_write_file(root.path("/dev/disable_lookback_flag"), "");
    // Some periods pass with the flag present (the thread tests it on every pass).
    static audio_frame_t f;
    int taken = 0;
    ASSERT_TRUE(wait_for([&] {
        taken += krv_acc_read(&f) == 0;
        // Three frames taken mean that at least four periods were committed, as the newest one
        // stays in the ring; the flag must not stop the capture.
        return taken >= 3;
    }));
    EXPECT_FALSE(krv_file_exists(root.path("/sim/audio/echo.raw")));
}

} // namespace
