// The simulated driver's encoders over libavcodec (see iavsim_codec.h).
#include "iavsim_codec.h"

#include "iav_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace iavsim {

namespace {

// Turns raw pictures into H.264, H.265 or JPEG data through libavcodec. open() maps codec_params
// onto the context and the encoder's private options, which has to happen before avcodec_open2()
// reads them. encode() copies the planes into one reused frame, sends it and collects the packets,
// passing H.264 and H.265 through annexb_normalise(). Context, frame and packet are created and
// freed together, and a null ctx_ marks a closed encoder. set_bitrate() and set_quality() change
// the open context, and the next encode() uses the new value.
const int kH264Aud = 9;
const int kH265Aud = 35;
const int kH265IdrNLp = 20;
const int kH265IdrWRadl = 19;

// libavcodec's own messages only when something goes wrong (x264 and x265 talk a lot).
// Encoders are opened from several worker threads at once: the level is set exactly once.
void quiet_libav_once()
{
    static std::once_flag done;
    std::call_once(done, [] {
        if (av_log_get_level() >= AV_LOG_INFO)
            av_log_set_level(AV_LOG_ERROR);
    });
}

std::string qp_params(const codec_params &p)
{
    char b[64];
    snprintf(b, sizeof b, ":qpmin=%d:qpmax=%d", p.qp_min, p.qp_max);
    return b;
}

// No B-frames, no scene cuts, no lookahead, one thread, headers before every key frame; the
// caller decides where key frames go.
void set_h264(AVCodecContext *c, const codec_params &p)
{
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", p.profile == 2 ? "high" : "main", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    // The zerolatency tune turns sliced threads on, which would cut frames into slices by thread;
    // switched off so that the slices value alone decides. With keyint=infinite no key frame comes
    // by itself after the first.
    std::string params = "bframes=0:keyint=infinite:scenecut=0:sliced-threads=0:repeat-headers=1:aud=0:annexb=1"
                         ":slices=" + std::to_string(p.slices) + qp_params(p);
    // The fastest preset uses no tool beyond Constrained Baseline, and the encoder names the
    // lowest profile its tools need: CABAC makes the stream say Main, the 8x8 transform High.
    params += ":cabac=1";
    if (p.profile == 2)
        params += ":8x8dct=1";
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
}

void set_h265(AVCodecContext *c, const codec_params &p)
{
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    std::string params = "bframes=0:keyint=-1:scenecut=0:open-gop=0:repeat-headers=1:info=0:aud=0:annexb=1"
                         ":frame-threads=1:pools=none:log-level=error:slices=" +
                         std::to_string(p.slices) + qp_params(p);
    av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
}

// JPEG quality 1..100 onto the quantiser scale 31..1.
int mjpeg_qscale(int quality)
{
    if (quality < 1)
        quality = 1;
    if (quality > 100)
        quality = 100;
    // Quality 1 gives 1 + 99 * 30 / 99 = 31, quality 50 gives 1 + 1500 / 99 = 16 and quality 100
    // gives 1.
    return 1 + (100 - quality) * 30 / 99;
}

void set_rate(AVCodecContext *c, uint32_t bitrate)
{
    c->bit_rate = bitrate;
    c->rc_max_rate = bitrate;
    c->rc_buffer_size = (int)bitrate; // one second
}

// The source is packed, its stride being the width, while the destination has libavcodec's padded
// stride; hence a copy row by row.
void copy_plane(uint8_t *dst, int dst_stride, const uint8_t *src, int width, int height)
{
    for (int r = 0; r < height; r++)
        memcpy(dst + (size_t)r * dst_stride, src + (size_t)r * width, (size_t)width);
}

} // namespace

sim_encoder::~sim_encoder()
{
    close();
}

void sim_encoder::close()
{
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
}

bool sim_encoder::open(const codec_params &p)
{
    close();
    quiet_libav_once();
    const char *name = p.type == IAV_STREAM_TYPE_H264 ? "libx264" : p.type == IAV_STREAM_TYPE_H265 ? "libx265" : "mjpeg";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    // The OR is odd when either side is, as with 640x361. The 4:2:0 chroma planes are half size
    // each way, so both sides must be even.
    if (!codec || p.width < 16 || p.height < 16 || (p.width | p.height) & 1)
        return false;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = p.width;
    ctx_->height = p.height;
    // One tick is one frame: 30/1 frames per second gives 1/30 s, so pts_ simply counts frames.
    ctx_->time_base = AVRational{p.fps_den, p.fps_num};
    ctx_->framerate = AVRational{p.fps_num, p.fps_den};
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    ctx_->pix_fmt = p.type == IAV_STREAM_TYPE_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (p.type == IAV_STREAM_TYPE_MJPEG) {
        ctx_->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT; // no comment segment
        // libavcodec takes the quality in lambda units: quality 50 is scale 16, and 16 * 118 =
        // 1888.
        ctx_->global_quality = mjpeg_qscale(p.quality) * FF_QP2LAMBDA;
        av_opt_set(ctx_->priv_data, "huffman", "default", 0); // standard tables (RTP/JPEG needs them)
    } else {
        // A negative value leaves the key frame interval to keyint in the parameter strings.
        ctx_->gop_size = -1;
        ctx_->qmin = p.qp_min;
        ctx_->qmax = p.qp_max;
        if (p.bitrate)
            set_rate(ctx_, p.bitrate);
        if (p.type == IAV_STREAM_TYPE_H264)
            set_h264(ctx_, p);
        else
            set_h265(ctx_, p);
    }
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    frame_->format = ctx_->pix_fmt;
    frame_->width = p.width;
    frame_->height = p.height;
    if (avcodec_open2(ctx_, codec, nullptr) < 0 || av_frame_get_buffer(frame_, 32) < 0) {
        close();
        return false;
    }
    p_ = p;
    pts_ = 0;
    return true;
}

bool sim_encoder::set_bitrate(uint32_t bitrate)
{
    // Opened without a bit rate, the encoder runs in another rate control mode, and giving it a
    // rate takes a new open().
    if (!ctx_ || p_.type != IAV_STREAM_TYPE_H264 || !p_.bitrate || !bitrate)
        return false;
    set_rate(ctx_, bitrate); // libx264 reconfigures at the next frame
    p_.bitrate = bitrate;
    return true;
}

void sim_encoder::set_quality(int quality)
{
    p_.quality = quality;
    if (ctx_ && p_.type == IAV_STREAM_TYPE_MJPEG)
        ctx_->global_quality = mjpeg_qscale(quality) * FF_QP2LAMBDA;
}

bool sim_encoder::encode(const picture &pic, bool key, std::vector<uint8_t> &out, bool &is_key)
{
    out.clear();
    is_key = false;
    // The encoder may still hold a reference to the buffer of an earlier frame. Making the frame
    // writable gives it a buffer of its own in that case, so the copies below cannot change a
    // picture in use.
    if (!ctx_ || pic.width != p_.width || pic.height != p_.height || av_frame_make_writable(frame_) < 0)
        return false;
    copy_plane(frame_->data[0], frame_->linesize[0], pic.y.data(), pic.width, pic.height);
    copy_plane(frame_->data[1], frame_->linesize[1], pic.u.data(), pic.width / 2, pic.height / 2);
    copy_plane(frame_->data[2], frame_->linesize[2], pic.v.data(), pic.width / 2, pic.height / 2);
    frame_->pts = pts_++;
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->quality = ctx_->global_quality;
    if (avcodec_send_frame(ctx_, frame_) < 0)
        return false;
    // One frame may yield no packet yet; the call then returns true with out empty.
    while (avcodec_receive_packet(ctx_, pkt_) == 0) {
        if (p_.type == IAV_STREAM_TYPE_MJPEG)
            out.insert(out.end(), pkt_->data, pkt_->data + pkt_->size);
        else
            annexb_normalise(pkt_->data, (size_t)pkt_->size, p_.type, out);
        is_key = is_key || (pkt_->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(pkt_);
    }
    return true;
}

void annexb_normalise(const uint8_t *data, size_t size, int type, std::vector<uint8_t> &out)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    size_t i = 0;
    auto next_start = [&](size_t from) {
        for (size_t k = from; k + 3 <= size; k++)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1)
                return k;
        return size;
    };
    i = next_start(0);
    while (i < size) {
        // For 00 00 00 01 09 F0 00 00 01 65 the first start code is found at 1, so begin is 4 and
        // end is 6. The unit 09 F0 has type 9 and is dropped; the next one begins at 9.
        size_t begin = i + 3, end = next_start(begin);
        size_t last = end;
        // A NAL unit cannot end in a zero byte, so zeros here are padding or the first byte of a
        // 4-byte start code.
        while (last > begin && data[last - 1] == 0)
            last--;
        if (last > begin) {
            int nal = type == IAV_STREAM_TYPE_H265 ? (data[begin] >> 1) & 0x3F : data[begin] & 0x1F;
            bool aud = nal == (type == IAV_STREAM_TYPE_H265 ? kH265Aud : kH264Aud);
            if (!aud) {
                out.insert(out.end(), kStart, kStart + 4);
                size_t at = out.size();
                out.insert(out.end(), data + begin, data + last);
                // The type sits in bits 1 to 6, and the mask 0x81 keeps the two bits around it:
                // 0x28 (type 20) becomes 0x26 (type 19).
                if (type == IAV_STREAM_TYPE_H265 && nal == kH265IdrNLp)
                    out[at] = (uint8_t)((out[at] & 0x81) | (kH265IdrWRadl << 1));
            }
        }
        i = end;
    }
}

} // namespace iavsim
