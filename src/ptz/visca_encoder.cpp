// Encoder and USB stream handlers of the microcontroller's line and of the USB-side line: the
// USB function's encode type, picture size and stream switches, the live frame rate, bit rate,
// GOP and JPEG quality of the main stream, the USB host/device switch; the frame-rate family
// of a video-format code; person tracking started again after a video restart.
#include "ptz/visca_system.h"

#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "core/raze_gpio.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/person_track/person_track.h"
#include "ptz/stm32_func.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "usb/ucam_file.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#define LOG_TAG "VISCA"

namespace {

// One restart at a time: the processing thread (serial rows) and the USB command thread
// (USB-side frames) both restart the pipeline.
std::mutex g_restart_mutex;

enum { PIC_3840X2160 = 22 };

// Joins the low halves of four bytes, highest first: 00 07 08 00 gives 0x0780, which is 1920. The
// upper halves are ignored.
int nibbles4(const uint8_t *b)
{
    return (b[0] & 0x0F) << 12 | (b[1] & 0x0F) << 8 | (b[2] & 0x0F) << 4 | (b[3] & 0x0F);
}

// Byte 3 of the frame: 04 the main stream, 06 the sub stream.
int stream_of(const uint8_t *frame)
{
    if (frame[3] == 0x04)
        return 0;
    if (frame[3] == 0x06)
        return 1;
    printf("error: the command[3] is not 0x04 or 0x06\n");
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: the command[3] is not 0x04 or 0x06\n");
    return -1;
}

// Sends a setting as text such as gop_1 = "60". The full 32-byte buffer goes out, padded with
// zeros after the text.
void sync_line(const char *key, int value)
{
    char line[32] = {};
    snprintf(line, sizeof line, "%s = \"%d\"", key, value);
    send_web_sync_by_udp(line, sizeof line);
}

// Takes the overlay down ahead of a pipeline restart, clearing the init flag before anything is
// released. The caller has to bring it back afterwards with krv_fb_osd_init and set the flag
// again.
void osd_down(int show)
{
    osd_set_init_flag(0);
    krv_osd_disable_all();
    krv_fb_clear(show);
    krv_osd_deinit();
    krv_fb_exit(show);
}

void yuy2_size_to_bridge(void)
{
    int w = 0, h = 0;
    get_width_height(&w, &h);
    set_fpga_yuy2_resolution(w, h);
}

} // namespace

// Lets other code join the same one-at-a-time rule. The mutex is not recursive, so a holder must
// not call the two encode type handlers below, which take it themselves.
void serial_restart_lock(void) { g_restart_mutex.lock(); }
void serial_restart_unlock(void) { g_restart_mutex.unlock(); }

// Moves a format code to the family of the main stream's frame rate: 30 and 60 lead to one set of
// codes, 25 and 50 to the other. Code 1 at 60 becomes 0, and code 0 at 50 becomes 1. With any
// other frame rate the code and the input rate stay as they are.
int fit_format_to_frame_rate(int code)
{
    int f = get_framerate(0);
    int s = g_media_config.gConfig_size[0];
    if (f == 30 || f == 60) {
        int out = code;
        switch (code) {
        case 1: out = 0; break;
        case 3: out = 2; break;
        case 5: out = 4; break;
        case 7: out = 6; break;
        case 9: out = 8; break;
        // These codes depend on picture size as well: code 17 with a 3840x2160 main stream becomes
        // 6 at 60 but 16 at 30. Smaller pictures get 16 at either rate.
        case 16: case 17: case 20: out = (s == PIC_3840X2160 && f == 60) ? 6 : 16; break;
        // Size is tested before rate: code 18 becomes 19 unless the main stream is 3840x2160,
        // where 60 gives 0 and 30 gives 16.
        case 18: case 19: case 21: out = s != PIC_3840X2160 ? 19 : f == 60 ? 0 : 16; break;
        // A code without a mapping returns at once, so set_vi_fps is skipped as well.
        default: return code;
        }
        set_vi_fps(60);
        return out;
    }
    if (f == 25 || f == 50) {
        int out = code;
        switch (code) {
        case 0: case 10: out = 1; break;
        case 2: case 11: out = 3; break;
        case 4: out = 5; break;
        case 6: case 12: out = 7; break;
        case 8: case 15: out = 9; break;
        case 16: case 17: case 20: out = (s == PIC_3840X2160 && f == 50) ? 7 : 17; break;
        case 18: case 19: case 21: out = s != PIC_3840X2160 ? 18 : f == 50 ? 1 : 17; break;
        default: return code;
        }
        set_vi_fps(50);
        return out;
    }
    return code;
}

// The algorithm mode is set to 3 in every case, but the two frames are sent only when the tracking
// state was 1 or 2. The switch-on frame goes before the target selection frame, and the flags then
// record state 1 with a selection requested.
void restart_tracking(void)
{
    int state = get_track_on_flag();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "track_on_flag is %d\n", state);
    set_track_algorithm_mode(3);
    if (state == 1 || state == 2) {
        static const uint8_t kOn[] = {0x81, 0x0A, 0x11, 0x54, 0x02, 0xFF};
        static const uint8_t kSelect[] = {0x81, 0x0A, 0x11, 0xA3, 0x04, 0xFF};
        soc_track_msg_send(kOn, sizeof kOn, 8791);
        soc_track_msg_send(kSelect, sizeof kSelect, 8791);
        set_track_on_flag(1);
        set_person_track_flag(0);
        set_target_select_flag(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "restart tracking\n");
    }
}

namespace {
// Width sits in bytes 5 to 8 and height in bytes 9 to 12, one nibble per byte: 00 04 03 08 is
// 1080. The size is only stored here, with no restart. Both handlers below share this step because
// byte 3 picks the stream, not the handler.
int resolution_step(uint8_t *frame)
{
    int stream = stream_of(frame);
    if (stream < 0)
        return -1;
    int width = nibbles4(frame + 5);
    int height = nibbles4(frame + 9);
    set_width_height(stream, width, height);
    printf("Leave resolution_set\n");
    return 0;
}
} // namespace

int visca_resolution_set_func(uint8_t *frame, uint32_t, int) { return resolution_step(frame); }
int visca_resolution_sub_set_func(uint8_t *frame, uint32_t, int) { return resolution_step(frame); }

int visca_framerate_set_func(uint8_t *frame, uint32_t, int)
{
    int stream = stream_of(frame);
    if (stream < 0)
        return -1;
    set_framerate(stream, nibbles4(frame + 5));
    // The running encoder gets the rate read back from the settings, so the two agree even if the
    // setter stored something else than the frame asked for.
    dynamic_set_framerate(stream, get_framerate(stream));
    return 0;
}

// Acts on the main stream whatever byte 3 says, then passes the new value on under the key bps_1.
int visca_bitrate_set_func(uint8_t *frame, uint32_t, int)
{
    int value = nibbles4(frame + 5);
    set_bitrate(0, value);
    sync_line("bps_1", value);
    return 0;
}

int visca_gop_set_func(uint8_t *frame, uint32_t, int)
{
    int value = nibbles4(frame + 5);
    set_gop(0, value);
    sync_line("gop_1", value);
    return 0;
}

int visca_mjpeg_qfactor_func(uint8_t *frame, uint32_t, int)
{
    // Two bytes form one value, high part first: 05 0A gives 0x5A, which is 90.
    int q = (frame[5] << 4) | (frame[6] & 0x0F);
    set_qfactor(0, q);
    return 0;
}

// Switches the USB encode type, restarting the video pipeline unless type and resolutions are
// unchanged. Type 0 takes the YUV path with an explicit output format, size and bridge resolution;
// other types go through the encoder settings.
int visca_encode_set_func(uint8_t *frame, uint32_t, int)
{
    int t = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: encode type: %d\n", t);
    // While an image reset runs the request is dropped before any setting changes, and the result
    // is still 0.
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return 0;
    }
    // Held until the handler returns, so the comparison with the old type and the restart cannot
    // interleave with another restart under this lock.
    std::lock_guard<std::mutex> hold(g_restart_mutex);
    // Has to be read before the setter below overwrites it, since the shortcut depends on the old
    // type.
    int old = get_usb_encode_type();
    set_usb_encode_type(t);
    set_source_crop_enable(1);
    krv_set_vin_mirror_mode(krv_get_vin_mirror_mode());
    // Type 0 is not written to the main stream's settings, which keep their previous encoder type.
    if (t != 0)
        set_config_enType(0, t);
    int unchanged = update_all_resolution();
    int show = get_show_flag();
    // The shortcut avoids a restart: types other than 0 just get their colour style again. Type 0
    // also reruns the output command and the bridge size, but only with show flag 0; otherwise it
    // falls through to the full restart.
    if (old == t && unchanged == 1) {
        if (t == 1) {
            krv_set_color_space_style(0);
            return 0;
        }
        if (t != 0) {
            krv_set_color_space_style(2);
            return 0;
        }
        if (show == 0) {
            char text[32] = {};
            int w = 0, h = 0;
            get_vo_format(text, &w, &h);
            krv_cmd_run({"/usr/local/bin/test_encode", "--lcd", text});
            krv_set_color_space_style(2);
            yuy2_size_to_bridge();
            return 0;
        }
    }
    osd_down(show);
    int r;
    if (t != 0) {
        // Encoding is paused and stopped before the restart and resumed after it. Both branches
        // keep this order.
        pause_VAencProc();
        krv_stop_all_encode();
        // Starts from the backup format and adapts it to the configured frame rate, whereas the
        // YUV branch lets select_vi_fps choose the input rate and clamp the streams.
        int code = fit_format_to_frame_rate(get_backup_format());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video restart not yuv format[%d]\n", code);
        r = KRV_VIDEO_RESTART(code, nullptr, 0, 0);
    } else {
        char text[32] = {};
        int w = 0, h = 0;
        get_vo_format(text, &w, &h);
        pause_VAencProc();
        krv_stop_all_encode();
        int code = select_vi_fps(get_backup_format());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video restart yuv\n");
        r = KRV_VIDEO_RESTART(code, text, w, h);
    }
    // A failed restart is only logged. Encoding is still resumed and the overlay rebuilt, so the
    // steps taken above are undone either way.
    if (r < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    resume_VAencProc();
    krv_set_color_space_style(t == 1 ? 0 : 2);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "osd init\n");
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    show_osd_again();
    if (t == 0)
        yuy2_size_to_bridge();
    return 0;
}

// Unlike the main stream handler, this one has no unchanged shortcut and no image reset test, so
// each call restarts the whole pipeline, main stream included.
int visca_encode_sub_set_func(uint8_t *frame, uint32_t, int)
{
    int t = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: encode sub type: %d\n", t);
    std::lock_guard<std::mutex> hold(g_restart_mutex);
    set_usb_sub_encode_type(t);
    set_source_crop_enable(1);
    if (t != 0) {
        set_config_enType(1, t);
        update_all_resolution();
    }
    osd_down(get_show_flag());
    pause_VAencProc();
    usleep(50 * 1000);
    krv_stop_all_encode();
    if (KRV_VIDEO_RESTART(select_vi_fps(get_backup_format()), nullptr, 0, 0) < 0) {
        // On failure the LED call marks the error, and the handler carries on with resuming and
        // the overlay.
        raze_led_gpio31_on();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    }
    resume_VAencProc();
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    return 0;
}

// Byte 5 is 02 for on and 03 for off; other values change nothing. Switching on sets the enable
// flag last, switching off clears it first, so the flag is not raised while the path is being
// opened or closed.
int visca_usb_stream_status_func(uint8_t *frame, uint32_t, int)
{
    int p = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: usb_stream_status: %d\n", p);
    if (p == 0x02) {
        int type = get_usb_encode_type();
        // Types 0 and 3 skip opening stream one and just set the enable flag.
        if (type != 0 && type != 3) {
            nfc_set_stream_1_en(1);
            open_fpga_mjpeg_h264();
        }
        set_usb_stream_enable(1);
    } else if (p == 0x03) {
        set_usb_stream_enable(0);
        nfc_set_stream_1_en(0);
        close_fpga_stream_one();
    }
    return 0;
}

// Follows the same on and off order as the main stream, but opens the second stream's path without
// looking at the encode type.
int visca_usb_stream_sub_status_func(uint8_t *frame, uint32_t, int)
{
    int p = frame[5];
    printf("get cmd: usb_stream_sub_status: %d\n", p);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: usb_stream_sub_status: %d\n", p);
    if (p == 0x02) {
        nfc_set_stream_2_en(1);
        set_fpga_two_stream_status(1);
        set_usb_sub_stream_enable(1);
    } else if (p == 0x03) {
        set_usb_sub_stream_enable(0);
        nfc_set_stream_2_en(0);
        set_fpga_two_stream_status(0);
    }
    return 0;
}

int visca_usb_set_fpga_yuy2_frame_func(uint8_t *frame, uint32_t, int)
{
    printf("visca_usb_set_fpga_yuy2_frame\n");
    return set_fpga_yuy2_frame_param(frame);
}

int visca_usb_set_fpga_packet_size_func(uint8_t *frame, uint32_t, int)
{
    cmd_set_fpga_packet_size(frame);
    return 0;
}

// The mode is kept as the presence of a flag file: present means host, absent means device. A
// request for the mode already in force changes nothing and gets no reply.
int visca_usb_function_switch_func(uint8_t *frame, uint32_t, int)
{
    int p = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "val is %d\n", p);
    // The support node decides before the requested value does: where it exists, even 01 takes the
    // host branch.
    if (krv_exists("/dev/usb3_support") || p == 0x00) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb host\n");
        if (krv_exists("/data/usb_host_flag"))
            return VISCA_REPLY_NONE;
        // Only the file's existence matters, so it is created empty and closed at once.
        int fd = open(krv_cpath("/data/usb_host_flag"), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            close(fd);
        usleep(200 * 1000);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    if (p == 0x01) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb device\n");
        if (!krv_exists("/data/usb_host_flag"))
            return VISCA_REPLY_NONE;
        unlink(krv_cpath("/data/usb_host_flag"));
        usleep(200 * 1000);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    // Reached for values other than 00 and 01 when the support node is absent.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb otg,not support now!\n");
    return VISCA_REPLY_SYNTAX_ERROR;
}
