// zindrel's per-stream encoder set-up (see encode_config.h).
#include "encode_config.h"

#include "iav_device.h"
#include "zindrel_iav.h"
#include "zindrel_params.h"

#include <cstdio>
#include <cstring>

namespace {

// QP values laid out as 15 rows by bitrate class and 11 columns by resolution class, read by
// qp_table_value as row * 11 + column, so the largest index used is 14 * 11 + 10 = 164. Values
// fall down the rows as the bitrate grows and fall along a row as the picture shrinks. Changing
// the number of classes means changing both tables and the factor 11 together.
const uint32_t qp_table_h264[168] = {
    30, 29, 27, 27, 26, 23, 23, 22, 22, 17, 16, //
    28, 26, 25, 25, 24, 22, 21, 20, 20, 16, 15, //
    27, 25, 24, 24, 23, 21, 20, 19, 19, 15, 14, //
    26, 24, 23, 23, 22, 20, 19, 18, 18, 14, 13, //
    25, 22, 22, 21, 19, 18, 18, 17, 17, 12, 11, //
    24, 22, 21, 19, 18, 17, 16, 16, 16, 11, 10, //
    23, 21, 20, 19, 18, 17, 16, 15, 15, 9,  8,  //
    22, 21, 20, 19, 18, 16, 15, 14, 14, 8,  7,  //
    20, 19, 18, 17, 16, 15, 14, 13, 12, 5,  3,  //
    19, 18, 17, 16, 14, 14, 13, 12, 11, 5,  3,  //
    18, 17, 16, 15, 13, 13, 12, 11, 10, 5,  3,  //
    17, 16, 15, 14, 13, 13, 12, 11, 10, 5,  3,  //
    16, 15, 14, 13, 13, 12, 12, 11, 10, 5,  3,  //
    15, 14, 13, 12, 11, 11, 10, 9,  8,  5,  3,  //
    13, 12, 12, 11, 10, 10, 10, 9,  8,  5,  3,  //
};

// Same layout as the H.264 table, and read for every codec type other than H.264.
const uint32_t qp_table_h265[168] = {
    34, 32, 30, 30, 29, 26, 26, 25, 25, 20, 19, //
    34, 29, 28, 28, 27, 25, 24, 23, 23, 19, 18, //
    31, 28, 27, 27, 26, 24, 23, 22, 22, 18, 17, //
    30, 27, 26, 26, 25, 23, 22, 21, 21, 17, 16, //
    29, 27, 25, 25, 24, 22, 20, 20, 20, 15, 14, //
    28, 26, 25, 24, 22, 21, 20, 19, 19, 14, 13, //
    27, 25, 24, 23, 22, 20, 19, 18, 18, 12, 11, //
    26, 24, 23, 22, 21, 19, 18, 17, 17, 11, 10, //
    25, 23, 22, 21, 20, 18, 17, 16, 15, 8,  4,  //
    24, 22, 21, 20, 19, 17, 16, 15, 14, 4,  4,  //
    23, 21, 20, 19, 18, 16, 15, 14, 13, 4,  4,  //
    22, 20, 19, 18, 17, 16, 15, 14, 13, 4,  4,  //
    21, 19, 18, 17, 16, 15, 14, 13, 12, 4,  4,  //
    20, 18, 17, 16, 15, 14, 13, 12, 11, 4,  4,  //
    19, 17, 16, 15, 14, 13, 12, 11, 11, 4,  4,  //
};

// Inclusive upper bounds in bits per second. They must stay in ascending order, because
// bitrate_class takes the first one that is not below the bitrate; 14 bounds give 15 classes.
const uint32_t kBitrateBounds[14] = {256000,  512000,  768000,   1000000,  1500000,  2000000,  3000000,
                                     4000000, 6000000, 8000000, 10000000, 13000000, 16000000, 20000000};
// Inclusive lower bounds in pixels, largest first, since resolution_class takes the first one the
// picture reaches. The first is 1920 * 1080 and the last 320 * 240.
const uint32_t kPixelBounds[11] = {2073600, 1310720, 1228800, 921600, 786432, 480000,
                                   414720,  345600,  307200,  101376, 76800};

// Class 0 is the lowest bitrate. A value on a bound belongs to the lower class: 1000000 gives
// class 3, 1000001 gives class 4.
int bitrate_class(uint32_t b)
{
    // This only warns. The value still gets class 14 below, as does one between 20000000 and
    // 22000000 without the message.
    if (b > 22000000)
        printf("Invalid bitrate: %d\n", (int)b);
    for (int c = 0; c < 14; c++)
        if (b <= kBitrateBounds[c])
            return c;
    return 14;
}

// Class 0 is the largest picture: 1280x720 has 921600 pixels and gives class 3, while anything of
// 2073600 pixels or more gives class 0.
int resolution_class(uint32_t w, uint32_t h)
{
    // Widened before the multiplication, so a large width and height cannot wrap to a small
    // product.
    uint64_t p = (uint64_t)w * h;
    for (int c = 0; c < 11; c++)
        if (p >= kPixelBounds[c])
            return c;
    // A picture under 76800 pixels is reported but still usable: it shares class 10 with the
    // smallest listed size.
    printf("Invalid resolution: %d\n", (int)p);
    return 10;
}

// Reads one stream configuration into cfg, which must hold sizeof(iav_stream_cfg) bytes. The
// stream number sits at 0, the configuration id at 4 and the payload from 8 on, which is why
// callers edit from cfg + 8 and can hand the same buffer to set_config.
int get_config(int s, uint32_t id, uint8_t *cfg)
{
    memset(cfg, 0, sizeof(iav_stream_cfg));
    put_u32(cfg, 0, (uint32_t)s);
    put_u32(cfg, 4, id);
    if (iav_ioctl(iav_fd, IAV_IOC_GET_STREAM_CONFIG, cfg) < 0) {
        perror("IAV_IOC_GET_STREAM_CONFIG");
        return -1;
    }
    return 0;
}

// The stream and id that get_config or write_config left in the first 8 bytes decide which
// configuration is written.
int set_config(uint8_t *cfg)
{
    if (iav_ioctl(iav_fd, IAV_IOC_SET_STREAM_CONFIG, cfg) < 0) {
        perror("IAV_IOC_SET_STREAM_CONFIG");
        return -1;
    }
    return 0;
}

// A stream configuration written without reading it first.
int write_config(int s, uint32_t id, const void *payload, size_t len)
{
    // Starts from zero, so payload bytes beyond len reach the driver as 0 and not as its current
    // values. The length is not checked: it must fit behind the 8-byte header, and the callers
    // here pass 4 or 16 bytes.
    uint8_t cfg[sizeof(iav_stream_cfg)] = {};
    put_u32(cfg, 0, (uint32_t)s);
    put_u32(cfg, 4, id);
    memcpy(cfg + 8, payload, len);
    return set_config(cfg);
}

// Replaces a bit field and leaves the other bits of the word alone. A value too wide is cut to the
// field, which also stores negative numbers in two's complement: -2 in 5 bits at shift 11 becomes
// 0xF000, that is 30 in the field. bits must stay below 32, as the shift of 1u is undefined there.
uint32_t set_field(uint32_t word, int shift, int bits, uint32_t value)
{
    uint32_t mask = ((1u << bits) - 1) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

// An idle stream gets its whole MJPEG record read, changed and written back; a stream that is
// already encoding can change only its quality.
int configure_mjpeg(int s, const stream_encode_opts_t &e)
{
    uint8_t q[sizeof(iav_query_info)] = {};
    put_u32(q, 0, 3);
    put_u32(q, 8, (uint32_t)s);
    if (iav_ioctl(iav_fd, IAV_IOC_QUERY_INFO, q) < 0) {
        perror("IAV_IOC_QUERY_INFO");
        return -1;
    }
    // While the stream encodes, the quality goes through its own stream configuration. A restart
    // interval or slice count given at this point is passed over and the result is still 0.
    if (get_u32(q, 12) == IAV_STREAM_STATE_ENCODING) {
        if (e.mjpeg_quality_given) {
            uint32_t quality = (uint32_t)e.mjpeg_quality;
            return write_config(s, 0x2000, &quality, 4);
        }
        return 0;
    }
    uint8_t m[sizeof(iav_mjpeg_cfg)] = {};
    put_u32(m, 0, (uint32_t)s);
    if (iav_ioctl(iav_fd, IAV_IOC_GET_MJPEG_CONFIG, m) < 0) {
        perror("IAV_IOC_GET_MJPEG_CONFIG");
        return -1;
    }
    if (e.mjpeg_quality_given)
        m[5] = (uint8_t)e.mjpeg_quality;
    if (e.restart_interval_given)
        put_u32(m, 8, (uint32_t)e.restart_interval);
    // The quality byte at 5 lies inside this word, so the word must be read after that byte is
    // stored; an earlier copy would put the old quality back.
    if (e.jpeg_slices_given)
        put_u32(m, 4, set_field(get_u32(m, 4), 16, 5, (uint32_t)e.jpeg_slices));
    if (iav_ioctl(iav_fd, IAV_IOC_SET_MJPEG_CONFIG, m) < 0) {
        perror("IAV_IOC_SET_MJPEG_CONFIG");
        return -1;
    }
    return 0;
}

// Applies the codec record first, then the separate stream configurations one by one. The first
// failure returns -1, and the steps before it stay applied. The record c must stay alive to the
// end, because the GOP and zero-motion steps take their values from it.
int configure_h26x(int s, uint32_t type, uint32_t width, uint32_t height, const stream_encode_opts_t &e)
{
    const bool h264 = type == IAV_STREAM_TYPE_H264;
    const unsigned long get_req = h264 ? IAV_IOC_GET_H264_CONFIG : IAV_IOC_GET_H265_CONFIG;
    const unsigned long set_req = h264 ? IAV_IOC_SET_H264_CONFIG : IAV_IOC_SET_H265_CONFIG;
    const char *get_name = h264 ? "IAV_IOC_GET_H264_CONFIG" : "IAV_IOC_GET_H265_CONFIG";
    const char *set_name = h264 ? "IAV_IOC_SET_H264_CONFIG" : "IAV_IOC_SET_H265_CONFIG";
    // Configuration ids are this base plus an offset; rate control, for instance, is 0x1001 for
    // H.264 and 0x3001 for H.265.
    const uint32_t base = h264 ? 0x1000 : 0x3000;

    // 1. The codec record.
    uint8_t c[sizeof(iav_h26x_cfg)] = {};
    put_u32(c, 0, (uint32_t)s);
    // The record is read before it is edited so that each option not given keeps the driver's
    // present value.
    if (iav_ioctl(iav_fd, get_req, c) < 0) {
        perror(get_name);
        return -1;
    }
    if (e.gop_structure_given)
        c[4] = (uint8_t)e.gop_structure;
    if (e.gop_m_given)
        c[5] = (uint8_t)e.gop_m;
    if (e.gop_n_given)
        put_u16(c, 6, (uint16_t)e.gop_n);
    if (e.idr_interval_given)
        c[8] = (uint8_t)e.idr_interval;
    if (e.profile_given)
        c[9] = (uint8_t)e.profile;
    if (e.au_type_given)
        c[10] = (uint8_t)e.au_type;
    if (e.chroma_qp_offset_given)
        put_u32(c, 12, set_field(get_u32(c, 12), 11, 5, (uint32_t)e.chroma_qp_offset));
    uint32_t w20 = get_u32(c, 20);
    if (e.long_start_code_given)
        w20 = set_field(w20, 9, 1, (uint32_t)e.long_start_code);
    // One bit is raised when any of the three deblocking options is given; their values go into
    // the word at 32 further down.
    if (e.deblocking_alpha_given || e.deblocking_beta_given || e.deblocking_enable_given)
        w20 |= 1u << 10;
    if (e.two_lt_ref_mode_given)
        w20 = set_field(w20, 11, 1, (uint32_t)e.two_lt_ref_mode);
    if (e.lt_type_given)
        w20 = set_field(w20, 12, 2, (uint32_t)e.lt_type);
    if (e.zmv_threshold_enable_given)
        w20 = set_field(w20, 14, 1, (uint32_t)e.zmv_threshold_enable);
    if (e.two_st_ref_given)
        w20 = set_field(w20, 15, 1, (uint32_t)e.two_st_ref);
    // Byte 22 lies inside the word at 20: the word goes back first, then the byte.
    put_u32(c, 20, w20);
    if (e.log2_num_ltrp_per_gop_given)
        c[22] = (uint8_t)e.log2_num_ltrp_per_gop;
    uint32_t w32 = get_u32(c, 32);
    if (e.deblocking_alpha_given)
        w32 = set_field(w32, 0, 4, (uint32_t)e.deblocking_alpha);
    if (e.deblocking_beta_given)
        w32 = set_field(w32, 4, 4, (uint32_t)e.deblocking_beta);
    if (e.deblocking_enable_given)
        w32 = set_field(w32, 8, 2, (uint32_t)e.deblocking_enable);
    // Refused before the record is written, so an H.264 stream with this option leaves the
    // driver's settings untouched.
    if (e.aqp_type_given) {
        if (h264) {
            printf("The aqp type can only be set for HEVC!\n");
            return -1;
        }
        w32 = set_field(w32, 10, 2, (uint32_t)e.aqp_type);
    }
    if (e.wp_mode_given)
        w32 = set_field(w32, 12, 2, (uint32_t)e.wp_mode);
    if (e.svc_extension_given)
        w32 = set_field(w32, 14, 1, (uint32_t)e.svc_extension);
    put_u32(c, 32, w32);
    // Byte 35 belongs to the word at 32, so it has to be stored after that word or it would be
    // overwritten.
    if (e.zmv_qp_offset_given)
        c[35] = (uint8_t)e.zmv_qp_offset;
    if (iav_ioctl(iav_fd, set_req, c) < 0) {
        perror(set_name);
        return -1;
    }

    // 2. Dummy latency.
    if (e.dummy_latency_given) {
        uint32_t v = (uint32_t)e.dummy_latency;
        if (write_config(s, 4, &v, 4) < 0)
            return -1;
    }
    // 3. Absolute bitrate.
    uint8_t cfg[sizeof(iav_stream_cfg)];
    if (e.abs_br_given) {
        if (get_config(s, base + 0x9, cfg) < 0)
            return -1;
        put_u32(cfg, 8, set_field(get_u32(cfg, 8), 0, 1, (uint32_t)e.abs_br & 1));
        if (set_config(cfg) < 0)
            return -1;
    }
    // 4. Rate control.
    if (get_config(s, base + 0x1, cfg) < 0)
        return -1;
    // rc is the rate-control payload; the offsets below are relative to it, and apply_qp_limits
    // uses the same ones.
    uint8_t *rc = cfg + 8;
    uint32_t target = 0;
    int qmin = 0, qmax = 51, byte18 = 0;
    uint32_t stable = 0;
    switch (e.rc_mode) {
    case 0:
        target = (uint32_t)e.bitrate;
        // Mode 0 has a separate minimum QP for each of the I, P, B and Q entries, so it fills them
        // here and the common assignment below skips it.
        rc[9] = 14, rc[11] = 17, rc[13] = 21, rc[21] = 15;
        qmax = 51;
        stable = (uint32_t)e.cbr_stable_br_adjust & 15;
        break;
    case 1:
    case 3: {
        // The maximum bitrate is the target, while the minimum bitrate picks the QP. For H.264 at
        // 1280x720 with a minimum of 1000000, row 3 and column 3 give 23: mode 1 then allows 23 to
        // 51, and mode 3 pins both ends to 23.
        target = (uint32_t)e.vbr_max_bitrate;
        int t = qp_table_value(type, (uint32_t)e.vbr_min_bitrate, width, height);
        qmin = t;
        qmax = e.rc_mode == 1 ? 51 : t;
        byte18 = e.rc_mode == 1 ? 0 : 6;
        break;
    }
    case 2: {
        target = (uint32_t)e.bitrate;
        int t = qp_table_value(type, (uint32_t)e.bitrate, width, height);
        qmin = 1;
        // The ceiling is a fifth above the table value, rounded down: H.264 at 1280x720 and
        // 4000000 gives 19, so 19 * 6 / 5 = 22. The largest table value, 34, gives 40, which stays
        // below 51.
        qmax = t * 6 / 5;
        byte18 = 6;
        stable = (uint32_t)e.cbr_stable_br_adjust & 15;
        break;
    }
    default:
        printf("Unknown rate control mode [%d] !\n", e.rc_mode);
        return -1;
    }
    put_u32(rc, 4, target);
    rc[8] = 4;
    if (e.rc_mode != 0)
        rc[9] = rc[11] = rc[13] = rc[21] = (uint8_t)qmin;
    // In the last of these pairs the maximum comes first, at 20, with its minimum at 21; the other
    // three have the minimum first.
    rc[10] = rc[12] = rc[14] = rc[20] = (uint8_t)qmax;
    rc[18] = (uint8_t)byte18;
    // Modes 1 and 3 leave stable at 0, so they clear this field.
    put_u32(rc, 32, set_field(get_u32(rc, 32), 26, 4, stable));
    // Everything computed above reaches the driver only if a rate option was given. Without one
    // the record stays as it was, though an unknown mode has already failed.
    if (e.rc_mode_given || e.bitrate_given || e.vbr_min_bitrate_given || e.vbr_max_bitrate_given) {
        if (set_config(cfg) < 0)
            return -1;
    }
    // 5. GOP.
    if (e.gop_n_given || e.idr_interval_given || e.n_update_mode_given) {
        // This configuration is written whole, not read first, so the GOP length and IDR interval
        // come from the record c. Giving only one of them therefore keeps the other; the update
        // mode falls back to 0.
        uint8_t gop[16] = {};
        put_u32(gop, 0, (uint32_t)s);
        put_u32(gop, 4, get_u16(c, 6));
        put_u32(gop, 8, c[8]);
        put_u32(gop, 12, e.n_update_mode_given ? (uint32_t)e.n_update_mode : 0);
        if (write_config(s, base, gop, sizeof gop) < 0)
            return -1;
    }
    // 6. Slices.
    if (e.slice_num_given || e.slices_per_info_given) {
        // The two counts share one configuration, so giving one of them sends the other as 0.
        uint8_t sl[4] = {(uint8_t)(e.slice_num_given ? e.slice_num : 0),
                         (uint8_t)(e.slices_per_info_given ? e.slices_per_info : 0), 0, 0};
        if (write_config(s, base + 0xA, sl, sizeof sl) < 0)
            return -1;
    }
    // 7. Zero motion vector threshold.
    if (e.zmv_threshold_enable_given || e.zmv_qp_offset_given) {
        // For H.265 this is a message and not a failure, unlike the aqp type above, and the
        // remaining steps still run.
        if (!h264) {
            printf("ZMV threshold only works for H.264.\n");
        } else {
            if (get_config(s, 0x1011, cfg) < 0)
                return -1;
            // Taken from the record, where the option was already cut to one bit, so both places
            // hold the same setting.
            if (e.zmv_threshold_enable_given)
                cfg[8] = (uint8_t)((get_u32(c, 20) >> 14) & 1);
            if (e.zmv_qp_offset_given)
                cfg[9] = c[35];
            if (set_config(cfg) < 0)
                return -1;
        }
    }
    // 8. Skip strength.
    if (e.skip_strength_given) {
        if (h264) {
            printf("Skip strength only works for HEVC.\n");
        } else {
            uint32_t v = (uint32_t)e.skip_strength;
            if (write_config(s, 0x3010, &v, 4) < 0)
                return -1;
        }
    }
    return 0;
}

} // namespace

int qp_table_value(uint32_t codec, uint32_t bitrate, uint32_t width, uint32_t height)
{
    int b = bitrate_class(bitrate);
    int r = resolution_class(width, height);
    const uint32_t *table = codec == IAV_STREAM_TYPE_H264 ? qp_table_h264 : qp_table_h265;
    // H.265 at 1920x1080 and 3000000 has class 6 and class 0, so entry 66 is read, which is 27.
    return (int)table[b * 11 + r];
}

// Goes through the streams selected in encode_mask and stops at the first failure; streams already
// handled keep their new settings.
int configure_stream_encoders()
{
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(encode_mask & (1u << s)))
            continue;
        uint8_t cfg[sizeof(iav_stream_cfg)];
        // Configuration 0 supplies the type at 8 and the picture size at 20 and 24, so the
        // stream's format has to be set before this runs.
        if (get_config(s, 0, cfg) < 0)
            return -1;
        uint32_t type = get_u32(cfg, 8);
        const stream_encode_opts_t &e = g_encode_opts[s];
        if (type == IAV_STREAM_TYPE_MJPEG) {
            if (configure_mjpeg(s, e) < 0)
                return -1;
        } else if (type == IAV_STREAM_TYPE_H264 || type == IAV_STREAM_TYPE_H265) {
            if (configure_h26x(s, type, get_u32(cfg, 20), get_u32(cfg, 24), e) < 0)
                return -1;
        } else {
            printf("Please specify stream type (H.264, H.265 or mjpeg) first for stream %c!\n", 'A' + s);
            return -1;
        }
    }
    return 0;
}

// Edits the rate-control configuration in place, so limits not given keep their value. It has to
// follow configure_stream_encoders: that step rewrites the I, P, B and Q limits whenever a rate
// option is given.
int apply_qp_limits(int s)
{
    uint8_t cfg[sizeof(iav_stream_cfg)];
    if (get_config(s, 0, cfg) < 0)
        return -1;
    // The type must be picked out now, because the next get_config reuses the same buffer.
    uint32_t id = get_u32(cfg, 8) == IAV_STREAM_TYPE_H264 ? 0x1001 : 0x3001;
    if (get_config(s, id, cfg) < 0)
        return -1;
    const stream_qp_opts_t &q = g_qp_opts[s];
    uint8_t *rc = cfg + 8;
    // Minimum and maximum are set together or not at all, and the offsets are passed separately
    // because the Q pair is stored in reverse.
    auto pair = [&](int t, size_t min_at, size_t max_at) {
        if (q.qp_given[t]) {
            rc[min_at] = q.qp_min[t];
            rc[max_at] = q.qp_max[t];
        }
    };
    pair(QP_FRAME_I, 9, 10);
    pair(QP_FRAME_P, 11, 12);
    pair(QP_FRAME_B, 13, 14);
    pair(QP_FRAME_Q, 21, 20);
    pair(QP_FRAME_C, 28, 29);
    pair(QP_FRAME_D, 30, 31);
    if (q.i_qp_reduce_given)
        rc[15] = q.i_qp_reduce;
    if (q.p_qp_reduce_given)
        rc[16] = q.p_qp_reduce;
    if (q.adapt_qp_given)
        rc[17] = q.adapt_qp;
    if (q.q_qp_reduce_given)
        rc[19] = q.q_qp_reduce;
    if (q.b_qp_reduce_given)
        rc[32] = q.b_qp_reduce;
    if (q.c_qp_reduce_given)
        rc[33] = q.c_qp_reduce;
    // This word also contains the Q limits at 20 and 21, so it is read after they are set and only
    // its three bits change.
    if (q.log_q_num_minus_1_given)
        put_u32(rc, 20, set_field(get_u32(rc, 20), 16, 3, q.log_q_num_minus_1));
    if (q.max_i_size_KB_given)
        put_u32(rc, 24, q.max_i_size_KB);
    return set_config(cfg);
}
