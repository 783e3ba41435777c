/*
 * Routes a USB class request to the handler for its control and returns a UVC request error code,
 * 0 meaning success. uvc_requests_ctrl splits the setup packet, picks the control or streaming
 * side by interface number, then finds the unit's table and indexes its handlers by selector.
 * Built-in units are tried first and the application's extension units second. The tables are
 * file-wide state that the init functions and uvc_add_xu_ctrl modify. Extension units should
 * therefore be added before uvc_ctrl_init, which runs the init functions of both lists.
 */
#include "uvc_ctrl.h"

#include <cstring>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_ctrl_vs.h"
#include "uvc_dev.h"
#include "uvc_eu.h"
#include "uvc_xu_h264.h"

// __LINE__ and __func__ expand where the macro is used, so the log shows the caller's position.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Joins the bytes by hand, independent of CPU byte order and alignment: bytes 00 01 give 0x0100.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Writes four bytes whatever the control's width and leaves resp->length alone, so the reply size
// stays as uvc_requests_ctrl set it.
void put_le32(uvc_request_data *r, uint32_t v)
{
    r->data[0] = v & 0xFF;
    r->data[1] = (v >> 8) & 0xFF;
    r->data[2] = (v >> 16) & 0xFF;
    r->data[3] = (v >> 24) & 0xFF;
}

// Indexed by control selector. The null at 0 marks a selector without a handler, and the table's
// selector count must not exceed the array length.
uvc_ctrl_handler g_vc_handlers[3] = {nullptr, uvc_requests_ctrl_vc_video_power_mode,
                                     uvc_requests_ctrl_vc_request_error_code};
uvc_unit_ctrls_t g_vc = {0, 3, init_ctrls_vc, g_vc_handlers};

int init_ctrls_pu(uvc_dev_t *dev);

uvc_unit_ctrls_t g_ct = {1, 18, init_ctrls_ct, uvc_ct_handlers};
// The unit id 0 is a placeholder until init_ctrls_pu fills in the device's own id. Until then this
// entry would match unit 0 ahead of g_vc, which comes later in the list.
uvc_unit_ctrls_t g_pu = {0, 17, init_ctrls_pu, uvc_pu_handlers};
uvc_unit_ctrls_t g_eu = {5, 21, init_ctrls_eu, uvc_eu_handlers};
// Unit 15 has no init of its own because it shares unit 1's handlers and the stored values that
// init_ctrls_ct fills.
uvc_unit_ctrls_t g_ct15 = {15, 18, nullptr, uvc_ct_handlers};
uvc_unit_ctrls_t g_xu12 = {12, 16, init_ctrls_xu_h264, uvc_xu_h264_handlers};
uvc_unit_ctrls_t g_xu13 = {13, 16, nullptr, uvc_xu_h264_handlers};

// uvc_add_xu_ctrl clears positions 5 and 6 by number, so the two H.264 entries must stay there and
// stay last.
uvc_unit_ctrls_t *g_default_list[] = {&g_ct, &g_pu, &g_vc, &g_eu, &g_ct15, &g_xu12, &g_xu13,
                                      nullptr};

uvc_ctrl_handler g_vs_handlers[3] = {nullptr, uvc_requests_ctrl_vs_probe,
                                     uvc_requests_ctrl_vs_commit};
// Not part of the unit list: streaming requests are chosen by interface number, so the unit id
// here is not compared.
uvc_unit_ctrls_t g_vs = {0, 3, [](uvc_dev_t *) { return 0; }, g_vs_handlers};

int init_ctrls_pu(uvc_dev_t *dev)
{
    LOGI("enter\n");
    g_pu.unit_id = dev->pu_unit_id;
    uvc_pu_init_values(dev);
    return 0;
}

} // namespace

uvc_unit_ctrls_t **uvc_default_unit_ctrls() { return g_default_list; }

uvc_unit_ctrls_t *get_vs_entity() { return &g_vs; }

int init_ctrls_vc(uvc_dev_t *)
{
    LOGI("enter\n");
    return 0;
}

// A null device or set returns 0 with nothing initialised. Results of the init functions are
// ignored.
int uvc_ctrl_init(uvc_dev_t *dev, uvc_unit_ctrls_t **list)
{
    LOGI("enter\n");
    if (!dev || !dev->uvc)
        return 0;
    uvc_unit_ctrls_t *vs = get_vs_entity();
    if (vs->init)
        vs->init(dev);
    if (!list)
        list = g_default_list;
    // Only the pointer is kept, so the list must outlive the set.
    dev->uvc->entity_ctrls = list;
    for (uvc_unit_ctrls_t **u = list; *u; u++)
        if ((*u)->init)
            (*u)->init(dev);
    if (auto **xu = static_cast<uvc_xu_ctrl_t **>(dev->uvc->xu_ctrls))
        for (; *xu; xu++)
            if ((*xu)->ctrls && (*xu)->ctrls->init)
                (*xu)->ctrls->init(dev);
    return 0;
}

// Only the first entry is checked in full, and a rejected list leaves the set unchanged. The list
// must end with a null pointer and is kept by reference.
int uvc_add_xu_ctrl(uvc_t *uvc, uvc_xu_ctrl_t **list)
{
    if (!uvc || !list || !list[0] || !list[0]->descriptor || !list[0]->ctrls)
        return -1;
    uvc->xu_ctrls = list;
    for (uvc_xu_ctrl_t **xu = list; *xu; xu++) {
        // Claiming either id removes both built-in units, since a null at position 5 already ends
        // the walk there. Left in place, the built-in handlers would match first and hide the
        // application's.
        if ((*xu)->ctrls && ((*xu)->ctrls->unit_id == 12 || (*xu)->ctrls->unit_id == 13)) {
            // The application serves the H.264 extension units itself.
            g_default_list[5] = nullptr;
            g_default_list[6] = nullptr;
            uvc->h264_xu_enable = 0;
        }
    }
    return 0;
}

// A SET_CUR comes through twice: first with data_phase 0 for the setup packet, then with 1 once
// the payload is in resp. Other requests are answered in the first call and refused with 6 in a
// data phase.
int uvc_requests_ctrl(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                      int data_phase)
{
    const uint8_t request = setup[1];
    const uint16_t wValue = le16(setup + 2);
    const uint16_t wIndex = le16(setup + 4);
    const uint16_t wLength = le16(setup + 6);
    // With wIndex 0x0100 and wValue 0x0200 this gives interface 0, unit 1, selector 2, which is
    // the AE mode.
    const uint8_t intf = wIndex & 0xFF, unit = wIndex >> 8, cs = wValue >> 8;
    LOGI("%s: intf:%d, id:%d, cs:%d, length:%d\n", uvc_request_name(request), intf, unit, cs,
         wLength);
    if (wLength > 4092)
        return 7;
    if (!data_phase) {
        // The reply defaults to the length the host asked for; the handlers here fill only the
        // data.
        resp->length = wLength;
        memcpy(dev->last_setup_req, setup, 8);
    } else if (request != UVC_SET_CUR) {
        return 6;
    }

    int ret;
    if (intf == dev->control_intf) {
        const char *fn = "uvc_events_process_uvcctrl";
        // Unit 8 is answered here before any table is searched, so a table entry with that id
        // would not be reached.
        if (unit == 8) {
            if (request == UVC_GET_CUR && wValue == 0x0100) {
                resp->data[0] = 0x00;
                resp->data[1] = 0x08;
                resp->data[2] = 0x94;
                resp->data[3] = 0x03;
                resp->length = wLength;
                return 0;
            }
            ret = 6;
        } else {
            // A negative value means no built-in handler has answered, which opens the extension
            // units below. A positive error is final.
            ret = -1;
            auto **list = static_cast<uvc_unit_ctrls_t **>(dev->uvc ? dev->uvc->entity_ctrls : nullptr);
            if (!list)
                list = g_default_list;
            for (uvc_unit_ctrls_t **u = list; *u; u++) {
                if ((*u)->unit_id != unit)
                    continue;
                if (cs < (*u)->selectors && (*u)->handlers[cs]) {
                    // A data phase without bytes is logged and ends with 0 without calling the
                    // handler, so no value changes.
                    if (data_phase && resp->length == 0) {
                        ucam_log_err("%-4d %s EP0 data length error, data:%d, request:%d\n",
                                     __LINE__, fn, 0, wLength);
                        return 0;
                    }
                    ret = (*u)->handlers[cs](dev, setup, resp, data_phase);
                    if (ret)
                        ucam_log_err("%-4d %s uvcctrl error, ret:%d\n", __LINE__, fn, ret);
                }
                // Only the first table with this unit id is consulted, even if it lacks the
                // selector.
                break;
            }
            if (ret < 0) {
                // Stays 7 unless an extension unit has a handler for this selector.
                ret = 7;
                if (auto **xu = static_cast<uvc_xu_ctrl_t **>(dev->uvc ? dev->uvc->xu_ctrls : nullptr)) {
                    for (; *xu; xu++) {
                        uvc_unit_ctrls_t *c = (*xu)->ctrls;
                        if (!c || c->unit_id != unit)
                            continue;
                        if (cs < c->selectors && c->handlers[cs]) {
                            ret = c->handlers[cs](dev, setup, resp, data_phase);
                            if (ret)
                                ucam_log_err("%-4d %s uvcctrl error:%s\n", __LINE__, fn,
                                             uvc_request_error_name(ret));
                        }
                        break;
                    }
                }
            }
        }
    } else if (intf == dev->streaming_intf) {
        const char *fn = "uvc_events_process_uvcstreaming";
        uvc_unit_ctrls_t *vs = get_vs_entity();
        if (cs >= vs->selectors || !vs->handlers[cs]) {
            ret = 7;
        } else if (data_phase && resp->length == 0) {
            ucam_log_err("%-4d %s EP0 data length error, data:%d, request:%d\n", __LINE__, fn, 0,
                         wLength);
            return 0;
        } else {
            ret = vs->handlers[cs](dev, setup, resp, data_phase);
            if (ret)
                ucam_log_err("%-4d %s uvcstreaming error:%s\n", __LINE__, fn,
                             uvc_request_error_name(ret));
        }
    } else {
        ret = 6;
    }
    if (ret)
        LOGE("uvc_requests_ctrl error:%s\n", uvc_request_error_name(ret));
    return ret;
}

int uvc_requests_ctrl_vc_video_power_mode(uvc_dev_t *, const uint8_t *setup,
                                          uvc_request_data *resp, int)
{
    // The return code decides the outcome: cases that fill data but return 6 are still errors.
    switch (setup[1]) {
    case UVC_GET_CUR: put_le32(resp, 0x30); return 0;
    case UVC_GET_MIN: put_le32(resp, 0); return 6;
    case UVC_GET_MAX: put_le32(resp, 0xff); return 6;
    case UVC_GET_RES: put_le32(resp, 1); return 6;
    case UVC_GET_LEN: put_le32(resp, 1); return 6;
    case UVC_GET_INFO: put_le32(resp, 3); return 0;
    case UVC_GET_DEF: put_le32(resp, 0x30); return 6;
    case UVC_SET_CUR: return 6;
    default: LOGE("invalid request\n"); return 6;
    }
}

int uvc_requests_ctrl_vc_request_error_code(uvc_dev_t *dev, const uint8_t *setup,
                                            uvc_request_data *resp, int)
{
    switch (setup[1]) {
    case UVC_GET_CUR:
        // Reading the code does not clear it, so repeated reads agree until something else writes
        // the field.
        LOGI("uvc_get_request_error: %s(code:%d)\n", uvc_request_error_name(dev->request_error_code),
             dev->request_error_code);
        put_le32(resp, dev->request_error_code);
        return 0;
    case UVC_GET_MIN: put_le32(resp, 0); return 6;
    case UVC_GET_MAX: put_le32(resp, 0xff); return 6;
    case UVC_GET_RES: put_le32(resp, 1); return 6;
    case UVC_GET_LEN: put_le32(resp, 0); return 6;
    case UVC_GET_INFO: put_le32(resp, 1); return 0;
    case UVC_GET_DEF: put_le32(resp, 0); return 6;
    case UVC_SET_CUR: return 6;
    default: LOGE("invalid request\n"); return 6;
    }
}
