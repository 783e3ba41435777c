// Forced IDR frames, QP-limit updates, items 0x1007 and 0x100E and frame triggering, each
// for the streams of its mask.
#include "video/krv_avi/krv_realtime_items.h"

#include "video/krv_avi/krv_encode_cfg.h"

#include <cstdio>

// Bit i of each mask selects stream i. The functions below read the masks without clearing them,
// so a repeated call applies the same streams again unless the caller resets the mask.
uint32_t force_idr_mask = 0;
uint32_t qp_update_mask = 0;
uint32_t item_07_mask = 0;
uint32_t item_0e_mask = 0;
uint32_t frame_trigger_mask = 0;
qp_update_settings_t qp_update_settings[IAV_MAX_ENCODE_STREAMS];
item_0e_settings_t item_0e_settings[IAV_MAX_ENCODE_STREAMS];
frame_trigger_settings_t frame_trigger_settings[IAV_MAX_ENCODE_STREAMS];

namespace {

// Guards the per-stream arrays as well as the driver calls, so it must come before any indexing by
// stream.
bool valid(int stream)
{
    return stream >= 0 && stream < IAV_MAX_ENCODE_STREAMS;
}

// Runs fn for each stream of the mask, stopping at the first failure.
int for_mask(uint32_t mask, int (*fn)(int))
{
    // Streams go in ascending order. After a failure the lower ones keep their new setting and the
    // higher ones are not tried; an empty mask succeeds without a request.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if ((mask & (1u << i)) && fn(i) < 0)
            return -1;
    return 0;
}

// The item of the stream's codec: the H.264 number, or the H.265 one for any other
// result (also when the codec cannot be read).
uint32_t codec_item(int stream, uint32_t h264_item)
{
    return get_stream_codec_type(stream) == IAV_STREAM_TYPE_H264 ? h264_item : h264_item + IAV_H265_ITEM_OFFSET;
}

// Merges the update into a record just read from the driver: an entry whose presence byte is zero
// leaves the driver's value as it was.
void apply_qp_update(const qp_update_settings_t &u, iav_stream_rate_control &rc)
{
    // The row order must match the order of the pairs in the value bytes: row k takes bytes 2k and
    // 2k + 1, so B, row 2, takes bytes 4 and 5.
    uint8_t *pairs[6][2] = {{&rc.qp_min_on_I, &rc.qp_max_on_I}, {&rc.qp_min_on_P, &rc.qp_max_on_P},
                            {&rc.qp_min_on_B, &rc.qp_max_on_B}, {&rc.qp_min_on_C, &rc.qp_max_on_C},
                            {&rc.qp_min_on_D, &rc.qp_max_on_D}, {&rc.qp_min_on_Q, &rc.qp_max_on_Q}};
    for (int k = 0; k < 6; k++) {
        if (u.present[k]) {
            *pairs[k][0] = u.value[2 * k];
            *pairs[k][1] = u.value[2 * k + 1];
        }
    }
    // The six pairs use bytes 0 to 11, so the single values start at 12 and presence entry 6 + n
    // goes with v[n]. The last entry, 15, guards the separate 16-bit field instead.
    const uint8_t *v = &u.value[12];
    if (u.present[6])
        rc.adapt_qp = v[0];
    if (u.present[7])
        rc.i_qp_reduce = v[1];
    if (u.present[8])
        rc.p_qp_reduce = v[2];
    if (u.present[9])
        rc.q_qp_reduce = v[3];
    if (u.present[10])
        krv_bits_put(rc.word32, 0, 8, v[4]); // b_qp_reduce
    if (u.present[11])
        krv_bits_put(rc.word32, 8, 8, v[5]); // c_qp_reduce
    if (u.present[12])
        rc.skip_flag = v[6];
    // The mode bit and the three-bit number share one byte, so each write masks out just its own
    // bits: 0x0D with a mode of 0 becomes 0x05.
    if (u.present[13])
        rc.log_q_skip = (uint8_t)((rc.log_q_skip & ~0x08) | ((v[7] & 1) << 3)); // skip_flag_mode
    if (u.present[14])
        rc.log_q_skip = (uint8_t)((rc.log_q_skip & ~0x07) | (v[8] & 7)); // log_q_num_minus_1
    if (u.present[15])
        rc.max_i_size_KB = u.max_i_size_KB;
}

} // namespace

// Asks the driver on each call and caches nothing; -1 covers both a bad stream number and a failed
// read.
int get_stream_codec_type(int stream)
{
    iav_stream_cfg cfg;
    if (!valid(stream) || krv_get_stream_item(stream, IAV_ITEM_FORMAT, &cfg) < 0)
        return -1;
    return (int)cfg.arg.format.type;
}

int force_idr(int stream)
{
    if (!valid(stream))
        return -1;
    // The request is built from scratch, with no read before it, as there are no current settings
    // to preserve.
    iav_stream_cfg cfg = krv_zero_item(stream, codec_item(stream, IAV_ITEM_H264_FORCE_IDR));
    return krv_set_stream_item(&cfg);
}

int force_idr_all(void)
{
    return for_mask(force_idr_mask, force_idr);
}

int update_qp_settings(int stream)
{
    if (!valid(stream))
        return -1;
    iav_stream_cfg cfg;
    // Reading first matters because the whole rate-control record is written back; without it, the
    // fields not being updated would be lost.
    if (krv_get_stream_item(stream, codec_item(stream, IAV_ITEM_H264_RATE_CONTROL), &cfg) < 0)
        return -1;
    apply_qp_update(qp_update_settings[stream], cfg.arg.rc);
    return krv_set_stream_item(&cfg);
}

int update_qp_settings_all(void)
{
    return for_mask(qp_update_mask, update_qp_settings);
}

int set_h264_item_07(int stream)
{
    if (!valid(stream))
        return -1;
    // The H.264 item number is used directly, without looking up the stream's codec as the
    // neighbouring functions do.
    iav_stream_cfg cfg = krv_zero_item(stream, IAV_ITEM_H264_ITEM_07);
    return krv_set_stream_item(&cfg);
}

int set_h264_item_07_all(void)
{
    return for_mask(item_07_mask, set_h264_item_07);
}

int set_h26x_item_0e(int stream)
{
    if (!valid(stream))
        return -1;
    iav_stream_cfg cfg;
    if (krv_get_stream_item(stream, codec_item(stream, IAV_ITEM_H264_ITEM_0E), &cfg) < 0)
        return -1;
    const item_0e_settings_t &s = item_0e_settings[stream];
    uint16_t v[6];
    // The item is handled as raw bytes, low byte first: 0x34, 0x12 is 0x1234. Splitting the values
    // the same way below keeps the layout independent of the processor's byte order.
    for (int k = 0; k < 6; k++)
        v[k] = (uint16_t)(cfg.arg.raw[2 * k] | (cfg.arg.raw[2 * k + 1] << 8));
    if (s.present[0])
        v[0] = s.value[0];
    if (s.present[1])
        v[1] = s.value[1];
    // One presence byte covers two values here and in the next test, so both members of a pair
    // must be filled in before it is set.
    if (s.present[2])
        v[2] = s.value[2], v[3] = s.value[3];
    if (s.present[3])
        v[4] = s.value[4], v[5] = s.value[5];
    for (int k = 0; k < 6; k++) {
        cfg.arg.raw[2 * k] = (uint8_t)v[k];
        cfg.arg.raw[2 * k + 1] = (uint8_t)(v[k] >> 8);
    }
    return krv_set_stream_item(&cfg);
}

int set_h26x_item_0e_all(void)
{
    return for_mask(item_0e_mask, set_h26x_item_0e);
}

int set_frame_trigger(void)
{
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(frame_trigger_mask & (1u << i)))
            continue;
        iav_stream_cfg cfg;
        // Each selected stream gets its own read, change and write. A failure ends the loop,
        // leaving lower-numbered streams already updated.
        if (krv_get_stream_item(i, IAV_ITEM_FRAME_TRIGGER, &cfg) < 0)
            return -1;
        const frame_trigger_settings_t &t = frame_trigger_settings[i];
        // Absent settings keep the bits just read. Enable is bit 0, repeat is bit 1 and the number
        // fills bits 16 to 23, so a number of 5 contributes 0x00050000.
        if (t.enable_present)
            krv_bits_put(cfg.arg.words[0], 0, 1, t.enable);
        if (t.repeat_present)
            krv_bits_put(cfg.arg.words[0], 1, 1, t.repeat);
        if (t.number_present)
            krv_bits_put(cfg.arg.words[0], 16, 8, t.number);
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    return 0;
}
