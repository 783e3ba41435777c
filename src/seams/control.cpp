/*
 * Gives a body to each listed network command handler, and to two helpers, while the real work
 * behind them does not exist. One macro produces the handlers, so they behave alike: log the name,
 * then return the "cannot execute" code to whoever dispatched the command. They keep no state, so
 * the order of calls does not matter and a repeated command gets the same answer. The two helpers
 * at the end are written out because their signatures differ; they too log and return at once, and
 * neither blocks its caller.
 */
#include "seams/control.h"

#include "krv_log.h"
#include "control/net_command_handlers.h"

#include <atomic>

#define SEAM "seam"

// Defines a whole handler from its name, which becomes both the function's identifier and, through
// #name, the text in the log. NOT_BUILT(net_visca_freeze_func) therefore defines
// net_visca_freeze_func and logs "net_visca_freeze_func: not built, cannot execute". The
// parameters are unnamed because the body uses neither: the command bytes are not parsed and the
// reply content is left as it came, so the return code is the whole answer. Uses take no
// semicolon, as the expansion ends with the function's brace. Once a handler gets a real body
// elsewhere, its line here must go, or the program has two definitions and fails to link.
#define NOT_BUILT(name)                                                      \
    int name(uint8_t *, net_reply_content_t *)                              \
    {                                                                        \
        KRV_SYSLOG(LOG_INFO, SEAM, "%s: not built, cannot execute\n", #name); \
        return VISCA_REPLY_NOT_EXECUTABLE;                                   \
    }

// Video power, outputs and format
NOT_BUILT(net_visca_hdmi_dvi_mode_func)
NOT_BUILT(net_visca_hdmi_dvi_mode_query_func)
NOT_BUILT(net_visca_video_format_change_func)
NOT_BUILT(net_visca_video_format_change_sync_func)
NOT_BUILT(net_visca_video_format_query_func)
NOT_BUILT(net_visca_video_format_b10_query_func)
NOT_BUILT(net_visca_video_format_sync_func)
NOT_BUILT(net_visca_raze_query_digital_vout_output_mode_func)
NOT_BUILT(net_visca_get_key_frame_func)
NOT_BUILT(net_visca_hdmi_sdi_vo_func)
NOT_BUILT(net_visca_hdmi_sdi_vo_query_func)
NOT_BUILT(net_visca_query_sensor_type_func)
NOT_BUILT(net_visca_freeze_func)
NOT_BUILT(net_visca_video_all_on_off_query_func)
NOT_BUILT(net_visca_video_on_off_cmd_func)
NOT_BUILT(net_visca_video_on_off_query_cmd_func)
NOT_BUILT(net_visca_video_encode_full_cmd_func)

// Tracking
NOT_BUILT(net_visca_trackmode_select_func)
NOT_BUILT(net_visca_track_action_extend_func)
NOT_BUILT(net_visca_track_features_extend_func)
NOT_BUILT(net_visca_track_features_extend2_func)
NOT_BUILT(net_visca_track_call_preset_setup_func)
NOT_BUILT(net_visca_speed_to_preset_cmd_func)
NOT_BUILT(net_visca_track_call_preset_setup2_func)
NOT_BUILT(net_visca_track_overlay_switch_func)
NOT_BUILT(net_visca_track_call_preset_func)
NOT_BUILT(net_visca_track_debug_en_func)

// Recording, snapshot, booth photo and face detection
NOT_BUILT(net_visca_booth_photo_video_func)
NOT_BUILT(net_visca_jpeg_snap_func)
NOT_BUILT(net_visca_jpeg_snap_conf_func)
NOT_BUILT(net_visca_recv_face_num_func)
NOT_BUILT(net_visca_response_facedetect_func)
NOT_BUILT(net_visca_stop_facedetect_func)
NOT_BUILT(net_visca_overlay_image_cmd_func)

// OSD menu, lens and pass-through
NOT_BUILT(net_visca_usb_function_switch_func)
NOT_BUILT(net_visca_preset_freeze_en_func)
NOT_BUILT(net_visca_pan_tilt_limit_set_cmd_func)
NOT_BUILT(net_visca_pan_tilt_limit_clear_cmd_func)
NOT_BUILT(net_visca_preset_speed_func)
NOT_BUILT(net_visca_direct_preset_speed_func)
NOT_BUILT(net_visca_query_preset_speed_func)
NOT_BUILT(net_visca_setting_reset_func)
NOT_BUILT(net_visca_setting_save_func)
NOT_BUILT(net_visca_infrared_control_func)
NOT_BUILT(net_visca_audio_select_func)
NOT_BUILT(net_visca_factory_lens_func)
NOT_BUILT(net_visca_lens_file_check_func)
NOT_BUILT(net_visca_call_ext_preset_func)
NOT_BUILT(net_visca_lens_select_func)
NOT_BUILT(net_visca_lens_select_query_func)
NOT_BUILT(net_visca_call_osd_menu_func)
NOT_BUILT(net_visca_exit_osd_menu_func)
NOT_BUILT(net_visca_back_osd_menu_func)
NOT_BUILT(net_visca_confirm_osd_menu_func)
NOT_BUILT(net_visca_tracking_control_cmd_func)
NOT_BUILT(net_visca_led_status_flicker_cmd_func)
NOT_BUILT(net_visca_menu_home_cmd_func)
NOT_BUILT(net_visca_IF_Clear_cmd_func)
NOT_BUILT(net_visca_set_ptz_track_mode_func)
NOT_BUILT(net_visca_query_ptz_track_mode_func)

// White-balance tuning, colour temperature and metering
NOT_BUILT(net_visca_hi351x_metering_mode_func)
NOT_BUILT(net_visca_hi351x_metering_mode_query_func)
NOT_BUILT(net_visca_rgain_tuning_rel_cmd_func)
NOT_BUILT(net_visca_bgain_tuning_rel_cmd_func)
NOT_BUILT(net_visca_rgain_tuning_cmd_func)
NOT_BUILT(net_visca_bgain_tuning_cmd_func)
NOT_BUILT(net_visca_rgain_tuning_cmd_direct_func)
NOT_BUILT(net_visca_bgain_tuning_cmd_direct_func)
NOT_BUILT(net_visca_rgain_tuning_cmd_query_func)
NOT_BUILT(net_visca_bgain_tuning_cmd_query_func)
NOT_BUILT(net_visca_color_temperature_direct_cmd_func)
NOT_BUILT(net_visca_color_temperature_cmd_func)
NOT_BUILT(net_visca_color_temperature_query_func)

// Regional defaults
NOT_BUILT(net_visca_set_default_en_language_func)
NOT_BUILT(net_visca_set_default_country_func)
NOT_BUILT(net_visca_query_default_country_func)

// Language, outputs, versions and Dante
NOT_BUILT(net_visca_set_3g_levelB_cmd_func)
NOT_BUILT(net_visca_query_3g_levelB_cmd_func)
NOT_BUILT(net_visca_osd_language_type_query_cmd_func)
NOT_BUILT(net_visca_version_arm_soc_model_query_func)
NOT_BUILT(net_visca_query_usb_version_cmd_func)
NOT_BUILT(net_visca_audio_switch_query_cmd_func)
NOT_BUILT(net_visca_set_audio_switch_cmd_func)
NOT_BUILT(net_visca_web_language_query_cmd_func)
NOT_BUILT(net_visca_test_vo_output_func)
NOT_BUILT(net_visca_raze_upgrade_uboot_cmd_func)
NOT_BUILT(net_visca_lcd_en_cmd_func)
NOT_BUILT(net_visca_cpu_freq_query_func)
NOT_BUILT(net_visca_lens_correct_query_func)
NOT_BUILT(net_visca_set_dante_switch_func)

void *visca_ip_search_main(void *)
{
    // The signature is that of a pthread start routine. Returning straight away ends a thread
    // started on it, so a join does not wait, and the null result carries no information.
    KRV_SYSLOG(LOG_INFO, "seam", "visca_ip_search_main\n");
    return nullptr;
}

int arm_send_freeze_to_net_func(int code)
{
    // The reply code goes to the log and has no other effect: 3 and 5 both lead to the same -1.
    KRV_SYSLOG(LOG_INFO, SEAM, "arm_send_freeze_to_net_func %d: no network freeze waits (not built)\n", code);
    return -1;
}
