// CPU time of the audio path per AAC frame at 48 kHz stereo:
// - AacEncodeFrame: the encoder alone, one call of 1024 samples per channel;
// - AccReadAacFrame: krv_acc_read on the pump's side (ring copy and encoding) against the
//   capture thread reading the simulated card in real time. The time counted is the calling
//   thread's CPU time within the calls that gave a frame, so the real-time pace of the card
//   does not count.
//
//   build/bench/bench_audio [--benchmark_filter=...]
// Runs in simulation: a scratch device root in /tmp with a sound card playing a test signal.
#include "audio/krv_aacenc.h"
#include "audio/krv_audio.h"
#include "audio/krv_pcm.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::vector<int16_t> test_signal(int rate, double seconds)
{
    size_t n = (size_t)(rate * seconds);
    std::vector<int16_t> s(2 * n);
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / rate;
        double v = 0.3 * sin(2 * M_PI * 440 * t) + 0.2 * sin(2 * M_PI * 1000 * t) + 0.05 * sin(2 * M_PI * 5300 * t);
        s[2 * i] = (int16_t)lrint(v * 32767);
        s[2 * i + 1] = (int16_t)lrint(v * 0.8 * 32767);
    }
    return s;
}

void put(FILE *f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        fputc((int)((v >> (8 * i)) & 0xff), f);
}

// A device root with a card whose capture plays the signal in a loop at 48 kHz stereo.
std::string make_root(const std::vector<int16_t> &signal)
{
    char tmpl[] = "/tmp/bench_audio.XXXXXX";
    std::string root = mkdtemp(tmpl);
    for (const char *d : {"/etc", "/sim", "/sim/audio", "/dev"})
        mkdir((root + d).c_str(), 0755);
    std::string wav = root + "/sim/audio/mic.wav";
    FILE *f = fopen(wav.c_str(), "wb");
    uint32_t data = (uint32_t)(signal.size() * 2);
    fwrite("RIFF", 1, 4, f);
    put(f, 36 + data, 4);
    fwrite("WAVEfmt ", 1, 8, f);
    put(f, 16, 4), put(f, 1, 2), put(f, 2, 2), put(f, 48000, 4), put(f, 48000 * 4, 4), put(f, 4, 2), put(f, 16, 2);
    fwrite("data", 1, 4, f);
    put(f, data, 4);
    fwrite(signal.data(), 2, signal.size(), f);
    fclose(f);
    f = fopen((root + "/etc/asound.conf").c_str(), "w");
    fprintf(f, "pcm_type.krvwav { lib \"%s\" }\npcm.!default { type krvwav file \"%s\" }\n", KRV_ALSA_WAV_PLUGIN,
            wav.c_str());
    fclose(f);
    setenv("KRV_ROOT", root.c_str(), 1);
    return root;
}

double thread_cpu_s()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

void AacEncodeFrame(benchmark::State &state)
{
    std::vector<int16_t> signal = test_signal(48000, 1.0);
    unsigned long in = 0, max = 0;
    krv_aacenc *e = krv_aacenc_open(48000, 2, &in, &max);
    if (!e) {
        state.SkipWithError("no AAC encoder");
        return;
    }
    krv_aacenc_set_bitrate(e, 64000);
    std::vector<uint8_t> out(max);
    size_t frames = signal.size() / in, i = 0;
    for (auto _ : state) {
        int r = krv_aacenc_encode(e, signal.data() + (i++ % frames) * in, (unsigned)in, out.data(), (unsigned)max);
        benchmark::DoNotOptimize(r);
    }
    krv_aacenc_close(e);
    state.SetLabel("1024 samples x 2 channels, 128 kbit/s");
}
BENCHMARK(AacEncodeFrame);

void AccReadAacFrame(benchmark::State &state)
{
    std::string root = make_root(test_signal(48000, 2.0));
    set_audio_frame_samples(1024);
    krv_aenc_param p{2, 128000};
    if (krv_aac_init(krv_pcm_format_channels(2, 2), 48000, &p, KRV_AUDIO_AAC) < 0) {
        state.SkipWithError("audio start failed");
        return;
    }
    static audio_frame_t frame;
    for (auto _ : state) {
        // Wait (uncounted) until a frame is encoded; count only the calls' CPU time.
        double cpu = 0;
        for (int tries = 0;; tries++) {
            double t0 = thread_cpu_s();
            int r = krv_acc_read(&frame);
            cpu += thread_cpu_s() - t0;
            if (r == 0)
                break;
            if (r < 0 || tries > 5000) {
                state.SkipWithError("no AAC frame");
                break;
            }
            usleep(1000);
        }
        state.SetIterationTime(cpu);
    }
    krv_acc_uninit();
    std::string rm = "rm -rf '" + root + "'";
    if (system(rm.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root.c_str());
    state.SetLabel("CPU time of the pump's calls per AAC frame, 48 kHz stereo");
}
// 200 frames are about 4.3 s of audio.
BENCHMARK(AccReadAacFrame)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
