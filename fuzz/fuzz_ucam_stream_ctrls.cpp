// Host data for the negotiation controls: probe and commit of the streaming interface, the
// H.264 extension unit's controls (video configuration probe and commit among them) and the
// UVC 1.5 encoding unit's controls, through the request routing of a device with its
// descriptors on the simulated gadget driver.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_root.h"
#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "ugadget_sim.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"

namespace {
void quiet(int, const char *, va_list) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uvc_dev_t *dev = nullptr;
    if (!dev) {
        fuzz_make_root();
        ucam_log_set_callback(quiet);
        uvc_gadget_config c{};
        c.control_intf = 0;
        c.streaming_intf = 1;
        c.ConfigurationValue = 1;
        ugadget_sim::add_node(1, c);
        uvc_t *uvc = create_uvc(nullptr, 1);
        dev = uvc_add_dev(uvc, 1, 0);
        if (!dev)
            abort();
        dev->uvc_yuy2_enable = dev->uvc_nv12_enable = dev->uvc_mjpeg_enable = 1;
        dev->uvc110_h264_enable = dev->uvc110_h265_enable = 1;
        dev->uvc_protocol = 0x0150;
        if (uvc_dev_init_all(uvc) != 0)
            abort();
        // The device's event thread ends before the driver stand-in's records go at exit.
        static uvc_t *set = uvc;
        atexit([] { uvc_free(set); });
    }
    // Records: target (streaming, H.264 unit or encoding unit), selector, request, speed,
    // length, then the data.
    while (size >= 5) {
        const uint8_t target = data[0] % 3, sel = data[1], req = data[2];
        dev->uvc->usb_speed = (data[3] & 1) ? 5 : 3;
        size_t n = data[4] % 61;
        data += 5;
        size -= 5;
        if (n > size)
            n = size;
        const uint8_t unit = target == 0 ? 0 : target == 1 ? 12 : 5;
        const uint8_t intf = target == 0 ? 1 : 0;
        const uint8_t type = req & 0x80 ? 0xA1 : 0x21;
        const uint8_t setup[8] = {type, req, 0, sel, intf, unit, (uint8_t)n, 0};
        uvc_request_data resp{};
        uvc_requests_ctrl(dev, setup, &resp, 0);
        if (req == UVC_SET_CUR) {
            memset(&resp, 0, sizeof resp);
            resp.length = (int32_t)n;
            memcpy(resp.data, data, n);
            uvc_requests_ctrl(dev, dev->last_setup_req, &resp, 1);
        }
        data += n;
        size -= n;
    }
    return 0;
}
