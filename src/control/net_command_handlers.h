// The handlers of the network command tables, by domain. Each takes the frame and its reply
// context and returns a visca_reply_code: an inquiry handler answers itself and returns 0;
// the result of a Pelco row is not answered. The pan-tilt, preset, zoom and focus handlers
// also serve the Pelco rows (the content's protocol tells them apart).
#pragma once
#include "control/net_command.h"

// Gives the network command handlers one common function type and declares them through it,
// grouped by domain, so that a table row can hold any of them as a plain pointer and be called
// without knowing its domain. The definitions are spread over the control sources and must repeat
// the type's parameters exactly: in C++ a definition with other parameters is a separate overload,
// and the name declared here stays undefined at link time. A few accessors sit between the groups
// for state that more than one source uses, namely the last OSD-menu key and the AF range limit.
typedef int net_visca_handler_fn(uint8_t *frame, net_reply_content_t *content);

// Serial number
net_visca_handler_fn net_visca_query_serial_num_standard_func;

// Zoom, focus and autofocus
net_visca_handler_fn zoom_func, zoom_to_func, zoom_to_speed_func, zoom_query_func,
    zoom_focus_to_func, zoom_speed_focus_to_func,
    net_visca_af_range_limit_set_func, net_visca_af_range_limit_query_func,
    net_visca_digital_zoom_query_func, net_visca_focus_one_push_func,
    focus_mode_func, focus_mode_query_func, focus_func, focus_to_func,
    focus_to_speed_func, focus_query_func, net_visca_af_sensitivity_func,
    net_visca_af_sensitivity_query_func, net_visca_af_region_func,
    net_visca_af_region_query_func, zoom_in_func, zoom_out_func, focus_far_func,
    focus_near_func, autofocus_func, manfocus_func, pelco_p_flip_func;
// The OSD-menu key last sent to the microcontroller by a drive key while one of its pages is
// shown: 0 stop, 2 confirm, 3 exit, 0xFF none. The zoom and pan-tilt drive handlers share it;
// a real drive sets it back to 0xFF.
uint8_t get_osd_menu_key_state(void);
// Records the key the drive handlers have just sent. Zero is a real key here (stop), so clearing
// the state takes 0xFF; passing 0 would leave a stop on record as the last key sent. The zoom and
// the pan-tilt handlers work on this one value, so a key recorded by one of them is what the other
// reads next.
void set_osd_menu_key_state(uint8_t key);
// The AF range limit (enable, far, near) the range-limit inquiry answers; also kept by the
// serial range-limit handler.
void save_af_range_limit(uint8_t enable, uint8_t far, uint8_t near);

// Pan-tilt, home and presets
net_visca_handler_fn pt_moving_status_query_func, pt_pos_query_func, pt_zoom_query_func,
    pt_abs_func, pt_rel_func, net_visca_track_pt_func, pt_visca_up_func,
    pt_visca_down_func, pt_visca_left_func, pt_visca_right_func, pt_home_func,
    net_visca_tilt_to_home_func, net_visca_pan_to_home_func,
    net_visca_speed_by_zoom_func, net_visca_speed_by_zoom_query_func,
    net_visca_presetspeed_query_func, net_visca_single_pt_func,
    pt_visca_up_left_func, pt_visca_down_left_func, pt_visca_up_right_func,
    pt_visca_down_right_func, pt_stop_func, pt_visca_reset_func,
    pt_set_preset_func, pt_call_preset_func, pt_clear_preset_func,
    pt_clear_all_preset_func, net_visca_call_ptz_speed_preset_func,
    pt_max_speed_query_func, net_visca_pan_tilt_speed_query_func, pt_pelco_up_func,
    pt_pelco_down_func, pt_pelco_left_func, pt_pelco_right_func,
    pt_pelco_left_up_func, pt_pelco_left_down_func, pt_pelco_right_up_func,
    pt_pelco_right_down_func, ptz_stop_func;

// Exposure
net_visca_handler_fn net_visca_exposure_mode_func, net_visca_exposure_com_mode_func,
    net_visca_exposure_com_mode_query_func, net_visca_exposure_com_func,
    net_visca_exposure_com_query_func, net_visca_exposure_com_to_func,
    net_visca_exposure_antiflicker_func, net_visca_exposure_antiflicker_query_func,
    net_visca_exposure_gain_limit_func, net_visca_exposure_gain_limit_rel_func,
    net_visca_exposure_gain_limit_query_func, net_visca_me_gain_to_func,
    net_visca_me_gain_to_ext_func, net_visca_me_gain_func,
    net_visca_me_gain_query_func, net_visca_iris_to_func, net_visca_iris_func,
    net_visca_iris_query_func, net_visca_shutter_func,
    net_visca_shutter_query_func, net_visca_shutter_to_func, net_visca_bright_func,
    net_visca_bright_query_func, net_visca_bright_to_func,
    net_visca_bright_to_ext_func, net_visca_backlight_func,
    net_visca_backlight_query_func, net_visca_drc_func, net_visca_drc_to_func,
    net_visca_drc_to_ext_func, net_visca_drc_query_func;

// Colour and picture
net_visca_handler_fn net_color_gain_func, net_color_gain_to_func, net_color_gain_query_func,
    net_sharpness_mode_func, net_sharpness_mode_query_func, net_sharpness_to_func,
    net_sharpness_func, net_sharpness_query_func, net_hue_func, net_hue_to_func,
    net_hue_query_func, net_visca_black_white_mode_func,
    net_visca_black_white_mode_query_func, net_contrast_func, net_contrast_to_func,
    net_contrast_query_func, net_brightness_func, net_brightness_to_func,
    net_brightness_query_func, net_visca_flip_h_func, net_visca_flip_h_query_func,
    net_visca_flip_v_func, net_visca_flip_v_query_func, net_visca_flip_hv_func,
    net_visca_flip_hv_query_func, net_visca_gamma_to_func,
    net_visca_gamma_query_func, net_visca_ccm_style_func,
    net_visca_image_style_func, net_visca_wb_mode_func,
    net_visca_wb_mode_query_func, net_visca_wb_one_push_func, net_visca_rg_func,
    net_visca_rg_query_func, net_visca_rg_to_func, net_visca_bg_func,
    net_visca_bg_query_func, net_visca_bg_to_func, net_visca_noise3d_func,
    net_visca_noise3d_query_func, net_visca_dynamic_func,
    net_visca_nop_0a0119_func, net_visca_lens_type_query_func;

// Encoder, stream, USB and the tracking switch
net_visca_handler_fn net_visca_encode_set_func, net_visca_mjpeg_qfactor_set_func,
    net_visca_usb_stream_status_func, net_visca_usb_audio_enable_func,
    net_visca_usb_audio_enable_query_func, net_visca_resolution_set_func,
    net_visca_framerate_set_func, net_visca_bitrate_set_func,
    net_visca_gop_set_func, net_visca_encode_level_set_func,
    net_visca_bit_rate_control_set_func, net_visca_address_set_func,
    net_visca_encode_reset_func, net_visca_exposure_mode_query_func,
    net_visca_hi351x_reset_func, net_visca_hotpixel_func,
    net_video_resolution_query_func, net_video_framerate_query_func,
    net_video_bitrate_query_func, net_video_gop_query_func,
    net_video_profile_query_func, net_video_encoding_query_func,
    net_sub_video_resolution_query_func, net_sub_video_framerate_query_func,
    net_sub_video_bitrate_query_func, net_sub_video_gop_query_func,
    net_audio_bitrate_query_func, net_video_qfactor_query_func,
    net_sub_video_profile_query_func, net_sub_video_encoding_query_func,
    net_audio_samplerate_query_func, net_visca_people_track_en_func,
    net_visca_function_customization_track,
    net_visca_people_track_switch_target_func,
    net_visca_people_track_select_target_func;

// Web apply
net_visca_handler_fn net_visca_web_apply_button_func, net_visca_web_overlay_apply_button_func;

// Video power, outputs and format
net_visca_handler_fn net_visca_hdmi_dvi_mode_func, net_visca_hdmi_dvi_mode_query_func,
    net_visca_video_format_change_func, net_visca_video_format_change_sync_func,
    net_visca_video_format_query_func, net_visca_video_format_b10_query_func,
    net_visca_video_format_sync_func,
    net_visca_raze_query_digital_vout_output_mode_func,
    net_visca_get_key_frame_func, net_visca_hdmi_sdi_vo_func,
    net_visca_hdmi_sdi_vo_query_func, net_visca_query_sensor_type_func,
    net_visca_freeze_func, net_visca_video_all_on_off_query_func,
    net_visca_video_on_off_cmd_func, net_visca_video_on_off_query_cmd_func,
    net_visca_video_encode_full_cmd_func;

// Tracking
net_visca_handler_fn net_visca_trackmode_select_func, net_visca_track_action_extend_func,
    net_visca_track_features_extend_func, net_visca_track_features_extend2_func,
    net_visca_track_call_preset_setup_func, net_visca_speed_to_preset_cmd_func,
    net_visca_track_call_preset_setup2_func, net_visca_track_overlay_switch_func,
    net_visca_track_call_preset_func, net_visca_track_debug_en_func;

// Tally lamp
net_visca_handler_fn net_visca_tally_led_control_cmd_func, net_visca_tally_led_control_query_func,
    net_visca_tally_led_en_cmd_func, net_visca_tally_led_mode_query_cmd_func,
    net_visca_tally_std_led_en_cmd_func, net_visca_tally_led_en_query_cmd_func;

// Version, status and block inquiries
net_visca_handler_fn net_visca_arm_mcu_type_query_func, net_visca_system_run_info_query_func,
    net_visca_menu_query_func, net_visca_cam_version_query_func,
    net_visca_hardware_version_query_func, net_visca_system_status_query_func,
    net_visca_af_version_query_func, net_visca_hi351x_version_query_func,
    net_visca_dnm_net_status_cmd_func, net_visca_lens_control_block_query_cmd_func,
    net_visca_camera_block_query_cmd_func, net_visca_other_block_query_cmd_func,
    net_visca_enlargement_block_query_cmd_func,
    net_visca_motor_type_query_cmd_func, net_visca_nop_0b0125_func,
    net_visca_compile_date_query_func, net_visca_track_status_query_func,
    net_visca_query_track_mode_func, net_visca_query_track_debug_mode_func,
    net_visca_block_query_track_standard_func,
    net_visca_block_query_track_region_func, net_visca_nop_0b013306_func,
    net_visca_nop_0b013307_func, net_visca_nop_0b01330a_func;

// Resets and service switches
net_visca_handler_fn net_visca_ndi_NDI_Update_Source_List_refresh_func,
    net_visca_hi351x_net_reset_func, net_visca_web_full_setting_reset_func,
    net_visca_ntp_client_trigger_func, net_visca_wifi_update_cmd_func,
    net_visca_telnet_switch_func, net_visca_raze_enable_ssh_port_cmd_func,
    visca_raze_enable_wdt_cmd_func;

// Recording, snapshot, booth photo and face detection
net_visca_handler_fn net_visca_booth_photo_video_func, net_visca_jpeg_snap_func,
    net_visca_jpeg_snap_conf_func, net_visca_recv_face_num_func,
    net_visca_response_facedetect_func, net_visca_stop_facedetect_func,
    net_visca_record_control_cmd_func, net_visca_overlay_image_cmd_func;

// OSD menu, lens and pass-through
net_visca_handler_fn net_visca_usb_function_switch_func, net_visca_preset_freeze_en_func,
    net_visca_pan_tilt_limit_set_cmd_func, net_visca_pan_tilt_limit_clear_cmd_func,
    net_visca_preset_speed_func, net_visca_direct_preset_speed_func,
    net_visca_query_preset_speed_func, net_visca_setting_reset_func,
    net_visca_setting_save_func, net_visca_infrared_control_func,
    net_visca_audio_select_func, net_visca_factory_lens_func,
    net_visca_lens_file_check_func, net_visca_call_ext_preset_func,
    net_visca_lens_select_func, net_visca_lens_select_query_func,
    net_visca_call_osd_menu_func, net_visca_exit_osd_menu_func,
    net_visca_back_osd_menu_func, net_visca_confirm_osd_menu_func,
    net_visca_tracking_control_cmd_func, net_visca_led_status_flicker_cmd_func,
    net_visca_menu_home_cmd_func, net_visca_IF_Clear_cmd_func,
    net_visca_set_ptz_track_mode_func, net_visca_query_ptz_track_mode_func;

// White-balance tuning, colour temperature and metering
net_visca_handler_fn net_visca_hi351x_metering_mode_func, net_visca_hi351x_metering_mode_query_func,
    net_visca_rgain_tuning_rel_cmd_func, net_visca_bgain_tuning_rel_cmd_func,
    net_visca_rgain_tuning_cmd_func, net_visca_bgain_tuning_cmd_func,
    net_visca_rgain_tuning_cmd_direct_func, net_visca_bgain_tuning_cmd_direct_func,
    net_visca_rgain_tuning_cmd_query_func, net_visca_bgain_tuning_cmd_query_func,
    net_visca_color_temperature_direct_cmd_func,
    net_visca_color_temperature_cmd_func, net_visca_color_temperature_query_func;

// Regional defaults
net_visca_handler_fn net_visca_set_default_en_language_func, net_visca_set_default_country_func,
    net_visca_query_default_country_func;

// Language, outputs, versions and Dante
net_visca_handler_fn net_visca_set_3g_levelB_cmd_func, net_visca_query_3g_levelB_cmd_func,
    net_visca_osd_language_type_query_cmd_func,
    net_visca_version_arm_soc_model_query_func,
    net_visca_query_usb_version_cmd_func, net_visca_audio_switch_query_cmd_func,
    net_visca_set_audio_switch_cmd_func, net_visca_web_language_query_cmd_func,
    net_visca_test_vo_output_func, net_visca_raze_upgrade_uboot_cmd_func,
    net_visca_lcd_en_cmd_func, net_visca_cpu_freq_query_func,
    net_visca_lens_correct_query_func, net_visca_set_dante_switch_func;
