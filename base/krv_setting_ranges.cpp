/*
 * Judges the text of one setting, named by its file and key, and answers "" when it is acceptable
 * or a short reason when it is not. Two constant tables drive it: RANGES holds numeric bounds,
 * FORMS holds the kind, length and word list of textual values. setting_range_fault looks in
 * RANGES first and falls back to the forms, while setting_form_fault goes straight to them. There
 * form_fault applies the strict rules or, with reading set, hands over to the looser
 * reading_fault. A key found in neither table gets "" as well, so that answer also means "no rule
 * known".
 */
#include "krv_setting_ranges.h"

#include <cstring>
#include <string_view>

namespace {

// Held as int64_t, the type number() fills, so 3000000000 is compared whole and found above
// I32_MAX instead of wrapping.
constexpr int64_t I32_MIN = INT32_MIN, I32_MAX = INT32_MAX;

// The lookups compare these as text, so callers pass the device path as written here; a path
// already moved under KRV_ROOT finds no entry.
const char IMAGE[] = "/data/image.conf";
const char AUDIO[] = "/data/audio.conf";
const char VIDEO[] = "/data/video.conf";
const char NETPORT[] = "/data/netport.conf";
const char RECORD[] = "/data/record.conf";
const char OVERLAY[] = "/data/overlay.conf";
const char NDI[] = "/data/ndi_config.conf";
const char DEVINFO[] = "/data/devinfo.conf";
const char GBDEVICE[] = "/data/gbdevice.conf";
const char PASSWD[] = "/data/passwd.conf";

// Where a file's factory value lies outside the reader's accepted values (the reader then takes
// its default), the range holds it too, so a page can always store what the factory file holds.
const setting_range RANGES[] = {
    {IMAGE, "bright", 0, 100},
    {IMAGE, "saturation", 0, 100},
    {IMAGE, "contrast", 0, 100},
    {IMAGE, "sharpness", 0, 100},
    {IMAGE, "hue", 0, 100},
    {IMAGE, "ldc", 0, 100},
    {IMAGE, "flip", 0, 1},
    {IMAGE, "mirror", 0, 1},

    {AUDIO, "vol_left_in", 0, 59}, // 0 (factory): the reader's default 15
    {AUDIO, "vol_right_in", 0, 59},
    {AUDIO, "adts_flag", 0, 1},
    {AUDIO, "volume_value", 0, 9989}, // the reader adds 10 for the microphone: at most 4 digits

    {VIDEO, "hdmi_sdi", 0, 2},
    {VIDEO, "bps_1", 15, 204800},
    {VIDEO, "bps_2", 15, 204800},
    {VIDEO, "fps_1", 1, 60},
    {VIDEO, "fps_2", 1, 60},
    {VIDEO, "gop_1", 1, 1200},
    {VIDEO, "gop_2", 1, 1200},
    {VIDEO, "imagegrade_1", 0, 6}, // 0 (factory): the reader keeps its default
    {VIDEO, "imagegrade_2", 0, 6},
    {VIDEO, "qfactor_1", 1, 99},
    {VIDEO, "qfactor_2", 1, 99},
    {VIDEO, "slice_en_1", I32_MIN, I32_MAX}, // any number but 1 is off
    {VIDEO, "slice_en_2", I32_MIN, I32_MAX},
    {VIDEO, "slice_mode_1", I32_MIN, I32_MAX},
    {VIDEO, "slice_mode_2", I32_MIN, I32_MAX},
    {VIDEO, "slice_size1", I32_MIN, I32_MAX},
    {VIDEO, "slice_size2", I32_MIN, I32_MAX},

    {NETPORT, "httpport", 1, 65535},
    {NETPORT, "rtspport", 1025, 65535, 554},
    {NETPORT, "ptzport", 1025, 65535},
    {NETPORT, "udpport", 1025, 65535},
    {NETPORT, "visca_addr", 1, 8},
    {NETPORT, "pelcod_addr", 0, 255},
    {NETPORT, "pelcop_addr", 0, 31},
    {NETPORT, "rtsp_auth_en", 0, 1},
    {NETPORT, "rtmp1_en", 0, 1},
    {NETPORT, "rtmp2_en", 0, 1},
    {NETPORT, "rtmp1_video_en", 0, 1},
    {NETPORT, "rtmp1_audio_en", 0, 1},
    {NETPORT, "rtmp2_video_en", 0, 1},
    {NETPORT, "rtmp2_audio_en", 0, 1},
    {NETPORT, "onvif_en", 0, 1},
    {NETPORT, "onvif_auth_en", 0, 1},
    {NETPORT, "mcast_en", 0, 1},
    {NETPORT, "mcast_port", 1, 65535},
    {NETPORT, "srt_en", 0, 1},
    {NETPORT, "srt_port", 1, 65535},
    {NETPORT, "srt_passsid", 0, I32_MAX}, // 0 (factory): no pass phrase
    {NETPORT, "srt_latency", 20, 8000},
    {NETPORT, "srt_streamid_en", 0, 1},
    {NETPORT, "srt_bw_precent", 1, I32_MAX},
    {NETPORT, "srt_fec_filter", 0, I32_MAX}, // 0 (factory): off
    {NETPORT, "ntp_en", 0, 1},
    {NETPORT, "ntp_time_interval", 1, I32_MAX},
    {NETPORT, "freedoutput_en", 0, 1},
    {NETPORT, "freeddataport", 0, 65535},
    {NETPORT, "freedctrlport", 0, 65535},

    {RECORD, "auto_record", I32_MIN, I32_MAX}, // any number but 1 is off
    {RECORD, "duration", I32_MIN, I32_MAX},
    {RECORD, "type", 0, 1},

    {OVERLAY, "text_boot_en_1", 0, 1},
    {OVERLAY, "text_boot_en_2", 0, 1},
    {OVERLAY, "text_show_en_1", 0, 1},
    {OVERLAY, "text_show_en_2", 0, 1},
    {OVERLAY, "text_coord_x_1", I32_MIN, I32_MAX},
    {OVERLAY, "text_coord_x_2", I32_MIN, I32_MAX},
    {OVERLAY, "text_coord_y_1", I32_MIN, I32_MAX},
    {OVERLAY, "text_coord_y_2", I32_MIN, I32_MAX},
    {OVERLAY, "time_boot_en_1", 0, 1},
    {OVERLAY, "time_boot_en_2", 0, 1},
    {OVERLAY, "time_show_en_1", 0, 1},
    {OVERLAY, "time_show_en_2", 0, 1},
    {OVERLAY, "time_coord_x_1", I32_MIN, I32_MAX},
    {OVERLAY, "time_coord_x_2", I32_MIN, I32_MAX},
    {OVERLAY, "time_coord_y_1", I32_MIN, I32_MAX},
    {OVERLAY, "time_coord_y_2", I32_MIN, I32_MAX},
    {OVERLAY, "time_show_mode_1", I32_MIN, I32_MAX},
    {OVERLAY, "time_show_mode_2", I32_MIN, I32_MAX},

    {NDI, "discovery_en", 0, 1},
    {NDI, "multicast_ttl", 0, 255}, // 0: the reader's value of a missing key
    {NDI, "fullndi_en", 0, 1},
    {NDI, "ndi_en", 0, 1},
};

const char VIDEO_FORMATS[] = "IMG_1080P60|IMG_1080P50|IMG_1080I60|IMG_1080I50|IMG_720P60|IMG_720P50|IMG_1080P30|"
                             "IMG_1080P25|IMG_720P30|IMG_1080P59_94|IMG_1080I59_94|IMG_1080P29_97|IMG_720P59_94|"
                             "IMG_4K_30|IMG_4K_25|IMG_4K_50|IMG_4K_60|IMG_4K_29_97|IMG_4K_59_94|IMG_480P_60|"
                             "IMG_576P_50";
// A macro, because adjacent string literals join at compile time and const char arrays do not. A
// size added here is offered to both streams.
#define PIC_SIZES_BOTH "PIC_HD1080|PIC_HD720|PIC_HD576|PIC_640_360|PIC_VGA|PIC_D1|PIC_QVGA|PIC_480_272|PIC_720_408|PIC_480_320"
const char PIC_SIZES_MAIN[] = PIC_SIZES_BOTH "|PIC_960_540|PIC_UHD4K";
const char PIC_SIZES_SUB[] = PIC_SIZES_BOTH; // the sub stream takes neither 960x540 nor 4K
const char CODECS[] = "H264|H265|MJPEG";
const char RC_MODES[] = "CBR|VBR";
// In a FORM_URL entry the word list holds the schemes allowed before "://", not whole values.
const char RTMP[] = "rtmp|rtmps";

// The lengths are those of the readers' fields (camcored's, onvifd's, the GB/T 28181 client's
// and the SRT library's); a key whose reader keeps the text whole has the settings line's.
const setting_form FORMS[] = {
    {VIDEO, "vinorm", FORM_CHOICE, 0, VIDEO_FORMATS, false},
    {VIDEO, "ndi_mode", FORM_CHOICE, 0, "off|low|medium|high|ultra|dante", false},
    {VIDEO, "protocol_1", FORM_CHOICE, 0, CODECS, false},
    {VIDEO, "protocol_2", FORM_CHOICE, 0, CODECS, false},
    {VIDEO, "profile", FORM_CHOICE, 0, "baseline|mainprofile|highprofile|svc-t", false},
    {VIDEO, "size_1", FORM_CHOICE, 0, PIC_SIZES_MAIN, false},
    {VIDEO, "size_2", FORM_CHOICE, 0, PIC_SIZES_SUB, false},
    {VIDEO, "rcmode_1", FORM_CHOICE, 0, RC_MODES, false},
    {VIDEO, "rcmode_2", FORM_CHOICE, 0, RC_MODES, false},

    {AUDIO, "audio_switch", FORM_CHOICE, 0, "0|1|2", false},
    {AUDIO, "aeformat", FORM_CHOICE, 0, "AAC|G711A", false},
    {AUDIO, "samplerate", FORM_CHOICE, 0, "8|16|44.1|48", false},
    {AUDIO, "streamrate", FORM_CHOICE, 0, "96|128", false},
    {AUDIO, "audioinput", FORM_CHOICE, 0, "linein|aumicin", false},

    {NETPORT, "rtmp1_mrl", FORM_URL, 1023, RTMP},
    {NETPORT, "rtmp2_mrl", FORM_URL, 1023, RTMP},
    {NETPORT, "rtmps_ca_file", FORM_WORD, 255},
    {NETPORT, "mcast_addr", FORM_MULTICAST, 32},
    {NETPORT, "srt_mode", FORM_CHOICE, 0, "listener|caller|rendezvous", false},
    {NETPORT, "srt_server", FORM_HOST, 64},
    {NETPORT, "srt_addr", FORM_IPV4, 32},
    {NETPORT, "srt_passstr", FORM_PASSPHRASE, 79},
    {NETPORT, "srt_streamid_str", FORM_TEXT, 512},
    {NETPORT, "ntp_addr", FORM_HOST, 64},
    {NETPORT, "ntp_time_zone", FORM_WORD, 64},
    {NETPORT, "sipserver_en", FORM_CHOICE, 0, "|0|1"},
    {NETPORT, "sipserver_domainname", FORM_WORD, 168},
    {NETPORT, "sipserver_id", FORM_WORD, 168},
    {NETPORT, "sipserver_ipaddr", FORM_HOST, 168},
    {NETPORT, "sipserver_port", FORM_PORT, 5},
    {NETPORT, "sipdevice_ipc_id", FORM_WORD, 168},
    {NETPORT, "sipdevice_ipc_pw", FORM_TEXT, 168},
    {NETPORT, "sipdevice_ipc_alarm_id", FORM_WORD, 168},
    {NETPORT, "sipdevice_reg_expiry", FORM_DIGITS, 10},
    {NETPORT, "sipsession_transport_protocol", FORM_CHOICE, 0, "|UDP|TCP|udp|tcp"},
    {NETPORT, "sip_main_channel_id", FORM_WORD, 168},
    {NETPORT, "sip_sub_channel_id", FORM_WORD, 168},
    {NETPORT, "freeddestip", FORM_IPV4, 1024},

    {RECORD, "prename", FORM_FILE_NAME, 16},

    {OVERLAY, "text_osd_str_1", FORM_TEXT, 63},
    {OVERLAY, "text_osd_str_2", FORM_TEXT, 63},

    {NDI, "channelName", FORM_TEXT, 31},
    {NDI, "group", FORM_TEXT, 168},
    {NDI, "discovery_server", FORM_HOST_LIST, 168},
    {NDI, "transmit_protocol", FORM_CHOICE, 0, "RUDP|TCP|UDP|Multicast", false},
    {NDI, "multicast_ip", FORM_MULTICAST, 168},
    {NDI, "multicast_mask", FORM_MASK, 168},
    {NDI, "failover_src_name", FORM_TEXT, 1024},
    {NDI, "failover_src_url", FORM_HOST_LIST, 1024},
    {NDI, "genlock_src_name", FORM_TEXT, 1024},
    {NDI, "genlock_src_url", FORM_HOST_LIST, 1024},
    {NDI, "find_ips", FORM_HOST_LIST, 1024},
    {NDI, "find_groups", FORM_TEXT, 1024},

    {DEVINFO, "devname", FORM_TEXT, 128},
    {DEVINFO, "devtype", FORM_TEXT, 128},

    {GBDEVICE, "device_model", FORM_TEXT, 32},
    {GBDEVICE, "device_name", FORM_TEXT, 32},
    {GBDEVICE, "manufacturer", FORM_TEXT, 32},
    {GBDEVICE, "firmware_version", FORM_TEXT, 32},

    {PASSWD, "userpasswd", FORM_TEXT, 1024},
    {PASSWD, "guestpasswd", FORM_TEXT, 1024},
};

// A decimal number: an optional '-', then 1 to 11 digits.
bool number(const char *v, int64_t *out)
{
    const char *p = v;
    bool negative = *p == '-';
    if (negative)
        p++;
    // Eleven digits at most keep x below 100000000000, so the loop cannot overflow int64_t. That
    // is still wider than 32 bits: 3000000000 parses here and is left for the range check to
    // refuse. Leading zeros are taken ("007" is 7); a '+', a blank or a lone '-' is not.
    size_t n = strlen(p);
    if (n == 0 || n > 11)
        return false;
    int64_t x = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        x = x * 10 + (*p - '0');
    }
    *out = negative ? -x : x;
    return true;
}

bool printable_ascii(std::string_view v, bool blanks)
{
    // Bytes of 0x80 and above are refused whether char is signed (they are negative, below the
    // lower limit) or unsigned (they lie above '~'). An empty text passes, so a caller that needs
    // content has to test for it.
    for (char c : v)
        if (c < (blanks ? ' ' : '!') || c > '~')
            return false;
    return true;
}

// Printable ASCII or whole UTF-8 sequences (no control characters, no broken sequence).
bool printable_text(std::string_view v)
{
    for (size_t i = 0; i < v.size();) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c < 0x80) {
            if (c < ' ' || c == 0x7F)
                return false;
            i++;
            continue;
        }
        // The lead byte gives the length: 0xC3 & 0xE0 is 0xC0, so 2 bytes, while a stray
        // continuation byte such as 0x85 fits no pattern and gives 0. 0xC0 and 0xC1 could only
        // begin overlong forms of ASCII. Comparing i + n with the size keeps the next loop inside
        // v when the text was cut in the middle of a sequence.
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || c == 0xC0 || c == 0xC1 || i + n > v.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(v[i + k]) & 0xC0) != 0x80)
                return false;
        // No C1 control characters (U+0080-U+009F).
        if (c == 0xC2 && static_cast<unsigned char>(v[i + 1]) < 0xA0)
            return false;
        i += n;
    }
    return true;
}

// A dotted quad: four decimal numbers of 0-255 without leading zeros.
bool ipv4(std::string_view v, uint32_t *out = nullptr)
{
    uint32_t a = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (v.empty() || v.front() != '.')
                return false;
            v.remove_prefix(1);
        }
        size_t n = 0;
        unsigned x = 0;
        // Reads up to four digits, one more than allowed: "1234" then stops with n at 4 and is
        // refused, and a long run of digits cannot overflow x. The leading zero test needs v
        // before its digits are removed; "0" passes, "01" does not.
        while (n < v.size() && n < 4 && v[n] >= '0' && v[n] <= '9')
            x = x * 10 + unsigned(v[n++] - '0');
        if (n == 0 || n > 3 || x > 255 || (n > 1 && v[0] == '0'))
            return false;
        v.remove_prefix(n);
        a = a << 8 | x;
    }
    if (!v.empty())
        return false;
    if (out != nullptr)
        *out = a;
    return true;
}

bool label_char(char c)
{
    // Plain comparisons do not depend on the locale, and a negative char simply fails them, where
    // isalnum would need a cast first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A host name: labels of letters, digits and inner hyphens (1-63 each), by dots; or a dotted quad.
bool host(std::string_view v)
{
    // Addresses have to be tried first, because the label rules end by refusing a text of digits
    // and dots.
    if (ipv4(v))
        return true;
    if (v.empty() || v.size() > 253)
        return false;
    // One closing dot, as in a fully qualified name, is dropped after it has counted towards the
    // 253. A second one would leave an empty label, which is refused.
    if (v.back() == '.')
        v.remove_suffix(1);
    bool all_digits = true;
    while (true) {
        size_t dot = v.find('.');
        std::string_view label = v.substr(0, dot);
        // The empty test stands first because front() and back() need a character. Both ends must
        // be a letter or digit, so hyphens and underscores are taken only inside a label.
        if (label.empty() || label.size() > 63 || !label_char(label.front()) || !label_char(label.back()))
            return false;
        for (char c : label) {
            if (!label_char(c) && c != '-' && c != '_')
                return false;
            if (c < '0' || c > '9')
                all_digits = false;
        }
        if (dot == std::string_view::npos)
            break;
        v.remove_prefix(dot + 1);
    }
    return !all_digits; // digits and dots only are a (broken) address, not a name
}

// A host with an optional ":port".
bool host_port(std::string_view v)
{
    // The last colon parts the port from the host. An IPv6 literal is refused: what stays in front
    // of its last colon still holds a colon, or what follows it is no number.
    size_t colon = v.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view port = v.substr(colon + 1);
        // Five digits at most keep p at 99999 or less, so the sum cannot overflow before the range
        // test. Leading zeros pass: "00080" is port 80.
        if (port.empty() || port.size() > 5)
            return false;
        unsigned p = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return false;
            p = p * 10 + unsigned(c - '0');
        }
        if (p < 1 || p > 65535)
            return false;
        v = v.substr(0, colon);
    }
    return host(v);
}

bool host_list(std::string_view v)
{
    while (true) {
        size_t comma = v.find(',');
        std::string_view item = v.substr(0, comma);
        // Only spaces around an item are dropped, so "a, b:80" gives "a" and "b:80". An empty item
        // fails in host_port, which refuses "a,,b", a closing comma and an empty list.
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!host_port(item))
            return false;
        if (comma == std::string_view::npos)
            return true;
        v.remove_prefix(comma + 1);
    }
}

bool mask(std::string_view v)
{
    uint32_t a = 0;
    if (!ipv4(v, &a))
        return false;
    uint32_t inverted = ~a;
    return (inverted & (inverted + 1)) == 0; // ones, then zeros
}

// Whether `v` is one of the words of `list` ('|' between them); with `prefix` also whether a
// word begins `v`, as the readers recognise words.
bool one_of(std::string_view v, std::string_view list, bool prefix)
{
    while (true) {
        size_t bar = list.find('|');
        // Without a further bar, substr takes the rest of the list as its last word. An empty
        // word, as at the start of "|0|1", matches only an empty v; the prefix test skips it,
        // since it begins every text.
        std::string_view w = list.substr(0, bar);
        if (v == w || (prefix && !w.empty() && v.substr(0, w.size()) == w))
            return true;
        if (bar == std::string_view::npos)
            return false;
        list.remove_prefix(bar + 1);
    }
}

// "a, b or c" of a '|' list; an empty word reads as "nothing".
std::string words_text(std::string_view list)
{
    std::string out;
    while (true) {
        size_t bar = list.find('|');
        std::string_view w = list.substr(0, bar);
        if (!out.empty())
            out += bar == std::string_view::npos ? " or " : ", ";
        // "|0|1" reads "nothing, 0 or 1". Writing a word for the empty entry also makes out
        // non-empty, which is what puts the separator before the next one.
        out += w.empty() ? std::string("nothing") : std::string(w);
        if (bar == std::string_view::npos)
            return out;
        list.remove_prefix(bar + 1);
    }
}

std::string url_fault(std::string_view v, std::string_view schemes)
{
    // The scheme must match a listed word exactly, in the same case. After it, the part up to the
    // first slash is checked as a host; the path behind that only has to be printable without
    // blanks.
    size_t sep = v.find("://");
    std::string want = "not a URL of " + words_text(schemes);
    if (sep == std::string_view::npos || !one_of(v.substr(0, sep), schemes, false))
        return want;
    std::string_view rest = v.substr(sep + 3);
    if (rest.empty() || !printable_ascii(rest, false))
        return want;
    std::string_view authority = rest.substr(0, rest.find('/'));
    // Searching from the end lets a password hold an '@' of its own: "u:p@q@cam:1935" leaves
    // "cam:1935". The user part has to go before host_port, whose label rules refuse an '@'.
    size_t at = authority.rfind('@'); // user:password@ before the host
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return host_port(authority) ? "" : want;
}

// The characters a value of the form is made of (nullptr: any printable text).
const char *form_alphabet(setting_form_kind kind)
{
    static const char ALNUM[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Static, so the pointers returned below stay valid after the call; the strings are built
    // once, by the first call.
    static const std::string word = std::string(ALNUM) + "_.-", hosts = std::string(ALNUM) + "_.-:, ",
                             digits = "0123456789";
    switch (kind) {
    case FORM_CHOICE:
    case FORM_HOST:
    case FORM_IPV4: // letters too: a host name where an address belongs is the reader's to try
    case FORM_MULTICAST:
    case FORM_MASK:
        return word.c_str();
    case FORM_HOST_LIST:
        return hosts.c_str();
    case FORM_PORT:
    case FORM_DIGITS:
        return digits.c_str();
    default:
        return nullptr;
    }
}

// The reader's check: a value its reader gives a meaning to (a word it recognises by its
// beginning, a text it cuts, a near miss its rules read as another value) is the reader's; a
// value holding characters that no value of the form holds is outside.
std::string reading_fault(const setting_form &f, std::string_view v)
{
    // This comes before the alphabet test, so a choice that begins with a listed word passes
    // whatever follows it: "H264 x" is accepted here although a blank is outside the alphabet.
    if (f.kind == FORM_CHOICE && one_of(v, f.words, true))
        return "";
    // Only the characters count here, not the shape, the length or the value: "99999" passes as a
    // port and an empty text passes too, while "80x" fails on its letter.
    if (const char *alphabet = form_alphabet(f.kind)) {
        if (v.find_first_not_of(alphabet) != std::string_view::npos)
            return "characters no such value holds";
        return "";
    }
    bool ascii_word = f.kind == FORM_WORD || f.kind == FORM_FILE_NAME || f.kind == FORM_URL;
    if (ascii_word ? !printable_ascii(v, false) : !printable_text(v))
        return f.kind == FORM_FILE_NAME || ascii_word ? "not printable characters without blanks" : "not printable text";
    return "";
}

std::string form_fault(const setting_form &f, std::string_view v, bool reading)
{
    // Leaves before the tests for empty and overlong values, which therefore bind only a value
    // judged strictly.
    if (reading)
        return reading_fault(f, v);
    // An empty value is settled here, so the cases below may use v.front(). A choice list with an
    // empty word, such as "|0|1", accepts it whatever empty_ok says.
    if (v.empty())
        return f.empty_ok || (f.kind == FORM_CHOICE && one_of(v, f.words, false)) ? "" : "empty";
    // The length counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the limit.
    // A max_len of 0 sets no limit, as in the choice entries, where the words bound the value.
    if (f.max_len != 0 && v.size() > f.max_len)
        return "longer than " + std::to_string(f.max_len) + " characters";
    switch (f.kind) {
    case FORM_CHOICE:
        return one_of(v, f.words, reading) ? "" : "not " + words_text(f.words);
    case FORM_IPV4:
        return ipv4(v) ? "" : "not an address such as 192.168.1.10";
    case FORM_MULTICAST: {
        // The top four bits are 1110 for a first number from 224 (0xE0) to 239 (0xEF), which is
        // the whole multicast block.
        uint32_t a = 0;
        return ipv4(v, &a) && (a >> 28) == 0xE ? "" : "not a multicast address (224.0.0.0-239.255.255.255)";
    }
    case FORM_MASK:
        return mask(v) ? "" : "not a network mask such as 255.255.255.0";
    case FORM_HOST:
        return host(v) ? "" : "not a host name or address";
    case FORM_HOST_LIST:
        return host_list(v) ? "" : "not host names or addresses separated by commas";
    case FORM_TEXT:
        return printable_text(v) ? "" : "not printable text";
    case FORM_WORD:
    case FORM_FILE_NAME:
        // A leading '-' gets the same message as a blank or an unprintable character. The slash
        // test applies to file names alone.
        if (!printable_ascii(v, false) || v.front() == '-')
            return "not printable characters without blanks";
        return f.kind == FORM_FILE_NAME && v.find('/') != std::string_view::npos ? "a slash" : "";
    case FORM_URL:
        return url_fault(v, f.words);
    case FORM_PASSPHRASE:
        if (!printable_ascii(v, true))
            return "not printable text";
        return v.size() >= 10 && v.size() <= 79 ? "" : "not 10-79 characters";
    case FORM_PORT: {
        // number() reads up to a NUL, which a string_view need not have, so the value is copied
        // into a string. It would take a minus sign; the lower bound of 1 refuses the result.
        int64_t p = 0;
        return number(std::string(v).c_str(), &p) && p >= 1 && p <= 65535 ? "" : "not a port of 1-65535";
    }
    case FORM_DIGITS:
        // Digits only, with no sign and no bound on the value; the entry's max_len is the one
        // limit on its size.
        for (char c : v)
            if (c < '0' || c > '9')
                return "not a number";
        return "";
    }
    return "";
}

} // namespace

// Finds the entry by exact, case-sensitive file and key, or returns nullptr, also for null
// arguments. The result points into the constant table, so it stays valid and the caller does not
// free it.
const setting_form *setting_form_find(const char *file, const char *key)
{
    if (file == nullptr || key == nullptr)
        return nullptr;
    for (const setting_form &f : FORMS)
        if (strcmp(f.file, file) == 0 && strcmp(f.key, key) == 0)
            return &f;
    return nullptr;
}

// Finds the listed word that a longer value begins with, for choices of the video and audio files
// only. "H264main" gives "H264". An exact "H264" gives "", because a word must be shorter than the
// value to count, so "" means that there is nothing to replace and not that the value is wrong.
std::string setting_form_word(const char *file, const char *key, const char *value)
{
    const setting_form *f = setting_form_find(file, key);
    if (f == nullptr || f->kind != FORM_CHOICE || value == nullptr ||
        (strcmp(f->file, VIDEO) != 0 && strcmp(f->file, AUDIO) != 0))
        return "";
    std::string_view v = value, list = f->words, best;
    while (true) {
        size_t bar = list.find('|');
        std::string_view w = list.substr(0, bar);
        // The longest matching word wins, so the order of the list does not matter if one word
        // begins another. The empty word is skipped because it would match everything.
        if (!w.empty() && v.size() > w.size() && v.substr(0, w.size()) == w && w.size() > best.size())
            best = w;
        if (bar == std::string_view::npos)
            break;
        list.remove_prefix(bar + 1);
    }
    // What follows the word must keep to the choice alphabet: "H264main" passes, while "H264 main"
    // has a blank at index 4 and gives "".
    if (best.empty() || v.find_first_not_of(form_alphabet(FORM_CHOICE), best.size()) != std::string_view::npos)
        return "";
    return std::string(best);
}

// A null value is judged as an empty one. For a key without an entry the answer is "", so a caller
// that must tell "accepted" from "unknown" asks setting_form_find.
std::string setting_form_fault(const char *file, const char *key, const char *value, bool reading)
{
    const setting_form *f = setting_form_find(file, key);
    if (f == nullptr)
        return "";
    return form_fault(*f, value != nullptr ? value : "", reading);
}

// Works like setting_form_find, on the numeric table: nullptr for null arguments or a key without
// a range, else a pointer into constant data.
const setting_range *setting_range_find(const char *file, const char *key)
{
    if (file == nullptr || key == nullptr)
        return nullptr;
    for (const setting_range &r : RANGES)
        if (strcmp(r.file, file) == 0 && strcmp(r.key, key) == 0)
            return &r;
    return nullptr;
}

std::string setting_range_fault(const char *file, const char *key, const char *value)
{
    const setting_range *r = setting_range_find(file, key);
    // The fallback lets a caller use this one function for numeric and textual keys alike.
    if (r == nullptr)
        return setting_form_fault(file, key, value);
    int64_t v = 0;
    // A null value is refused here, and so is an empty one, since number() wants at least one
    // digit; a numeric key has no empty form.
    if (value == nullptr || !number(value, &v))
        return "not a number";
    // A range may have one extra value outside its bounds. For rtspport, 554 passes although the
    // range starts at 1025, and 80 gives "not 554 or 1025-65535".
    bool other = r->also != setting_range::NO_OTHER;
    if ((v < r->lo || v > r->hi) && !(other && v == r->also)) {
        // Entries open to the full 32 bits still refuse text and larger numbers. Printing their
        // bounds would give an unreadable "-2147483648-2147483647", so they get words instead.
        if (r->lo == I32_MIN)
            return "not a 32-bit number";
        std::string range = std::to_string(r->lo) + "-" + std::to_string(r->hi);
        return other ? "not " + std::to_string(r->also) + " or " + range : "not in " + range;
    }
    return "";
}
