// The H.264/H.265 settings of one stream: its codec configuration, rate control, GOP and
// the further stream items, each sent only when a setting asks for it.
#include "video/krv_avi/krv_encode_cfg.h"

#include <cstdio>

namespace {

// Applies one stream's H.264 or H.265 settings. The driver's codec configuration is read, overlaid
// with the set values, checked and written back; after that come the separate stream items, in the
// order early items, rate control, GOP and slices, ZMV, late items and H.265 items. This context
// carries stream, codec and settings through the steps, and several of them take values from the
// merged configuration, so the merge has to come first. The first failure ends the sequence, and
// items already written stay in the driver.
struct h26x_ctx {
    int stream;
    bool h264;
    // Refers to the stream's entry in the global table, so the steps read the settings in place
    // and without a copy.
    const h26x_codec_settings_t &s;
    // The stream item of this codec for an H.264 item number.
    uint32_t item(uint32_t h264_item) const { return h264 ? h264_item : h264_item + IAV_H265_ITEM_OFFSET; }
};

// Puts a set value into n bits of the word from bit lo upwards. An unset option leaves the bits
// the driver reported.
void put_bits(const krv_opt &o, uint32_t &word, int lo, int n)
{
    if (o.set)
        krv_bits_put(word, lo, n, (uint32_t)o.value);
}

void put_bits16(const krv_opt &o, uint16_t &word, int lo, int n)
{
    if (o.set)
        krv_bits_put16(word, lo, n, (uint32_t)o.value);
}

// The cast narrows the value to the field's type without a range check, so the range is up to
// whoever fills the settings.
template <typename T> void put(const krv_opt &o, T &field)
{
    if (o.set)
        field = (T)o.value;
}

// c holds the driver's current configuration on entry, so an unset setting keeps its present
// value.
void copy_gop_and_codec(const h26x_codec_settings_t &s, iav_h26x_cfg &c)
{
    put(s.gop_M, c.M);
    put(s.gop_N, c.N);
    put(s.idr_interval, c.idr_interval);
    put(s.gop_model, c.gop_model);
    // The three deblocking values share the low bits of word32: alpha in 0..3, beta in 4..7, the
    // enable value in 8..9. Alpha 3 with beta 2 gives 0x23 in the low byte.
    put_bits(s.dblk_alpha, c.word32, 0, 4);
    put_bits(s.dblk_beta, c.word32, 4, 4);
    put_bits(s.dblk_filter_enable, c.word32, 8, 2);
    // Bit 10 is raised as soon as one of the three deblocking settings is given; without them it
    // keeps the driver's value.
    if (s.dblk_alpha.set || s.dblk_beta.set || s.dblk_filter_enable.set)
        krv_bits_put16(c.flags20, 10, 1, 1);
    put(s.chroma_format, c.chroma_format);
    put(s.profile, c.profile);
    put_bits(s.intra_refresh_cycle, c.word32, 15, 4);
    put_bits16(s.zmv_enable, c.flags20, 14, 1);
    put_bits(s.zmv_qp_offset, c.word32, 24, 8);
    put(s.fast_seek_intvl, c.fast_seek_intvl);
    for (int k = 0; k < 4; k++)
        put(s.value16[k], c.value16[k]);
    put_bits16(s.long_start_code, c.flags20, 9, 1);
    put(s.au_type, c.au_type);
    // One flag covers the five values of the group, so they must be filled in together; a value
    // left at 0 is written as 0.
    if (s.field_group.set) {
        krv_bits_put(c.word12, 0, 8, (uint32_t)s.field_group.byte12);
        krv_bits_put16(c.flags20, 2, 2, (uint32_t)s.field_group.bits2_3);
        krv_bits_put16(c.flags20, 0, 2, (uint32_t)s.field_group.bits0_1);
        krv_bits_put16(c.flags20, 4, 4, (uint32_t)s.field_group.bits4_7);
        c.word16 = s.field_group.word16;
    }
    put_bits16(s.ltrs_type, c.flags20, 12, 2);
    put(s.log2_num_ltrp_per_gop, c.log2_num_ltrp_per_gop);
    put_bits16(s.two_ltrs_mode, c.flags20, 11, 1);
    put_bits16(s.two_str, c.flags20, 15, 1);
    // Word32 is shared by several settings. Bits 10..11 are left out here because copy_settings
    // fills them for H.265 only.
    put_bits(s.wp_mode, c.word32, 12, 2);
    put_bits(s.chroma_qp_offset, c.word12, 11, 5);
    put_bits(s.one_frm_qp_offset, c.word12, 16, 8);
    put_bits(s.qp_smooth, c.word12, 24, 1);
    put_bits(s.word32_bit14, c.word32, 14, 1);
}

// Every set setting into the configuration; -1 for a setting the codec refuses.
int copy_settings(const h26x_ctx &x, iav_h26x_cfg &c)
{
    const h26x_codec_settings_t &s = x.s;
    // Has to run before the checks below, because the gop_model test must see the new value and
    // not the one the driver had.
    copy_gop_and_codec(s, c);
    if (s.aqp_type.set) {
        if (x.h264) {
            printf("The aqp type can only be set for HEVC!\n");
            return -1;
        }
        krv_bits_put(c.word32, 10, 2, (uint32_t)s.aqp_type.value);
    }
    if (s.nal_ref_idc_type.set) {
        // c.gop_model is the merged value, so a GOP model the driver already held can refuse this
        // setting too. The refusal comes before the configuration is written back, which leaves
        // the driver unchanged.
        if (!x.h264 || c.gop_model != 0) {
            printf("The nal_ref_idc type can only be set for AVC and simple gop!\n");
            return -1;
        }
        krv_bits_put(c.word12, 25, 3, (uint32_t)s.nal_ref_idc_type.value);
    }
    return 0;
}

// Sends an item whose content is a single word; the rest of the data block is zero.
int write_zero_item(const h26x_ctx &x, uint32_t item, uint32_t word0)
{
    iav_stream_cfg cfg = krv_zero_item(x.stream, item);
    cfg.arg.words[0] = word0;
    return krv_set_stream_item(&cfg);
}

// Steps that come before rate control: fast seek, dummy latency, abs_br_flag, MD LUT.
int config_early_items(const h26x_ctx &x)
{
    const h26x_codec_settings_t &s = x.s;
    iav_stream_cfg cfg;
    if (s.fast_seek_intvl.set) {
        // The item is read first so that the words after the first go back unchanged.
        if (krv_get_stream_item(x.stream, x.item(IAV_ITEM_H264_FAST_SEEK), &cfg) < 0)
            return -1;
        cfg.arg.words[0] = (uint32_t)s.fast_seek_intvl.value;
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    // Uses one item number for both codecs, so it does not go through x.item.
    if (s.dummy_latency.set && write_zero_item(x, IAV_ITEM_DUMMY_LATENCY, (uint32_t)s.dummy_latency.value) < 0)
        return -1;
    if (s.abs_br_flag.set) {
        if (krv_get_stream_item(x.stream, x.item(IAV_ITEM_H264_ABS_BR), &cfg) < 0)
            return -1;
        krv_bits_put(cfg.arg.words[0], 0, 1, (uint32_t)s.abs_br_flag.value);
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    if (s.md_category_lut.set) {
        // Unlike skip strength and CU split, this setting fails the stream on H.264. Items sent
        // before it stay written.
        if (x.h264) {
            printf("MD category type mapping can only be set for HEVC!\n");
            return -1;
        }
        cfg = krv_zero_item(x.stream, IAV_ITEM_H265_MD_CATEGORY_LUT);
        for (int k = 0; k < 8; k++)
            cfg.arg.raw[k] = s.md_category_lut.entry[k];
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    return 0;
}

// The rate-control item by mode; written when the mode or a bit rate is set.
int config_rate_control(const h26x_ctx &x, const iav_stream_format &f)
{
    const h26x_codec_settings_t &s = x.s;
    iav_stream_cfg cfg;
    if (krv_get_stream_item(x.stream, x.item(IAV_ITEM_H264_RATE_CONTROL), &cfg) < 0)
        return -1;
    iav_stream_rate_control &rc = cfg.arg.rc;
    // Read without its set flag: in a cleared entry an unset mode is 0, which is CBR. A value
    // outside 0..3 fails the stream even when there is nothing to write.
    int mode = s.rc_mode.value;
    int codec = x.h264 ? IAV_STREAM_TYPE_H264 : IAV_STREAM_TYPE_H265;
    uint32_t pixels = f.width * f.height;
    int q = 0, min_ipbq[4], max_all;
    uint32_t stable = (uint32_t)s.cbr_stable_mode.value;
    switch (mode) {
    case 0:
        rc.average_bitrate = (uint32_t)s.cbr_bitrate.value;
        // The four lower quantiser limits in the order I, P, B, Q; CBR uses fixed values and no
        // target quantiser.
        min_ipbq[0] = 14, min_ipbq[1] = 17, min_ipbq[2] = 21, min_ipbq[3] = 15;
        max_all = 51;
        rc.skip_flag = 0;
        break;
    case 1:
    case 3:
        rc.average_bitrate = (uint32_t)s.vbr_bitrate.value[1];
        // The two bit rates serve different ends: [0] picks the target quantiser from the picture
        // size, [1] goes to the driver as the average.
        q = h26x_calc_target_qp(codec, (uint32_t)s.vbr_bitrate.value[0], pixels);
        min_ipbq[0] = min_ipbq[1] = min_ipbq[2] = min_ipbq[3] = q;
        // Mode 1 lets the quantiser rise from q to 51. In mode 3 both limits equal q, which holds
        // it at that value.
        max_all = mode == 1 ? 51 : q;
        rc.skip_flag = mode == 1 ? 0 : 6;
        stable = 0;
        break;
    case 2:
        rc.average_bitrate = (uint32_t)s.cbr_bitrate.value;
        q = h26x_calc_target_qp(codec, (uint32_t)s.cbr_bitrate.value, pixels);
        min_ipbq[0] = min_ipbq[1] = min_ipbq[2] = min_ipbq[3] = 1;
        // Leaves a fifth of headroom above the target, in integer arithmetic: q = 30 gives 36, q =
        // 31 gives 37.
        max_all = q * 6 / 5;
        rc.skip_flag = 6;
        break;
    default:
        printf("Unknown rate control mode [%d] !\n", mode);
        return -1;
    }
    rc.vbr_setting = 4;
    rc.qp_min_on_I = (uint8_t)min_ipbq[0], rc.qp_min_on_P = (uint8_t)min_ipbq[1];
    rc.qp_min_on_B = (uint8_t)min_ipbq[2], rc.qp_min_on_Q = (uint8_t)min_ipbq[3];
    rc.qp_max_on_I = rc.qp_max_on_P = rc.qp_max_on_B = rc.qp_max_on_Q = (uint8_t)max_all;
    krv_bits_put(rc.word32, IAV_RC_CBR_STABLE_SHIFT, 4, stable);
    // The values above are worked out in any case but sent only when the mode or a bit rate was
    // set.
    if (!(s.rc_mode.set || s.cbr_bitrate.set || s.vbr_bitrate.set))
        return 0;
    // Only the leading part of the item is carried over; the bytes after
    // IAV_RATE_CONTROL_COPY_SIZE go out as zero. cfg.item already includes the codec's offset.
    iav_stream_cfg out = krv_zero_item(x.stream, cfg.item);
    for (int k = 0; k < IAV_RATE_CONTROL_COPY_SIZE; k++)
        out.arg.raw[k] = cfg.arg.raw[k];
    return krv_set_stream_item(&out);
}

int config_gop_and_slices(const h26x_ctx &x, const iav_h26x_cfg &c)
{
    const h26x_codec_settings_t &s = x.s;
    if (s.gop_N.set || s.idr_interval.set || s.gop_extra.set) {
        iav_stream_cfg cfg = krv_zero_item(x.stream, x.item(IAV_ITEM_H264_GOP));
        // N and the IDR interval come from the merged configuration, so setting one of them sends
        // the other with its current value. gop_extra has no such source and goes out as stored, 0
        // in a cleared entry.
        cfg.arg.gop = iav_stream_gop{(uint32_t)x.stream, c.N, c.idr_interval, (uint32_t)s.gop_extra.value};
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    // Both counts travel in one item, so setting one also sends the other as it stands in the
    // table.
    if (s.slice_num.set || s.slices_per_info.set) {
        iav_stream_cfg cfg = krv_zero_item(x.stream, x.item(IAV_ITEM_H264_SLICES));
        cfg.arg.slices.slice_num = (uint8_t)s.slice_num.value;
        cfg.arg.slices.slices_per_info = (uint8_t)s.slices_per_info.value;
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    if (s.sar.set) {
        iav_stream_cfg cfg = krv_zero_item(x.stream, x.item(IAV_ITEM_H264_SAR));
        cfg.arg.sar = iav_stream_sar{(uint16_t)s.sar.value[0], (uint16_t)s.sar.value[1]};
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    return 0;
}

int config_zmv(const h26x_ctx &x, const iav_h26x_cfg &c)
{
    const h26x_codec_settings_t &s = x.s;
    if (!s.zmv_enable.set && !s.zmv_qp_offset.set)
        return 0;
    // Reported but not failed, so the remaining items of an H.265 stream are still configured.
    if (!x.h264) {
        printf("ZMV threshold only works for H.264.\n");
        return 0;
    }
    iav_stream_cfg cfg;
    // Read before the change so that the byte whose setting is absent keeps its value. The new
    // bytes are taken from the merged configuration, where copy_gop_and_codec has put them.
    if (krv_get_stream_item(x.stream, IAV_ITEM_H264_ZMV_THRESHOLD, &cfg) < 0)
        return -1;
    if (s.zmv_enable.set)
        cfg.arg.raw[0] = (uint8_t)krv_bits_get(c.flags20, 14, 1);
    if (s.zmv_qp_offset.set)
        cfg.arg.raw[1] = (uint8_t)krv_bits_get(c.word32, 24, 8);
    return krv_set_stream_item(&cfg);
}

// Chroma, one-frame QP offset, frame drop, the four 16-bit values and pskip.
int config_late_items(const h26x_ctx &x, const iav_h26x_cfg &c)
{
    const h26x_codec_settings_t &s = x.s;
    if (s.chroma_format.set && write_zero_item(x, IAV_ITEM_CHROMA_FORMAT, c.chroma_format) < 0)
        return -1;
    if (s.one_frm_qp_offset.set &&
        write_zero_item(x, x.item(IAV_ITEM_H264_ONE_FRM_QP), (uint32_t)s.one_frm_qp_offset.value) < 0)
        return -1;
    if (s.frame_drop.set) {
        // Repeat flag in bit 0, number in bits 16..23: repeat 1 with number 5 gives 0x00050001.
        uint32_t w = 0;
        krv_bits_put(w, 0, 1, (uint32_t)s.frame_drop.value[0]);
        krv_bits_put(w, 16, 8, (uint32_t)s.frame_drop.value[1]);
        if (write_zero_item(x, x.item(IAV_ITEM_H264_FRAME_DROP), w) < 0)
            return -1;
    }
    // One set value is enough to send all four; the others are filled from the merged
    // configuration and so keep what the driver reported.
    if (s.value16[0].set || s.value16[1].set || s.value16[2].set || s.value16[3].set) {
        iav_stream_cfg cfg = krv_zero_item(x.stream, x.item(IAV_ITEM_H264_QP_VALUES));
        cfg.arg.qp_values.id = (uint32_t)x.stream;
        for (int k = 0; k < 4; k++)
            cfg.arg.qp_values.value[k] = c.value16[k];
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    if (s.pskip.set) {
        // Type 0 forces the number to 0, and a number of 0 forces the mode to 0. Type 1, number 3
        // and mode 1 give 0x00030003.
        uint32_t w = 0, num = s.pskip.type ? (uint32_t)s.pskip.num : 0;
        krv_bits_put(w, 0, 1, (uint32_t)s.pskip.type);
        krv_bits_put(w, 16, 8, num);
        krv_bits_put(w, 1, 1, num ? (uint32_t)s.pskip.mode : 0);
        if (write_zero_item(x, x.item(IAV_ITEM_H264_PSKIP), w) < 0)
            return -1;
    }
    return 0;
}

// Skip strength and CU split exist for H.265 only; on H.264 they are reported, not failed.
int config_hevc_items(const h26x_ctx &x)
{
    const h26x_codec_settings_t &s = x.s;
    if (s.skip_strength.set) {
        if (x.h264)
            printf("Skip strength only works for HEVC.\n");
        else if (write_zero_item(x, IAV_ITEM_H265_SKIP_STRENGTH, (uint32_t)s.skip_strength.value) < 0)
            return -1;
    }
    bool any = false;
    for (const krv_opt &o : s.cu_split)
        any = any || o.set;
    if (!any)
        return 0;
    if (x.h264) {
        printf("Failed to configure CU split for stream %d, only support CU split cfg for HEVC stream!\n", x.stream);
        return 0;
    }
    // Start bit and width of the five CU split values. The values 1, 0, 2, 3, 1 give 1 + 8 + 192 +
    // 1024 = 0x4C9. The word starts from zero, so an unset value is sent as 0 and does not keep
    // its earlier setting.
    static const int kLo[5] = {0, 1, 2, 6, 10}, kBits[5] = {1, 1, 4, 4, 4};
    uint32_t w = 0;
    for (int k = 0; k < 5; k++)
        put_bits(s.cu_split[k], w, kLo[k], kBits[k]);
    return write_zero_item(x, IAV_ITEM_H265_CU_SPLIT, w);
}

} // namespace

int config_h26x_encode(int stream, const iav_stream_format *format)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS || !format)
        return -1;
    h26x_ctx x{stream, format->type == IAV_STREAM_TYPE_H264, encode_codec_settings[stream].h26x};
    iav_h26x_cfg c{};
    c.id = (uint32_t)stream;
    if (x.h264 ? IAV_REQUEST(IAV_IOC_GET_H264_CONFIG, &c) < 0 : IAV_REQUEST(IAV_IOC_GET_H265_CONFIG, &c) < 0)
        return -1;
    // Runs between reading and writing the configuration, so a refused setting returns before any
    // change reaches the driver.
    if (copy_settings(x, c) < 0)
        return -1;
    if (x.h264 ? IAV_REQUEST(IAV_IOC_SET_H264_CONFIG, &c) < 0 : IAV_REQUEST(IAV_IOC_SET_H265_CONFIG, &c) < 0)
        return -1;
    // The chain stops at the first step that fails. These steps follow the configuration write and
    // use the merged values in c.
    if (config_early_items(x) < 0 || config_rate_control(x, *format) < 0 || config_gop_and_slices(x, c) < 0 ||
        config_zmv(x, c) < 0 || config_late_items(x, c) < 0)
        return -1;
    return config_hevc_items(x);
}
