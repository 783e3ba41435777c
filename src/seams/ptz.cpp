#include "ptz.h"

#include "control.h"
#include "krv_log.h"

#include <unistd.h>

#define LOG_TAG "seam"

static void send_frame(int fd, const unsigned char *frame, size_t len)
{
    if (fd > 0 && write(fd, frame, len) != (ssize_t)len)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to serial line fd %d failed\n", fd);
}

void soc_send_arm_reboot_cmd_func(void)
{
    static const unsigned char kFrame[] = {0x81, 0x01, 0x04, 0x00, 0x04, 0xFF};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm reboot...\n");
    send_frame(get_stm32_fd(), kFrame, sizeof kFrame);
}

int soc_send_usb_reconnection_cmd_func(void)
{
    static const unsigned char kFrame[] = {0x81, 0x0A, 0x01, 0x0A, 0x11, 0xFF};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_usb_reconnection\n");
    send_frame(get_usb_side_fd(), kFrame, sizeof kFrame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

void get_preset_info(void) { KRV_SYSLOG(LOG_INFO, LOG_TAG, "get_preset_info\n"); }
void load_ptz_file(void) { KRV_SYSLOG(LOG_INFO, LOG_TAG, "load_ptz_file\n"); }
int get_audio_track_en(void) { return 0; }
void set_auto_iris(int value) { KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_auto_iris %d\n", value); }

namespace {
int32_t g_usb_audio_enable = 0;
}

int lens_led_control(int colour, int state)
{
    if (colour > 1 || state > 4 || colour < 0 || state < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "led error!!!,id:%d   status:%d\n", colour, state);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens_led_control id:%d status:%d (autofocus link not built)\n", colour, state);
    return 0;
}

void set_usb_audio_enable(int32_t enable)
{
    g_usb_audio_enable = enable;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_usb_audio_enable %d\n", enable);
}

int get_usb_audio_enable(void) { return g_usb_audio_enable; }
