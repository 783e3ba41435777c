// Processing-unit controls: the common behaviour of a standard control handler over the
// control's group of values, and the sixteen processing-unit selectors.
#include <cstring>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"

namespace {

// Order of the five values in a control's block in dev->pu_ctrls. slot() multiplies these numbers
// by the control's size, so they are part of the memory layout.
enum { CUR = 0, MIN = 1, MAX = 2, DEF = 3, RES = 4 };

// How a control without minimum, maximum and resolution answers those requests.
enum auto_kind { NOT_AUTO, AUTO_INVALID_LOGGED, AUTO_INVALID_REQUEST };

// One row describes one selector completely. pu_request() has no code for single controls, so
// their differences must be expressed by these members.
struct pu_ctrl {
    const char *handler;
    const char *setter_name;
    const char *getter_name;
    // Bit of dev->pu_bmControls that enables the control. It does not follow the selector:
    // brightness is selector 2 but bit 0.
    uint8_t bit;
    uint8_t size;
    bool is_signed;
    bool pair;   // two 16-bit halves, each checked on its own
    auto_kind autok;
    bool init;
    // Starting limits only. uvc_pu_init_values() copies them to the device, where `attrs` may
    // replace them, and requests are answered from that copy.
    int32_t min, max, def, res;
    int (*set)(uvc_dev_t *, int32_t);
    int (*get)(uvc_dev_t *, void *);
    int (*attrs)(uvc_dev_t *, void *);
};

// Builds the log names and the set, get and attrs functions from one name. `sel` does not appear
// in the expansion, so a row's place in the table, not its number, decides which selector it
// serves.
#define PU(sel, name, bit, size, sgn, pair, autok, init, mn, mx, df, rs)                          \
    {"uvc_requests_ctrl_pu_" #name, "uvc_api_set_pu_" #name, "uvc_api_get_pu_" #name, bit, size, \
     sgn, pair, autok, init, mn, mx, df, rs, uvc_api_set_pu_##name, uvc_api_get_pu_##name,        \
     uvc_api_get_attrs_pu_##name}

// Row 0 is empty because selectors start at 1 and index the table directly.
const pu_ctrl kPu[17] = {
    {},
    PU(1, backlight_compensation, 8, 2, false, false, NOT_AUTO, true, 0, 1, 0, 1),
    PU(2, brightness, 0, 2, true, false, NOT_AUTO, true, 0, 14, 7, 1),
    PU(3, contrast, 1, 2, false, false, NOT_AUTO, true, 0, 14, 8, 1),
    PU(4, gain, 9, 2, false, false, NOT_AUTO, true, 0, 64, 6, 1),
    PU(5, power_line_frequency, 10, 1, false, false, NOT_AUTO, true, 0, 2, 1, 1),
    PU(6, hue, 2, 2, true, false, NOT_AUTO, true, 0, 14, 7, 1),
    PU(7, saturation, 3, 2, false, false, NOT_AUTO, true, 60, 200, 90, 10),
    PU(8, sharpness, 4, 2, false, false, NOT_AUTO, true, 0, 14, 4, 1),
    PU(9, gamma, 5, 2, false, false, NOT_AUTO, true, 159, 238, 200, 1),
    PU(10, white_balance_temperature, 6, 2, false, false, NOT_AUTO, true, 2500, 8000, 6500, 100),
    PU(11, white_balance_temperature_auto, 12, 1, false, false, AUTO_INVALID_REQUEST, true, 0, 1,
       1, 1),
    PU(12, white_balance_component, 7, 4, false, true, NOT_AUTO, false, 0, 0, 0, 0),
    PU(13, white_balance_component_auto, 13, 1, false, false, AUTO_INVALID_LOGGED, false, 0, 0, 0,
       0),
    PU(14, digital_multiplier, 14, 2, false, false, NOT_AUTO, false, 0, 0, 0, 0),
    PU(15, digital_multiplier_limit, 15, 2, false, false, NOT_AUTO, false, 0, 0, 0, 0),
    PU(16, hue_auto, 11, 1, false, false, AUTO_INVALID_LOGGED, false, 0, 0, 0, 0),
};

// The values lie packed, each as wide as the control: the default of a two-byte control starts at
// byte 3 * 2 = 6.
uint8_t *slot(uvc_dev_t *dev, int sel, int which) { return dev->pu_ctrls[sel] + which * kPu[sel].size; }

uint32_t load(const uint8_t *p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

void store(uint8_t *p, int size, uint32_t v)
{
    for (int i = 0; i < size; i++)
        p[i] = (v >> (8 * i)) & 0xFF;
}

int64_t as_number(uint32_t raw, const pu_ctrl &c)
{
    // An unsigned control keeps its raw value. Sign extension applies only to controls marked as
    // signed.
    if (!c.is_signed)
        return raw;
    const int bits = 8 * c.size;
    const uint32_t sign = 1u << (bits - 1);
    // Extends the sign by flipping and then subtracting the sign bit. For two bytes, 0xFFFE
    // becomes 0x7FFE, and minus 0x8000 that is -2, while 5 stays 5.
    return (int64_t)(int32_t)((raw ^ sign) - sign);
}

bool in_range(uvc_dev_t *dev, int sel, uint32_t raw)
{
    const pu_ctrl &c = kPu[sel];
    // The limits come from the device's slots rather than from kPu, as `attrs` may have changed
    // them.
    const uint32_t lo = load(slot(dev, sel, MIN), c.size), hi = load(slot(dev, sel, MAX), c.size);
    // Each half needs its own check. With limits 0x00100010 and 0x00200020, the value 0x00150030
    // lies between them as a whole, but its low half 0x30 is above 0x20 and is refused.
    if (c.pair) {
        for (int half = 0; half < 2; half++) {
            const uint16_t v = raw >> (16 * half), l = lo >> (16 * half), h = hi >> (16 * half);
            if (v < l || v > h)
                return false;
        }
        return true;
    }
    // Compared as numbers, since a negative value such as 0xFFFE would look larger than any
    // positive limit in its raw form.
    const int64_t v = as_number(raw, c), l = as_number(lo, c), h = as_number(hi, c);
    return v >= l && v <= h;
}

void put_le32(uvc_request_data *r, uint32_t v) { store(r->data, 4, v); }

// Runs every processing-unit control from its row in kPu: first the enable bit, then the requests
// an automatic control refuses, then the common behaviour. 0 means success; the other results tell
// why the request was refused.
int pu_request(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp, int data_phase,
               int sel)
{
    const pu_ctrl &c = kPu[sel];
    ucam_log_info("%-4d %s enter\n", __LINE__, c.handler);
    if (!(dev->pu_bmControls & (1u << c.bit)))
        return 6;
    const uint8_t req = setup[1];
    const uint16_t wLength = (uint16_t)(setup[6] | setup[7] << 8);
    // The two automatic kinds differ in code and extent: AUTO_INVALID_REQUEST refuses GET_LEN too
    // and returns 7, while AUTO_INVALID_LOGGED still answers GET_LEN and returns 6 for the rest.
    if (c.autok != NOT_AUTO &&
        (req == UVC_GET_MIN || req == UVC_GET_MAX || req == UVC_GET_RES ||
         (req == UVC_GET_LEN && c.autok == AUTO_INVALID_REQUEST))) {
        if (c.autok == AUTO_INVALID_REQUEST)
            return 7;
        ucam_log_err("%-4d %s invalid request\n", __LINE__, c.handler);
        return 6;
    }
    switch (req) {
    case UVC_SET_CUR: {
        // At the setup stage there is no payload yet; the value is handled when the call comes
        // with a data phase.
        if (!data_phase)
            return 0;
        if (wLength > c.size)
            return 4;
        // Zeroed first, so a payload shorter than the control reads as a small number: the single
        // byte 05 for a two-byte control gives 5.
        uint8_t bytes[4] = {};
        const int got = resp->length < 0 ? 0 : resp->length > c.size ? c.size : resp->length;
        memcpy(bytes, resp->data, got);
        const uint32_t raw = load(bytes, c.size);
        if (!in_range(dev, sel, raw))
            return 4;
        store(slot(dev, sel, CUR), c.size, raw);
        if (c.set(dev, (int32_t)as_number(raw, c)) != 0) {
            ucam_log_err("%-4d %s %s fail\n", __LINE__, c.handler, c.setter_name);
            return 2;
        }
        return 0;
    }
    case UVC_GET_CUR: {
        uint8_t cur[4];
        // The getter works on a copy seeded with the stored value, so a failing call leaves the
        // slot as it was.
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
    case UVC_GET_INFO: put_le32(resp, 3); return 0;
    default:
        ucam_log_err("%-4d %s invalid request\n", __LINE__, c.handler);
        return 6;
    }
}

} // namespace

// Gives each selector a function of the common handler signature, as the table below can't hold
// the selector itself.
#define PU_HANDLER(sel, name)                                                                 \
    int uvc_requests_ctrl_pu_##name(uvc_dev_t *dev, const uint8_t *setup,                    \
                                    uvc_request_data *resp, int data_phase)                  \
    {                                                                                         \
        return pu_request(dev, setup, resp, data_phase, sel);                                 \
    }

PU_HANDLER(1, backlight_compensation)
PU_HANDLER(2, brightness)
PU_HANDLER(3, contrast)
PU_HANDLER(4, gain)
PU_HANDLER(5, power_line_frequency)
PU_HANDLER(6, hue)
PU_HANDLER(7, saturation)
PU_HANDLER(8, sharpness)
PU_HANDLER(9, gamma)
PU_HANDLER(10, white_balance_temperature)
PU_HANDLER(11, white_balance_temperature_auto)
PU_HANDLER(12, white_balance_component)
PU_HANDLER(13, white_balance_component_auto)
PU_HANDLER(14, digital_multiplier)
PU_HANDLER(15, digital_multiplier_limit)
PU_HANDLER(16, hue_auto)

uvc_ctrl_handler uvc_pu_handlers[17] = {
    nullptr,
    uvc_requests_ctrl_pu_backlight_compensation,
    uvc_requests_ctrl_pu_brightness,
    uvc_requests_ctrl_pu_contrast,
    uvc_requests_ctrl_pu_gain,
    uvc_requests_ctrl_pu_power_line_frequency,
    uvc_requests_ctrl_pu_hue,
    uvc_requests_ctrl_pu_saturation,
    uvc_requests_ctrl_pu_sharpness,
    uvc_requests_ctrl_pu_gamma,
    uvc_requests_ctrl_pu_white_balance_temperature,
    uvc_requests_ctrl_pu_white_balance_temperature_auto,
    uvc_requests_ctrl_pu_white_balance_component,
    uvc_requests_ctrl_pu_white_balance_component_auto,
    uvc_requests_ctrl_pu_digital_multiplier,
    uvc_requests_ctrl_pu_digital_multiplier_limit,
    uvc_requests_ctrl_pu_hue_auto,
};

void uvc_pu_init_values(uvc_dev_t *dev)
{
    // Stops at 11 because the rows from 12 on have no limits, only zeros.
    for (int sel = 1; sel <= 11; sel++) {
        const pu_ctrl &c = kPu[sel];
        store(slot(dev, sel, MIN), c.size, (uint32_t)c.min);
        store(slot(dev, sel, MAX), c.size, (uint32_t)c.max);
        store(slot(dev, sel, DEF), c.size, (uint32_t)c.def);
        store(slot(dev, sel, RES), c.size, (uint32_t)c.res);
        // Runs after the table values are in place, so whatever `attrs` leaves alone keeps its
        // starting value. A disabled control is not asked.
        if (dev->pu_bmControls & (1u << c.bit))
            c.attrs(dev, dev->pu_ctrls[sel]);
        // Has to come last, so that the current value starts from the default `attrs` may have
        // changed.
        memcpy(slot(dev, sel, CUR), slot(dev, sel, DEF), c.size);
    }
}
