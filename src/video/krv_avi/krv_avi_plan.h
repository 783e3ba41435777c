// The pipeline plan and its bring-up: the record a video start or restart fills
// (video_para_t: input, five source buffers, five encoder streams, HDMI and SDI outputs), the
// driver option state it is turned into, and the steps that take the driver from whatever
// state it is in to preview with that configuration.
//
// Every operation returns 0 or -1 unless said otherwise; failures are logged with the
// module tag "SOC".
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

struct vi_para_t {
    char vin_mode[16];    // input mode name ("3840x2160")
    uint32_t vin_fps;     // frames/s or 65536 (29.97), 65537 (59.94), 65539 (12.5), 65542 (7.5)
    uint32_t vin_bits;    // 10 or 12
    uint32_t encode_mode; // driver encode mode
};

struct source_para_t {
    uint32_t type; // 0 off, 1 encode, 2 preview
    uint32_t input_width, input_height;
    uint32_t width, height;
    char id; // 'X', 'Y', 'J', 'K', 'L'
};

struct stream_para_t {
    uint32_t enable;
    uint32_t width, height;
    uint32_t profile;
    uint32_t fps;
    uint32_t gop;
    uint32_t source_buffer; // 0 X .. 4 L
    uint32_t h264_bitrate;  // kbit/s
    uint32_t rc_mode;
    uint32_t qfactor;
    char id;    // 'A'..'E'
    char codec; // 'h' H.264, 'H' H.265, 'm' MJPEG
};

struct vo_para_t {
    uint32_t vo_option; // 0 HDMI with mode, 1 HDMI without, 2 SDI with mode, 3 SDI without
    uint32_t fb_enable;
    char vo_resolution[16];
    uint32_t win_width, win_height;
    uint32_t win_x, win_y;
};

struct video_para_t {
    vi_para_t vi_para;
    source_para_t source_para_x, source_para_y, source_para_j, source_para_k, source_para_l;
    stream_para_t stream_para_x, stream_para_y, stream_para_j, stream_para_k, stream_para_l;
    vo_para_t vo_para_hdmi; // driver output 1
    vo_para_t vo_para_sdi;  // driver output 0
};

// The built-in plan that the starts copy and patch.
extern const video_para_t video_para_template;

// ---- driver option state of the bring-up ----
#define KRV_SRC_BUFFERS 6
struct src_buf_cfg_t {
    int buffer_type;
    uint32_t buffer_type_changed_flag;
    uint32_t size[2];
    uint32_t size_flag;
    uint32_t input_size[2];
    uint32_t input_size_flag;
    uint32_t input_offset[2]; // x, y
    uint32_t input_offset_flag;
    uint32_t max_size[2];
    uint32_t max_size_flag;
    uint8_t canvas_byte; // never set in this system
    uint32_t canvas_byte_flag;
    uint8_t canvas_4bit;
    uint32_t canvas_4bit_flag;
};
extern src_buf_cfg_t src_buf_cfg[KRV_SRC_BUFFERS];
extern int cur_src_buf;                  // -1 after the reset
extern uint32_t cfg_changed_src_buf_map; // only ever gains bits
extern int src_buf_changed_flag;         // makes the resource set-up run
extern int canvas4_idle_flag;            // buffer X encodes and stream A is on

// DSP boot parameters sent with the idle request.
#define KRV_DEBUG_CHIP_IDS 5 // cv2, cv22, cv25, cv28, s6lm
struct dsp_boot_param_t {
    krv_opt vout_profile;
    int vout_profile_flag; // 1: send the profile (first bring-up), 2: later bring-ups
    krv_opt vout_underflow_prevention;
    krv_opt debug_chip_id[KRV_DEBUG_CHIP_IDS];
    krv_opt dsp_private_dram, dsp_max_fb_num, osd_profile, vout_back_pressure_margin,
        sync_first_vout_frame_mode, bsh_no_reset;
};
extern dsp_boot_param_t dsp_boot_param;

// ---- operations ----
int krv_int_avi(video_para_t *plan);
void krv_reset_avi_param(void);
int krv_init_param(video_para_t *plan);
int krv_int_source_para(source_para_t para);
int calcCropInputRectAttr(uint32_t in_width, uint32_t in_height, uint32_t win_width, uint32_t win_height,
                          uint32_t rect[4]);
int krv_set_up_vedio(video_para_t *plan);
int do_krv_change_parameter_during_idle(void);
int goto_idle(int flag);
int enable_preview(void);
int krv_vout_config(const video_para_t *plan, int enable);
int krv_vout_switch_video(int fd, int id, int on);
int do_stop_encoding(void);
int start_configured_streams(void);
void set_source_crop_enable(int enable);
int get_source_crop_enable(void);
// A capture configuration waiting for the idle set-up (nothing sets it in this system).
extern int vcap_cfg_pending;

// Test hook: the first-call markers (board mirror, output profile, output video) as at start.
void krv_avi_first_call_reset(void);

// Offered but called by no part of the system.
int krv_ctrl_vo(int mode);
int krv_start_preview(void);
int krv_vout_switch_video_twice(int fd, int on);
int set_hdmi_color_format(int yuv);
int set_vout_mode_and_setup(int index, const char *mode);
int get_osd_rescale_width(void);
int get_osd_rescale_height(void);
void set_osd_rescale_width(int width);
void set_osd_rescale_height(int height);
