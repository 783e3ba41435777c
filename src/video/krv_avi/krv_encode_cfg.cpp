// The format pass and the codec pass over the stream masks, the manual-PTS item and the
// profile check.
#include "video/krv_avi/krv_encode_cfg.h"

#include <cstdio>

// Turns the per-stream settings tables into driver configuration in two passes, each of which
// walks its stream mask from stream 0 upwards and stops at the first failure. config_encode_format
// reads a stream's format, lays the set values over it and writes it back. config_encode_streams
// then reads the format from the driver again to pick the H.26x or MJPEG configuration, so the
// stream type must have been written by then. The manual-PTS item follows for streams in its own
// mask. Tables and masks are globals that callers fill before the passes run.
encode_format_settings_t encode_format_settings[IAV_MAX_ENCODE_STREAMS];
encode_codec_settings_t encode_codec_settings[IAV_MAX_ENCODE_STREAMS];
uint32_t encode_format_mask = 0;
uint32_t encode_config_mask = 0;
uint32_t manual_arm_pts_mask = 0;
uint8_t manual_arm_pts[IAV_MAX_ENCODE_STREAMS];

namespace {

const uint32_t kManualPtsBit = 1u << 3; // of the word at request offset 532

char letter(int stream)
{
    return (char)('A' + stream);
}

// Source canvas and canvas map exclude each other; the source canvas wins.
void apply_canvas(int stream, const encode_format_settings_t &s, iav_stream_format &f)
{
    if (s.source_canvas.set) {
        if (s.canvas_map.set)
            printf("Warning: stream %c: source canvas[%d] and source canvas_map[0x%x] cannot be specified at the same "
                   "time, canvas_map will be ignored.\n",
                   letter(stream), f.src_canvas, f.canvas_map);
        // Map mode and map are cleared along with setting the canvas, so that no older map in the
        // record read from the driver competes with it. The other branch zeroes the canvas for the
        // same reason.
        f.src_canvas = (uint8_t)s.source_canvas.value;
        f.flags &= (uint8_t)~IAV_FORMAT_CANVAS_MAP_MODE;
        f.canvas_map = 0;
    } else if (s.canvas_map.set) {
        f.src_canvas = 0;
        f.flags |= IAV_FORMAT_CANVAS_MAP_MODE;
        f.canvas_map = (uint16_t)s.canvas_map.value;
    }
}

// Three outcomes: an unset option keeps the driver's bit, a set option with value 0 clears it, and
// one with another value sets it.
void apply_flag(const krv_opt &o, uint8_t bit, uint8_t &flags)
{
    if (o.set)
        flags = o.value ? (uint8_t)(flags | bit) : (uint8_t)(flags & ~bit);
}

// f arrives holding the driver's current format, so fields without a set flag go back unchanged.
void apply_format(int stream, const encode_format_settings_t &s, iav_stream_format &f)
{
    if (s.type.set)
        f.type = (uint32_t)s.type.value;
    if (s.size.set) {
        f.width = (uint32_t)s.size.value[0];
        f.height = (uint32_t)s.size.value[1];
    }
    if (s.offset.set) {
        f.offset_x = (uint32_t)s.offset.value[0];
        f.offset_y = (uint32_t)s.offset.value[1];
    }
    apply_canvas(stream, s, f);
    if (s.duration.set)
        f.duration = s.duration.value;
    apply_flag(s.hflip, IAV_FORMAT_HFLIP, f.flags);
    apply_flag(s.vflip, IAV_FORMAT_VFLIP, f.flags);
    apply_flag(s.rotate, IAV_FORMAT_ROTATE, f.flags);
    if (s.word24.set)
        f.word24 = (uint32_t)s.word24.value;
    if (s.session_id.set)
        f.session_id = (uint32_t)s.session_id.value;
    apply_flag(s.fake_avg_pts, IAV_FORMAT_FAKE_AVG_PTS, f.flags);
}

int config_one_stream(int stream)
{
    iav_stream_cfg cfg;
    if (krv_get_stream_item(stream, IAV_ITEM_FORMAT, &cfg) < 0)
        return -1;
    int ret;
    // The type comes from the driver's record and not from the settings table, so a stream whose
    // type was configured earlier needs no type setting now.
    switch (cfg.arg.format.type) {
    case IAV_STREAM_TYPE_H264:
    case IAV_STREAM_TYPE_H265:
        ret = config_h26x_encode(stream, &cfg.arg.format);
        break;
    case IAV_STREAM_TYPE_MJPEG:
        ret = config_mjpeg_encode(stream);
        break;
    default:
        printf("Please specify stream type (H.264, H.265 or mjpeg) first for stream %c!\n", letter(stream));
        return -1;
    }
    if (ret < 0)
        return -1;
    // Comes after the codec configuration, so a failure there leaves the manual-PTS item
    // unwritten.
    if (manual_arm_pts_mask & (1u << stream))
        return set_manual_arm_pts(stream);
    return 0;
}

} // namespace

void encode_settings_reset(void)
{
    // As the masks stay, a stream still selected afterwards is visited again, and its format is
    // written back as it was read.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        encode_format_settings[i] = encode_format_settings_t{};
        encode_codec_settings[i] = encode_codec_settings_t{};
    }
}

int krv_query_stream_state(int stream, uint32_t *state)
{
    iav_query_info q{};
    q.qid = IAV_INFO_STREAM;
    q.arg.stream.id = (uint32_t)stream;
    // On failure *state is left untouched, so callers must test the result before they use it.
    if (IAV_REQUEST(IAV_IOC_QUERY_INFO, &q) < 0)
        return -1;
    *state = q.arg.stream.state;
    return 0;
}

int krv_get_stream_item(int stream, uint32_t item, iav_stream_cfg *cfg)
{
    *cfg = iav_stream_cfg{};
    // Stream and item number tell the driver what to fetch; they are set after the clearing, which
    // would wipe them.
    cfg->id = (uint32_t)stream;
    cfg->item = item;
    return IAV_REQUEST(IAV_IOC_GET_STREAM_CONFIG, cfg);
}

int krv_set_stream_item(iav_stream_cfg *cfg)
{
    return IAV_REQUEST(IAV_IOC_SET_STREAM_CONFIG, cfg);
}

iav_stream_cfg krv_zero_item(int stream, uint32_t item)
{
    iav_stream_cfg cfg{};
    cfg.id = (uint32_t)stream;
    cfg.item = item;
    return cfg;
}

int config_encode_format(void)
{
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(encode_format_mask & (1u << i)))
            continue;
        iav_stream_cfg cfg;
        if (krv_get_stream_item(i, IAV_ITEM_FORMAT, &cfg) < 0)
            return -1;
        apply_format(i, encode_format_settings[i], cfg.arg.format);
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    return 0;
}

int config_encode_streams(void)
{
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if ((encode_config_mask & (1u << i)) && config_one_stream(i) < 0)
            return -1;
    return 0;
}

int set_manual_arm_pts(int stream)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return -1;
    uint32_t state;
    if (krv_query_stream_state(stream, &state) < 0)
        return -1;
    // The item is refused while the stream is encoding; the caller has to stop the stream first.
    if (state == IAV_STREAM_STATE_ENCODING) {
        printf("Please stop the stream %d before config the manual arm pts.\n", stream);
        return -1;
    }
    iav_stream_cfg cfg = krv_zero_item(stream, IAV_ITEM_MANUAL_PTS);
    // Bit 0 alone counts: 3 switches the bit on, 2 leaves it off. The item starts from zero, so an
    // off switch is also written to the driver and not skipped.
    if (manual_arm_pts[stream] & 1)
        cfg.arg.words[IAV_STREAM_CFG_LAST_WORD] |= kManualPtsBit;
    return krv_set_stream_item(&cfg);
}

int check_stream_profile(int stream)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return -1;
    // The value is checked without its set flag, so a stream whose profile was never set holds 0
    // after a reset and is refused.
    int profile = encode_codec_settings[stream].h26x.profile.value;
    if (profile < 1 || profile > 2) {
        printf("Invalid profile [%d] of stream [%d], not in the range of [%d~%d].\n", profile, stream, 1, 2);
        return -1;
    }
    return 0;
}
