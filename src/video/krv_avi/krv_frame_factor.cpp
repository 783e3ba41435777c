// The frame-rate factor item of every stream and the frame-sync processing.
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_realtime_items.h"

#include <cstdio>

// Carries the stored frame-rate options to the driver. For each stream, set_frame_factor reads the
// frame-factor item, lays the options selected by the masks over it and writes it back only if
// something changed. set_frame_sync takes its factors from the same table, configures each
// selected stream and then applies the group with one request. A plain factor is refused while a
// stream's absolute rate is on or being turned on, so the order of the steps within a stream
// matters.
uint32_t framerate_factor[IAV_MAX_ENCODE_STREAMS][2];
uint32_t frame_factor_mask = 0;
uint32_t fps_update_mask = 0;
uint8_t fps_update_next_gop[IAV_MAX_ENCODE_STREAMS];
uint8_t abs_fps_enable[IAV_MAX_ENCODE_STREAMS];
// A set bit means that abs_fps_enable holds a choice for the stream, on or off; a clear bit leaves
// the driver's flag as it was read.
uint32_t abs_fps_enable_map = 0;
uint32_t abs_fps[IAV_MAX_ENCODE_STREAMS];
uint32_t abs_fps_map = 0;
uint32_t frame_sync_mask = 0;

namespace {

bool in(uint32_t mask, int i)
{
    return (mask & (1u << i)) != 0;
}

// The rate the stream's source delivers: its canvas, or the canvases of its canvas map
// that count towards the sum.
uint32_t source_rate(const iav_system_resource &res, const iav_stream_format &f, int hp)
{
    // Without a canvas map the source is a single canvas; an index outside the canvas array yields
    // rate 0 instead of reading past its end.
    if (!(f.flags & IAV_FORMAT_CANVAS_MAP_MODE))
        return f.src_canvas < IAV_MAX_CANVAS ? get_canvas_fps(&res.canvas[f.src_canvas], hp) : 0;
    uint32_t sum = 0;
    // Map 0x5 with canvases 0 and 2 at 30 and 15 gives 45; a canvas flagged as excluded adds
    // nothing.
    for (int c = 0; c < IAV_MAX_CANVAS; c++)
        if ((f.canvas_map & (1u << c)) && !(res.canvas[c].word32 & IAV_CANVAS_EXCLUDE_FPS_SUM))
            sum += get_canvas_fps(&res.canvas[c], hp);
    return sum;
}

int apply_factor(int i, const iav_system_resource &res, int hp, iav_stream_frame_factor &ff)
{
    // A pending enable choice outranks the flag read from the driver, so one pass can turn the
    // absolute rate off and set a factor.
    bool abs_on = in(abs_fps_enable_map, i) ? abs_fps_enable[i] != 0 : (ff.word8 & IAV_FPS_ABS_ENABLE) != 0;
    if (abs_on) {
        printf("Error! cannot set frame factor for stream [%d] when abs fps enabled.\n", i);
        return -1;
    }
    ff.num = framerate_factor[i][0];
    ff.den = framerate_factor[i][1];
    // The format serves only the message below, yet a failed read returns before the changed item
    // is written.
    iav_stream_cfg fmt;
    if (krv_get_stream_item(i, IAV_ITEM_FORMAT, &fmt) < 0)
        return -1;
    const iav_stream_format &f = fmt.arg.format;
    char rate[32];
    // High-precision rates are in thousandths: 29970 is printed as 29.970000.
    snprintf(rate, sizeof rate, "%f", (double)source_rate(res, f, hp) / (hp ? 1000 : 1));
    if (f.flags & IAV_FORMAT_CANVAS_MAP_MODE)
        printf("The current canvas_map[0x%x] total fps is %s, stream[%d] encoding fps will be %s x %d/%d!\n",
               f.canvas_map, rate, i, rate, ff.num, ff.den);
    else
        printf("The current canvas[%d] fps is %s, stream[%d] encoding fps will be %s x %d/%d!\n", f.src_canvas, rate,
               i, rate, ff.num, ff.den);
    return 0;
}

// The absolute-rate steps; -1 for a contradiction between enable and rate.
int apply_abs_fps(int i, int hp, iav_stream_frame_factor &ff, bool &changed)
{
    if (in(abs_fps_enable_map, i)) {
        // This tests the stored option, not the rate in the item read from the driver, so enabling
        // needs a non-zero abs_fps entry as well.
        if (abs_fps_enable[i] && abs_fps[i] == 0) {
            printf("Error! abs fps isn't set when abs fps enabled for stream [%d].\n", i);
            return -1;
        }
        ff.word8 = abs_fps_enable[i] ? ff.word8 | IAV_FPS_ABS_ENABLE : ff.word8 & ~IAV_FPS_ABS_ENABLE;
        changed = true;
    }
    if (in(abs_fps_map, i)) {
        // The step above has already updated word8, so enabling and giving a rate in one pass
        // works, while disabling and giving a rate fails.
        bool enabled = (ff.word8 & IAV_FPS_ABS_ENABLE) || (in(abs_fps_enable_map, i) && abs_fps_enable[i]);
        if (!enabled) {
            printf("Error! cannot set abs fps when abs fps disabled for stream[%d].\n", i);
            return -1;
        }
        // High precision has a field of its own in thousandths, so 30 is stored as 30000.
        // Otherwise the whole rate goes into the low 8 bits of word8, which hold at most 255,
        // beside the flags.
        if (hp)
            ff.abs_fps_1000 = abs_fps[i] * 1000;
        else
            krv_bits_put(ff.word8, 0, 8, abs_fps[i]);
        changed = true;
    }
    return 0;
}

int frame_factor_of(int i, const iav_system_resource &res, int hp)
{
    iav_stream_cfg cfg;
    if (krv_get_stream_item(i, IAV_ITEM_FRAME_FACTOR, &cfg) < 0)
        return -1;
    // A reference into cfg, so what the helpers change through it is what the final write sends.
    iav_stream_frame_factor &ff = cfg.arg.frame_factor;
    bool changed = false;
    if (in(frame_factor_mask, i)) {
        if (apply_factor(i, res, hp, ff) < 0)
            return -1;
        changed = true;
    }
    if (in(fps_update_mask, i)) {
        ff.word8 = fps_update_next_gop[i] ? ff.word8 | IAV_FPS_UPDATE_NEXT_GOP : ff.word8 & ~IAV_FPS_UPDATE_NEXT_GOP;
        changed = true;
    }
    if (apply_abs_fps(i, hp, ff, changed) < 0)
        return -1;
    return changed ? krv_set_stream_item(&cfg) : 0;
}

} // namespace

uint32_t get_canvas_fps(const iav_canvas_cfg *canvas, int high_precision)
{
    return high_precision ? canvas->fps_1000 : canvas->fps;
}

int set_frame_factor(void)
{
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    // Queried once for all streams: the canvas rates and the precision flag apply to the whole
    // loop below.
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return -1;
    int hp = (res.flags & IAV_RESOURCE_HIGH_PRECISION_FPS) ? 1 : 0;
    // The first failure ends the loop; lower-numbered streams keep their update and later ones are
    // not reached.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if (frame_factor_of(i, res, hp) < 0)
            return -1;
    return 0;
}

int set_frame_sync(void)
{
    uint32_t map = 0;
    int canvas = -1;
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!in(frame_sync_mask, i))
            continue;
        printf("Stream [%d] sync frame interval %d/%d \n", i, framerate_factor[i][0], framerate_factor[i][1]);
        // Built from a zeroed item rather than read back as in frame_factor_of; only the factor is
        // filled in here.
        iav_stream_cfg cfg = krv_zero_item(i, IAV_ITEM_FRAME_FACTOR);
        cfg.arg.frame_factor.num = framerate_factor[i][0];
        cfg.arg.frame_factor.den = framerate_factor[i][1];
        if (IAV_REQUEST(IAV_IOC_CFG_FRAME_SYNC_PROC, &cfg) < 0)
            return -1;
        map |= 1u << i;
        // The source canvas of the first selected stream stands for the whole group in the
        // descriptor query below.
        if (canvas < 0) {
            iav_stream_cfg fmt;
            if (krv_get_stream_item(i, IAV_ITEM_FORMAT, &fmt) < 0)
                return -1;
            canvas = fmt.arg.format.src_canvas;
        }
    }
    // With no stream selected, canvas is still -1 and must not reach the shift below.
    if (!map)
        return 0;
    iav_query_desc q{};
    q.qid = IAV_DESC_CANVAS;
    q.arg.words[0] = ((uint32_t)canvas << IAV_DESC_CANVAS_ID_SHIFT) & IAV_DESC_CANVAS_ID_MASK;
    if (IAV_REQUEST(IAV_IOC_QUERY_DESC, &q) < 0)
        return -1;
    iav_apply_frame_sync apply{};
    // The query has to come first, as the apply request passes on the sync word of the canvas
    // descriptor.
    apply.desc_word = q.arg.words[IAV_DESC_CANVAS_SYNC_WORD];
    // The low 16 bits name the streams configured above: streams 0 and 2 give 0x5, joined with the
    // apply flag.
    apply.word4 = (map & 0xFFFF) | IAV_FRAME_SYNC_APPLY_FLAG;
    return IAV_REQUEST(IAV_IOC_APPLY_FRAME_SYNC_PROC, &apply);
}
