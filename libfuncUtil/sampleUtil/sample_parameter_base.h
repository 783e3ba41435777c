// The parameter base of camcored: one binary record per settings class, shared with webcgi and
// onvifd. A record file holds the class's fields as signed 32-bit integers in field order,
// little-endian, field i at byte offset 4 * i, and nothing else. Writers (camcored, onvifd)
// hold an exclusive flock on the file around each read-modify-write; readers take no lock.
#pragma once
#include "util_h26x_base_function.h"
#include "util_parameter_base_function.h"

#include <cstdint>

// Class indexes: the position in camcored's list and the argument of every run.
enum krv_parameter_class_e {
    KRV_PARAMETER_IMAGE = 0,
    KRV_PARAMETER_EXPOSURE = 1,
    KRV_PARAMETER_NOISE_REDUCTION = 2,
    KRV_PARAMETER_COLOR = 3,
    KRV_PARAMETER_MENU_PTZ = 4,
    KRV_PARAMETER_MENU_SETUP = 5,
    KRV_PARAMETER_MENU_COMMUNICATION_SETUP = 6,
    KRV_PARAMETER_CAMERA_SETUP = 7,
    KRV_PARAMETER_EPTZ_PARA = 8,
    KRV_PARAMETER_WB_ONE_PUSH = 9,
    KRV_PARAMETER_CLASS_NUM = 10,
};

// Results of a class run besides 0 (a read returns the stored value instead).
enum {
    KRV_PARAMETER_ERR_OPEN = -240,   // the file cannot be opened (or created, when writing)
    KRV_PARAMETER_ERR_LOCK = -241,   // the exclusive lock failed; nothing written
    KRV_PARAMETER_ERR_UNLOCK = -242, // releasing the lock failed; the record was written
};

// "/dev/krv_image.dat"
struct krv_image_t {
    int32_t luminance, contrast, sharpness, sharpness_mode, blackwhite_mode, gamma, style, flip_h, flip_v,
        ccm_style;
};

// "/dev/krv_exposure.dat"
struct krv_exposure_t {
    int32_t exposure_mode_priority, exposure_mode, shutter, iris, bright, expcomp_swith, expcomp_level, backlight,
        gain_limit, manual_gain, antiflicker, drc, meter, wdr_strength;
};

// "/dev/krv_noise_reduction.dat"
struct krv_noise_reduction_t {
    int32_t nr2d_mode, nr2d, nr3d, hotpixel;
};

// "/dev/krv_color.dat"
struct krv_color_t {
    int32_t wb_mode, awb_sens, rgain, bgain, rgain_tuning, bgain_tuning, saturation, hue, temperature, len_type;
};

// "/dev/krv_menu_ptz.dat"
struct krv_menu_ptz_t {
    int32_t speedByZoom, focus_region, focus_sensitivity, pt_left_right_set, preset_display_info,
        preset_image_freeze, digital_zoom, preset_pt_speed, preset_zoom_speed;
};

// "/dev/krv_menu_setup.dat"
struct krv_menu_setup_t {
    int32_t language, dvi_mode, auto_patrol_switch, auto_patrol_residence_time, auto_patrol_preset_speed,
        sdi_3g_mode, video_output, led_tally_en, osd_flip, auto_focus_lock, osd_timeout, motion_sync_en,
        motion_sync_max_speed, focus_limit_en, focus_limit_far, focus_limit_near, usb_audio_en, usb2_0_function,
        auto_scan_shoot;
};

// "/dev/krv_menu_communication_setup.dat"
struct krv_menu_communication_setup_t {
    int32_t protocol, visca_address, visca_addrFix, visca_network_mode, pelco_d_address, pelco_p_address,
        baudrate;
};

// "/dev/krv_camera_setup.dat"
struct krv_camera_setup_t {
    int32_t autofocus_mode;
};

// "/dev/krv_eptz_para.dat"
struct krv_eptz_para_t {
    int32_t eptz_x_start, eptz_y_start, eptz_width, eptz_height, eptz_focus_auto_mode, eptz_focus_value;
};

// "/data/krv_wb_one_push.dat" (kept across boots)
struct krv_wb_one_push_t {
    int32_t wb_one_push_enable, wb_one_push_r_gain, wb_one_push_g_gain, wb_one_push_b_gain;
};

// camcored's working list of the ten classes, built from the static template at start-up.
int32_t sample_list_parameter_base_attr_init(void);
int32_t sample_list_parameter_base_attr_exit(void);
util_parameter_class_list_t *sample_list_parameter_base_attr_get_class_list(void);
util_parameter_class_list_t *sample_list_parameter_base_attr_get_class_table(void);

// Runs class `classIndex` (0 to 9, or -1 for all) with `buf` (null, or a buffer of the whole
// record for a read), logs a failed run and returns its result unchanged.
int32_t sample_list_parameter_base_attr_run_class(int32_t classIndex, void *buf);

int32_t sample_list_parameter_base_attr_register_base_function(int32_t classIndex, int32_t baseIndex,
                                                               util_parameter_base_function_t fn);
int32_t sample_list_parameter_base_attr_register_class_function(int32_t classIndex,
                                                                util_parameter_class_function_t fn);
int32_t sample_list_parameter_base_attr_set_base_flag(int32_t classIndex, int32_t baseIndex, int32_t value);
int32_t sample_list_parameter_base_attr_get_base_flag(int32_t classIndex, int32_t baseIndex, int32_t *value);
int32_t sample_list_parameter_base_attr_set_class_flag(int32_t classIndex, int32_t value);
int32_t sample_list_parameter_base_attr_get_class_flag(int32_t classIndex, int32_t *value);

// Self-test of the list and the one-push group accessors; writes the class files.
int32_t sample_test_list_parameter_base_main(void);

// The NAL units of one frame buffer (first slice only), through the library's H.264/H.265
// module; nothing in camcored calls it.
int32_t sample_h26x_get_frame_buf_info(h26x_frame_buf_info_t *list, const uint8_t *buf, int32_t size,
                                       int32_t codec);

// Start-up step of camcored: builds the list and runs every class once, which creates each
// missing record file with its defaults and completes a short one. Returns the run's result.
int32_t krv_parameter_base_init(void);
// Stop step of camcored: releases the list.
int32_t krv_parameter_base_exit(void);
