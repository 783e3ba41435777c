#include "ptz.h"

#include "control.h"
#include "krv_log.h"
#include "parse_config.h"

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

void set_ptz_position_report(int rate)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_ptz_position_report %d\n", rate);
    if (rate == 0 && g_media_config.gConfig_freedoutput_en)
        return;
    const unsigned char frame[] = {0x81, 0x0A, 0x11, 0x78, 0x01, (unsigned char)rate, 0xFF};
    send_frame(get_stm32_fd(), frame, sizeof frame);
}
