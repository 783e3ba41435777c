// The picture-size and preview-size tables and the readers built on them, and the audio
// rate tables of the stream senders.
#include "video/krv_video.h"

#include "krv_log.h"
#include "config/parse_config.h"

#include <cstdio>
#include <cstring>

// Turns configuration codes into sizes, rates and strings by looking them up in constant tables
// and switches. Picture sizes are searched by code, while preview sizes are indexed directly by
// video-format code. The size and frame-rate lookups fill in a default and return -1 when the code
// is unknown, so their outputs are usable even then. The audio readers accept a fixed set of
// configured values; the numeric ones return 0 for the rest, and the string ones leave the buffer
// as it was.
#define LOG_TAG "SOC"

namespace {

media_config_t &C = g_media_config;

const char kNoSize[] = "No matching video format size was found!!!!!!!,set default";

// Picture-size codes; where two heights differ, the first is the PAL one.
struct pic_size_row {
    int code;
    const char *name;
    int width;
    int height_pal;
    int height;
};
// The codes have gaps (3 and 23 to 26, for instance), so the table is searched and the row order
// carries no meaning.
const pic_size_row kPicSizes[] = {
    {0, "PIC_QCIF", 176, 144, 120},           {1, "PIC_CIF", 352, 288, 240},
    {2, "PIC_2CIF", 360, 576, 480},           {4, "PIC_D1", 720, 480, 480},
    {5, "PIC_960H", 960, 576, 480},           {6, "PIC_QVGA", 320, 240, 240},
    {7, "PIC_VGA", 640, 480, 480},            {8, "PIC_XGA", 1024, 768, 768},
    {9, "PIC_SXGA", 1400, 1050, 1050},        {10, "PIC_UXGA", 1600, 1200, 1200},
    {11, "PIC_QXGA", 2048, 1536, 1536},       {12, "PIC_WVGA", 854, 480, 480},
    {13, "PIC_WSXGA", 1680, 1050, 1050},      {14, "PIC_WUXGA", 1920, 1200, 1200},
    {15, "PIC_WQXGA", 2560, 1600, 1600},      {16, "PIC_HD720", 1280, 720, 720},
    {17, "PIC_HD1080", 1920, 1080, 1080},     {18, "PIC_2304x1296", 2304, 1296, 1296},
    {19, "PIC_2592x1520", 2592, 1520, 1520},  {20, "PIC_2560x1440", 2560, 1440, 1440},
    {21, "PIC_5M", 2592, 1944, 1944},         {22, "PIC_UHD4K", 3840, 2160, 2160},
    {27, "PIC_HD576", 1024, 576, 576},        {30, "PIC_960_540", 960, 540, 540},
    {32, "PIC_720_408", 720, 408, 408},       {33, "PIC_640_360", 640, 360, 360},
    {35, "PIC_480_272", 480, 272, 272},       {36, "PIC_480_320", 480, 320, 320},
};

// Preview size and frame rate by video-format code (index = code, 0..26).
struct preview_row {
    int width;
    int height;
    int fps;
};
// A row's position is its code: inserting or removing one in the middle shifts every later format.
const preview_row kPreview[] = {
    {1920, 1080, 60}, {1920, 1080, 50}, {1920, 1080, 60}, {1920, 1080, 50}, {1280, 720, 60},  // 0..4
    {1280, 720, 50},  {1920, 1080, 30}, {1920, 1080, 25}, {1280, 720, 30},  {1280, 720, 25},  // 5..9
    {1920, 1080, 60}, {1920, 1080, 60}, {1920, 1080, 30}, {720, 576, 30},   {720, 480, 30},   // 10..14
    {1280, 720, 60},  {3840, 2160, 30}, {3840, 2160, 25}, {3840, 2160, 50}, {3840, 2160, 60}, // 15..19
    {3840, 2160, 30}, {3840, 2160, 60}, {720, 480, 60},   {720, 480, 60},   {720, 480, 60},   // 20..24
    {720, 576, 50},   {720, 576, 50},                                                         // 25..26
};
// Taken from the table, so the range checks below follow when rows are added at the end.
const int kPreviewCodes = sizeof kPreview / sizeof kPreview[0];

const pic_size_row *find_pic_size(int code)
{
    for (const pic_size_row &r : kPicSizes)
        if (r.code == code)
            return &r;
    return nullptr;
}

} // namespace

int getPicSize(int norm, int code, int out[2])
{
    const pic_size_row *r = find_pic_size(code);
    if (!r) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", kNoSize);
        // The fallback is 720x408, the same size as code 32, so only the return value tells the
        // two apart.
        out[0] = 720;
        out[1] = 408;
        return -1;
    }
    out[0] = r->width;
    // Code 1 gives 352x288 when norm is 1 and 352x240 for any other norm.
    out[1] = norm == 1 ? r->height_pal : r->height;
    return 0;
}

int get_stream_pic_size(int i, int *width, int *height)
{
    int code = get_config_size(i);
    // Nothing is written to the outputs on this path.
    if (code < 0 || !width || !height)
        return -1;
    int size[2];
    // The result is not passed on: a non-negative code without a row yields the 720x408 default
    // and still returns 0.
    getPicSize(C.gConfig_encodeMode, code, size);
    *width = size[0];
    *height = size[1];
    return 0;
}

int get_videosize_str(int i, char *buf)
{
    int w, h;
    if (!buf || get_stream_pic_size(i, &w, &h) < 0)
        return -1;
    // The caller's buffer needs at least 10 bytes: the longest text from the table, such as
    // 3840-2160, is nine characters plus the terminator.
    sprintf(buf, "%d-%d", w, h);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Width:%d,Height:%d\n", w, h);
    return 0;
}

int getPrevSize(int format, int out[2])
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is %d\n", format);
    // The check protects the direct index. With 27 rows, 26 is the last code accepted and 27 gets
    // 1920x1080 and -1.
    if (format < 0 || format >= kPreviewCodes) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", kNoSize);
        out[0] = 1920;
        out[1] = 1080;
        return -1;
    }
    out[0] = kPreview[format].width;
    out[1] = kPreview[format].height;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vout size ==> width[%d] ,height[%d]\n", out[0], out[1]);
    return 0;
}

int get_format_frame_rate(int format, int *fps)
{
    // Same range as getPrevSize, so a code is known to both or to neither. Fractional formats
    // carry a whole number: code 12, named 29.97 elsewhere, gives 30.
    if (format < 0 || format >= kPreviewCodes) {
        *fps = 30;
        return -1;
    }
    *fps = kPreview[format].fps;
    return 0;
}

int get_format_preview_size(int *width, int *height, int *fps)
{
    int size[2];
    // Read once and used for both lookups, so size and rate belong to the same format even if the
    // setting changes in between. A code out of range gives 1920x1080 at 30 and -1.
    int format = get_video_format_for_stm32();
    int ret = getPrevSize(format, size);
    *width = size[0];
    *height = size[1];
    if (get_format_frame_rate(format, fps) < 0)
        ret = -1;
    return ret;
}

int get_audio_samplerate(void)
{
    // A rate outside this list counts as unsupported, and 0 stands for that.
    switch (C.gConfig_samplerate) {
    case 44100:
    case 48000:
    case 32000:
    case 24000:
    case 16000:
    case 8000:
        return C.gConfig_samplerate;
    default:
        return 0;
    }
}

int get_audio_samplerate_str(int, char *buf)
{
    int rate = get_audio_samplerate();
    // An unsupported rate leaves buf untouched while the return is still 0, so the caller should
    // preset it. Five digits and the terminator need 6 bytes.
    if (rate && buf)
        sprintf(buf, "%d", rate);
    return 0;
}

int get_audio_bitrate_kbps(void)
{
    // Configured in bits per second: 128000 is returned as 128, and an unlisted rate as 0.
    switch (C.gConfig_streamrate) {
    case 16000:
    case 32000:
    case 64000:
    case 96000:
    case 128000:
        return C.gConfig_streamrate / 1000;
    default:
        return 0;
    }
}

// The AAC-LC AudioSpecificConfig of two channels at the sample rate, as four hex digits.
int get_aac_sdp_config_str(int, char *buf)
{
    // The bits are 5 for the object type (2), 4 for the rate index, 4 for the channels (2) and 3
    // zeros. At 44100 the index is 4: 00010 0100 0010 000 reads as 1210.
    const char *config = nullptr;
    switch (C.gConfig_samplerate) {
    case 44100:
        config = "1210";
        break;
    case 48000:
        config = "1190";
        break;
    case 16000:
        config = "1410";
        break;
    default:
        break;
    }
    // Other rates, 32000 among them, write nothing and still return 0. The buffer needs 5 bytes.
    if (config && buf) {
        strcpy(buf, config);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "get:%s\n", buf);
    }
    return 0;
}

const char *pic_size_name(int code)
{
    const pic_size_row *r = find_pic_size(code);
    // Null for an unknown code, so check it before using it as text. The name itself is a literal
    // and is not to be freed.
    return r ? r->name : nullptr;
}
