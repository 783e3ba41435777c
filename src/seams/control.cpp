#include "seams/control.h"

#include "krv_log.h"
#include "control/net_command_handlers.h"

#include <atomic>

#define SEAM "seam"

#define NOT_BUILT(name)                                                      \
    int name(uint8_t *, net_reply_content_t *)                              \
    {                                                                        \
        KRV_SYSLOG(LOG_INFO, SEAM, "%s: not built, cannot execute\n", #name); \
        return VISCA_REPLY_NOT_EXECUTABLE;                                   \
    }

// Tally lamp
NOT_BUILT(net_visca_tally_led_control_cmd_func)
NOT_BUILT(net_visca_tally_led_control_query_func)
NOT_BUILT(net_visca_tally_led_en_cmd_func)
NOT_BUILT(net_visca_tally_led_mode_query_cmd_func)
NOT_BUILT(net_visca_tally_std_led_en_cmd_func)
NOT_BUILT(net_visca_tally_led_en_query_cmd_func)

// Version, status and block inquiries
NOT_BUILT(net_visca_arm_mcu_type_query_func)
NOT_BUILT(net_visca_system_run_info_query_func)
NOT_BUILT(net_visca_menu_query_func)
NOT_BUILT(net_visca_cam_version_query_func)
NOT_BUILT(net_visca_hardware_version_query_func)
NOT_BUILT(net_visca_system_status_query_func)
NOT_BUILT(net_visca_af_version_query_func)
NOT_BUILT(net_visca_hi351x_version_query_func)
NOT_BUILT(net_visca_dnm_net_status_cmd_func)
NOT_BUILT(net_visca_lens_control_block_query_cmd_func)
NOT_BUILT(net_visca_camera_block_query_cmd_func)
NOT_BUILT(net_visca_other_block_query_cmd_func)
NOT_BUILT(net_visca_enlargement_block_query_cmd_func)
NOT_BUILT(net_visca_motor_type_query_cmd_func)
NOT_BUILT(net_visca_nop_0b0125_func)
NOT_BUILT(net_visca_compile_date_query_func)
NOT_BUILT(net_visca_track_status_query_func)
NOT_BUILT(net_visca_query_track_mode_func)
NOT_BUILT(net_visca_query_track_debug_mode_func)
NOT_BUILT(net_visca_block_query_track_standard_func)
NOT_BUILT(net_visca_block_query_track_region_func)
NOT_BUILT(net_visca_nop_0b013306_func)
NOT_BUILT(net_visca_nop_0b013307_func)
NOT_BUILT(net_visca_nop_0b01330a_func)

// Resets and service switches
NOT_BUILT(net_visca_ndi_NDI_Update_Source_List_refresh_func)
NOT_BUILT(net_visca_hi351x_net_reset_func)
NOT_BUILT(net_visca_web_full_setting_reset_func)
NOT_BUILT(net_visca_ntp_client_trigger_func)
NOT_BUILT(net_visca_wifi_update_cmd_func)
NOT_BUILT(net_visca_telnet_switch_func)
NOT_BUILT(net_visca_raze_enable_ssh_port_cmd_func)
NOT_BUILT(visca_raze_enable_wdt_cmd_func)

static std::atomic<int32_t> g_web_full_reset_mode{0};
int get_web_full_reset_mode(void) { return g_web_full_reset_mode.load(); }
void set_web_full_reset_mode(int32_t mode) { g_web_full_reset_mode = mode; }
