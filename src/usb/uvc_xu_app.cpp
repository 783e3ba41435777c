/*
 * Answers the host's control requests for two extension units and turns the setting ones into
 * short frames for the microcontroller. Reads are served from constants or the OSD menu flag,
 * never by asking the controller. For the menu, a generated handler passes its action to
 * menu_handler, which lets menu_common answer and runs the action on a SET_CUR with data;
 * zoom_handler does the same work from a table. Actions test and update the shared menu flag, and
 * their frames leave through send_mcu. The init hooks complete the descriptors, so they must run
 * before the descriptors are handed out.
 */
#include "usb/uvc_xu_app.h"

#include "control/communication.h"
#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_xu_upgrade.h"

#include <unistd.h>

#include <cstring>

#define LOGD(fmt, ...) ucam_log_debug("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

uint8_t g_menu_desc[27] = {0x1B, 0x24, 0x06, 0x13, 0x8C, 0xCD, 0x1D, 0x66, 0xB0, 0xAD, 0x44, 0xB3, 0x8C, 0xB4,
                           0xD3, 0x35, 0x11, 0x5F, 0xC1, 0x8C, 0x09, 0x01, 0x00, 0x02, 0xFF, 0x03, 0x00};
uint8_t g_zoom_desc[28] = {0x1C, 0x24, 0x06, 0x14, 0xF2, 0x5D, 0xBD, 0xA8, 0x98, 0x1A, 0x4E, 0x47, 0x8D, 0xD0,
                           0xD9, 0x26, 0x72, 0xD1, 0x94, 0xFA, 0x05, 0x01, 0x00, 0x03, 0x1F, 0x00, 0x00, 0x00};
// Index of the one byte the init hooks overwrite in both descriptors, which is why the arrays are
// not const. It is 0 until then.
const int kSourceIdByte = 22;

// Without an open line (descriptor 0 or below) the frame is dropped silently, and callers get no
// sign of it.
void send_mcu(const uint8_t *f, size_t n)
{
    int fd = get_stm32_fd();
    if (fd > 0) {
        ssize_t w = write(fd, f, n);
        (void)w; // the request succeeds whatever the line does
    }
}

// 0xFF ends a VISCA frame, so kk must never be 0xFF; the same holds for the arguments of menu_nav.
void menu_key(uint8_t kk)
{
    const uint8_t f[6] = {0x81, 0x01, 0x06, 0x06, kk, 0xFF};
    send_mcu(f, sizeof f);
}

// The callers put 0x03 in the byte of the direction that does not move: up sends 03 01 and left
// sends 01 03.
void menu_nav(uint8_t hh, uint8_t vv)
{
    const uint8_t f[9] = {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, hh, vv, 0xFF};
    send_mcu(f, sizeof f);
}

// Stores the low width bytes in little-endian order; width must not exceed 4. A value of 1 with
// width 2 and set_length gives 01 00 00 00 and a length of 2. Without set_length the response
// keeps the length it came with.
void put_value(uvc_request_data *r, uint32_t v, int width, bool set_length)
{
    // Clears all four bytes so that those beyond width do not carry data left from an earlier use.
    memset(r->data, 0, 4);
    for (int i = 0; i < width; i++)
        r->data[i] = (uint8_t)(v >> (8 * i));
    if (set_length)
        r->length = width;
}

// The answers every menu selector shares; false for SET_CUR and unknown request codes.
int menu_common(const uint8_t *setup, uvc_request_data *resp, uint8_t info, uint8_t cur, bool *set_cur)
{
    *set_cur = false;
    // The result is 0 for a known request and 6 for an unknown code, while a SET_CUR is reported
    // through set_cur and left to the caller.
    switch (setup[1]) {
    case UVC_GET_CUR: put_value(resp, cur, 1, false); return 0;
    case UVC_GET_MIN:
    case UVC_GET_DEF: put_value(resp, 0, 1, false); return 0;
    case UVC_GET_MAX:
    case UVC_GET_RES: put_value(resp, 1, 1, false); return 0;
    // UVC defines the GET_LEN answer as two bytes wide, so the length has to be set here; the
    // value 1 says the control itself is one byte.
    case UVC_GET_LEN: put_value(resp, 1, 2, true); return 0;
    // In UVC, bit 0 of this byte means reading is supported and bit 1 means setting is: the key
    // selectors pass 3 and the status selector passes 1.
    case UVC_GET_INFO: put_value(resp, info, 1, true); return 0;
    case UVC_SET_CUR: *set_cur = true; return 0;
    default: LOGD("unknown request type\n\n"); return 6;
    }
}

typedef void (*menu_action)(void);

// A SET_CUR without data_phase is only accepted; the action runs when the data has arrived, so one
// request does not press the key twice. The byte the host sends is not looked at, as the selector
// alone decides the key.
int menu_handler(const uint8_t *setup, uvc_request_data *resp, int data_phase, menu_action act)
{
    LOGD("enter\n");
    bool set_cur;
    int r = menu_common(setup, resp, 3, 0, &set_cur);
    if (r == 0 && set_cur && data_phase)
        act();
    return r;
}

// Navigation keys go out only while the flag says the menu is shown. Otherwise the request still
// succeeds, but no frame is sent.
void act_up() { if (get_osd_menu_show_flag() == 1) menu_nav(0x03, 0x01); }
void act_down() { if (get_osd_menu_show_flag() == 1) menu_nav(0x03, 0x02); }
void act_left() { if (get_osd_menu_show_flag() == 1) menu_nav(0x01, 0x03); }
void act_right() { if (get_osd_menu_show_flag() == 1) menu_nav(0x02, 0x03); }
void act_ok() { if (get_osd_menu_show_flag() == 1) menu_key(0x05); }
void act_back() { if (get_osd_menu_show_flag() == 1) menu_key(0x04); }
void act_open_close()
{
    // Flag values other than 0 and 1 leave the menu state undecided, so nothing is sent and
    // nothing changes.
    const int shown = get_osd_menu_show_flag();
    if (shown != 0 && shown != 1)
        return;
    menu_key(0x10);
    // The new state is taken from the key just sent, since no answer is read from the controller
    // here.
    set_osd_menu_show_flag(shown == 1 ? 0 : 1);
}
void act_open()
{
    // Opens only from the closed state, so a repeated open sends no second frame; act_close
    // mirrors this from the shown state.
    if (get_osd_menu_show_flag() == 0) {
        menu_key(0x02);
        set_osd_menu_show_flag(1);
    }
}
void act_close()
{
    if (get_osd_menu_show_flag() == 1) {
        menu_key(0x06);
        set_osd_menu_show_flag(0);
    }
}

// Handlers share one signature with no room for an action, so each selector gets its own small
// function that supplies it.
#define MENU_CTRL(name, act)                                                                       \
    int uvc_requests_ctrl_xu_menu_ctrl_##name(uvc_dev_t *, const uint8_t *setup, uvc_request_data *resp, \
                                              int data_phase)                                      \
    {                                                                                              \
        return menu_handler(setup, resp, data_phase, act);                                         \
    }
MENU_CTRL(up, act_up)
MENU_CTRL(down, act_down)
MENU_CTRL(left, act_left)
MENU_CTRL(right, act_right)
MENU_CTRL(ok, act_ok)
MENU_CTRL(back, act_back)
MENU_CTRL(open_close, act_open_close)
MENU_CTRL(open, act_open)
MENU_CTRL(close, act_close)

int uvc_requests_ctrl_xu_menu_ctrl_query_status(uvc_dev_t *, const uint8_t *setup, uvc_request_data *resp, int)
{
    LOGD("enter\n");
    // Read once, so the logged value and the answer cannot differ.
    const int shown = get_osd_menu_show_flag();
    if (setup[1] == UVC_GET_CUR)
        LOGI("get_osdmenu_status_value:%d\n", shown);
    bool set_cur;
    // A SET_CUR on this selector returns 0 but has no effect, because set_cur is ignored.
    return menu_common(setup, resp, 1, (uint8_t)shown, &set_cur);
}

// Zoom unit: fixed answers per selector {CUR, MIN, MAX, RES, LEN, INFO, DEF}.
const uint32_t kZoomAnswers[6][7] = {{},
                                     {2, 0, 2, 1, 1, 1, 0},
                                     {0, 0, 1, 1, 1, 3, 0},
                                     {128, 1, 8, 1, 1, 3, 8},
                                     {8, 1, 8, 1, 1, 3, 1},
                                     {8, 1, 8, 1, 1, 3, 1}};

int zoom_handler(int sel, const uint8_t *setup, uvc_request_data *resp, int data_phase)
{
    LOGD("enter\n");
    // Row 0 is an empty filler so that the selector can be the index directly; sel must be 1 to 5.
    const uint32_t *a = kZoomAnswers[sel];
    switch (setup[1]) {
    case UVC_GET_CUR: put_value(resp, a[0], 1, false); return 0;
    case UVC_GET_MIN: put_value(resp, a[1], 1, false); return 0;
    case UVC_GET_MAX: put_value(resp, a[2], 1, false); return 0;
    // RES, LEN and INFO fill four bytes, yet like the other zoom answers they leave the response
    // length alone.
    case UVC_GET_RES: put_value(resp, a[3], 4, false); return 0;
    case UVC_GET_LEN: put_value(resp, a[4], 4, false); return 0;
    case UVC_GET_INFO: put_value(resp, a[5], 4, false); return 0;
    case UVC_GET_DEF: put_value(resp, a[6], 1, false); return 0;
    case UVC_SET_CUR:
        // Only selectors 4 and 5 have a frame; a SET_CUR on the others is accepted and changes
        // nothing.
        if (data_phase && (sel == 4 || sel == 5)) {
            // The frame carries the host's byte plus one: a 3 on selector 4 is sent as 81 01 04 3F
            // 01 04 FF.
            const uint8_t nn = (uint8_t)(resp->data[0] + 1);
            LOGD("enter %d\n", nn);
            // selector 4 sends 01 and selector 5 sends 02, as the host software expects
            const uint8_t f[7] = {0x81, 0x01, 0x04, 0x3F, (uint8_t)(sel == 4 ? 0x01 : 0x02), nn, 0xFF};
            send_mcu(f, sizeof f);
        }
        return 0;
    default: LOGD("unknown request type\n\n"); return 6;
    }
}

#define ZOOM_CTRL(name, sel)                                                                       \
    int uvc_requests_ctrl_xu_control_zoom_##name(uvc_dev_t *, const uint8_t *setup, uvc_request_data *resp, \
                                                 int data_phase)                                   \
    {                                                                                              \
        return zoom_handler(sel, setup, resp, data_phase);                                         \
    }
ZOOM_CTRL(dev_auto_frame_avilable, 1)
ZOOM_CTRL(dev_auto_frame, 2)
ZOOM_CTRL(get_number, 3)
ZOOM_CTRL(goto_preset, 4)
ZOOM_CTRL(set_preset, 5)

int init_ctrls_xu_menu(uvc_dev_t *dev)
{
    LOGD("enter\n");
    // Links the unit behind the device's processing unit; 3 stands in when no device is given. The
    // zoom unit does the same.
    g_menu_desc[kSourceIdByte] = dev ? dev->pu_unit_id : 3;
    return 0;
}

int init_ctrls_xu_zoom_cmd(uvc_dev_t *dev)
{
    LOGD("enter\n");
    g_zoom_desc[kSourceIdByte] = dev ? dev->pu_unit_id : 3;
    return 0;
}

// Indexed by selector, with an empty slot 0, so the order here decides which key a selector
// presses.
uvc_ctrl_handler g_menu_handlers[11] = {nullptr,
                                        uvc_requests_ctrl_xu_menu_ctrl_up,
                                        uvc_requests_ctrl_xu_menu_ctrl_down,
                                        uvc_requests_ctrl_xu_menu_ctrl_left,
                                        uvc_requests_ctrl_xu_menu_ctrl_right,
                                        uvc_requests_ctrl_xu_menu_ctrl_ok,
                                        uvc_requests_ctrl_xu_menu_ctrl_back,
                                        uvc_requests_ctrl_xu_menu_ctrl_open_close,
                                        uvc_requests_ctrl_xu_menu_ctrl_open,
                                        uvc_requests_ctrl_xu_menu_ctrl_close,
                                        uvc_requests_ctrl_xu_menu_ctrl_query_status};
uvc_ctrl_handler g_zoom_handlers[6] = {nullptr,
                                       uvc_requests_ctrl_xu_control_zoom_dev_auto_frame_avilable,
                                       uvc_requests_ctrl_xu_control_zoom_dev_auto_frame,
                                       uvc_requests_ctrl_xu_control_zoom_get_number,
                                       uvc_requests_ctrl_xu_control_zoom_goto_preset,
                                       uvc_requests_ctrl_xu_control_zoom_set_preset};
// The count includes the empty slot 0 and must match the handler array; a new selector means
// changing both. The same goes for the zoom unit below.
uvc_unit_ctrls_t g_menu_unit = {19, 11, init_ctrls_xu_menu, g_menu_handlers};
uvc_unit_ctrls_t g_zoom_unit = {20, 6, init_ctrls_xu_zoom_cmd, g_zoom_handlers};
uvc_xu_ctrl_t g_menu_xu = {g_menu_desc, &g_menu_unit};
uvc_xu_ctrl_t g_zoom_xu = {g_zoom_desc, &g_zoom_unit};

} // namespace

uvc_xu_ctrl_t *uvc_xu_menu_unit(void) { return &g_menu_xu; }
uvc_xu_ctrl_t *uvc_xu_zoom_unit(void) { return &g_zoom_xu; }

uvc_xu_ctrl_t **ucam_app_xu_list(void)
{
    // Built on the first call, so uvc_xu_upgrade_unit() does not run during static initialization.
    // Later callers share the same array, and the null marks its end.
    static uvc_xu_ctrl_t *list[4] = {&g_menu_xu, uvc_xu_upgrade_unit(), &g_zoom_xu, nullptr};
    return list;
}
