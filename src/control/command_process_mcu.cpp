// The microcontroller's queue on the processing thread: the start-up exchange that agrees on
// the video format and opens the serial interpreter, the serial dispatch once it is open, and
// the on-screen pages and USB-side frames the microcontroller sends.
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "core/main_app.h"
#include "control/net_command.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/mcu_link.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"
#include "video/krv_video_restart.h"
#include "ptz/stm32_func.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#define LOG_TAG "PROC"

// The MCU's format report must come within 5 s (a long wait: shortened in simulation by the
// delay scale, like every wait of a second or more).
static long long format_window_us(void)
{
    return (long long)krv_delay_scaled_ms(5000) * 1000 - 1;
}
#define FORMAT_WINDOW_US format_window_us()
#define RESEND_LIMIT 11            // finish messages re-sent before the media is forced up
#define SAVED_PAGE_SIZE 512

namespace {

long long g_time_ref_us = 0;
int g_format_received = 0;
std::atomic<int> g_table_open{0};
int g_mcu_format = 0;
int g_resend_count = 0;
int g_soc_init_finished_count = 0;

std::atomic<int> g_osd_menu_show_flag{0};
char g_saved_page[SAVED_PAGE_SIZE];
std::atomic<int> g_ip_page_seen{0};
int g_addr_page_hidden_once = 0;

void write_mcu(const uint8_t *frame, int length)
{
    int fd = get_stm32_fd();
    if (fd > 0 && write(fd, frame, (size_t)length) != length)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to mcu failed\n");
}

void write_usb_side(const uint8_t *frame, int length)
{
    int fd = get_usb_uart_fd();
    if (fd > 0 && write(fd, frame, (size_t)length) != length)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to usb side failed\n");
}

void save_page(const char *page, size_t length)
{
    memset(g_saved_page, 0, sizeof g_saved_page);
    memcpy(g_saved_page, page, length < sizeof g_saved_page ? length : sizeof g_saved_page);
}

void clear_osd(void)
{
    krv_fb_clear(get_show_flag());
    krv_osd_hide_menu_area();
}

// 81 0A 01 04 ff xx FF within the window: Init Start, the media start with the camera's own
// format, Init Complete, the SoC's finish message and the speed query.
void format_exchange(const uint8_t *received, int index)
{
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    memcpy(frame, received, sizeof frame);
    g_mcu_format = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format from arm is  %d.\n", g_mcu_format);
    reply_message(7, index);
    frame[4] = (uint8_t)get_video_format_for_stm32();
    visca_video_version_format_func(frame);
    update_web_about_arm_param_info(g_mcu_format);
    g_format_received = 1;
    reply_message(8, index);
    uart_send_soc_init_finished_func();
    send_pt_max_speed_query();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format init finish.\n");
}

// The MCU stayed silent past the window: re-send the finish message (12 times), then force
// the media start. 1 when the pass ends here.
int idle_pass(long long now_us)
{
    if (now_us - g_time_ref_us <= FORMAT_WINDOW_US || g_table_open)
        return 0;
    int old = g_resend_count++;
    if (old <= RESEND_LIMIT) {
        uart_send_soc_init_finished_func();
        g_time_ref_us = now_us;
        if (g_resend_count == RESEND_LIMIT + 1)
            sync();
        return 1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "########### 2.time_gap: %lld\n", now_us - g_time_ref_us);
    amb_media_Start(6);
    return 0;
}

// 55 BB 02 ..: the address page (byte 3 == 2: the tracking-menu variant without address).
// 1 when the rest of the pass is skipped.
int ip_page(const uint8_t *frame, int length)
{
    stop_net_query_timer();
    char ip[64] = "";
    bool have_ip = get_net_ipaddr("eth0", ip) == 0 && ip[0];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pIpAddr=%s\n", ip);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "show IR ip.\n");
    int end = 0;
    while (end < length && frame[end] != 0xFF)
        ++end;
    int start = 3;
    if (frame[3] == 2) {
        start = 4;
        have_ip = false;
        if (get_track_area()->osd_mode == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "=========== not showing \n");
            return 1;
        }
    }
    std::string page(end > start ? (const char *)frame + start : "", end > start ? (size_t)(end - start) : 0);
    if (have_ip && get_vi_warning_flag()) {
        page += "\nIP:" + std::string(ip) + "\nWeb 60/50hz VO <= 4K30\n";
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning !!!!\n");
    } else if (have_ip) {
        page += "\nIP:" + std::string(ip) + "\n";
    } else {
        page += std::string(12, '\n');
    }
    page += '\xFF';
    save_page(page.data(), page.size() < 128 ? page.size() : 128);
    if (!g_ip_page_seen) {
        g_ip_page_seen = 1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "first time no showing\n");
        return 0;
    }
    g_osd_menu_show_flag = 1;
    osd_show_text_page(page.c_str(), 0);
    return 0;
}

void hide_address_page(void)
{
    stop_net_query_timer();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "hide addr fb.once\n");
    if (!g_addr_page_hidden_once) {
        g_addr_page_hidden_once = 1;
    } else {
        clear_osd();
        g_osd_menu_show_flag = 0;
    }
    send_hdmi_sdi_to_arm();
    static const uint8_t kOsdOff[] = {0x81, 0x0A, 0x11, 0x46, 0x00, 0xFF};
    write_mcu(kOsdOff, sizeof kOsdOff);
}

// A frame for the USB side: passed on, or answered for it while USB is off.
void usb_side_frame(const uint8_t *frame, int length)
{
    if (get_usb_enable()) {
        write_usb_side(frame, length);
        return;
    }
    static const uint8_t kVersionQuery[] = {0x82, 0x0B, 0x01, 0x14, 0xFF};
    static const uint8_t kNoUsbVersion[] = {0x90, 0x50, 0x09, 0x09, 0x09, 0x09, 0x00, 0x09, 0x09, 0x09, 0x09, 0xFF};
    if (length == (int)sizeof kVersionQuery && memcmp(frame, kVersionQuery, sizeof kVersionQuery) == 0)
        write_mcu(kNoUsbVersion, sizeof kNoUsbVersion);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: no exist usb!!!\n");
}

// Page frames and USB-side frames, looked at after the serial dispatch. 1: skip the pass.
int page_and_usb_frames(const uint8_t *frame, int length)
{
    if (frame[0] == 0x82) {
        usb_side_frame(frame, length);
        return 0;
    }
    if (frame[0] != 0x55)
        return 0;
    if (frame[1] == 0xAA) {
        stop_net_query_timer();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "show fb,%d.\n", frame[4]);
        g_osd_menu_show_flag = 1;
        osd_show_text_page((const char *)frame + 4, 0);
        save_page((const char *)frame + 4, SAVED_PAGE_SIZE - 4);
    } else if (frame[1] == 0xFF) {
        stop_net_query_timer();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "hide fb.\n");
        g_osd_menu_show_flag = 0;
        clear_osd();
    } else if (frame[1] == 0xBB && frame[2] == 0x02) {
        return ip_page(frame, length);
    } else if (frame[1] == 0xBB && frame[2] == 0x03 && frame[3] == 0xFF) {
        hide_address_page();
    }
    return 0;
}

} // namespace

void command_process_mcu_start(long long now_us)
{
    g_time_ref_us = now_us;
    g_format_received = 0;
    memset(g_saved_page, 0, sizeof g_saved_page);
}

long long command_process_time_ref(void)
{
    return g_time_ref_us;
}

int command_process_table_open(void)
{
    return g_table_open;
}

int command_process_mcu(const uint8_t *received, int length, int index, long long now_us)
{
    if (index < 0)
        return idle_pass(now_us);
    long long elapsed = now_us - g_time_ref_us;
    if (!g_format_received) {
        static const uint8_t kFormatReport[] = {0x81, 0x0A, 0x01, 0x04, 0xFF, 0xFF, 0xFF};
        if (elapsed > FORMAT_WINDOW_US) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "No receive video format command\n");
            return 0;
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "######## 1. time_gap: %lld\n", elapsed);
        // The queue slot is zero-filled behind the frame, so seven bytes can always be read.
        if (net_visca_pattern_compare(received, kFormatReport, sizeof kFormatReport) == 0)
            format_exchange(received, index);
        return 0;
    }
    if (!g_table_open) {
        static const uint8_t kFinishEcho[] = {0x81, 0x0A, 0x04, 0x05, 0x02, 0xFF};
        if (length == (int)sizeof kFinishEcho && memcmp(received, kFinishEcho, sizeof kFinishEcho) == 0)
            g_table_open = 1;
        return 0;
    }
    // A format report now comes from a microcontroller that started anew (its line was lost,
    // or it was reset): it waits for the start-up exchange again. Its finish echo that follows
    // belongs to that exchange.
    static const uint8_t kFormatReport[] = {0x81, 0x0A, 0x01, 0x04, 0xFF, 0xFF, 0xFF};
    static const uint8_t kFinishEcho[] = {0x81, 0x0A, 0x04, 0x05, 0x02, 0xFF};
    if (length == (int)sizeof kFormatReport && net_visca_pattern_compare(received, kFormatReport, sizeof kFormatReport) == 0) {
        mcu_link_restarted(index);
        return 0;
    }
    if (length == (int)sizeof kFinishEcho && memcmp(received, kFinishEcho, sizeof kFinishEcho) == 0)
        return 0;
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    memcpy(frame, received, sizeof frame);
    {
        // While a microcontroller that came back goes through its start-up again, the lines of
        // that start-up are counted per window: a line that flaps does not fill the log.
        static const krv_log_cause kReturn{"the microcontroller's returns"};
        krv_log_peer_scope scope(mcu_link_returning() ? kReturn : krv_log_cause{nullptr});
        visca_serial_dispatch(frame, length, (uint32_t)elapsed, index);
    }
    return page_and_usb_frames(frame, length);
}

int get_osd_menu_show_flag(void)
{
    return g_osd_menu_show_flag;
}

int set_osd_menu_show_flag(int flag)
{
    g_osd_menu_show_flag = flag;
    return 0;
}

int get_ip_osd_request_flag(void)
{
    return g_ip_page_seen;
}

void show_saved_osd_page(void)
{
    osd_show_text_page(g_saved_page, 0);
}

void show_osd_again(void)
{
    if (g_osd_menu_show_flag == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "did not close osd before usb,show again\n");
        osd_show_text_page(g_saved_page, 0);
    } else {
        clear_osd();
    }
}

void update_web_about_arm_param_info(int format)
{
    int show = get_show_flag();
    int support_4k = ((format == 18 || format == 19 || format == 21) && show != 0) ? 0 : 1;
    int fps = 0;
    switch (format) {
    case 1: case 3: case 5: case 7: case 9: case 18: case 25:
        fps = 50;
        break;
    case 0: case 2: case 4: case 6: case 8: case 10: case 11: case 12: case 15: case 19: case 21: case 24:
        fps = 60;
        break;
    case 16: case 20:
        fps = show == 1 ? 30 : 60;
        break;
    case 17:
        fps = show == 1 ? 25 : 50;
        break;
    default:
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Error, not support format\n");
        break;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fps %d\n", fps);
    FILE *f = fopen(krv_cpath("/dev/arm_param_info"), "w");
    if (!f)
        return;
    fprintf(f, "dial_support_4K_en = \"%d\"\n", support_4k);
    fprintf(f, "dial_support_framerate  = \"%d\"\n", fps);
    fprintf(f, "dial_format = \"%d\"\n", format);
    fclose(f);
    sync();
}

void uart_send_soc_init_finished_func(void)
{
    static const uint8_t kFinished[] = {0x81, 0x0A, 0x04, 0x05, 0x02, 0xFF};
    write_mcu(kFinished, sizeof kFinished);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "soc init finished sent %d\n", ++g_soc_init_finished_count);
}

void send_soc_version_to_usb(void)
{
    const uint8_t frame[] = {0x82, 0x0B, 0x01, 0x04, 0x0F, 0x12, (uint8_t)get_soc_version_major(), 0x00, 0x05, 0x00, 0xFF};
    write_usb_side(frame, sizeof frame);
}
