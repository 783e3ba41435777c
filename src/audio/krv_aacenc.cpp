/*
 * Turns interleaved 16-bit PCM into AAC-LC frames with ADTS headers through libavcodec. Opening
 * tries the whole codec setup once and releases it again, which leaves the bit rate free to be
 * set; the first encode then builds the context, frame and packet that later calls reuse. Each
 * encode splits the samples into float planes, sends one frame and collects at most one packet.
 * The `configured` flag marks the point after which the bit rate is fixed.
 */
#include "audio/krv_aacenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace
{

const unsigned kFrameSamples = 1024; // per channel
const unsigned kAdtsHeader = 7;
// The position in this table is the index written into the ADTS header, so the order must stay.
const unsigned kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

void adts_header(uint8_t *h, int rate_index, unsigned channels, unsigned payload)
{
    // The length field counts the header too and is split over three bytes. For 48000 Hz (index
    // 3), 2 channels and a payload of 300, the length is 307 and bytes 2 to 5 become 4C 80 26 7F
    // in hex.
    unsigned len = payload + kAdtsHeader;
    h[0] = 0xFF;
    h[1] = 0xF1; // MPEG-4, no CRC
    h[2] = (uint8_t)((1 << 6) | (rate_index << 2) | (channels >> 2)); // AAC-LC
    h[3] = (uint8_t)(((channels & 3) << 6) | (len >> 11));
    h[4] = (uint8_t)((len >> 3) & 0xFF);
    h[5] = (uint8_t)(((len & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

} // namespace

struct krv_aacenc {
    const AVCodec *codec = nullptr;
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    unsigned rate = 0, channels = 0;
    int rate_index = -1;
    int64_t pts = 0;
    bool configured = false;
    unsigned long bitrate_per_channel = 0;
};

int krv_adts_rate_index(unsigned rate)
{
    for (unsigned i = 0; i < sizeof kRates / sizeof kRates[0]; i++)
        if (kRates[i] == rate)
            return (int)i;
    return -1;
}

namespace
{

void release(krv_aacenc *e)
{
    // The libavcodec free calls accept null pointers and reset them to null, so this also cleans
    // up after a configure that stopped halfway.
    av_packet_free(&e->packet);
    av_frame_free(&e->frame);
    avcodec_free_context(&e->ctx);
    e->configured = false;
}

// The codec context is opened on the first encode, after the bit rate is known.
int configure(krv_aacenc *e)
{
    e->ctx = avcodec_alloc_context3(e->codec);
    if (!e->ctx)
        return -1;
    e->ctx->sample_rate = (int)e->rate;
    e->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->ctx->profile = FF_PROFILE_AAC_LOW;
    // The codec wants the total for all channels: 64000 per channel in stereo gives 128000.
    if (e->bitrate_per_channel > 0)
        e->ctx->bit_rate = (int64_t)e->bitrate_per_channel * e->channels;
    av_channel_layout_default(&e->ctx->ch_layout, (int)e->channels);
    // The encoder's fast quantiser search: the same AAC-LC stream at the same bit rate for
    // about two thirds of the default search's time, on a thread that encodes every frame.
    av_opt_set(e->ctx->priv_data, "aac_coder", "fast", 0);
    if (avcodec_open2(e->ctx, e->codec, nullptr) < 0)
        return -1;
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->frame || !e->packet)
        return -1;
    e->frame->nb_samples = (int)kFrameSamples;
    e->frame->format = AV_SAMPLE_FMT_FLTP;
    e->frame->sample_rate = (int)e->rate;
    // The buffer is sized from the sample count, format and layout, so these must be set first.
    if (av_channel_layout_copy(&e->frame->ch_layout, &e->ctx->ch_layout) < 0 || av_frame_get_buffer(e->frame, 0) < 0)
        return -1;
    e->configured = true;
    return 0;
}

} // namespace

krv_aacenc *krv_aacenc_open(unsigned rate, unsigned channels, unsigned long *input_samples,
                            unsigned long *max_output_bytes)
{
    int index = krv_adts_rate_index(rate);
    const AVCodec *c = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!c || index < 0 || channels < 1 || channels > 6)
        return nullptr;
    krv_aacenc *e = new krv_aacenc;
    e->codec = c;
    e->rate = rate;
    e->channels = channels;
    e->rate_index = index;
    // Probe the parameters once so an unusable combination fails at open, as it should.
    if (configure(e) < 0) {
        release(e);
        delete e;
        return nullptr;
    }
    release(e);
    // Stereo gives 2048 input samples and at most 768 * 2 + 7 = 1543 output bytes.
    if (input_samples)
        *input_samples = kFrameSamples * channels;
    if (max_output_bytes)
        *max_output_bytes = 768ul * channels + kAdtsHeader; // 6144 bits per channel and frame
    return e;
}

int krv_aacenc_set_bitrate(krv_aacenc *enc, unsigned long bitrate_per_channel)
{
    // An open codec context would not pick up a new rate, so the change is refused after the first
    // successful configure.
    if (!enc || enc->configured)
        return 0;
    enc->bitrate_per_channel = bitrate_per_channel;
    return 1;
}

int krv_aacenc_encode(krv_aacenc *enc, const int16_t *pcm, unsigned samples, uint8_t *out, unsigned out_size)
{
    if (!enc || !pcm || !out || samples != kFrameSamples * enc->channels)
        return -1;
    if (!enc->configured && configure(enc) < 0) {
        // Releasing the partial setup lets the next call configure from scratch.
        release(enc);
        return -2;
    }
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // a buffer of its own before the samples are overwritten.
    if (av_frame_make_writable(enc->frame) < 0)
        return -3;
    for (unsigned ch = 0; ch < enc->channels; ch++) {
        float *dst = (float *)enc->frame->data[ch];
        // Dividing by 32768 maps -32768 to -1.0 and keeps 32767 just below 1.0.
        for (unsigned i = 0; i < kFrameSamples; i++)
            dst[i] = pcm[i * enc->channels + ch] / 32768.0f;
    }
    // Timestamps count samples per channel: 0, 1024, 2048 and so on.
    enc->frame->pts = enc->pts;
    enc->pts += kFrameSamples;
    if (avcodec_send_frame(enc->ctx, enc->frame) < 0)
        return -4;
    int r = avcodec_receive_packet(enc->ctx, enc->packet);
    if (r == AVERROR(EAGAIN))
        return 0;
    if (r < 0)
        return -5;
    unsigned payload = (unsigned)enc->packet->size;
    int result;
    // A packet that does not fit is dropped, not kept for a retry with a larger buffer; `out`
    // stays untouched.
    if (payload + kAdtsHeader > out_size) {
        result = -6;
    } else {
        adts_header(out, enc->rate_index, enc->channels, payload);
        memcpy(out + kAdtsHeader, enc->packet->data, payload);
        result = (int)(payload + kAdtsHeader);
    }
    av_packet_unref(enc->packet);
    return result;
}

void krv_aacenc_close(krv_aacenc *enc)
{
    if (!enc)
        return;
    release(enc);
    delete enc;
}
