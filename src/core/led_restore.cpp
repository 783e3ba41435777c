// The reset-button watcher and the factory restore it runs, for the button held about 3 s
// and for the web interface's full-reset requests.
#include "core/led.h"

#include "config/conf_compare.h"
#include "krv_log.h"
#include "krv_path.h"
#include "core/led_internal.h"
#include "core/raze_gpio.h"
#include "krv_gpio_dev.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#define LOG_TAG "SOC"

namespace fs = std::filesystem;

namespace {

// The watcher restores on the poll after 301 consecutive low ones: about 3 s of holding.
const int32_t kRestoreLowPolls = 300;
const unsigned kPollMs = 10;
// While the button is released and its pin can be watched, the watcher sleeps until the level
// changes or a web request comes, and looks again after this long at the latest.
const int kReleasedLookMs = 1000;

std::atomic<int32_t> g_low_count{0};
std::atomic<int64_t> g_button_polls{0}; // polls of the watcher so far, for tests
std::atomic<int32_t> g_keep_net{0};

// Written on a web request (and by the tests' stop) to end the watcher's sleep; never closed,
// as the watcher may sleep on it while the process exits.
int wake_fd(void)
{
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The watcher's pause after a poll. While the button is pressed (or its pin cannot be watched)
// it is the 10 ms of the poll cycle, so the hold counts as many polls as ever. While released
// the levels in between change nothing: it sleeps until the pin's level changes, a web request
// comes or the watcher is told to stop.
void pause_after_poll(int32_t level, int watch)
{
    if (level == 0 || watch < 0) {
        usleep(kPollMs * 1000);
        return;
    }
    struct pollfd fds[2] = {{watch, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    int n = poll(fds, wake_fd() >= 0 ? 2 : 1, kReleasedLookMs);
    if (n > 0 && (fds[1].revents & POLLIN)) {
        uint64_t v;
        ssize_t r = read(wake_fd(), &v, sizeof v);
        (void)r;
    }
}

bool exists(const char *device_path)
{
    std::error_code ec;
    return fs::exists(krv_path(device_path), ec);
}

void remove_if_exists(const char *device_path)
{
    std::error_code ec;
    if (exists(device_path) && !fs::remove(krv_path(device_path), ec))
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "remove %s failed: %s\n", device_path, ec.message().c_str());
}

void copy_over(const std::string &from, const std::string &to)
{
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy %s to %s failed: %s\n", from.c_str(), to.c_str(), ec.message().c_str());
}

// Every file of the factory copies into /data, in the background (not waited for).
void start_factory_copy(void)
{
    std::string from = krv_path("/home/conf_backup"), to = krv_path("/data");
    try {
        std::thread([from, to] {
            std::error_code ec;
            for (const auto &e : fs::directory_iterator(from, ec))
                if (e.is_regular_file(ec))
                    copy_over(e.path().string(), (fs::path(to) / e.path().filename()).string());
        }).detach();
    } catch (const std::system_error &) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create factory copy thread failed!\n");
    }
}

void touch_if_absent(const char *device_path)
{
    if (exists(device_path))
        return;
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create %s failed: %s\n", device_path, strerror(errno));
    else
        close(fd);
}

// The default language of the factory settings from the first bytes of their param.conf:
// -1 when the file cannot be opened.
int32_t factory_language(void)
{
    FILE *f = fopen(krv_cpath("/home/conf_backup/param.conf"), "rb");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open /home/conf_backup/param.conf failed: %s\n", strerror(errno));
        return -1;
    }
    char buf[32];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    if (n == 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread file failed!!!\n");
    std::string_view text(buf, n);
    static const char *const kLanguages[] = {"English", "Chinese", "Russian", "Traditional"};
    for (int32_t code = 0; code < 4; code++)
        if (text.find(kLanguages[code]) != std::string_view::npos)
            return code;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "language of param.conf not recognised, use English\n");
    return 0;
}

// A frame to the motor microcontroller's line; nothing while the line is not open.
void send_mcu_frame(const uint8_t (&frame)[6])
{
    int fd = get_stm32_fd();
    if (fd <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mcu line not open, frame %02x %02x %02x %02x %02x %02x not sent\n", frame[0],
                   frame[1], frame[2], frame[3], frame[4], frame[5]);
        return;
    }
    if (write(fd, frame, sizeof frame) != (ssize_t)sizeof frame)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write mcu frame failed: %s\n", strerror(errno));
}

} // namespace

int32_t get_restore_keep_net_flag(void) { return g_keep_net.load(); }
void set_restore_keep_net_flag(int32_t flag) { g_keep_net = flag; }

int32_t do_somethings_before_restore_func(int32_t reset_network)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "restore factory settings, reset network:%d\n", reset_network);
    for (const char *f : {"/data/port.conf", "/data/preset_info.dat", "/data/krv_dvi_flag", "/data/usb_host_flag"})
        remove_if_exists(f);
    start_factory_copy();
    copy_over(krv_path("/home/web_bak/port.conf"), krv_path("/home/lighttpd/config/conf.d/port.conf"));
    remove_if_exists("/home/www/css/images/logo.png");
    set_usb_audio_enable(0);
    update_conf_2("/home/ucam_config.ini", "uac_enable", "uac_enable = 0");
    remove_if_exists("/home/conf_copy_file");
    usleep(10 * 1000);
    conf_file_copy_process();
    touch_if_absent("/home/raze_disable_ssh_port_flag");

    int32_t language = factory_language();
    if (language < 0)
        return 0;
    const uint8_t language_frame[6] = {0x81, 0x0A, 0x11, 0x58, (uint8_t)language, 0xFF};
    send_mcu_frame(language_frame);
    sync();
    usleep(10 * 1000);
    if (reset_network == 0)
        set_restore_keep_net_flag(1);
    static const uint8_t kResetFrame[6] = {0x81, 0x01, 0x04, 0xA0, 0x20, 0xFF};
    send_mcu_frame(kResetFrame);
    return 0;
}

int32_t restore_button_poll(int32_t level, int32_t *previous_level)
{
    bool restore = false;
    if (level == 0) {
        if (*previous_level == 1)
            g_low_count = 0;
        restore = g_low_count++ > kRestoreLowPolls;
    }
    *previous_level = level;
    return restore ? 1 : 0;
}

void *restore_main(void *)
{
    led_thread_guard running;
    pthread_setname_np(pthread_self(), "restore_main");
    pthread_detach(pthread_self());
    int32_t ret = krv_raze_gpio_prepare(RAZE_GPIO_RESET_KEY);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ret:%d, gpio_108:%d\n", ret, RAZE_GPIO_RESET_KEY);
    // Watched from before the first read, so no change after a read goes unseen.
    int watch = krv_raze_gpio_watch(RAZE_GPIO_RESET_KEY);
    int32_t previous = -1;
    while (!led_threads_stopping()) {
        if (watch >= 0)
            krv_gpio_dev_watch_clear(watch);
        int32_t level = krv_raze_gpio_get(RAZE_GPIO_RESET_KEY);
        int32_t restore = restore_button_poll(level, &previous);
        g_button_polls++;
        if (restore) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "restore success!\n");
            lens_led_control(1, 1);
            do_somethings_before_restore_func(1);
            krv_gpio_dev_watch_close(watch);
            return (void *)-1;
        }
        int32_t web = get_web_full_reset_mode();
        if (web == 1 || web == 2) {
            do_somethings_before_restore_func(web == 1 ? 1 : 0);
            set_web_full_reset_mode(0);
        }
        pause_after_poll(level, watch);
    }
    krv_gpio_dev_watch_close(watch);
    return nullptr;
}

void restore_main_wake(void)
{
    uint64_t one = 1;
    if (wake_fd() >= 0) {
        ssize_t r = write(wake_fd(), &one, sizeof one);
        (void)r;
    }
}

int64_t restore_button_poll_count(void)
{
    return g_button_polls.load();
}

void led_restore_reset(void)
{
    g_low_count = 0;
    g_button_polls = 0;
    g_keep_net = 0;
}
