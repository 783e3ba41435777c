// The MJPEG settings of one stream: through stream items while it encodes, else through
// its MJPEG configuration.
#include "video/krv_avi/krv_encode_cfg.h"

#include <cstdio>

namespace {

// Applies the stored MJPEG options of one stream by a route chosen from the stream's queried
// state. While the stream encodes, each option that is set goes out as a stream item of its own;
// in any other state the whole MJPEG configuration is read, changed and written back in one
// request. Either way, an option that is not set leaves the driver's value as it was.
int write_item(int stream, uint32_t item, uint32_t word0)
{
    iav_stream_cfg cfg = krv_zero_item(stream, item);
    cfg.arg.words[0] = word0;
    return krv_set_stream_item(&cfg);
}

// Quality, chroma and frame drop of an encoding stream; restart interval and slices wait
// for the next set-up.
int config_encoding(int stream, const mjpeg_codec_settings_t &s)
{
    if (s.quality.set && write_item(stream, IAV_ITEM_MJPEG_QUALITY, (uint32_t)s.quality.value) < 0)
        return -1;
    if (s.chroma_format.set && write_item(stream, IAV_ITEM_CHROMA_FORMAT, (uint32_t)s.chroma_format.value) < 0)
        return -1;
    if (s.frame_drop.set) {
        // Items go out one at a time, so a refusal here returns -1 with quality and chroma already
        // written.
        if (s.frame_drop.value[0] != 0) {
            printf("Jmpeg unsupport the frame drop repeat!\n");
            return -1;
        }
        uint32_t w = 0;
        // The second value lands in bits 16..23 of the word: 3 is sent as 0x30000.
        krv_bits_put(w, 16, 8, (uint32_t)s.frame_drop.value[1]);
        if (write_item(stream, IAV_ITEM_MJPEG_FRAME_DROP, w) < 0)
            return -1;
    }
    return 0;
}

int config_idle(int stream, const mjpeg_codec_settings_t &s)
{
    iav_mjpeg_cfg c{};
    c.id = (uint32_t)stream;
    // Read first, because the write below replaces the whole configuration and fields without a
    // set option have to go back unchanged.
    if (IAV_REQUEST(IAV_IOC_GET_MJPEG_CONFIG, &c) < 0)
        return -1;
    if (s.quality.set)
        krv_bits_put(c.word4, 8, 8, (uint32_t)s.quality.value);
    if (s.chroma_format.set)
        krv_bits_put(c.word4, 0, 8, (uint32_t)s.chroma_format.value);
    if (s.restart_interval.set)
        c.restart_interval = (uint32_t)s.restart_interval.value;
    if (s.slice_num.set)
        krv_bits_put(c.word4, 16, 5, (uint32_t)s.slice_num.value);
    return IAV_REQUEST(IAV_IOC_SET_MJPEG_CONFIG, &c);
}

} // namespace

int config_mjpeg_encode(int stream)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return -1;
    uint32_t state;
    if (krv_query_stream_state(stream, &state) < 0)
        return -1;
    const mjpeg_codec_settings_t &s = encode_codec_settings[stream].mjpeg;
    if (state == IAV_STREAM_STATE_ENCODING)
        return config_encoding(stream, s);
    return config_idle(stream, s);
}
