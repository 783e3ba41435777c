// The complete class and interface descriptor block of one device per bus speed, as the
// gadget driver places it in the configuration descriptor: interface association, video
// control interface with its units and status endpoint, video streaming interface with its
// formats and the endpoint(s) of each alternate setting.
#include <cstring>
#include <vector>

#include "ucam_log.h"
#include "uvc_ctrl.h"
#include "uvc_desc.h"
#include "uvc_dev.h"

// Line number and function name are put in front of every message; the format is joined by literal
// concatenation, so `fmt` has to be a string literal.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Stores the low 16 bits of `v` in little-endian order, as USB descriptors require, at any
// alignment; higher bits are dropped. 0x0C00 becomes the bytes 00 0C.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// These templates are shared by all devices and speeds. uvc_copy_descriptors writes interface
// numbers, endpoint addresses and unit ids into them before copying, so calls for different
// devices must run one after another. Byte 0 of each is its own length, which the size and copy
// loops rely on.
uint8_t g_iad[8] = {8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 0};
uint8_t g_vc_intf[9] = {9, 0x04, 0, 0, 0, 0x0E, 0x01, 0, 0};
uint8_t g_int_ep[7] = {7, 0x05, 0x82, 0x03, 16, 0, 8};
uint8_t g_int_ep_comp[6] = {6, 0x30, 0, 0, 16, 0};
uint8_t g_int_cs_ep[5] = {5, 0x25, 0x03, 16, 0};
// Byte 7 is the id of the unit feeding the terminal. It is overwritten with `pu_unit_id` on each
// copy here and in g_ot6, while g_ot6_v150 is const and keeps source 5.
uint8_t g_ot4[9] = {9, 0x24, 0x03, 4, 0x01, 0x01, 0, 3, 0};
uint8_t g_ot6[9] = {9, 0x24, 0x03, 6, 0x01, 0x01, 0, 3, 0};
const uint8_t g_ot6_v150[9] = {9, 0x24, 0x03, 6, 0x01, 0x01, 0, 5, 0};

// Video streaming alternate setting 0, isochronous (no endpoint) and bulk (one endpoint).
uint8_t g_vs_alt0_isoc[9] = {9, 0x04, 1, 0, 0, 0x0E, 0x02, 0, 0};
// Differs from the isochronous form only in the endpoint count at byte 4: a bulk interface carries
// its endpoint in setting 0, an isochronous one reserves no bandwidth there.
uint8_t g_vs_alt0_bulk[9] = {9, 0x04, 1, 0, 1, 0x0E, 0x02, 0, 0};

// One isochronous alternate setting: interface, endpoint and (super speed) companion.
struct alt_t {
    uint8_t intf[9];
    uint8_t ep[7];
    uint8_t comp[6];
};

// Builds the descriptors of setting `alt`. The endpoint is isochronous IN with interval 1;
// `burst`, `mult` and `bpi` land only in the companion, which is copied at super speed alone.
// Interface number, protocol and endpoint address are placeholders until set_uvc_streaming runs.
alt_t make_alt(uint8_t alt, uint16_t mps, uint8_t burst = 0, uint8_t mult = 0, uint16_t bpi = 0)
{
    alt_t a{{9, 0x04, 1, alt, 1, 0x0E, 0x02, 0, 0},
            {7, 0x05, 0x81, 0x05, (uint8_t)(mps & 0xFF), (uint8_t)(mps >> 8), 1},
            {6, 0x30, burst, mult, (uint8_t)(bpi & 0xFF), (uint8_t)(bpi >> 8)}};
    return a;
}

alt_t g_fs_alts[2] = {make_alt(1, 512), make_alt(2, 1024)};
// At high speed, bits 11 and 12 of the packet size count additional transactions per microframe:
// 0x0C00 is 1024 bytes twice (2048), 0x1400 is 1024 bytes three times (3072).
alt_t g_hs_alts[4] = {make_alt(1, 512), make_alt(2, 1024), make_alt(3, 0x0C00),
                      make_alt(4, 0x1400)};

// For rows with a burst, bytes_per_interval is 1024 * (burst + 1) * (mult + 1), so {9, 1} gives
// 1024 * 10 * 2 = 20480. win7_mps is 1024 + 2048 * (packets - 1) kept to 16 bits: 20 packets give
// 39936, while 36 packets give 72704, stored as 7168.
struct ss_row {
    uint8_t burst, mult;
    uint16_t bytes_per_interval, win7_mps;
};
constexpr ss_row kSsRows[23] = {
    {0, 0, 192, 192},       {0, 0, 384, 384},       {0, 0, 512, 512},
    {0, 0, 640, 640},       {0, 0, 800, 800},       {0, 0, 1024, 1024},
    {1, 0, 2048, 3072},     {2, 0, 3072, 5120},     {3, 0, 4096, 7168},
    {4, 0, 5120, 9216},     {5, 0, 6144, 11264},    {6, 0, 7168, 13312},
    {7, 0, 8192, 15360},    {8, 0, 9216, 17408},    {10, 0, 11264, 21504},
    {12, 0, 13312, 25600},  {15, 0, 16384, 31744},  {9, 1, 20480, 39936},
    {11, 1, 24576, 48128},  {13, 1, 28672, 56320},  {15, 1, 32768, 64512},
    {11, 2, 36864, 7168},   {12, 2, 39936, 13312}};

// Filled during static initialisation from the constexpr table, with row i becoming alternate
// setting i + 1 because setting 0 is the idle one. Packet sizes start in the win7 form until the
// mode switch runs.
struct ss_alts {
    alt_t a[23];
    ss_alts()
    {
        for (int i = 0; i < 23; i++)
            a[i] = make_alt(i + 1, kSsRows[i].win7_mps, kSsRows[i].burst, kSsRows[i].mult,
                            kSsRows[i].bytes_per_interval);
    }
} g_ss;

// Bulk packet sizes per speed: 64 at full speed, 0x0200 = 512 at high speed and 0x0400 = 1024 at
// super speed, low byte first.
uint8_t g_bulk_ep_fs[7] = {7, 0x05, 0x81, 0x02, 64, 0, 0};
uint8_t g_bulk_ep_hs[7] = {7, 0x05, 0x81, 0x02, 0x00, 0x02, 0};
uint8_t g_bulk_ep_ss[7] = {7, 0x05, 0x81, 0x02, 0x00, 0x04, 0};
uint8_t g_bulk_ep_ss_comp[6] = {6, 0x30, 0, 0, 0, 0};

} // namespace

// Patches the templates of every speed and both transfer types, so the caller need not know which
// will be copied. `uvc150` goes into the interface protocol byte, 1 announcing UVC 1.5. The
// companions hold no address and stay as they are.
void set_uvc_streaming(uint8_t interface_number, uint8_t uvc150, uint8_t ep_address)
{
    LOGI("InterfaceNumber:%d, EndpointAddress:0x%02x\n", interface_number, ep_address);
    for (uint8_t *i : {g_vs_alt0_isoc, g_vs_alt0_bulk}) {
        i[2] = interface_number;
        i[7] = uvc150;
    }
    auto patch = [&](alt_t &a) {
        a.intf[2] = interface_number;
        a.intf[7] = uvc150;
        a.ep[2] = ep_address;
    };
    for (alt_t &a : g_fs_alts)
        patch(a);
    for (alt_t &a : g_hs_alts)
        patch(a);
    for (alt_t &a : g_ss.a)
        patch(a);
    for (uint8_t *e : {g_bulk_ep_fs, g_bulk_ep_hs, g_bulk_ep_ss})
        e[2] = ep_address;
}

void usb_ss_endpoint_max_packet_size_switch(int win7_mode)
{
    // Reload from the table first: the clamp below destroys the larger values, and without this a
    // later switch back to Windows 7 mode could not recover them.
    for (int i = 0; i < 23; i++)
        put16(g_ss.a[i].ep + 4, kSsRows[i].win7_mps);
    if (win7_mode) {
        LOGI("Windows 7 USB3.0 ISOC Mode\n");
        return;
    }
    LOGI("Windows 10 USB3.0 ISOC Mode\n");
    // Only rows above 1024 are cut, so 3072 becomes 1024 while 192 to 1024 stay. Burst and mult in
    // the companion still carry the full bandwidth.
    for (alt_t &a : g_ss.a)
        if (get16(a.ep + 4) > 1024)
            put16(a.ep + 4, 1024);
}

// Works in two passes over pointer lists: the first adds up the length bytes to check the
// capacity, the second copies and fills in totals and interface numbers. `buf` is left untouched
// on failure, though the shared templates have already been patched by then if the lists or the
// capacity are at fault.
int uvc_copy_descriptors(uvc_dev_t *dev, uint32_t speed, uvc_desc_buf_t *buf)
{
    if (!dev || !dev->uvc || !buf || !buf->data)
        return -1;
    uvc_t *uvc = dev->uvc;
    LOGI("usb:%s\n", usb_speed_name(speed));

    // Configuration 2 is isochronous whatever the endpoint mode says, matching the choice made in
    // uvc_add_dev.
    const bool bulk = dev->uvc_ep_mode == 1 && dev->ConfigurationValue != 2;
    if (bulk)
        LOGI("bulk_streaming_ep:%d\n", 1);
    // Configuration 3 uses the Windows 7 packet sizes unconditionally, configuration 1 follows the
    // device setting, and other configurations get the 1024 byte limit.
    const int win7 = dev->ConfigurationValue == 3 ? 1
                     : dev->ConfigurationValue == 1 ? dev->usb3_isoc_win7_mode
                                                    : 0;
    usb_ss_endpoint_max_packet_size_switch(win7);

    const uint8_t uvc150 = dev->uvc_protocol == 0x0150 ||
                           (dev->ConfigurationValue == 2 && uvc->uvc_v150_enable);
    g_iad[2] = dev->control_intf;
    g_vc_intf[2] = dev->control_intf;
    g_vc_intf[7] = uvc150;
    set_uvc_streaming(dev->streaming_intf, uvc150, dev->streaming_ep_address);
    g_int_ep[2] = dev->status_interrupt_ep_address;
    g_ot4[7] = g_ot6[7] = dev->pu_unit_id;

    uint8_t **controls = uvc_get_controls_desc(dev, speed);
    uint8_t **streaming = uvc_get_streaming_desc(dev, speed);
    // Only stream 0 emits a control part, so a missing control list is no error for the other
    // streams.
    if (!streaming || (dev->stream_num == 0 && !controls)) {
        LOGE("descriptor lists missing\n");
        return -1;
    }

    // The control part: carried only by the device of stream 0.
    std::vector<const uint8_t *> ctrl;
    // The low four bits of an endpoint address are its number. Zero means there is no status
    // endpoint, and then byte 4 of the interface and the three endpoint descriptors must agree on
    // that.
    const bool status_ep = (dev->status_interrupt_ep_address & 0x0F) != 0;
    if (dev->stream_num == 0) {
        g_vc_intf[4] = status_ep ? 1 : 0;
        ctrl.push_back(g_iad);
        ctrl.push_back(g_vc_intf);
        for (uint8_t **d = controls; *d; d++)
            ctrl.push_back(*d);
        // Extension units are optional. Entries without a descriptor, or with a zero length byte,
        // are skipped, since the length drives both the size sum and the copy.
        if (auto **xu = static_cast<uvc_xu_ctrl_t **>(uvc->xu_ctrls))
            for (; *xu; xu++)
                if ((*xu)->descriptor && (*xu)->descriptor[0])
                    ctrl.push_back((*xu)->descriptor);
        ctrl.push_back(g_ot4);
        if (dev->ConfigurationValue == 2 && uvc->uvc_v150_enable)
            ctrl.push_back(g_ot6_v150);
        else if (uvc->uvc_s2_enable)
            ctrl.push_back(g_ot6);
        if (status_ep) {
            // The super speed companion must directly follow the endpoint it belongs to, so it
            // goes before the class-specific endpoint descriptor.
            ctrl.push_back(g_int_ep);
            if (speed == UVC_SPEED_SUPER)
                ctrl.push_back(g_int_ep_comp);
            ctrl.push_back(g_int_cs_ep);
        }
    }
    // The streaming part.
    std::vector<const uint8_t *> strm;
    strm.push_back(bulk ? g_vs_alt0_bulk : g_vs_alt0_isoc);
    for (uint8_t **d = streaming; *d; d++)
        strm.push_back(*d);
    // Appends what follows the format lists. At super speed isochronous mode adds 23 * (9 + 7 + 6)
    // = 506 bytes, bulk mode only 7 + 6 = 13.
    auto endpoints = [&](std::vector<const uint8_t *> &out) {
        if (bulk) {
            out.push_back(speed == UVC_SPEED_SUPER  ? g_bulk_ep_ss
                          : speed == UVC_SPEED_HIGH ? g_bulk_ep_hs
                                                    : g_bulk_ep_fs);
            if (speed == UVC_SPEED_SUPER)
                out.push_back(g_bulk_ep_ss_comp);
            return;
        }
        alt_t *alts = speed == UVC_SPEED_SUPER ? g_ss.a : speed == UVC_SPEED_HIGH ? g_hs_alts : g_fs_alts;
        const int n = speed == UVC_SPEED_SUPER ? 23 : speed == UVC_SPEED_HIGH ? 4 : 2;
        for (int i = 0; i < n; i++) {
            out.push_back(alts[i].intf);
            out.push_back(alts[i].ep);
            if (speed == UVC_SPEED_SUPER)
                out.push_back(alts[i].comp);
        }
    };
    endpoints(strm);

    uint32_t total = 0;
    for (const uint8_t *d : ctrl)
        total += d[0];
    for (const uint8_t *d : strm)
        total += d[0];
    LOGI("Copy the %s descriptors, bytes:%d\n", usb_speed_name(speed), (int)total);
    // Checked before the first byte is written, so a short buffer is never partly filled. The
    // later patches change values but no lengths, which keeps `total` valid.
    if (buf->capacity < total) {
        LOGE("descriptor length out of range, %d > %d\n", (int)total, (int)buf->capacity);
        return -1;
    }
    buf->speed = speed;
    buf->count = ctrl.size() + strm.size();
    buf->total = total;

    uint8_t *out = buf->data;
    if (!ctrl.empty()) {
        uint8_t *iad = nullptr, *header = nullptr;
        uint32_t cs_total = 0;
        for (const uint8_t *d : ctrl) {
            memcpy(out, d, d[0]);
            // The association is recognised by address, the class header by type 0x24 and subtype
            // 1. Both pointers refer to the copies in the output, so the fixes below leave the
            // source lists alone.
            if (d == g_iad)
                iad = out;
            else if (d[1] == 0x24 && d[2] == 0x01 && !header)
                header = out;
            // Only class-specific interface descriptors (0x24) count towards the header's total;
            // the association, the standard interface and the endpoints, including the 0x25 one,
            // do not.
            if (d[1] == 0x24)
                cs_total += d[0];
            out += d[0];
        }
        if (header) {
            put16(header + 5, cs_total);
            header[12] = dev->streaming_intf;
            // The header is 12 bytes plus one per streaming interface, so length 14 announces two,
            // taken to have consecutive numbers. The association then spans three interfaces,
            // control plus two streaming, otherwise two.
            if (header[0] == 14) {
                header[11] = 2;
                header[13] = dev->streaming_intf + 1;
                iad[3] = g_iad[3] = 3;
            } else {
                header[11] = 1;
                iad[3] = g_iad[3] = 2;
            }
            // The streaming interfaces follow the protocol the header announces.
            set_uvc_streaming(dev->streaming_intf, get16(header + 3) == 0x0150,
                              dev->streaming_ep_address);
        }
    }
    // Streaming templates may have been re-patched above: copy the part from them now.
    strm.clear();
    strm.push_back(bulk ? g_vs_alt0_bulk : g_vs_alt0_isoc);
    for (uint8_t **d = streaming; *d; d++)
        strm.push_back(*d);
    endpoints(strm);
    uint8_t *input_header = nullptr;
    uint32_t vs_total = 0;
    for (const uint8_t *d : strm) {
        memcpy(out, d, d[0]);
        if (d[1] == 0x24) {
            vs_total += d[0];
            if (d[2] == 0x01 && !input_header)
                input_header = out;
        }
        out += d[0];
    }
    if (input_header) {
        // The total of the input header covers itself and the format and frame descriptors, but
        // not the standard interfaces or endpoints. It is known only after the loop, hence the
        // saved pointer.
        put16(input_header + 4, vs_total);
        input_header[6] = dev->streaming_ep_address;
    }
    return 0;
}
