// Packets of a maintenance tool for the firmware-upgrade unit: the state control and the
// 3085-byte data packets (file headers with their names and lengths, chunks at any offset,
// serial-number and command writes) through the unit's handlers, the packets arriving over
// the simulated driver's EP0. Files are staged under a scratch device root.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_root.h"
#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "ugadget_sim.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"
#include "uvc_xu_upgrade.h"

namespace {
void quiet(int, const char *, va_list) {}

// The states a tool may ask for, and the ones the data control acts in.
const uint8_t kStates[] = {0, 1, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 9};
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
        static uvc_xu_ctrl_t *list[] = {uvc_xu_upgrade_unit(), nullptr};
        uvc_add_xu_ctrl(uvc, list);
        dev = uvc_add_dev(uvc, 1, 0);
        if (!dev)
            abort();
        uvc_ctrl_init(dev, nullptr);
    }
    // Records: kind (state, SET data, GET data), a state or packet head, then chunk bytes.
    std::vector<uint8_t> pkt(UPGRADE_PACKET_SIZE);
    while (size >= 14) {
        const uint8_t kind = data[0] % 3;
        uvc_request_data resp{};
        if (kind == 0) {
            const uint8_t setup[8] = {0x21, 0x01, 0, 5, 0, 23, 5, 0};
            uvc_requests_ctrl(dev, setup, &resp, 0);
            resp.length = 5;
            resp.data[0] = kStates[data[1] % sizeof kStates];
            uvc_requests_ctrl(dev, dev->last_setup_req, &resp, 1);
            data += 2;
            size -= 2;
            continue;
        }
        const uint8_t req = kind == 1 ? 0x01 : 0x81;
        const uint8_t setup[8] = {(uint8_t)(kind == 1 ? 0x21 : 0xA1), req, 0, 6, 0, 23, 0x0D, 0x0C};
        size_t n = 13 + (data[1] % 4 == 0 ? size : data[1] * 8);
        if (n > size - 1)
            n = size - 1;
        std::fill(pkt.begin(), pkt.end(), 0);
        memcpy(pkt.data(), data + 1, n < pkt.size() ? n : pkt.size());
        if (kind == 1)
            ugadget_sim::set_ep0_out(1, pkt);
        uvc_requests_ctrl(dev, setup, &resp, 0);
        ugadget_sim::take_ep0_sent(1);
        data += 1 + n;
        size -= 1 + n;
    }
    return 0;
}
