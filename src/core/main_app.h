// The camera application's entry: the start-up sequence, the one-second supervision loop,
// the ordered stop on SIGINT and SIGTERM, the build and version record, the start-up probes
// and the supervision threads (DHCP wait, web-server and ONVIF supervision, image flow,
// overlay clock).
#pragma once
#include <cstdint>

struct camera_build_info_t {
    char build_text[64];
    char model_code[4];
    char model_variant[4];
    uint64_t svn_revision;
    uint8_t soc_version[3]; // major, minor, patch
    uint16_t build_year;
    uint8_t build_month;
    uint8_t build_day;
    uint8_t mcu_version[3];
    uint8_t usb_version[10];
};

// Runs the start-up sequence and then the supervision loop; -1 when a fatal start-up step
// failed (the process then ends with status 255). The stop signals end the process with 0.
int camcored_main(void);

void HandleStopSig(int sig);
void HandlePipeSig(int sig);

int krv_set_system_date(void);
int read_soc_version_file(void);
int read_arm_version_file(void);
int get_camera_version_SOC_version_info(uint8_t *major, uint8_t *minor, uint8_t *patch);
int get_camera_version_ARM_version_info(uint8_t *a, uint8_t *b, uint8_t *c);
int get_camera_version_USB_version_info(void *record);
int set_camera_version_USB_version_info(const void *record);
int get_camera_model_variant(void);
const camera_build_info_t *get_camera_build_info(void);

int get_usb_enable(void);
void set_usb_enable(int enable);
void set_ucam_app_start_flag(int flag);
void set_rtmp_restart_flag(int flag);
void set_audio_input_request(int request); // 0 line in, 1 microphone, -1 none

int read_cpu_freq(void);
int check_es7210_support(void);
int get_es7210_support(void);

// One pass of the supervision loop (exposed so tests can drive passes without the sleep).
void camcored_loop_pass(void);

// Supervision threads.
extern volatile int32_t dhcp_state; // -1 no DHCP client, 0 waiting, 1 timed out, 2 address obtained
void *check_udhcpc_status_main(void *arg);
int dhcp_state_is_waiting(void);
int dhcp_state_is_timeout(void);
int dhcp_state_is_done(void);
void check_dhcp_sleep(void);
void *listen_web_lighttpd_or_thttpd_fun(void *arg);
// Ends the web-server supervision: returns once no pass of it runs any more, so that no web
// server or onvifd is started after it.
void web_supervision_stop(void);
// Rewrites the web server's login file when the account file changed (or the login file is
// missing); called by the supervision before every check of the web server.
void web_login_refresh(void);
// Before a start of the web server: a TLS block it cannot load (a missing or broken
// certificate) is emptied, with the reason logged, so the server starts on plain HTTP.
void web_tls_check(void);
// Makes the web server's nonce secret (krv_web_secret.h) when the device has none or a
// damaged one, and keeps it 0600.
void web_nonce_secret_check(void);
// Limits the connections one address may hold open to the web server's ports (a kernel
// rule, so idle connections count too), before the server starts: one address cannot take
// the server's whole connection count from everyone else.
void web_conn_limit_apply(void);
// At start: removes the web upload's upgrade lock an earlier run left (an upgrade ends with
// a restart), so uploads are taken again.
void web_upgrade_lock_clear(void);
// Starts onvifd as camcored's child ("/home/onvifd 1") unless it is known to run: the child
// camcored started has not ended, or the process list shows one. When the list cannot be read
// nothing is started. True when it was started.
bool onvifd_start_unless_running(void);
// Collects the onvifd camcored started when it has ended.
void onvifd_collect(void);
void *image_flow_thread(void *arg);
int sdk_overlay_update_time_main(void);
void *sdk_overlay_update_time(void *arg);
int write_usb_video_conf(int codec, int width, int height, int framerate);
int krv_check_web_usb_config_changed(void);
