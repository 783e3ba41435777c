// The on-screen display: the overlay areas of the two encoded streams (krv_osd.cpp), the
// OSD framebuffers of the HDMI and SDI outputs (krv_osd_fb.cpp), the bitmap-font text pages
// and the dot-matrix display callbacks (y840osd.cpp), the SDK text and date overlays
// (y840osd_sdk.cpp) and the tracking boxes painted through the privacy mask
// (track_box_mask.cpp).
//
// Every operation returns 0 on success and -1 on failure unless said otherwise.
#pragma once
#include "video/krv_video_osd.h"

#include <cstddef>
#include <cstdint>

// ---- overlay areas of the encoded streams ----
// The parameter of krv_osd_init: 2 streams x 4 areas (menu, time, SDK text, SDK date).
typedef osd_area_t osd_area_param_t;
enum { OSD_STREAMS = 2 };

int krv_osd_init(const osd_area_layout_t *params);
int krv_osd_deinit(void);
int krv_osd_disable_all(void);
int krv_osd_hide_menu_area(void);
// The main page to area 0 of every stream wider than 720, the small page to the others.
int krv_osd_update(const uint8_t *pixels);
int krv_osd_sub_update(const uint8_t *pixels);
int krv_osd_time_update(const uint8_t *pixels);
// stream 0 or 1: that stream; any other value both.
int krv_osd_sdk_text_update(int stream, const uint8_t *pixels);
int krv_osd_sdk_date_update(int stream, const uint8_t *pixels);
int krv_osd_area_update_buffer(int stream, int area, const uint8_t *pixels);
// Inner steps of the configuration and of the area writes: the four palette entries at a
// palette offset (below 16384) of the overlay memory, and the copy of an area's picture into
// its pixel buffer, turned as the stream is turned.
int krv_fill_overlay_clut(int stream, int area, uint32_t offset);
int krv_fill_overlay_data(int stream, int area, const uint8_t *pixels);
// Offered, no caller: a test glyph into an area.
int update_data(int stream, int area);

// The rotate code of a stream's format: bit 0 clockwise 90, bit 1 horizontal flip, bit 2
// vertical flip.
enum { OSD_ROTATE_UNKNOWN = 8 };
// The area as laid out for the driver (entry width, height, pitch, start) and the state the
// layout left; for tests and the benchmark.
struct osd_area_view {
    int enable;
    uint16_t x, y, width, height; // area state after the layout
    uint16_t start_x, start_y, entry_width, entry_height, pitch;
    uint32_t clut_offset, buffer_offset;
};
int krv_osd_stream_state(int stream, int *rotate, int *width, int *height);
osd_area_view krv_osd_area_view(int stream, int area);

// ---- OSD framebuffers ----
// Placement of a page on the screen: {x, y, buffer width, buffer height}.
typedef krv_fb_area_t fb_param_t;
// selector: 0 fb0 (SDI), 1 fb1 (HDMI), 2 both.
int krv_fb_init(const fb_param_t *params, int mode, int selector);
int krv_fb_put_cmap(int selector);
// A page of the main page's size (OSD_MAIN_PAGE_BYTES); krv_fb_show_page for another size.
int krv_fb_show_buffer(const uint8_t *page, int selector);
int krv_fb_show_page(const uint8_t *page, size_t bytes, int selector);
int krv_fb_clear(int selector);
int krv_fb_exit(int selector);
int krv_fb_clear_rows(int selector);
// The placement of a framebuffer (0 or 1) as stored (after clipping); for tests.
fb_param_t krv_fb_placement(int fb);
int krv_fb_handle(int fb);

// ---- bitmap-font text OSD and pages ----
enum {
    OSD_MAIN_PAGE_BYTES = 337920, // 704 x 480
    OSD_SMALL_PAGE_BYTES = 129024, // 384 x 336
    OSD_PAGE_TEXT_MAX = 1024,
};
int InitOSD(int width, int height, int bitmap_type);
int InitOSD_bak(int width, int height, int bitmap_type);
int osd_set_init_flag(int value);
int get_osd_init_flag(void);
int get_osd_bak_init_flag(void);
// page: bytes up to a 0xFF at the start of a line; transparent non-zero clears to 0, not 6.
int osd_show_text_page(const char *page, int transparent);
int y820osd_Process_Osd(const char *page, int transparent);
int y820osd_Process_Osd_SUB(const char *page, int transparent);
// As osd_show_text_page, reading at most `length` bytes of the page (a page not ended by
// 0xFF ends there).
int osd_show_text_page_len(const char *page, int length, int transparent);
int Write_Osd_Buff(uint8_t *buffer, int line, int column, uint16_t glyph, int two_byte);
int Write_Osd_Buff_bak(uint8_t *buffer, int line, int column, uint16_t glyph, int two_byte);
int osd_reset_track_show_flag(int value);
int osd_get_track_show_flag(void);
int osd_dotmatrix_init(void);
int osd_dotmatrix_exit(void);
int osd_menu_area_refresh(void);
int y820osd_time_update(const char *text);
// The page buffers as last drawn (OSD_MAIN_PAGE_BYTES and OSD_SMALL_PAGE_BYTES).
const uint8_t *osd_main_page(void);
const uint8_t *osd_small_page(void);
// Offered, no caller in the system.
int krv_force_save_backup_osd_buffer(const char *page, int length);
int y820osd_rebuild_osd(void);
int begin_track_show(void);

// ---- SDK text and date overlays ----
int sdk_overlay_text_set_config(int stream, int enable, int x, int y, const char *text);
int sdk_overlay_text_get_config(int stream, int *enable, int *x, int *y, char *text);
int sdk_overlay_date_set_config(int stream, int enable, int x, int y, int mode);
int sdk_overlay_date_get_config(int stream, int *enable, int *x, int *y, int *mode);
int sdk_overlay_area_update_reinit(void);
int overlay_update_for_dotmatrix_sdkserver_text(int stream, const char *text);
int overlay_update_for_dotmatrix_sdkserver_date(int stream);
int sdk_overlay_area_clean_text_date(int stream);
// Buffer sizes of the text renderer's items: a width rounded up to a multiple of 32 (32 for
// 0), the pixel width of a GB2312 text on the item so rounded, the area height of the item.
uint32_t raze_dotmatrix_calc_buffer_width_by_width(uint32_t pixels);
uint32_t raze_dotmatrix_calc_buffer_width_by_str(int32_t item, const char *str);
uint32_t raze_dotmatrix_calc_buffer_width_by_font_height(int32_t item);

// ---- tracking boxes ----
struct track_box_t {
    int32_t x, y, w, h; // main-buffer pixels
    uint8_t kind;
};
int track_box_mask_init(void);
int track_box_mask_draw(const track_box_t *box);
int track_box_mask_clear(void);
// Forgets the set-up (tests: a new device root).
void track_box_mask_reset(void);

// Simulation only: the text of the page now on the picture, in $KRV_ROOT/sim/osd_page.txt.
void osd_keep_page_text(const char *page, size_t length);
