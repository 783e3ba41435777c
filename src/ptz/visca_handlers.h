// The handlers of the serial command table, by domain, and the USB-side handlers built beside
// them. Each takes (frame, time gap, queue index) and returns a visca_reply_code, which puts
// bytes on the microcontroller's line only for ACK, completion, Init Start and Init Complete;
// inquiry answers are written by the handlers themselves.
#pragma once
#include "control/net_reply.h" // visca_reply_code
#include "ptz/visca.h"

// Start-up exchange and video format
visca_serial_handler_t visca_arm_finish_init_cmd_func, visca_video_format_func,
    visca_video_format_change_func, visca_nop_0104a8_func, visca_video_format_query_func;

// Zoom, focus and autofocus
visca_serial_handler_t visca_zoom_func, visca_zoom_to_func, visca_zoom_to_speed_func, visca_zoom_query_func,
    visca_focus_one_push_func, visca_focus_mode_func, visca_focus_mode_query_func, visca_focus_func,
    visca_focus_to_func, visca_focus_query_func, visca_af_sensitivity_func, visca_af_sensitivity_query_func,
    visca_af_region_func, visca_zoom_focus_to_func, visca_af_range_limit_set_func,
    visca_zoom_speed_focus_to_func, visca_lens_stop_query_func, visca_nop_110000_func,
    visca_zoom_limit_query_func;

// Pan-tilt and presets
visca_serial_handler_t visca_pt_query_return_func, visca_pt_max_speed_return_func,
    visca_preset_speed_query_func, visca_pt_status_signal_func, visca_speed_by_zoom_func,
    visca_presetspeed_func, visca_call_preset_func, visca_clear_preset_func;

// Preset table
visca_serial_handler_t visca_preset_sync_cmd_func, visca_preset_clean_cmd_func,
    visca_preset_clean_all_cmd_func;

// Exposure
visca_serial_handler_t visca_wdr_to_strength_func, visca_wdr_strength_func, visca_wdr_query_func,
    visca_exposure_mode_func, visca_exposure_mode_query_func, visca_shutter_func, visca_shutter_query_func,
    visca_shutter_to_func, visca_bright_func, visca_bright_query_func, visca_bright_to_func, visca_iris_func,
    visca_iris_query_func, visca_iris_to_func, visca_me_gain_to_func, visca_me_gain_func,
    visca_me_gain_query_func, visca_gain_limit_query_func, visca_exposure_com_mode_func,
    visca_exposure_com_mode_query_func, visca_exposure_com_to_func, visca_exposure_com_func,
    visca_exposure_com_query_func, visca_backlight_func, visca_backlight_query_func, visca_antiflicker_func,
    visca_antiflicker_query_func, visca_gain_limit_to_func, visca_drc_func;

// Colour and picture
visca_serial_handler_t visca_wb_mode_func, visca_wb_mode_query_func, visca_wb_one_push_func, visca_rg_func,
    visca_rg_query_func, visca_rg_to_func, visca_bg_func, visca_bg_query_func, visca_bg_to_func,
    visca_color_gain_to_func, visca_hue_to_func, visca_hue_query_func, visca_black_white_mode_func,
    visca_black_white_query_func, visca_brightness_to_func, visca_sharpness_mode_func, visca_sharpness_func,
    visca_sharpness_query_func, visca_sharpness_to_func, visca_contrast_to_func, visca_flip_h_func,
    visca_flip_h_query_func, visca_flip_v_func, visca_flip_v_query_func, visca_flip_hv_func,
    visca_gamma_to_func, visca_gamma_query_func, visca_nop_0b0118_func, visca_freeze_func, visca_noise3d_func,
    visca_noise3d_query_func, visca_dynamic_func;

// System
visca_serial_handler_t visca_color_temperature_direct_func, visca_video_on_off_func,
    visca_digital_zoom_limit_func, visca_digital_zoom_query_func, visca_digital_zoom_limit_query_func,
    visca_compile_date_query_func, visca_lens_select_func, visca_hdmi_div_mode_func, visca_hdmi_vo_mode_func,
    visca_hdmi_sdi_vo_func, visca_register_set_value_func, visca_register_get_value_func, visca_hotpixel_func,
    visca_del_lens_configs_func, visca_irfilter_type_query_func, visca_del_reg_data_func,
    visca_rgain_tuning_func, visca_bgain_tuning_func, visca_af_version_query_func,
    visca_hi351x_version_query_func, visca_pack_version_query_func, visca_hi351x_reset_func,
    visca_hi351x_net_reset_func, visca_hi351x_metering_mode_func, visca_nop_0a0119_func,
    visca_factory_lens_func, visca_upgrade_code_func, visca_query_device_model_func,
    visca_usb_mode_setting_func, visca_usb_run_hid_upgrade_func, visca_usb_query_soc_version_func,
    visca_usb_camera_status_func, visca_usb_audio_enable_func, visca_usb_audio_enable_query_func;

// Tracking, style and display
visca_serial_handler_t visca_ccm_style_func, visca_image_style_func, visca_set_track_mode_func,
    visca_people_track_en_func, visca_trackmode_select_func, visca_track_features_extend_func,
    visca_track_features_extend2_func, visca_track_call_preset_setup_func,
    visca_track_call_preset_setup2_func, visca_track_overlay_switch_func, visca_track_call_preset_func,
    visca_track_debug_en_func, visca_audio_select_func, visca_track_status_query_func,
    visca_query_track_mode_func, visca_query_track_debug_mode_func, visca_block_query_track_standard_func,
    visca_block_query_track_region_func, visca_nop_0b013306_func, visca_nop_0b013307_func,
    visca_nop_0b01330a_func, visca_people_track_select_target_func, visca_lcd_en_cmd_func;

// Encoder and USB stream
visca_serial_handler_t visca_resolution_set_func, visca_framerate_set_func, visca_bitrate_set_func,
    visca_gop_set_func, visca_encode_set_func, visca_mjpeg_qfactor_func, visca_usb_stream_status_func,
    visca_usb_function_switch_func;

// Microcontroller system messages, language and tally
visca_serial_handler_t visca_arm_mcu_type_func, visca_preset_freeze_en_func, visca_system_run_info_show_func,
    visca_arm_run_info_notify_func, visca_system_run_info_query_func, visca_menu_query_func,
    visca_cam_version_query_func, visca_system_status_query_func, visca_query_sensor_type_func,
    visca_set_default_en_language_func, visca_dnm_tm510n_flag_func, visca_set_3g_levelB_func,
    visca_hardware_version_func, visca_tally_led_control_cmd_func, visca_tally_led_en_cmd_func,
    visca_tally_std_led_en_cmd_func, visca_osd_language_type_cmd_func;

// OSD keys, network and settings
visca_serial_handler_t visca_setting_save_func, visca_setting_reset_func, visca_setting_reset_done_func,
    visca_query_face_num_func, visca_start_facedetect_func, visca_track_mode_return_func,
    visca_lock_mfocus_func, visca_nop_0c_func, visca_net_open_dhcp_cmd_func, visca_IF_Clear_cmd_func,
    visca_osd_up_func, visca_osd_down_func, visca_osd_left_func, visca_osd_right_func,
    visca_call_osd_menu_func, visca_exit_osd_menu_func, visca_back_osd_menu_func, visca_confirm_osd_menu_func,
    visca_get_key_frame_func, visca_net_infor_query_func;

// Network-info page
visca_serial_handler_t visca_net_info_query_func;
// USB-side twins of the zoom and focus rows (the USB command thread calls them and ignores
// their result), the reports the USB side asks for, and its pan-tilt drive.
visca_serial_handler_t visca_usb_zoom_func, visca_usb_zoom_to_func, visca_usb_focus_mode_func,
    visca_usb_focus_func, visca_usb_focus_to_func;
void write_zoom_uart2usb(void);  // 82 01 04 47 0p 0q 0r 0s FF: the zoom point, once the lens is ready
void write_focus_uart2usb(void); // 82 01 04 48 0p 0q 0r 0s FF: the focus point
int visca_control_ptz_func(uint8_t *frame); // 82 01 06 01 ..: speeds adapted to the zoom, to the MCU
// 81 50 00 vv FF to the microcontroller: the lens stopped (vv is 0 in every use).
void send_af_stop_signal_to_stm32(int value);

// USB-side twins of the exposure, colour and picture rows (the USB command threads call them
// and ignore their result): each copies what it takes to the microcontroller's line.
visca_serial_handler_t visca_usb_exposure_mode_func, visca_usb_me_gain_to_func, visca_usb_iris_to_func,
    visca_usb_shutter_to_func, visca_usb_backlight_func, visca_usb_antiflicker_func, visca_usb_wb_mode_func,
    visca_usb_color_gain_to_func, visca_usb_hue_to_func, visca_usb_brightness_to_func,
    visca_usb_contrast_to_func, visca_usb_sharpness_to_func, visca_usb_gamma_to_func;

// The USB-side handlers the USB command threads call.
visca_serial_handler_t visca_resolution_sub_set_func, visca_encode_sub_set_func, visca_usb_stream_sub_status_func,
    visca_usb_set_fpga_packet_size_func, visca_usb_set_fpga_yuy2_frame_func, visca_usb_run_hid_upgrade_func,
    visca_usb_query_soc_version_func, visca_usb_camera_status_func, visca_usb_wb_mode_func,
    visca_usb_brightness_to_func, visca_usb_sharpness_to_func, visca_usb_contrast_to_func,
    visca_usb_gamma_to_func, visca_usb_hue_to_func, visca_usb_backlight_func, visca_usb_antiflicker_func,
    visca_usb_color_gain_to_func, visca_usb_exposure_mode_func, visca_usb_shutter_to_func,
    visca_usb_iris_to_func, visca_usb_me_gain_to_func;
