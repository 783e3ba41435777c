// One encoder of the simulated driver, over libavcodec: libx264, libx265 or the MJPEG
// encoder, set up so its frames look like the SoC encoder's: Annex B with a 4-byte start
// code on every NAL unit, one slice per frame unless slices are asked for, no B-frames,
// parameter sets before every key frame, no access-unit delimiters, H.265 key frames of NAL
// type 19 (IDR_W_RADL); baseline JPEG with standard Huffman tables and 8-bit quantisers.
// Key frames come only when asked for (the caller keeps the GOP).
#pragma once
#include "iavsim_picture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace iavsim {

struct codec_params {
    int type = 0; // iav_stream_type_e
    int width = 0, height = 0;
    int fps_num = 30, fps_den = 1;
    int profile = 1;         // 1 main, 2 high (H.264)
    uint32_t bitrate = 0;    // bits per second (H.264, H.265)
    int qp_min = 0, qp_max = 51;
    int slices = 1;
    int quality = 50;        // 1..100 (MJPEG)
};

class sim_encoder {
public:
    sim_encoder() = default;
    ~sim_encoder();
    sim_encoder(const sim_encoder &) = delete;
    sim_encoder &operator=(const sim_encoder &) = delete;

    bool open(const codec_params &p);
    void close();
    bool is_open() const { return ctx_ != nullptr; }
    // A new bit rate without a new stream (H.264); false when the encoder has to be opened again.
    bool set_bitrate(uint32_t bitrate);
    void set_quality(int quality);
    // Encodes one picture into `out`; `key` forces a key frame. False on an encoder error.
    bool encode(const picture &pic, bool key, std::vector<uint8_t> &out, bool &is_key);

private:
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    codec_params p_;
    int64_t pts_ = 0;
};

// Rewrites an Annex B access unit with 4-byte start codes on every NAL unit, access-unit
// delimiters dropped, and for H.265 (type 3) key slices of type 20 made type 19.
void annexb_normalise(const uint8_t *data, size_t size, int type, std::vector<uint8_t> &out);

} // namespace iavsim
