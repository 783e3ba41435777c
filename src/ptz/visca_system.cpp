// System handlers of the serial table: video power and standby, the digital-zoom limit, lens
// calibration files, camera and network resets, version inquiries, HDMI, DVI and SDI output
// selection, the USB device mode and USB audio, white-balance tuning and colour temperature,
// the metering mode; and the USB-side system commands (HID upgrade, SoC version, camera
// status). Beside them the small state holders other modules read.
#include "ptz/visca_system.h"
#include "ptz/visca_picture.h"

#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "control/net_command_inquiry.h"
#include "control/net_video_restart.h"
#include "core/led.h"
#include "core/main_app.h"
#include "core/oled/oled.h"
#include "core/raze_gpio.h"
#include "core/wdt.h"
#include "audio/krv_audio_start.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/stm32_func.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "usb/ucam_app.h"
#include "usb/ucam_file.h"
#include "util_common_high_cmd.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

// Serial-table handlers get a frame that visca_serial_dispatch has already matched for length and
// pattern, read their parameters from fixed byte positions and pass them on to the image, lens,
// video and configuration modules. A handler that returns data builds a 90 50 ... FF frame and
// writes it itself, while the code it returns goes on to reply_message. Commands that take long or
// end in a reboot send their answers early, because nothing can be sent afterwards. Small settings
// live in the atomics below, which getters expose to other modules; output choices are also kept
// as flag files, whose mere existence is the value. Colour temperature can arrive from either
// serial side and is passed on to the opposite one.
#define LOG_TAG "VISCA"

namespace {

std::atomic<int> g_video_on_state{1};
std::atomic<int> g_digital_zoom_limit_point{0};
std::atomic<int> g_hdmi_dvi_mode{0};
// -1 means no enable command has set a value yet; the audio inquiry reports that as on, because it
// tests only for 0.
std::atomic<int32_t> g_usb_audio_enable{-1};
std::atomic<int> g_rgain_tuning{10};
std::atomic<int> g_bgain_tuning{10};
// 1 until the first HDMI/SDI selection frame has arrived; visca_hdmi_sdi_vo_func acknowledges that
// first frame without acting on it and clears this.
std::atomic<int> g_hdmi_sdi_skip{1};

void remove_file(const char *device_path)
{
    if (krv_exists(device_path))
        unlink(krv_cpath(device_path));
}

// The result of PRODUCT_write is dropped here and in write_usb: with the line not open it returns
// -1 and the frame is simply not sent, so callers cannot tell.
void write_mcu(const uint8_t *bytes, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, bytes, length); }
void write_usb(const uint8_t *bytes, int length) { PRODUCT_write(PRODUCT_TARGET_USB, bytes, length); }

void sleep_ms(unsigned ms) { usleep(ms * 1000); }

// The HDMI transmitter's control register through the physical-memory write tool.
void devmem(const char *value) { krv_cmd_run({"devmem", "0xed080010", "32", value}); }

// SIGKILL or SIGUSR1 to a program found by its command line: on a simulated device only its
// own processes are found and signalled (the search and the check of the utility library).
void signal_program(const char *name, int sig)
{
    pid_t pid = util_proc_find(name);
    // kill() treats 0 and negative numbers as process groups, so a failed search must stop here.
    // The own pid is excluded too, since the search goes by command line and could match this
    // process.
    if (pid <= 0 || pid == getpid())
        return;
    if (!util_proc_signal_allowed(pid)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pid %d is not a program of the device, not signalled\n", (int)pid);
        return;
    }
    kill(pid, sig);
}

// Splits the low 16 bits into four bytes of one nibble each, highest first: 0x1234 becomes 01 02
// 03 04. Data bytes therefore stay below 0x10 and cannot be mistaken for the FF that ends a frame.
// Returns the number of bytes written.
int nibble4(uint8_t *out, int value)
{
    out[0] = (uint8_t)(value >> 12 & 0x0F);
    out[1] = (uint8_t)(value >> 8 & 0x0F);
    out[2] = (uint8_t)(value >> 4 & 0x0F);
    out[3] = (uint8_t)(value & 0x0F);
    return 4;
}

// Leaves at most size - 1 characters in line, including the newline if it fits. A file that is
// missing or empty gives an empty string, so callers test line[0] and need no error code.
void read_first_line(const char *device_path, char *line, int size)
{
    memset(line, 0, (size_t)size);
    FILE *f = fopen(krv_cpath(device_path), "r");
    if (!f)
        return;
    if (!fgets(line, size, f))
        line[0] = '\0';
    fclose(f);
}

} // namespace

// Tells whether gains may reach the image service in this mode. tune_gain asks it with the mode
// from get_last_wb_mode; in any other mode the gain is stored but not applied.
bool white_balance_mode_tunes(int mode) { return mode == 0 || mode == 3 || mode == 0x20; }

// ---------------------------------------------------------------- state holders and senders

int get_video_on_state(void) { return g_video_on_state; }
void set_video_on_state(int state) { g_video_on_state = state; }

// Only the value 1 sends the connect byte 0x02; every other value, not just 0, sends the
// disconnect byte 0x03.
int soc_send_usb_connection_cmd_func(int on)
{
    uint8_t frame[6] = {0x81, 0x01, 0x04, 0x00, (uint8_t)(on == 1 ? 0x02 : 0x03), 0xFF};
    write_usb(frame, sizeof frame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave 0x%x\n", frame[4]);
    return 0;
}

int soc_send_usb_reconnection_cmd_func(void)
{
    static const uint8_t kFrame[] = {0x81, 0x0A, 0x01, 0x0A, 0x11, 0xFF};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_usb_reconnection\n");
    write_usb(kFrame, sizeof kFrame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

void soc_send_arm_reboot_cmd_func(void)
{
    static const uint8_t kFrame[] = {0x81, 0x01, 0x04, 0x00, 0x04, 0xFF};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm reboot...\n");
    write_mcu(kFrame, sizeof kFrame);
}

// Picks the control-register value by the current output format and switches the output through
// devmem. The two values of each pair differ only in their lowest bit, so a new format group needs
// both values with the remaining bits alike.
int mpp_hdmi_op_enable_func(int enable)
{
    int format = get_video_format_for_stm32();
    const char *value;
    // The format must already be the one in force when this is called: it is read afresh on each
    // call and nothing here remembers which value was written before.
    if (format == 16 || format == 17 || format == 20)
        value = enable ? "0x18840661" : "0x18840660";
    else if (format == 18 || format == 19 || format == 21)
        value = enable ? "0x18810ff1" : "0x18810ff0";
    else
        value = enable ? "0x21140771" : "0x21140770";
    devmem(value);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "foramt [%d], enable [%d]\n", format, enable);
    return 0;
}

// Keeps the mode variable and the flag file /data/krv_dvi_flag in step: the file exists for DVI
// and is absent for HDMI. visca_hdmi_div_mode_func decides from the file, not from the variable,
// whether a request changes anything.
void set_hdmi_dvi_mode(int mode)
{
    if (mode == 1) {
        g_hdmi_dvi_mode = 1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "reg change mode to hdmi\n");
        remove_file("/data/krv_dvi_flag");
        return;
    }
    // The lock stops only the way to DVI. The return to HDMI above works with the lock set, and
    // here neither the variable nor the file changes.
    if (hdmi_over_4k50_flag)
        return;
    g_hdmi_dvi_mode = mode;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "reg change mode to dvi\n");
    krv_touch("/data/krv_dvi_flag");
}

int get_hdmi_dvi_mode(void) { return g_hdmi_dvi_mode; }
// The DVI lock is the media start's 2160p50/60-over-HDMI flag.
void set_hdmi_dvi_lock_flag(int flag) { hdmi_over_4k50_flag = flag ? 1 : 0; }

// Stores and applies the gain whatever the white-balance mode is, and sends nothing to the USB
// side. The serial row for the same gain goes through tune_gain, which checks the mode and
// forwards the frame.
int osd_rgain_truning_func(int value)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Rg turing to:%d \n", value);
    set_krv_color_rgain_tuning(value);
    krv_set_awb_rgain_tuning(value);
    g_rgain_tuning = value;
    return 0;
}

int osd_bgain_turning_func(int value)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Bg turing to:%d \n", value);
    set_krv_color_bgain_tuning(value);
    krv_set_awb_bgain_tuning(value);
    g_bgain_tuning = value;
    return 0;
}

void set_usb_audio_enable(int32_t enable) { g_usb_audio_enable = enable; }
int get_usb_audio_enable(void) { return g_usb_audio_enable; }
void set_digital_zoom_limit_point(int point) { g_digital_zoom_limit_point = point; }
int get_digital_zoom_limit_point(void) { return g_digital_zoom_limit_point; }

// Must name each state holder above with its start value, so a new one has to be added here as
// well. It also clears the DVI lock, which belongs to the media start, because set_hdmi_dvi_mode
// depends on it.
void visca_system_test_reset(void)
{
    g_video_on_state = 1;
    g_digital_zoom_limit_point = 0;
    g_hdmi_dvi_mode = 0;
    hdmi_over_4k50_flag = 0;
    g_usb_audio_enable = -1;
    g_rgain_tuning = 10;
    g_bgain_tuning = 10;
    g_hdmi_sdi_skip = 1;
    mcu_messages_test_reset();
}

// ---------------------------------------------------------------- readers of outside files

void parse_cstcode(const char *line, int length, char *out)
{
    // The line as read holds at most 31 characters; the marks are searched over at most 32
    // positions and never past the line's end.
    if (length > 31)
        length = 31;
    // Both marks are the first of their kind in the line; -1 means not found. Without both, out is
    // left untouched, so the caller has to clear it beforehand.
    int dot = -1, bracket = -1;
    for (int i = 0; i < length && i < 32 && line[i]; i++) {
        if (dot < 0 && line[i] == '.')
            dot = i;
        if (bracket < 0 && line[i] == ']')
            bracket = i;
    }
    if (dot < 0 || bracket < 0)
        return;
    // The marks give only the length of the code. With the dot at index 11 and the bracket at 15
    // the count is 3, and indexes 12 to 14 are copied. A bracket before the dot gives a negative
    // count, which the check below turns away.
    int count = bracket - dot - 1;
    // Copied from index 12 on: never more than the line holds after index 12.
    int available = length - 12;
    if (count > available)
        count = available;
    if (count <= 0)
        return;
    // No terminating zero is added. At most 31 - 12 = 19 bytes are written, so a zeroed buffer of
    // 20 bytes or more stays a valid string.
    memcpy(out, line + 12, (size_t)count);
}

// Leaves out as it was when the file is missing, empty or lacks the marks;
// visca_query_device_model_func passes a zeroed buffer and then reports zeros.
void get_cstcode(char *out)
{
    char line[32];
    read_first_line("/home/device_model_file", line, sizeof line);
    if (!line[0])
        return;
    parse_cstcode(line, (int)strnlen(line, 31), out);
}

// Reads the version from the last <major.minor> in the buffer: a tail ending in <3.14> gives 3 and
// 14. Without a dot the minor number is 0, and in <2.5.7> atoi stops at the second dot, giving 2
// and 5. Returns -1 with both numbers 0 when there is no opening mark.
int parse_package_version(const char *tail, int length, int *major, int *minor)
{
    *major = *minor = 0;
    int open = -1;
    // Searched from the end, because the tail may hold other data with the same character before
    // the version.
    for (int i = length - 1; i >= 0; i--)
        if (tail[i] == '<') {
            open = i;
            break;
        }
    if (open < 0)
        return -1;
    // Zero-filled and limited to 15 stored characters, so the text stays terminated for atoi
    // however long the field is; further characters are skipped, not written.
    char major_text[16] = {}, minor_text[16] = {};
    int n = 0;
    int i = open + 1;
    for (; i < length && tail[i] != '.' && tail[i] != '>'; i++)
        if (n < 15)
            major_text[n++] = tail[i];
    n = 0;
    if (i < length && tail[i] == '.')
        for (i++; i < length && tail[i] != '>'; i++)
            if (n < 15)
                minor_text[n++] = tail[i];
    *major = atoi(major_text);
    *minor = atoi(minor_text);
    return 0;
}

// Reads only the end of the package, so the cost does not grow with its size. It returns 0 once
// the file could be opened, even if no version was found in it; the numbers are then both 0.
int read_package_version(int *major, int *minor)
{
    *major = *minor = 0;
    FILE *f = fopen(krv_cpath("/home/upgrade.pkg"), "rb");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", "/home/upgrade.pkg");
        return -1;
    }
    char tail[256];
    // Seeking 256 bytes back from the end fails for a shorter file, which is then read from its
    // start. The buffer is not terminated, so the parser gets the number of bytes really read.
    if (fseek(f, -256, SEEK_END) != 0)
        fseek(f, 0, SEEK_SET);
    int n = (int)fread(tail, 1, sizeof tail, f);
    fclose(f);
    parse_package_version(tail, n, major, minor);
    return 0;
}

// ---------------------------------------------------------------- handlers

int visca_video_on_off_func(uint8_t *frame, uint32_t, int index)
{
    // The ACK goes out before the parameter is looked at, because the work below can take long.
    // The paths that finish send their completion themselves.
    reply_message(VISCA_REPLY_ACK, index);
    switch (frame[4]) {
    case 0x02:
        // Video on is carried out only from state 0. A repeated command is refused here, so it
        // cannot reboot a running camera.
        if (g_video_on_state == 1) {
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: video on again\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        // Video on does not undo the steps of video off one by one: it removes the standby flag
        // and restarts the device. The completion and the short wait come first, since the reboot
        // would cut the answer off.
        g_video_on_state = 1;
        remove_file("/dev/standby_all_off_flag");
        reply_message(VISCA_REPLY_COMPLETION, index);
        sleep_ms(20);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "reboot by visca for video on restart\n");
        krv_delay_s(1);
        sync();
        wdt_reboot_func(1);
    case 0x03: {
        if (g_video_on_state == 0) {
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: video off again\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        // The USB stream is stopped and the USB side told of the disconnection before the encoder
        // is paused and the picture cleared. The device itself is disconnected only near the end.
        set_usb_enable(0);
        ucam_file_exit();
        soc_send_usb_connection_cmd_func(0);
        g_video_on_state = 0;
        krv_touch("/dev/standby_all_off_flag");
        pause_VAencProc();
        int show = get_show_flag();
        krv_fb_clear(show);
        signal_program("vin_check.sh", SIGKILL);
        signal_program("/home/autofocus", SIGKILL);
        sleep_ms(50);
        krv_set_audio_mute(1);
        set_oled_dis_off_flag();
        // The show flag selects which outputs are shut down: 1 only the HDMI register, 0 only SDI,
        // 2 both.
        if (show == 1 || show == 2) {
            devmem("0x18840ff0");
            usleep(100);
            krv_touch("/dev/krv_standby_flag");
            sync();
        }
        if (show == 2 || show == 0)
            raze_sdi_gpio_stop();
        ucam_usb_disconnet(get_ucam_handle());
        reply_message(VISCA_REPLY_COMPLETION, index);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
        return VISCA_REPLY_NONE;
    }
    case 0x04:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "power off , rebooting\n");
        // A forced reboot skips the normal shutdown, so file data still held in memory has to be
        // flushed first.
        sync();
        krv_delay_s(1);
        krv_cmd_run({"reboot", "-f"});
        return VISCA_REPLY_NONE;
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
}

// Turns the step in byte 4 into a zoom point: 1 to 4 select 960 to 1800, so 2 gives 1440, and 0 or
// anything above 4 gives 0. With no lens record neither the stored limit nor the lens changes,
// though the command is still acknowledged.
int visca_digital_zoom_limit_func(uint8_t *frame, uint32_t, int)
{
    static const int kPoints[] = {0, 960, 1440, 1680, 1800};
    int pp = frame[4];
    int point = pp >= 1 && pp <= 4 ? kPoints[pp] : 0;
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_ACK_COMPLETION;
    }
    g_digital_zoom_limit_point = point;
    // The lens record is handed out read-only, so the new limit goes into a copy that is passed to
    // digital_zoom_limit; the shared record is not written here.
    lens_parameter_t record = *lens;
    record.max_ezoom_point = (uint16_t)point;
    digital_zoom_limit(&record);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Answers 90 50, the current zoom point as four nibbles, a second 16-bit value of the lens record
// as four more, and FF. Without a lens record nothing is sent and the requester gets no answer.
int visca_digital_zoom_query_func(uint8_t *, uint32_t, int)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_NONE;
    }
    uint8_t answer[11] = {0x90, 0x50};
    nibble4(answer + 2, lens->now_zoom_point);
    const uint16_t *words = reinterpret_cast<const uint16_t *>(lens);
    nibble4(answer + 6, words[6]);
    answer[10] = 0xFF;
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_digital_zoom_limit_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: digital_zoom_limit\n");
    return VISCA_REPLY_NONE;
}

int visca_compile_date_query_func(uint8_t *, uint32_t, int)
{
    uint8_t answer[11] = {0x90, 0x50};
    // The date is written straight into the frame: bytes 2 to 9 are the room for it and bytes it
    // leaves alone stay 0. The end mark is set afterwards.
    read_package_date(answer + 2);
    answer[10] = 0xFF;
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_lens_select_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: lens select %d\n", frame[5]);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Switches the connector between HDMI and DVI and rebuilds the whole video chain for it. Byte 4
// equal to 0x02 means HDMI, any other value DVI. A request for the mode the flag file already
// shows returns before anything is stopped.
int visca_hdmi_div_mode_func(uint8_t *frame, uint32_t, int)
{
    bool hdmi = frame[4] == 0x02;
    if (hdmi) {
        if (!krv_exists("/data/krv_dvi_flag"))
            return VISCA_REPLY_NONE;
        remove_file("/data/krv_dvi_init_flag");
        set_hdmi_dvi_mode(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "change to HDMI***\n");
    } else {
        if (krv_exists("/data/krv_dvi_flag"))
            return VISCA_REPLY_NONE;
        if (!krv_exists("/data/krv_dvi_init_flag"))
            krv_touch("/data/krv_dvi_init_flag");
        // With the lock set only the init flag is left behind. krv_dvi_flag stays absent, so a
        // later DVI request passes the check above again.
        if (!hdmi_over_4k50_flag) {
            set_hdmi_dvi_mode(0);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "change to dvi***\n");
        }
    }
    // The flag files have changed by now, so leaving here keeps the chosen mode and skips only the
    // restart, which must not run into a reset that is rebuilding the video itself.
    if (get_image_reset_flag() == 1 || get_video_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    // Held until the picture is back. There is no return before the unlock: one added in between
    // would leave the serial restart lock taken.
    serial_restart_lock();
    int show = get_show_flag();
    parse_video_cur_parse("/data/video.conf");
    parse_video_config("/data/video.conf");
    // Teardown goes from the users to what they use: encoding is paused, the overlay is disabled
    // and cleared, its framebuffer closed, and only then are the encoders stopped. The rebuild
    // below starts the video before the overlay and resumes encoding last.
    pause_VAencProc();
    osd_set_init_flag(0);
    krv_osd_disable_all();
    krv_fb_clear(show);
    krv_osd_deinit();
    krv_fb_exit(show);
    sleep_ms(50);
    krv_stop_all_encode();
    int code = get_cur_video_format();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value before : %d\n", code);
    // select_vi_fps may turn the current format into another one, so the restart must use its
    // result and not the code read before it.
    code = select_vi_fps(code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value after : %d\n", code);
    // A failed restart lights the LED and is logged, but the steps after it still run, so the
    // overlay flag, the encoder pause and the lock do not stay in their teardown state.
    if (KRV_VIDEO_RESTART(code, nullptr, 0, 0) < 0) {
        raze_led_gpio31_on();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    }
    set_usb_video_changed_flag(0);
    krv_fb_osd_init();
    sleep_ms(50);
    osd_set_init_flag(1);
    show_osd_again();
    resume_VAencProc();
    serial_restart_unlock();
    return VISCA_REPLY_NONE;
}

// Only creates or removes the flag file and flushes it; the output is not restarted here. Values
// other than 0 and 1 change nothing and are acknowledged as well.
int visca_hdmi_vo_mode_func(uint8_t *frame, uint32_t, int)
{
    if (frame[4] == 0x00) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi vo mode YUV\n");
        remove_file("/data/krv_hdmi_rgb_flag");
    } else if (frame[4] == 0x01) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi vo mode RGB\n");
        krv_touch("/data/krv_hdmi_rgb_flag");
    }
    sync();
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_hdmi_sdi_vo_func(uint8_t *frame, uint32_t, int)
{
    if (g_hdmi_sdi_skip) {
        g_hdmi_sdi_skip = 0;
        return VISCA_REPLY_ACK_COMPLETION;
    }
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm image reseting , not need to reset\n");
        return VISCA_REPLY_NONE;
    }
    // The setting counts the other way round from the frame: byte 0 asks for hdmi_sdi 1, and byte
    // 1 for hdmi_sdi 0.
    int wanted;
    if (frame[4] == 0x00)
        wanted = 1;
    else if (frame[4] == 0x01)
        wanted = 0;
    else
        return VISCA_REPLY_ACK_COMPLETION;
    // The change is not made here but sent as a settings-sync line such as hdmi_sdi = "1". An
    // unchanged value sends nothing, which avoids a needless round through the settings.
    if (get_hdmi_sdi() != wanted) {
        char line[32] = {};
        snprintf(line, sizeof line, "hdmi_sdi = \"%d\"", wanted);
        send_web_sync_by_udp(line, sizeof line);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_register_set_value_func(uint8_t *, uint32_t, int index)
{
    reply_message(VISCA_REPLY_COMPLETION, index);
    return VISCA_REPLY_NONE;
}

// Returns one byte of a zoom limit, split into two nibbles. With a max_zoom_point of 0x1A2B,
// register 0x70 gives 01 0A and 0x71 gives 02 0B. An unknown register or a missing lens record
// leaves the preset 0F 0F.
int visca_register_get_value_func(uint8_t *frame, uint32_t, int)
{
    uint8_t answer[5] = {0x90, 0x50, 0x0F, 0x0F, 0xFF};
    const lens_parameter_t *lens = get_lens_parameter();
    if (lens) {
        // -1 marks a register that is not served; 0 is a valid byte value and must still be sent.
        int byte = -1;
        switch (frame[4]) {
        case 0x70: byte = lens->max_zoom_point >> 8; break;
        case 0x71: byte = lens->max_zoom_point & 0xFF; break;
        case 0x72: byte = lens->min_zoom_point >> 8; break;
        case 0x73: byte = lens->min_zoom_point & 0xFF; break;
        default: break;
        }
        if (byte >= 0) {
            answer[2] = (uint8_t)(byte >> 4 & 0x0F);
            answer[3] = (uint8_t)(byte & 0x0F);
        }
    }
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_hotpixel_func(uint8_t *, uint32_t, int index)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: HOTPIXEL\n");
    reply_message(VISCA_REPLY_ACK, index);
    reply_message(VISCA_REPLY_COMPLETION, 1);
    return VISCA_REPLY_NONE;
}

int visca_del_lens_configs_func(uint8_t *, uint32_t, int)
{
    if (unlink(krv_cpath("/data/lens_configs.dat")) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unlink error :%d\n", -1);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_irfilter_type_query_func(uint8_t *, uint32_t, int)
{
    static const uint8_t kAnswer[] = {0x90, 0x50, 0x00, 0xFF};
    write_mcu(kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

int visca_del_reg_data_func(uint8_t *, uint32_t, int)
{
    unlink(krv_cpath("/data/reg_config"));
    return VISCA_REPLY_ACK_COMPLETION;
}

namespace {

// One gain's tuning row: the parameter base takes the value; while the white-balance mode last
// set over this line tunes, the image service applies it and the USB side gets the frame.
struct gain_tuning {
    // Writes the parameter base; its type is taken from the red-gain setter, so the blue-gain
    // setter must keep the same signature.
    decltype(&set_krv_color_rgain_tuning) store;
    int (*apply)(int);
    std::atomic<int> *copy;
    const char *name;
};

// Shared by both gain rows, so red and blue cannot drift apart. The whole of byte 4 is the value,
// and the frame must be the six-byte one of these rows, because it is passed on unchanged up to
// its FF.
int tune_gain(const gain_tuning &g, uint8_t *frame)
{
    int value = frame[4];
    // Stored before the mode check, so a gain sent in a mode that does not tune is still kept in
    // the parameter base.
    g.store(value);
    if (white_balance_mode_tunes(get_last_wb_mode())) {
        int r = g.apply(value);
        if (r != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s tuning error :%d\n", g.name, r);
        *g.copy = value;
        write_usb(frame, 6);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

} // namespace

int visca_rgain_tuning_func(uint8_t *frame, uint32_t, int)
{
    return tune_gain({set_krv_color_rgain_tuning, krv_set_awb_rgain_tuning, &g_rgain_tuning, "RGain"}, frame);
}

int visca_bgain_tuning_func(uint8_t *frame, uint32_t, int)
{
    return tune_gain({set_krv_color_bgain_tuning, krv_set_awb_bgain_tuning, &g_bgain_tuning, "BGain"}, frame);
}

namespace {
// Checks and applies a temperature index for both serial sides; usb only selects the log text. It
// returns -1 for a refused index, and the callers then do not forward the frame.
int color_temperature(const uint8_t *frame, bool usb)
{
    // Joins two nibbles; the mask drops the high half of byte 4. Bytes 03 07 give 0x37 = 55, the
    // highest index accepted, and 03 08 give 56, which is refused.
    int index = ((frame[4] << 4) & 0xFF) | frame[5];
    if (index > 55) {
        if (usb)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "lager than 8000K\n");
        else
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "lager than %d\n", 55);
        return -1;
    }
    krv_set_wb_temperature(index);
    set_krv_color_temperature(index);
    return 0;
}
} // namespace

int visca_color_temperature_direct_func(uint8_t *frame, uint32_t, int)
{
    // Passed on to the USB side only after it was accepted, so both ends hold the same index. The
    // USB variant below forwards to the microcontroller instead, so a frame is not sent back to
    // where it came from.
    if (color_temperature(frame, false) == 0)
        write_usb(frame, 7);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_usb_color_temperature_direct_func(uint8_t *frame)
{
    if (color_temperature(frame, true) == 0)
        write_mcu(frame, 7);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_af_version_query_func(uint8_t *, uint32_t, int)
{
    af_version_t v = get_af_version();
    // The mode and big numbers are sent as they are, while little is split into nibbles: 0x12 goes
    // out as 01 02.
    uint8_t answer[7] = {0x90, 0x50, v.mode, v.big, (uint8_t)(v.little >> 4), (uint8_t)(v.little & 0x0F), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_hi351x_version_query_func(uint8_t *, uint32_t, int)
{
    uint8_t answer[7];
    // With the version file present the three numbers come from it, the last one split into
    // nibbles. Without it the answer carries the built-in major number and fixed remaining bytes.
    if (krv_exists("/home/version_file")) {
        uint8_t a = 0, b = 0, c = 0;
        get_camera_version_SOC_version_info(&a, &b, &c);
        const uint8_t f[7] = {0x90, 0x50, a, (uint8_t)(b & 0x0F), (uint8_t)(c >> 4), (uint8_t)(c & 0x0F), 0xFF};
        memcpy(answer, f, sizeof f);
    } else {
        const uint8_t f[7] = {0x90, 0x50, (uint8_t)get_soc_version_major(), 0x00, 0x05, 0x00, 0xFF};
        memcpy(answer, f, sizeof f);
    }
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_pack_version_query_func(uint8_t *, uint32_t, int)
{
    int major = 0, minor = 0;
    // The result is not needed: on failure both numbers are 0 and the requester still gets an
    // answer. Each number is sent as high and low nibble, so version 18 goes out as 01 02.
    read_package_version(&major, &minor);
    uint8_t answer[7] = {0x90, 0x50, (uint8_t)(major >> 4 & 0x0F), (uint8_t)(major & 0x0F),
                         (uint8_t)(minor >> 4 & 0x0F), (uint8_t)(minor & 0x0F), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_hi351x_reset_func(uint8_t *, uint32_t, int index)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd(visca): Hi351x Reset\n");
    // Both answers are sent before the wait, which gives the line time to carry them; after the
    // reboot call nothing more could be sent.
    reply_message(VISCA_REPLY_ACK, index);
    reply_message(VISCA_REPLY_COMPLETION, index);
    set_oled_dis_off_flag();
    sleep_ms(300);
    wdt_reboot_func(1);
}

// The default DNS server written by the network reset: the default gateway's address.
#define NET_RESET_DNS "192.168.100.1"

// Puts the network settings back to fixed defaults but keeps the device's own MAC line, then shows
// a notice on the picture and reboots. If net.conf cannot be opened no file is touched, yet the
// notice and the reboot still follow.
int visca_hi351x_net_reset_func(uint8_t *, uint32_t, int)
{
    if (get_restore_keep_net_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "reboot without network reset\n");
        wdt_reboot_func(1);
    }
    const std::string path = krv_path("/data/net.conf");
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open /data/net.conf:\n");
    } else {
        char line[32], mac[32] = {};
        // Only the first line that begins with macaddr is taken over; all other settings of the
        // old file are given up on purpose. fgets ends the text within the 32 bytes, so the copy
        // is terminated too.
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "macaddr", 7) == 0) {
                memcpy(mac, line, sizeof mac);
                break;
            }
        fclose(f);
        if (mac[0]) {
            std::string mac_line(mac);
            // The line lacks its newline when it was the last one of the file without a line end,
            // or was longer than the buffer.
            if (mac_line.empty() || mac_line.back() != '\n')
                mac_line += '\n';
            std::string text = "dhcp=0\nipaddr=192.168.100.88\nnetmask=255.255.255.0\ngateway=192.168.100.1\n"
                               "fdns=" NET_RESET_DNS "\n" +
                               mac_line;
            // Rewritten whole (truncated first): no byte of a longer old file survives.
            FILE *out = fopen(path.c_str(), "w");
            if (out) {
                fwrite(text.data(), 1, text.size(), out);
                fclose(out);
            }
        } else {
            // Without a MAC line there is nothing to keep, so the file is removed rather than
            // rewritten without one.
            unlink(path.c_str());
        }
        krv_file_copy("/home/conf_backup/passwd.conf", "/data/passwd.conf"); // 0600 from its first byte
        sync();
    }
    char page[64] = "  Reset IP Parameter\n    Waiting...\n";
    size_t n = strlen(page);
    for (int i = 0; i < 12; i++)
        page[n++] = '\n';
    page[n++] = (char)0xFF;
    page[n] = '\0';
    // Shown before the three-second wait, so the notice can be read before the picture goes away
    // with the reboot.
    osd_show_text_page(page, 1);
    krv_delay_s(3);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "reboot by visca for reset ip\n");
    wdt_reboot_func(1);
}

int visca_hi351x_metering_mode_func(uint8_t *frame, uint32_t, int index)
{
    reply_message(VISCA_REPLY_ACK, index);
    int pp = frame[4];
    // Checked before the parameter base is written, so a value above 3 leaves both the stored and
    // the active metering mode as they were.
    if (pp > 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    set_krv_exposure_meter(pp);
    if (krv_set_ae_metering_table(pp) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_ae_metering_table error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    reply_message(VISCA_REPLY_COMPLETION, index);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Starts a lens calibration and returns without waiting for its result; the pending flag set at
// the end records that one is outstanding. Only the ACK is sent here.
int visca_factory_lens_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: factory lens, tmp: 0x%X\n", frame[4]);
    reply_message(VISCA_REPLY_ACK, 1);
    // Only the low nibble selects the kind, and 0 stands for 1: 0x10 runs kind 1 and 0x14 kind 4.
    int kind = frame[4] & 0x0F;
    if (kind == 0)
        kind = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### val: %d\n", kind);
    // Kind 4 needs steady exposure: the iris mode is set and automatic exposure locked, with a
    // short wait for them to take effect before the calibration starts.
    if (kind == 4) {
        iris_mode(0);
        krv_ae_lock();
        sleep_ms(100);
    }
    // Raised before the calibration is enabled, so code that reads the flag already sees it when
    // the lens begins to move.
    set_lens_calibration_flag(1);
    calibration_enable(kind);
    krv_delay_s(1);
    send_for_receive_lens_calibration();
    set_lens_calibration_pending(1);
    return VISCA_REPLY_NONE;
}

int visca_upgrade_code_func(uint8_t *, uint32_t, int)
{
    reply_message(VISCA_REPLY_ACK, 0);
    sleep_ms(20);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_upgrade_code_func\n");
    return VISCA_REPLY_NONE;
}

int visca_query_device_model_func(uint8_t *, uint32_t, int)
{
    // Both buffers start as zeros, so a model or code that is missing or shorter than three
    // characters is reported as zero nibbles.
    char model[64] = {}, code[32] = {};
    get_device_model(model);
    get_cstcode(code);
    uint8_t answer[15] = {0x90, 0x50};
    for (int i = 0; i < 3; i++) {
        // Each character becomes two bytes, 'K' (0x4B) giving 04 0B; the model fills bytes 2 to 7
        // and the code bytes 8 to 13. The cast before the shift matters where char is signed: a
        // character from 0x80 up would otherwise carry sign bits into the high nibble.
        answer[2 + 2 * i] = (uint8_t)((uint8_t)model[i] >> 4);
        answer[3 + 2 * i] = (uint8_t)(model[i] & 0x0F);
        answer[8 + 2 * i] = (uint8_t)((uint8_t)code[i] >> 4);
        answer[9 + 2 * i] = (uint8_t)(code[i] & 0x0F);
    }
    answer[14] = 0xFF;
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// Selects the USB transfer mode by copying the bulk or isochronous script over ucam_start.sh;
// nothing is restarted here. Other values of byte 5 are ignored, and the source is opened first so
// that a missing one leaves the present script intact.
int visca_usb_mode_setting_func(uint8_t *frame, uint32_t, int)
{
    const char *from = frame[5] == 0x00 ? "/home/ucam_bulk_start.sh" : frame[5] == 0x01 ? "/home/ucam_isoc_start.sh"
                                                                                       : nullptr;
    if (!from)
        return VISCA_REPLY_NONE;
    FILE *in = fopen(krv_cpath(from), "rb");
    if (!in) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", from);
        return VISCA_REPLY_NONE;
    }
    FILE *out = fopen(krv_cpath("/home/ucam_start.sh"), "wb");
    char buf[4096];
    size_t n;
    while (out && (n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    if (out) {
        fclose(out);
        // A file newly created by fopen has no execute permission, so the script would not be
        // runnable without this.
        chmod(krv_cpath("/home/ucam_start.sh"), 0755);
    }
    fclose(in);
    return VISCA_REPLY_NONE;
}

// Gives the USB-side serial line up and signals the upgrade program to go on. On a repeated
// command the stored descriptor is already 0, so the release is skipped and only the signal is
// sent.
int visca_usb_run_hid_upgrade_func(uint8_t *, uint32_t, int)
{
    int fd = get_usb_uart_fd();
    if (fd > 0) {
        tcflush(fd, TCIOFLUSH);
        // Cleared before the descriptor is replaced: from here on PRODUCT_write sees 0 and refuses
        // to write, so no command goes into the pipe put in its place.
        set_usb_uart_fd(0);
        // The receive thread still waits on this descriptor number: a plain close would let the
        // next open file take the number and be read as the USB-side line. The line is released
        // by putting the read end of an idle pipe in its place (never readable, never closed).
        int idle[2];
        if (pipe2(idle, O_CLOEXEC) == 0) {
            // dup2 closes the serial line and installs the pipe under the same number in one step,
            // leaving no moment in which the number is free. The write end stays open on purpose:
            // closing it would make the read end report end of file at once.
            dup2(idle[0], fd);
            close(idle[0]);
        } else {
            close(fd);
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### colse usb fd #####\n");
    // The HID upgrade program is found by its name on its command line.
    pid_t pid = util_proc_find("hid_upgrade");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "find hid pid: %d\n", (int)pid);
    if (pid > 0 && pid != getpid() && util_proc_signal_allowed(pid)) {
        // The logged text only describes the signal; no shell command is run, the kill call below
        // sends it.
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "kill_hid_pid_cmd: %s\n", ("kill -10 " + std::to_string(pid)).c_str());
        kill(pid, SIGUSR1);
    }
    return VISCA_REPLY_NONE;
}

int visca_usb_query_soc_version_func(uint8_t *, uint32_t, int)
{
    uint8_t frame[11] = {0x82, 0x0B, 0x01, 0x04, 0x0F, 0x12, (uint8_t)get_soc_version_major(), 0x00, 0x05, 0x00, 0xFF};
    write_usb(frame, sizeof frame);
    return VISCA_REPLY_NONE;
}

// Passes the USB side's status on to the microcontroller first and then adapts the picture
// settings to it. The frame must hold seven bytes, with the status in byte 5.
int visca_usb_camera_status_func(uint8_t *frame, uint32_t gap, int index)
{
    write_mcu(frame, 7);
    set_source_crop_enable(0);
    int pp = frame[5];
    if (pp == 0x04 && g_media_config.gConfig_size[0] == 22 && get_usb_encode_type() == 1) {
        // Builds an encode command and hands it to the serial table's own handler, so the change
        // takes the same path as one received on the line. Its return code is not used, and this
        // handler's own result stays NONE.
        uint8_t encode[7] = {0x81, 0x0B, 0x01, 0x04, 0x05, 0x02, 0xFF};
        visca_encode_set_func(encode, gap, index);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "closing usb mjpeg jstest\n");
    }
    if (pp == 0x02 || pp == 0x04)
        krv_set_color_space_style(1);
    return VISCA_REPLY_NONE;
}

// Takes 0x02 as on and 0x03 as off; any other byte leaves the setting and both files alone. The
// value is kept in memory for the inquiry and in two configuration files, so all three must change
// together.
int visca_usb_audio_enable_func(uint8_t *frame, uint32_t, int)
{
    int on;
    if (frame[5] == 0x02)
        on = 1;
    else if (frame[5] == 0x03)
        on = 0;
    else {
        sync();
        return VISCA_REPLY_NONE;
    }
    g_usb_audio_enable = on;
    char line[32];
    snprintf(line, sizeof line, "uac_enable = %d", on);
    update_conf_2("/home/ucam_config.ini", "uac_enable =", line);
    // The two files use different notations: the value is bare in ucam_config.ini and in double
    // quotes in audio.conf. The buffer is reused because the first line has already been written
    // out.
    snprintf(line, sizeof line, "usbaudio_switch = \"%d\"", on);
    update_conf_2("/data/audio.conf", "usbaudio_switch", line);
    sync();
    return VISCA_REPLY_NONE;
}

int visca_usb_audio_enable_query_func(uint8_t *, uint32_t, int)
{
    // Anything but 0 is reported as on, including the -1 that stands before the first setting.
    uint8_t answer[4] = {0x90, 0x50, (uint8_t)(g_usb_audio_enable != 0 ? 0x02 : 0x03), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}
