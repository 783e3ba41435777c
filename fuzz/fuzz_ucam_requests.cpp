// USB host requests as the gadget delivers them: SETUP packets and data stages through the
// UVC class request routing, and events of the audio node through the UAC event handler.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "uac.h"
#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"

namespace {

int xu_handler(uvc_dev_t *, const uint8_t *, uvc_request_data *resp, int)
{
    return resp->length > 0 ? 0 : 4;
}

void quiet(int, const char *, va_list) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uvc_t *uvc = nullptr;
    static uvc_dev_t dev{};
    static uac_t *uac = nullptr;
    static uac_dev_t *adev = nullptr;
    if (!uvc) {
        ucam_log_set_callback(quiet);
        uvc = create_uvc(nullptr, 1);
        static uvc_ctrl_handler handlers[3] = {nullptr, xu_handler, xu_handler};
        static uvc_unit_ctrls_t unit = {6, 3, nullptr, handlers};
        static const uint8_t desc[] = {4, 0x24, 6, 6};
        static uvc_xu_ctrl_t xu = {desc, &unit};
        static uvc_xu_ctrl_t *list[] = {&xu, nullptr};
        uvc_add_xu_ctrl(uvc, list);
        dev.uvc = uvc;
        dev.control_intf = 0;
        dev.streaming_intf = 1;
        dev.pu_unit_id = 3;
        dev.pu_bmControls = 0xFFFF; // every processing-unit control answers
        uvc_ctrl_init(&dev, nullptr);
        uac = create_uac(nullptr);
        // An audio function record without node or PCMs: only the event handling runs.
        adev = new uac_dev_t{};
        adev->uac = uac;
        adev->fd = -1;
        pthread_mutex_init(&adev->mic_lock, nullptr);
        pthread_mutex_init(&adev->speak_lock, nullptr);
    }
    // Records of 1 + 8 + 1 + up to 52 bytes: kind, setup packet, data length, data.
    while (size >= 10) {
        uint8_t kind = data[0];
        uint8_t setup[8];
        memcpy(setup, data + 1, 8);
        size_t n = data[9] % 53;
        data += 10;
        size -= 10;
        if (n > size)
            n = size;
        if (kind & 1) {
            // An audio event; stream on/off need a PCM and are left to the unit tests.
            v4l2_event ev{};
            ev.type = V4L2_EVENT_PRIVATE_START + (kind >> 1) % 16;
            if (ev.type == V4L2_EVENT_PRIVATE_START + 2 || ev.type == V4L2_EVENT_PRIVATE_START + 3)
                ev.type = V4L2_EVENT_PRIVATE_START + 4;
            memcpy(ev.u.data, setup, 8);
            memcpy(ev.u.data + 8, data, n);
            uac_events_process(adev, ev);
        } else {
            uvc_request_data resp{};
            uvc_requests_ctrl(&dev, setup, &resp, 0);
            if (setup[1] == UVC_SET_CUR) {
                memset(&resp, 0, sizeof resp);
                resp.length = (int32_t)n;
                memcpy(resp.data, data, n);
                uvc_requests_ctrl(&dev, dev.last_setup_req, &resp, 1);
            }
        }
        data += n;
        size -= n;
    }
    return 0;
}
