// Encoder, stream, USB and tracking-switch handlers of the network table: encoder settings of
// the main stream (stored and synced to /data/video.conf, applied by the next restart or web
// apply), the encoder-only restart, the stream inquiries, USB audio, the person-tracking
// switches, the VISCA address and the camera reset. Most setters are not answered.
#include "control/net_command_handlers.h"
#include "control/net_video_restart.h"

#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/net_command_lens.h"
#include "core/oled/oled.h"
#include "core/wdt.h"
#include "audio/krv_audio.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/track_area.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/person_track/person_track.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_video.h"

#include <unistd.h>

#include <cstdio>

// Turns received VISCA frames into configuration changes, replies or side effects. The main-stream
// rate, GOP and quality setters store a value, read it back and send that as a text line through
// sync_number; net_visca_encode_reset_func later parses the file and restarts the encoders. Stream
// inquiries go through the answer_ helpers, which send the reply themselves and return
// VISCA_REPLY_NONE. Stream 0 pairs with keys ending in _1 and stream 1 with _2. Tracking commands
// are tied together by a flag file: one handler creates or deletes it, and the tracking switch
// tests it before acting.
#define LOG_TAG "net_visca"
#define DISABLE_TRACK_FLAG "/data/disable_track_fun_flag"
#define TRACKER_PORT 8791

namespace {

enum { CODEC_MJPEG = 1002, CODEC_H265 = 265 };

// `key = "value"` (quoted) or `key = value` as one 32-byte datagram.
void sync_line(const char *key, const char *value, bool quoted)
{
    // Zero-filled because the full 32 bytes are sent: the tail after the text goes out as NUL
    // bytes rather than stack contents. snprintf keeps at most 31 characters, so a longer key and
    // value pair would be cut.
    char line[32] = {};
    snprintf(line, sizeof line, quoted ? "%s = \"%s\"" : "%s = %s", key, value);
    send_web_sync_by_udp(line, sizeof line);
}

// Numbers travel as quoted text, for example fps_1 = "30". Sixteen bytes hold any 32-bit int with
// its sign and terminator.
void sync_number(const char *key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    sync_line(key, text, true);
}

// The four nibbles of bytes 5..8.
int value4(const uint8_t *frame) { return net_lens_value4(frame + 5); }

// Splits the low 16 bits into four bytes, highest nibble first: 1920 is 0x0780 and becomes 00 07
// 08 00. Bits above 16 are dropped, so the range carried is 0..65535.
void put_nibbles4(uint8_t *out, int v)
{
    out[0] = (uint8_t)(v >> 12 & 0x0F);
    out[1] = (uint8_t)(v >> 8 & 0x0F);
    out[2] = (uint8_t)(v >> 4 & 0x0F);
    out[3] = (uint8_t)(v & 0x0F);
}

// The value is narrowed to one byte, so this suits quantities within 0..255. The reply is sent
// here, hence VISCA_REPLY_NONE.
int answer_byte(const uint8_t *frame, net_reply_content_t *content, int v)
{
    const uint8_t b = (uint8_t)v;
    net_stream_query_reply(content, frame, &b, 1);
    return VISCA_REPLY_NONE;
}

// Used for values too wide for one byte, such as bit rates: 4096 is 0x1000 and is sent as 01 00 00
// 00.
int answer_nibbles4(const uint8_t *frame, net_reply_content_t *content, int v)
{
    uint8_t n[4];
    put_nibbles4(n, v);
    net_stream_query_reply(content, frame, n, sizeof n);
    return VISCA_REPLY_NONE;
}

// Looks up the two dimensions of the stream's configured size and sends them as eight nibbles,
// size[0] first. A pair of 1920 and 1080 gives 00 07 08 00 00 04 03 08.
int answer_resolution(const uint8_t *frame, net_reply_content_t *content, int stream)
{
    int size[2];
    getPicSize(0, get_config_size(stream), size);
    uint8_t n[8];
    put_nibbles4(n, size[0]);
    put_nibbles4(n + 4, size[1]);
    net_stream_query_reply(content, frame, n, sizeof n);
    return VISCA_REPLY_NONE;
}

// Maps the configured codec to the reply code: 1002 gives 1, 265 gives 3, and any other stored
// value falls through to 2.
int encoding_code(int stream)
{
    int codec = get_config_enType(stream);
    return codec == CODEC_MJPEG ? 1 : codec == CODEC_H265 ? 3 : 2;
}

// The existence of the file is the switch; its contents are not read. The state therefore lasts as
// long as the file does.
bool track_function_disabled(void) { return access(krv_cpath(DISABLE_TRACK_FLAG), F_OK) == 0; }

} // namespace

// 81 0B 01 04 01 wwww hhhh FF: reported only; the size is chosen on the web page.
int net_visca_resolution_set_func(uint8_t *frame, net_reply_content_t *)
{
    // The first number comes from bytes 5..8 and the second from bytes 9..12, each byte holding
    // one nibble.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "resolution_set %dx%d\n", value4(frame), net_lens_value4(frame + 9));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave resolution_set\n");
    return VISCA_REPLY_NONE;
}

int net_visca_framerate_set_func(uint8_t *frame, net_reply_content_t *)
{
    // Takes a 16-bit value from the frame without a range check here. The sync line is built from
    // get_framerate, not from the frame, so it carries the value the configuration now holds.
    set_framerate(0, value4(frame));
    sync_number("fps_1", get_framerate(0));
    return VISCA_REPLY_NONE;
}

int net_visca_bitrate_set_func(uint8_t *frame, net_reply_content_t *)
{
    // Same store, read back and sync sequence as the frame rate, on the main stream.
    set_bitrate(0, value4(frame));
    sync_number("bps_1", get_bitrate(0));
    return VISCA_REPLY_NONE;
}

int net_visca_gop_set_func(uint8_t *frame, net_reply_content_t *)
{
    set_gop(0, value4(frame));
    sync_number("gop_1", get_gop(0));
    return VISCA_REPLY_NONE;
}

int net_visca_mjpeg_qfactor_set_func(uint8_t *frame, net_reply_content_t *)
{
    // Joins two nibbles: 05 0A gives 0x5A, which is 90. The final mask drops whatever the high
    // half of byte 5 shifted above bit 7.
    set_qfactor(0, (frame[5] << 4 | (frame[6] & 0x0F)) & 0xFF);
    sync_number("qfactor_1", get_qfactor(0));
    return VISCA_REPLY_NONE;
}

int net_visca_encode_set_func(uint8_t *frame, net_reply_content_t *)
{
    // Holds the calling thread for 100 ms before the type is changed.
    usleep(100 * 1000);
    // The code byte is passed on unchecked, so what counts as a valid type is decided inside
    // net_set_encode_type.
    net_set_encode_type(frame[5]);
    return VISCA_REPLY_NONE;
}

// 81 0B 01 06 08 pp FF: 0 baseline, 1 main, 2 high. Higher levels have no profile word, so
// they are stored by the encoder service's rule and not synced.
int net_visca_encode_level_set_func(uint8_t *frame, net_reply_content_t *)
{
    static const char *const kProfiles[] = {"baseline", "mainprofile", "highprofile"};
    uint8_t p = frame[5];
    set_encode_level(0, p);
    // Also the bounds check for kProfiles, which has three entries. The line is sent without
    // quotes, for example profile = mainprofile, unlike the numeric settings.
    if (p < 3)
        sync_line("profile", kProfiles[p], false);
    return VISCA_REPLY_NONE;
}

// 81 0B 01 06 09 ss pp FF: pp 1 CBR, 2 VBR on stream ss.
int net_visca_bit_rate_control_set_func(uint8_t *frame, net_reply_content_t *)
{
    // Both bytes are checked before anything is stored, so a refused frame leaves the
    // configuration and the web side as they were.
    uint8_t ss = frame[5], p = frame[6];
    if (p != 1 && p != 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: val:%d\n", p);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    // Streams 0 and 1 are accepted, matching the two keys rcmode_1 and rcmode_2.
    if (ss > 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: stream:%d\n", ss);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    // The frame counts from 1 and the stored mode from 0: CBR is 1 on the wire and 0 here, VBR is
    // 2 and 1.
    set_rcMode(ss, p - 1);
    sync_line(ss == 0 ? "rcmode_1" : "rcmode_2", p == 1 ? "CBR" : "VBR", true);
    return VISCA_REPLY_NONE;
}

// 81 0B 01 04 10 FF: never answered; -1 when the encoders could not be stopped.
int net_visca_encode_reset_func(uint8_t *, net_reply_content_t *)
{
    // While an image reset is in progress the restart is skipped, and the sender gets no sign of
    // it because nothing is answered.
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: encode reset func\n");
    usleep(100 * 1000);
    // Must come before the restart, so that the encoders start again with the values just read
    // from the file.
    parse_video_config("/data/video.conf");
    return net_video_encoder_restart() < 0 ? -1 : VISCA_REPLY_NONE;
}

int net_visca_usb_stream_status_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: usb_stream_status: %d\n", frame[5]);
    return VISCA_REPLY_NONE;
}

// 81 2A 02 A0 04 pp FF: 02 on, 03 off; a change is written and the camera reboots into it.
// Other values are refused, so the camera does not reboot for nothing.
int net_visca_usb_audio_enable_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t p = frame[5];
    if (p != 0x02 && p != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SYNTAX_ERROR\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    int on = p == 0x02;
    // A request for the state already in force is refused before any file is touched, which also
    // spares a reboot.
    if (get_usb_audio_enable() == on) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", on ? "usb audio already enabled" : "usb audio already disabled");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_usb_audio_enable(on);
    // The switch is kept in two files with different spellings, a bare number here and a quoted
    // one in audio.conf. Both must be changed together or they will disagree after the reboot.
    update_conf_2("/home/ucam_config.ini", "uac_enable =", on ? "uac_enable = 1" : "uac_enable = 0");
    update_conf_2("/data/audio.conf", "usbaudio_switch", on ? "usbaudio_switch = \"1\"" : "usbaudio_switch = \"0\"");
    // Flushes the two edited files to storage before the watchdog reboot. The microcontroller gets
    // its copy of the frame before the reboot too.
    sync();
    net_lens_write_mcu(frame, 7);
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot by net visca for usb audio enable\n");
    wdt_reboot_func(2);
}

int net_visca_usb_audio_enable_query_func(uint8_t *, net_reply_content_t *content)
{
    // Answers with the same codes the setter takes, 02 for on and 03 for off.
    net_value_reply(content, get_usb_audio_enable() ? 0x02 : 0x03);
    return VISCA_REPLY_NONE;
}

// 81 19 06 55 AA gg ii FF stream inquiries.
int net_video_resolution_query_func(uint8_t *f, net_reply_content_t *c) { return answer_resolution(f, c, 0); }
int net_sub_video_resolution_query_func(uint8_t *f, net_reply_content_t *c) { return answer_resolution(f, c, 1); }
int net_video_framerate_query_func(uint8_t *f, net_reply_content_t *c) { return answer_byte(f, c, get_framerate(0)); }
int net_sub_video_framerate_query_func(uint8_t *f, net_reply_content_t *c)
{
    return answer_byte(f, c, get_framerate(1));
}
int net_video_bitrate_query_func(uint8_t *f, net_reply_content_t *c) { return answer_nibbles4(f, c, get_bitrate(0)); }
int net_sub_video_bitrate_query_func(uint8_t *f, net_reply_content_t *c)
{
    return answer_nibbles4(f, c, get_bitrate(1));
}
int net_video_gop_query_func(uint8_t *f, net_reply_content_t *c) { return answer_byte(f, c, get_gop(0)); }
int net_sub_video_gop_query_func(uint8_t *f, net_reply_content_t *c) { return answer_byte(f, c, get_gop(1)); }
// One profile level serves both streams.
int net_video_profile_query_func(uint8_t *f, net_reply_content_t *c) { return answer_byte(f, c, get_encode_level()); }
int net_sub_video_profile_query_func(uint8_t *f, net_reply_content_t *c)
{
    return answer_byte(f, c, get_encode_level());
}
int net_video_encoding_query_func(uint8_t *f, net_reply_content_t *c) { return answer_byte(f, c, encoding_code(0)); }
int net_sub_video_encoding_query_func(uint8_t *f, net_reply_content_t *c)
{
    return answer_byte(f, c, encoding_code(1));
}
// Splits the factor the way the setter joins it, so 90 (0x5A) is answered as 05 0A.
int net_video_qfactor_query_func(uint8_t *f, net_reply_content_t *c)
{
    int q = get_qfactor(0);
    const uint8_t n[2] = {(uint8_t)(q >> 4 & 0x0F), (uint8_t)(q & 0x0F)};
    net_stream_query_reply(c, f, n, sizeof n);
    return VISCA_REPLY_NONE;
}
int net_audio_bitrate_query_func(uint8_t *f, net_reply_content_t *c)
{
    return answer_nibbles4(f, c, get_audio_bitrate_kbps());
}
int net_audio_samplerate_query_func(uint8_t *f, net_reply_content_t *c)
{
    // 44100 Hz is answered as 0; any other rate, whatever it is, as 1.
    return answer_byte(f, c, get_audio_samplerate() == 44100 ? 0 : 1);
}

// 81 1A 01 pp FF: 01 allows the person-tracking commands, anything else disables them.
int net_visca_function_customization_track(uint8_t *frame, net_reply_content_t *)
{
    // Allowing means deleting the flag file. The unlink result is ignored, so allowing twice is
    // harmless, and the command is acknowledged in either case.
    if (frame[3] == 0x01)
        unlink(krv_cpath(DISABLE_TRACK_FLAG));
    else
        krv_file_write_whole(DISABLE_TRACK_FLAG, "");
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 54 pp FF: 02 tracking on, 03 off.
int net_visca_people_track_en_func(uint8_t *frame, net_reply_content_t *)
{
    // A disabled function still answers with a normal completion, so the controller cannot tell
    // from the reply that nothing was switched.
    if (track_function_disabled()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "disable track function\n");
        return VISCA_REPLY_ACK_COMPLETION;
    }
    // Audio tracking is switched off for both on and off requests, ahead of the check of byte 4.
    set_audio_track_flag(0);
    track_area_t *area = get_track_area();
    uint8_t state;
    if (frame[4] == 0x02) {
        // The configuration goes to the AI side before the tracking flags are raised below.
        send_conf_to_AI();
        // The state byte is the command code with bit 7 set, 02 to 82 and 03 to 83. It is used
        // both in the frame to the microcontroller and in enable_track.
        state = 0x82;
        track_area_set(area->track, 1);
        set_people_track_flag(1);
    } else if (frame[4] == 0x03) {
        state = 0x83;
        track_area_set(area->track, 0);
        set_people_track_flag(0);
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SYNTAX_ERROR\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    const uint8_t on_off[7] = {0x81, 0x0A, 0x01, 0x04, 0x1C, state, 0xFF};
    net_lens_write_mcu(on_off, sizeof on_off);
    enable_track(state);
    // Leaves 50 ms between the two frames on the microcontroller's line. The second has the same
    // header but carries the stored track mode in place of the on or off state.
    usleep(50 * 1000);
    const uint8_t mode[7] = {0x81, 0x0A, 0x01, 0x04, 0x1C, (uint8_t)(track_area_get(area->track_mode) & 0xFF), 0xFF};
    net_lens_write_mcu(mode, sizeof mode);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_people_track_switch_target_func(uint8_t *, net_reply_content_t *)
{
    // The request is logged and acknowledged; no target is changed here.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_ai_switch_targetvalue\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 A3 pp FF: handed to the tracker; 4 ends the selection.
int net_visca_people_track_select_target_func(uint8_t *frame, net_reply_content_t *)
{
    // Rebuilt with a fixed header, so byte 4 is the one part of the received frame that reaches
    // the tracker.
    const uint8_t notice[6] = {0x81, 0x0A, 0x11, 0xA3, frame[4], 0xFF};
    send_udp_to_local_port(notice, sizeof notice, TRACKER_PORT);
    if (frame[4] == 4) {
        set_person_track_flag(0);
        set_switch_display_flag(0);
        set_target_select_flag(1);
    } else {
        // The display flag depends on whether person tracking is running: 2 if it is, 1 if not.
        set_switch_display_flag(get_person_track_flag() ? 2 : 1);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// x8 30 0p FF: the address is taken for p 1..7; the answer carries p + 1 for the next camera.
int net_visca_address_set_func(uint8_t *frame, net_reply_content_t *content)
{
    uint8_t p = frame[2];
    if (p >= 1 && p <= 7)
        set_visca_address(p);
    // Sent even when p was outside 1..7 and not adopted. With p = 3 the camera takes address 3 and
    // the answer carries 04.
    const uint8_t answer[4] = {(uint8_t)(0x80 + content->address), 0x30, (uint8_t)(p + 1), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int net_visca_hi351x_reset_func(uint8_t *, net_reply_content_t *)
{
    set_oled_dis_off_flag();
    // Flushes pending file writes before the watchdog reboot below, so settings saved just before
    // the reset are kept.
    sync();
    sync();
    usleep(500 * 1000);
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot for net visca\n");
    wdt_reboot_func(1);
}

int net_visca_hotpixel_func(uint8_t *, net_reply_content_t *content)
{
    // The handler sends the ACK itself and does nothing else, so it returns VISCA_REPLY_NONE.
    net_reply_message(VISCA_REPLY_ACK, content);
    return VISCA_REPLY_NONE;
}
