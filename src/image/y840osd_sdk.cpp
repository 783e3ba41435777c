// SDK text and date overlays: each encoded stream can carry one line of user text and one
// date-and-time line, set over the SDK control server or the web interface and kept in
// /data/overlay.conf. The dot-matrix renderer draws them into items 3 and 4 (main stream) and
// 5 and 6 (sub stream); its display callbacks (y840osd.cpp) copy the pictures into overlay
// areas 2 and 3. Positions are percent of the free space and kept within 0 to 100.
#include "image/krv_osd.h"

#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "control/communication.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "extern_libfuncUtil_interface.h"
#include "krv_log.h"
#include "video/krv_video.h"

#include <cstring>
#include <string>

// Requests from the setters go into g_media_config first, with the text converted from GB2312 to
// UTF-8 and the coordinates clamped, and krv_update_overlay_config is then called for the text or
// the date part. Drawing is separate: the update functions convert the text back to GB2312, or
// format the current time, and hand the string to the renderer item of that stream. They refuse to
// draw until the OSD init flag is set, so the rebuild function lowers that flag, recreates the
// areas, raises it and only then draws the enabled lines again. Cleaning overwrites the items with
// blanks and leaves the configuration as it is.
#define LOG_TAG "SOC"

namespace {

enum { ITEM_MAIN_TEXT = 3, ITEM_MAIN_DATE = 4, ITEM_SUB_TEXT = 5, ITEM_SUB_DATE = 6 };
const size_t kTextBytes = sizeof(media_config_t::gConfig_overlay_text_osd_str[0]); // 64

bool valid_stream(int stream)
{
    if (stream == 0 || stream == 1)
        return true;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "error, chn:%d, no support!!\n", stream);
    return false;
}

int clamp_percent(int v)
{
    return v < 0 ? 0 : v > 100 ? 100 : v;
}

// Pixel width of the stream's configured picture size under the current encode mode; a stream
// other than 1 is read as the main stream.
int stream_width(int stream)
{
    int size[2] = {0, 0};
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[stream == 1 ? 1 : 0], size);
    return size[0];
}

// GB2312 of a stored UTF-8 text, terminated within 64 bytes.
void to_gb2312(const char *utf8, char out[64])
{
    memset(out, 0, 64);
    // strnlen bounds the read even if the stored field has no terminator, and the limit of 63
    // output bytes keeps the last byte free for the zero.
    sample_iconv_utf8_to_gb2312(utf8, (uint32_t)strnlen(utf8, kTextBytes), out, 63);
    out[63] = 0;
}

} // namespace

// Rounds up to the next multiple of 32 by adding 31 and clearing the low five bits: 1 gives 32, 32
// stays 32, 33 gives 64. A width of zero is logged and gives the smallest buffer, 32.
uint32_t raze_dotmatrix_calc_buffer_width_by_width(uint32_t pixels)
{
    if (pixels == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: width must > 0\n");
        return 32;
    }
    return (pixels + 31) & ~31u;
}

// The text is measured in the item's own font, so the same string can need different widths on the
// main and sub streams.
uint32_t raze_dotmatrix_calc_buffer_width_by_str(int32_t item, const char *str)
{
    return raze_dotmatrix_calc_buffer_width_by_width(sample_dotmatrix_attr_get_text_width(item, str));
}

uint32_t raze_dotmatrix_calc_buffer_width_by_font_height(int32_t item)
{
    uint32_t h = sample_dotmatrix_attr_get_font_height_align8(item);
    if (h == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: height must > 0\n");
        return 8;
    }
    // The height is rounded up to a multiple of 4 and one more step of 4 is added, so the result
    // is larger than the font: 16 gives 19 / 4 + 1 = 5 steps, that is 20, and 24 gives 28.
    return ((h + 3) / 4 + 1) * 4;
}

// Takes the text in GB2312. The stream, the pointer and the width are checked before anything is
// stored, so a refused request leaves the old overlay settings untouched.
int sdk_overlay_text_set_config(int stream, int enable, int x, int y, const char *text)
{
    if (!valid_stream(stream) || !text)
        return -1;
    media_config_t &C = g_media_config;
    int item = stream == 1 ? ITEM_SUB_TEXT : ITEM_MAIN_TEXT;
    // The width is compared after rounding up to 32 pixels: a text 630 pixels wide counts as 640
    // and still fits a picture of 640, while one of 641 counts as 672 and is refused.
    uint32_t text_w = raze_dotmatrix_calc_buffer_width_by_str(item, text);
    int w = stream_width(stream);
    if ((uint32_t)w < text_w) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: osd_overlay, chn:%d, W:%d, textW:%d, strlen:%d\n", stream, w,
                   (int)text_w, (int)strlen(text));
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "text show_en:%d\n", enable);
    C.gConfig_overlay_text_show_en[stream] = enable;
    C.gConfig_overlay_text_coord_x[stream] = clamp_percent(x);
    C.gConfig_overlay_text_coord_y[stream] = clamp_percent(y);
    // Converted into 63 bytes: the conversion keeps whole characters, so the stored text stays
    // terminated and never ends inside a character.
    char utf8[64] = {0};
    sample_iconv_gb2312_to_utf8(text, (uint32_t)strnlen(text, kTextBytes), utf8, sizeof utf8 - 1);
    // The whole field is cleared first, so a shorter text leaves no tail of the previous one
    // behind its end.
    memset(C.gConfig_overlay_text_osd_str[stream], 0, kTextBytes);
    memcpy(C.gConfig_overlay_text_osd_str[stream], utf8, strnlen(utf8, sizeof utf8 - 1));
    krv_update_overlay_config(1, 0);
    return 0;
}

// Null number pointers are skipped, but the text buffer is required: without it the call returns
// -1 after the numbers asked for have already been filled in.
int sdk_overlay_text_get_config(int stream, int *enable, int *x, int *y, char *text)
{
    if (!valid_stream(stream))
        return -1;
    const media_config_t &C = g_media_config;
    if (enable)
        *enable = C.gConfig_overlay_text_show_en[stream];
    if (x)
        *x = C.gConfig_overlay_text_coord_x[stream];
    if (y)
        *y = C.gConfig_overlay_text_coord_y[stream];
    if (!text)
        return -1;
    // The caller's buffer holds 64 bytes (the SDK server's field).
    char gb[64];
    to_gb2312(C.gConfig_overlay_text_osd_str[stream], gb);
    memset(text, 0, 64);
    memcpy(text, gb, strnlen(gb, 63));
    // The log holds the stored UTF-8 text; the GB2312 copy only by its length.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "str_size:%d, osd_str:%s, size:%d\n", (int)strlen(text),
               C.gConfig_overlay_text_osd_str[stream], (int)strlen(C.gConfig_overlay_text_osd_str[stream]));
    return 0;
}

// Only the coordinates are limited here; enable and mode are stored as given. The rebuild draws a
// line only when its enable value is exactly 1.
int sdk_overlay_date_set_config(int stream, int enable, int x, int y, int mode)
{
    if (!valid_stream(stream))
        return -1;
    media_config_t &C = g_media_config;
    __atomic_store_n(&C.gConfig_overlay_date_show_en[stream], enable, __ATOMIC_RELAXED); // the date thread reads it
    C.gConfig_overlay_date_coord_x[stream] = clamp_percent(x);
    C.gConfig_overlay_date_coord_y[stream] = clamp_percent(y);
    C.gConfig_overlay_date_show_mode[stream] = mode;
    krv_update_overlay_config(0, 1);
    return 0;
}

// Each output pointer is optional here, unlike the text getter, which fails without its text
// buffer.
int sdk_overlay_date_get_config(int stream, int *enable, int *x, int *y, int *mode)
{
    if (!valid_stream(stream))
        return -1;
    const media_config_t &C = g_media_config;
    if (enable)
        *enable = C.gConfig_overlay_date_show_en[stream];
    if (x)
        *x = C.gConfig_overlay_date_coord_x[stream];
    if (y)
        *y = C.gConfig_overlay_date_coord_y[stream];
    if (mode)
        *mode = C.gConfig_overlay_date_show_mode[stream];
    return 0;
}

// Expects UTF-8 as stored in the configuration, not the GB2312 the setter receives, because it
// converts the text itself before drawing.
int overlay_update_for_dotmatrix_sdkserver_text(int stream, const char *text)
{
    if (!get_osd_init_flag()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
        return -1;
    }
    if (!text)
        return -1;
    char gb[64];
    to_gb2312(text, gb);
    int size[2] = {0, 0};
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[stream == 1 ? 1 : 0], size);
    int item = stream == 1 ? ITEM_SUB_TEXT : ITEM_MAIN_TEXT;
    int32_t area_w = 0;
    sample_dotmatrix_attr_get_area_size(item, &area_w, nullptr);
    // The check uses the width of the item's existing area, not the width of the new text; an area
    // exactly as wide as the picture is accepted.
    if (size[0] >= area_w) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "##tovrek##osd_overlay, id:%d, stSize:(%d,%d)\n", item, size[0], size[1]);
        sample_dotmatrix_display_update_str_len(item, 0, gb);
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: osd_overlay, id:%d, W:%d, textW:%d \n", item, size[0], area_w);
    return -1;
}

int overlay_update_for_dotmatrix_sdkserver_date(int stream)
{
    if (!get_osd_init_flag()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
        return -1;
    }
    char text[32] = {0};
    sample_get_time_buf_format_ymd_hms(text);
    sample_dotmatrix_display_update_str(stream != 0 ? ITEM_SUB_DATE : ITEM_MAIN_DATE, 0, text);
    return 0;
}

// Call this when the overlay areas must be rebuilt. The result is that of the last enabled line
// drawn, in the order main text, main date, sub text, sub date, or 0 when none is enabled.
int sdk_overlay_area_update_reinit(void)
{
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "sdk_overlay_area_update_reinit\n");
    // The flag goes down before the areas are torn down, so a text or date update that checks it
    // meanwhile returns -1 instead of drawing.
    osd_set_init_flag(0);
    if (krv_osd_disable_all() < 0)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "osd stop failed,return\n");
    krv_osd_deinit();
    set_osd_area();
    // This must come before the redraw below, since both overlay update functions return -1 while
    // the flag is 0.
    osd_set_init_flag(1);
    // With the menu shown, area 0 enabled means both menu pages are drawn again, and only area 1
    // enabled means just the small page. With the menu hidden, the menu area is refreshed if area
    // 1 is enabled.
    if (get_osd_menu_show_flag() == 1 && get_osd_area_enable(0)) {
        krv_osd_update(osd_main_page());
        krv_osd_sub_update(osd_small_page());
    } else if (get_osd_menu_show_flag() == 1 && get_osd_area_enable(1)) {
        krv_osd_sub_update(osd_small_page());
    } else if (get_osd_menu_show_flag() != 1 && get_osd_area_enable(1)) {
        osd_menu_area_refresh();
    }
    const media_config_t &C = g_media_config;
    int rc = 0;
    if (C.gConfig_overlay_text_show_en[0] == 1)
        rc = overlay_update_for_dotmatrix_sdkserver_text(0, C.gConfig_overlay_text_osd_str[0]);
    if (C.gConfig_overlay_date_show_en[0] == 1)
        rc = overlay_update_for_dotmatrix_sdkserver_date(0);
    if (C.gConfig_overlay_text_show_en[1] == 1)
        rc = overlay_update_for_dotmatrix_sdkserver_text(1, C.gConfig_overlay_text_osd_str[1]);
    if (C.gConfig_overlay_date_show_en[1] == 1)
        rc = overlay_update_for_dotmatrix_sdkserver_date(1);
    return rc;
}

// Stream 0 blanks the main items, 1 the sub items, and any other value both. The enable flags and
// stored text do not change, so a later rebuild draws enabled lines again.
int sdk_overlay_area_clean_text_date(int stream)
{
    static const char kBlankDate[] = "                   "; // 19 blanks
    // Each test excludes only the other stream, which is how a value such as 2 makes both true.
    bool main = stream != 1, sub = stream != 0;
    if (main) {
        sample_dotmatrix_display_update_str(ITEM_MAIN_DATE, 0, kBlankDate);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "main date clean\n");
    }
    if (sub) {
        sample_dotmatrix_display_update_str(ITEM_SUB_DATE, 0, kBlankDate);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "sub date clean\n");
    }
    for (int item : {ITEM_MAIN_TEXT, ITEM_SUB_TEXT}) {
        if ((item == ITEM_MAIN_TEXT && !main) || (item == ITEM_SUB_TEXT && !sub))
            continue;
        int32_t w = 0;
        sample_dotmatrix_attr_get_area_size(item, &w, nullptr);
        if (w <= 1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: length is correct!\n");
            w = 16;
        }
        // One blank is used per pixel of area width, so 640 pixels give 640 blanks; the cap of
        // 4096 bounds the string for a very large width, and a width of 1 or less was replaced by
        // 16 above.
        std::string blanks((size_t)(w > 4096 ? 4096 : w), ' ');
        sample_dotmatrix_display_update_str(item, 0, blanks.c_str());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s text clean\n", item == ITEM_MAIN_TEXT ? "main" : "sub");
    }
    return 0;
}
