// The white-balance fine tuning (red and blue gain tuning), the colour temperature of the
// colour-temperature mode and the exposure metering table, set from the network.
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_image.h"
#include "control/net_command_lens.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"

// Sets and reports the red and blue gain tuning, the colour temperature and the exposure metering
// table. The tuning handlers are thin wrappers that pass kRed or kBlue to one shared routine per
// kind of command, so both gains follow the same steps. Each shared routine first asks
// tuning_allowed and refuses in other white balance modes. An accepted value is applied here and
// also sent out as a frame, so that the other processors follow.
#define LOG_TAG "net_visca"

#define TEMPERATURE_MAX 55   // 8000 K
#define TEMPERATURE_RESET 40
#define TUNING_MAX 20

namespace {

// One gain's tuning: its stored value, the serial side's tuning operation (applies and
// stores), the code byte of its frames and whether its direct command is copied to the
// USB side too.
struct tuning_gain {
    // Read anew for each step and inquiry, so no copy of the tuning is kept in this code that
    // could drift from the stored one.
    int32_t (*stored)(void);
    int (*apply)(int);
    uint8_t code; // 0x12 red, 0x13 blue
    const char *name;
    bool direct_to_usb;
};

const tuning_gain kRed = {get_krv_color_rgain_tuning, osd_rgain_truning_func, 0x12, "rgain", true};
const tuning_gain kBlue = {get_krv_color_bgain_tuning, osd_bgain_turning_func, 0x13, "bgain", false};

// The tuning acts only in the automatic, one-push and colour-temperature modes.
bool tuning_allowed(void)
{
    if (white_balance_mode_tunes(krv_get_white_balance_mode()))
        return true;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_get_white_balance_mode() != AUTO_WHITE_BALANCE return \n");
    return false;
}

// Builds the frame that carries an absolute value: red at 12 gives 81 0A 01 12 0C FF.
void tuning_frame(uint8_t out[6], const tuning_gain &g, int value)
{
    const uint8_t f[6] = {0x81, 0x0A, 0x01, g.code, (uint8_t)value, 0xFF};
    for (int i = 0; i < 6; i++)
        out[i] = f[i];
}

// A step from the stored tuning (0..20, 10 neutral): 02 up, 03 down, kept within 0..20.
int tuning_step(const tuning_gain &g, const uint8_t *frame)
{
    if (!tuning_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    int v = g.stored();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: %s to:%d\n", g.name, v);
    if (frame[4] == 0x02) {
        // Both directions stop at the ends instead of wrapping. Up from 19 gives 20 and up from 20
        // stays at 20; in the other branch, down from 1 gives 0 and down from 0 stays at 0.
        v = v + 1 > TUNING_MAX - 1 ? TUNING_MAX : v + 1;
    } else if (frame[4] == 0x03) {
        v = v - 1 <= 0 ? 0 : v - 1;
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s para invalid\n", g.name);
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    g.apply(v);
    uint8_t out[6];
    // The receivers get the resulting value, not the step command, so they end at the same number
    // even if theirs differed before.
    tuning_frame(out, g, v);
    net_image_write_lines(out, sizeof out);
    net_image_flush_mcu();
    return VISCA_REPLY_ACK_COMPLETION;
}

int tuning_set(const tuning_gain &g, uint8_t *frame)
{
    if (!tuning_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    // The incoming frame already holds the absolute value in byte 4, so it is passed on as it came
    // instead of being rebuilt.
    net_image_write_lines(frame, 6);
    g.apply(frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

int tuning_direct(const tuning_gain &g, const uint8_t *frame)
{
    // Byte 6 gives the high nibble and byte 7 the low one: 01 and 04 make 20. The final mask drops
    // what the shift pushes above eight bits, so the upper half of byte 6 has no effect.
    int v = ((frame[6] << 4) | (frame[7] & 0x0F)) & 0xFF;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: %s direct value:%d\n", g.name, v);
    if (!tuning_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    uint8_t out[6];
    tuning_frame(out, g, v);
    if (g.direct_to_usb)
        net_image_write_lines(out, sizeof out);
    else
        net_lens_write_mcu(out, sizeof out);
    g.apply(v);
    return VISCA_REPLY_ACK_COMPLETION;
}

int tuning_query(const tuning_gain &g, net_reply_content_t *content)
{
    if (!tuning_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    int v = g.stored();
    // The value travels as two nibbles in bytes 4 and 5, in the form the direct command takes: 20
    // is 0x14 and goes out as 01 04.
    uint8_t answer[7] = {0x90, 0x50, 0x00, 0x00, (uint8_t)(v >> 4 & 0x0F), (uint8_t)(v & 0x0F), 0xFF};
    if (v < 16) {
        answer[4] = 0x00;
        answer[5] = (uint8_t)v;
    }
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// Applies and stores a colour-temperature index, then copies its frame to both lines.
void temperature_apply(int t)
{
    krv_set_wb_temperature((unsigned)t);
    set_krv_color_temperature(t);
    // The index is split into nibbles as in the direct command: the highest, 55, is 0x37 and goes
    // out as 03 07.
    const uint8_t frame[7] = {0x81, 0x01, 0x04, 0x20, (uint8_t)(t >> 4 & 0x0F), (uint8_t)(t & 0x0F), 0xFF};
    net_image_write_lines(frame, sizeof frame);
}

} // namespace

// The handlers take only a frame and a requester, with no room for a gain, so each wrapper fixes
// one.
int net_visca_rgain_tuning_rel_cmd_func(uint8_t *frame, net_reply_content_t *) { return tuning_step(kRed, frame); }
int net_visca_bgain_tuning_rel_cmd_func(uint8_t *frame, net_reply_content_t *) { return tuning_step(kBlue, frame); }
int net_visca_rgain_tuning_cmd_func(uint8_t *frame, net_reply_content_t *) { return tuning_set(kRed, frame); }
int net_visca_bgain_tuning_cmd_func(uint8_t *frame, net_reply_content_t *) { return tuning_set(kBlue, frame); }
int net_visca_rgain_tuning_cmd_direct_func(uint8_t *frame, net_reply_content_t *)
{
    return tuning_direct(kRed, frame);
}
int net_visca_bgain_tuning_cmd_direct_func(uint8_t *frame, net_reply_content_t *)
{
    return tuning_direct(kBlue, frame);
}
int net_visca_rgain_tuning_cmd_query_func(uint8_t *, net_reply_content_t *content)
{
    return tuning_query(kRed, content);
}
int net_visca_bgain_tuning_cmd_query_func(uint8_t *, net_reply_content_t *content)
{
    return tuning_query(kBlue, content);
}

int net_visca_color_temperature_direct_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    int t = ((frame[4] << 4) | (frame[5] & 0x0F)) & 0xFF;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value: %d \n", t);
    // An index above 55 is acknowledged but neither applied, stored nor forwarded. It is not cut
    // down to 55, so the earlier temperature stays in force.
    if (t > TEMPERATURE_MAX) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "lager than 8000K\n");
        return VISCA_REPLY_ACK_COMPLETION;
    }
    temperature_apply(t);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_color_temperature_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    // The step starts from the stored temperature and keeps to 0 to 55, with 40 as the reset
    // value. Valid results are never negative, which leaves a negative one free to mean an unknown
    // operation byte.
    int t = net_image_step(get_krv_temperature(), frame[4], TEMPERATURE_RESET, 0, TEMPERATURE_MAX);
    if (t < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid!\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "send to stm32 temp:%d\n", t);
    temperature_apply(t);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_color_temperature_query_func(uint8_t *, net_reply_content_t *content)
{
    // Unlike the tuning inquiries, this one is answered in every white balance mode.
    net_value_reply(content, (uint8_t)get_krv_temperature());
    return VISCA_REPLY_NONE;
}

// The command goes to both lines first, also when it is refused afterwards. A mode the image
// service refuses is not stored.
int net_visca_hi351x_metering_mode_func(uint8_t *frame, net_reply_content_t *)
{
    int mode = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: metering_mode: %d\n", mode);
    net_image_write_lines(frame, 6);
    // The mode comes from an unsigned byte and cannot be negative, so the upper limit is the only
    // check needed.
    if (mode > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    if (krv_set_ae_metering_table(mode) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_ae_metering_table error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_krv_exposure_meter(mode);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_hi351x_metering_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    int mode = krv_get_ae_metering_mode();
    // A mode outside 0 to 3 is answered as FF, so a client cannot take it for one of the four
    // valid tables.
    net_value_reply(content, (uint8_t)(mode >= 0 && mode <= 3 ? mode : 0xFF));
    return VISCA_REPLY_NONE;
}
