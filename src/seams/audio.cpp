#include "seams/audio.h"

#include "video/krv_avi/krv_g711.h"
#include "krv_log.h"
#include "video/krv_video.h"
#include "stream/myrtp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <time.h>

#include <cmath>
#include <cstring>
#include <mutex>

#define SEAM "seam"

namespace
{

const int kAacSamples = 1024; // per channel and frame
const int kG711Rate = 8000;
const int kG711Samples = 320; // 40 ms: the 3600 ticks of 90 kHz per frame
const int kChannels = 2;
const double kToneHz = 1000.0;
// A reader that falls this far behind (a paused pump) skips to the present instead of
// delivering the backlog in a burst.
const int64_t kMaxLagNs = 1000000000;

// The sampling-frequency index of the ADTS header.
const int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct audio_source {
    std::mutex mutex;
    bool started = false;
    bool g711 = false;
    int rate = 0;
    int samples = 0; // per frame
    int64_t start_ns = 0;
    uint64_t produced = 0; // frames the clock has released so far
    uint32_t seq = 0;
    uint64_t tone_pos = 0; // sample index of the tone
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int inject_count = 0, inject_result = 0;
};
audio_source g_audio;

int64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int adts_rate_index(int rate)
{
    for (int i = 0; i < (int)(sizeof kAdtsRates / sizeof kAdtsRates[0]); i++)
        if (kAdtsRates[i] == rate)
            return i;
    return -1;
}

// The 7-byte ADTS header of an AAC-LC frame without CRC.
void adts_header(uint8_t *h, int rate_index, int channels, int payload)
{
    int len = payload + 7;
    h[0] = 0xFF;
    h[1] = 0xF1; // MPEG-4, layer 0, no CRC
    h[2] = (uint8_t)((1 << 6) | (rate_index << 2) | (channels >> 2)); // profile LC (2 - 1)
    h[3] = (uint8_t)(((channels & 3) << 6) | (len >> 11));
    h[4] = (uint8_t)((len >> 3) & 0xFF);
    h[5] = (uint8_t)(((len & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

float tone_sample(uint64_t n, int rate)
{
    return (float)(0.3 * sin(2.0 * M_PI * kToneHz * (double)n / rate));
}

void close_encoder(audio_source &a)
{
    av_packet_free(&a.packet);
    av_frame_free(&a.frame);
    avcodec_free_context(&a.codec);
}

int open_aac(audio_source &a, int rate, int kbps)
{
    const AVCodec *c = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!c || adts_rate_index(rate) < 0)
        return -1;
    a.codec = avcodec_alloc_context3(c);
    a.codec->sample_rate = rate;
    a.codec->bit_rate = (int64_t)kbps * 1000;
    a.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a.codec->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&a.codec->ch_layout, kChannels);
    if (avcodec_open2(a.codec, c, nullptr) < 0)
        return -1;
    a.frame = av_frame_alloc();
    a.packet = av_packet_alloc();
    a.frame->nb_samples = kAacSamples;
    a.frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&a.frame->ch_layout, &a.codec->ch_layout);
    a.frame->sample_rate = rate;
    return av_frame_get_buffer(a.frame, 0) < 0 ? -1 : 0;
}

// Feeds tone frames until the encoder gives a packet (it holds back the first ones).
int encode_aac(audio_source &a, audio_frame_t *out)
{
    for (int tries = 0; tries < 8; tries++) {
        int r = avcodec_receive_packet(a.codec, a.packet);
        if (r == 0) {
            int payload = a.packet->size;
            if (payload + 7 > AUDIO_FRAME_DATA_MAX) {
                av_packet_unref(a.packet);
                return -2;
            }
            adts_header(out->data, adts_rate_index(a.rate), kChannels, payload);
            memcpy(out->data + 7, a.packet->data, (size_t)payload);
            out->len = payload + 7;
            av_packet_unref(a.packet);
            return 0;
        }
        if (r != AVERROR(EAGAIN) || av_frame_make_writable(a.frame) < 0)
            return -3;
        for (int i = 0; i < kAacSamples; i++) {
            float v = tone_sample(a.tone_pos + (uint64_t)i, a.rate);
            for (int ch = 0; ch < kChannels; ch++)
                ((float *)a.frame->data[ch])[i] = v;
        }
        a.frame->pts = (int64_t)a.tone_pos;
        a.tone_pos += kAacSamples;
        if (avcodec_send_frame(a.codec, a.frame) < 0)
            return -4;
    }
    return -5;
}

void encode_g711(audio_source &a, audio_frame_t *out)
{
    int16_t pcm[kG711Samples];
    for (int i = 0; i < kG711Samples; i++)
        pcm[i] = (int16_t)(tone_sample(a.tone_pos + (uint64_t)i, a.rate) * 32767.0f);
    a.tone_pos += kG711Samples;
    out->len = krv_g711_encode(pcm, out->data, (int)sizeof pcm, KRV_G711_ALAW);
}

} // namespace

int KRV_AUDIO_START(void)
{
    audio_source &a = g_audio;
    std::lock_guard<std::mutex> lk(a.mutex);
    close_encoder(a);
    a.started = false;
    a.g711 = get_audio_type() == 19;
    if (a.g711) {
        a.rate = kG711Rate;
        a.samples = kG711Samples;
    } else {
        a.rate = get_audio_samplerate();
        a.samples = kAacSamples;
        int kbps = get_audio_bitrate_kbps();
        if (open_aac(a, a.rate, kbps > 0 ? kbps : 128) < 0) {
            KRV_SYSLOG(LOG_ERR, SEAM, "KRV_AUDIO_START: no AAC encoder for %d Hz\n", a.rate);
            close_encoder(a);
            return -1;
        }
    }
    a.start_ns = now_ns();
    a.produced = 0;
    a.seq = 0;
    a.tone_pos = 0;
    a.started = true;
    KRV_SYSLOG(LOG_INFO, SEAM, "KRV_AUDIO_START: test tone, %s %d Hz\n", a.g711 ? "G.711 A-law" : "AAC", a.rate);
    return 0;
}

int krv_acc_read(audio_frame_t *frame)
{
    audio_source &a = g_audio;
    std::lock_guard<std::mutex> lk(a.mutex);
    if (a.inject_count > 0) {
        a.inject_count--;
        return a.inject_result;
    }
    if (!a.started || !frame)
        return 1;
    int64_t frame_ns = (int64_t)a.samples * 1000000000 / a.rate;
    int64_t due = a.start_ns + (int64_t)a.produced * frame_ns;
    int64_t now = now_ns();
    if (now < due)
        return 1;
    if (now - due > kMaxLagNs) // skip the backlog, keep the tone continuous
        a.produced += (uint64_t)((now - due) / frame_ns);
    a.produced++;
    if (a.g711)
        encode_g711(a, frame);
    else {
        int r = encode_aac(a, frame);
        if (r < 0)
            return r;
    }
    frame->seq = a.seq++;
    return 0;
}

void krv_acc_uninit(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "krv_acc_uninit\n");
    std::lock_guard<std::mutex> lk(g_audio.mutex);
    close_encoder(g_audio);
    g_audio.started = false;
}

void seam_audio_inject_error(int count, int result)
{
    std::lock_guard<std::mutex> lk(g_audio.mutex);
    g_audio.inject_count = count;
    g_audio.inject_result = result;
}

int seam_audio_started(void)
{
    std::lock_guard<std::mutex> lk(g_audio.mutex);
    return g_audio.started ? 1 : 0;
}
