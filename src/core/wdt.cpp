#include "core/wdt.h"

#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "core/led.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "wdt_dev.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#define LOG_TAG "SOC"

namespace {

const char kWdtDevice[] = "/dev/watchdog";
const char kDisableFlag[] = "/home/raze_disable_wdt_flag";
const int kWdtTimeout = 10;   // seconds
const double kFeedGap = 5;    // seconds between keep-alives
// Set before "reboot -f": shorter than the feed gap, so a reboot that hangs is ended by
// the watchdog even while the keep-alive thread still runs.
const int kRebootTimeout = 3;

// Guards the descriptor so wdt_stop() never closes it under a running ioctl.
std::mutex g_wdt_mutex;
int g_wdt_fd = -1;
// The keep-alive thread, or -1 when none runs or it has been told to end.
std::atomic<long> g_wdt_thread{-1};
int g_test_mode = 0;

int get_timeout_locked()
{
    int t = 0;
    if (wdt_dev_ioctl(g_wdt_fd, WDIOC_GETTIMEOUT, &t) != 0)
        return -1;
    return t;
}

// The descriptor is closed once, by whichever of wdt_stop() and the thread comes last.
void disable_and_close_locked()
{
    if (g_wdt_fd < 0)
        return;
    int opt = WDIOS_DISABLECARD;
    if (wdt_dev_ioctl(g_wdt_fd, WDIOC_SETOPTIONS, &opt) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wdt disable error\n");
    wdt_dev_close(g_wdt_fd);
    g_wdt_fd = -1;
}

void wdt_feed_loop()
{
    while (g_wdt_thread != -1) {
        krv_delay_s(kFeedGap);
        std::lock_guard<std::mutex> lk(g_wdt_mutex);
        if (g_wdt_thread == -1)
            break; // told to end during the sleep: no more feeding
        int dummy = 0;
        if (wdt_dev_ioctl(g_wdt_fd, WDIOC_KEEPALIVE, &dummy) != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "feed wdt error\n");
    }
}

} // namespace

int32_t amb_wdt_init(void)
{
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    int fd = wdt_dev_open(krv_cpath(kWdtDevice));
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open /dev/watchdog fail!\n");
        return -1;
    }
    g_wdt_fd = fd;
    return fd;
}

int32_t wdt_time_set(int32_t seconds)
{
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    int t = seconds;
    if (wdt_dev_ioctl(g_wdt_fd, WDIOC_SETTIMEOUT, &t) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wdt time set %d error\n", seconds);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "wdt time tmp_gap:%d\n", t);
    return 0;
}

void *wdt_main(void *)
{
    pthread_setname_np(pthread_self(), "wdt_main");
    if (amb_wdt_init() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wdt init error\n");
        g_wdt_thread = -1;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lk(g_wdt_mutex);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "wdt_fd:%d gap defefore:%d\n", g_wdt_fd, get_timeout_locked());
    }
    wdt_time_set(kWdtTimeout);
    {
        std::lock_guard<std::mutex> lk(g_wdt_mutex);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "gap after:%d\n", get_timeout_locked());
    }
    wdt_feed_loop();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "wdt leave\n");
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    disable_and_close_locked(); // still open only when wdt_stop() came before the open
    g_wdt_thread = -1;
    return nullptr;
}

void wdt_start(void)
{
    if (access(krv_cpath(kDisableFlag), F_OK) == 0)
        return;
    // Held until the handle is stored, so the thread (whose first step takes the lock)
    // never sees the handle before it is set.
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, wdt_main, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create wdt thread failed!\n");
        return;
    }
    pthread_detach(tid);
    g_wdt_thread = (long)tid;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create wdt thread OK!\n");
}

void wdt_stop(void)
{
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    disable_and_close_locked();
    g_wdt_thread = -1;
}

void wdt_disable_soon(void)
{
    wdt_time_set(2);
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    int opt = WDIOS_DISABLECARD;
    if (wdt_dev_ioctl(g_wdt_fd, WDIOC_SETOPTIONS, &opt) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wdt disable error\n");
}

int32_t get_wdt_fd(void)
{
    std::lock_guard<std::mutex> lk(g_wdt_mutex);
    return g_wdt_fd;
}

void wdt_reboot_func(int32_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    sync();
    soc_send_usb_reconnection_cmd_func();
    for (; seconds > 0; --seconds)
        krv_delay_s(1);
    for (int cnt = 1; cnt >= 0; --cnt) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "wdt time sleep:%d, cnt:%d\n", seconds, cnt);
        krv_delay_s(1);
        soc_send_arm_reboot_cmd_func();
    }
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "##warning##reboot -f\n");
    if (get_wdt_fd() >= 0)
        wdt_time_set(kRebootTimeout);
    krv_delay_s(2);
    krv_cmd_run({"reboot", "-f"});
    if (krv_simulation()) {
        // The simulated device "reboots" by ending the process; the machine is untouched.
        KRV_SYSLOG(LOG_CRIT, LOG_TAG, "simulation: reboot recorded, process ends\n");
        _exit(0);
    }
    for (;;)
        krv_delay_s(3600);
}

void set_test_mode(int32_t mode)
{
    g_test_mode = mode;
    if (mode == 1)
        led_set_mode(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "g_test_mode:%d\n", g_test_mode);
}

int32_t get_test_mode(void)
{
    return g_test_mode;
}

int32_t pcm_mean_power(const int16_t *samples, int32_t count)
{
    if (!samples || count <= 0)
        return 0;
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t m = (uint16_t)std::abs((int)samples[i]);
        sum += (uint64_t)m * m;
    }
    return (int32_t)(sum / (225ULL * (uint64_t)count));
}

int32_t get_intcnt(void)
{
    static const char kCmd[] = "cat /proc/umap/vi";
    std::string out;
    krv_cmd_opt opt;
    opt.output = &out;
    if (krv_cmd_run({"cat", "/proc/umap/vi"}, opt) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "popen failed\n");
        return -1;
    }
    // The first 256 bytes are the driver's banner; the table follows.
    if (out.size() < 256) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread %s failed\n", kCmd);
        return -1;
    }
    std::istringstream rest(out.substr(256));
    std::string line;
    while (std::getline(rest, line)) {
        if (line.find("RecvPic") == std::string::npos)
            continue;
        if (!std::getline(rest, line))
            return 0;
        return (int32_t)strtol(line.c_str(), nullptr, 10);
    }
    return 0;
}
