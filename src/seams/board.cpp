/*
 * Takes the place of the board devices without touching hardware. Most calls log their arguments
 * and report success, so start-up code that checks results carries on. Reading a pin is different:
 * its level comes from a simulation file, opened afresh on each call, so a changed file shows at
 * the next read.
 */
#include "board.h"

#include "krv_log.h"
#include "krv_path.h"

#include <cstdio>
#include <string>

#define LOG_TAG "seam"

namespace {
int g_led_mode = 0;
int g_oled_refresh = 0;
}

void led_set_mode(int mode)
{
    g_led_mode = mode;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "led_set_mode(%d) recorded (lamp module not built)\n", g_led_mode);
}

int krv_init_raze_gpio(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_init_raze_gpio\n");
    return 0;
}

int krv_init_raze_hdmiedid(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_init_raze_hdmiedid\n");
    return 0;
}

void raze_sdi_gpio_stop(void) { KRV_SYSLOG(LOG_INFO, LOG_TAG, "raze_sdi_gpio_stop\n"); }

int raze_gpio_config(int gpio, int output)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "raze_gpio_config %d %d\n", gpio, output);
    return 0;
}

int raze_gpio_set(int gpio, int level)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "raze_gpio_set %d %d\n", gpio, level);
    return 0;
}

int oled_init(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_init\n");
    return 0;
}

int oled_display_text(const char *text, int len)
{
    // The precision caps the output at len bytes, so the text needs no NUL if it holds that many;
    // null prints as empty.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_display_text %.*s\n", len, text ? text : "");
    return 0;
}

void oled_display_off(void) { KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_display_off\n"); }

int oled_dis_main_start(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_dis_main_start\n");
    return 0;
}

void set_oled_dis_refresh_flag(int flag) { g_oled_refresh = flag; }

int krv_raze_gpio_prepare(int pin)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_raze_gpio_prepare %d\n", pin);
    return 0;
}

int krv_raze_gpio_get(int pin)
{
    std::string file = krv_sim_file("gpio/" + std::to_string(pin));
    // An empty path skips the open and ends like a missing file, at level 0.
    FILE *f = file.empty() ? nullptr : fopen(file.c_str(), "r");
    int level = 0;
    if (f) {
        // Content that is not a number counts as 0, but a number is returned as it stands: 3 gives
        // 3.
        if (fscanf(f, "%d", &level) != 1)
            level = 0;
        fclose(f);
    }
    return level;
}
