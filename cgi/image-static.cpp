// Image table: picture, exposure, colour, focus, menu and tracking settings of the web page.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "isocket.h"
#include "utils.h"
#include "web_tables.h"

namespace {

using bytes = std::initializer_list<int>;

// The value text as a decimal number (digits only; the empty text is 0). A number too long
// to hold stays at the largest one held, never wraps round to a small one.
bool digits_value(const char *v, unsigned long long *out)
{
    // On false, *out is not written, so callers must test the result before using their number.
    if (v == nullptr || !cgi_all_digits(v))
        return false;
    // Reading stops once the number reaches this bound, so n stays below ten times it and fits
    // easily in 64 bits. The digits left over are dropped, but the number is still far above any
    // field's limit, so a later clamp or range check treats it correctly.
    constexpr unsigned long long kMost = 1000000000000ULL;
    unsigned long long n = 0;
    for (const char *p = v; *p && n < kMost; p++)
        n = n * 10 + static_cast<unsigned>(*p - '0');
    *out = n;
    return true;
}

// A value beyond what its field of the frame carries is sent as the field's largest (the
// camera then holds it to the setting's range), never cut to its low bits: 256 is not 0.
// A one-byte field stops at 0xFE, as 0xFF ends the frame.
constexpr unsigned long long kNibblesMost = 0xFF, kByteMost = 0xFE;

// Chooses the way send_frame sends: with count_refusal attached to the answer, or without looking
// at the answer.
bool g_checked = false;
// Refused frames since the last call of image_frames_checked; it stays 0 while checking is off.
int g_refused = 0;

// The camera's first answer to a command: its acknowledge or completion (90 4y / 90 5y) takes
// it; an error (90 6y ..) or no answer does not.
void count_refusal(int n, void *reply, void *)
{
    const auto *r = static_cast<const unsigned char *>(reply);
    // The length is tested first, so a missing or short reply is counted without being read.
    // Masking with 0xF0 ignores the low four bits: 90 41 FF and 90 52 FF are both accepted, while
    // 90 60 02 FF is counted.
    if (n < 3 || ((r[1] & 0xF0) != 0x40 && (r[1] & 0xF0) != 0x50))
        g_refused++;
}

// Builds prefix, value bytes and the closing 0xFF, which the callers' lists therefore leave out.
// Only the low eight bits of a tail value are sent, so any limit has to be applied before the
// call. The result 1 says that the frame was handed over, not that the camera took it; that shows
// only in g_refused while checking is on.
int send_frame(bytes prefix, std::initializer_list<unsigned long long> tail)
{
    std::vector<unsigned char> f;
    for (int b : prefix)
        f.push_back(static_cast<unsigned char>(b));
    for (unsigned long long b : tail)
        f.push_back(static_cast<unsigned char>(b & 0xFF));
    f.push_back(0xFF);
    if (g_checked)
        send_net_cmd_callback(reinterpret_cast<char *>(f.data()), static_cast<int>(f.size()), nullptr,
                              count_refusal);
    else
        send_net_frame(f.data(), static_cast<int>(f.size()));
    return 1;
}

// prefix 0p 0q FF
int pq(const char *v, bytes prefix)
{
    unsigned long long n;
    if (!digits_value(v, &n))
        return 0;
    // The value travels as two half-bytes, high one first. For "bright", 200 is 0xC8 and gives 88
    // 01 04 A1 00 00 0C 08 FF; 300 is first lowered to 255 and ends in 0F 0F FF. Neither byte can
    // exceed 0x0F, so the full range up to 255 fits without looking like the end of the frame.
    n = std::min(n, kNibblesMost);
    return send_frame(prefix, {(n >> 4) & 0xF, n & 0xF});
}

// prefix v FF
int vb(const char *v, bytes prefix)
{
    unsigned long long n;
    if (!digits_value(v, &n))
        return 0;
    // The value goes out as a single byte: 7 is sent as 07, while 255 and 300 are both sent as FE.
    return send_frame(prefix, {std::min(n, kByteMost)});
}

// prefix x FF, x mapped from the value
int mapped(const char *v, bytes prefix, unsigned long long (*map)(unsigned long long))
{
    unsigned long long n;
    if (!digits_value(v, &n))
        return 0;
    // The limit is applied after the map, because some maps hand unknown values through: flip_map
    // leaves 300 as it is, and FE is sent.
    return send_frame(prefix, {std::min(map(n), kByteMost)});
}

// 0 and 1 become 03 and 02, the bytes image_orientation calls OFF and ON. Other numbers pass
// unchanged, so 2 and 3 work as those bytes directly; 1 and 2 therefore send the same frame.
unsigned long long flip_map(unsigned long long n) { return n == 0 ? 0x03 : n == 1 ? 0x02 : n; }
// Only 1 is translated; 0 stays 00, and 4 gives the same byte as 1.
unsigned long long bw_map(unsigned long long n) { return n == 1 ? 0x04 : n; }
// Here 1 does not switch on: just 2 gives 02, and 0, 1, 3 or larger give 03.
unsigned long long two_on(unsigned long long n) { return n == 2 ? 0x02 : 0x03; }
// Differs from two_on in the value 1, which also gives 02 here.
unsigned long long one_or_two_on(unsigned long long n) { return n == 1 || n == 2 ? 0x02 : 0x03; }
unsigned long long one_is_01(unsigned long long n) { return n == 1 ? 0x01 : 0x00; }

// prefix v FF for 0-254 only
int upto254(const char *v, bytes prefix)
{
    unsigned long long n;
    // Out-of-range values are refused here, not lowered: 255 returns 0 and sends nothing, where vb
    // would send 254. The order of the two tests matters, as n has no value until digits_value
    // succeeds.
    if (!digits_value(v, &n) || n > 254)
        return 0;
    return send_frame(prefix, {n});
}

// Sets both axes with the same commands as "mirror" (0x61) and "flip" (0x66). 0 turns both off, 1
// only 0x66 on, 2 only 0x61 on, 3 both on. Two frames are sent for each accepted value, so the
// outcome does not depend on the earlier state of either axis. Any other number returns 0 before a
// frame is sent.
int image_orientation(const char *v)
{
    unsigned long long n;
    if (!digits_value(v, &n))
        return 0;
    const unsigned long long ON = 0x02, OFF = 0x03;
    switch (n) {
    case 0:
        send_frame({0x88, 0x01, 0x04, 0x61}, {OFF});
        return send_frame({0x88, 0x01, 0x04, 0x66}, {OFF});
    case 1:
        send_frame({0x88, 0x01, 0x04, 0x66}, {ON});
        return send_frame({0x88, 0x01, 0x04, 0x61}, {OFF});
    case 2:
        send_frame({0x88, 0x01, 0x04, 0x61}, {ON});
        return send_frame({0x88, 0x01, 0x04, 0x66}, {OFF});
    case 3:
        send_frame({0x88, 0x01, 0x04, 0x61}, {ON});
        return send_frame({0x88, 0x01, 0x04, 0x66}, {ON});
    default:
        return 0;
    }
}

int onepush_trigger() { return send_frame({0x81, 0x01, 0x04, 0x10}, {0x05}); }

// Accepts a number or a word. Digits are tried first, and empty text counts as 0, so it sends the
// same frame as "auto". The number 48 and the word "trigger" do not select a mode but send the
// one-push trigger frame.
int wbmode(const char *v)
{
    if (v == nullptr)
        return 0;
    unsigned long long n;
    if (digits_value(v, &n))
        return n == 48 ? onepush_trigger() : send_frame({0x81, 0x01, 0x04, 0x35}, {n});
    static const struct {
        const char *word;
        int x;
    } words[] = {{"auto", 0x00}, {"indoor", 0x01}, {"outdoor", 0x02}, {"onepush", 0x03}, {"manual", 0x05}, {"var", 0x20}};
    // The match is exact and case-sensitive: "indoor" sends 81 01 04 35 01 FF, whereas "Indoor"
    // matches nothing and ends in 0.
    for (const auto &w : words)
        if (strcmp(v, w.word) == 0)
            return send_frame({0x81, 0x01, 0x04, 0x35}, {static_cast<unsigned long long>(w.x)});
    if (strcmp(v, "trigger") == 0)
        return onepush_trigger();
    return 0;
}

// Works like wbmode but with command byte 0x39 and no trigger: "iris" and "11" both send 81 01 04
// 39 0B FF. Empty text counts as 0, the same as "auto"; an unknown word returns 0 with nothing
// sent.
int aemode(const char *v)
{
    if (v == nullptr)
        return 0;
    unsigned long long n;
    if (digits_value(v, &n))
        return send_frame({0x81, 0x01, 0x04, 0x39}, {n});
    static const struct {
        const char *word;
        int x;
    } words[] = {{"auto", 0x00},   {"manual", 0x03}, {"shutter", 0x0A}, {"iris", 0x0B},
                 {"bright", 0x0D}, {"wdr", 0x21},    {"spot", 0x10}};
    for (const auto &w : words)
        if (strcmp(v, w.word) == 0)
            return send_frame({0x81, 0x01, 0x04, 0x39}, {static_cast<unsigned long long>(w.x)});
    return 0;
}

int onepush(const char *v)
{
    if (v == nullptr)
        return 0;
    // The number itself is not used: any digits, and also empty text, fire the trigger.
    if (cgi_all_digits(v) || strcmp(v, "trigger") == 0)
        return onepush_trigger();
    return 0;
}

int dhotpixel(const char *v)
{
    (void)v; // digits required, but nothing is sent
    return 0;
}

// 81 0A 04 3F 02 00 kind 03 n k FF
int track_preset(const char *v, int kind)
{
    if (v == nullptr)
        return 0;
    // k tells the camera how to read n: 0 for a numbered preset, 1 for "home", 2 for "live". With
    // kind 01, "5" ends in 01 03 05 00 FF and "home" in 01 03 00 01 FF. Numbers above 254 are
    // refused, since 255 would be the end byte.
    unsigned long long n, k = 0;
    if (digits_value(v, &n)) {
        if (n > 254)
            return 0;
    } else if (strcmp(v, "home") == 0) {
        n = 0, k = 1;
    } else if (strcmp(v, "live") == 0) {
        n = 0, k = 2;
    } else {
        return 0;
    }
    return send_frame({0x81, 0x0A, 0x04, 0x3F, 0x02, 0x00, kind, 0x03}, {n, k});
}

int inversion_mode(const char *v)
{
    unsigned long long n;
    if (!digits_value(v, &n))
        return 0;
    // The value is followed by a fixed zero byte: "1" sends 81 01 04 A4 01 00 FF.
    return send_frame({0x81, 0x01, 0x04, 0xA4}, {n, 0x00});
}

} // namespace

// Clears the count whether switching on or off, so image_frames_refused has to be read before
// checking is switched off again.
void image_frames_checked(bool on)
{
    g_checked = on;
    g_refused = 0;
}

// Counts frames, not settings: one "imageOrientation" value sends two frames and can add 2.
int image_frames_refused() { return g_refused; }

// Pairs a setting's name with the function that sends it; the functions return 0 when they send
// nothing and 1 otherwise. The helper chosen fixes the treatment of large numbers: pq lowers them
// to 255, vb and mapped to 254, and upto254 refuses them. Some names are aliases with the same
// frame, such as "bright" and "luminance", so a change to one usually belongs in the other too.
// The closing null pair marks the end, so new rows go before it.
const image_function image_static_functions[] = {
    {"bright", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0xA1, 0x00, 0x00}); }},
    {"luminance", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0xA1, 0x00, 0x00}); }},
    {"saturation", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0x49, 0x00, 0x00}); }},
    {"contrast", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0xA2, 0x00, 0x00}); }},
    {"sharpness", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0x42, 0x00, 0x00}); }},
    {"hue", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0x4F, 0x00, 0x00}); }},
    {"ldc", [](const char *v) { return vb(v, {0x88, 0x0A, 0x01, 0x19}); }},
    {"flip", [](const char *v) { return mapped(v, {0x88, 0x01, 0x04, 0x66}, flip_map); }},
    {"mirror", [](const char *v) { return mapped(v, {0x88, 0x01, 0x04, 0x61}, flip_map); }},
    {"flipV", [](const char *v) { return mapped(v, {0x88, 0x01, 0x04, 0x66}, flip_map); }},
    {"flipH", [](const char *v) { return mapped(v, {0x88, 0x01, 0x04, 0x61}, flip_map); }},
    {"imageOrientation", image_orientation},
    {"gamma", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x5B}); }},
    {"bwmode", [](const char *v) { return mapped(v, {0x81, 0x01, 0x04, 0x63}, bw_map); }},
    {"blackwhite_mode", [](const char *v) { return mapped(v, {0x81, 0x01, 0x04, 0x63}, bw_map); }},
    {"whiteblack", [](const char *v) { return mapped(v, {0x81, 0x01, 0x04, 0x63}, bw_map); }},
    {"noise2d", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x53}); }},
    {"noise3d", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x54}); }},
    {"dhotpixel", dhotpixel},
    {"style", [](const char *v) { return vb(v, {0x81, 0x0A, 0x01, 0x1C}); }},
    {"awbsens", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0xA9}); }},
    {"colortemp", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x20}); }},
    {"bgain", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x44, 0x00, 0x00}); }},
    {"rgain", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x43, 0x00, 0x00}); }},
    {"bgaintuning", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x13, 0x00, 0x00}); }},
    {"rgaintuning", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x12, 0x00, 0x00}); }},
    {"wb", wbmode},
    {"wbmode", wbmode},
    {"onepush", onepush},
    {"iris", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x4B, 0x00, 0x00}); }},
    {"shutter", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x4A, 0x00, 0x00}); }},
    {"drc", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x25, 0x00, 0x00}); }},
    {"gain", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x0C, 0x00, 0x00}); }},
    {"gainLimit", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x2C}); }},
    {"antiflicker", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x23}); }},
    {"backlight", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x33}); }},
    {"expcomp_level", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x4E, 0x00, 0x00}); }},
    {"expcomp_mode", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x3E}); }},
    {"exposure", aemode},
    {"aemode", aemode},
    {"cambright", [](const char *v) { return pq(v, {0x88, 0x01, 0x04, 0x0D, 0x00, 0x00}); }},
    {"focusmode", [](const char *v) { return mapped(v, {0x88, 0x01, 0x04, 0x38}, flip_map); }},
    {"focusregion", [](const char *v) { return vb(v, {0x88, 0x01, 0x04, 0xAA}); }},
    {"focussense", [](const char *v) { return vb(v, {0x88, 0x01, 0x04, 0x58}); }},
    {"irioicr", [](const char *v) { return vb(v, {0x81, 0x0A, 0x11, 0x66}); }},
    {"imgstyle", [](const char *v) { return vb(v, {0x81, 0x0A, 0x11, 0x63}); }},
    {"removal", [](const char *v) { return vb(v, {0x81, 0x0A, 0x11, 0x62}); }},
    {"wdr", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x51, 0x00, 0x00}); }},
    {"hlcslevel", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x22, 0x33}); }},
    {"blcslevel", [](const char *v) { return pq(v, {0x81, 0x01, 0x04, 0x22, 0x44}); }},
    {"meteringmode", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x3A}); }},
    {"meter", [](const char *v) { return vb(v, {0x81, 0x01, 0x04, 0x3A}); }},
    {"presetfreeze", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0x59}, two_on); }},
    {"presetinspection", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0x34}, two_on); }},
    {"autotrack", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0x54}, two_on); }},
    {"tallymode", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0x47}, two_on); }},
    {"trackbox", [](const char *v) { return vb(v, {0x81, 0x0A, 0x11, 0x56}); }},
    {"trackmode", [](const char *v) { return vb(v, {0x81, 0x0A, 0x01, 0x04, 0x1C}); }},
    {"motionsync", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0x13}, two_on); }},
    {"digitalzoom", [](const char *v) { return vb(v, {0x81, 0x0A, 0x04, 0x57}); }},
    {"inversionMode", inversion_mode},
    {"tof", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x11, 0xA2}, one_or_two_on); }},
    {"displayinfo", [](const char *v) { return mapped(v, {0x81, 0x01, 0x7E, 0x01, 0x18}, one_or_two_on); }},
    {"trackingoverlay", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x04, 0x16}, one_is_01); }},
    {"osdflip", [](const char *v) { return vb(v, {0x81, 0x0B, 0x04, 0x55}); }},
    {"trackdelayenable", [](const char *v) { return mapped(v, {0x81, 0x0A, 0x0F, 0x01, 0x12}, one_is_01); }},
    {"trackdelay", [](const char *v) { return upto254(v, {0x81, 0x0A, 0x0F, 0x01, 0x01}); }},
    {"trackpreset", [](const char *v) { return track_preset(v, 0x00); }},
    {"trackbreak", [](const char *v) { return track_preset(v, 0x01); }},
    {"tracklosspreset", [](const char *v) { return track_preset(v, 0x02); }},
    {"trackloss", [](const char *v) { return upto254(v, {0x81, 0x0A, 0x0F, 0x01, 0x04}); }},
    {"trackcomposition", [](const char *v) { return vb(v, {0x81, 0x0A, 0x0F, 0x01, 0x07}); }},
    {"tracksensitivity", [](const char *v) { return vb(v, {0x81, 0x0A, 0x0F, 0x01, 0x13}); }},
    {"trackzoomlevel", [](const char *v) { return vb(v, {0x81, 0x0A, 0x0F, 0x01, 0x00}); }},
    {nullptr, nullptr},
};
