/*
 * Carries out configuration requests that arrive as flat binary bodies: a 32-bit command at offset
 * 0 and its fields from offset 8 on. sdk_msgprocess_setconfig changes the live settings or starts
 * an action, and for several commands hands the same body to sync_param_web, which turns it into
 * `key = "value"` text lines sent one by one over UDP. sdk_msgprocess_getconfig answers the
 * reverse question and writes its fields into a caller's answer buffer. Both switch on the command
 * and read fields by fixed offset, so an offset changed on one side has to change on the other.
 * The remainder serves these two: the paged recording list, CPU idle text, date parsing and clock
 * setting, plus a helper that sets the watchdog timeout.
 */
#include "record/sdk_config.h"

#include "record/krv_disk.h"
#include "record/mp4_write.h"
#include "record/record_cmd.h"
#include "record/record_control.h"
#include "record/record_space.h"
#include "record/sdk_server.h"
#include "record/ts_write.h"
#include "record/sdk_wire.h"

#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "core/wdt.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "krv_clock.h"
#include "krv_conf_line.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_setting_ranges.h"
#include "sample_parameter_base_accessor.h"
#include "stream/rtmp/rtmp_link.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_video.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <string>

#define LOG_TAG "SDK"
// Upper end of a request body, counted from offset 0. A text field that runs to the end gets
// PAYLOAD_MAX minus its own offset: the RTMP URL at 24 may take 4084 - 24 = 4060 bytes, terminator
// included.
#define PAYLOAD_MAX 4084

namespace
{

using sdk_wire::get32;
using sdk_wire::put32;

// Same 32 bits as get32, read as signed, so 0xFFFFFFFF becomes -1. Fields compared with an upper
// limit only, such as stream numbers, are read with get32 instead: a negative number then turns
// into a huge one and fails the same test.
int32_t geti(const uint8_t *p)
{
    return (int32_t)get32(p);
}

// A NUL-terminated text field of at most `size` bytes (the terminator included): the text, or
// false when no terminator lies inside the field.
bool text_field(const uint8_t *p, size_t size, std::string *out)
{
    const void *nul = memchr(p, 0, size);
    // On false, out keeps what it held. Callers pass a fresh string and so see an empty text next
    // to the failure.
    if (!nul)
        return false;
    out->assign((const char *)p, (size_t)((const uint8_t *)nul - p));
    return true;
}

// Blocks the calling thread for 300 ms between two lines. The pauses add up inside a request: four
// of them make an RTMP sync take at least 1.2 s, six make a full video sync take at least 1.8 s.
void pause_line()
{
    usleep(300 * 1000);
}

// The datagram holds the text without a terminator or newline; the newline belongs to the log
// entry only.
void send_line(const char *line)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "syncCmd: %s\n", line);
    send_web_sync_by_udp(line, (int)strlen(line));
}

// An RTMP URL line is logged without its path (the stream key).
void send_rtmp_url_line(int n, const char *url)
{
    char line[SDK_SYNC_LINE_SIZE];
    char shown[SDK_SYNC_LINE_SIZE];
    snprintf(line, sizeof line, "rtmp%d_mrl = \"%s\"", n, url);
    rtmp_url_for_log(url, shown, sizeof shown);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "syncCmd: rtmp%d_mrl = \"%s\"\n", n, shown);
    send_web_sync_by_udp(line, (int)strlen(line));
}

// True only when both lookups return non-zero; one device found by either is enough. The text they
// fill in is scratch and is dropped.
bool no_disk()
{
    char text[DISK_TEXT_SIZE] = "";
    return find_disk_string(text) != 0 && find_disk_string_sd_card(text) != 0;
}

bool any_recording()
{
    return get_mp4_record_status() == 1 || get_ts_record_status() == 1;
}

// Reads five 32-bit fields in a row: year, month, day, hour, minute, 20 bytes in all. struct tm
// counts years from 1900 and months from 0, so 2024 and 5 become 124 and 4. Seconds stay 0, and
// tm_isdst = -1 leaves daylight saving to the conversion.
time_t record_time_local(const uint8_t *p)
{
    tm t{};
    t.tm_year = geti(p) - 1900;
    t.tm_mon = geti(p + 4) - 1;
    t.tm_mday = geti(p + 8);
    t.tm_hour = geti(p + 12);
    t.tm_min = geti(p + 16);
    t.tm_isdst = -1;
    return krv_mktime(&t);
}

// The zeroed buffer ends the copied digits so that atoi does not run on into the next field. n
// must be at most 7 to leave room for that zero. Text that does not start with a number gives 0,
// which name_time relies on.
int field_number(const char *p, int n)
{
    char b[8] = {};
    memcpy(b, p, (size_t)n);
    return atoi(b);
}

// The time of a recording name after its first underscore; -1 when unusable.
time_t name_time(const char *name)
{
    const char *u = strchr(name, '_');
    if (!u)
        return -1;
    // For "A_20240506_0708.mp4" p points at "20240506_0708": year at 0, month at 4, day at 6, one
    // separator at 8 that is skipped unchecked, hour at 9, minute at 11. That is 13 characters,
    // the least the name must still hold. Seconds in the name are ignored.
    const char *p = u + 1;
    if (strnlen(p, 13) < 13)
        return -1;
    tm t{};
    t.tm_year = field_number(p, 4);
    t.tm_mon = field_number(p + 4, 2);
    t.tm_mday = field_number(p + 6, 2);
    t.tm_hour = field_number(p + 9, 2);
    t.tm_min = field_number(p + 11, 2);
    // 0 is what field_number gives for non-digits, and no date has a zero year, month or day. Hour
    // and minute are not tested this way because 0 is midnight.
    if (t.tm_year == 0 || t.tm_mon == 0 || t.tm_mday == 0)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return krv_mktime(&t);
}

// The URL texts handed to the live settings. The RTMP thread may still read a previous one, so
// none is freed; each distinct text is kept once.
const char *kept_url(const std::string &url)
{
    // A std::list never moves its elements, so a pointer returned earlier stays valid while later
    // URLs are added. A vector could move its strings when it grows and break those pointers. The
    // lock covers both search and insertion, so two callers cannot add the same text twice.
    static std::mutex lock;
    static std::list<std::string> texts;
    std::lock_guard<std::mutex> lk(lock);
    for (const std::string &t : texts)
        if (t == url)
            return t.c_str();
    texts.push_back(url);
    return texts.back().c_str();
}

// Checks everything first, then updates the live settings, then sends the settings lines through
// sync_param_web. An output above 2 is ignored with result 0; a bad URL gives -1. An unterminated
// URL leaves url empty, and the terminated flag is what refuses it later.
int32_t set_rtmp(const uint8_t *body)
{
    uint32_t out = get32(body + 8);
    int32_t en = geti(body + 12), video = geti(body + 16), audio = geti(body + 20);
    std::string url;
    bool terminated = text_field(body + 24, PAYLOAD_MAX - 24, &url);
    char shown[SDK_SYNC_LINE_SIZE] = "";
    rtmp_url_for_log(url.c_str(), shown, sizeof shown);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "u32Stream:%u blEnable:%d blVideo:%d blAudio:%d sMrl:%s\n", out, en, video, audio,
               shown);
    if (out > 2)
        return 0;
    // The URL becomes a settings line: a text that would break out of its quotes or its line,
    // or not fit the line, is refused and nothing changes.
    char line[SDK_SYNC_LINE_SIZE];
    // Outputs count from 0 in the request and from 1 in the setting names, so output 0 is checked
    // as rtmp1_mrl. snprintf returns the length the whole line would need, so a result of sizeof
    // line or more means that the text was cut.
    int need = snprintf(line, sizeof line, "rtmp%u_mrl = \"%s\"", out + 1, url.c_str());
    std::string key = "rtmp" + std::to_string(out + 1) + "_mrl";
    if (!terminated || !sdk_value_line_safe(url.c_str()) || need >= (int)sizeof line ||
        !setting_range_fault("/data/netport.conf", key.c_str(), url.c_str()).empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp %u url refused\n", out);
        return -1;
    }
    // Only outputs 0 and 1 have live settings here; output 2 is passed on as settings lines alone.
    // The wake call comes after all four fields are written, so the links do not wake to a
    // half-changed set. The URL goes through kept_url because url itself ends with this call.
    if (out < 2) {
        media_config_t &c = g_media_config;
        c.gConfig_rtmp_enable[out] = en;
        c.gConfig_rtmp_enable_video[out] = video;
        c.gConfig_rtmp_enable_audio[out] = audio;
        c.gConfig_rtmp_outurl[out] = kept_url(url);
        rtmp_links_wake();
    }
    if (en)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp %d enable\n", (int)out);
    else
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp %d disable\n", (int)out);
    sync_param_web(body);
    return 0;
}

// Accepts channel 1 and streams 0 to 3. The setters run first, then the settings lines go out, and
// apply_stream_config comes last, once every value is in place. The protocol field is only logged.
// Stream 3 reaches the setters but sync_param_web sends no lines for it.
int32_t set_video_ext(const uint8_t *body)
{
    uint32_t channel = get32(body + 8), stream = get32(body + 12);
    if (channel != 1 || stream > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "msg->u.video_ext.u32Stream invalid: %d\n", (int)stream);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "u32Protocol:%d\n", geti(body + 16));
    int s = (int)stream;
    set_bitrate(s, geti(body + 20));
    set_framerate(s, geti(body + 24));
    set_gop(s, geti(body + 28));
    set_cbr(s, geti(body + 32));
    set_imagegrade(s, geti(body + 36));
    set_stream_resolution(s, geti(body + 40));
    sync_param_web(body);
    apply_stream_config(s);
    return 0;
}

// The SDK's OSD text in GB2312 (EUC-CN) as UTF-8, the one form the overlay settings hold; false
// when the bytes are no whole GB2312 text.
bool osd_text_utf8(const char *gb2312, std::string *utf8)
{
    size_t n = strlen(gb2312);
    if (n == 0) {
        utf8->clear();
        return true;
    }
    char out[64 * 3 / 2 + 2] = {0}; // a two-byte character takes at most three in UTF-8
    // The conversion is told of one byte less than the buffer has, so the last zero from the
    // initialiser always ends the text. The longest input, 63 bytes, needs at most 31 * 3 + 1 = 94
    // of the 98 bytes.
    if (sample_iconv_gb2312_to_utf8(gb2312, (uint32_t)n, out, sizeof out - 1) != 0)
        return false;
    *utf8 = out;
    return true;
}

// The body holds enable, x and y at 12 to 20, the 64-byte text at 24, then the date's enable,
// mode, x and y at 88 to 100. Text is validated before anything is changed; then text and date are
// set, and a single area reinit follows for both. Any enable value other than 1 means off.
int32_t set_osd(const uint8_t *body)
{
    int channel = geti(body + 8);
    char text[64];
    memcpy(text, body + 24, sizeof text);
    // The field need not be terminated, so the last byte is forced to zero and at most 63 bytes of
    // text count.
    text[sizeof text - 1] = 0;
    // The text comes in GB2312; it is checked in the UTF-8 form it is stored and shown in, as
    // the web's text is.
    std::string utf8;
    if (!osd_text_utf8(text, &utf8)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SDK osd text refused: not GB2312 text\n");
        return -1;
    }
    std::string fault = setting_range_fault("/data/overlay.conf", "text_osd_str_1", utf8.c_str());
    if (!fault.empty() || !sdk_value_line_safe(utf8.c_str())) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SDK osd text refused: %s\n", fault.empty() ? "not a settings value" : fault.c_str());
        return -1;
    }
    // The overlay gets the GB2312 bytes as they came; the UTF-8 copy served the checks and the
    // log. In the date call below, the mode goes last although it stands before x and y in the
    // body.
    if (sdk_overlay_text_set_config(channel, geti(body + 12) == 1 ? 1 : 0, geti(body + 16), geti(body + 20), text) <
        0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set SDK osd text error\n");
        return -1;
    }
    if (sdk_overlay_date_set_config(channel, geti(body + 88) == 1 ? 1 : 0, geti(body + 96), geti(body + 100),
                                    geti(body + 92)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set SDK osd date error\n");
        return -1;
    }
    if (sdk_overlay_area_update_reinit() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "update SDK area reinit error\n");
        return -1;
    }
    return 0;
}

// The 20-byte prefix field is cut to what prename can hold, and the range rule is applied to that
// cut text, the one that gets stored. The line-safety test looks at the whole field. A field
// without terminator leaves prename empty and is refused by the second text_field test. Nothing is
// stored until all tests pass.
int32_t set_auto_record(const uint8_t *body)
{
    std::string prefix;
    record_auto_settings_t a{};
    if (text_field(body + 16, 20, &prefix))
        snprintf(a.prename, sizeof a.prename, "%s", prefix.c_str()); // the stored prefix holds 16
    std::string fault = setting_range_fault("/data/record.conf", "prename", a.prename);
    if (!text_field(body + 16, 20, &prefix) || !sdk_value_line_safe(prefix.c_str()) || !fault.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "prename refused%s%s\n", fault.empty() ? "" : ": ", fault.c_str());
        return SDK_RECORD_PARAM_ERROR;
    }
    a.enable = geti(body + 8);
    a.duration = geti(body + 12);
    a.type = geti(body + 36);
    // The live settings change first, then each of the four values is written to record.conf under
    // its own key, from the same struct, so file and memory hold the same cut prefix.
    record_auto_settings_set(&a);
    char line[SDK_SYNC_LINE_SIZE];
    snprintf(line, sizeof line, "auto_record = \"%d\"", a.enable);
    update_conf_2("/data/record.conf", "auto_record", line);
    snprintf(line, sizeof line, "duration = \"%d\"", a.duration);
    update_conf_2("/data/record.conf", "duration", line);
    snprintf(line, sizeof line, "prename = \"%s\"", a.prename);
    update_conf_2("/data/record.conf", "prename", line);
    snprintf(line, sizeof line, "type = \"%d\"", a.type);
    update_conf_2("/data/record.conf", "type", line);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enable: %d, duration: %d, prename: %s, type: %d\n", a.enable, a.duration,
               a.prename, a.type);
    return 0;
}

// Fills eleven 32-bit fields from offset 8, in the order in which set_video_ext reads them:
// bitrate at 20, resolution at 40, then width at 44 and height at 48, which exist only in the
// answer. The stream number is echoed as asked, so stream 3 answers with 3 and the values of
// stream 1. Image grade and resolution code are read without a stream number.
void get_video_ext(uint32_t stream, uint8_t *answer)
{
    // Streams 2 and 3 have no settings of their own: they report the sub stream's.
    int s = stream == 0 ? 0 : 1;
    int w = 0, h = 0;
    get_stream_pic_size(s, &w, &h);
    uint32_t v[11] = {1,
                      stream,
                      (uint32_t)get_config_enType(s),
                      (uint32_t)get_bitrate(s),
                      (uint32_t)get_framerate(s),
                      (uint32_t)get_gop(s),
                      (uint32_t)(get_cbr(s) == 1 ? 1 : 0),
                      (uint32_t)get_imagegrade(),
                      (uint32_t)get_resolution_code(),
                      (uint32_t)w,
                      (uint32_t)h};
    // Log names, in the same order as the values above; a field added to one array must go to the
    // same place in the other.
    static const char *const names[11] = {"u32Channel", "u32Stream", "u32Protocol",   "u32Bitrate",
                                          "u32Frame",   "u32Iframe", "u32Cbr",        "u32ImgQuality",
                                          "u32Resolution", "u32Width", "u32Height"};
    for (int i = 0; i < 11; i++) {
        put32(answer + 8 + 4 * i, v[i]);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s:%d\n", names[i], (int)v[i]);
    }
}

} // namespace

// True when krv_conf_value_fault finds nothing to object to. Callers use it before a text from a
// request is placed between the quotes of a settings line.
bool sdk_value_line_safe(const char *value)
{
    return krv_conf_value_fault(value) == nullptr;
}

// Takes the whole request body, command included, so the set functions can pass theirs on
// unchanged. Returns 0 when the command was handled, which includes streams or outputs that have
// no lines, and -1 for a refused value or a command without a translation. The pauses make it
// slow, and the caller waits for all of them.
int sync_param_web(const uint8_t *body)
{
    uint32_t cmd = get32(body);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "msg->cmd: 0x%x\n", cmd);
    char line[SDK_SYNC_LINE_SIZE];
    switch (cmd) {
    case HI_NET_DEV_CMD_DISPLAY: {
        // Key order follows the field order in the body: bright at 8, saturation at 12, contrast
        // at 16, hue at 20. The apply, live and store tables in sdk_msgprocess_setconfig keep this
        // order too.
        static const char *const keys[4] = {"bright", "saturation", "contrast", "hue"};
        for (int i = 0; i < 4; i++) {
            snprintf(line, sizeof line, "%s = \"%d\"", keys[i], geti(body + 8 + 4 * i));
            send_line(line);
            if (i < 3)
                pause_line();
        }
        return 0;
    }
    case HI_NET_DEV_CMD_RTMP_PARAM: {
        uint32_t out = get32(body + 8);
        if (out > 2)
            return 0;
        int n = (int)out + 1;
        std::string url;
        // The URL goes out last but is checked first, so a refused URL does not leave the enable
        // lines already sent.
        if (!text_field(body + 24, PAYLOAD_MAX - 24, &url) || !sdk_value_line_safe(url.c_str()))
            return -1;
        snprintf(line, sizeof line, "rtmp%d_en = \"%d\"", n, geti(body + 12));
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "rtmp%d_video_en = \"%d\"", n, geti(body + 16));
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "rtmp%d_audio_en = \"%d\"", n, geti(body + 20));
        send_line(line);
        pause_line();
        send_rtmp_url_line(n, url.c_str());
        pause_line();
        return 0;
    }
    case HI_NET_DEV_CMD_VIDEO_PARAM_EXT: {
        uint32_t stream = get32(body + 12);
        if (stream > 2)
            return 0;
        int n = (int)stream + 1;
        char name[64] = "";
        // A size code without a name drops only the size line; the other lines still follow.
        if (get_pic_size_str(geti(body + 40), name) != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "get_pic_size_str failed, u32Strem: %d\n", (int)stream);
        else if (name[0]) {
            snprintf(line, sizeof line, "size_%d = \"%s\"", n, name);
            send_line(line);
        }
        pause_line();
        // The third stream has a size line only; the codec and rate lines below are sent for
        // streams 0 and 1.
        if (stream == 2)
            return 0;
        char codec[8] = "H264";
        // The codec is asked for by stream number, not taken from the request's protocol field.
        get_encode_type_str((int)stream, codec);
        snprintf(line, sizeof line, "protocol_%d = \"%s\"", n, codec);
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "bps_%d = \"%d\"", n, geti(body + 20));
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "fps_%d = \"%d\"", n, geti(body + 24));
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "gop_%d = \"%d\"", n, geti(body + 28));
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "rcmode_%d = \"%s\"", n, geti(body + 32) ? "CBR" : "VBR");
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "imagegrade_%d = \"%d\"", n, geti(body + 36));
        send_line(line);
        return 0;
    }
    case HI_NET_DEV_CMD_AUDIO_PARAM_EXT: {
        const char *rate = "";
        // Turns Hz into the kHz text of the settings line: 44100 becomes "44.1". A rate not listed
        // leaves the text empty.
        switch (get32(body + 24)) {
        case 44100: rate = "44.1"; break;
        case 48000: rate = "48"; break;
        case 16000: rate = "16"; break;
        }
        const char *bits = "";
        switch (get32(body + 28)) {
        case 48000: bits = "48"; break;
        case 64000: bits = "64"; break;
        case 96000: bits = "96"; break;
        case 128000: bits = "128"; break;
        case 256000: bits = "256"; break;
        }
        // The audio reader knows only some of these rates: one it does not know is refused
        // before anything is sent.
        std::string fault = setting_range_fault("/data/audio.conf", "streamrate", bits);
        // Only a recognised bit rate can be refused here; one that is not in the table above
        // leaves bits empty and passes this test.
        if (*bits && !fault.empty()) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "streamrate %s refused: %s\n", bits, fault.c_str());
            return -1;
        }
        line[0] = 0;
        if (*rate)
            snprintf(line, sizeof line, "samplerate = \"%s\"", rate);
        send_line(line);
        pause_line();
        line[0] = 0;
        if (*bits)
            snprintf(line, sizeof line, "streamrate = \"%s\"", bits);
        send_line(line);
        pause_line();
        snprintf(line, sizeof line, "vol_left_in = \"%d\"", geti(body + 32));
        send_line(line);
        pause_line();
        // The request carries one input volume; it is written to both the left and the right
        // channel.
        snprintf(line, sizeof line, "vol_right_in = \"%d\"", geti(body + 32));
        send_line(line);
        return 0;
    }
    default:
        return -1;
    }
}

// Returns the command's result for the caller to send back: 0, -1 or one of the recording codes.
// Unknown commands answer 0. The length is not used and text fields are searched up to
// PAYLOAD_MAX, so body has to be a buffer of at least that size whatever the request's own length.
int32_t sdk_msgprocess_setconfig(const uint8_t *body, int len)
{
    uint32_t cmd = get32(body);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter. cmd:0x%x\n", cmd);
    (void)len;
    switch (cmd) {
    case HI_NET_DEV_CMD_DISPLAY: {
        // A picture setting whose line cannot be saved is put back: the live values stay
        // what they were before the refused request.
        // The parameter base is given what is live, as VISCA's setters give it, so the doors
        // that read it (onvifd, the web, a refused setting's put-back) see this change too.
        int (*const apply[4])(int) = {krv_set_brightness, krv_set_saturation, krv_set_contrast, krv_set_color_hue};
        int (*const live[4])(void) = {krv_get_brightness, krv_get_saturation, krv_get_contrast, krv_get_color_hue};
        int (*const store[4])(int32_t) = {set_krv_image_luminance, set_krv_color_saturation, set_krv_image_contrast,
                                          set_krv_color_hue};
        // The old values must be read before the first setter runs, or there would be nothing to
        // put back when the sync fails.
        int before[4];
        for (int i = 0; i < 4; i++)
            before[i] = live[i]();
        for (int i = 0; i < 4; i++)
            apply[i](geti(body + 8 + 4 * i));
        sync_param_web(body);
        if (settings_sync_failed())
            for (int i = 0; i < 4; i++)
                apply[i](before[i]);
        // Reads the live values again instead of using the request, so after a put-back the
        // parameter base gets the old values, not the refused ones.
        for (int i = 0; i < 4; i++)
            store[i](live[i]());
        return 0;
    }
    case HI_NET_DEV_CMD_DISPLAY_EXT:
        krv_v_flip(geti(body + 8));
        krv_h_flip(geti(body + 12));
        return 0;
    case HI_NET_DEV_CMD_OSD_PARAM:
        return set_osd(body);
    case HI_NET_DEV_CMD_RTMP_PARAM:
        return set_rtmp(body);
    case HI_NET_DEV_CMD_SERVER_TIME: {
        std::string text;
        if (!text_field(body + 8, PAYLOAD_MAX - 8, &text))
            return 0;
        sdk_record_control_syn_server_time(text.c_str());
        return 0;
    }
    case HI_NET_DEV_CMD_REBOOT:
        // sync() writes cached file data to storage before the restart, so settings saved just
        // before are not lost.
        sync();
        usleep(5 * 1000);
        KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot for sdk server\n");
        wdt_reboot_func(1);
    case HI_NET_DEV_CMD_RESET:
        unlink(krv_path("/data/net.conf").c_str());
        return 0;
    case HI_NET_DEV_CMD_VIDEO_PARAM_EXT:
        return set_video_ext(body);
    case HI_NET_DEV_CMD_AUDIO_PARAM_EXT: {
        uint32_t channel = get32(body + 8), stream = get32(body + 12);
        if (channel != 1 || stream > 1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "msg->u.audio_ext.u32Stream invalid: %d\n", (int)stream);
            return -1;
        }
        return sync_param_web(body) < 0 ? -1 : 0;
    }
    case HI_NET_DEV_CMD_AUDIO_VOLUME_IN:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio volume in:%d\n", geti(body + 8));
        return 0;
    case HI_NET_DEV_CMD_RECORD_START: {
        std::string prefix;
        // The prefix takes bytes 12 to 31, between the field at 8 and the ones at 32 and 36. It is
        // refused before the recorder is asked to do anything.
        if (!text_field(body + 12, 20, &prefix) || !sdk_value_line_safe(prefix.c_str()))
            return SDK_RECORD_PARAM_ERROR;
        return (int32_t)sdk_record_start_cmd(geti(body + 36), geti(body + 32), geti(body + 8), prefix.c_str());
    }
    case HI_NET_DEV_CMD_RECORD_STOP:
        return (int32_t)sdk_record_stop_cmd(geti(body + 36));
    case HI_NET_DEV_CMD_READ_FILE:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "get read file\n");
        return 0;
    case HI_NET_DEV_CMD_UMOUNT:
        return (int32_t)sdk_record_control_umount_udisk(0);
    case HI_NET_DEV_CMD_MOUNT:
        return (int32_t)sdk_record_control_mount_udisk(0);
    case HI_NET_DEV_CMD_FORMAT:
        return (int32_t)sdk_record_control_format_udisk(0);
    case HI_NET_DEV_CMD_MSG_AUTO_RECORD:
        return set_auto_record(body);
    case HI_NET_DEV_CMD_RECORD_DELETE: {
        std::string name;
        if (!text_field(body + 12, PAYLOAD_MAX - 12, &name))
            return SDK_RECORD_PARAM_ERROR;
        return (int32_t)sdk_record_delete_cmd(geti(body + 8), name.c_str());
    }
    // These commands are accepted and logged without any further effect.
    case HI_NET_DEV_CMD_TRACK_PARAM:
    case HI_NET_DEV_CMD_CALL_PANO:
    case HI_NET_DEV_CMD_SET_FEATURE:
    case HI_NET_DEV_CMD_CALL_FEATURE:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd:0x%x\n", cmd);
        return 0;
    default:
        return 0;
    }
}

// Writes the answer's fields from offset 8 on and leaves the first 8 bytes to the caller. Fields
// that a command does not set keep what the buffer held, so the caller should pass a cleared one.
// The return value is the result code; for recording and storage questions it is itself part of
// the answer.
int32_t sdk_msgprocess_getconfig(const uint8_t *request, uint8_t *answer)
{
    uint32_t cmd = get32(request);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter. action:0x%x\n", cmd);
    switch (cmd) {
    case HI_NET_DEV_CMD_DISPLAY:
        put32(answer + 8, (uint32_t)krv_get_brightness());
        put32(answer + 12, (uint32_t)krv_get_saturation());
        put32(answer + 16, (uint32_t)krv_get_contrast());
        put32(answer + 20, (uint32_t)krv_get_color_hue());
        return 0;
    case HI_NET_DEV_CMD_DISPLAY_EXT:
        return 0;
    case HI_NET_DEV_CMD_OSD_PARAM: {
        int channel = geti(request + 8);
        put32(answer + 8, (uint32_t)channel);
        int en = 0, x = 0, y = 0, mode = 0;
        char text[64] = "";
        sdk_overlay_text_get_config(channel, &en, &x, &y, text);
        // The whole 64-byte array is copied into the answer, so it has to end inside those bytes
        // whatever the overlay returned.
        text[63] = 0;
        put32(answer + 12, (uint32_t)en);
        put32(answer + 16, (uint32_t)x);
        put32(answer + 20, (uint32_t)y);
        memcpy(answer + 24, text, sizeof text);
        std::string shown; // the log is UTF-8, the answer's text GB2312
        if (!osd_text_utf8(text, &shown))
            shown = "(not GB2312)";
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "struText blEnable:%d,x:%d,y:%d,str:%s\n", en, x, y, shown.c_str());
        // Cleared so that the text's numbers cannot show up as the date's if the next call leaves
        // some of them unset.
        en = x = y = 0;
        sdk_overlay_date_get_config(channel, &en, &x, &y, &mode);
        put32(answer + 88, (uint32_t)en);
        put32(answer + 92, (uint32_t)mode);
        put32(answer + 96, (uint32_t)x);
        put32(answer + 100, (uint32_t)y);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "struDate blEnable:%d,x:%d,y:%d,mode:%d\n", en, x, y, mode);
        return 0;
    }
    case HI_NET_DEV_CMD_RTMP_PARAM: {
        uint32_t out = get32(request + 8);
        if (out > 2) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "in_msg->u.rtmp_ext.u32Stream invalid: %d\n", (int)out);
            return 0;
        }
        // The live settings hold outputs 0 and 1; output 2 reports itself disabled, no URL.
        put32(answer + 8, out);
        if (out == 2)
            return 0;
        if (out == 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "in_msg->u.rtmp_ext.u32Stream == HI_NET_DEV_STREAM_1\n");
        else
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "in_msg->u.rtmp_ext.u32Stream == HI_NET_DEV_STREAM_2\n");
        const media_config_t &c = g_media_config;
        put32(answer + 12, (uint32_t)c.gConfig_rtmp_enable[out]);
        put32(answer + 16, (uint32_t)c.gConfig_rtmp_enable_video[out]);
        put32(answer + 20, (uint32_t)c.gConfig_rtmp_enable_audio[out]);
        // The pointer may still be null; an unset URL is reported as an empty text.
        const char *url = c.gConfig_rtmp_outurl[out] ? c.gConfig_rtmp_outurl[out] : "";
        // Bounded by the room left in the answer after offset 24; a longer URL is cut and still
        // terminated.
        snprintf((char *)answer + 24, SDK_CONFIG_BODY_SIZE - 24, "%s", url);
        return 0;
    }
    case HI_NET_DEV_CMD_RESOLUTION: {
        uint32_t stream = get32(request + 12);
        if (stream > 3) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "in_msg->u.video_ext.u32Stream invalid: %d\n", (int)stream);
            return -1;
        }
        put32(answer + 8, 1);
        put32(answer + 12, stream);
        put32(answer + 16, (uint32_t)get_resolution_code());
        return 0;
    }
    case HI_NET_DEV_CMD_VIDEO_PARAM_EXT: {
        uint32_t stream = get32(request + 12);
        if (stream > 3) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "in_msg->u.video_ext.u32Stream invalid: %d\n", (int)stream);
            return -1;
        }
        get_video_ext(stream, answer);
        return 0;
    }
    case HI_NET_DEV_CMD_AUDIO_PARAM_EXT: {
        uint32_t stream = get32(request + 12);
        if (stream > 1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "in_msg->u.audio_ext.u32Stream invalid: %d\n", (int)stream);
            return -1;
        }
        put32(answer + 8, 1);
        put32(answer + 12, stream);
        put32(answer + 16, 1);
        put32(answer + 20, 100);
        put32(answer + 24, (uint32_t)get_audio_samplerate());
        put32(answer + 28, (uint32_t)get_audio_bitrate_kbps());
        // The left channel stands for both, since sync_param_web sets left and right from one
        // value.
        put32(answer + 32, (uint32_t)get_input_volume_l());
        return 0;
    }
    case HI_NET_DEV_CMD_AUDIO_VOLUME_IN:
        put32(answer + 8, (uint32_t)get_input_volume_l());
        return 0;
    case HI_NET_DEV_CMD_FILE_LIST: {
        // The order of the tests decides the answer: no device at all is told apart from a device
        // that is present but not mounted.
        if (no_disk())
            return SDK_RECORD_NO_DISK;
        if (check_mount_mp4() != 0)
            return SDK_RECORD_NOT_MOUNTED;
        char text[SDK_FILELIST_TEXT_SIZE] = "";
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "get_filelist_mode: %d\n", geti(request + 3096));
        if (get_filelist_mp4_ts(request, answer, text) == -1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "No Mount\n");
            return SDK_RECORD_LIST_FAILED;
        }
        // get_filelist_mp4_ts has already written its counters into the answer at 3080 and above.
        // This copy starts at 8, so SDK_FILELIST_TEXT_SIZE may be at most 3072 or it would
        // overwrite them.
        memcpy(answer + 8, text, SDK_FILELIST_TEXT_SIZE);
        return SDK_RECORD_LIST_DONE;
    }
    case HI_NET_DEV_CMD_STORAGE_SIZE: {
        if (no_disk())
            return SDK_RECORD_NO_DISK;
        if (check_mount_mp4() != 0)
            return SDK_RECORD_NOT_MOUNTED;
        uint32_t total = 0, avail = 0;
        if (get_disk_size(&total, &avail) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "get disk size error\n");
            return SDK_RECORD_SIZE_FAILED;
        }
        put32(answer + 8, total);
        put32(answer + 12, avail);
        return SDK_RECORD_SIZE_DONE;
    }
    case HI_NET_DEV_CMD_MSG_AUTO_RECORD: {
        record_auto_settings_t a{};
        record_auto_settings_get(&a);
        put32(answer + 8, (uint32_t)a.enable);
        put32(answer + 12, (uint32_t)a.duration);
        memcpy(answer + 16, a.prename, sizeof a.prename);
        put32(answer + 36, (uint32_t)a.type);
        return 0;
    }
    case HI_NET_DEV_CMD_TRACK_PARAM:
    case HI_NET_DEV_CMD_TRACK_STUDENT_PARAM:
        return 0;
    case HI_NET_DEV_CMD_MAX_SDK_WORKERS: {
        int n = sdk_workers_in_use();
        put32(answer + 8, (uint32_t)n);
        put32(answer + 12, MAX_SDK_SDK_WORKERS);
        // The first code means that the worker limit is reached, the second that there is still
        // room.
        return n >= MAX_SDK_SDK_WORKERS ? 0x3091 : 0x3092;
    }
    case HI_NET_DEV_CMD_MSG_RECORD_STATUS:
        if (get_mp4_record_status() == 1)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "mp4 recording\n");
        else if (get_ts_record_status() == 1)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "ts recording\n");
        else
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "no recording\n");
        if (any_recording()) {
            put32(answer + 8, 1);
            return SDK_RECORD_BUSY;
        }
        return SDK_RECORD_NO_RECORDING;
    case HI_NET_DEV_CMD_NET_CPU_IDLE_STATUS: {
        // Starts as 32 zero bytes: get_cpu_idle_info appends to it, and the full array is copied
        // into the answer.
        char text[32] = "";
        get_cpu_idle_info(text);
        memcpy(answer + 8, text, sizeof text);
        return 0;
    }
    default:
        return 0;
    }
}

// Walks the recording folder once. Every matching file is counted, but only those on the requested
// page go into text, as "name size," entries. Counters go straight into answer: matches at 3080,
// page at 3084, number of pages at 3088. Files come in readdir order, unsorted, so pages fit
// together only while the folder does not change. Returns -1 only when the folder cannot be
// opened.
int get_filelist_mp4_ts(const uint8_t *request, uint8_t *answer, char *text)
{
    std::string dir = krv_path(RECORD_STORAGE_DIR);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NULL\n");
        return -1;
    }
    int page = geti(request + 3084);
    bool filter = geti(request + 3092) == 1;
    // 0 lists both types, 1 only .mp4, 2 only .ts. Any other value matches no file and gives an
    // empty list.
    int kind = geti(request + 3096);
    time_t start = record_time_local(request + 3100), end = record_time_local(request + 3120);
    // Pages count from 1: page 1 covers files 1 to 55, page 2 files 56 to 110. Page 0 gives -54 to
    // 0 and so an empty text, with the counters still filled. The 55 has to agree with
    // SDK_FILELIST_PAGE, which the page count below uses.
    long first = 55L * page - 54, last = 55L * page;
    int count = 0;
    size_t used = 0;
    text[0] = 0;
    auto take = [&](const char *name, long long size) {
        if (filter) {
            // Both ends are included, at minute precision. A recording named 10:30:45 counts as
            // 10:30:00 and so still falls inside a range that ends at 10:30. With the filter on, a
            // name without a usable time is left out and not counted.
            time_t t = name_time(name);
            if (t == -1 || t < start || t > end)
                return;
        }
        // Counting comes before the page test, so the total covers all pages and not just the one
        // asked for.
        count++;
        if (count < first || count > last)
            return;
        // Large enough for a 255-byte Linux file name, a space, a 19-digit size, the comma and the
        // terminator: 277 bytes.
        char entry[320];
        int n = snprintf(entry, sizeof entry, "%s %lld,", name, size);
        // Entries that would not fit into the list text are left out of it (still counted).
        if (n <= 0 || used + (size_t)n >= SDK_FILELIST_TEXT_SIZE)
            return;
        // The extra byte is the terminator, so text is a complete string after each entry; the
        // next entry overwrites it.
        memcpy(text + used, entry, (size_t)n + 1);
        used += (size_t)n;
    };
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st {};
        // A file that cannot be examined, for instance one removed since readdir returned it, is
        // skipped and the listing goes on.
        if (stat(path.c_str(), &st) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "stat:%s\n", e->d_name);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        int len = (int)strlen(e->d_name);
        if ((kind == 0 || kind == 1) && strstr(e->d_name, ".mp4")) {
            // The file being written is neither listed nor counted. The status is asked first, so
            // a finished file is not hidden just because its name is still the recorder's current
            // one.
            if (get_mp4_record_status() == 1 && compare_mp4_cur_filename(e->d_name, len) == 0)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "recording %s\n", e->d_name);
            else
                take(e->d_name, (long long)st.st_size);
        }
        if ((kind == 0 || kind == 2) && strstr(e->d_name, ".ts")) {
            if (get_ts_record_status() == 1 && compare_ts_cur_filename(e->d_name, len) == 0)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "recording %s\n", e->d_name);
            else
                take(e->d_name, (long long)st.st_size);
        }
    }
    closedir(d);
    // Each entry ends in a comma; the last one is dropped so that the list has separators only
    // between entries.
    if (used > 0 && text[used - 1] == ',')
        text[--used] = 0;
    put32(answer + 3080, (uint32_t)count);
    put32(answer + 3084, (uint32_t)page);
    // Rounds up: with 55 per page, 55 files give 109 / 55 = 1 page, 56 files give 110 / 55 = 2,
    // and no files give 0.
    put32(answer + 3088, (uint32_t)((count + SDK_FILELIST_PAGE - 1) / SDK_FILELIST_PAGE));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get mp4 file:%s\n", text);
    return 0;
}

// Appends to text, which must be an empty string in a buffer of at least 32 bytes: strncat adds up
// to 31 characters and a terminator. If the command fails, the text says so instead of giving a
// figure.
void get_cpu_idle_info(char *text)
{
    // top's one-shot listing; the idle figure is the eighth word of its CPU line.
    std::string out;
    if (record_pipe({"top", "-n", "1"}, "idle", &out, 4096) != 0) {
        strncat(text, "query failed", 31);
        return;
    }
    std::string idle;
    size_t pos = 0;
    // Cuts the output into lines by hand. npos means that the last line has no newline; pos is
    // then set to the end, which stops the loop.
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        if (line.find("CPU") == std::string::npos)
            continue;
        char words[8][64];
        // In a BusyBox line such as "CPU: 0% usr 0% sys 0% nic 97% idle" the eighth word is "97%".
        // The width 63 leaves room for the terminator in each 64-byte word. A CPU line with fewer
        // words adds just a newline.
        if (sscanf(line.c_str(), "%63s %63s %63s %63s %63s %63s %63s %63s", words[0], words[1], words[2], words[3],
                   words[4], words[5], words[6], words[7]) == 8)
            idle += std::string(words[7]) + "\n";
        else
            idle += "\n";
    }
    strncat(text, idle.c_str(), 31);
}

// Accepts a date with time and seconds, without seconds, or a date alone, and the digits-only form
// MMDDhhmm[YYYY][.ss]. The forms are tried in that order and the first that fits the whole text
// decides. Returns 0 and writes out, or returns -1 and leaves out as it was.
int sdk_parse_date_text(const char *text, long long *out)
{
    if (!text || !*text || text[0] == '-')
        return -1;
    tm t{};
    int n = 0, len = (int)strlen(text);
    // The one exit for all forms. Standard mktime folds values out of range into the next unit,
    // month 13 into January, so the ranges are tested before the conversion. Second 60 is let
    // through as a leap second.
    auto done = [&](int year, int mon, int day, int hour, int min, int sec) {
        if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 ||
            sec < 0 || sec > 60 || year < 1970)
            return -1;
        t.tm_year = year - 1900;
        t.tm_mon = mon - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = min;
        t.tm_sec = sec;
        t.tm_isdst = -1;
        time_t v = krv_mktime(&t);
        if (v == (time_t)-1)
            return -1;
        *out = (long long)v;
        return 0;
    };
    int Y, M, D, h, m, s;
    // %n stores how many characters were read, and n == len demands that nothing follows.
    // "2024-05-06 07:08:09" gives 6 fields and n = 19. "2024-05-06 07:08" gives only 5 fields here
    // and is left to the next loop, where n = 16. n is reset because a failed match does not reach
    // %n.
    for (const char *form : {"%4d-%2d-%2d %2d:%2d:%2d%n", "%4d.%2d.%2d-%2d:%2d:%2d%n"}) {
        n = 0;
        if (sscanf(text, form, &Y, &M, &D, &h, &m, &s, &n) == 6 && n == len)
            return done(Y, M, D, h, m, s);
    }
    for (const char *form : {"%4d-%2d-%2d %2d:%2d%n", "%4d.%2d.%2d-%2d:%2d%n"}) {
        n = 0;
        if (sscanf(text, form, &Y, &M, &D, &h, &m, &n) == 5 && n == len)
            return done(Y, M, D, h, m, 0);
    }
    n = 0;
    if (sscanf(text, "%4d-%2d-%2d%n", &Y, &M, &D, &n) == 3 && n == len)
        return done(Y, M, D, 0, 0, 0);
    // MMDDhhmm[YYYY][.ss]: digits only, then an optional ".ss".
    int digits = (int)strspn(text, "0123456789");
    // Eight digits are month, day, hour and minute; twelve add the year at the end.
    // "050607082024.30" reads as 6 May 2024, 07:08:30. Any other number of digits is not a date.
    if (digits == 8 || digits == 12) {
        const char *rest = text + digits;
        int sec = 0;
        if (*rest == '.') {
            // The seconds part has to be a dot and exactly two digits, three characters in all.
            if (strlen(rest) != 3 || strspn(rest + 1, "0123456789") != 2)
                return -1;
            sec = atoi(rest + 1);
        } else if (*rest) {
            return -1;
        }
        M = field_number(text, 2);
        D = field_number(text + 2, 2);
        h = field_number(text + 4, 2);
        m = field_number(text + 6, 2);
        if (digits == 12) {
            Y = field_number(text + 8, 4);
        } else {
            // The short form carries no year, so the current local year of the system clock is
            // used.
            time_t now = krv_wall_clock();
            tm lt{};
            localtime_r(&now, &lt);
            Y = lt.tm_year + 1900;
        }
        return done(Y, M, D, h, m, sec);
    }
    return -1;
}

// Sets the clock only when the text is a date; otherwise it returns -1 and the clock stays as it
// is. With a valid date, the result is that of krv_set_wall_clock.
int sdk_record_control_syn_server_time(const char *text)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "syn time:%s\n", text);
    long long when = 0;
    if (sdk_parse_date_text(text, &when) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not a date: %s\n", text);
        return -1;
    }
    return krv_set_wall_clock((time_t)when);
}

// Opening a Linux watchdog device starts its timer, and the ioctl then sets the timeout in
// seconds. No keepalive and no magic close character is written before close, so drivers that
// support magic close leave the timer running and the board resets when it ends. Returns 0 when
// the timeout was accepted, -1 when the open or the ioctl failed.
int wdt_reboot(int seconds)
{
    std::string path = krv_path("/dev/watchdog");
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", "/dev/watchdog");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "open watchdog succeed\n");
    // WDIOC_SETTIMEOUT takes a pointer and the driver may write back the timeout it really chose,
    // hence a variable of its own.
    int t = seconds;
    int rc = ioctl(fd, WDIOC_SETTIMEOUT, &t) == 0 ? 0 : -1;
    close(fd);
    return rc;
}
