// The capture path fed with spoken test audio (espeak-ng through sox): the four-channel
// microphone ADC's pair choice by its marker bit, G.711 bytes against sox's own A-law, AAC
// that decodes back to the speech, and the echo's two-channel frames.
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

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{

const int kPeriod = 1024;

// The marker of channel 4 flips every three periods.
int marker_of(int period)
{
    return (period / 3) % 2;
}

bool wait_for(const std::function<bool()> &cond, int ms = 5000)
{
    struct timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 > ms)
            return false;
        usleep(1000);
    }
}

class SpeechTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir(root.path("/sim/audio").c_str(), 0755);
        dir = root.path("/sim/audio");
    }
    void TearDown() override
    {
        krv_acc_uninit();
        set_audio_frame_samples(0);
        set_es7210_input_select(0);
    }
    // Takes `count` encoded frames (20 s at most), every waiting frame at each poll so that a
    // reader kept off the processor for a while still takes them before the ring drops any.
    std::vector<audio_frame_t> take(size_t count)
    {
        std::vector<audio_frame_t> frames;
        static audio_frame_t f;
        wait_for(
            [&] {
                while (frames.size() < count && krv_acc_read(&f) == 0)
                    frames.push_back(f);
                return frames.size() >= count;
            },
            20000);
        return frames;
    }

    KrvTestRoot root;
    std::string dir;
};

// The two channels (0: 1 and 2, 1: 3 and 4) of one period of the four-channel file.
std::vector<int16_t> pair_of(const std::vector<int16_t> &four, size_t period, int pair)
{
    std::vector<int16_t> out(2 * kPeriod);
    for (size_t i = 0; i < (size_t)kPeriod; i++)
        for (int c = 0; c < 2; c++)
            out[2 * i + (size_t)c] = four[(period * kPeriod + i) * 4 + (size_t)(2 * pair + c)];
    return out;
}

TEST_F(SpeechTest, FourChannelAdcTakesThePairTheMarkerAndTheInputChoose)
{
    std::string wav = krv_speech_wav4(dir, kPeriod, marker_of);
    if (wav.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    std::vector<int16_t> four = krv_read_wav(wav);
    size_t periods = four.size() / 4 / kPeriod;
    ASSERT_GE(periods, 12u);
    krv_write_sound_card(root.dir(), wav, false);
    krv_write_file(root.path("/dev/es7210_support"), "");
    krv_write_file(root.path("/dev/disable_lookback_flag"), "");
    for (int select : {1, 0}) {
        SCOPED_TRACE(select);
        // A capture that met an overrun (logged by the device layer) is taken again: the read
        // that met it goes on from the file's start, so its frame and those after it no longer
        // line up with the file's periods.
        std::vector<audio_frame_t> frames;
        for (int attempt = 0; attempt < 5; attempt++) {
            int overruns = krv_capture_overruns(root.dir());
            unlink(root.path("/sim/audio/echo.raw").c_str());
            set_es7210_input_select(select);
            set_audio_frame_samples(kPeriod);
            krv_aenc_param p{2, 64000};
            ASSERT_EQ(krv_aac_init(krv_pcm_format_channels(2, 4), 48000, &p, KRV_AUDIO_G711A), 0);
            frames = take(14);
            krv_acc_uninit();
            if (krv_capture_overruns(root.dir()) == overruns)
                break;
        }
        ASSERT_EQ(frames.size(), 14u);
        // Each frame is the A-law of one period's pair; which pair follows from the marker.
        int seen[2] = {0, 0};
        for (const audio_frame_t &f : frames) {
            ASSERT_EQ(f.len, 2 * kPeriod); // two channels, one byte a sample
            bool found = false;
            for (size_t per = 0; per < periods && !found; per++) {
                int m = marker_of((int)per);
                int want = ((select == 1 && m == 0) || (select != 1 && m == 1)) ? 1 : 0;
                for (int pair = 0; pair < 2 && !found; pair++) {
                    std::vector<int16_t> pcm = pair_of(four, per, pair);
                    std::vector<uint8_t> al(pcm.size());
                    krv_g711_encode(pcm.data(), al.data(), (int)pcm.size() * 2, KRV_G711_ALAW);
                    if (memcmp(al.data(), f.data, al.size()) == 0) {
                        found = true;
                        EXPECT_EQ(pair, want) << "period " << per << " marker " << m;
                        seen[m]++;
                    }
                }
            }
            EXPECT_TRUE(found) << "frame " << f.seq << " is no period's pair";
        }
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 0);
        // The echo played the picked pair of the first period as two-channel frames.
        std::string echo = krv_read_file(root.path("/sim/audio/echo.raw"));
        ASSERT_GE(echo.size(), (size_t)kPeriod * 4);
        int m0 = marker_of(0);
        std::vector<int16_t> first = pair_of(four, 0, ((select == 1 && m0 == 0) || (select != 1 && m0 == 1)) ? 1 : 0);
        EXPECT_EQ(memcmp(echo.data(), first.data(), (size_t)kPeriod * 4), 0);
    }
}

TEST_F(SpeechTest, G711OfEightKilohertzSpeechEqualsTheConvertersALaw)
{
    std::string wav = krv_speech_wav(dir, 8000, 1);
    if (wav.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    std::string al = dir + "/speech.al";
    ASSERT_TRUE(krv_run_host("/usr/bin/sox -D '" + wav + "' -t al '" + al + "'"));
    std::string ref = krv_read_file(al);
    ASSERT_GE(ref.size(), 8u * kPeriod);
    krv_write_sound_card(root.dir(), wav, false);
    krv_write_file(root.path("/dev/disable_lookback_flag"), "");
    set_audio_frame_samples(kPeriod);
    krv_aenc_param p{1, 64000};
    ASSERT_EQ(krv_aac_init(krv_pcm_format_channels(2, 1), 8000, &p, KRV_AUDIO_G711A), 0);
    std::vector<audio_frame_t> frames = take(4);
    ASSERT_EQ(frames.size(), 4u);
    krv_acc_uninit();
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].seq, i);
        ASSERT_EQ(frames[i].len, kPeriod);
        EXPECT_EQ(memcmp(frames[i].data, ref.data() + i * kPeriod, kPeriod), 0) << "frame " << i;
    }
    // The one-channel capture is echoed on both channels.
    std::vector<int16_t> mono = krv_read_wav(wav);
    std::string echo = krv_read_file(root.path("/sim/audio/echo.raw"));
    ASSERT_GE(echo.size(), 4u * kPeriod);
    const int16_t *e = (const int16_t *)echo.data();
    for (int i = 0; i < kPeriod; i++) {
        ASSERT_EQ(e[2 * i], mono[(size_t)i]) << i;
        ASSERT_EQ(e[2 * i + 1], mono[(size_t)i]) << i;
    }
}

TEST_F(SpeechTest, AacOfSpeechDecodesBackToTheSpeech)
{
    std::string wav = krv_speech_wav(dir, 48000, 2);
    if (wav.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    std::vector<int16_t> speech = krv_read_wav(wav);
    size_t frames_in_file = speech.size() / 2;
    krv_write_sound_card(root.dir(), wav, false);
    set_audio_frame_samples(kPeriod);
    krv_aenc_param p{2, 128000};
    ASSERT_EQ(krv_aac_init(krv_pcm_format_channels(2, 2), 48000, &p, KRV_AUDIO_AAC), 0);
    const AVCodec *dc = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(dc, nullptr);
    AVCodecContext *dec = avcodec_alloc_context3(dc);
    ASSERT_EQ(avcodec_open2(dec, dc, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *out = av_frame_alloc();
    std::vector<audio_frame_t> frames = take(60);
    ASSERT_EQ(frames.size(), 60u);
    std::vector<float> left, right;
    for (size_t i = 0; i < frames.size(); i++) {
        audio_frame_t &f = frames[i];
        if (i > 0) {
            EXPECT_EQ(f.seq, frames[i - 1].seq + 1);
        }
        ASSERT_GT(f.len, 7);
        EXPECT_EQ(f.data[0], 0xFF);
        EXPECT_EQ((f.data[2] >> 2) & 0xF, 3);                    // 48 kHz
        EXPECT_EQ(((f.data[2] & 1) << 2) | (f.data[3] >> 6), 2); // 2 channels
        pkt->data = f.data;
        pkt->size = f.len;
        ASSERT_EQ(avcodec_send_packet(dec, pkt), 0);
        while (avcodec_receive_frame(dec, out) == 0) {
            left.insert(left.end(), (const float *)out->data[0], (const float *)out->data[0] + out->nb_samples);
            right.insert(right.end(), (const float *)out->data[1], (const float *)out->data[1] + out->nb_samples);
        }
    }
    // Correlate the decoded left channel with the speech at the codec's delay (best lag).
    ASSERT_GT(left.size(), 50000u);
    size_t origin = (size_t)frames[0].seq * kPeriod;
    double best = 0;
    int best_lag = 0;
    for (int lag = 0; lag <= 4096; lag++) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = 8192; i < 50000; i += 2) {
            size_t src = origin + i;
            if (src < (size_t)lag)
                continue;
            double x = speech[((src - (size_t)lag) % frames_in_file) * 2] / 32768.0, y = left[i];
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        double c = sxy / sqrt(sxx * syy + 1e-12);
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    EXPECT_GT(best, 0.9) << "lag " << best_lag;
    // The right channel carries 0.8 of the left.
    double sl = 0, sr = 0;
    for (size_t i = 8192; i < 50000; i++)
        sl += left[i] * left[i], sr += right[i] * right[i];
    EXPECT_NEAR(sqrt(sr / sl), 0.8, 0.05);
    av_frame_free(&out);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
}

} // namespace
