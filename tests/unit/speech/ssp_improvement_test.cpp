// The whole processor on a spoken sentence in white noise: how much it lowers the noise, how
// it keeps the speech, and where it hears the talker.
#include "speech_signals.h"
#include "ssp_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFs = 48000;
constexpr int kBlock = 720;
constexpr int kSeg = 960; // 20 ms measuring segments

double power(const std::vector<float>& x, size_t from, size_t n)
{
    double p = 0.0;
    for (size_t i = from; i < from + n && i < x.size(); i++)
        p += (double)x[i] * x[i];
    return p / (double)n;
}

double db(double p)
{
    return 10.0 * std::log10(p + 1e-12);
}

struct Mix {
    std::vector<float> speech;        // clean, channel 1 timing
    std::vector<float> mic0, mic1;    // the mixture; mic1 is mic0 ten samples late
};

// espeak-ng speech at 48 kHz, white noise from sox at the speech's active level (0 dB SNR),
// mixed by sox into two channels with the second delayed by 10 samples.
bool make_mix(Mix& m)
{
    using namespace speech_test;
    if (!have_tool("espeak-ng") || !have_tool("sox"))
        return false;
    char tmpl[] = "/tmp/ssp_mix_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    const std::string dir = tmpl, wav = dir + "/s.wav", sp = dir + "/speech.wav", spRaw = dir + "/speech.raw",
                      nz = dir + "/noise.wav", mixRaw = dir + "/mix.raw";
    auto cleanup = [&] {
        for (const std::string& f : {wav, sp, spRaw, nz, mixRaw})
            std::remove(f.c_str());
        rmdir(dir.c_str());
    };
    bool ok = run({"/usr/bin/espeak-ng", "-s", "140", "-w", wav, kText}) &&
              run({"/usr/bin/sox", wav, "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", sp, "gain", "-n",
                   "-6", "pad", "3", "1"}) &&
              run({"/usr/bin/sox", sp, "-t", "raw", spRaw});
    std::vector<std::vector<float>> ch;
    ok = ok && read_raw(spRaw, 1, ch);
    if (!ok) {
        cleanup();
        return false;
    }
    m.speech = ch[0];
    // The active level: mean power of the 20 ms segments within 30 dB of the loudest.
    double loudest = 0.0;
    for (size_t s = 0; s + kSeg <= m.speech.size(); s += kSeg)
        loudest = std::max(loudest, power(m.speech, s, kSeg));
    double sum = 0.0;
    int count = 0;
    for (size_t s = 0; s + kSeg <= m.speech.size(); s += kSeg) {
        double p = power(m.speech, s, kSeg);
        if (p > loudest * 1e-3) {
            sum += p;
            count++;
        }
    }
    const double active = count ? sum / count : 0.0;
    // sox's white noise at full scale has a power of 1/3 of full scale squared.
    const double fullScale = 32768.0 * 32768.0 / 3.0;
    const double vol = std::sqrt(active / fullScale);
    char volText[32];
    snprintf(volText, sizeof volText, "%.6f", vol);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%zus", m.speech.size());
    ok = run({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", nz, "synth", seconds,
              "whitenoise", "vol", volText}) &&
         run({"/usr/bin/sox", "-m", "-v", "1", sp, "-v", "1", nz, "-t", "raw", "-r", "48000", "-b", "16", "-e",
              "signed-integer", "-c", "2", mixRaw, "remix", "1", "1", "delay", "0", "10s"}) &&
         read_raw(mixRaw, 2, ch);
    cleanup();
    if (!ok)
        return false;
    m.mic0 = ch[0];
    m.mic1 = ch[1];
    return true;
}

TEST(SspImprovement, SentenceInWhiteNoiseAtZeroDecibels)
{
    Mix m;
    if (!make_mix(m))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    ssp_destroy();
    ssp_clear_buffers();
    ssp_create(nullptr);
    ASSERT_TRUE(ssp_exists());

    // Twice through: the first pass lets the trackers learn the room, the second is measured.
    const size_t len = m.mic0.size() / kBlock * kBlock;
    std::vector<float> out;
    std::vector<int16_t> mics(2 * kBlock), ref(kBlock, 0), blockOut(kBlock);
    std::vector<float> angles;
    for (int pass = 0; pass < 2; pass++) {
        for (size_t s = 0; s < len; s += kBlock) {
            for (int i = 0; i < kBlock; i++) {
                mics[(size_t)i] = (int16_t)m.mic0[s + (size_t)i];
                mics[(size_t)(kBlock + i)] = (int16_t)m.mic1[s + (size_t)i];
            }
            ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), blockOut.data(), kBlock), kBlock);
            if (pass == 1) {
                for (int16_t v : blockOut)
                    out.push_back((float)v);
                angles.push_back(ssp_get_doa(0));
            }
        }
    }
    // The processor's delay: the lag that best lines the output up with the clean speech.
    int bestLag = 0;
    double bestCorr = -1.0;
    for (int lag = 0; lag < 8000; lag += 4) {
        double c = 0.0, e = 1e-9;
        for (size_t i = kFs * 3; i + (size_t)lag < out.size() && i < (size_t)kFs * 9; i += 2) {
            c += (double)out[i + (size_t)lag] * m.speech[i];
            e += (double)out[i + (size_t)lag] * out[i + (size_t)lag];
        }
        double r = c / std::sqrt(e);
        if (r > bestCorr) {
            bestCorr = r;
            bestLag = lag;
        }
    }
    // Segments: speech where the clean speech is within 20 dB of its loudest, noise where it
    // is 50 dB below it; the first 2 s of the pass and segments next to a change count for neither.
    double loudest = 0.0;
    for (size_t s = 0; s + kSeg <= len; s += kSeg)
        loudest = std::max(loudest, power(m.speech, s, kSeg));
    double inSpeech = 0, inNoise = 0, outSpeech = 0, outNoise = 0;
    int nSpeech = 0, nNoise = 0;
    for (size_t s = 2 * kFs + kSeg; s + 2 * kSeg <= len && s + kSeg + (size_t)bestLag <= out.size(); s += kSeg) {
        double p = power(m.speech, s, kSeg);
        double around = std::max(power(m.speech, s - kSeg, kSeg), power(m.speech, s + kSeg, kSeg));
        double o = power(out, s + (size_t)bestLag, kSeg);
        double in = power(m.mic0, s, kSeg);
        if (p > loudest * 0.01) {
            inSpeech += in;
            outSpeech += o;
            nSpeech++;
        } else if (p < loudest * 1e-5 && around < loudest * 1e-5) {
            inNoise += in;
            outNoise += o;
            nNoise++;
        }
    }
    ASSERT_GT(nSpeech, 50);
    ASSERT_GT(nNoise, 30);
    inSpeech /= nSpeech;
    outSpeech /= nSpeech;
    inNoise /= nNoise;
    outNoise /= nNoise;
    // Speech power estimated as the segment power less the noise power.
    const double snrIn = db(std::max(inSpeech - inNoise, 1e-9) / inNoise);
    const double snrOut = db(std::max(outSpeech - outNoise, 1e-9) / outNoise);
    const double cleanSpeech = inSpeech - inNoise; // the speech alone, at the microphone
    printf("delay %d samples (correlation %.2f); noise %.1f dB -> %.1f dB; speech %.1f dB -> %.1f dB; "
           "SNR %.1f dB -> %.1f dB\n",
           bestLag, bestCorr, db(inNoise), db(outNoise), db(cleanSpeech), db(outSpeech - outNoise), snrIn, snrOut);
    EXPECT_LE(db(outNoise), db(inNoise) - 10.0);
    EXPECT_NEAR(db(outSpeech), db(cleanSpeech), 6.0);
    EXPECT_GE(snrOut - snrIn, 6.0);

    // The direction: channel 2 ten samples late is a talker 30 degrees off on microphone 1's
    // side, reported mirrored (+30); it settles and stays within 6 degrees.
    ASSERT_GT(angles.size(), 200u);
    int off = 0;
    for (size_t i = angles.size() / 2; i < angles.size(); i++)
        off += std::fabs(angles[i] - 30.0f) > 6.0f;
    EXPECT_EQ(off, 0) << "last angle " << angles.back();
    ssp_destroy();
    ssp_clear_buffers();
}

} // namespace
