// Picture flips through the input mirror pattern (bit 1 horizontal, bit 0 vertical) or, on
// board type 3, the horizontal flip of every encoder stream's format.
#include "video/krv_avi/krv_flip.h"

#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <cstdio>

namespace {

// Changes flips by reading the driver's present setting, altering the flip bits and writing it
// back, for the input mirror, the encoder streams' format or the video outputs. The custom board
// type picks the route and the sense of a mirror bit: on type 3 a horizontal flip goes to the
// streams, while a vertical one still goes to the mirror. The stream flip is also remembered here
// for its getter, and a mirror mode given directly is only stored as pending.
unsigned g_stream_hflip = 0;
unsigned g_stream_vflip = 0;

int read_mirror(iav_vin_mirror *m)
{
    *m = iav_vin_mirror{0, 0, 0};
    if (iav_ioctl(get_iav_fd(), IAV_IOC_VIN_GET_MIRROR, m) < 0) {
        perror("IAV_IOC_VIN_SET_MIRROR");
        return -1;
    }
    return 0;
}

// The mirror path: value 2 turns the flip on, 3 off; board types with the board-1 sense set
// the bit for "on", the others clear it.
int mirror_flip(int value, uint32_t bit, bool board1_sense)
{
    iav_vin_mirror m;
    if (read_mirror(&m) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "mirror_mode.pattern %d\n", m.pattern);
    // Other values keep the flip bits as read, though the write below still happens. With the
    // horizontal bit worth 2, turning the flip on makes pattern 1 into 3 in the board-1 sense, and
    // pattern 3 into 1 in the opposite sense.
    if (value == 3)
        m.pattern = board1_sense ? m.pattern & ~bit : m.pattern | bit;
    else if (value == 2)
        m.pattern = board1_sense ? m.pattern | bit : m.pattern & ~bit;
    m.bayer_pattern = 255;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "mirror_mode.pattern %d\n", m.pattern);
    return IAV_REQUEST(IAV_IOC_VIN_SET_MIRROR, &m);
}

int stream_hflip(int value)
{
    // Each format is read before it is written so that its other fields survive. A failure stops
    // the loop, and streams already handled keep the new flip.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        iav_stream_cfg cfg;
        if (krv_get_stream_item(i, IAV_ITEM_FORMAT, &cfg) < 0)
            return -1;
        // Only 2 means on; 3 and anything else clears the flag, unlike the mirror path, which
        // leaves the bits alone for other values.
        unsigned on = value == 2 ? 1 : 0;
        iav_stream_format &f = cfg.arg.format;
        f.flags = on ? (uint8_t)(f.flags | IAV_FORMAT_HFLIP) : (uint8_t)(f.flags & ~IAV_FORMAT_HFLIP);
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "format->hflip %d\n", on);
        g_stream_hflip = on;
        if (krv_set_stream_item(&cfg) < 0)
            return -1;
    }
    return 0;
}

// The video-flip field of an output for a mode and value.
uint32_t vo_flip_field(int mode, int value, uint32_t f)
{
    // The new field depends on the current one: mode 1 with value 0 turns 3 into 1 but 0 into 2.
    // Mode 3 gives 1 for any input, and an unknown mode returns the field unchanged.
    switch (mode) {
    case 0:
        if (value == 1)
            return f == 1 || f == 3 ? 3 : 0;
        if (value == 2)
            return f == 1 || f == 2 ? 2 : 0;
        return 0;
    case 1:
        return value == 0 ? (f == 1 || f == 3 ? 1 : 2) : 2;
    case 2:
        return value != 0 ? 3 : (f == 1 || f == 2 ? 1 : 3);
    case 3:
        return 1;
    default:
        return f;
    }
}

} // namespace

int krv_h_flip(int value)
{
    int type = krv_get_iav_custom_type();
    if (type == 3)
        return stream_hflip(value);
    return mirror_flip(value, IAV_MIRROR_HORIZONTAL, type == 1);
}

int krv_v_flip(int value)
{
    int type = krv_get_iav_custom_type();
    // Type 3 shares the board-1 sense here, although its horizontal flip bypasses the mirror.
    return mirror_flip(value, IAV_MIRROR_VERTICAL, type == 1 || type == 3);
}

int krv_get_flip_state(int *h, int *v)
{
    iav_vin_mirror m;
    if (read_mirror(&m) < 0)
        return -1;
    int type = krv_get_iav_custom_type();
    // Callers must preset both outputs to cover this return. The mirror has been read by now, so a
    // failed read gives -1 on type 3 too.
    if (type == 3)
        return 0;
    // Must agree with the sense used in mirror_flip: pattern 1 reads as vertical flip only on type
    // 1, but as horizontal flip only on the types where a clear bit means flipped.
    bool hb = (m.pattern & IAV_MIRROR_HORIZONTAL) != 0, vb = (m.pattern & IAV_MIRROR_VERTICAL) != 0;
    *h = type == 1 ? hb : !hb;
    *v = type == 1 ? vb : !vb;
    return 0;
}

int krv_get_vin_mirror_mode(void)
{
    iav_vin_mirror m;
    if (read_mirror(&m) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "mirror_mode.pattern %d\n", m.pattern);
    return (int)m.pattern;
}

int krv_set_vin_mirror_mode(int pattern)
{
    // No driver request is made here, so krv_get_vin_mirror_mode goes on giving the driver's
    // present pattern.
    vin_mirror_pattern = pattern;
    vin_mirror_pending = 1;
    return 0;
}

unsigned krv_get_stream_hflip_state(void)
{
    return g_stream_hflip;
}

unsigned krv_get_stream_vflip_state(void)
{
    return g_stream_vflip;
}

int krv_vo_flip(int mode, int value)
{
    for (int id = 0; id < IAV_VOUT_NUM; id++) {
        if (vout_options[id].halted)
            continue;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "vout %d\n", id);
        iav_vout_params p{};
        p.id = (uint32_t)id;
        // The parameters are read first because only the two flip bits may change; the rest goes
        // back as it came.
        if (IAV_REQUEST(IAV_IOC_VOUT_GET_PARAMS, &p) < 0)
            return -1;
        uint32_t f = vo_flip_field(mode, value, krv_bits_get(p.flags, IAV_VOUT_FLIP_SHIFT, 2));
        krv_bits_put(p.flags, IAV_VOUT_FLIP_SHIFT, 2, f);
        if (mode == 1 || mode == 2)
            KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "params.video_flip %d\n", f);
        if (IAV_REQUEST(IAV_IOC_VOUT_SET_PARAMS, &p) < 0)
            return -1;
    }
    return 0;
}
