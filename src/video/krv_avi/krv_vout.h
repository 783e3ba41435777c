// Video output set-up: the options of output 0 (SDI) and output 1 (HDMI), filled from a
// pipeline plan, and the requests that program them while the driver is idle.
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// Option mask bits.
enum vout_option_bit_e {
    VOUT_OPT_VIDEO_SIZE = 0,
    VOUT_OPT_VIDEO_OFFSET = 1,
    VOUT_OPT_FLIP = 2,
    VOUT_OPT_VIDEO_FLAG = 3,
    VOUT_OPT_OSD_SIZE = 4,
    VOUT_OPT_OSD_OFFSET = 5,
    VOUT_OPT_ROTATE = 6,
    VOUT_OPT_SWITCH_VIDEO = 7,
    VOUT_OPT_OSD_RESCALE = 8,
    VOUT_OPT_HALT = 9,
    VOUT_OPT_SELECT_FB = 10,
    VOUT_OPT_MODE_FLAG2 = 11,
};

struct vout_window_t {
    int x, y, width, height;
};

struct vout_options_t {
    int type;              // 0 SDI, 1 HDMI (takes the colour format)
    char mode_buf[32];     // the mode text when has_mode
    int has_mode;          // 0: the output keeps its current mode
    uint32_t option_mask;  // vout_option_bit_e
    vout_window_t video;   // bits 0 and 1
    vout_window_t osd;     // bits 4 and 5
    vout_window_t osd_rescale; // bit 8
    int flip, rotate;      // bits 2 and 6 (1 "hv", 2 "h", 3 "v")
    int video_flag;        // bit 3
    int switch_source;     // bit 7
    int halted;            // 1: both set-up operations leave the output alone
    int bit8_flag, bit8_value;
    int mode_flag[3];      // flag 2 only with option bit 11
    int canvas_flag;       // read by the buffer set-up (canvas output bit 1)
};
extern vout_options_t vout_options[IAV_VOUT_NUM];
extern int cur_vout_id; // -1: none chosen
extern int vout_flag;   // 1 or 2: which output a single-output plan drives
extern int vout_fb_id;  // for option bit 10
extern char hdmi_color_format[8]; // "rgb", "yuv422" or "yuv444"

// Clears the options of both outputs, the current output and vout_flag.
void vout_options_reset(void);
int krv_vout_handle_options(int option, const char *mode, int width, int height, int x, int y);
int set_vout_mode(int fd);
int set_vout_params(int fd);
int parse_vout_mode(const char *text, int *mode, int *interlaced, int *fps_1000);
// Reads "%dx%d" (separator 'x': width, height) or "%d,%d" (',': x, y) into the window;
// without a current output or with a text that is not two numbers the process ends (-1).
void parse_vout_window(vout_window_t *window, char separator, const char *text);
// The options of the current output; without one, prints the message and ends the process.
vout_options_t &vout_current_output(const char *message);
// Stores a copy of the text as the output's mode text.
void vout_store_mode(vout_options_t &o, const char *text);
// Offered but called by no part of the system.
int setup_vout_with_color(int fd, int yuv);
int handle_vout_option(int code, const char *arg, int fd);
int parse_vout_flip(const char *text);
