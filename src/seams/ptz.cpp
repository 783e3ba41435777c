#include "seams/ptz.h"

#include "control/communication.h"
#include "krv_log.h"
#include "config/parse_config.h"

#include <unistd.h>

#include <atomic>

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
    send_frame(get_usb_uart_fd(), kFrame, sizeof kFrame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

// ---- The command system's needs ----
#include "krv_path.h"
#include "ptz/ptz_return.h"
#include "seams/video.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> g_video_on_state{1};
std::atomic<int> g_soc_error_word{0};
} // namespace


int get_video_on_state(void)
{
    struct stat st;
    if (krv_simulation() && stat(krv_cpath("/dev/standby_all_off_flag"), &st) == 0)
        return 0;
    return g_video_on_state;
}

void set_video_on_state(int state) { g_video_on_state = state; }
void set_soc_error_bits(int bits) { g_soc_error_word |= bits; }
int get_soc_error_word(void) { return g_soc_error_word; }


int visca_usb_cmd_set_usb_version_info_func(uint8_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_usb_cmd_set_usb_version_info_func\n");
    return 0;
}

#define USB_SIDE_NOT_BUILT(name)                                      \
    int name(uint8_t *, uint32_t, int)                                \
    {                                                                 \
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s (not built)\n", #name);     \
        return 0;                                                     \
    }
USB_SIDE_NOT_BUILT(visca_resolution_set_func)
USB_SIDE_NOT_BUILT(visca_resolution_sub_set_func)
USB_SIDE_NOT_BUILT(visca_framerate_set_func)
USB_SIDE_NOT_BUILT(visca_bitrate_set_func)
USB_SIDE_NOT_BUILT(visca_gop_set_func)
USB_SIDE_NOT_BUILT(visca_encode_set_func)
USB_SIDE_NOT_BUILT(visca_encode_sub_set_func)
USB_SIDE_NOT_BUILT(visca_mjpeg_qfactor_func)
USB_SIDE_NOT_BUILT(visca_usb_stream_status_func)
USB_SIDE_NOT_BUILT(visca_usb_stream_sub_status_func)
USB_SIDE_NOT_BUILT(visca_usb_set_fpga_packet_size_func)
USB_SIDE_NOT_BUILT(visca_usb_set_fpga_yuy2_frame_func)
USB_SIDE_NOT_BUILT(visca_usb_run_hid_upgrade_func)
USB_SIDE_NOT_BUILT(visca_usb_query_soc_version_func)
USB_SIDE_NOT_BUILT(visca_usb_camera_status_func)
USB_SIDE_NOT_BUILT(visca_usb_color_temperature_direct_func)

static std::atomic<int32_t> g_usb_audio_enable{0};
void set_usb_audio_enable(int32_t enable)
{
    g_usb_audio_enable = enable;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_usb_audio_enable %d\n", enable);
}
int get_usb_audio_enable(void) { return g_usb_audio_enable.load(); }
