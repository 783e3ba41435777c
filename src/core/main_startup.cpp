// Start-up sequence, supervision loop and ordered stop of camcored.
#include "core/main_app.h"

#include "core/child_programs.h"
#include "core/dbgout.h"
#include "core/link_watch.h"
#include "extern_libfuncUtil_interface.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "config/conf_compare.h"
#include "krv_file.h"
#include "krv_profile_files.h"
#include "config/parse_config.h"
#include "image/image_threads.h"
#include "sample_parameter_base.h"
#include "sample_parameter_base_accessor.h"
#include "config/send_web_sync_by_udp.h"
#include "control/serial.h"
#include "core/wdt.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "audio/krv_pcm.h"
#include "control/communication.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "core/oled/oled.h"
#include "core/raze_gpio.h"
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
#include "record/record_control.h"
#include "ucam_log.h"
#include "usb/ucam_app.h"
#include "usb/ucam_file.h"
#include "video/krv_dzoom.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video_start.h"
#include "stream/rtmp/rtmp_link.h"

#include "img_flow.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#define LOG_TAG "main"

#ifndef KRV_SVN_REVISION
#define KRV_SVN_REVISION 0
#endif
#ifndef KRV_BUILD_TEXT
#define KRV_BUILD_TEXT "builder@localhost 1970-01-01 00:00:00"
#endif
#ifndef KRV_BUILD_YEAR
#define KRV_BUILD_YEAR 1970
#define KRV_BUILD_MONTH 1
#define KRV_BUILD_DAY 1
#endif

// The three model-variant codes this software knows; the first is this build's.
static const char kModelVariants[3][4] = {"K27", "K28", "K29"};

static camera_build_info_t g_build = {
    KRV_BUILD_TEXT, "M27", "K27", KRV_SVN_REVISION, {2, 0, 80}, KRV_BUILD_YEAR, KRV_BUILD_MONTH, KRV_BUILD_DAY,
    {1, 0, 0},      {0},
};

static volatile int32_t g_usb_enable = -1;
static volatile int32_t g_audio_input_request = -1;
static volatile int32_t g_ucam_app_start_flag = 0;
static volatile int32_t g_rtmp_restart_flag = 0;
static int32_t g_loop_count = 0;
static int32_t g_saved_osd_page_count = 0;
static int32_t g_es7210_support = 0;
static int32_t g_model_variant = -1;

// ---- build and version record ----

static bool file_exists(const char *device_path)
{
    struct stat st{};
    return stat(krv_cpath(device_path), &st) == 0;
}

static bool touch_file(const char *device_path)
{
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

static bool write_text_file(const char *device_path, const char *text)
{
    FILE *f = fopen(krv_cpath(device_path), "w");
    if (!f)
        return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

static bool copy_file(const char *from, const char *to)
{
    std::error_code ec;
    std::filesystem::copy_file(krv_path(from), krv_path(to), std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

const camera_build_info_t *get_camera_build_info(void) { return &g_build; }

int krv_set_system_date(void)
{
    char date[32];
    snprintf(date, sizeof date, "%d-%d-%d", g_build.build_year, g_build.build_month, g_build.build_day);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "yyyy-mm-dd %d-%d-%d\n", g_build.build_year, g_build.build_month, g_build.build_day);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd date -s %s\n", date);
    return krv_cmd_run({"date", "-s", date});
}

// A decimal number from `s`, ending at the first non-digit (0 when none starts there).
static uint8_t decimal_at(const char *s)
{
    unsigned v = 0;
    for (; isdigit((unsigned char)*s); ++s)
        v = v * 10 + (unsigned)(*s - '0');
    return (uint8_t)v;
}

// Reads a version file: every line that starts with a letter and the marker overwrites the
// three bytes from the given character positions; the last such line wins.
static int read_version_file(const char *device_path, const char *marker, const int pos[3], uint8_t out[3])
{
    if (!file_exists(device_path)) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning, not exist %s\n", device_path);
        return 0;
    }
    FILE *f = fopen(krv_cpath(device_path), "r");
    if (!f) {
        fprintf(stderr, "open version_file fail: %s\n", strerror(errno));
        return 0;
    }
    int found = 0;
    char line[32];
    const size_t mlen = strlen(marker);
    while (fgets(line, sizeof line, f)) {
        if (!isalpha((unsigned char)line[0]) || strncmp(line, marker, mlen) != 0)
            continue;
        size_t len = strlen(line);
        for (int i = 0; i < 3; ++i)
            out[i] = (size_t)pos[i] < len ? decimal_at(line + pos[i]) : 0;
        found = 1;
    }
    fclose(f);
    return found;
}

int read_soc_version_file(void)
{
    static const int kPos[3] = {4, 6, 8};
    return read_version_file("/home/version_file", "SOC ", kPos, g_build.soc_version);
}

int read_arm_version_file(void)
{
    static const int kPos[3] = {6, 8, 10};
    return read_version_file("/home/arm_version_file", "ARM: [", kPos, g_build.mcu_version);
}

int get_camera_version_SOC_version_info(uint8_t *major, uint8_t *minor, uint8_t *patch)
{
    *major = g_build.soc_version[0];
    *minor = g_build.soc_version[1];
    *patch = g_build.soc_version[2];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "big_ver %d little %d\n", *minor, *patch);
    return 0;
}

int get_camera_version_ARM_version_info(uint8_t *a, uint8_t *b, uint8_t *c)
{
    *a = g_build.mcu_version[0];
    *b = g_build.mcu_version[1];
    *c = g_build.mcu_version[2];
    return 0;
}

int get_camera_version_USB_version_info(void *record)
{
    memcpy(record, g_build.usb_version, sizeof g_build.usb_version);
    return 0;
}

int set_camera_version_USB_version_info(const void *record)
{
    memcpy(g_build.usb_version, record, sizeof g_build.usb_version);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "update usb version\n");
    return 0;
}

int get_camera_model_variant(void)
{
    if (g_model_variant >= 0)
        return g_model_variant;
    for (int i = 0; i < 3; ++i)
        if (memcmp(g_build.model_variant, kModelVariants[i], 3) == 0) {
            g_model_variant = i;
            break;
        }
    return g_model_variant;
}

// ---- requests and flags ----

int get_usb_enable(void) { return g_usb_enable; }
void set_usb_enable(int enable) { g_usb_enable = enable; }
void set_ucam_app_start_flag(int flag) { g_ucam_app_start_flag = flag; }
void set_rtmp_restart_flag(int flag) { g_rtmp_restart_flag = flag; }
void set_audio_input_request(int request) { g_audio_input_request = request; }

// ---- probes ----

int read_cpu_freq(void)
{
    static const char kCmd[] = "cat /proc/ambarella/clock | grep core";
    FILE *f = fopen(krv_cpath("/proc/ambarella/clock"), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "popen %s failed\n", kCmd);
        return 0;
    }
    // The lines that mention the core clock, at most 127 bytes of them.
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, f) && text.size() < 127)
        if (strstr(line, "core"))
            text += line;
    fclose(f);
    text.resize(std::min<size_t>(text.size(), 127));
    if (text.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread %s failed\n", kCmd);
        return 0;
    }
    if (text.find("840000000") != std::string::npos)
        touch_file("/dev/cpu_freq_840");
    return 0;
}

int check_es7210_support(void)
{
    if (!file_exists("/dev/es7210_support")) {
        g_es7210_support = 0;
        return 0;
    }
    g_es7210_support = 1;
    if (!file_exists("/dev/disable_lookback_flag"))
        touch_file("/dev/disable_lookback_flag");
    if (file_exists("/dev/disable_lookback_flag"))
        write_text_file("/sys/module/snd_soc_ambarella_i2s/parameters/disable_lookback", "1\n");
    return 0;
}

int get_es7210_support(void) { return g_es7210_support; }

// ---- signals: the handlers only pass the signal on; a worker thread acts on it ----

static int g_signal_pipe[2] = {-1, -1};

void HandleStopSig(int sig)
{
    unsigned char b = (unsigned char)sig;
    ssize_t w = write(g_signal_pipe[1], &b, 1);
    (void)w;
}

void HandlePipeSig(int sig)
{
    HandleStopSig(sig);
}

static void stop_sequence(void)
{
    wdt_stop();
    // The web server's supervision ends before the programs are ended, so that it cannot
    // start a web server again behind the stop; then nothing this run started is left.
    web_supervision_stop();
    child_programs_end(false);
    if (get_show_flag() == 1) {
        krv_cmd_run({"devmem", "0xed080010", "32", "0x18840ff0"});
        usleep(100);
        touch_file("/dev/krv_standby_flag");
        sync();
    } else {
        raze_sdi_gpio_stop();
    }
    // The panel thread keeps running while the rest stops: with the off flag set it keeps the
    // panel off instead of drawing its next window.
    set_oled_dis_off_flag();
    oled_display_off();
    // The receive threads read these descriptors: they end before the descriptors close.
    command_receive_stop();
    // The processing threads write to the line and answer on the socket: they end first. One
    // that does not end in time keeps its descriptors open until the process exits.
    if (command_process_stop() == 0) {
        int stm32 = get_stm32_fd();
        if (stm32 > 0)
            uart_fd_close(stm32);
        int udp = get_udp_command_socket();
        if (udp > 0)
            uart_fd_close(udp);
    }
    // A recording is finished before the pump that feeds it ends: its file is closed whole
    // and the status no longer says it records.
    record_stop_at_exit();
    // The image loops read the statistics through the video driver: they end first.
    image_threads_stop();
    const bool pump_ended = video_audio_exit() == 0;
    usleep(20 * 1000);
    krv_fb_exit(get_show_flag());
    krv_osd_deinit();
    // A pump that did not end still reads the driver and the audio capture: both stay open
    // until the process exits.
    if (pump_ended) {
        krv_close_iav();
        krv_acc_uninit();
    }
    destroy_img_flow();
    ucam_app_exit();
    osd_dotmatrix_exit();
    krv_parameter_base_exit();
    sample_util_function_exit();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "camcored stopped\n");
    _exit(0);
}

static void *signal_worker(void *)
{
    pthread_setname_np(pthread_self(), "signal_worker");
    for (;;) {
        unsigned char sig = 0;
        ssize_t n = read(g_signal_pipe[0], &sig, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        if (sig == SIGPIPE) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "get signal %d.\n", sig);
            oled_display_off();
            continue;
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "get signal %d, stop\n", sig);
        stop_sequence();
    }
}

static int install_signal_handlers(void)
{
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0)
        return -1;
    pthread_t t;
    if (pthread_create(&t, nullptr, signal_worker, nullptr) != 0)
        return -1;
    pthread_detach(t);
    struct sigaction sa{};
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = HandleStopSig;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = HandlePipeSig;
    sigaction(SIGPIPE, &sa, nullptr);
    return 0;
}

// ---- the supervision loop ----

// The picture settings saved in /data/image.conf (read by the configuration load) are the ones
// the camera uses and reports after a start, not the built-in values: each is written into the
// parameter base and the image service, which keeps it for the media start to apply. A value
// outside the setting's range (the reader's built-in value, when the file has no such line)
// leaves the default (the factory file's sharpness 16 is none of 0-11: the camera's 6 stays).
static void restore_saved_picture_settings(void)
{
    struct saved_t {
        const char *key;
        int32_t value;
        int32_t max;
        int32_t (*store)(int32_t);
        int (*apply)(int);
    };
    const media_config_t &c = g_media_config;
    const saved_t saved[] = {
        {"bright", c.gConfig_imgbright, 14, set_krv_image_luminance, krv_set_brightness},
        {"saturation", c.gConfig_imgsaturation, 14, set_krv_color_saturation, krv_set_saturation},
        {"contrast", c.gConfig_imgcontrast, 14, set_krv_image_contrast, krv_set_contrast},
        {"hue", c.gConfig_imghue, 15, set_krv_color_hue, krv_set_color_hue},
        {"sharpness", c.gConfig_imgsharpness, 11, set_krv_image_sharpness, krv_set_sharpness},
    };
    for (const saved_t &s : saved) {
        if (s.value < 0 || s.value > s.max) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "saved %s %d out of range, default kept\n", s.key, s.value);
            continue;
        }
        s.store(s.value);
        s.apply(s.value);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "saved %s %d restored\n", s.key, s.value);
    }
}

// Audio codec register sequences (register, value; 0 0 is a 10 ms pause).
static const uint8_t kMicIn[][2] = {{0x0f, 0x80}, {0x10, 0x80}, {0, 0},    {0x11, 0xf0}, {0x12, 0x0f},
                                    {0x13, 0x7f}, {0x15, 0x78}, {0x16, 0x7f}, {0x18, 0x78}, {0, 0},
                                    {0x0f, 0x1e}, {0x10, 0x1e}};
static const uint8_t kLineIn[][2] = {{0x0f, 0x80}, {0x10, 0x80}, {0, 0},    {0x11, 0xff}, {0x12, 0xff},
                                     {0x13, 0x0f}, {0x15, 0x78}, {0x16, 0x0f}, {0x18, 0x78}, {0, 0},
                                     {0x0f, 0x14}, {0x10, 0x14}};

static void write_audio_codec(const uint8_t (*seq)[2], size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (seq[i][0] == 0) {
            usleep(10 * 1000);
            continue;
        }
        char reg[8], val[8];
        snprintf(reg, sizeof reg, "0x%02x", seq[i][0]);
        snprintf(val, sizeof val, "0x%02x", seq[i][1]);
        krv_cmd_run({"/usr/sbin/i2cset", "-f", "-y", "0", "0x18", reg, val});
    }
}

void camcored_loop_pass(void)
{
    int32_t count = g_loop_count++;
    if (count == 20) {
        digital_zoom_start();
        sdk_overlay_update_time_main();
    }
    if (get_audio_track_en() == 0 && g_audio_input_request != -1) {
        int32_t request = g_audio_input_request;
        if (request == 1) {
            write_audio_codec(kMicIn, sizeof kMicIn / sizeof kMicIn[0]);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio to micin\n");
        } else {
            write_audio_codec(kLineIn, sizeof kLineIn / sizeof kLineIn[0]);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio to linein\n");
        }
        g_audio_input_request = -1;
    }
    if (g_ucam_app_start_flag) {
        g_ucam_app_start_flag = 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Go to cv22 main444!!\n");
        if (ucam_app_run() != 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Go to cv22 main444!!\n");
        else
            ucam_usb_reconnet(get_ucam_handle());
    }
    if (g_rtmp_restart_flag) {
        g_rtmp_restart_flag = 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "restarting RTMP state\n");
        if (restart_rtmp_links() != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "Failed restart RTMP state\n");
    }
    if (get_lens_init_flag() == 1 && get_ip_osd_request_flag() == 1 && g_saved_osd_page_count != -1) {
        show_saved_osd_page();
        if (++g_saved_osd_page_count == 3) {
            g_saved_osd_page_count = -1;
            krv_fb_clear(get_show_flag());
            krv_osd_hide_menu_area();
            set_osd_menu_show_flag(0);
        }
    }
    if (count >= 40)
        sdk_record_control_auto_run();
    link_watch_pass();
}

// ---- the start-up sequence ----

static int start_thread(void *(*body)(void *), pthread_t *out)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, body, nullptr) != 0)
        return -1;
    if (out)
        *out = t;
    else
        pthread_detach(t); // nobody joins it: it leaves nothing behind when it ends
    return 0;
}

static void serial_number_files(void)
{
    if (!file_exists("/data/serial_num_file_new") && file_exists("/data/serial_num_file"))
        copy_file("/data/serial_num_file", "/data/serial_num_file_new");
    if (!file_exists("/data/serial_num_file") && file_exists("/data/serial_num_file_new"))
        copy_file("/data/serial_num_file_new", "/data/serial_num_file");
}

int camcored_main(void)
{
    child_programs_mark();
    krv_openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER);
    krv_pcm_use_root_card();
    krv_set_system_date();
    if (install_signal_handlers() != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "signal handlers not installed\n");
    sample_util_function_syslog_init(6, 0, 0, 0);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "KRV RAZE SOC Version:%d.%d.%02d, SVN:%d [Build:%s]\n", g_build.soc_version[0],
               g_build.soc_version[1], g_build.soc_version[2], (int)g_build.svn_revision, g_build.build_text);
    // A run that was killed outright left its programs running: they hold the ports and
    // files this run's own ones need.
    int leftovers = child_programs_end(true);
    if (leftovers > 0)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%d programs of an earlier run ended\n", leftovers);
    sample_dotmatrix_syslog_init(6);
    osd_dotmatrix_init();
    krv_parameter_base_init();
    focus_mode_load();
    get_preset_info();
    read_cpu_freq();
    oled_init();
    oled_display_text("starting", 8);

    if (file_exists("/dev/udhcpc.pid")) {
        dhcp_state = 0;
        if (start_thread(check_udhcpc_status_main, nullptr) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create check_udhcpc_status_main thread failed!\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "create check_udhcpc_status_main thread OK!\n");
    }
    if (start_thread(sync_param, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create net_command_main thread failed!\n");
        return -1;
    }
    if (start_thread(image_flow_thread, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create VencProc thread failed!\n");
        return -1;
    }
    if (read_arm_version_file() == 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: read_arm_version_file failed!!!\n");
    if (read_soc_version_file() == 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: read_soc_version_file failed!!!\n");
    krv_set_iav_custom_type(1);
    krv_set_aaa_custom_type(4);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDI_HX3_ENABLE\n");
    set_ndi_hx3_enable(1);
    load_ptz_file();
    // A settings rewrite killed half-way: its renames are completed and the new files it left
    // are removed, before the factory copies are checked and the files are read.
    int finished = krv_file_finish_commit("/data");
    if (finished > 0)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%d files of interrupted settings rewrites completed or removed in /data\n",
                   finished);
    // Settings profiles that the catalogue does not name (an import or save killed before
    // its entry was written, one saved without an entry) are not kept.
    int lock = krv_profile_lock();
    int pruned = krv_profile_prune("/data", "/data/profiles.conf");
    krv_profile_unlock(lock);
    if (pruned > 0)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%d profile files without a catalogue entry removed from /data\n", pruned);
    record_leftovers_clear();
    conf_file_copy_process();
    load_all_config("/data");
    restore_saved_picture_settings();
    serial_number_files();
    if (file_exists("/data/logo.png"))
        unlink(krv_cpath("/data/logo.png"));
    g_usb_enable = nfc_init() == 0 ? 1 : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb enable:%d\n", g_usb_enable);
    check_es7210_support();
    krv_init_raze_gpio();
    if (iniparser_ucam_config() != 0) {
        ucam_log_err("%-4d %s iniparser_ucam_config fail!\n", __LINE__, __func__);
        return -1;
    }
    ucam_app_prepare();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Go to cv22 main444!!\n");
    // The HDMI PHY reset needs 3 s before the output is programmed: the video start (the only
    // user of the output) waits for what is left of them, while the command system, the web
    // supervision and the panel start at once.
    if (file_exists("/sys/module/ambhdmi/parameters/reset_phy")) {
        write_text_file("/sys/module/ambhdmi/parameters/reset_phy", "Y\n");
        krv_hdmi_phy_reset_made();
    }
    krv_init_raze_hdmiedid();
    oled_dis_main_start();
    communication_init();
    if (start_thread(listen_web_lighttpd_or_thttpd_fun, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create Listen thread failed! name=%s\n", "listen_lighttpd_main");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create Listen thread OK! name=%s\n", "listen_lighttpd_main");

    for (;;) {
        camcored_loop_pass();
        krv_delay_s(1);
    }
}
