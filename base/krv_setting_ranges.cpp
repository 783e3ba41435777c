#include "krv_setting_ranges.h"

#include <cstring>

namespace {

constexpr int64_t I32_MIN = INT32_MIN, I32_MAX = INT32_MAX;

const char IMAGE[] = "/data/image.conf";
const char AUDIO[] = "/data/audio.conf";
const char VIDEO[] = "/data/video.conf";
const char NETPORT[] = "/data/netport.conf";
const char RECORD[] = "/data/record.conf";
const char OVERLAY[] = "/data/overlay.conf";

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
};

// A decimal number: an optional '-', then 1 to 11 digits.
bool number(const char *v, int64_t *out)
{
    const char *p = v;
    bool negative = *p == '-';
    if (negative)
        p++;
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

} // namespace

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
    if (r == nullptr)
        return "";
    int64_t v = 0;
    if (value == nullptr || !number(value, &v))
        return "not a number";
    bool other = r->also != setting_range::NO_OTHER;
    if ((v < r->lo || v > r->hi) && !(other && v == r->also)) {
        if (r->lo == I32_MIN)
            return "not a 32-bit number";
        std::string range = std::to_string(r->lo) + "-" + std::to_string(r->hi);
        return other ? "not " + std::to_string(r->also) + " or " + range : "not in " + range;
    }
    return "";
}
