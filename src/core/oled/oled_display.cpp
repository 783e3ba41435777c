// The panel's own texts: the output format and the eth0 address, scrolling in the display
// thread, renewed when the address-watch thread sees a new address or another subsystem asks
// for it; and the two-line layout in the 8x16 font.
#include "core/oled/oled_font.h"
#include "core/oled/oled_internal.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "video/krv_video.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#define LOG_TAG "SOC"

namespace {

const int kWindow = 8; // characters the panel shows at once

struct format_name {
    int32_t code;
    const char *name;
};

const format_name kFormatNames[] = {
    {0, "1080P60"},   {1, "1080P50"},   {2, "1080I60"},  {3, "1080I50"},  {4, "720P60"},
    {5, "720P50"},    {6, "1080P30"},   {7, "1080P25"},  {10, "1080P60*"}, {11, "1080I60*"},
    {12, "1080P30*"}, {15, "720P60*"},  {16, "4KP30"},   {17, "4KP25"},   {18, "4KP50"},
    {19, "4KP60"},    {20, "4KP30*"},   {21, "4KP60*"},  {24, "480P60"},
};

// The address-watch thread's last reading of eth0.
char g_last_ip[32] = "";

// eth0's address as text, "" when it has none.
void read_eth0(char (&buf)[32])
{
    if (get_net_ipaddr("eth0", buf) != 0)
        buf[0] = 0;
}

// The threads detach themselves.
bool start_thread(void *(*body)(void *))
{
    pthread_t t;
    return pthread_create(&t, nullptr, body, nullptr) == 0;
}

} // namespace

const char *oled_format_name(int32_t video_format_code)
{
    for (const format_name &f : kFormatNames)
        if (f.code == video_format_code)
            return f.name;
    return "";
}

void oled_display_format(int32_t format, int32_t output)
{
    const char *name = format == 5 || format == 24 ? "" : oled_format_name(format);
    if (!*name)
        name = output == 1 ? "HDMI " : "SDI ";
    oled_display_text(name, (int32_t)strlen(name));
}

void set_oled_dis_refresh_flag(int32_t value)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value = %d\n", value);
    g_oled_dis_refresh_flag = value;
}

void set_oled_dis_off_flag(void) { g_oled_dis_off_flag = 1; }
void clear_oled_dis_off_flag(void) { g_oled_dis_off_flag = 0; }

void oled_dis_buf_strcat(oled_attr_t *attr)
{
    int32_t format = get_video_format_for_stm32();
    char ip[32];
    read_eth0(ip);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format =%d\n", format);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pIpAddr =%s\n", ip);
    snprintf(attr->buf, sizeof attr->buf, "%s %s", oled_format_name(format), ip);
    attr->num = (uint8_t)strlen(attr->buf);
    attr->fresh_flag = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_attr->num =%d\n", attr->num);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_buf =%s\n", attr->buf);
}

void oled_dis_loop(oled_attr_t *attr)
{
    if (attr->fresh_flag) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_attr->fresh_flag=%d\n", attr->fresh_flag);
        attr->fresh_flag = 0;
        g_oled_window_index = 0;
    }
    int32_t index = g_oled_window_index;
    int32_t shown = std::clamp<int32_t>(attr->num - index, 0, kWindow);
    oled_display_text(attr->buf + index, shown);
    // A text of n > 8 characters shows its windows 0 to n - 8, one a step, and starts again.
    index++;
    if (index >= (int32_t)attr->num - (kWindow - 1))
        index = 0;
    g_oled_window_index = index;
}

void *oled_dis_process(void *)
{
    pthread_setname_np(pthread_self(), "oled_dis");
    oled_attr_t attr{};
    snprintf(attr.buf, sizeof attr.buf, "%s", "starting");
    attr.num = 8;
    attr.fresh_flag = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_attr->num =%d\n", attr.num);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_buf =%s\n", attr.buf);
    pthread_detach(pthread_self());
    for (;;) {
        if (g_oled_dis_off_flag)
            oled_display_off();
        else
            oled_dis_loop(&attr);
        krv_delay_s(1);
        if (g_oled_dis_refresh_flag) {
            oled_display_off();
            g_oled_dis_refresh_flag = 0;
            oled_dis_buf_strcat(&attr);
        }
    }
    return nullptr;
}

void *oled_checkip_process(void *)
{
    pthread_setname_np(pthread_self(), "oled_checkip");
    pthread_detach(pthread_self());
    read_eth0(g_last_ip);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pIpAddr =%s\n", g_last_ip);
    for (;;) {
        krv_delay_s(1);
        // A failed query keeps the previous reading: an address that disappears asks for nothing.
        char now[32];
        if (get_net_ipaddr("eth0", now) != 0 || strcmp(now, g_last_ip) == 0)
            continue;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ip changed ,reflash ip\n");
        g_oled_dis_refresh_flag = 1;
        snprintf(g_last_ip, sizeof g_last_ip, "%s", now);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "pIpAddr =%s\n", g_last_ip);
    }
    return nullptr;
}

int32_t oled_dis_main_start(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter oled_pid:%d\n", (int)getpid());
    if (!start_thread(oled_dis_process)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create oled_dis_process thread failed!\n");
        return -1;
    }
    if (!start_thread(oled_checkip_process)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create oled_checkip_process thread failed!\n");
        return -1;
    }
    return 0;
}

// Two lines of at most 16 characters in the 8x16 font: the first on pages 0-1, the second on
// pages 2-3. Only pages with a lit pixel are sent; then the display goes on.
void Oled_Display_Double(const char *first, const char *second)
{
    uint8_t image[4][128] = {};
    const char *lines[2] = {first ? first : "", second ? second : ""};
    for (int line = 0; line < 2; line++) {
        size_t n = strnlen(lines[line], 16);
        for (size_t j = 0; j < n; j++) {
            uint8_t code = (uint8_t)lines[line][j];
            if (code >= oled_font8x16.size())
                continue;
            for (int p = 0; p < 2; p++)
                for (int k = 0; k < 8; k++)
                    image[line * 2 + p][8 * j + k] = oled_font8x16[code][k * 2 + p];
        }
    }
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    if (g_oled_absent)
        return;
    for (int p = 0; p < 4; p++)
        if (std::any_of(image[p], image[p] + 128, [](uint8_t b) { return b != 0; }))
            oled_send_page(p, 0x00, 0x10, image[p]);
    oled_cmd(0xAF);
}

void oled_dis_double_process(int32_t format)
{
    char ip[32];
    read_eth0(ip);
    Oled_Display_Double(oled_format_name(format), ip);
}

int32_t oled_test_window_index(void) { return g_oled_window_index.load(); }
int32_t oled_test_refresh_flag(void) { return g_oled_dis_refresh_flag.load(); }
