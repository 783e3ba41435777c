/*
 * Plays both the USB host and the driver's control endpoint for the nodes of ugadget_sim: it
 * assembles descriptors, answers standard and audio requests, and relays video class requests as
 * events. A transfer enters through control(), which takes g_mutex and picks standard(),
 * uac_class() or, after dropping the lock, uvc_class(). The thread started by listen() decodes
 * socket frames in serve() and calls the same public functions as an in-process caller. Speed,
 * configuration and alternate settings are shared between those paths. connect() has to come
 * before any transfer, because control() refuses everything while the speed is 0.
 */
#include "ugadget_usbhost.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ugadget_ioctl.h"
#include "ugadget_sim.h"

namespace ugadget_host {
namespace {

// Events of the audio function's node.
constexpr uint32_t kUacBase = V4L2_EVENT_PRIVATE_START;
// Offsets that uac_event() adds to kUacBase, so UAC_SPK_ON reaches the node as kUacBase + 8.
enum {
    UAC_CONNECT = 0, UAC_DISCONNECT = 1, UAC_MIC_ON = 2, UAC_MIC_OFF = 3, UAC_SETUP = 4,
    UAC_MIC_VOLUME = 6, UAC_MIC_MUTE = 7, UAC_SPK_ON = 8, UAC_SPK_OFF = 9, UAC_SPK_VOLUME = 10,
    UAC_SPK_MUTE = 11
};

// Feature units of the audio function: 2 on the microphone path, 5 on the speaker path.
struct feature_unit {
    uint8_t mute = 0;
    // Volumes count in 1/256 dB: 0xC400 is -15360 as a signed value, and -15360 / 256 = -60 dB.
    // The resolution 0x0100 is therefore 1 dB.
    int16_t volume = 0, vmin = (int16_t)0xC400, vmax = 0, vres = 0x0100; // -60 .. 0 dB
};

// Guards the device state below. It stays held while standard() waits for the library in
// forward_setup(), but is released before uvc_class() waits.
std::mutex g_mutex;
uint16_t g_vid = 0x1209, g_pid = 0x0001, g_bcd = 0x0100;
// 0 while no host is attached; control() then answers status 2.
uint32_t g_speed = 0;
// 0 until SET_CONFIGURATION. In that state uvc_node_of() accepts nodes of every configuration,
// while uac_node_of() assumes configuration 1.
uint8_t g_configuration = 0;
std::map<uint8_t, feature_unit> g_fu;
// Holds only interfaces that were set or queried since the last connect or SET_CONFIGURATION; a
// missing entry reads as alternate 0.
std::map<uint8_t, uint8_t> g_alt; // interface -> alternate setting

// Overwrites two bytes in little-endian order, so the vector must already hold at + 2 bytes.
// 0x0320 becomes 20 03.
void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = x & 0xFF;
    v[at + 1] = (x >> 8) & 0xFF;
}
void append(std::vector<uint8_t> &v, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        v.push_back((uint8_t)b);
}

// Distinct configuration values in ascending order. The position in this list is the descriptor
// index a host asks for: nodes with values 2, 1, 1 give {1, 2}, so index 0 names configuration 1.
std::vector<uint8_t> configuration_values()
{
    std::set<uint8_t> s;
    for (auto &[index, c] : ugadget_sim::nodes())
        s.insert((uint8_t)c.ConfigurationValue);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> device_descriptor(uint32_t speed)
{
    // Class bytes EF 02 01 announce interface associations, needed for a device with several
    // functions. The 1, 2, 3 near the end are the string indexes that string_descriptor() serves;
    // the zeros are patched below.
    std::vector<uint8_t> d = {18, 0x01, 0, 0, 0xEF, 0x02, 0x01, 64, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};
    put16(d, 2, speed == 5 ? 0x0320 : 0x0200);
    if (speed == 5)
        d[7] = 9; // 2^9 = 512
    put16(d, 8, g_vid);
    put16(d, 10, g_pid);
    put16(d, 12, g_bcd);
    d[17] = (uint8_t)configuration_values().size();
    return d;
}

// The audio function (microphone and speaker, 48 kHz 16-bit mono) from interface `first`.
std::vector<uint8_t> uac_block(uint8_t first, uint32_t speed)
{
    // Control, microphone and speaker take three consecutive numbers. uac_node_of() and the
    // SET_INTERFACE branch of standard() rely on this order.
    const uint8_t ac = first, mic = first + 1, spk = first + 2;
    std::vector<uint8_t> v;
    append(v, {9, 0x04, ac, 0, 0, 0x01, 0x01, 0x00, 0});
    // The 70 is the total length of this header and the six unit descriptors after it: 10 + 12 + 9
    // + 9 + 12 + 9 + 9. Adding or resizing a unit means changing it.
    append(v, {10, 0x24, 0x01, 0x00, 0x01, 70, 0, 2, mic, spk});
    // Units are chained by source id: 1 feeds 2 feeds 3 for the microphone, 4 feeds 5 feeds 6 for
    // the speaker.
    append(v, {12, 0x24, 0x02, 1, 0x01, 0x02, 0, 1, 0x00, 0x00, 0, 0}); // microphone in
    append(v, {9, 0x24, 0x06, 2, 1, 1, 0x03, 0x00, 0});                 // mute, volume
    append(v, {9, 0x24, 0x03, 3, 0x01, 0x01, 0, 2, 0});                 // to USB
    append(v, {12, 0x24, 0x02, 4, 0x01, 0x01, 0, 1, 0x00, 0x00, 0, 0}); // from USB
    append(v, {9, 0x24, 0x06, 5, 4, 1, 0x03, 0x00, 0});
    append(v, {9, 0x24, 0x03, 6, 0x01, 0x03, 0, 5, 0}); // speaker out
    // Both choices mean one packet per millisecond: full speed counts 1 ms frames, the faster
    // speeds count 2^(4-1) = 8 microframes of 125 us.
    const uint8_t interval = speed == 2 ? 1 : 4;
    for (int dir = 0; dir < 2; dir++) {
        const uint8_t intf = dir ? spk : mic;
        // Alternate 0 has no endpoint and so uses no bandwidth; alternate 1 carries the
        // isochronous endpoint. That is why selecting a nonzero alternate means the stream is on.
        append(v, {9, 0x04, intf, 0, 0, 0x01, 0x02, 0x00, 0});
        append(v, {9, 0x04, intf, 1, 1, 0x01, 0x02, 0x00, 0});
        append(v, {7, 0x24, 0x01, dir ? 4 : 3, 1, 0x01, 0x00});
        // The sample rate is three little-endian bytes: 0x00BB80 = 48000.
        append(v, {11, 0x24, 0x02, 0x01, 1, 2, 16, 1, 0x80, 0xBB, 0x00});
        // The packet size 0x60 is 96 bytes, which is 48 samples of 2 bytes for each millisecond.
        append(v, {9, 0x05, dir ? 0x0B : 0x8A, dir ? 0x09 : 0x05, 0x60, 0x00, interval, 0, 0});
        // At super speed the companion descriptor must directly follow its endpoint; it repeats
        // the 96 bytes per interval.
        if (speed == 5)
            append(v, {6, 0x30, 0, 0, 0x60, 0x00});
        append(v, {7, 0x25, 0x01, 0x01, 0, 0, 0});
    }
    return v;
}

// Configuration descriptor for the configuration at `index`; empty when there is none.
std::vector<uint8_t> configuration_descriptor(uint32_t speed, uint8_t index)
{
    auto values = configuration_values();
    // The index is a position in the sorted list, not a configuration value. The empty result
    // becomes a stall in standard().
    if (index >= values.size())
        return {};
    const uint8_t value = values[index];
    // Total length and interface count stay 0 here and are filled in at the end. The power byte
    // counts 8 mA units at super speed and 2 mA units below: 0x70 is 896 mA, 0xFA is 500 mA.
    std::vector<uint8_t> d = {9, 0x02, 0, 0, 0, value, 0, 0x80, (uint8_t)(speed == 5 ? 0x70 : 0xFA)};
    auto nodes = ugadget_sim::nodes();
    // Puts the blocks in order of their interface numbers, whatever order the nodes come in.
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) {
        return a.second.streaming_intf < b.second.streaming_intf;
    });
    bool uac = false;
    for (auto &[index_, c] : nodes) {
        if (c.ConfigurationValue != value)
            continue;
        auto block = ugadget_sim::descriptor_block(index_, speed);
        d.insert(d.end(), block.begin(), block.end());
        // One video node with audio enabled is enough to add the audio function to this
        // configuration.
        uac |= c.uac_enable != 0;
    }
    // Steps from descriptor to descriptor by the length byte, starting after the 9-byte header. A
    // length below 2 ends the walk, since 0 would never advance. The set counts an interface once
    // however many alternate settings it has.
    std::set<uint8_t> interfaces;
    for (size_t i = 9; i + 2 < d.size() && d[i] >= 2; i += d[i])
        if (d[i + 1] == 0x04)
            interfaces.insert(d[i + 2]);
    if (uac) {
        for (auto &[n, cfg] : ugadget_sim::uac_nodes()) {
            if (cfg != value)
                continue;
            // Audio follows the highest video interface: with video on 0 and 1 it gets 2, 3 and 4.
            const uint8_t first = interfaces.empty() ? 0 : *interfaces.rbegin() + 1;
            auto block = uac_block(first, speed);
            d.insert(d.end(), block.begin(), block.end());
            interfaces.insert({first, (uint8_t)(first + 1), (uint8_t)(first + 2)});
            // A configuration gets at most one audio function.
            break;
        }
    }
    put16(d, 2, (uint32_t)d.size());
    d[4] = (uint8_t)interfaces.size();
    return d;
}

std::vector<uint8_t> string_descriptor(uint8_t index)
{
    // Index 0 is the list of languages; it holds the single code 0x0409, US English.
    if (index == 0)
        return {4, 0x03, 0x09, 0x04};
    std::string s;
    if (index == 1)
        s = "KRV";
    else if (index == 2)
        s = "USB Camera";
    else if (index == 3) {
        // The serial number is the first non-empty one among the nodes; with none set, the
        // descriptor is just its 2-byte header.
        auto nodes = ugadget_sim::nodes();
        for (auto &[n, c] : nodes) {
            s = ugadget_sim::serial_string(n);
            if (!s.empty())
                break;
        }
    } else
        return {};
    // Each character takes two bytes, the second one 0, so ten characters give a length of 22. The
    // length is a single byte, which limits a string to 126 characters.
    std::vector<uint8_t> d = {(uint8_t)(2 + 2 * s.size()), 0x03};
    for (char ch : s)
        append(d, {(uint8_t)ch, 0});
    return d;
}

// The node whose video function owns interface `intf` in the current configuration.
int uvc_node_of(uint8_t intf)
{
    for (auto &[index, c] : ugadget_sim::nodes()) {
        // Needs g_mutex held by the caller, since it reads the current configuration.
        if (g_configuration && c.ConfigurationValue != g_configuration)
            continue;
        if (c.control_intf == intf || c.streaming_intf == intf)
            return index;
    }
    return -1;
}

// The audio node of the current configuration and the audio function's first interface.
int uac_node_of(uint8_t intf, uint8_t *first)
{
    const uint8_t cfg = g_configuration ? g_configuration : 1;
    auto values = configuration_values();
    auto it = std::find(values.begin(), values.end(), cfg);
    if (it == values.end())
        return -1;
    // The audio interface numbers depend on the video blocks in front of them, so the descriptor
    // is built again and searched instead of storing the numbers.
    auto d = configuration_descriptor(3, (uint8_t)(it - values.begin()));
    for (size_t i = 9; i + 6 < d.size() && d[i] >= 2; i += d[i]) {
        // Class 1 with subclass 1 is the audio control interface, the first of the three.
        if (d[i + 1] == 0x04 && d[i + 5] == 0x01 && d[i + 6] == 0x01) {
            *first = d[i + 2];
            // With the control interface at 2, numbers 2 to 4 belong to the audio function. Here
            // *first is already set although the result is -1, so callers test the node before
            // using it.
            if (intf < *first || intf > *first + 2)
                return -1;
            for (auto &[n, c] : ugadget_sim::uac_nodes())
                if (c == cfg)
                    return n;
        }
    }
    return -1;
}

void uac_event(int node, int event, const void *data, size_t len)
{
    ugadget_sim::queue_event(node, kUacBase + event, data, len);
}

// Video nodes receive the event with its data; audio nodes receive only the matching connect or
// disconnect, where any type other than UVC_EVENT_CONNECT counts as a disconnect.
void uvc_event_all(uint32_t type, const void *data, size_t len)
{
    for (auto &[index, c] : ugadget_sim::nodes())
        ugadget_sim::queue_event(index, type, data, len);
    for (auto &[index, c] : ugadget_sim::uac_nodes())
        ugadget_sim::queue_event(index, kUacBase + (type == UVC_EVENT_CONNECT ? UAC_CONNECT : UAC_DISCONNECT),
                                 nullptr, 0);
}

// Gives a standard request to the video node as a SETUP event, as the driver forwards the
// requests the library acts on, and waits until the library handled it.
void forward_setup(int node, const uint8_t *s)
{
    // The count is taken before the request so the new event can be told from older ones. If
    // nothing was queued there is nothing to wait for. The outcome of the wait is not passed on:
    // after at most 2 s the standard request completes anyway.
    const uint64_t before = ugadget_sim::events_queued(node);
    ugadget_sim::host_setup(node, s);
    if (ugadget_sim::events_queued(node) > before)
        ugadget_sim::wait_handled(node, before + 1, 2000);
}

// Runs with g_mutex held by control(). The OUT data is ignored, as no request handled here uses
// it.
result standard(const uint8_t *s, const std::vector<uint8_t> &)
{
    const uint8_t type = s[0], req = s[1];
    const uint16_t value = s[2] | s[3] << 8, index = s[4] | s[5] << 8, length = s[6] | s[7] << 8;
    // Turns an empty answer into a stall and cuts a longer one to wLength. Hosts depend on the
    // cut: they usually read 9 bytes of a configuration descriptor first to learn its total
    // length.
    auto in = [&](std::vector<uint8_t> d) {
        if (d.empty())
            return result{1, {}};
        if (d.size() > length)
            d.resize(length);
        return result{0, d};
    };
    switch (req) {
    case 0x00: // GET_STATUS
        return in({0, 0});
    case 0x01: // CLEAR_FEATURE
        // Only a halt cleared on an endpoint (recipient 2) concerns the library; for other
        // recipients the request just succeeds.
        if ((type & 0x1F) == 0x02)
            for (auto &[n, c] : ugadget_sim::nodes())
                if (!g_configuration || c.ConfigurationValue == g_configuration)
                    forward_setup(n, s);
        return {0, {}};
    case 0x03: // SET_FEATURE
    case 0x05: // SET_ADDRESS
        return {0, {}};
    case 0x06: { // GET_DESCRIPTOR
        const uint8_t dtype = value >> 8, dindex = value & 0xFF;
        if (!(type & 0x80))
            return {1, {}};
        switch (dtype) {
        case 0x01: return in(device_descriptor(g_speed));
        case 0x02: return in(configuration_descriptor(g_speed, dindex));
        case 0x03: return in(string_descriptor(dindex));
        case 0x06: { // device qualifier: only below super speed
            if (g_speed == 5)
                return {1, {}};
            auto d = device_descriptor(g_speed);
            // Full and high speed share one device descriptor here, so the values for the other
            // speed can be copied from the current one.
            return in({10, 0x06, d[2], d[3], d[4], d[5], d[6], d[7], d[17], 0});
        }
        case 0x0F: { // BOS: USB 2.0 extension and super-speed capability
            if (g_speed != 5)
                return {1, {}};
            // The total of 22 is the 5-byte header plus capabilities of 7 and 10 bytes.
            return in({5, 0x0F, 22, 0, 2, 7, 0x10, 0x02, 0x02, 0, 0, 0, 10, 0x10, 0x03, 0x00,
                       0x0E, 0x00, 0x01, 0x0A, 0xFF, 0x07});
        }
        default: return {1, {}};
        }
    }
    case 0x08: // GET_CONFIGURATION
        return in({g_configuration});
    case 0x09: { // SET_CONFIGURATION
        auto values = configuration_values();
        // Value 0 is accepted without a lookup and returns the device to the unconfigured state.
        if (value && std::find(values.begin(), values.end(), value) == values.end())
            return {1, {}};
        g_configuration = (uint8_t)value;
        // A new configuration puts every interface back to alternate 0.
        g_alt.clear();
        // Value 0 is forwarded to all nodes, any other value only to the nodes of the chosen
        // configuration.
        for (auto &[n, c] : ugadget_sim::nodes())
            if (!value || c.ConfigurationValue == value)
                forward_setup(n, s);
        return {0, {}};
    }
    case 0x0A: // GET_INTERFACE
        return in({g_alt[index & 0xFF]});
    case 0x0B: { // SET_INTERFACE
        const uint8_t intf = index & 0xFF, alt = value & 0xFF;
        g_alt[intf] = alt;
        // Video ownership is tried first and audio second. An interface that neither owns still
        // succeeds, without an event.
        int node = uvc_node_of(intf);
        if (node >= 0) {
            forward_setup(node, s);
            return {0, {}};
        }
        uint8_t first = 0;
        node = uac_node_of(intf, &first);
        // With the audio control interface at 2, alternate 1 on interface 3 sends UAC_MIC_ON and
        // alternate 0 sends UAC_MIC_OFF.
        if (node >= 0 && intf == first + 1)
            uac_event(node, alt ? UAC_MIC_ON : UAC_MIC_OFF, nullptr, 0);
        else if (node >= 0 && intf == first + 2)
            uac_event(node, alt ? UAC_SPK_ON : UAC_SPK_OFF, nullptr, 0);
        return {0, {}};
    }
    default:
        return {1, {}};
    }
}

// Audio class requests to a feature unit, answered by the driver itself.
result uac_class(int node, const uint8_t *s, const std::vector<uint8_t> &out)
{
    // The raw request is reported before it is checked, so the node also sees requests that are
    // stalled below. Nothing waits for this event.
    uac_event(node, UAC_SETUP, s, 8);
    // The control selector is the high byte of wValue (1 mute, 2 volume) and the unit id the high
    // byte of wIndex.
    const uint8_t req = s[1], cs = s[3], unit = s[5];
    const uint16_t length = s[6] | s[7] << 8;
    if (unit != 2 && unit != 5)
        return {1, {}};
    // The first access creates the unit with its default range, so no setup step is needed.
    feature_unit &fu = g_fu[unit];
    const bool mic = unit == 2;
    if (req == 0x01) { // SET_CUR
        if (cs == 1 && out.size() >= 1) {
            fu.mute = out[0];
            uac_event(node, mic ? UAC_MIC_MUTE : UAC_SPK_MUTE, &fu.mute, 1);
            return {0, {}};
        }
        if (cs == 2 && out.size() >= 2) {
            // Bytes 00 F6 form 0xF600, which is -2560 as a signed value, or -10 dB.
            fu.volume = (int16_t)(out[0] | out[1] << 8);
            uac_event(node, mic ? UAC_MIC_VOLUME : UAC_SPK_VOLUME, &fu.volume, 2);
            return {0, {}};
        }
        return {1, {}};
    }
    std::vector<uint8_t> d;
    if (cs == 1 && req == 0x81) {
        d = {fu.mute};
    } else if (cs == 2) {
        // Requests 0x81 to 0x84 read the current value, minimum, maximum and resolution; the check
        // below rejects the others before the 0 is used.
        int16_t v = req == 0x81 ? fu.volume : req == 0x82 ? fu.vmin : req == 0x83 ? fu.vmax
                                            : req == 0x84 ? fu.vres : 0;
        if (req < 0x81 || req > 0x84)
            return {1, {}};
        d = {(uint8_t)(v & 0xFF), (uint8_t)((uint16_t)v >> 8)};
    } else {
        return {1, {}};
    }
    if (d.size() > length)
        d.resize(length);
    return {0, d};
}

// Video class requests: the library answers through the node. The driver hands the SETUP
// to the library and waits until it is handled; an IN request is answered by the response the
// library sent (or by its EP0 data transfer), a response of length -1 stalls. The OUT data is
// offered for the library's own EP0 receive first; what the library did not take arrives as
// a DATA event, which is never answered.
result uvc_class(int node, const uint8_t *s, const std::vector<uint8_t> &out, int timeout_ms)
{
    const uint16_t length = s[6] | s[7] << 8;
    const bool in = s[0] & 0x80;
    // Bytes beyond wLength are dropped, so the library never sees more than the SETUP announced.
    const std::vector<uint8_t> data(out.begin(), out.begin() + std::min<size_t>(out.size(), length));
    // Discards what an earlier transfer left behind, which could otherwise be returned as the
    // answer to this one.
    ugadget_sim::take_ep0_sent(node);
    ugadget_sim::set_ep0_out(node, in ? std::vector<uint8_t>{} : data);
    // Both counters must be read before host_setup(): the library's thread may answer at once, and
    // that answer would then look old.
    const size_t seen = ugadget_sim::response_count(node);
    const uint64_t before = ugadget_sim::events_queued(node);
    ugadget_sim::host_setup(node, s);
    if (ugadget_sim::events_queued(node) == before ||
        !ugadget_sim::wait_handled(node, before + 1, timeout_ms))
        return {2, {}};
    uvc_request_data r{};
    // The event is already handled, so a response either exists by now or will not be waited for;
    // hence the 0.
    const bool answered = ugadget_sim::response_count(node) > seen &&
                          ugadget_sim::wait_response(node, seen, 0, &r);
    if (answered && r.length < 0) {
        ugadget_sim::set_ep0_out(node, {});
        return {1, {}};
    }
    if (in) {
        if (answered) {
            // Three limits apply: what the library claims to send, what the host asked for, and
            // the size of the response buffer.
            size_t n = std::min<size_t>({(size_t)std::max(r.length, 0), (size_t)length, sizeof r.data});
            return {0, std::vector<uint8_t>(r.data, r.data + n)};
        }
        auto sent = ugadget_sim::take_ep0_sent(node);
        if (!sent.empty()) {
            if (sent.size() > length)
                sent.resize(length);
            return {0, sent};
        }
        // Handled, but with neither a response nor an EP0 transfer: reported as no answer, not as
        // a stall.
        return {2, {}};
    }
    // Nothing is left to deliver when there was no data stage or the library read the data itself.
    if (length == 0 || ugadget_sim::ep0_out_pending(node) == 0)
        return {0, {}};
    // The offer is withdrawn before the DATA event is queued, so the same bytes cannot also be
    // taken through EP0.
    ugadget_sim::set_ep0_out(node, {});
    const uint64_t data_before = ugadget_sim::events_queued(node);
    ugadget_sim::host_data(node, s, data.data(), (int32_t)std::min<size_t>(data.size(), 52));
    if (!ugadget_sim::wait_handled(node, data_before + 1, timeout_ms))
        return {2, {}};
    return {0, {}};
}

// Polled by both the accept loop and serve(), which wake at least every 100 ms while idle to look
// at it.
std::atomic<bool> g_stop{false};
std::thread g_thread;
int g_listen_fd = -1;

// A stream may deliver a frame in pieces, so this reads until n bytes are in. End of stream and
// errors both return false, and serve() then drops the connection.
bool read_all(int fd, void *p, size_t n)
{
    auto *b = static_cast<uint8_t *>(p);
    while (n) {
        ssize_t r = ::read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= r;
    }
    return true;
}

bool write_all(int fd, const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    while (n) {
        // Without MSG_NOSIGNAL a client that closed early would end the whole process with
        // SIGPIPE.
        ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= r;
    }
    return true;
}

bool answer(int fd, uint8_t status, const std::vector<uint8_t> &data)
{
    // The length goes out little-endian whatever the host's byte order: 300 becomes 2C 01 00 00.
    uint8_t h[5] = {status, (uint8_t)(data.size() & 0xFF), (uint8_t)(data.size() >> 8),
                    (uint8_t)(data.size() >> 16), (uint8_t)(data.size() >> 24)};
    return write_all(fd, h, 5) && (data.empty() || write_all(fd, data.data(), data.size()));
}

// Handles one client until it closes, a read or write fails, a frame is too long or stop() is
// called. Returning is what ends the connection; the caller closes the descriptor.
void serve(int fd)
{
    // Counts the packets already passed on for each node. It lives as long as the connection, so a
    // new client starts again from the first packet.
    std::map<int, size_t> status_seen;
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        uint8_t h[5];
        if (!read_all(fd, h, 5))
            return;
        const uint32_t len = h[1] | h[2] << 8 | h[3] << 16 | (uint32_t)h[4] << 24;
        // Checked before the buffer is allocated, so the length field cannot demand more than 64
        // KiB.
        if (len > 65536)
            return;
        std::vector<uint8_t> payload(len);
        if (len && !read_all(fd, payload.data(), len))
            return;
        bool ok = true;
        switch (h[0]) {
        case 'C': {
            // A payload shorter than 4 bytes leaves 0, which the check below refuses.
            uint32_t speed = 0;
            if (len >= 4)
                memcpy(&speed, payload.data(), 4);
            if (speed != 2 && speed != 3 && speed != 5) {
                ok = answer(fd, 2, {});
                break;
            }
            connect(speed);
            ok = answer(fd, 0, {});
            break;
        }
        case 'D':
            disconnect();
            ok = answer(fd, 0, {});
            break;
        case 'X': {
            if (len < 8) {
                ok = answer(fd, 2, {});
                break;
            }
            result r = control(payload.data(), {payload.begin() + 8, payload.end()});
            ok = answer(fd, (uint8_t)r.status, r.data);
            break;
        }
        case 'T': {
            std::vector<uint8_t> next;
            bool found = false;
            for (auto &[index, c] : ugadget_sim::nodes()) {
                auto packets = ugadget_sim::status_packets(index);
                // Delivers one packet per request, from the first node that has an unread one.
                if (packets.size() > status_seen[index]) {
                    next = packets[status_seen[index]++];
                    found = true;
                    break;
                }
            }
            ok = answer(fd, found ? 0 : 2, next);
            break;
        }
        case 'F': {
            // Next frame of the streaming interface in the payload's first byte.
            ugadget_sim::frame f;
            int node = -1;
            if (len >= 1) {
                // The lock covers only the lookup, which reads the configuration; frames are
                // fetched without it.
                std::lock_guard<std::mutex> l(g_mutex);
                node = uvc_node_of(payload[0]);
            }
            if (node < 0 ||
                (!ugadget_sim::collected_frame(node, &f) && !ugadget_sim::host_take_frame(node, &f))) {
                ok = answer(fd, 2, {});
                break;
            }
            // A 12-byte header, 8 for the timestamp and 4 for the sequence number, comes before
            // the frame bytes.
            std::vector<uint8_t> out(12);
            memcpy(out.data(), &f.timestamp_us, 8);
            memcpy(out.data() + 8, &f.sequence, 4);
            out.insert(out.end(), f.data.begin(), f.data.end());
            ok = answer(fd, 0, out);
            break;
        }
        case 'N': {
            auto d = string_descriptor(3);
            std::string s;
            // Undoes the two-byte encoding: skips the 2-byte header and keeps the low byte of each
            // character.
            for (size_t i = 2; i + 1 < d.size(); i += 2)
                s.push_back((char)d[i]);
            ok = answer(fd, 0, {s.begin(), s.end()});
            break;
        }
        default:
            ok = answer(fd, 2, {});
        }
        if (!ok)
            return;
    }
}

} // namespace

// Takes effect for device descriptors built afterwards; a host that has already read one keeps its
// copy.
void set_identity(uint16_t vid, uint16_t pid, uint16_t bcd_device)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_vid = vid;
    g_pid = pid;
    g_bcd = bcd_device;
}

void connect(uint32_t speed)
{
    {
        std::lock_guard<std::mutex> l(g_mutex);
        g_speed = speed;
        g_configuration = 0;
        g_alt.clear();
    }
    // The state is set before the event goes out, so a handler reacting to it already finds the
    // new speed. The lock is released by then.
    uvc_event_all(UVC_EVENT_CONNECT, &speed, 4);
}

void disconnect()
{
    {
        std::lock_guard<std::mutex> l(g_mutex);
        g_speed = 0;
        g_configuration = 0;
    }
    uvc_event_all(UVC_EVENT_DISCONNECT, nullptr, 0);
}

// Routes by the type bits of the first SETUP byte: 0x00 is standard and 0x20 is class, so 0xA1 is
// a class request that reads from an interface. Any type or interface without an owner ends in the
// stall at the bottom.
result control(const uint8_t setup[8], const std::vector<uint8_t> &out, int timeout_ms)
{
    std::unique_lock<std::mutex> l(g_mutex);
    if (!g_speed)
        return {2, {}};
    const uint8_t type = setup[0];
    if ((type & 0x60) == 0x00)
        return standard(setup, out);
    if ((type & 0x60) == 0x20 && (type & 0x1F) == 0x01) {
        const uint8_t intf = setup[4];
        int node = uvc_node_of(intf);
        if (node >= 0) {
            l.unlock(); // the library's thread answers meanwhile
            return uvc_class(node, setup, out, timeout_ms);
        }
        uint8_t first = 0;
        node = uac_node_of(intf, &first);
        // The lock stays held here because uac_class() changes g_fu and never waits for the
        // library.
        if (node >= 0)
            return uac_class(node, setup, out);
    }
    if ((type & 0x60) == 0x20 && (type & 0x1F) != 0x01) {
        // Class requests to other recipients go to the video function, which refuses them.
        for (auto &[n, c] : ugadget_sim::nodes()) {
            if (g_configuration && c.ConfigurationValue != g_configuration)
                continue;
            // Only the first node of the active configuration is asked; the return ends the loop,
            // so the lock is released once.
            l.unlock();
            return uvc_class(n, setup, out, timeout_ms);
        }
    }
    return {1, {}};
}

int listen(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero.
    if (path.size() >= sizeof a.sun_path) {
        ::close(fd);
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind() fail.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(fd, 1) < 0) {
        ::close(fd);
        return -1;
    }
    // An earlier stop() leaves the flag true, and the new thread would exit at once, so it is
    // reset before the thread starts.
    g_stop = false;
    g_listen_fd = fd;
    g_thread = std::thread([fd] {
        while (!g_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Serving on the accepting thread is what keeps it to one host at a time; the next
            // client waits in the backlog.
            serve(c);
            ::close(c);
        }
    });
    return 0;
}

// The thread is joined before the listening socket is closed, because it still polls that
// descriptor. A transfer in progress is finished first, so this can take longer than the 100 ms
// poll. It does nothing if listen() was never called.
void stop()
{
    g_stop = true;
    if (g_thread.joinable())
        g_thread.join();
    if (g_listen_fd >= 0)
        ::close(g_listen_fd);
    g_listen_fd = -1;
}

} // namespace ugadget_host
