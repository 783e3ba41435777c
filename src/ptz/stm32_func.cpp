/*
 * Turns a video-format code into an input frame rate and adapts the live encoder settings to it.
 * select_vi_fps runs the steps in order: input_rate picks the rate and may replace the code, the
 * rate is published, then the 4K fit and the per-stream clamp change g_media_config in place. The
 * rate is chosen from the stream rates as they were before those changes. The remaining functions
 * are accessors of atomics, plain code lookups and a GPIO pulse.
 */
#include "ptz/stm32_func.h"

#include "krv_log.h"
#include "config/parse_config.h"
#include "core/raze_gpio.h"

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <cstdio>

#define LOG_TAG "SOC"

namespace {

media_config_t &C = g_media_config;
const int kDefaultViFps = 60;

// Each value is atomic by itself; nothing keeps the three consistent as a group.
std::atomic<int> g_vi_fps{kDefaultViFps};
std::atomic<int> g_vi_frac_flag{0};
std::atomic<int> g_vi_warning_flag{0};

bool in(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Step 2: the input rate by code; codes the input cannot run become 0.
int input_rate(int &code)
{
    const int *fr = C.gConfig_frameRate;
    // Codes above 25 fall back to code 0 at 60, and so do the four codes tested last.
    if (code > 25) {
        code = 0;
        return 60;
    }
    if (in(code, {1, 3, 5, 18, 25}))
        return 50;
    // The low rate needs both streams to fit it: code 7 with rates 25 and 25 gives 25, with 50 and
    // 25 it gives 50.
    if (in(code, {7, 9, 17}))
        return fr[0] <= 25 && fr[1] <= 25 ? 25 : 50;
    if (in(code, {6, 8, 12, 16, 20}))
        return fr[0] <= 30 && fr[1] <= 30 ? 30 : 60;
    if (in(code, {13, 14, 22, 23}))
        code = 0;
    return 60;
}

// Step 3: with an HDMI output, a 4K main stream fits the 4K rate of the code.
void fit_hdmi_4k(int code, int vi_fps)
{
    if (C.gConfig_show_flag != 1 && C.gConfig_show_flag != 2)
        return;
    if (in(code, {18, 19, 21}) && C.gConfig_size[0] == 22) {
        C.gConfig_size[0] = 17;
    } else if (in(code, {16, 17, 20}) && C.gConfig_size[0] == 22 && C.gConfig_frameRate[0] > 30) {
        // Only the main stream is tested, but both are set. Code 16 with a main rate of 60 has a
        // 60 input, so both become 30; code 17 at 50 gives 25.
        for (int i = 0; i < 2; i++)
            C.gConfig_frameRate[i] = C.gConfig_frameInterval[i] = vi_fps / 2;
    }
}

void clamp_stream(int i, int vi_fps)
{
    // The unsigned comparison makes a negative rate look huge, so it is clamped too. A rate that
    // fits leaves the frame interval untouched.
    if ((uint32_t)C.gConfig_frameRate[i] > (uint32_t)vi_fps)
        C.gConfig_frameRate[i] = C.gConfig_frameInterval[i] = vi_fps;
}

} // namespace

int select_vi_fps(int code)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is %d\n", code);
    C.gConfig_encodeMode = 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, ">>> VIDEO_ENCODING_MODE_DIAL  <<<\n");
    // The code is passed by reference, so the steps below and the return value use the
    // replacement.
    int vi_fps = input_rate(code);
    g_vi_fps = vi_fps;
    fit_hdmi_4k(code, vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sensor fps:%d\n", vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_size %d\n", C.gConfig_size[0]);
    clamp_stream(0, vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sensor_fps %d,gConfig_frameInterval %d\n", vi_fps, C.gConfig_frameInterval[0]);
    clamp_stream(1, vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_size[0]:%d,gConfig_encodeMode:%d, selected format:%d, sensor_fps:%d\n",
               C.gConfig_size[0], C.gConfig_encodeMode, code, vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_frameRate[0]:%d,gConfig_frameRate[1]:%d\n", C.gConfig_frameRate[0],
               C.gConfig_frameRate[1]);
    return code;
}

int get_vi_fps(void)
{
    return g_vi_fps.load();
}

void set_vi_fps(int fps)
{
    g_vi_fps = fps;
}

int get_vi_frac_flag(void)
{
    return g_vi_frac_flag.load();
}

void set_vi_frac_flag(int flag)
{
    g_vi_frac_flag = flag;
}

int get_vi_warning_flag(void)
{
    return g_vi_warning_flag.load();
}

int format_frac_rate_code(int code, int rate)
{
    if (in(code, {10, 11, 15, 21}))
        return 65537;
    if (in(code, {12, 20}))
        return 65536;
    return rate;
}

int is_50hz_format(int code)
{
    return in(code, {1, 3, 5, 7, 17, 18}) ? 1 : 0;
}

int is_half_rate_format(int code)
{
    return in(code, {6, 7, 12, 16, 17, 20}) ? 1 : 0;
}

void mcu_gpio_pulse(void)
{
    raze_gpio_config(3, 1);
    raze_gpio_config(10, 1);
    raze_gpio_set(3, 0);
    // The low time is a count of loop passes, so it varies with processor speed.
    volatile int passes = 0; // a busy wait the optimiser keeps
    while (passes < 330002) {
        int next = passes + 1;
        passes = next;
    }
    printf("over\n");
    raze_gpio_set(3, 1);
}

// Encoder settings changed by select_vi_fps are not restored here.
void stm32_func_reset(void)
{
    g_vi_fps = kDefaultViFps;
    g_vi_frac_flag = 0;
    g_vi_warning_flag = 0;
}
