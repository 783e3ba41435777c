// Network tally lamp handlers: the tally switch, the lamp's colour and mode on the lens board
// (lit through the autofocus program) and the tally state reported to NDI receivers. The
// enable flag is the one the serial tally handlers use; colour and mode are the ones the NDI
// tally thread also sets, so the tally inquiry answers whichever set them last.
#include "control/net_command_handlers.h"

#include "core/led.h"
#include "krv_log.h"
#include "ptz/lens_control.h"
#include "ptz/visca.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ndi/ndi_sender.h"

#define LOG_TAG "NETCMD"

namespace {

enum { TALLY_PREVIEW_COLOUR = 0, TALLY_PROGRAM_COLOUR = 1 };
enum { TALLY_MODE_LIT = 2, TALLY_MODE_OFF = 3 };

void to_mcu(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
}

// The lamp and the NDI receivers in one state; colour 0 is shown to NDI as preview, 1 as
// program.
void tally_show(int colour, int mode)
{
    lens_led_control(colour, mode);
    tally_report_color = colour;
    tally_report_mode = mode;
    if (mode == TALLY_MODE_LIT && (colour == TALLY_PREVIEW_COLOUR || colour == TALLY_PROGRAM_COLOUR))
        update_ndi_tally_status(colour + 1);
    else if (mode == TALLY_MODE_OFF)
        update_ndi_tally_status(NDI_TALLY_CLOSE);
}

int answer_enable(net_reply_content_t *content)
{
    net_value_reply(content, tally_led_get_enable() == 1 ? 0x02 : 0x03);
    return VISCA_REPLY_NONE;
}

} // namespace

// 81 0A 02 02 mm cc FF
int net_visca_tally_led_control_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_tally_led_control_cmd\n");
    int mode = frame[4] & 0x0F, colour = frame[5] & 0x0F;
    if (mode < 1 || mode > 3)
        return VISCA_REPLY_NOT_EXECUTABLE;
    if (tally_led_get_enable() != 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "led color:%d,led mode:%d\n", colour, mode);
    tally_show(colour, mode);
    to_mcu(frame, 7);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 06 6A FF: 90 50 mode colour FF.
int net_visca_tally_led_control_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[5] = {0x90, 0x50, (uint8_t)tally_report_mode, (uint8_t)tally_report_color, 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// 81 01 7E 01 0A 00 pp FF: 02 red (program), 01 yellow (preview), 03 off in the kept colour.
int net_visca_tally_std_led_en_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    if (tally_led_get_enable() != 1)
        return VISCA_REPLY_NOT_EXECUTABLE;
    switch (frame[6]) {
    case 0x02:
    case 0x01: {
        int colour = frame[6] == 0x02 ? TALLY_PROGRAM_COLOUR : TALLY_PREVIEW_COLOUR;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally led\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", colour == TALLY_PROGRAM_COLOUR ? "## TALLY_RED" : "## TALLY_YELLOW");
        tally_show(colour, TALLY_MODE_LIT);
        break;
    }
    case 0x03:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## close tally led\n");
        tally_show(tally_report_color, TALLY_MODE_OFF);
        break;
    default:
        break;
    }
    to_mcu(frame, 8);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 47 pp FF: 02 enables the tally lamp, 03 disables it.
int net_visca_tally_led_en_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_tally_led_en_cmd %d\n", frame[4]);
    if (frame[4] == 0x02) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally enable\n");
        tally_led_set_enable(1);
    } else if (frame[4] == 0x03) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally disenable\n");
        tally_led_set_enable(0);
    }
    to_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 11 47 FF and 81 09 11 69 FF: 90 50 02 FF while enabled, else 90 50 03 FF.
int net_visca_tally_led_mode_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    return answer_enable(content);
}

int net_visca_tally_led_en_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    return answer_enable(content);
}
