// Supervision threads of camcored: DHCP wait with its fallback address, web-server and ONVIF
// supervision, the image flow, the overlay clock, and the USB video configuration writer.
#include "core/main_app.h"

#include "extern_libfuncUtil_interface.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "config/parse_config.h"
#include "util_common_high_cmd.h"
#include "util_function.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "core/oled/oled.h"
#include "image/image_loops.h"
#include "image/image_shm.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"

#include "img_flow.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstring>

#define LOG_TAG "main"

volatile int32_t dhcp_state = -1;

static bool file_exists(const char *device_path)
{
    struct stat st{};
    return stat(krv_cpath(device_path), &st) == 0;
}

int dhcp_state_is_waiting(void) { return dhcp_state == 0 ? 1 : 0; }
int dhcp_state_is_timeout(void) { return dhcp_state == 1 ? 1 : 0; }
int dhcp_state_is_done(void) { return dhcp_state == 2 ? 1 : 0; }
void check_dhcp_sleep(void) { krv_delay_s(4); }

// The fallback address the camera takes when no DHCP answer comes.
static void apply_dhcp_fallback(void)
{
    krv_cmd_run({"ifconfig", "eth0", "192.168.100.88"});
    krv_cmd_run({"route", "add", "default", "gw", "192.168.100.1"});
    int fd = open(krv_cpath("/dev/dhcp_app_fail"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

void *check_udhcpc_status_main(void *)
{
    pthread_setname_np(pthread_self(), "check_dhcp_stat"); // the kernel keeps 15 characters
    pthread_detach(pthread_self());
    unsigned polls = 0;
    for (;;) {
        if (file_exists("/dev/dhcp_net.conf")) {
            dhcp_state = 2;
            set_oled_dis_refresh_flag(1);
            krv_delay_s(1);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "dhcp get ip success, start ndi service, max_times:%u\n", polls);
            return nullptr;
        }
        check_dhcp_sleep();
        polls++;
        if (polls > 1296000) {
            polls = 0;
        } else if (polls > 14 && dhcp_state == 0) {
            dhcp_state = 1;
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "dhcp get ip timeout!!!\n");
            apply_dhcp_fallback();
        }
    }
}

// Whether a program of the device runs. The device counts the lines of "ps | grep name",
// which prints nothing; here the utility library's process search answers the same question
// (the process listing of a PC differs from the device's), without the "find pid" line of
// Func_find_pid, so the supervision pass every few seconds stays out of the output.
static char process_count_char(const char *name, char last)
{
    (void)last;
    return util_proc_find(name) > 0 ? '1' : '0';
}

// The onvifd camcored started (0: none); onvifd ends itself when camcored is gone.
static std::mutex g_onvifd_lock;
static pid_t g_onvifd_pid;

// Collects the onvifd camcored started once it has ended; false when it may still run.
static bool onvifd_child_gone_locked(void)
{
    if (g_onvifd_pid <= 0)
        return true;
    int status;
    const pid_t r = waitpid(g_onvifd_pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno != ECHILD))
        return false; // running, or cannot tell
    g_onvifd_pid = 0;
    return true;
}

bool onvifd_start_unless_running(void)
{
    std::lock_guard<std::mutex> lock(g_onvifd_lock);
    if (!onvifd_child_gone_locked())
        return false;
    pid_t found;
    const int known = util_proc_lookup("onvifd", &found);
    if (known != 0) {
        if (known < 0)
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "cannot tell whether onvifd runs: not started\n");
        return false;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "again run: /home/onvifd 1 > /dev/null &\n");
    krv_cmd_opt opt;
    opt.background = true;
    opt.stdout_path = "/dev/null";
    pid_t pid = 0;
    opt.pid_out = &pid;
    if (krv_cmd_run({"/home/onvifd", "1"}, opt) != 0 || pid <= 0)
        return false;
    g_onvifd_pid = pid;
    return true;
}

void onvifd_collect(void)
{
    std::lock_guard<std::mutex> lock(g_onvifd_lock);
    onvifd_child_gone_locked();
}

// The supervision runs its passes holding this lock and releases it only while it waits, so
// the stop, once it holds the lock with the flag set, knows that nothing more is started.
static std::mutex g_web_supervision_lock;
static std::condition_variable g_web_supervision_wake;
static bool g_web_supervision_stopping;

// Waits a scaled `seconds` with the lock held by `lk`; false when the stop came.
static bool web_supervision_wait(std::unique_lock<std::mutex> &lk, double seconds)
{
    const auto ms = std::chrono::milliseconds(krv_delay_scaled_ms((unsigned)(seconds * 1000)));
    return !g_web_supervision_wake.wait_for(lk, ms, [] { return g_web_supervision_stopping; });
}

void web_supervision_stop(void)
{
    std::lock_guard<std::mutex> lk(g_web_supervision_lock);
    g_web_supervision_stopping = true;
    g_web_supervision_wake.notify_all();
}

void *listen_web_lighttpd_or_thttpd_fun(void *)
{
    std::unique_lock<std::mutex> lk(g_web_supervision_lock);
    web_upgrade_lock_clear();
    if (!web_supervision_wait(lk, 20))
        return nullptr;
    pthread_setname_np(pthread_self(), "listen_lighttpd");
    char lighttpd = 0;
    for (;;) {
        web_login_refresh();
        // The running server's login script reads the key on every login: a damaged one is
        // replaced within a pass.
        web_nonce_secret_check();
        lighttpd = process_count_char("lighttpd", lighttpd);
        if (lighttpd == '0') {
            web_tls_check();
            web_conn_limit_apply();
            KRV_SYSLOG(LOG_INFO, LOG_TAG,
                       "again run: cd /home/lighttpd/sbin && ./lighttpd -f ../config/lighttpd.conf && cd ~\n");
            krv_cmd_opt opt;
            opt.cwd = "/home/lighttpd/sbin";
            krv_cmd_run({"./lighttpd", "-f", "../config/lighttpd.conf"}, opt);
            if (!web_supervision_wait(lk, 2))
                return nullptr;
        }
        if (g_media_config.gConfig_onvif_en != 1) {
            onvifd_collect(); // one stopped by the setting leaves no zombie
        } else if (onvifd_start_unless_running()) {
            if (!web_supervision_wait(lk, 2))
                return nullptr;
        }
        if (!web_supervision_wait(lk, 2))
            return nullptr;
    }
}

void *image_flow_thread(void *)
{
    int fd = krv_open_iav();
    if (fd < 0)
        return nullptr;
    if (create_img_flow(fd) < 0)
        return nullptr;
    init_auto_iris_control(set_auto_iris);
    krv_sharedMemInit();
    // Its work is set up; the thread stays, asleep, with nothing to look at.
    for (;;)
        sleep(3600);
}

// ---- overlay clock ----

static pthread_t g_overlay_thread;
// Read by the overlay thread while the start-up thread sets it.
static std::atomic<int> g_overlay_thread_valid{0};
static int g_overlay_state[2] = {0, 0};

int sdk_overlay_update_time_main(void)
{
    // Valid before the thread starts, so its first look at the flag sees it set.
    g_overlay_thread_valid = 1;
    if (pthread_create(&g_overlay_thread, nullptr, sdk_overlay_update_time, nullptr) != 0) {
        g_overlay_thread_valid = 0;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create sdk_overlay_update_time thread failed!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, create thread pid_sdk_overlay_update_time:%lu\n",
               (unsigned long)g_overlay_thread);
    return 0;
}

void *sdk_overlay_update_time(void *)
{
    static const char kBlank[] = "                   "; // 19 blanks: the width of the date text
    static const int kItems[2] = {4, 6};                  // main- and sub-stream SDK date items
    pthread_setname_np(pthread_self(), "update_time");
    pthread_detach(pthread_self());
    krv_delay_s(1);
    char text[32] = {0};
    while (g_overlay_thread_valid) {
        if (!get_osd_init_flag()) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Y820 OSD not INITED!\n");
            usleep(700 * 1000);
            continue;
        }
        for (int chn = 0; chn < 2; ++chn) {
            // Changed by the settings reader and the SDK while this runs.
            if (__atomic_load_n(&g_media_config.gConfig_overlay_date_show_en[chn], __ATOMIC_RELAXED)) {
                g_overlay_state[chn] = 1;
            } else if (g_overlay_state[chn] != 2) {
                sample_dotmatrix_display_update_str(kItems[chn], 0, kBlank);
                g_overlay_state[chn] = 2;
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "chn:%d, clean sdk date\n", chn);
            }
            if (g_overlay_state[chn] != 2 && sample_get_time_buf_format_ymd_hms(text) == 0)
                sample_dotmatrix_display_update_str(kItems[chn], 0, text);
        }
        usleep(500 * 1000);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return nullptr;
}

// ---- USB video configuration ----

static int g_usb_codec = 96, g_usb_width = 1920, g_usb_height = 1080, g_usb_framerate = 30;
static int g_usb_conf_changed = 1;

int write_usb_video_conf(int codec, int width, int height, int framerate)
{
    FILE *f = fopen(krv_cpath("/dev/usb_video.conf"), "w");
    if (!f)
        return -1;
    const char *protocol = codec == 269 ? "YUV" : codec == 1002 ? "MJPEG" : codec == 96 ? "H264" : "H265";
    fprintf(f, "usbprotocol = \"%s\"\n\n", protocol);
    fprintf(f, "usbwidth = \"%d\"\n\n", width);
    fprintf(f, "usbheight = \"%d\"\n\n", height);
    fprintf(f, "usbframerate = \"%d\"\n\n", framerate);
    fclose(f);
    return 0;
}

int krv_check_web_usb_config_changed(void)
{
    int size[2] = {0, 0};
    int codec = g_media_config.gConfig_enType[0];
    getPicSize(0, g_media_config.gConfig_size[0], size);
    int rate = g_media_config.gConfig_frameRate[0];
    if (codec != g_usb_codec || size[0] != g_usb_width || size[1] != g_usb_height || rate != g_usb_framerate ||
        g_usb_conf_changed) {
        g_usb_codec = codec;
        g_usb_width = size[0];
        g_usb_height = size[1];
        g_usb_framerate = rate;
        write_usb_video_conf(codec, size[0], size[1], rate);
        g_usb_conf_changed = 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_update_web_usb_config, %d, %d, %d, %d\n", codec, size[0], size[1], rate);
    }
    return 0;
}
