#include "image/image_threads.h"

#include "krv_delay.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// Never destroyed: camcored can leave through exit() while the loops run (a start-up check
// that fails), and destroying a joinable std::thread or a waited-on condition variable at
// exit would abort the process instead of giving its exit status.
std::mutex &g_mutex = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
bool g_stop = false;
std::vector<std::thread> &g_threads = *new std::vector<std::thread>;
} // namespace

bool image_thread_start(const char *name, std::function<void()> body)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    try {
        std::string n = name;
        g_threads.emplace_back([n, body = std::move(body)] {
            pthread_setname_np(pthread_self(), n.substr(0, 15).c_str());
            body();
        });
    } catch (...) {
        return false;
    }
    return true;
}

bool image_thread_sleep_ms(unsigned ms)
{
    unsigned scaled = krv_delay_scaled_ms(ms);
    std::unique_lock<std::mutex> lk(g_mutex);
    g_cv.wait_for(lk, std::chrono::milliseconds(scaled), [] { return g_stop; });
    return !g_stop;
}

bool image_threads_stopping(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_stop;
}

void image_threads_stop(void)
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_stop = true;
        threads.swap(g_threads);
    }
    g_cv.notify_all();
    for (auto &t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
    std::lock_guard<std::mutex> lk(g_mutex);
    g_stop = false;
}
