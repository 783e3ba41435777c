// Camera-terminal controls (unit 1, and unit 15, which repeats the camera-terminal selectors
// with every request answered from the stored values), and the accessors of the set's
// devices.
#include <cstring>
#include <initializer_list>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"

namespace {

// Order of the five records packed in dev->ct_ctrls[sel], each as wide as the control. The
// application's attrs functions receive the start of this group, so the order is part of their
// contract.
enum { CUR = 0, MIN = 1, MAX = 2, DEF = 3, RES = 4 };

// How SET_CUR checks the received value against minimum and maximum.
enum check_kind {
    UNSIGNED,
    // Also makes SET_CUR sign-extend the value passed to the setter; the other kinds pass the raw
    // packed bytes.
    SIGNED,
    BYTE1_SIGNED,   // focus relative: only the speed byte
    BYTE1_UNSIGNED, // roll relative
    ZOOM_REL,       // byte 0 in -1..1, byte 1 at most 1, byte 2 signed
    PANTILT_ABS,    // two signed 32-bit values
    PANTILT_REL,    // bytes 1 and 3 signed
};

// One row per selector, holding all that ct_request needs to serve the control. The bit is the
// control's position in bmControls and can differ from the selector: focus_auto is selector 8 but
// bit 17. The size must not exceed 8, the length of the local buffers in ct_request.
struct ct_ctrl {
    const char *handler, *setter_name, *getter_name;
    uint8_t bit, size;
    check_kind check;
    bool refuse_limits; // unit 1 refuses GET_MIN/MAX/RES/LEN (AE mode: MIN/MAX/LEN)
    int (*set)(uvc_dev_t *, int64_t);
    int (*get)(uvc_dev_t *, void *);
    int (*attrs)(uvc_dev_t *, void *);
};

// Builds the log names and function pointers from one name, so a row cannot mix two controls.
#define CT(name, bit, size, check, refuse)                                                     \
    {"uvc_requests_ctrl_ct_" #name, "uvc_api_set_ct_" #name, "uvc_api_get_ct_" #name, bit, size, \
     check, refuse, uvc_api_set_ct_##name, uvc_api_get_ct_##name, uvc_api_get_attrs_ct_##name}

// The row index is the selector, so order matters. Row 0 is empty and has no handler leading to
// it.
const ct_ctrl kCt[18] = {
    {},
    CT(scanning_mode, 0, 1, UNSIGNED, true),
    CT(ae_mode, 1, 1, UNSIGNED, true),
    CT(ae_priority, 2, 1, UNSIGNED, true),
    CT(exposure_time_absolute, 3, 4, UNSIGNED, false),
    CT(exposure_time_relative, 4, 1, SIGNED, true),
    CT(focus_absolute, 5, 2, UNSIGNED, false),
    CT(focus_relative, 6, 2, BYTE1_SIGNED, false),
    CT(focus_auto, 17, 1, UNSIGNED, true),
    CT(iris_absolute, 7, 2, UNSIGNED, false),
    CT(iris_relative, 8, 1, UNSIGNED, true),
    CT(zoom_absolute, 9, 2, UNSIGNED, false),
    CT(zoom_relative, 10, 3, ZOOM_REL, false),
    CT(pantilt_absolute, 11, 8, PANTILT_ABS, false),
    CT(pantilt_relative, 12, 4, PANTILT_REL, false),
    CT(roll_absolute, 13, 2, SIGNED, false),
    CT(roll_relative, 14, 2, BYTE1_UNSIGNED, false),
    CT(privacy, 18, 1, UNSIGNED, true),
};

enum { SEL_AE_MODE = 2, SEL_EXPOSURE_ABS = 4 };

// For the 4-byte exposure time the default lies at 3 * 4 = 12 bytes into the group.
uint8_t *slot(uvc_dev_t *dev, int sel, int which) { return dev->ct_ctrls[sel] + which * kCt[sel].size; }

// Reads little-endian, so bytes 4D 01 give 333. The cast to 64 bits comes before the shift because
// shifts reach 56 for an 8-byte control.
uint64_t load(const uint8_t *p, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

// Bits above the control's width are dropped.
void store(uint8_t *p, int size, uint64_t v)
{
    for (int i = 0; i < size; i++)
        p[i] = (v >> (8 * i)) & 0xFF;
}

// Moves the value's sign bit to bit 63 and shifts back arithmetically: 0xF9 as one byte becomes
// -7. The width must be 1 to 8, as 0 would shift by 64.
int64_t sext(uint64_t v, int bytes)
{
    const int shift = 64 - 8 * bytes;
    return (int64_t)(v << shift) >> shift;
}

bool within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Compares with the limits stored now, including changes made by the application's attrs function.
// Both ends are allowed.
bool in_range(uvc_dev_t *dev, int sel, const uint8_t *v)
{
    const ct_ctrl &c = kCt[sel];
    const uint8_t *lo = slot(dev, sel, MIN), *hi = slot(dev, sel, MAX);
    auto s8 = [](uint8_t b) { return (int64_t)(int8_t)b; };
    switch (c.check) {
    case UNSIGNED:
        return within((int64_t)load(v, c.size), (int64_t)load(lo, c.size), (int64_t)load(hi, c.size));
    case SIGNED:
        return within(sext(load(v, c.size), c.size), sext(load(lo, c.size), c.size),
                      sext(load(hi, c.size), c.size));
    // Byte 0 is not checked; with the built-in limits F9 and 07 the speed may run from -7 to 7.
    case BYTE1_SIGNED: return within(s8(v[1]), s8(lo[1]), s8(hi[1]));
    case BYTE1_UNSIGNED: return within(v[1], lo[1], hi[1]);
    case ZOOM_REL:
        // Bytes 0 and 1 have fixed bounds because their built-in minimum and maximum are both 0,
        // which would refuse any movement.
        return within(s8(v[0]), -1, 1) && v[1] <= 1 && within(s8(v[2]), s8(lo[2]), s8(hi[2]));
    case PANTILT_ABS:
        // Pan and tilt are checked separately, since one 64-bit comparison would let the tilt half
        // decide the result.
        return within(sext(load(v, 4), 4), sext(load(lo, 4), 4), sext(load(hi, 4), 4)) &&
               within(sext(load(v + 4, 4), 4), sext(load(lo + 4, 4), 4), sext(load(hi + 4, 4), 4));
    case PANTILT_REL:
        return within(s8(v[1]), s8(lo[1]), s8(hi[1])) && within(s8(v[3]), s8(lo[3]), s8(hi[3]));
    }
    return false;
}

void put_le32(uvc_request_data *r, uint32_t v) { store(r->data, 4, v); }

// Serves all camera-terminal selectors, driven by the row in kCt. Limits come from the stored
// records, while the current value goes through the application's setter and getter.
int ct_request(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp, int data_phase,
               int sel)
{
    const ct_ctrl &c = kCt[sel];
    ucam_log_info("%-4d %s enter\n", __LINE__, c.handler);
    // The three bitmap bytes join little-endian, so bit 17 is bit 1 of the third byte. A control
    // whose bit is clear refuses every request with 6.
    const uint32_t bitmap = dev->ct_bmControls[0] | dev->ct_bmControls[1] << 8 |
                            dev->ct_bmControls[2] << 16;
    if (!(bitmap & (1u << c.bit)))
        return 6;
    const uint8_t req = setup[1], unit = setup[5];
    const uint16_t wLength = (uint16_t)(setup[6] | setup[7] << 8);
    // Unit 15 skips this refusal and answers from the stored records. AE mode keeps GET_RES on
    // unit 1 because its resolution is the bitmap of supported modes.
    if (unit == 1 && c.refuse_limits &&
        (req == UVC_GET_MIN || req == UVC_GET_MAX || req == UVC_GET_LEN ||
         (req == UVC_GET_RES && sel != SEL_AE_MODE)))
        return 6;
    switch (req) {
    case UVC_SET_CUR: {
        // The setup packet carries no value yet, so it is accepted and the checks wait for the
        // payload.
        if (!data_phase)
            return 0;
        if (wLength > c.size)
            return 4;
        uint8_t v[8] = {};
        // Clamps the count to 0..size to keep the copy inside v. A 2-byte payload for a 4-byte
        // control leaves the upper two bytes zero.
        const int got = resp->length < 0 ? 0 : resp->length > c.size ? c.size : resp->length;
        memcpy(v, resp->data, got);
        if (!in_range(dev, sel, v))
            return 4;
        // Must be read before the copy below overwrites it. One byte is enough, as only the 1-byte
        // AE mode uses it.
        const uint8_t old = slot(dev, sel, CUR)[0];
        memcpy(slot(dev, sel, CUR), v, c.size);
        const uint64_t raw = load(v, c.size);
        // For exposure_time_relative 0xFF becomes -1, but focus_relative bytes 00 F9 reach the
        // setter as 0xF900 and must be unpacked there.
        const int64_t value = c.check == SIGNED ? sext(raw, c.size) : (int64_t)raw;
        if (c.set(dev, value) != 0) {
            ucam_log_err("%-4d %s %s fail\n", __LINE__, c.handler, c.setter_name);
            return 2;
        }
        // Updates what GET_INFO reports for the exposure time once the setter has accepted a
        // changed mode. The two values differ only in bit 2, which UVC defines as disabled due to
        // automatic mode. Other modes leave the field as it is.
        if (sel == SEL_AE_MODE && v[0] != old) {
            if (v[0] == 8)
                dev->ct_exposure_info = 0x0f;
            else if (v[0] == 1)
                dev->ct_exposure_info = 0x0b;
        }
        return 0;
    }
    case UVC_GET_CUR: {
        // The getter works on a copy seeded with the stored value, so a failure leaves the record
        // unchanged.
        uint8_t cur[8];
        memcpy(cur, slot(dev, sel, CUR), c.size);
        if (c.get(dev, cur) != 0) {
            ucam_log_err("%-4d %s %s fail\n", __LINE__, c.handler, c.getter_name);
            return 2;
        }
        memcpy(slot(dev, sel, CUR), cur, c.size);
        memcpy(resp->data, cur, c.size);
        return 0;
    }
    case UVC_GET_MIN: memcpy(resp->data, slot(dev, sel, MIN), c.size); return 0;
    case UVC_GET_MAX: memcpy(resp->data, slot(dev, sel, MAX), c.size); return 0;
    case UVC_GET_RES: memcpy(resp->data, slot(dev, sel, RES), c.size); return 0;
    case UVC_GET_DEF: memcpy(resp->data, slot(dev, sel, DEF), c.size); return 0;
    case UVC_GET_LEN: put_le32(resp, c.size); return 0;
    case UVC_GET_INFO:
        // The value 3 tells the host that both GET and SET are supported. Only unit 1 reports the
        // mode-dependent exposure info.
        put_le32(resp, sel == SEL_EXPOSURE_ABS && unit == 1 ? dev->ct_exposure_info : 3);
        return 0;
    default:
        ucam_log_err("%-4d %s invalid request\n", __LINE__, c.handler);
        return 6;
    }
}

// Built-in limits: minimum, maximum, default and resolution, as payload bytes.
void write_limits(uvc_dev_t *dev, int sel, std::initializer_list<uint64_t> v)
{
    // Starting at MIN leaves CUR alone. The list follows the enum order and may hold at most four
    // values, or it would run past the resolution record.
    int which = MIN;
    for (uint64_t x : v)
        store(slot(dev, sel, which++), kCt[sel].size, x);
}

// For controls made of several byte fields; bytes not listed keep their contents.
void write_bytes(uvc_dev_t *dev, int sel, int which, std::initializer_list<int> bytes)
{
    int i = 0;
    for (int b : bytes)
        slot(dev, sel, which)[i++] = (uint8_t)b;
}

bool enabled(uvc_dev_t *dev, int sel)
{
    const uint32_t bitmap = dev->ct_bmControls[0] | dev->ct_bmControls[1] << 8 |
                            dev->ct_bmControls[2] << 16;
    return bitmap & (1u << kCt[sel].bit);
}

// The application may change the default, so the current value is copied from it only afterwards.
// A failing attrs result is ignored and the built-in limits stand.
void finish(uvc_dev_t *dev, int sel)
{
    if (enabled(dev, sel))
        kCt[sel].attrs(dev, dev->ct_ctrls[sel]);
    memcpy(slot(dev, sel, CUR), slot(dev, sel, DEF), kCt[sel].size);
}

// The low half goes through uint32_t first; otherwise a negative pan would sign-extend over the
// tilt half. pair(1, 1) gives 0x0000000100000001.
uint64_t pair(int32_t lo, int32_t hi) { return (uint32_t)lo | (uint64_t)(uint32_t)hi << 32; }

} // namespace

// Binds a selector to a function of the handler type. The number must equal both the kCt row and
// the position in uvc_ct_handlers.
#define CT_HANDLER(sel, name)                                                                 \
    int uvc_requests_ctrl_ct_##name(uvc_dev_t *dev, const uint8_t *setup,                    \
                                    uvc_request_data *resp, int data_phase)                  \
    {                                                                                         \
        return ct_request(dev, setup, resp, data_phase, sel);                                 \
    }
CT_HANDLER(1, scanning_mode)
CT_HANDLER(2, ae_mode)
CT_HANDLER(3, ae_priority)
CT_HANDLER(4, exposure_time_absolute)
CT_HANDLER(5, exposure_time_relative)
CT_HANDLER(6, focus_absolute)
CT_HANDLER(7, focus_relative)
CT_HANDLER(8, focus_auto)
CT_HANDLER(9, iris_absolute)
CT_HANDLER(10, iris_relative)
CT_HANDLER(11, zoom_absolute)
CT_HANDLER(12, zoom_relative)
CT_HANDLER(13, pantilt_absolute)
CT_HANDLER(14, pantilt_relative)
CT_HANDLER(15, roll_absolute)
CT_HANDLER(16, roll_relative)
CT_HANDLER(17, privacy)

uvc_ctrl_handler uvc_ct_handlers[18] = {
    nullptr,
    uvc_requests_ctrl_ct_scanning_mode,
    uvc_requests_ctrl_ct_ae_mode,
    uvc_requests_ctrl_ct_ae_priority,
    uvc_requests_ctrl_ct_exposure_time_absolute,
    uvc_requests_ctrl_ct_exposure_time_relative,
    uvc_requests_ctrl_ct_focus_absolute,
    uvc_requests_ctrl_ct_focus_relative,
    uvc_requests_ctrl_ct_focus_auto,
    uvc_requests_ctrl_ct_iris_absolute,
    uvc_requests_ctrl_ct_iris_relative,
    uvc_requests_ctrl_ct_zoom_absolute,
    uvc_requests_ctrl_ct_zoom_relative,
    uvc_requests_ctrl_ct_pantilt_absolute,
    uvc_requests_ctrl_ct_pantilt_relative,
    uvc_requests_ctrl_ct_roll_absolute,
    uvc_requests_ctrl_ct_roll_relative,
    uvc_requests_ctrl_ct_privacy,
};

// Writes built-in limits first, then lets the application adjust them for enabled controls. It
// must run before requests are served, because in_range reads these records.
int init_ctrls_ct(uvc_dev_t *dev)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, __func__);
    write_limits(dev, SEL_AE_MODE, {1, 15, 2, 15});
    dev->ct_exposure_info = 0x0f;
    if (enabled(dev, SEL_AE_MODE)) {
        kCt[SEL_AE_MODE].attrs(dev, dev->ct_ctrls[SEL_AE_MODE]);
        // The resolution is a mode bitmap, so 1 is plausible only when the maximum is 1 too. An
        // application that writes resolution 1 with maximum 8 gets 15 instead.
        if (slot(dev, SEL_AE_MODE, RES)[0] == 1 && slot(dev, SEL_AE_MODE, MAX)[0] != 1) {
            ucam_log_err("%-4d %s ae_mode res error\n", __LINE__, __func__);
            slot(dev, SEL_AE_MODE, RES)[0] = 15;
        }
    }
    // UVC counts exposure time in units of 100 microseconds, so the default 80 is 8 ms and the
    // maximum 333 is 33.3 ms.
    write_limits(dev, 4, {1, 333, 80, 1});
    finish(dev, 4);
    write_limits(dev, 6, {0, 101, 50, 1});
    finish(dev, 6);
    write_bytes(dev, 7, MIN, {0x00, 0xF9});
    write_bytes(dev, 7, MAX, {0x00, 0x07});
    write_bytes(dev, 7, DEF, {0x00, 0x01});
    write_bytes(dev, 7, RES, {0x00, 0x01});
    finish(dev, 7);
    write_limits(dev, 8, {0, 1, 1, 1});
    finish(dev, 8);
    write_limits(dev, 9, {10, 100, 50, 1});
    finish(dev, 9);
    write_limits(dev, 11, {0, 16384, 0, 1});
    finish(dev, 11);
    write_bytes(dev, 12, MIN, {0, 0, 0xF9});
    write_bytes(dev, 12, MAX, {0, 0, 7});
    write_bytes(dev, 12, DEF, {0, 0, 6});
    write_bytes(dev, 12, RES, {0, 0, 1});
    finish(dev, 12);
    // Units are arc seconds: pan runs from -170 to 170 degrees, tilt from -30 to 90.
    write_limits(dev, 13, {pair(-612000, -108000), pair(612000, 324000), 0, pair(1, 1)});
    finish(dev, 13);
    // The signed speeds sit in bytes 1 and 3, matching PANTILT_REL; -24 is stored as 0xE8.
    write_bytes(dev, 14, MIN, {0, (uint8_t)-24, 0, (uint8_t)-20});
    write_bytes(dev, 14, MAX, {0, 24, 0, 20});
    write_bytes(dev, 14, DEF, {0, 16, 0, 16});
    write_bytes(dev, 14, RES, {0, 1, 0, 1});
    finish(dev, 14);
    return 0;
}

// Returns -12 for a null argument or an empty slot and -1 for an index past the limit. *out is
// written only on success.
int uvc_get_dev(uvc_t *uvc, uint32_t index, uvc_dev_t **out)
{
    if (!uvc || !out)
        return -12;
    if (index >= uvc->uvc_video_stream_max)
        return -1;
    if (!uvc->uvc_dev[index])
        return -12;
    *out = uvc->uvc_dev[index];
    return 0;
}

// A null device counts as not streaming.
uint32_t uvc_get_dev_stream_on(const uvc_dev_t *dev) { return dev ? dev->uvc_stream_on.load() : 0; }
