// Tally and status lamps: the settings other subsystems consult and the two lamp workers that
// turn a mode into on, off and flash patterns on the two-colour lamp.
#include "core/led.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "core/led_internal.h"
#include "core/raze_gpio.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>

#define LOG_TAG "SOC"

std::atomic<bool> g_led_threads_stop{false};
std::atomic<int> g_led_threads_running{0};

namespace {

enum { LED_FLASH = 1, LED_ON = 2, LED_OFF = 3, LED_AF_DONE = 4 };

const unsigned kPollMs = 20;

// Single words written by command handlers and the NDI tally thread, read by others.
std::atomic<int32_t> g_tally_enable{0};
std::atomic<int32_t> g_tally_mode{0};
std::atomic<int32_t> g_tally_colour{0};
std::atomic<int32_t> g_led_mode{0};
std::atomic<int32_t> g_af_done_count{0};

using clock_type = std::chrono::steady_clock;

// The flash cadence: one change a second (shortened in simulation with the other long waits).
clock_type::duration flash_period()
{
    return std::chrono::milliseconds(krv_delay_scaled_ms(1000));
}

// Polls until the word leaves `mode` (or the test hook ends the workers).
void wait_mode_leaves(const std::atomic<int32_t> &word, int32_t mode)
{
    while (word.load() == mode && !led_threads_stopping())
        usleep(kPollMs * 1000);
}

void tally_led_on_func(void)
{
    int32_t colour = g_tally_colour.load();
    led_lamp_set(LED_ON, colour);
    while (g_tally_mode.load() == LED_ON && !led_threads_stopping()) {
        usleep(kPollMs * 1000);
        if (g_tally_colour.load() != colour) {
            colour = g_tally_colour.load();
            led_lamp_set(LED_ON, colour);
        }
    }
}

void tally_led_off_func(void)
{
    led_lamp_set(LED_OFF, 0);
    wait_mode_leaves(g_tally_mode, LED_OFF);
}

// 1 s off, 1 s on from the entry, in the colour `colour` gives (the current tally colour
// when it is negative). Returns when the mode leaves `mode`, or, with a flash limit, once
// the lamp has gone off that many times.
void tally_flash(int32_t mode, int32_t colour, int32_t max_off)
{
    bool lit = false;
    auto changed = clock_type::now();
    while (g_tally_mode.load() == mode && !led_threads_stopping()) {
        usleep(kPollMs * 1000);
        if (clock_type::now() - changed < flash_period())
            continue;
        changed = clock_type::now();
        lit = !lit;
        led_lamp_set(lit ? LED_ON : LED_OFF, colour < 0 ? g_tally_colour.load() : colour);
        if (!lit && max_off > 0 && ++g_af_done_count > max_off - 1)
            return;
    }
}

void tally_led_flash_func(void)
{
    tally_flash(LED_FLASH, -1, 0);
}

// Two flashes in colour 0, then off. The count starts again with every autofocus-done
// request, so each one flashes twice; a mode another caller set meanwhile is kept.
void tally_led_af_done_flash_func(void)
{
    g_af_done_count = 0;
    tally_flash(LED_AF_DONE, 0, 2);
    int32_t expected = LED_AF_DONE;
    g_tally_mode.compare_exchange_strong(expected, LED_OFF);
}

void tally_led_mode_switch(void)
{
    switch (g_tally_mode.load()) {
    case LED_FLASH: tally_led_flash_func(); break;
    case LED_ON: tally_led_on_func(); break;
    case LED_OFF: tally_led_off_func(); break;
    case LED_AF_DONE: tally_led_af_done_flash_func(); break;
    default: {
        int32_t bad = g_tally_mode.load();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "para invalid\n");
        wait_mode_leaves(g_tally_mode, bad);
    }
    }
}

void led_off_func(void)
{
    raze_led_gpio_off();
    wait_mode_leaves(g_led_mode, LED_OFF);
}

// The status lamp's on and flash steps change no lamp line: they wait for another mode.
void led_mode_switch(void)
{
    int32_t mode = g_led_mode.load();
    if (mode == LED_OFF) {
        led_off_func();
        return;
    }
    if (mode != LED_FLASH && mode != LED_ON)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "para invalid\n");
    wait_mode_leaves(g_led_mode, mode);
}

int start_detached(void *(*body)(void *))
{
    pthread_t t;
    int rc = pthread_create(&t, nullptr, body, nullptr);
    if (rc == 0)
        pthread_detach(t);
    return rc;
}

} // namespace

void tally_led_set_enable(int32_t enable) { g_tally_enable = enable; }
int32_t tally_led_get_enable(void) { return g_tally_enable.load(); }
void tally_led_set_mode(int32_t mode) { g_tally_mode = mode; }
int32_t tally_led_get_mode(void) { return g_tally_mode.load(); }
void tally_led_set_color(int32_t colour) { g_tally_colour = colour; }
void led_set_mode(int32_t mode) { g_led_mode = mode; }
int32_t led_get_mode(void) { return g_led_mode.load(); }

void led_lamp_set(int32_t state, int32_t colour)
{
    if (state == LED_ON && colour == 0)
        raze_led_gpio9_on();
    else if (state == LED_ON)
        raze_led_gpio31_on();
    else
        raze_led_gpio_off();
}

void *tally_led_main(void *)
{
    led_thread_guard running;
    pthread_setname_np(pthread_self(), "tally_led_main");
    g_tally_mode = LED_OFF;
    tally_led_off_func();
    while (!led_threads_stopping())
        tally_led_mode_switch();
    return nullptr;
}

void *led_main(void *)
{
    led_thread_guard running;
    pthread_setname_np(pthread_self(), "led_main");
    raze_led_gpio_both_on();
    g_led_mode = LED_OFF;
    led_off_func();
    while (!led_threads_stopping())
        led_mode_switch();
    return nullptr;
}

void led_start(void)
{
    if (start_detached(led_main) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create led thread failed!\n");
}

void tally_led_start(void)
{
    pthread_t t; // joinable: the watcher detaches itself
    if (pthread_create(&t, nullptr, restore_main, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create restore thread failed!\n");
        return;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create restore thread success!\n");
}

void led_test_reset(void)
{
    g_led_threads_stop = true;
    restore_main_wake();
    while (g_led_threads_running.load() > 0)
        usleep(1000);
    g_led_threads_stop = false;
    g_tally_enable = 0;
    g_tally_mode = 0;
    g_tally_colour = 0;
    g_led_mode = 0;
    g_af_done_count = 0;
    led_restore_reset();
}
