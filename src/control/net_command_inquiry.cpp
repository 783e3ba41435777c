// Network version, status and block inquiries: each builds its answer from the state of the
// other parts and sends it itself on the command's channel, then returns 0. The
// microcontroller-type inquiry may have to ask the microcontroller first; its answer then
// goes later to the requester saved here.
#include "ptz/mcu_link.h"
#include "control/net_command_inquiry.h"

#include "control/communication.h"
#include "control/net_command_handlers.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"
#include "stream/myrtp.h"
#include "video/krv_video.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Turns the camera's current state into answer frames for network inquiries. A handler reads
// values through the getters of other parts, lays them out in a small local buffer and sends that
// buffer itself, returning VISCA_REPLY_NONE so that its caller adds no second answer; the few that
// return another code leave the answering to the caller. The larger block answers are laid out by
// separate build functions, which fill a buffer of fixed size that the handler then sends. The
// microcontroller-type inquiry alone may finish later: it is forwarded, and
// arm_send_mcu_type_to_net_func answers those waiting when the type arrives.
#define LOG_TAG "NETCMD"

#define PACKAGE_DATE_FILE "/home/package_date"
// Written to the date file when there is none, so the inquiry then answers 2 0 2 0 0 9 2 4.
#define PACKAGE_DATE_DEFAULT "20200924"
#define MOTOR_TYPE_FILE "/data/motor_type"

namespace {

// The requester of the last type inquiry that had to ask the microcontroller. All zero until
// then: its channel sends nothing. Kept whole (TCP generation included), so a late answer
// never reaches another client that took over the descriptor.
bool g_mcu_type_reported = false;

// Sends a finished frame and gives the handler its return value in one step. The length counts the
// closing 0xFF; the result of the send is not looked at.
int answer(net_reply_content_t *content, const uint8_t *bytes, int length)
{
    send_by_net(content, bytes, length);
    return VISCA_REPLY_NONE;
}

// Four nibbles of a 16-bit value, highest first, one per byte.
void put_nibbles(uint8_t *out, unsigned value)
{
    // The shifts run 12, 8, 4, 0, so 0x1234 becomes 01 02 03 04. Bits above the sixteenth are
    // dropped, and no byte written here exceeds 0x0F, so none can look like the closing 0xFF.
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(value >> (12 - 4 * i) & 0x0F);
}

// Keeps bits 0 to 3 only: 18 (0x12) gives 2, and a getter's -1 gives 0x0F.
uint8_t low_nibble(int value)
{
    return (uint8_t)(value & 0x0F);
}

// Must run before a builder sets its fields, because it clears the whole buffer. Bytes that a
// builder never sets therefore go out as 0. With length 16 the data lies in bytes 2 to 14 and the
// 0xFF in byte 15.
void block_frame(uint8_t *out, int length)
{
    memset(out, 0, (size_t)length);
    out[0] = 0x90;
    out[1] = 0x50;
    out[length - 1] = 0xFF;
}

} // namespace

// ---------------------------------------------------------------- versions

// 81 0B 01 11 FF: 90 50 mode big tens units FF from the autofocus program's version.
int net_visca_af_version_query_func(uint8_t *, net_reply_content_t *content)
{
    // Taken once into a local, so the log lines and the answer show the same version.
    af_version_t v = get_af_version();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mode:%d\n", v.mode);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "big_version:%d\n", v.big);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "little_version h:%d\n", v.little / 10);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "little_version l:%d\n", v.little % 10);
    // The little version is split into decimal digits: 27 goes out as 02 07.
    const uint8_t a[7] = {0x90, 0x50, v.mode, v.big, (uint8_t)(v.little / 10), (uint8_t)(v.little % 10), 0xFF};
    return answer(content, a, sizeof a);
}

// Only byte 2 comes from the running system, the major version; the three bytes after it are
// constant.
int net_visca_hi351x_version_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t a[7] = {0x90, 0x50, (uint8_t)get_soc_version_major(), 0x00, 0x05, 0x00, 0xFF};
    return answer(content, a, sizeof a);
}

int net_visca_cam_version_query_func(uint8_t *, net_reply_content_t *content)
{
    static const uint8_t a[5] = {0x90, 0x50, 0x00, 0x52, 0xFF};
    return answer(content, a, sizeof a);
}

// Sends nothing itself: the inquiry is refused by its return code, and the caller is left to
// answer.
int net_visca_hardware_version_query_func(uint8_t *, net_reply_content_t *)
{
    return VISCA_REPLY_SYNTAX_ERROR;
}

// The answer carries no data, just the two header bytes and the end byte, so it tells the
// requester no more than that the command was handled.
int net_visca_system_status_query_func(uint8_t *, net_reply_content_t *content)
{
    static const uint8_t a[3] = {0x90, 0x50, 0xFF};
    return answer(content, a, sizeof a);
}

// Fills eight digit values (numbers, not ASCII characters) from the last line of the date file
// that is not blank. A missing file is first created with the default date.
void read_package_date(uint8_t digits[8])
{
    // Creating comes before reading, so the very first inquiry already answers with the default.
    // If the file cannot be created, the read below finds nothing and all eight digits are 0.
    if (!krv_exists(PACKAGE_DATE_FILE)) {
        FILE *f = fopen(krv_cpath(PACKAGE_DATE_FILE), "w");
        if (f) {
            fputs(PACKAGE_DATE_DEFAULT, f);
            fclose(f);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "not exists package_date,created!!\n");
        } else {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create package_date fail: %s\n", strerror(errno));
        }
    }
    // Starts empty, so a file that cannot be opened or holds only blank lines gives a length of 0
    // and eight zeros.
    char last[512] = "";
    FILE *f = fopen(krv_cpath(PACKAGE_DATE_FILE), "r");
    if (f) {
        char line[512];
        // Each line with text replaces the one before, so the last one wins. Both buffers are 512
        // bytes, which the whole-buffer copy relies on.
        while (fgets(line, sizeof line, f))
            if (line[strspn(line, "\r\n")] != '\0') // a blank line (a trailing one) dates nothing
                memcpy(last, line, sizeof last);
        fclose(f);
    }
    // Cuts the line end before the length is taken; otherwise the newline of a short line would be
    // converted as if it were a digit.
    last[strcspn(last, "\r\n")] = '\0';
    // The length guards the loop: a short date is filled up with zeros, so "202009" gives 2 0 2 0
    // 0 9 0 0, and characters after the eighth are ignored.
    size_t n = strlen(last);
    for (size_t i = 0; i < 8; i++)
        digits[i] = i < n ? (uint8_t)(last[i] - '0') : 0;
}

// 81 09 96 97 FF: 90 50 d1 .. d8 FF, the build date of the installed package.
int net_visca_compile_date_query_func(uint8_t *, net_reply_content_t *content)
{
    // The logged date is when this source was compiled; the answer takes its date from the package
    // file, so the two may differ.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_compile_date_query_func:%s\n", __DATE__);
    uint8_t a[11] = {0x90, 0x50};
    // The digits fill bytes 2 to 9, which leaves byte 10 for the end byte: 2 + 8 + 1 = 11.
    read_package_date(a + 2);
    a[10] = 0xFF;
    return answer(content, a, sizeof a);
}

// Returns 1 or 2 and has no error value: a file that is missing, empty or without a known entry
// counts as type 1.
int read_motor_type(void)
{
    FILE *f = fopen(krv_cpath(MOTOR_TYPE_FILE), "r");
    if (!f) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fread %s failed\n", MOTOR_TYPE_FILE);
        return 1;
    }
    // One byte more than is read, because fread adds no terminator and strstr needs one. An entry
    // beyond the first 128 bytes is not found.
    char text[129] = "";
    size_t n = fread(text, 1, 128, f);
    fclose(f);
    text[n] = '\0';
    if (n == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fread %s failed\n", MOTOR_TYPE_FILE);
        return 1;
    }
    // The text is searched anywhere in the buffer, and type 1 is tested first, so it wins when
    // both entries are present.
    if (strstr(text, "motor_type=1"))
        return 1;
    if (strstr(text, "motor_type=2"))
        return 2;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "not found motor_type\n");
    return 1;
}

int net_visca_motor_type_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    int type = read_motor_type();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", type == 2 ? "motor_type2" : "motor_type1");
    net_value_reply(content, (uint8_t)(type == 2 ? 2 : 1));
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- microcontroller

// 81 09 11 21 FF: the type at once when the microcontroller has reported it; else the
// inquiry goes to the microcontroller and the answer follows from arm_send_mcu_type_to_net_func.
int net_visca_arm_mcu_type_query_func(uint8_t *frame, net_reply_content_t *content)
{
    // Once a type has been reported, the answer comes straight from get_arm_mcu_type() and the
    // microcontroller is not asked again.
    if (g_mcu_type_reported) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "again: send arm mcu type\n");
        net_value_reply(content, get_arm_mcu_type());
        return VISCA_REPLY_NONE;
    }
    (void)frame;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: query arm mcu type\n");
    // The requester's context goes along so that the later report can be answered to it; the
    // result of the forwarding becomes this command's reply code.
    return mcu_inquiry_forward(MCU_INQUIRY_MCU_TYPE, content);
}

// The type is the same for every requester: each one waiting gets it once.
int arm_send_mcu_type_to_net_func(uint8_t type)
{
    // Switches later inquiries to the direct answer. Just the flag is kept here: the type passed
    // in goes to those waiting now, while later ones read it through get_arm_mcu_type().
    g_mcu_type_reported = true;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: send net arm_mcu_type\n");
    std::vector<net_reply_content_t> waiting;
    // The waiting requesters are taken into a local list and answered from there; with nobody
    // waiting the loop sends nothing.
    mcu_inquiry_take_all(MCU_INQUIRY_MCU_TYPE, waiting);
    for (const auto &requester : waiting)
        net_value_reply(&requester, type);
    return 0;
}

// Clears the flag together with the link's own state, so that the next type inquiry takes the
// forwarding path again.
void net_inquiry_test_reset(void)
{
    g_mcu_type_reported = false;
    mcu_link_test_reset();
}

// 81 09 7E 01 19 FF: the 14-byte run-information record, refreshed first.
int net_visca_system_run_info_query_func(uint8_t *, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    show_arm_soc_error_num();
    uint8_t record[14];
    // The 14 bytes go out exactly as the message holds them; no header or end byte is added here,
    // unlike in the block answers.
    memcpy(record, get_run_info_message(), sizeof record);
    return answer(content, record, sizeof record);
}

// 81 09 06 06 FF: 02 while a page of the microcontroller covers the picture, else 03.
int net_visca_menu_query_func(uint8_t *, net_reply_content_t *content)
{
    // A flag of exactly 1 counts as shown; any other value answers 03.
    net_value_reply(content, get_osd_menu_show_flag() == 1 ? 0x02 : 0x03);
    return VISCA_REPLY_NONE;
}

// Gives the same answer under a second handler name, so a change to the menu inquiry changes both.
int net_visca_menu_show_query_cmd_func(uint8_t *frame, net_reply_content_t *content)
{
    return net_visca_menu_query_func(frame, content);
}

// 81 09 06 07 FF: the stream status file is written; the interpreter answers.
int net_visca_dnm_net_status_cmd_func(uint8_t *, net_reply_content_t *)
{
    save_stream_netstat_conf();
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---------------------------------------------------------------- block inquiries

int build_lens_block(uint8_t out[16])
{
    const lens_parameter_t *lens = get_lens_parameter();
    // Without lens parameters the buffer is left untouched and -1 returned, so the caller must
    // check the result before it sends.
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return -1;
    }
    block_frame(out, 16);
    // Zoom takes bytes 2 to 5 and focus bytes 8 to 11, one nibble each: a zoom point of 0x1234
    // goes out as 01 02 03 04. Bytes 6, 7, 12 and 14 stay 0.
    put_nibbles(out + 2, lens->now_zoom_point);
    put_nibbles(out + 8, lens->now_focus_point);
    int mode = get_focus_mode();
    // 0x0F marks a focus mode that is neither 1 nor 0.
    out[13] = mode == 1 ? 0x01 : mode == 0 ? 0x00 : 0x0F;
    return 0;
}

void build_camera_block(uint8_t out[16])
{
    block_frame(out, 16);
    // Each gain is sent as two nibbles, high one first, so 0xA3 becomes 0A 03 and anything above
    // 255 loses its upper bits.
    int rgain = krv_get_awb_manual_rgain(), bgain = krv_get_awb_manual_bgain();
    out[2] = (uint8_t)(rgain >> 4 & 0x0F);
    out[3] = low_nibble(rgain);
    out[4] = (uint8_t)(bgain >> 4 & 0x0F);
    out[5] = low_nibble(bgain);
    out[6] = low_nibble(krv_get_white_balance_mode());
    out[7] = low_nibble(krv_get_sharpness());
    out[8] = (uint8_t)krv_get_exposure_mode();
    // Bit 0 is set in every answer. Exposure compensation switched to 2 adds 0x02 and backlight at
    // 1 adds 0x04, so both together give 0x07.
    uint8_t flags = 0x01;
    if (get_krv_exposure_expcomp_swith() == 2)
        flags |= 0x02;
    if (krv_get_backlight() == 1)
        flags |= 0x04;
    out[9] = flags;
    out[10] = (uint8_t)get_krv_exposure_shutter();
    out[11] = (uint8_t)get_cam_iris();
    out[13] = (uint8_t)get_krv_exposure_bright();
    out[14] = low_nibble(get_krv_exposure_expcomp_level());
}

// In this block 0x0F means that the getter returned a value outside the two known ones. Byte 4 and
// bytes 6 to 14 stay 0.
void build_other_block(uint8_t out[16])
{
    block_frame(out, 16);
    out[2] = get_video_on_state() == 1 ? 0x01 : 0x00;
    int flip_h = get_krv_flip_h();
    out[3] = flip_h == 2 ? 0x04 : flip_h == 3 ? 0x00 : 0x0F;
    int bw = get_krv_image_blackwhite_mode();
    // The stored mode 0 is colour and is reported as 02; 4 is black and white and keeps its
    // number.
    out[5] = bw == 4 ? 0x04 : bw == 0 ? 0x02 : 0x0F;
}

void build_enlargement_block(uint8_t out[16])
{
    block_frame(out, 16);
    out[9] = low_nibble(get_krv_menu_ptz_focus_sensitivity());
    // Both flips are read once, because the vertical one is used alone in byte 10 and the pair
    // again in byte 12.
    int flip_h = get_krv_flip_h(), flip_v = get_krv_image_flip_v();
    out[10] = flip_v == 2 ? 0x01 : flip_v == 3 ? 0x00 : 0x0F;
    int saturation = get_krv_color_saturation();
    // Saturation sits above three low bits, of which bit 0 is set: 5 gives 0x29. The cast keeps
    // eight bits, so values up to 31 fit. Bits 1 and 2 stay clear, so this byte cannot become
    // 0xFF.
    out[11] = (uint8_t)(0x01 | (saturation << 3));
    // Byte 12 combines the flips, with 2 as on and 3 as off: horizontal adds 1 and vertical adds
    // 2, so both on gives 3. When either getter returns something else, the low nibble of the
    // saturation is sent instead.
    if (flip_h == 3 && flip_v == 3)
        out[12] = 0;
    else if (flip_h == 2 && flip_v == 3)
        out[12] = 1;
    else if (flip_h == 3 && flip_v == 2)
        out[12] = 2;
    else if (flip_h == 2 && flip_v == 2)
        out[12] = 3;
    else
        out[12] = low_nibble(saturation);
    out[13] = low_nibble(get_krv_noise_reduction_nr2d());
    out[14] = low_nibble(get_krv_exposure_gain_limit());
}

// The lens block sends nothing while the lens map is missing: the requester times out.
int net_visca_lens_control_block_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    uint8_t b[16];
    if (build_lens_block(b) == 0)
        send_by_net(content, b, sizeof b);
    return VISCA_REPLY_NONE;
}

int net_visca_camera_block_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    uint8_t b[16];
    build_camera_block(b);
    return answer(content, b, sizeof b);
}

int net_visca_other_block_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    uint8_t b[16];
    build_other_block(b);
    return answer(content, b, sizeof b);
}

int net_visca_enlargement_block_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    uint8_t b[16];
    build_enlargement_block(b);
    return answer(content, b, sizeof b);
}

// ---------------------------------------------------------------- tracking

void build_track_standard_block(uint8_t out[18])
{
    // Reads the track area as it stands; the handler calls get_track_conf() before this builder.
    const track_area_t *a = get_track_area();
    block_frame(out, 18);
    out[2] = (uint8_t)a->auto_zoom;
    out[3] = (uint8_t)a->auto_tilt;
    out[4] = (uint8_t)a->return_preset_time;
    // The body mode is tested before the threshold, so mode 1 answers 03 even when the threshold
    // is 80. A threshold other than the three listed gives 0xFF.
    if (a->body_mode == 1)
        out[5] = 0x03;
    else if (a->body_thresh == 80)
        out[5] = 0x00;
    else if (a->body_thresh == 141)
        out[5] = 0x01;
    else if (a->body_thresh == 290)
        out[5] = 0x02;
    else
        out[5] = 0xFF;
    // The threshold goes out twice, in bytes 6 to 9 and again in 10 to 13. For example 290 is
    // 0x122 and becomes 00 01 02 02.
    put_nibbles(out + 6, (unsigned)a->body_thresh);
    put_nibbles(out + 10, (unsigned)a->body_thresh);
    out[14] = (uint8_t)a->stop_direction;
    // Bytes 15 and 16 form a pair: -1 gives 02 00, preset 1 gives 00 01, and any other preset
    // gives FF FF.
    if (a->preset == -1) {
        out[15] = 0x02;
        out[16] = 0x00;
    } else if (a->preset == 1) {
        out[15] = 0x00;
        out[16] = 0x01;
    } else {
        out[15] = 0xFF;
        out[16] = 0xFF;
    }
}

void build_track_region_block(uint8_t out[8])
{
    block_frame(out, 8);
    for (int i = 0; i < 4; i++) {
        char path[64];
        // Bytes 2 to 5 stand for presets 186 to 189, in that order; each is 01 when the snapshot
        // file of its preset exists.
        snprintf(path, sizeof path, "/home/www/img/snapshot_preset_%d.jpg", 186 + i);
        out[2 + i] = krv_exists(path) ? 0x01 : 0x00;
    }
    // Turns the preset number into a position counted from 1: 186 gives 1 and 189 gives 4.
    out[6] = (uint8_t)(get_track_area()->region_preset - 185);
}

int net_visca_track_status_query_func(uint8_t *, net_reply_content_t *content)
{
    // Status 2 alone answers 02; every other status answers 03.
    net_value_reply(content, get_track_status() == 2 ? 0x02 : 0x03);
    return VISCA_REPLY_NONE;
}

int net_visca_query_track_mode_func(uint8_t *, net_reply_content_t *content)
{
    // Comes before the track area is read, as in the debug-mode inquiry and both track block
    // inquiries; keep that order so the answer is built after the call.
    get_track_conf();
    net_value_reply(content, (uint8_t)track_area_get(get_track_area()->track_mode));
    return VISCA_REPLY_NONE;
}

int net_visca_query_track_debug_mode_func(uint8_t *, net_reply_content_t *content)
{
    get_track_conf();
    net_value_reply(content, (uint8_t)track_area_get(get_track_area()->debug_mode));
    return VISCA_REPLY_NONE;
}

int net_visca_block_query_track_standard_func(uint8_t *, net_reply_content_t *content)
{
    get_track_conf();
    // The size must match the length the builder passes to block_frame, which writes the end byte
    // at index 17.
    uint8_t b[18];
    build_track_standard_block(b);
    return answer(content, b, sizeof b);
}

int net_visca_block_query_track_region_func(uint8_t *, net_reply_content_t *content)
{
    get_track_conf();
    uint8_t b[8];
    build_track_region_block(b);
    return answer(content, b, sizeof b);
}

// Accepted without any answer: nothing is sent here, and the code returned is the one for no
// reply.
int net_visca_nop_0b013306_func(uint8_t *, net_reply_content_t *) { return VISCA_REPLY_NONE; }
int net_visca_nop_0b013307_func(uint8_t *, net_reply_content_t *) { return VISCA_REPLY_NONE; }
int net_visca_nop_0b01330a_func(uint8_t *, net_reply_content_t *) { return VISCA_REPLY_NONE; }
// Unlike the three before it, this one does nothing but return the acknowledge-and-completion
// code, so the requester gets a reply without data.
int net_visca_nop_0b0125_func(uint8_t *, net_reply_content_t *) { return VISCA_REPLY_ACK_COMPLETION; }
