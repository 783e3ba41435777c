// Settings-sync writers: live video values reported back to /data/video.conf, each line
// `key = "value"` in a zero-filled 32-byte buffer sent whole as one datagram.
#include "video/krv_video.h"

#include "krv_log.h"
#include "config/parse_config.h"
#include "video/krv_video_start.h"
#include "config/send_web_sync_by_udp.h"
#include "ptz/stm32_func.h"

#include <unistd.h>

#include <cstdio>

// Reports settings as text lines over UDP, so that the stored settings can follow the live ones.
// The frame rate, GOP and size writers first re-read the file and then send what differs from the
// live configuration. The two writers that take a format code compare it with
// get_video_format_for_stm32() and send nothing when it is equal, so they have to run while that
// call still returns the old code. The text goes through send_line, except for the input frame
// rate, which builds its own buffer.
#define LOG_TAG "SOC"

namespace {

media_config_t &C = g_media_config;
const char kVideoConf[] = "/data/video.conf";
// Includes the terminator, so a line holds 31 characters and snprintf cuts anything longer. The
// longest vinorm line, with IMG_1080P59_94, takes 25.
const int kLineSize = 32;

int send_line(const char *key, const char *value)
{
    // The zero fill matters because all 32 bytes are sent: snprintf writes no further than its
    // terminator, and stack contents would go out behind it.
    char line[kLineSize] = {};
    snprintf(line, sizeof line, "%s = \"%s\"", key, value);
    return send_web_sync_by_udp(line, kLineSize);
}

int send_number(const char *key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return send_line(key, text);
}

// The vinorm name of a video-format code; the 4K codes name their 1080 rate while only the
// SDI output is on.
const char *format_name(int code)
{
    struct row {
        int code;
        const char *name;
        const char *sdi_name;
    };
    static const row kNames[] = {
        {0, "IMG_1080P60", nullptr},        {1, "IMG_1080P50", nullptr},
        {2, "IMG_1080I60", nullptr},        {3, "IMG_1080I50", nullptr},
        {4, "IMG_720P60", nullptr},         {5, "IMG_720P50", nullptr},
        {6, "IMG_1080P30", nullptr},        {7, "IMG_1080P25", nullptr},
        {8, "IMG_720P30", nullptr},         {10, "IMG_1080P59_94", nullptr},
        {11, "IMG_1080I59_94", nullptr},    {12, "IMG_1080P29_97", nullptr},
        {15, "IMG_720P59_94", nullptr},     {16, "IMG_4K_30", "IMG_1080P30"},
        {17, "IMG_4K_25", "IMG_1080P25"},   {18, "IMG_4K_50", "IMG_1080P50"},
        {19, "IMG_4K_60", "IMG_1080P60"},   {20, "IMG_4K_29_97", "IMG_1080P29_97"},
        {21, "IMG_4K_59_94", "IMG_1080P59_94"}, {24, "IMG_480P_60", nullptr},
        {25, "IMG_576P_50", nullptr},
    };
    for (const row &r : kNames) {
        if (r.code != code)
            continue;
        int show = get_show_flag();
        // Code 16 gives IMG_4K_30 when the show flag is 1 or 2 and IMG_1080P30 for any other flag.
        // Rows with a null sdi_name ignore the flag.
        return r.sdi_name && show != 1 && show != 2 ? r.sdi_name : r.name;
    }
    // Codes without a row, such as 9 or 13, are reported as 1080p30.
    return "IMG_1080P30";
}

const char *gop_text_30(int gop)
{
    // Rounds up to the next step and stops at 120: 30 stays 30, 31 becomes 60, 61 and everything
    // above become 120.
    return gop <= 30 ? "30" : gop <= 60 ? "60" : "120";
}

// Index 0 is sent under the _1 keys and index 1 under the _2 keys. The pointers refer to string
// literals, so the struct can be returned by value.
struct four_values {
    const char *fps[2];
    const char *gop[2];
};

// The frame rates and GOP lengths a format family takes.
four_values family_values(int code)
{
    const int *fr = C.gConfig_frameRate, *gop = C.gConfig_frameInterval;
    four_values v;
    switch (code) {
    case 1:
    case 3:
    case 5:
    case 18:
    case 25:
    case 7:
    case 17: {
        // Codes 7 and 17 force both streams to 25 whatever is configured. For the other codes of
        // this group a configured 25 stays 25 and a configured 30 becomes 50.
        bool fixed25 = code == 7 || code == 17;
        for (int i = 0; i < 2; i++)
            v.fps[i] = fixed25 || fr[i] <= 25 ? "25" : "50";
        v.gop[0] = gop[0] <= 25 ? "25" : gop[0] <= 60 ? "50" : "100";
        v.gop[1] = gop[1] <= 25 ? "25" : gop[1] <= 50 ? "50" : "100";
        return v;
    }
    case 6:
    case 12:
    case 16:
    case 20:
        // The rate is fixed here, but the GOP still comes from the live settings through the
        // shared lines after the switch.
        v.fps[0] = v.fps[1] = "30";
        break;
    case 8:
    case 9:
    case 13:
    case 14:
    case 22:
    case 23:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "set default parm\n");
        return four_values{{"30", "30"}, {"30", "30"}};
    default:
        // The default branch also serves the 60 Hz codes such as 0, 4 and 19, so codes past the
        // last known one have to be turned away before the live rates are used.
        if (code > 25) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "set default parm\n");
            return four_values{{"30", "30"}, {"30", "30"}};
        }
        for (int i = 0; i < 2; i++)
            v.fps[i] = fr[i] > 30 ? "60" : "30";
        break;
    }
    v.gop[0] = gop_text_30(gop[0]);
    v.gop[1] = gop_text_30(gop[1]);
    return v;
}

} // namespace

int sync_web_framerate_gop(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "changing fps %d,%d\n", C.gConfig_frameRate[0], C.gConfig_frameRate[1]);
    // Has to come before the array below, which copies the _cur values at the moment it is built.
    parse_video_cur_parse(kVideoConf);
    struct {
        const char *key;
        int live;
        int file;
    } lines[] = {
        {"fps_1", C.gConfig_frameRate[0], C.gConfig_frameRate_cur[0]},
        {"fps_2", C.gConfig_frameRate[1], C.gConfig_frameRate_cur[1]},
        {"gop_1", C.gConfig_frameInterval[0], C.gConfig_frameInterval_cur[0]},
        {"gop_2", C.gConfig_frameInterval[1], C.gConfig_frameInterval_cur[1]},
    };
    for (const auto &l : lines)
        if (l.live != l.file)
            send_number(l.key, l.live);
    return 0;
}

int sync_web_size(int flag)
{
    // A nonzero flag suppresses the report before the file is even read.
    if (flag)
        return 0;
    parse_video_cur_parse(kVideoConf);
    int size = C.gConfig_size[0];
    if (size == C.gConfig_size_cur[0])
        return 0;
    // Three sizes have a name to send; with any other code nothing goes out, even when it differs
    // from the file.
    if (size == 17)
        send_line("size_1", "PIC_HD1080");
    else if (size == 16)
        send_line("size_1", "PIC_HD720");
    else if (size == 22)
        send_line("size_1", "PIC_UHD4K");
    return 0;
}

int sync_web_format(int code)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format %d\n", code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "=====\n");
    if (code == get_video_format_for_stm32()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is the same ,not changing \n");
        return 0;
    }
    // The send result is passed on here, whereas the other writers return 0 whatever the send
    // gave.
    return send_line("vinorm", format_name(code));
}

int sync_web_vi_framerate(void)
{
    char line[kLineSize] = {};
    // Sent on every call, with no comparison against a stored value.
    snprintf(line, sizeof line, "vi_framerate = \"%d\"", get_vi_fps());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", line);
    send_web_sync_by_udp(line, kLineSize);
    return 0;
}

int sync_web_protocol(int i)
{
    // Guards the array index below as well as the choice of key, which knows two streams.
    if (i != 0 && i != 1)
        return 0;
    const char *key = i == 0 ? "protocol_1" : "protocol_2";
    switch (C.gConfig_enType[i]) {
    // MJPEG on the first stream also sends its quality factor, as a second datagram.
    case 1002:
        send_line(key, "MJPEG");
        if (i == 0)
            send_number("qfactor_1", C.gConfig_Qfactor[0]);
        break;
    case 96:
        send_line(key, "H264");
        break;
    case 265:
        send_line(key, "H265");
        break;
    default:
        break;
    }
    return 0;
}

int sync_frameRate_format(int code)
{
    if (code == get_video_format_for_stm32()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is the same ,not changing \n");
        return 0;
    }
    four_values v = family_values(code);
    const char *keys[4] = {"fps_1", "fps_2", "gop_1", "gop_2"};
    const char *values[4] = {v.fps[0], v.fps[1], v.gop[0], v.gop[1]};
    for (int k = 0; k < 4; k++) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s = \"%s\"\n", keys[k], values[k]);
        send_line(keys[k], values[k]);
        // Spaces the datagrams out; the four pauses hold the calling thread for at least 40 ms.
        usleep(10 * 1000);
    }
    // Flushes pending writes of all file systems, not just the configuration file, so it can add
    // to the caller's wait.
    sync();
    return 0;
}
