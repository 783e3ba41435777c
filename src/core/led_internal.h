// Shared between the lamp workers and the reset-button watcher: their run bookkeeping, so
// tests can end them (the product never does).
#pragma once
#include <atomic>

extern std::atomic<bool> g_led_threads_stop;
extern std::atomic<int> g_led_threads_running;

// Counts a running lamp thread for its lifetime.
struct led_thread_guard {
    led_thread_guard() { g_led_threads_running++; }
    ~led_thread_guard() { g_led_threads_running--; }
};

inline bool led_threads_stopping()
{
    return g_led_threads_stop.load();
}

// Resets the values of the restore side (led_restore.cpp).
void led_restore_reset(void);
