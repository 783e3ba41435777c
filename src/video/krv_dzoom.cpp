// The digital-zoom thread, started by the supervision loop 20 s after start-up.
#include "video/krv_dzoom.h"

#include "control/communication.h"
#include "video/krv_avi/krv_dzoom_window.h"
#include "krv_log.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#define LOG_TAG "SOC"

namespace {

const int kOneStep = 16;

std::atomic<int> g_reapply{0};
std::atomic<int> g_stop{0};
std::atomic<int> g_running{0};
pthread_t g_thread;
// The thread's own state; only the thread (or a test in its place) changes it, tests read it.
std::atomic<int> g_step{0};
std::atomic<int> g_last_applied{-1};
// The thread sleeps here while the step is where the report wants it: a new report, a
// re-apply request or the stop wakes it. It looks again after kIdleRecheck regardless.
std::mutex g_wake_lock;
std::condition_variable g_wake;
bool g_wake_pending = false;
constexpr auto kIdleRecheck = std::chrono::seconds(1);

void wake(void)
{
    std::lock_guard<std::mutex> lk(g_wake_lock);
    g_wake_pending = true;
    g_wake.notify_all();
}

// Nothing to do while the target is less than one step away and no re-apply is asked for.
bool at_rest(int target)
{
    return std::abs(target - g_step) < kOneStep && !g_reapply;
}

void apply_step(int step)
{
    if (krv_digital_zoom_by_step((uint32_t)step, 0, 0, 0, 0) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: krv_digital_ptz_by_step failed!step:%d,w:%d,h:%d,x:%d,y:%d\n", step, 0,
                   0, 0, 0);
    g_last_applied = step;
}

} // namespace

int set_dzoom_reapply(int value)
{
    g_reapply = value;
    if (value)
        wake();
    return 0;
}

void digital_zoom_wake(void) { wake(); }

int get_dzoom_reapply(void) { return g_reapply; }

void digital_zoom_follow(int target)
{
    int difference = target - g_step;
    if (std::abs(difference) < kOneStep) {
        if (!g_reapply)
            return;
    } else {
        g_step += difference >= kOneStep ? kOneStep : -kOneStep;
    }
    if (g_step < 0) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: step=%d must greater than or equal to 0!!\n", g_step.load());
        g_step = 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##total:%d, step:%d, one_step=%d\n", target, g_step.load(), kOneStep);
    if (g_step != g_last_applied)
        apply_step(g_step);
    if (g_reapply) {
        apply_step(g_step);
        g_reapply = 0;
    }
}

int digital_zoom_last_applied(void) { return g_last_applied; }
int digital_zoom_step(void) { return g_step; }

void *digital_zoom_main(void *)
{
    pthread_setname_np(pthread_self(), "digital_zoom_ma"); // the kernel keeps 15 characters
    while (!g_stop) {
        int target = 2 * get_dzoom_step();
        if (at_rest(target)) {
            std::unique_lock<std::mutex> lk(g_wake_lock);
            g_wake.wait_for(lk, kIdleRecheck, [] { return g_wake_pending || g_stop; });
            g_wake_pending = false;
            continue;
        }
        usleep(5 * 1000);
        digital_zoom_follow(target);
    }
    return nullptr;
}

int digital_zoom_start(void)
{
    g_stop = 0;
    if (pthread_create(&g_thread, nullptr, digital_zoom_main, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create digital_zoom_main thread failed!\n");
        return -1;
    }
    g_running = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Creat digital_zoom_main success\n");
    return 0;
}

void digital_zoom_stop(void)
{
    g_stop = 1;
    wake();
    if (g_running.exchange(0))
        pthread_join(g_thread, nullptr);
    g_step = 0;
    g_last_applied = -1;
    g_reapply = 0;
}
