// Seam: the serial-table handlers whose subsystems are not built yet, and the few services of
// those subsystems that the serial interpreter, the start-up exchange and the preset table
// call. A handler not built yet logs its name and answers "cannot execute" (code 5, which
// puts nothing on the microcontroller's line); the rows that do nothing at all are complete.
#include "seams/visca.h"

#include "krv_log.h"
#include "control/net_reply.h"
#include "ptz/visca_handlers.h"

#include <atomic>

#define SEAM "seam"

#define SERIAL_NOT_BUILT(name)                                                \
    int name(uint8_t *, uint32_t, int)                                        \
    {                                                                         \
        KRV_SYSLOG(LOG_INFO, SEAM, "%s: not built, cannot execute\n", #name); \
        return VISCA_REPLY_NOT_EXECUTABLE;                                    \
    }

// Rows that do nothing; their code is the one the rows will keep.
#define SERIAL_NOP(name, code) \
    int name(uint8_t *, uint32_t, int) { return code; }

// System
SERIAL_NOT_BUILT(visca_color_temperature_direct_func)
SERIAL_NOT_BUILT(visca_video_on_off_func)
SERIAL_NOT_BUILT(visca_digital_zoom_limit_func)
SERIAL_NOT_BUILT(visca_digital_zoom_query_func)
SERIAL_NOT_BUILT(visca_digital_zoom_limit_query_func)
SERIAL_NOT_BUILT(visca_compile_date_query_func)
SERIAL_NOT_BUILT(visca_lens_select_func)
SERIAL_NOT_BUILT(visca_hdmi_div_mode_func)
SERIAL_NOT_BUILT(visca_hdmi_vo_mode_func)
SERIAL_NOT_BUILT(visca_hdmi_sdi_vo_func)
SERIAL_NOT_BUILT(visca_register_set_value_func)
SERIAL_NOT_BUILT(visca_register_get_value_func)
SERIAL_NOT_BUILT(visca_hotpixel_func)
SERIAL_NOT_BUILT(visca_del_lens_configs_func)
SERIAL_NOT_BUILT(visca_irfilter_type_query_func)
SERIAL_NOT_BUILT(visca_del_reg_data_func)
SERIAL_NOT_BUILT(visca_rgain_tuning_func)
SERIAL_NOT_BUILT(visca_bgain_tuning_func)
SERIAL_NOT_BUILT(visca_af_version_query_func)
SERIAL_NOT_BUILT(visca_hi351x_version_query_func)
SERIAL_NOT_BUILT(visca_pack_version_query_func)
SERIAL_NOT_BUILT(visca_hi351x_reset_func)
SERIAL_NOT_BUILT(visca_hi351x_net_reset_func)
SERIAL_NOT_BUILT(visca_hi351x_metering_mode_func)
SERIAL_NOT_BUILT(visca_factory_lens_func)
SERIAL_NOT_BUILT(visca_upgrade_code_func)
SERIAL_NOT_BUILT(visca_query_device_model_func)
SERIAL_NOT_BUILT(visca_usb_mode_setting_func)
SERIAL_NOT_BUILT(visca_usb_audio_enable_func)
SERIAL_NOT_BUILT(visca_usb_audio_enable_query_func)

// Tracking, style and display
SERIAL_NOT_BUILT(visca_ccm_style_func)
SERIAL_NOT_BUILT(visca_image_style_func)
SERIAL_NOT_BUILT(visca_set_track_mode_func)
SERIAL_NOT_BUILT(visca_people_track_en_func)
SERIAL_NOT_BUILT(visca_track_features_extend_func)
SERIAL_NOT_BUILT(visca_track_features_extend2_func)
SERIAL_NOT_BUILT(visca_track_call_preset_setup_func)
SERIAL_NOT_BUILT(visca_track_call_preset_setup2_func)
SERIAL_NOT_BUILT(visca_track_overlay_switch_func)
SERIAL_NOT_BUILT(visca_track_call_preset_func)
SERIAL_NOT_BUILT(visca_track_debug_en_func)
SERIAL_NOT_BUILT(visca_audio_select_func)
SERIAL_NOT_BUILT(visca_track_status_query_func)
SERIAL_NOT_BUILT(visca_query_track_mode_func)
SERIAL_NOT_BUILT(visca_query_track_debug_mode_func)
SERIAL_NOT_BUILT(visca_block_query_track_standard_func)
SERIAL_NOT_BUILT(visca_block_query_track_region_func)
SERIAL_NOT_BUILT(visca_people_track_select_target_func)
SERIAL_NOT_BUILT(visca_lcd_en_cmd_func)

// Encoder and USB stream
SERIAL_NOT_BUILT(visca_usb_function_switch_func)

// Microcontroller system messages, language and tally
SERIAL_NOT_BUILT(visca_arm_mcu_type_func)
SERIAL_NOT_BUILT(visca_preset_freeze_en_func)
SERIAL_NOT_BUILT(visca_system_run_info_show_func)
SERIAL_NOT_BUILT(visca_arm_run_info_notify_func)
SERIAL_NOT_BUILT(visca_system_run_info_query_func)
SERIAL_NOT_BUILT(visca_menu_query_func)
SERIAL_NOT_BUILT(visca_cam_version_query_func)
SERIAL_NOT_BUILT(visca_system_status_query_func)
SERIAL_NOT_BUILT(visca_query_sensor_type_func)
SERIAL_NOT_BUILT(visca_set_default_en_language_func)
SERIAL_NOT_BUILT(visca_dnm_tm510n_flag_func)
SERIAL_NOT_BUILT(visca_set_3g_levelB_func)
SERIAL_NOT_BUILT(visca_hardware_version_func)
SERIAL_NOT_BUILT(visca_tally_led_control_cmd_func)
SERIAL_NOT_BUILT(visca_tally_led_en_cmd_func)
SERIAL_NOT_BUILT(visca_tally_std_led_en_cmd_func)
SERIAL_NOT_BUILT(visca_osd_language_type_cmd_func)

// OSD keys, network and settings
SERIAL_NOT_BUILT(visca_setting_save_func)
SERIAL_NOT_BUILT(visca_setting_reset_func)
SERIAL_NOT_BUILT(visca_setting_reset_done_func)
SERIAL_NOT_BUILT(visca_query_face_num_func)
SERIAL_NOT_BUILT(visca_start_facedetect_func)
SERIAL_NOT_BUILT(visca_track_mode_return_func)
SERIAL_NOT_BUILT(visca_lock_mfocus_func)
SERIAL_NOT_BUILT(visca_net_open_dhcp_cmd_func)
SERIAL_NOT_BUILT(visca_IF_Clear_cmd_func)
SERIAL_NOT_BUILT(visca_osd_up_func)
SERIAL_NOT_BUILT(visca_osd_down_func)
SERIAL_NOT_BUILT(visca_osd_left_func)
SERIAL_NOT_BUILT(visca_osd_right_func)
SERIAL_NOT_BUILT(visca_call_osd_menu_func)
SERIAL_NOT_BUILT(visca_exit_osd_menu_func)
SERIAL_NOT_BUILT(visca_back_osd_menu_func)
SERIAL_NOT_BUILT(visca_confirm_osd_menu_func)
SERIAL_NOT_BUILT(visca_get_key_frame_func)

SERIAL_NOP(visca_nop_0a0119_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013306_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013307_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b01330a_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0c_func, VISCA_REPLY_NONE)

void soc_set_arm_language(void) { KRV_SYSLOG(LOG_INFO, SEAM, "soc_set_arm_language (not built)\n"); }

int mpp_hdmi_op_enable_func(int enable)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "mpp_hdmi_op_enable_func %d (not built)\n", enable);
    return 0;
}
