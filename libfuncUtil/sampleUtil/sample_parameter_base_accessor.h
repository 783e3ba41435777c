// Field accessors of the parameter base: the only way camcored writes or reads it. A setter
// writes one field into its class file (creating the file with the defaults when missing) and
// returns 0 or a file error (-240, -241, -242); a getter returns the value stored in the file,
// or -240 when the file cannot be opened. Values are stored as given: nothing checks a range.
#pragma once
#include "sample_parameter_base.h"

#include <cstdint>

// Every per-field accessor pair: X(setter, getter, class index, record type, key). The field's
// bit in the class is its position in the record type.
#define KRV_PARAMETER_ACCESSORS(X) \
    X(set_krv_image_luminance, get_krv_image_luminance, KRV_PARAMETER_IMAGE, krv_image_t, luminance) \
    X(set_krv_image_contrast, get_krv_image_contrast, KRV_PARAMETER_IMAGE, krv_image_t, contrast) \
    X(set_krv_image_sharpness, get_krv_image_sharpness, KRV_PARAMETER_IMAGE, krv_image_t, sharpness) \
    X(set_krv_image_sharpness_mode, get_krv_image_sharpness_mode, KRV_PARAMETER_IMAGE, krv_image_t, sharpness_mode) \
    X(set_krv_image_blackwhite_mode, get_krv_image_blackwhite_mode, KRV_PARAMETER_IMAGE, krv_image_t, blackwhite_mode) \
    X(set_krv_image_gamma, get_krv_image_gamma, KRV_PARAMETER_IMAGE, krv_image_t, gamma) \
    X(set_krv_image_style, get_krv_image_style, KRV_PARAMETER_IMAGE, krv_image_t, style) \
    X(set_krv_image_flip_h, get_krv_flip_h, KRV_PARAMETER_IMAGE, krv_image_t, flip_h) \
    X(set_krv_image_flip_v, get_krv_image_flip_v, KRV_PARAMETER_IMAGE, krv_image_t, flip_v) \
    X(set_krv_image_ccm_style, get_krv_image_ccm_style, KRV_PARAMETER_IMAGE, krv_image_t, ccm_style) \
    X(set_krv_exposure_exposure_mode_priority, get_krv_exposure_exposure_mode_priority, KRV_PARAMETER_EXPOSURE, krv_exposure_t, exposure_mode_priority) \
    X(set_krv_exposure_exposure_mode, get_krv_exposure_exposure_mode, KRV_PARAMETER_EXPOSURE, krv_exposure_t, exposure_mode) \
    X(set_krv_exposure_shutter, get_krv_exposure_shutter, KRV_PARAMETER_EXPOSURE, krv_exposure_t, shutter) \
    X(set_krv_exposure_iris, get_krv_exposure_iris, KRV_PARAMETER_EXPOSURE, krv_exposure_t, iris) \
    X(set_krv_exposure_bright, get_krv_exposure_bright, KRV_PARAMETER_EXPOSURE, krv_exposure_t, bright) \
    X(set_krv_exposure_expcomp_swith, get_krv_exposure_expcomp_swith, KRV_PARAMETER_EXPOSURE, krv_exposure_t, expcomp_swith) \
    X(set_krv_exposure_expcomp_level, get_krv_exposure_expcomp_level, KRV_PARAMETER_EXPOSURE, krv_exposure_t, expcomp_level) \
    X(set_krv_exposure_backlight, get_krv_exposure_backlight, KRV_PARAMETER_EXPOSURE, krv_exposure_t, backlight) \
    X(set_krv_exposure_gain_limit, get_krv_exposure_gain_limit, KRV_PARAMETER_EXPOSURE, krv_exposure_t, gain_limit) \
    X(set_krv_exposure_manual_gain, get_krv_exposure_manual_gain, KRV_PARAMETER_EXPOSURE, krv_exposure_t, manual_gain) \
    X(set_krv_exposure_antiflicker, get_krv_exposure_antiflicker, KRV_PARAMETER_EXPOSURE, krv_exposure_t, antiflicker) \
    X(set_krv_exposure_drc, get_krv_exposure_drc, KRV_PARAMETER_EXPOSURE, krv_exposure_t, drc) \
    X(set_krv_exposure_meter, get_krv_exposure_meter, KRV_PARAMETER_EXPOSURE, krv_exposure_t, meter) \
    X(set_krv_exposure_wdr_strength, get_krv_exposure_wdr_strength, KRV_PARAMETER_EXPOSURE, krv_exposure_t, wdr_strength) \
    X(set_krv_noise_reduction_nr2d_mode, get_krv_noise_reduction_nr2d_mode, KRV_PARAMETER_NOISE_REDUCTION, krv_noise_reduction_t, nr2d_mode) \
    X(set_krv_noise_reduction_nr2d, get_krv_noise_reduction_nr2d, KRV_PARAMETER_NOISE_REDUCTION, krv_noise_reduction_t, nr2d) \
    X(set_krv_noise_reduction_nr3d, get_krv_nr3d, KRV_PARAMETER_NOISE_REDUCTION, krv_noise_reduction_t, nr3d) \
    X(set_krv_noise_reduction_hotpixel, get_krv_noise_reduction_hotpixel, KRV_PARAMETER_NOISE_REDUCTION, krv_noise_reduction_t, hotpixel) \
    X(set_krv_color_wb_mode, get_krv_color_wb_mode, KRV_PARAMETER_COLOR, krv_color_t, wb_mode) \
    X(set_krv_color_awb_sens, get_krv_color_awb_sens, KRV_PARAMETER_COLOR, krv_color_t, awb_sens) \
    X(set_krv_color_rgain, get_krv_color_rgain, KRV_PARAMETER_COLOR, krv_color_t, rgain) \
    X(set_krv_color_bgain, get_krv_color_bgain, KRV_PARAMETER_COLOR, krv_color_t, bgain) \
    X(set_krv_color_rgain_tuning, get_krv_color_rgain_tuning, KRV_PARAMETER_COLOR, krv_color_t, rgain_tuning) \
    X(set_krv_color_bgain_tuning, get_krv_color_bgain_tuning, KRV_PARAMETER_COLOR, krv_color_t, bgain_tuning) \
    X(set_krv_color_saturation, get_krv_color_saturation, KRV_PARAMETER_COLOR, krv_color_t, saturation) \
    X(set_krv_color_hue, get_krv_color_hue, KRV_PARAMETER_COLOR, krv_color_t, hue) \
    X(set_krv_color_temperature, get_krv_temperature, KRV_PARAMETER_COLOR, krv_color_t, temperature) \
    X(set_krv_color_len_type, get_krv_color_len_type, KRV_PARAMETER_COLOR, krv_color_t, len_type) \
    X(set_krv_menu_ptz_speedByZoom, get_krv_menu_ptz_speedByZoom, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, speedByZoom) \
    X(set_krv_menu_ptz_focus_region, get_krv_menu_ptz_focus_region, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, focus_region) \
    X(set_krv_menu_ptz_focus_sensitivity, get_krv_menu_ptz_focus_sensitivity, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, focus_sensitivity) \
    X(set_krv_menu_ptz_pt_left_right_set, get_krv_menu_ptz_pt_left_right_set, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, pt_left_right_set) \
    X(set_krv_menu_ptz_preset_display_info, get_krv_menu_ptz_preset_display_info, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, preset_display_info) \
    X(set_krv_menu_ptz_preset_image_freeze, get_krv_menu_ptz_preset_image_freeze, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, preset_image_freeze) \
    X(set_krv_menu_ptz_digital_zoom, get_krv_menu_ptz_digital_zoom, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, digital_zoom) \
    X(set_krv_menu_ptz_preset_pt_speed, get_krv_menu_ptz_preset_pt_speed, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, preset_pt_speed) \
    X(set_krv_menu_ptz_preset_zoom_speed, get_krv_menu_ptz_preset_zoom_speed, KRV_PARAMETER_MENU_PTZ, krv_menu_ptz_t, preset_zoom_speed) \
    X(set_krv_menu_setup_language, get_krv_menu_setup_language, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, language) \
    X(set_krv_menu_setup_dvi_mode, get_krv_menu_setup_dvi_mode, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, dvi_mode) \
    X(set_krv_menu_setup_auto_patrol_switch, get_krv_menu_setup_auto_patrol_switch, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, auto_patrol_switch) \
    X(set_krv_menu_setup_auto_patrol_residence_time, get_krv_menu_setup_auto_patrol_residence_time, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, auto_patrol_residence_time) \
    X(set_krv_menu_setup_auto_patrol_preset_speed, get_krv_menu_setup_auto_patrol_preset_speed, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, auto_patrol_preset_speed) \
    X(set_krv_menu_setup_sdi_3g_mode, get_krv_menu_setup_sdi_3g_mode, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, sdi_3g_mode) \
    X(set_krv_menu_setup_video_output, get_krv_menu_setup_video_output, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, video_output) \
    X(set_krv_menu_setup_led_tally_en, get_krv_menu_setup_led_tally_en, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, led_tally_en) \
    X(set_krv_menu_setup_osd_flip, get_krv_menu_setup_osd_flip, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, osd_flip) \
    X(set_krv_menu_setup_auto_focus_lock, get_krv_menu_setup_auto_focus_lock, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, auto_focus_lock) \
    X(set_krv_menu_setup_osd_timeout, get_krv_menu_setup_osd_timeout, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, osd_timeout) \
    X(set_krv_menu_setup_motion_sync_en, get_krv_menu_setup_motion_sync_en, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, motion_sync_en) \
    X(set_krv_menu_setup_motion_sync_max_speed, get_krv_menu_setup_motion_sync_max_speed, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, motion_sync_max_speed) \
    X(set_krv_menu_setup_focus_limit_en, get_krv_menu_setup_focus_limit_en, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, focus_limit_en) \
    X(set_krv_menu_setup_focus_limit_far, get_krv_menu_setup_focus_limit_far, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, focus_limit_far) \
    X(set_krv_menu_setup_focus_limit_near, get_krv_menu_setup_focus_limit_near, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, focus_limit_near) \
    X(set_krv_menu_setup_usb_audio_en, get_krv_menu_setup_usb_audio_en, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, usb_audio_en) \
    X(set_krv_menu_setup_usb2_0_function, get_krv_menu_setup_usb2_0_function, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, usb2_0_function) \
    X(set_krv_menu_setup_auto_scan_shoot, get_krv_menu_setup_auto_scan_shoot, KRV_PARAMETER_MENU_SETUP, krv_menu_setup_t, auto_scan_shoot) \
    X(set_krv_menu_communication_setup_protocol, get_krv_menu_communication_setup_protocol, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, protocol) \
    X(set_krv_menu_communication_setup_visca_address, get_krv_menu_communication_setup_visca_address, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, visca_address) \
    X(set_krv_menu_communication_setup_visca_addrFix, get_krv_menu_communication_setup_visca_addrFix, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, visca_addrFix) \
    X(set_krv_menu_communication_setup_visca_network_mode, get_krv_menu_communication_setup_visca_network_mode, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, visca_network_mode) \
    X(set_krv_menu_communication_setup_pelco_d_address, get_krv_menu_communication_setup_pelco_d_address, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, pelco_d_address) \
    X(set_krv_menu_communication_setup_pelco_p_address, get_krv_menu_communication_setup_pelco_p_address, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, pelco_p_address) \
    X(set_krv_menu_communication_setup_baudrate, get_krv_menu_communication_setup_baudrate, KRV_PARAMETER_MENU_COMMUNICATION_SETUP, krv_menu_communication_setup_t, baudrate) \
    X(set_krv_camera_setup_autofocus_mode, get_krv_camera_setup_autofocus_mode, KRV_PARAMETER_CAMERA_SETUP, krv_camera_setup_t, autofocus_mode) \
    X(set_krv_eptz_x_start, get_krv_eptz_x_start, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_x_start) \
    X(set_krv_eptz_y_start, get_krv_eptz_y_start, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_y_start) \
    X(set_krv_eptz_width, get_krv_eptz_width, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_width) \
    X(set_krv_eptz_height, get_krv_eptz_height, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_height) \
    X(set_krv_eptz_focus_auto_mode, get_krv_eptz_focus_auto_mode, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_focus_auto_mode) \
    X(set_krv_eptz_focus_value, get_krv_eptz_focus_value, KRV_PARAMETER_EPTZ_PARA, krv_eptz_para_t, eptz_focus_value) \
    X(set_krv_wb_one_push_enable, get_krv_wb_one_push_enable, KRV_PARAMETER_WB_ONE_PUSH, krv_wb_one_push_t, wb_one_push_enable) \
    X(set_krv_wb_one_push_r_gain, get_krv_wb_one_push_r_gain, KRV_PARAMETER_WB_ONE_PUSH, krv_wb_one_push_t, wb_one_push_r_gain) \
    X(set_krv_wb_one_push_g_gain, get_krv_wb_one_push_g_gain, KRV_PARAMETER_WB_ONE_PUSH, krv_wb_one_push_t, wb_one_push_g_gain) \
    X(set_krv_wb_one_push_b_gain, get_krv_wb_one_push_b_gain, KRV_PARAMETER_WB_ONE_PUSH, krv_wb_one_push_t, wb_one_push_b_gain)

// Turns one table row into two prototypes. Only the two names are used here; class index, record
// type and key matter when sample_parameter_base_accessor.cpp expands the same table with a macro
// that writes the bodies. Setter and getter names are separate columns because they do not always
// pair up: flip_h is written by set_krv_image_flip_h but read by get_krv_flip_h, and nr3d is read
// by get_krv_nr3d, so a getter's name cannot be derived from its setter's. The macro is undefined
// after its one use, while the table itself stays defined for the .cpp.
#define KRV_PARAMETER_DECLARE_ACCESSOR(setter, getter, cls, type, key) \
    int32_t setter(int32_t value);                                     \
    int32_t getter(void);
// No semicolon follows because the macro body already ends each prototype with one. A row's bit is
// offsetof divided by 4, so gamma, the sixth member of krv_image_t, is bit 5, mask 0x20, at byte
// 20 of the file. A key that is not a member of its type stops the .cpp from compiling. A getter
// returns values and errors through the same int: a stored -240 would look like a failed open,
// although no declared range reaches that low. Each call runs its whole class function, file
// access included, while holding the class lock, so a loop of getters opens the file once per
// field.
KRV_PARAMETER_ACCESSORS(KRV_PARAMETER_DECLARE_ACCESSOR)
#undef KRV_PARAMETER_DECLARE_ACCESSOR

// focus_limit_en, focus_limit_far and focus_limit_near of the setup menu in one run.
int32_t set_krv_focus_limit(int32_t en, int32_t far, int32_t near);
// Returns 0 or an error, not a field value as the single getters do. The class function copies the
// whole setup record into a zeroed local, from which the three fields are handed out; a null
// pointer skips its field. When the file cannot be opened the outputs are still written, with 0,
// so check the result before using them. Fields taken from one read belong together, which three
// single getters cannot promise if a writer runs between them. A file holding just the defaults
// gives en 0, far 11, near 0.
int32_t get_krv_focus_limit(int32_t *en, int32_t *far, int32_t *near);

// The four fields of the one-push white balance in one run.
int32_t set_krv_wb_one_push(int32_t enable, int32_t r_gain, int32_t g_gain, int32_t b_gain);
// Same contract as get_krv_focus_limit: 0 or an error as the result, null pointers skipped, and
// outputs set to 0 when the open fails, which for the gains is a value like any other. Here the
// group is the entire record: bits 0 to 3, mask 0xF, 16 bytes, so set_krv_wb_one_push replaces
// everything in the file. Its file lies under /data, so the values read may come from an earlier
// boot; a file created with defaults gives 0, 2440, 1024 and 2288.
int32_t get_krv_wb_one_push(int32_t *enable, int32_t *r_gain, int32_t *g_gain, int32_t *b_gain);
