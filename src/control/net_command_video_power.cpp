// Video power, output and format handlers of the network table: standby and the web
// programs' video switch, the encoder rebuilt at full size, the output selection (HDMI, SDI or
// both, which ends in a reboot) and the HDMI or DVI signalling with its pipeline restart, the
// format frames passed to the microcontroller, the picture freeze that waits for the
// microcontroller's answer, and the small inquiries of the video side.
#include "control/net_command_handlers.h"
#include "control/net_command_video.h"
#include "control/net_video_restart.h"

#include "audio/krv_audio_start.h"
#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/net_command_lens.h"
#include "core/oled/oled.h"
#include "core/raze_gpio.h"
#include "core/wdt.h"
#include "image/krv_osd.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/visca.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "usb/ucam_app.h"
#include "usb/ucam_file.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Handles the VISCA frames that switch the picture, its outputs and its format, and answers the
// matching inquiries. A set handler checks its value byte, may pass the frame on to the
// microcontroller and returns a reply code, while an inquiry that reports a value sends its own
// answer and returns VISCA_REPLY_NONE. Freeze runs in two halves: net_visca_freeze_func stores the
// requester and marks it pending, and arm_send_freeze_to_net_func later sends the reply. An output
// change also edits the tracker's start script and ends in a reboot; an HDMI or DVI change
// restarts the video output under the serial restart lock.
#define LOG_TAG "net_visca"
#define VIDEO_CONF_FACTORY "/home/conf_backup/video.conf"
#define WEB_VIDEO_ALL_OFF_FLAG "/dev/web_video_all_off_flag"
#define DVI_FLAG "/data/krv_dvi_flag"
#define DVI_INIT_FLAG "/data/krv_dvi_init_flag"

namespace {

std::atomic<int> g_web_video_all{1};

// The network requester of the freeze command, kept whole (its TCP generation included) so a
// late answer reaches only the client that asked.
std::unique_ptr<net_reply_content_t> g_freeze_requester;
// 1 from just before a freeze frame is forwarded until its answer has gone out. It is kept apart
// from g_freeze_requester because that object stays allocated between requests, so a non-null
// pointer alone does not mean that a client is waiting.
int g_freeze_pending = 0;

const uint8_t kSettingsSave[6] = {0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF};

void answer(const net_reply_content_t *content, uint8_t value) { net_value_reply(content, value); }

// Callers pass the plain device path. krv_exists takes it in that form, while unlink is a system
// call and needs the path that krv_cpath returns.
void remove_flag(const char *device_path)
{
    if (krv_exists(device_path))
        unlink(krv_cpath(device_path));
}

// Reached only when the video state is not already 0, because the off command refuses a repeat.
// The state changes first, then USB and encoding are stopped, the helper programs are killed and
// the audio is muted, and the physical outputs are shut last.
void enter_standby(void)
{
    set_video_on_state(0);
    ucam_file_exit();
    soc_send_usb_connection_cmd_func(0);
    krv_touch("/dev/standby_all_off_flag");
    pause_VAencProc();
    // Read once, so that the framebuffer clear and both output branches below act on the same
    // selection: 1 is HDMI, 0 is SDI and 2 is both. With 2, both branches run.
    int show = get_show_flag();
    krv_fb_clear(show);
    set_oled_dis_off_flag();
    // Signal 9 cannot be caught, so neither program runs any cleanup of its own. The 50 ms pause
    // afterwards gives them time to disappear before audio and USB are shut down.
    krv_cmd_run({"killall", "-9", "vin_check.sh"});
    krv_cmd_run({"killall", "-9", "/home/autofocus"});
    usleep(50 * 1000);
    krv_set_audio_mute(1);
    ucam_usb_disconnet(get_ucam_handle());
    if (show == 1 || show == 2) {
        // The HDMI transmitter's output off.
        krv_cmd_run({"devmem", "0xed080010", "32", "0x18840ff0"});
        usleep(100);
        krv_touch("/dev/krv_standby_flag");
        sync();
    }
    if (show == 0 || show == 2)
        raze_sdi_gpio_stop();
}

// Changes the switch and its flag file together, so the file exists exactly when the last command
// was off. A repeated state is refused before anything is touched; `again` is only the text logged
// in that case.
int web_video_all(int state, const char *again)
{
    if (g_web_video_all == state) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%s\n", again);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    g_web_video_all = state;
    if (state == 1)
        remove_flag(WEB_VIDEO_ALL_OFF_FLAG);
    else
        krv_touch(WEB_VIDEO_ALL_OFF_FLAG);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Joins two low nibbles into one byte and ignores the upper halves: 0x02 and 0x08 give 2 * 16 + 8
// = 40. The result can reach 255, so the caller has to limit it.
int qp_nibbles(uint8_t high, uint8_t low) { return (high & 0x0F) << 4 | (low & 0x0F); }

// The tracker's arguments on one line of the start script: the positions of the two
// one-digit arguments after 21259, or false when the line is not the tracker's.
bool tracker_arg_positions(const std::string &line, size_t *first, size_t *second)
{
    // The program name must come first and 21259 somewhere after it on the same line. A line that
    // has only one of them, or has them the other way round, is left alone.
    size_t at = line.find("krv_person_track");
    if (at == std::string::npos)
        return false;
    at = line.find("21259", at);
    if (at == std::string::npos)
        return false;
    size_t i = at + 5;
    // Returns the first position after a run of blanks, or npos when there is no blank at all.
    // This makes 21259 end where it should: in "212590 1" the next character is 0, so the line is
    // rejected.
    auto skip_blanks = [&](size_t p) {
        size_t start = p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            p++;
        return p > start ? p : std::string::npos;
    };
    // Accepts a digit only when a blank, a redirection, an ampersand or the line's end follows.
    // "3>" passes, while "12" fails, because overwriting its first character would give a
    // different number instead of replacing the argument.
    auto one_digit = [&](size_t p) {
        return p < line.size() && line[p] >= '0' && line[p] <= '9' &&
               (p + 1 == line.size() || line[p + 1] == ' ' || line[p + 1] == '\t' || line[p + 1] == '>' ||
                line[p + 1] == '&' || line[p + 1] == '\n');
    };
    size_t a = skip_blanks(i);
    if (a == std::string::npos || !one_digit(a))
        return false;
    size_t b = skip_blanks(a + 1);
    if (b == std::string::npos || !one_digit(b))
        return false;
    *first = a;
    *second = b;
    return true;
}

} // namespace

// ---------------------------------------------------------------- state beside the table

int get_web_video_all_state(void) { return g_web_video_all; }
// Changes the value in memory only. The flag file is created and removed in web_video_all.
void set_web_video_all_state(int state) { g_web_video_all = state; }

void net_video_power_test_reset(void)
{
    g_web_video_all = 1;
    g_freeze_requester.reset();
    g_freeze_pending = 0;
}

int set_person_track_output_arg(int output)
{
    // Reads the whole script into memory, edits it there and replaces the file only when a tracker
    // line was found. With output 3, a line ending in "21259 1 2" becomes "21259 0 3".
    const char *script = "/home/vin_check.sh";
    FILE *in = fopen(krv_cpath(script), "r");
    if (!in) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", script);
        return -1;
    }
    std::string text;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        text.append(buf, n);
    fclose(in);

    bool found = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        size_t a, b;
        // The positions count from the start of the line, so `start` is added to reach the same
        // characters in the full text. One character replaces one character, which keeps the
        // length and therefore `end` valid for the rest of the loop. The loop does not stop at the
        // first match, so each tracker line is changed.
        if (tracker_arg_positions(line, &a, &b)) {
            text[start + a] = '0';
            text[start + b] = (char)('0' + output % 10);
            found = true;
        }
        // Steps over the newline. For a last line without one, `end` is the text size, so this
        // goes past it and ends the loop.
        start = end + 1;
    }
    if (!found) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no person track line in %s\n", script);
        return -1;
    }
    // Written beside the script and renamed over it: a reader never sees half a script.
    std::string tmp = std::string(krv_cpath(script)) + ".tmp";
    FILE *out = fopen(tmp.c_str(), "w");
    if (!out) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write %s failed\n", script);
        return -1;
    }
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    // fflush hands the buffered text to the kernel, and only then can fsync push it to storage. A
    // short write or a failed flush clears `ok`, and the old script then stays in place.
    ok = fflush(out) == 0 && ok;
    fsync(fileno(out));
    fclose(out);
    // The rename replaces the script in one step, which works because the temporary file lies in
    // the same directory. On failure the temporary file is removed, so no leftover remains beside
    // the script.
    if (!ok || rename(tmp.c_str(), krv_cpath(script)) != 0) {
        unlink(tmp.c_str());
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write %s failed\n", script);
        return -1;
    }
    // The new file was created by fopen, which gives no execute permission, and the rename carries
    // that over. Without this call the script could no longer be started directly.
    chmod(krv_cpath(script), 0755);
    return 0;
}

int arm_send_freeze_to_net_func(int code)
{
    // The pointer is null until the first freeze request since the start, so this check has to
    // come before the reply uses it.
    if (!g_freeze_requester) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: not init\n");
        return -1;
    }
    if (!g_freeze_pending) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: not net query IR addr, flag=%d\n", g_freeze_pending);
        return -1;
    }
    net_reply_message(code, g_freeze_requester.get());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "replay: send freeze\n");
    // Clearing the mark makes each request good for one reply: a second code from the serial side
    // finds nothing pending and gets -1. The requester object stays allocated for the next
    // request.
    g_freeze_pending = 0;
    return 0;
}

int visca_h264Qp_parent_set_func(uint8_t *frame, net_reply_content_t *)
{
    int stream;
    // Byte 3 picks the encoder stream: 04 is stream 0 and 06 is stream 1. Anything else is refused
    // before the encoder is touched.
    if (frame[3] == 0x04)
        stream = 0;
    else if (frame[3] == 0x06)
        stream = 1;
    else
        return VISCA_REPLY_SYNTAX_ERROR;
    int qp_min = qp_nibbles(frame[7], frame[8]);
    int qp_max = qp_nibbles(frame[9], frame[10]);
    if (qp_min > 51)
        qp_min = 51;
    if (qp_max > 51)
        qp_max = 51;
    // The order of the limits matters. The minimum is already at most 51 here, so raising the
    // maximum to it cannot break the cap: a minimum of 60 and a maximum of 20 become 51 and 51.
    if (qp_max < qp_min)
        qp_max = qp_min;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "h264 qp stream %d min %d max %d\n", stream, qp_min, qp_max);
    dynamic_set_IPqp(stream, qp_min, qp_max, qp_min, qp_max);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_h264Qp_set_func(uint8_t *frame, net_reply_content_t *content)
{
    return visca_h264Qp_parent_set_func(frame, content);
}

// ---------------------------------------------------------------- power

int net_visca_video_on_off_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Video on/off:%d\n", pp);
    // Until the microcontroller has finished its start, the command is refused here, before the
    // frame is forwarded or any state changes.
    if (get_arm_finish_init_flag() == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm don't init finish,return CAN_NOT_EXECUTABLE\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    // Forwarded ahead of the switch, so the microcontroller sees the frame also when this side
    // then refuses it as a repeat or as an unknown value.
    net_lens_write_mcu(frame, 6);
    switch (pp) {
    case 0x02:
        // Leaving standby is the microcontroller's power-on command on the serial line.
        if (get_video_on_state() == 1) {
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: video on again\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        return VISCA_REPLY_ACK_COMPLETION;
    case 0x03:
        if (get_video_on_state() == 0) {
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: video off again\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        enter_standby();
        return VISCA_REPLY_ACK_COMPLETION;
    case 0xA2:
        return web_video_all(1, "warning: web video all on again");
    case 0xA3:
        return web_video_all(0, "warning: web video all off again");
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
}

int net_visca_video_on_off_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    if (get_video_on_state() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video on\n");
        answer(content, 0x02);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video off\n");
        answer(content, 0x03);
    }
    return VISCA_REPLY_NONE;
}

int net_visca_video_all_on_off_query_func(uint8_t *, net_reply_content_t *content)
{
    if (g_web_video_all == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video all on\n");
        answer(content, 0x02);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video all off\n");
        answer(content, 0x03);
    }
    return VISCA_REPLY_NONE;
}

int net_visca_video_encode_full_cmd_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd,it will set encode full\n");
    // The overlay is marked as not ready before it is torn down and as ready again only after
    // krv_fb_osd_init. In between, the parts go down from overlay to framebuffer to encoder and
    // come back starting with the video.
    osd_set_init_flag(0);
    if (krv_osd_disable_all() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "osd stop failed,return\n");
        return VISCA_REPLY_NONE;
    }
    int show = get_show_flag();
    krv_fb_clear(show);
    if (krv_osd_deinit() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "osd deinit failed,return\n");
        return VISCA_REPLY_NONE;
    }
    krv_fb_exit(show);
    pause_VAencProc();
    if (krv_stop_all_encode() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "venc stop failed,return\n");
        return VISCA_REPLY_NONE;
    }
    usleep(100 * 1000);
    KRV_VIDEO_FULL();
    resume_VAencProc();
    usleep(50 * 1000);
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---------------------------------------------------------------- outputs

int net_visca_hdmi_sdi_vo_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t vv = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_hdmi_sdi_vo %d\n", vv);
    // The configured value and the frame's value are coded differently: HDMI is 1 in the
    // configuration and 00 in the frame, SDI is 0 and 01, and both together are 2 and 12. Asking
    // for the output already in use is refused, which avoids a needless reboot.
    int configured = get_hdmi_sdi();
    int value, tracker;
    switch (vv) {
    case 0x00:
        if (configured == 1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is HDMI,don't need change\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        value = 1;
        tracker = 2;
        update_conf_2(VIDEO_CONF_FACTORY, "hdmi_sdi =", "hdmi_sdi = \"1\"");
        break;
    case 0x01:
        if (configured == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is SDI,don't need change\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        value = 0;
        tracker = 2;
        break;
    case 0x12:
        if (configured == 2) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is HDMI&SDI,don't need change\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        value = 2;
        tracker = 3;
        update_conf_2(VIDEO_CONF_FACTORY, "hdmi_sdi =", "hdmi_sdi = \"2\"");
        break;
    default:
        return VISCA_REPLY_ACK_COMPLETION;
    }
    set_person_track_output_arg(tracker);
    net_lens_write_mcu(frame, 6);
    // Zeroed because the whole 32-byte buffer is sent, not just the text. For value 2 the text
    // hdmi_sdi = "2" takes 14 characters and the rest goes out as zeros.
    char line[32] = {};
    snprintf(line, sizeof line, "hdmi_sdi = \"%d\"", value);
    send_web_sync_by_udp(line, sizeof line);
    krv_delay_s(2);
    // Pushes cached file writes, such as the edited start script, to storage before the restart
    // could lose them.
    sync();
    wdt_reboot_func(1); // the camera comes back with the new output; no reply
}

int net_visca_hdmi_sdi_vo_query_func(uint8_t *, net_reply_content_t *content)
{
    // Turns the configured value back into the byte the set command takes, so 2 is answered as 12.
    // A value outside 0 to 2 is answered as FF.
    switch (get_hdmi_sdi()) {
    case 1:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is HDMI\n");
        answer(content, 0x00);
        break;
    case 0:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is SDI\n");
        answer(content, 0x01);
        break;
    case 2:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo is hdmi&SDI\n");
        answer(content, 0x12);
        break;
    default:
        answer(content, 0xFF);
        break;
    }
    return VISCA_REPLY_NONE;
}

int net_visca_hdmi_dvi_mode_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_hdmi_dvi_mode value: %d\n", pp);
    // 02 selects HDMI and every other value selects DVI. The DVI flag file tells the present mode,
    // and when that is already the wanted one the handler returns without a reply, a forwarded
    // frame or a restart.
    if (pp == 0x02) {
        if (!krv_exists(DVI_FLAG))
            return VISCA_REPLY_NONE;
        remove_flag(DVI_INIT_FLAG);
        set_hdmi_dvi_mode(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "change to HDMI***\n");
    } else {
        if (krv_exists(DVI_FLAG))
            return VISCA_REPLY_NONE;
        if (!krv_exists(DVI_INIT_FLAG))
            krv_touch(DVI_INIT_FLAG);
        // set_hdmi_dvi_mode refuses DVI while a 4K 50/60 format locks it; the DVI flag file
        // appears only when it took the mode.
        set_hdmi_dvi_mode(0);
        if (krv_exists(DVI_FLAG))
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "change to dvi***\n");
    }
    net_lens_write_mcu(frame, 6);
    net_lens_write_usb(frame, 6);
    // The settings-save frame has to follow the mode frame, and the pause keeps the two apart on
    // the serial line.
    usleep(100 * 1000);
    net_lens_write_mcu(kSettingsSave, sizeof kSettingsSave);
    sync();
    // During an image reset the pipeline restart is left out and no completion is returned. The
    // mode change and the save frame have already gone out by then.
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    // Held across the whole restart, so that a restart taken under the same lock elsewhere cannot
    // overlap with it.
    serial_restart_lock();
    net_video_output_restart();
    serial_restart_unlock();
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_hdmi_dvi_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    answer(content, get_hdmi_dvi_mode() == 1 ? 0x02 : 0x03);
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- format

int net_visca_video_format_change_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Video format, format:%d\n", frame[4]);
    net_lens_write_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_video_format_sync_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_video_format_sync format:%d\n", frame[4]);
    net_lens_write_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_video_format_change_sync_func(uint8_t *frame, net_reply_content_t *)
{
    int p = frame[5], q = frame[6];
    // With byte 5 at most 5 and byte 6 at most 15, each accepted pair gives its own number from 0
    // to 95: 1 and 4 give 1 * 16 + 4 = 20. Larger values are refused before the reboot.
    if (p > 5 || q > 15)
        return VISCA_REPLY_NOT_EXECUTABLE;
    int format = p * 16 + q;
    switch (format) {
    case 0x02: format = 7; break;
    case 0x04: format = 6; break;
    case 0x07: format = 2; break;
    case 0x08: format = 3; break;
    case 0x0A: format = 4; break;
    case 0x0C: format = 5; break;
    case 0x14: format = 1; break;
    case 0x15: format = 0; break;
    default: break;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Video format, format:%d\n", format);
    sync();
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot for changing video format\n");
    wdt_reboot_func(1);
}

int net_visca_video_format_query_func(uint8_t *, net_reply_content_t *content)
{
    answer(content, (uint8_t)get_video_format_for_stm32());
    return VISCA_REPLY_NONE;
}

int net_visca_video_format_b10_query_func(uint8_t *, net_reply_content_t *content)
{
    answer(content, 0xFF);
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- freeze

int net_visca_freeze_func(uint8_t *frame, net_reply_content_t *content)
{
    uint8_t pp = frame[4];
    if (pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error, cmd[4]:%d\n", pp);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int state = pp == 0x02 ? 1 : 0;
    // When the picture is already in the wanted state, the command completes at once. Nothing is
    // forwarded and no requester is stored.
    if (state == get_freeze_state()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "the same as latest enable:%d\n", state);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    // Allocated on the first request and reused afterwards. There is one slot, so a newer request
    // takes the place of one that still waits.
    if (!g_freeze_requester) {
        g_freeze_requester.reset(new (std::nothrow) net_reply_content_t{});
        if (!g_freeze_requester) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: malloc failed!!!\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    *g_freeze_requester = *content;
    // Requester and mark are set before the frame goes out. The other way round, a quick answer
    // from the microcontroller would find nothing pending and be dropped.
    g_freeze_pending = 1;
    net_lens_write_mcu(frame, 6);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: query\n");
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- small inquiries

int net_visca_get_key_frame_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: get key frame\n");
    if (frame[5] == 0x00 || frame[5] == 0x01)
        return VISCA_REPLY_ACK_COMPLETION;
    return VISCA_REPLY_SYNTAX_ERROR;
}

int net_visca_raze_query_digital_vout_output_mode_func(uint8_t *, net_reply_content_t *content)
{
    answer(content, 0x01);
    return VISCA_REPLY_NONE;
}

int net_visca_query_sensor_type_func(uint8_t *, net_reply_content_t *content)
{
    // The presence of the device file decides the sensor number. With it, the answer is 90 50 06
    // FF, and the same four bytes go to both the network client and the microcontroller.
    uint8_t s = krv_exists("/dev/test_imx678mipi") ? 6 : 4;
    const uint8_t frame[4] = {0x90, 0x50, s, 0xFF};
    send_by_net(content, frame, sizeof frame);
    net_lens_write_mcu(frame, sizeof frame);
    return VISCA_REPLY_NONE;
}
