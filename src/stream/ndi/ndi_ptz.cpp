// PTZ control from NDI receivers: each metadata text is one XML element whose name says what
// to do; it becomes VISCA frames sent to the camera's own command port, where the network
// command interpreter runs them like those of any UDP client.
#include "stream/ndi/ndi_ptz.h"

#include "stream/ndi/ndi_internal.h"
#include "stream/ndi/ndi_sender.h"

#include "krv_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Turns the XML metadata of NDI receivers into VISCA frames for the camera. ndi_ptz_main waits for
// a receiver, captures one message at a time and hands its text to ndi_ptz_handle_metadata, which
// looks the root element's name up in kElements and calls the row's handler. A handler that has a
// command to give builds its frame and passes it to send, which uses the replacement sink when one
// is set and otherwise the loopback UDP port. The zoom speed, the pan and tilt speeds and the
// manual focus position are remembered, so a repeated value is not sent again.
#define LOG_TAG "NDI"

namespace
{

constexpr uint16_t kViscaLoopbackPort = 1259;

// What the PTZ thread remembers for the life of the process.
float pan_last_val = 0, tilt_last_val = 0;
float g_zoom_speed_last = 0;
int g_focus_last = 0;
int g_onepush_count = 0;

int (*g_frame_sink)(const uint8_t *frame, int len) = nullptr;

typedef rapidxml::xml_node<char> node_t;

float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The fallback stands only for a missing attribute; a value that is present but has no number at
// its start reads as 0.
float number(const node_t *n, const char *name, float fallback)
{
    const rapidxml::xml_attribute<char> *a = n->first_attribute(name);
    return a ? strtof(a->value(), nullptr) : fallback;
}

// An index attribute as a decimal integer; the fallback when it is missing.
long index_of(const node_t *n, long fallback)
{
    const rapidxml::xml_attribute<char> *a = n->first_attribute("index");
    if (!a)
        return fallback;
    return strtol(a->value(), nullptr, 10);
}

const char *text(const node_t *n, const char *name)
{
    const rapidxml::xml_attribute<char> *a = n->first_attribute(name);
    return a ? a->value() : nullptr;
}

void send(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> f(bytes);
    (g_frame_sink ? g_frame_sink : ndi_ptz_send_visca)(f.data(), (int)f.size());
}

// Speed digit of a zoom or focus speed: the first step the value does not exceed.
int step_of(double v, const double *steps, int count, int first)
{
    // The steps must be in ascending order. With kZoomSteps and first 0, 0.5 exceeds 0.48 but not
    // 0.60, the step at index 4, so the digit is 4; a value above the last step gives first +
    // count, for example 7 at full speed.
    for (int i = 0; i < count; i++)
        if (v <= steps[i])
            return first + i;
    return first + count;
}

const double kZoomSteps[] = {0.12, 0.24, 0.36, 0.48, 0.60, 0.72, 0.84};
// Six steps counted from 1 give digits 1 to 7, while the seven zoom steps counted from 0 give 0 to
// 7.
const double kFocusSteps[] = {0.14, 0.28, 0.42, 0.57, 0.71, 0.85};

void zoom_speed(const node_t *n)
{
    float v = clampf(number(n, "zoom_speed", 0), -1, 1);
    // The remembered speed starts at 0, so a stop that arrives before a movement sends nothing.
    if (v == g_zoom_speed_last)
        return;
    g_zoom_speed_last = v;
    if (v == 0) {
        send({0x81, 0x01, 0x04, 0x07, 0x00, 0xFF});
        return;
    }
    int p = step_of(std::fabs((double)v), kZoomSteps, 7, 0);
    // The high digit is the direction (2 for positive, 3 for negative) and the low digit the
    // speed: 0.5 gives 0x24, -1 gives 0x37.
    send({0x81, 0x01, 0x04, 0x07, (uint8_t)((v > 0 ? 0x20 : 0x30) | p), 0xFF});
}

void pan_tilt_speed(const node_t *n)
{
    float pan = clampf(number(n, "pan_speed", 0), -1, 1);
    float tilt = clampf(number(n, "tilt_speed", 0), -1, 1);
    if (pan == pan_last_val && tilt == tilt_last_val) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "t_pan == pan_last_val && t_tilt == tilt_last_val\n");
        return;
    }
    pan_last_val = pan;
    tilt_last_val = tilt;
    // Cuts the speeds to hundredths; adding 0.005 first makes a positive value round to the
    // nearest, so 0.256 becomes 0.26.
    double P = std::trunc(((double)pan + 0.005) * 100) / 100;
    double T = std::trunc(((double)tilt + 0.005) * 100) / 100;
    // Scales the hundredths to the VISCA ranges, pan 0 to 24 and tilt 0 to 20: 0.5 is 50
    // hundredths, which gives 50 * 0.24 = 12 for pan and 50 * 0.2 = 10 for tilt.
    int vv = (int)((int)(std::fabs(P) / 0.01) * 0.24), ww = (int)((int)(std::fabs(T) / 0.01) * 0.2);
    uint8_t V = (uint8_t)(vv < 0 ? 0 : vv > 24 ? 24 : vv), W = (uint8_t)(ww < 0 ? 0 : ww > 20 ? 20 : ww);
    // One possible direction: when it applies, its log text, the two speeds and the VISCA
    // direction codes, x for pan (1 left, 2 right, 3 still) and y for tilt (1 up, 2 down, 3
    // still).
    struct choice {
        bool match;
        const char *log;
        uint8_t v, w, x, y;
    };
    // P > 0 is left, T > 0 is up; the first choice that matches wins.
    const choice kChoices[] = {
        {P == 0 && T == 0, "#### PTZ Stop", 0x03, 0x03, 0x03, 0x03},
        {P > 0 && P <= 1 && T == 0, "#### PTZ Left", V, 0x00, 0x01, 0x03},
        {P >= -1 && P < 0 && T == 0, "#### PTZ Right", V, 0x00, 0x02, 0x03},
        {P == 0 && T > 0 && T <= 1, "#### PTZ Up", 0x00, W, 0x03, 0x01},
        {P == 0 && T >= -1 && T < 0, "#### PTZ Down", 0x00, W, 0x03, 0x02},
        {P > 0 && P < 1 && T > 0 && T < 1, "#### PTZ Left Up", V, W, 0x01, 0x01},
        {P > -1 && P < 0 && T > 0 && T < 1, "#### PTZ Right Up", V, W, 0x02, 0x01},
        {P > 0 && P < 1 && T > -1 && T < 0, "#### PTZ Left Down", V, W, 0x01, 0x02},
        {P > -1 && P < 0 && T > -1 && T < 0, "#### PTZ Right Down", V, W, 0x02, 0x02},
    };
    for (const choice &c : kChoices)
        if (c.match) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", c.log);
            send({0x81, 0x01, 0x06, 0x01, c.v, c.w, c.x, c.y, 0xFF});
            return;
        }
}

void pan_tilt(const node_t *n)
{
    float pan = clampf(number(n, "pan", 0), -1, 1), tilt = clampf(number(n, "tilt", 0), -1, 1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Move Pan, Tilt to speed = [%1.2f, %1.2f]\n", pan, tilt);
    if (pan == 0 && tilt == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#### PTZ Home\n");
        send({0x81, 0x01, 0x06, 0x04, 0xFF});
    }
}

void store_preset(const node_t *n)
{
    long index = index_of(n, 0);
    // The index travels in one byte, so a value outside 0 to 255 is ignored rather than cut to its
    // low eight bits.
    if (index < 0 || index > 255)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Store preset = %ld\n", index);
    send({0x81, 0x01, 0x04, 0x3F, 0x01, (uint8_t)index, 0xFF});
}

void recall_preset(const node_t *n)
{
    long index = index_of(n, 0);
    float speed = clampf(number(n, "speed", 1), 0, 1);
    if (index < 0 || index > 99)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Recall preset = %ld at speed = %1.2f\n", index, speed);
    send({0x81, 0x01, 0x04, 0x3F, 0x02, (uint8_t)index, 0xFF});
}

void flip(const node_t *n)
{
    const char *v = text(n, "enabled");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Flip camera = %s\n", v && strcasecmp(v, "true") == 0 ? "true" : "false");
}

void focus(const node_t *n)
{
    const char *mode = text(n, "mode");
    // A missing mode, or one other than "manual" (the case counts), means auto focus.
    if (!mode || strcmp(mode, "manual") != 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Auto focus on.\n");
        send({0x81, 0x01, 0x04, 0x38, 0x02, 0xFF});
        return;
    }
    float distance = clampf(number(n, "distance", 0.5f), 0, 1);
    send({0x81, 0x01, 0x04, 0x38, 0x03, 0xFF});
    // Scales 0 to 1 in hundredths to 0 to 5180: distance 0.5 gives 50 * 51.8 = 2590, or 0x0A1E,
    // sent below as the four half-bytes 0, A, 1, E.
    int pos = (int)((int)((double)distance / 0.01) * 51.8);
    pos = pos < 0 ? 0 : pos > 5180 ? 5180 : pos;
    // The manual-mode frame has gone out already, so an unchanged position still leaves auto
    // focus; just the move is skipped.
    if (pos == g_focus_last)
        return;
    g_focus_last = pos;
    send({0x81, 0x0A, 0x04, 0x48, 0x05, (uint8_t)(pos >> 12 & 15), (uint8_t)(pos >> 8 & 15),
          (uint8_t)(pos >> 4 & 15), (uint8_t)(pos & 15), 0xFF});
}

void focus_speed(const node_t *n)
{
    float v = clampf(number(n, "distance", 0), -1, 1);
    // Manual focus is selected first, even for a stop, so that auto focus does not move the lens
    // against the command.
    send({0x81, 0x01, 0x04, 0x38, 0x03, 0xFF});
    if (v == 0) {
        send({0x81, 0x01, 0x04, 0x08, 0x00, 0xFF});
        return;
    }
    int p = step_of(std::fabs((double)v), kFocusSteps, 6, 1);
    send({0x81, 0x01, 0x04, 0x08, (uint8_t)((v > 0 ? 0x20 : 0x30) | p), 0xFF});
}

void white_balance(const node_t *n)
{
    const char *mode = text(n, "mode");
    int m = 0;
    if (mode && strcmp(mode, "indoor") == 0) {
        m = 1;
    } else if (mode && strcmp(mode, "outdoor") == 0) {
        m = 2;
    } else if (mode && (strcmp(mode, "one_shot") == 0 || strcmp(mode, "one_push") == 0)) {
        // Requests alternate: the first selects one-push mode, the next triggers it, the one after
        // selects the mode again.
        if (g_onepush_count == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "switch onepush wbmode\n");
            send({0x81, 0x01, 0x04, 0x35, 0x03, 0xFF});
            g_onepush_count = 1;
        } else {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "onepush wbmode trigger\n");
            send({0x81, 0x01, 0x04, 0x10, 0x05, 0xFF});
            g_onepush_count = 0;
        }
        return;
    } else if (mode && strcmp(mode, "manual") == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "White balance manual: red = %1.2f, blue = %1.2f\n",
                   clampf(number(n, "red", 0.5f), 0, 1), clampf(number(n, "blue", 0.5f), 0, 1));
        return;
    }
    send({0x81, 0x01, 0x04, 0x35, (uint8_t)m, 0xFF});
}

void exposure(const node_t *n)
{
    const char *mode = text(n, "mode");
    if (mode && strcmp(mode, "manual") == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Set exposure into manual mode with value = %1.2f\n",
                   clampf(number(n, "value", 0.5f), 0, 1));
        return;
    }
    send({0x81, 0x01, 0x04, 0x39, 0x00, 0xFF});
}

void zoom(const node_t *n)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Zoom = %1.2f\n", clampf(number(n, "zoom", 0), 0, 1));
}

struct element_row {
    const char *name;
    void (*handle)(const node_t *n);
};

const element_row kElements[] = {
    {"ntk_ptz_zoom", zoom},
    {"ntk_ptz_zoom_speed", zoom_speed},
    {"ntk_ptz_pan_tilt_speed", pan_tilt_speed},
    {"ntk_ptz_pan_tilt", pan_tilt},
    {"ntk_ptz_store_preset", store_preset},
    {"ntk_ptz_recall_preset", recall_preset},
    {"ntk_ptz_flip", flip},
    {"ntk_ptz_focus", focus},
    {"ntk_ptz_focus_speed", focus_speed},
    {"ntk_ptz_white_balance", white_balance},
    {"ntk_ptz_exposure", exposure},
};

} // namespace

int ndi_ptz_send_visca(const uint8_t *frame, int len)
{
    if (!frame || len <= 0)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "socket: %s\n", strerror(errno));
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kViscaLoopbackPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(fd, frame, (size_t)len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // A UDP send reports only that the local stack took the datagram, so a result of 0 does not
    // mean that the interpreter received or ran the frame.
    if (n != len)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sendto 127.0.0.1:%d: %s\n", kViscaLoopbackPort, strerror(errno));
    close(fd);
    return n == len ? 0 : -1;
}

void ndi_ptz_set_frame_sink(int (*sink)(const uint8_t *frame, int len))
{
    g_frame_sink = sink;
}

void ndi_ptz_handle_metadata(const char *text_in, size_t len)
{
    if (!text_in)
        return;
    // rapidxml parses in place: it writes into the text and needs a terminating zero, so it gets a
    // copy of its own. Node names and values point into that copy, which therefore has to live
    // until the handler returns.
    std::vector<char> copy(text_in, text_in + len);
    copy.push_back(0);
    rapidxml::xml_document<char> doc;
    try {
        doc.parse<0>(copy.data());
    } catch (const rapidxml::parse_error &) {
        return; // not XML: dropped
    }
    const node_t *n = doc.first_node();
    if (!n || !n->name())
        return;
    for (const element_row &row : kElements)
        if (strcasecmp(n->name(), row.name) == 0) {
            row.handle(n);
            return;
        }
}

void *ndi_ptz_main(void *)
{
    pthread_setname_np(pthread_self(), "ndi_ptz_main");
    pthread_detach(pthread_self());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter ndi_ptz_main\n");
    // 1 means running; stop_ndi sets 0 to ask for the end, and the 2 below tells it that the loop
    // was left. The thread is detached and cannot be joined, so this flag reports its end instead.
    ndi_ptz_running_flag = 1;
    NDIlib_send_instance_t send_instance = ndi_sender_instance();
    // The capture sleeps until a receiver's message comes, at most kCaptureWaitMs, so the stop
    // (which waits up to a second for this loop) is seen in time; each message handled is
    // followed by the 50 ms pause. Messages come only from receivers: with none connected the
    // thread sleeps until one is (or the stop), and looks once every kIdleLookMs without waiting.
    const uint32_t kCaptureWaitMs = 200;
    const int kIdleLookMs = 1000;
    while (ndi_ptz_running_flag == 1) {
        bool receivers = ndi_wait_for_receivers(ndi_ptz_running_flag, kIdleLookMs);
        if (ndi_ptz_running_flag != 1)
            break;
        NDIlib_metadata_frame_t m{};
        if (NDIlib_send_capture(send_instance, &m, receivers ? kCaptureWaitMs : 0) != NDIlib_frame_type_metadata)
            continue;
        if (m.p_data)
            ndi_ptz_handle_metadata(m.p_data, m.length > 0 ? (size_t)m.length : strlen(m.p_data));
        // Every captured message has to be given back to the library, also one without text.
        NDIlib_send_free_metadata(send_instance, &m);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Comes after the last use of send_instance, because stop_ndi goes on to destroy the sender
    // once it sees 2.
    ndi_ptz_running_flag = 2;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "### level ndi_ptz_main\n");
    return nullptr;
}
