// Seam: the on-screen display, until it is built. Each logs its call; the OSD-initialised
// flag stays 0, as no OSD is started. The image service itself is in image/.
#pragma once
#include "image/image_service.h"
#include "video/krv_video_osd.h"

#include <cstdint>

int osd_dotmatrix_init(void);
void osd_dotmatrix_exit(void);
void krv_fb_clear(int which);
int krv_osd_hide_menu_area(void);
void krv_fb_exit(int which);
void krv_osd_deinit(void);
int get_osd_init_flag(void); // set by the OSD start
// Rebuilds the SDK text and date overlay areas of both streams from the overlay settings.
void sdk_overlay_area_update_reinit(void);
// Draws a text page (lines separated by 0x0A, ended by 0xFF); logs its first line.
int osd_show_text_page(const char *page, int option);
// Around a format change: the text OSD's initialised mark and the overlays (log only).
void osd_set_init_flag(int flag);
void krv_osd_disable_all(void);

// The OSD start after a video start or restart (log their arguments).
int krv_osd_init(const osd_area_layout_t *layout); // the IAV text overlays of both streams: 0
int InitOSD(int width, int height, int flag);      // the bitmap-font text OSD: 0
int InitOSD_bak(int width, int height, int flag);  // the backup (16 x 16 font) text OSD: 0
int krv_fb_init(const krv_fb_area_t *area, int flag, int mode); // framebuffer(s) of output mode 0/1/2: 0
// Buffer sizes of the text renderer's items: the pixel width of a GB2312 text on the item
// (a multiple of 32), the buffer height of the item's font, a width rounded up to a
// multiple of 32 (32 for 0).
uint32_t raze_dotmatrix_calc_buffer_width_by_str(int32_t item, const char *str);
uint32_t raze_dotmatrix_calc_buffer_width_by_font_height(int32_t item);
uint32_t raze_dotmatrix_calc_buffer_width_by_width(uint32_t pixels);
void track_box_mask_init(void); // the tracking-box mask drawing set-up (log only)
