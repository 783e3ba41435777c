/*
 * Runs the external time client from a detached thread: once after a start delay, then after each
 * interval or refresh request. A second thread formats the local time into a buffer twice a
 * second. Atomic flags tell each thread whether to go on, and a counter under a mutex lets
 * ntp_process_reset wait until both have left. Server and zone are read from g_media_config at
 * every run, so a changed setting counts from the next run on.
 */
#include "core/ntp_process.h"

#include "krv_clock.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define LOG_TAG "SOC"

namespace
{

const char kNtpClient[] = "/home/ntp_client";
constexpr int kResolveTries = 30;

// Whether each thread is to run: false before it is started and once it is told to end (the
// thread handles of the design, -1 in those states).
std::atomic<bool> g_ntp_thread_on{false};
std::atomic<bool> g_clock_thread_on{false};

// Threads started and not yet ended, so the test hook can wait for them.
std::mutex g_alive_mutex;
std::condition_variable g_alive_cv;
int g_alive = 0;

// A request stays set until the NTP thread clears it just before a run, so several requests in
// between lead to a single run.
std::atomic<int> g_refresh{0};

// Set to 1 after the NTP thread's first attempt and never reset; the NDI start waits for it.
std::mutex g_synced_mutex;
// Guards only the log line; the mutex itself is ready without any set-up call.
std::once_flag g_synced_once;
uint32_t g_synced = 0;

// Null stands for the system's getaddrinfo. It is atomic because the NTP thread may read it while
// a test replaces it.
std::atomic<ntp_getaddrinfo_fn> g_getaddrinfo{nullptr};

// The local time as text; nothing reads it, the thread keeps it current.
char g_clock_text[64];

int ntp_enabled(void)
{
    // The setting is a plain int32_t in a shared structure; atomic_ref gives an atomic load
    // without changing its type.
    return std::atomic_ref<int32_t>(g_media_config.gConfig_ntp_en).load();
}

// The guard is returned without a copy or move, so the mutex stays locked until the caller's
// variable goes out of scope.
std::lock_guard<std::mutex> lock_synced(void)
{
    std::call_once(g_synced_once, [] { KRV_SYSLOG(LOG_INFO, LOG_TAG, "######## init mutex\n"); });
    return std::lock_guard<std::mutex>(g_synced_mutex);
}

void set_synced(void)
{
    auto lk = lock_synced();
    g_synced = 1;
}

// Has to be the last step of a thread body, since a waiter may go on as soon as g_alive reaches 0.
// start_detached also calls it to take back the count of a thread that was never created.
void thread_ended(void)
{
    std::lock_guard<std::mutex> lk(g_alive_mutex);
    g_alive--;
    g_alive_cv.notify_all();
}

// Waits out the interval one second at a time; a refresh request cuts it short.
void count_down(int64_t &countdown)
{
    // Both flags are looked at before each one-second step, so a refresh or a stop takes effect
    // after one step at most. A countdown of zero or less returns at once.
    while (countdown > 0 && !g_refresh.load() && g_ntp_thread_on.load()) {
        krv_delay_s(1);
        countdown--;
    }
}

int64_t interval_seconds(void)
{
    // Minutes become seconds, 60 giving 3600; widening before the multiplication keeps it from
    // overflowing 32 bits.
    return (int64_t)g_media_config.gConfig_ntp_time_interval * 60;
}

void *ntp_client_main(void *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    pthread_setname_np(pthread_self(), "ntp_client_main");
    krv_delay_s(8);
    // A stop during the start delay skips the first attempt and leaves the synchronised flag
    // unset.
    if (g_ntp_thread_on.load()) {
        if (ntp_enabled() == 1)
            ntp_client_run();
        // Set after a failed attempt and with NTP disabled too, so an unreachable server does not
        // hold up whoever waits for the flag.
        set_synced();
    }
    int64_t countdown = interval_seconds();
    while (g_ntp_thread_on.load()) {
        // While NTP is disabled a refresh request is not cleared. Once NTP is enabled, count_down
        // sees it and the run follows without waiting out the interval.
        if (ntp_enabled() == 0) {
            krv_delay_s(2);
            continue;
        }
        count_down(countdown);
        // count_down also returns on a stop; without this test the client would be started once
        // more on the way out.
        if (!g_ntp_thread_on.load())
            break;
        // Cleared before the run, so that an apply arriving while the server is being
        // resolved is not lost.
        g_refresh.store(0);
        ntp_client_run();
        countdown = interval_seconds();
    }
    thread_ended();
    return nullptr;
}

void *ntp_clock_text_main(void *)
{
    pthread_setname_np(pthread_self(), "update_time");
    while (g_clock_thread_on.load()) {
        // No text is made until get_af_stat_enable reports something other than 0. The inner test
        // of the flag lets a stop end this wait as well.
        while (get_af_stat_enable() == 0 && g_clock_thread_on.load()) {
            printf("leaving ,aaa not ready!!!!!!!!!!!\n");
            fflush(stdout);
            krv_delay_s(4);
        }
        if (!g_clock_thread_on.load())
            break;
        struct timeval tv;
        struct tm tm;
        if (gettimeofday(&tv, nullptr) != 0)
            break;
        krv_tzset();
        if (!localtime_r(&tv.tv_sec, &tm))
            break;
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
        snprintf(g_clock_text, sizeof g_clock_text, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        usleep(500 * 1000);
    }
    thread_ended();
    return nullptr;
}

bool start_detached(void *(*body)(void *), std::atomic<bool> &on)
{
    // The flag and the count are set before the thread exists: the body finds its flag true at the
    // first look, and a reset cannot miss a thread that has not run yet. A failed creation undoes
    // both.
    on.store(true);
    {
        std::lock_guard<std::mutex> lk(g_alive_mutex);
        g_alive++;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        return true;
    on.store(false);
    thread_ended();
    return false;
}

} // namespace

int ntp_process(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    ntp_client_init();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

void ntp_client_init(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (g_ntp_thread_on.load()) {
        set_flag_ntp_client_refresh();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ntp client thread already created!\n");
        return;
    }
    // Without the NTP thread the clock thread is not started either, while a failed clock thread
    // leaves the NTP thread running.
    if (!start_detached(ntp_client_main, g_ntp_thread_on)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create ntp client thread failed!\n");
        return;
    }
    if (!start_detached(ntp_clock_text_main, g_clock_thread_on))
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create VAencProc thread failed!\n");
    else
        KRV_SYSLOG(LOG_INFO, LOG_TAG, " leave\n");
}

void set_flag_ntp_client_refresh(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    g_refresh.store(1);
}

int ntp_addr_resolvable(const char *name)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // Loaded once, so the null test and the call use the same pointer even if it is replaced
    // meanwhile.
    ntp_getaddrinfo_fn lookup = g_getaddrinfo.load();
    int rc = lookup ? lookup(name, nullptr, &hints, &res) : getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) {
        fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(rc));
        return 0;
    }
    // Only the success counts: the address is dropped, and the client program is later given the
    // name.
    if (res)
        freeaddrinfo(res);
    return 1;
}

int ntp_client_run(void)
{
    // Local copies keep server and zone the same through all the retries of one run.
    std::string addr = conf_text_or_empty(g_media_config.gConfig_ntp_addr);
    std::string zone = conf_text_or_empty(g_media_config.gConfig_ntp_time_zone);
    bool resolved = false;
    // Each failed try is followed by a delay, so a name that never resolves blocks the calling
    // thread for 30 delays plus the look-ups themselves.
    for (int i = 0; i < kResolveTries && !resolved; i++) {
        resolved = ntp_addr_resolvable(addr.c_str()) == 1;
        if (!resolved)
            krv_delay_s(1);
    }
    if (!resolved) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "The address is illegal! exit!!!, addr: %s\n", addr.c_str());
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "the IP address is legal, continue, wait_count: %d\n", 0);

    // Server and zone are single arguments: no shell ever sees them.
    std::vector<std::string> argv = {kNtpClient, addr};
    // An empty zone is left out altogether instead of being passed as an empty argument.
    if (!zone.empty())
        argv.push_back(zone);
    std::string text = krv_cmd_text(argv);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "******************cmd:%s\n", text.c_str());
    krv_cmd_opt opt;
    opt.background = true;
    if (krv_cmd_run(argv, opt) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", text.c_str());
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int g_ntp_client_flag_control(int read, uint32_t *value)
{
    if (!value)
        return -1;
    // Answering 1 lets a caller that waits for the flag go on when no synchronisation will come.
    // g_synced is not touched, not even by a write.
    if (ntp_enabled() == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_ntp_en == 0\n");
        *value = 1;
        return 0;
    }
    auto lk = lock_synced();
    // Any value of read other than 1 is taken as a write.
    if (read == 1)
        *value = g_synced;
    else
        g_synced = *value;
    return 0;
}

int krv_sync_ntp_client_once(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    int ret = ntp_client_run();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return ret;
}

void ntp_client_exit(void)
{
    // This only asks: the threads may still be in a delay when it returns, and they leave at their
    // next look at the flags. ntp_process_reset is the call that waits.
    g_ntp_thread_on.store(false);
    g_clock_thread_on.store(false);
    usleep(10 * 1000);
    set_flag_ntp_client_refresh();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " leave\n");
}

void ntp_set_getaddrinfo(ntp_getaddrinfo_fn fn)
{
    g_getaddrinfo.store(fn);
}

bool ntp_process_reset(double timeout_s)
{
    ntp_client_exit();
    std::unique_lock<std::mutex> lk(g_alive_mutex);
    // The wait releases g_alive_mutex, which thread_ended needs to lower the count. After a
    // timeout the flags below are cleared all the same.
    bool ended = g_alive_cv.wait_for(lk, std::chrono::duration<double>(timeout_s), [] { return g_alive == 0; });
    lk.unlock();
    // ntp_client_exit leaves a refresh request behind; clearing it keeps the next start from
    // cutting its first interval short.
    g_refresh.store(0);
    {
        std::lock_guard<std::mutex> slk(g_synced_mutex);
        g_synced = 0;
    }
    ntp_set_getaddrinfo(nullptr);
    return ended;
}

int get_ntp_enable(void)
{
    return std::atomic_ref<int32_t>(g_media_config.gConfig_ntp_en).load() == 1 ? 1 : 0;
}
