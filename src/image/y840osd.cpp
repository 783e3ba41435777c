// The bitmap-font text OSD: text pages (menus and the IP page of the PTZ/lens controller,
// lens errors, notices) drawn with built-in fonts into two page buffers of 8-bit palette
// indices, the 704 x 480 main page (48 x 36 font) and the 384 x 336 small page (24 x 24
// font), and handed to the overlay areas and the framebuffers; the OSD-initialised flags that
// guard all OSD drawing; the display callbacks of the dot-matrix text items.
//
// Page text: 0x0A ends a line, 0xFF at the start of a line ends the page, a byte above 0x80
// starts a two-byte GBK character. A glyph is clipped to its page and never read outside its
// font; page draws are serialised by one lock.
#include "image/krv_osd.h"

#include "control/communication.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "util_dotmatrix_font.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#define LOG_TAG "SOC"

namespace {

const uint8_t kText = 255;       // opaque white
const uint8_t kBackground = 6;   // half-transparent black
const uint16_t kMaxAscii = 236;  // highest single-byte glyph

struct text_osd {
    const char *name;
    size_t capacity; // bytes of the page buffer
    uint8_t *page;
    // Fonts.
    const uint8_t *gb_font;
    const uint8_t *ascii_font;
    int gb_w, gb_h, ascii_w;
    // Geometry from the set-up.
    int width = 0, height = 0, columns = 0, lines = 0;
    int depth = 0; // colour depth of the bitmap type (bytes); the page has one byte per pixel
    std::atomic<int> inited{0};
};

uint8_t g_main_page[OSD_MAIN_PAGE_BYTES];
uint8_t g_small_page[OSD_SMALL_PAGE_BYTES];
const uint8_t g_blank_page[OSD_MAIN_PAGE_BYTES] = {};

text_osd g_main{"main", sizeof g_main_page, g_main_page, dotmatrix_font_gb_48x36, osd_font_ascii_24x36, 48, 36, 24};
text_osd g_small{"small", sizeof g_small_page, g_small_page, dotmatrix_font_gb_24x24, osd_font_ascii_12x24, 24, 24, 12};

std::recursive_mutex g_page_lock;
std::atomic<int> g_track_show{0};
int g_color_attr = 0; // passed to the bit expander, which ignores it

// The saved page of krv_force_save_backup_osd_buffer.
char g_backup_page[OSD_PAGE_TEXT_MAX];
int g_backup_flag = 0;

int init_osd(text_osd &o, int width, int height, int type, const char *font_log)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", font_log);
    if (type != 1 && type != 2) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "wrong bitmaptype!\n");
        return -1;
    }
    if (width <= 0 || height <= 0)
        return -1;
    o.depth = type == 1 ? 2 : 3;
    if ((size_t)width * (size_t)height > o.capacity)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "error !!not enough osd space!!!\n");
    o.width = width;
    o.height = height;
    o.columns = width / o.ascii_w;
    o.lines = height / o.gb_h;
    memset(o.page, kBackground, o.capacity);
    o.inited = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "num_ascii_library=%d\n", kMaxAscii + 1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gb2312_w=%d,h=%d\n", o.gb_w, o.gb_h);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ascii_w=%d,h=%d\n", o.ascii_w, o.gb_h);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "osd_w=%d,h=%d,max_row=%d,max col=%d\n", width, height, o.columns, o.lines);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gb glyph %d bytes, ascii glyph %d bytes, buffer %d bytes\n",
               (o.gb_w + 7) / 8 * o.gb_h, (o.ascii_w + 7) / 8 * o.gb_h, (int)o.capacity);
    return 0;
}

// One glyph into a page of the OSD's geometry; pixels beyond the page width or the buffer
// are dropped.
int write_glyph(const text_osd &o, uint8_t *buffer, int line, int column, uint16_t glyph, int two_byte)
{
    (void)g_color_attr;
    if (!buffer || line < 0 || column < 0 || line >= o.lines || column >= o.columns)
        return 0;
    const uint8_t *bits;
    int w = two_byte ? o.gb_w : o.ascii_w;
    int row_bytes = (w + 7) / 8;
    if (two_byte) {
        if (glyph >= DOTMATRIX_GB_GLYPHS)
            return 0;
        bits = o.gb_font + (size_t)glyph * row_bytes * o.gb_h;
    } else {
        if (glyph > kMaxAscii) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "char_index=%d,max_ascii=%d\n", glyph, kMaxAscii);
            return 0;
        }
        bits = o.ascii_font + (size_t)glyph * row_bytes * o.gb_h;
    }
    size_t x0 = (size_t)column * o.ascii_w, y0 = (size_t)line * o.gb_h;
    for (int r = 0; r < o.gb_h; r++) {
        size_t row = (y0 + r) * (size_t)o.width;
        for (int x = 0; x < w; x++) {
            size_t px = x0 + x;
            if (px >= (size_t)o.width || row + px >= o.capacity)
                break;
            bool set = bits[r * row_bytes + x / 8] & (1u << (x % 8));
            buffer[row + px] = set ? kText : kBackground;
        }
    }
    return 1;
}

// The single-byte glyph a two-byte code stands for, or -1 for a GBK glyph.
int single_of(uint8_t lead, uint8_t trail)
{
    if (lead == 0xA7 && trail >= 0xA1 && trail <= 0xC1)
        return 128 + (trail - 0xA1);
    if (lead == 0xA7 && trail >= 0xD1 && trail <= 0xF1)
        return 161 + (trail - 0xD1);
    if (lead == 0xA8 && trail >= 0xA1 && trail <= 0xC0)
        return 194 + (trail - 0xA1);
    if (lead == 0xAA && trail >= 0xA1 && trail <= 0xC0)
        return 226 + (trail - 0xA1);
    return -1;
}

// Walks the page text into the OSD's page; reads at most `length` bytes.
void walk(text_osd &o, const uint8_t *text, size_t length, bool main_osd)
{
    int line = 0, column = 0;
    bool line_start = true;
    size_t i = 0;
    while (i < length && line < o.lines) {
        uint8_t b = text[i];
        if (line_start && b == 0xFF)
            break;
        line_start = false;
        if (b == 0x0A) {
            line++;
            column = 0;
            line_start = true;
            i++;
            continue;
        }
        int cols = 1, drawn;
        if (b <= 0x80) {
            drawn = write_glyph(o, o.page, line, column, b, 0);
            i++;
        } else {
            if (i + 1 >= length)
                break;
            uint8_t trail = text[i + 1];
            int single = single_of(b, trail);
            if (single >= 0) {
                drawn = write_glyph(o, o.page, line, column, (uint16_t)single, 0);
            } else {
                uint16_t seq = (uint16_t)((b - 0x81) * 190 + (trail - 0x40));
                if (trail >= 0x80)
                    seq = (uint16_t)(seq - 1);
                drawn = write_glyph(o, o.page, line, column, seq, 1);
                cols = 2;
            }
            i += 2;
        }
        if (!drawn)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Write_Osd_Buff return 0\n");
        column += cols;
        if (column >= o.columns) {
            if (main_osd)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "row:%d exceed max:%d\n", column, o.columns);
            line++;
            column = 0;
            if (main_osd && line >= o.lines)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "line:%d exceed max:%d\n", line, o.lines);
        }
    }
}

bool sd_format()
{
    int code = get_video_format_for_stm32();
    return code == 24 || code == 25;
}

int process_main(const char *page, size_t length, int transparent)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    if (g_track_show == 0 && get_track_on_flag() == 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "get_show_flag %d\n", get_show_flag());
        g_track_show = 1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "about to show quid track, reinit once \n");
    }
    if (!g_main.inited) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
        return 255;
    }
    memset(g_main.page, transparent ? 0 : kBackground, g_main.capacity);
    if (page)
        walk(g_main, (const uint8_t *)page, length, true);
    if (!sd_format())
        krv_fb_show_page(g_main.page, g_main.capacity, get_show_flag());
    if (get_osd_area_enable(0))
        krv_osd_update(g_main.page);
    return 0;
}

int process_small(const char *page, size_t length, int transparent)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    if (!g_small.inited) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
        return 255;
    }
    memset(g_small.page, transparent ? 0 : kBackground, g_small.capacity);
    if (page)
        walk(g_small, (const uint8_t *)page, length, false);
    // The small page also serves a main stream whose menu area has its size (a 1280 x 720
    // main stream); the writer picks the streams by their areas.
    if (get_osd_area_enable(1) || get_osd_area_enable(0))
        krv_osd_sub_update(g_small.page);
    if (sd_format())
        krv_fb_show_page(g_small.page, g_small.capacity, get_show_flag());
    return 0;
}

// ---- display callbacks of the dot-matrix items ----

const uint8_t *pixels_of(util_dotmatrix_t *item)
{
    return item ? static_cast<const uint8_t *>(item->mem_addr) : nullptr;
}

int32_t osd_time_display_cb(util_dotmatrix_t *item)
{
    osd_menu_area_refresh();
    krv_osd_time_update(pixels_of(item));
    return 0;
}
int32_t osd_sdk_text_main_display_cb(util_dotmatrix_t *item)
{
    krv_osd_sdk_text_update(0, pixels_of(item));
    return 0;
}
int32_t osd_sdk_date_main_display_cb(util_dotmatrix_t *item)
{
    krv_osd_sdk_date_update(0, pixels_of(item));
    return 0;
}
int32_t osd_sdk_text_sub_display_cb(util_dotmatrix_t *item)
{
    krv_osd_sdk_text_update(1, pixels_of(item));
    return 0;
}
int32_t osd_sdk_date_sub_display_cb(util_dotmatrix_t *item)
{
    krv_osd_sdk_date_update(1, pixels_of(item));
    return 0;
}

} // namespace

int InitOSD(int width, int height, int bitmap_type)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "InitOSD %d %d %d\n", width, height, bitmap_type);
    return init_osd(g_main, width, height, bitmap_type, "GBK_LIBRARY_W48H36");
}

int InitOSD_bak(int width, int height, int bitmap_type)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "InitOSD_bak %d %d %d\n", width, height, bitmap_type);
    return init_osd(g_small, width, height, bitmap_type, "GBK_LIBRARY_W16H16");
}

int osd_set_init_flag(int value)
{
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "osd_set_init_flag %d\n", value);
    g_main.inited = value;
    return 0;
}

int get_osd_init_flag(void) { return g_main.inited; }
int get_osd_bak_init_flag(void) { return g_small.inited; }

int y820osd_Process_Osd(const char *page, int transparent)
{
    return process_main(page, OSD_PAGE_TEXT_MAX, transparent);
}

int y820osd_Process_Osd_SUB(const char *page, int transparent)
{
    return process_small(page, OSD_PAGE_TEXT_MAX, transparent);
}

// In simulation the text of the page on the picture is also kept in
// $KRV_ROOT/sim/osd_page.txt (up to its end mark), so tests read what a viewer sees; hiding the
// menu area empties it. Nothing is written on the camera.
void osd_keep_page_text(const char *page, size_t length)
{
    std::string path = krv_sim_file("osd_page.txt");
    if (path.empty())
        return;
    size_t n = 0;
    while (page && n < length && page[n] && (uint8_t)page[n] != 0xFF)
        n++;
    if (FILE *f = fopen(path.c_str(), "w")) {
        fwrite(page ? page : "", 1, n, f);
        fclose(f);
    }
}

int osd_show_text_page_len(const char *page, int length, int transparent)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    size_t n = length > 0 ? (size_t)length : 0;
    // A trace of the page's first line.
    size_t first = 0;
    while (page && first < n && first < 64 && page[first] != '\n' && (uint8_t)page[first] != 0xFF && page[first])
        first++;
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "osd_show_text_page %d: %.*s\n", transparent, (int)first, page ? page : "");
    process_small(page, n, transparent);
    process_main(page, n, transparent);
    osd_keep_page_text(page, n);
    return 0;
}

int osd_show_text_page(const char *page, int transparent)
{
    return osd_show_text_page_len(page, OSD_PAGE_TEXT_MAX, transparent);
}

int Write_Osd_Buff(uint8_t *buffer, int line, int column, uint16_t glyph, int two_byte)
{
    return write_glyph(g_main, buffer, line, column, glyph, two_byte);
}

int Write_Osd_Buff_bak(uint8_t *buffer, int line, int column, uint16_t glyph, int two_byte)
{
    return write_glyph(g_small, buffer, line, column, glyph, two_byte);
}

int osd_reset_track_show_flag(int value)
{
    g_track_show = value;
    return 0;
}

int osd_get_track_show_flag(void) { return g_track_show; }

int osd_dotmatrix_init(void)
{
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "osd_dotmatrix_init\n");
    sample_list_dotmatrix_attr_init();
    sample_dotmatrix_setDisplayFunCallBack(2, osd_time_display_cb);
    sample_dotmatrix_setDisplayFunCallBack(3, osd_sdk_text_main_display_cb);
    sample_dotmatrix_setDisplayFunCallBack(4, osd_sdk_date_main_display_cb);
    sample_dotmatrix_setDisplayFunCallBack(5, osd_sdk_text_sub_display_cb);
    sample_dotmatrix_setDisplayFunCallBack(6, osd_sdk_date_sub_display_cb);
    sample_dotmatrix_attr_set_bg_color_word(2, 6);
    for (int item = 3; item <= 6; item++)
        sample_dotmatrix_attr_set_bg_color_word(item, 0);
    return 0;
}

int osd_dotmatrix_exit(void)
{
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "osd_dotmatrix_exit\n");
    sample_list_dotmatrix_attr_exit();
    return 0;
}

int osd_menu_area_refresh(void)
{
    if (get_osd_menu_show_flag() == 1)
        return 0;
    if (get_osd_area_enable(0))
        krv_osd_update(g_blank_page);
    if (get_osd_area_enable(1))
        krv_osd_sub_update(g_blank_page);
    return 0;
}

int y820osd_time_update(const char *text)
{
    if (!g_main.inited) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
        return 255;
    }
    if (text)
        sample_dotmatrix_display_update_str(2, 0, text);
    return 0;
}

const uint8_t *osd_main_page(void) { return g_main_page; }
const uint8_t *osd_small_page(void) { return g_small_page; }

int krv_force_save_backup_osd_buffer(const char *page, int length)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    if (!page || length <= 0 || length > OSD_PAGE_TEXT_MAX)
        return -1;
    g_backup_flag = memcmp(g_backup_page, page, (size_t)length) != 0 ? 1 : 0;
    memcpy(g_backup_page, page, (size_t)length);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##force backup, flag:%d\n", g_backup_flag);
    return 0;
}

int y820osd_rebuild_osd(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_page_lock);
    if (get_osd_menu_show_flag() == 1)
        return osd_show_text_page_len(g_backup_page, OSD_PAGE_TEXT_MAX, 0);
    return osd_menu_area_refresh();
}

int begin_track_show(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter \n");
    track_box_mask_clear();
    if (get_osd_area_enable(0))
        krv_osd_update(g_blank_page);
    krv_fb_show_buffer(g_blank_page, get_show_flag());
    sleep(3);
    krv_fb_clear(get_show_flag());
    krv_osd_hide_menu_area();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}
