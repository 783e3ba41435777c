// Seam: the image service and the on-screen display, until that subsystem is built. Each
// logs its call; the OSD-initialised flag stays 0, as no OSD is started.
#pragma once
#include "video/krv_video_osd.h"

#include <cstdint>

int osd_dotmatrix_init(void);
void osd_dotmatrix_exit(void);
int krv_set_aaa_custom_type(int type); // 0 to 9, else -1
void krv_fb_clear(int which);
int krv_osd_hide_menu_area(void);
void krv_fb_exit(int which);
void krv_osd_deinit(void);
// The lens iris callback: takes a pointer to the loop's 6-byte iris command.
typedef void (*auto_iris_callback_t)(const void *command);
int init_auto_iris_control(auto_iris_callback_t callback);
int krv_sharedMemInit(void);
int get_osd_init_flag(void); // set by the OSD start
// Rebuilds the SDK text and date overlay areas of both streams from the overlay settings.
void sdk_overlay_area_update_reinit(void);
// Draws a text page (lines separated by 0x0A, ended by 0xFF); logs its first line.
int osd_show_text_page(const char *page, int option);
// The exposure mode (0 full auto, 2 lock, 3 manual, 10 shutter priority, 11 iris priority,
// 13 bright), the last one applied other than lock, and its setter (0; other codes log
// "mode not support" and change nothing).
int krv_get_exposure_mode(void);
int krv_get_saved_exposure_mode(void);
int krv_set_exposure_mode(int mode, int iav_fd);
// Keeps the lens's highest zoom point for the image service.
void krv_ispImage_update_max_zoom_func(int max_zoom_point);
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
// The colour style (0..2); 0, negative for another value.
int krv_set_color_space_style(int style);
