// Network OSD menu, preset-speed, limit and switch handlers, most of which the pan-tilt
// microcontroller carries out: the frames are passed on to its line (some also to the USB
// side) after the value checks. A few act here as well: the lens calibration, the lens
// select, the audio input, the interface clear and the track-mode inquiry, whose answer the
// microcontroller gives later.
#include "ptz/mcu_link.h"
#include "control/net_command_handlers.h"

#include "audio/krv_audio_start.h"
#include "control/communication.h"
#include "core/main_app.h"
#include "image/image_service.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_position.h"
#include "ptz/visca.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define LOG_TAG "NETMNU"
#define CURVE_TIMES_FILE "/data/curve_times.dat"
#define IRIS_DATA_FILE "/data/iris_data.dat"

namespace {

const uint8_t kSettingsSave[] = {0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF};

void to_mcu(const uint8_t *frame, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, frame, length); }

void to_mcu_and_usb(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, length);
}

int menu_key(uint8_t key)
{
    const uint8_t frame[6] = {0x81, 0x01, 0x06, 0x06, key, 0xFF};
    to_mcu(frame, sizeof frame);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Adds one to the calibration count kept in the counter file. A missing or empty file is
// left alone: the count starts only where the factory put the file.
void count_calibration(void)
{
    const char *path = krv_cpath(CURVE_TIMES_FILE);
    char text[32] = {};
    FILE *f = fopen(path, "r");
    size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
    if (f)
        fclose(f);
    if (n == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread %s failed\n", CURVE_TIMES_FILE);
        return;
    }
    long count = strtol(text, nullptr, 10) + 1;
    char line[32];
    snprintf(line, sizeof line, "%ld\n", count);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: %ld > %s\n", count, CURVE_TIMES_FILE);
    // A new file renamed over the old one: a reader never sees it half written.
    std::string tmp = krv_path(CURVE_TIMES_FILE ".tmp");
    FILE *out = fopen(tmp.c_str(), "w");
    if (!out) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed: %s\n", CURVE_TIMES_FILE, strerror(errno));
        return;
    }
    bool ok = fputs(line, out) >= 0;
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write %s failed\n", CURVE_TIMES_FILE);
        unlink(tmp.c_str());
    }
}

} // namespace

// ---- OSD menu ----

// 81 01 06 06 02 FF and 81 01 06 06 10 FF open the menu.
int net_visca_call_osd_menu_func(uint8_t *, net_reply_content_t *) { return menu_key(0x10); }
// 81 01 06 06 06 FF and 81 01 06 06 03 FF close it.
int net_visca_exit_osd_menu_func(uint8_t *, net_reply_content_t *) { return menu_key(0x06); }

int net_visca_back_osd_menu_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: exit osd menu\n");
    return menu_key(0x04);
}

int net_visca_confirm_osd_menu_func(uint8_t *, net_reply_content_t *) { return menu_key(0x05); }

// 81 01 7E 01 02 00 01 FF
int net_visca_menu_home_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 8);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 A5 10 FF: the settings are saved as they change.
int net_visca_setting_save_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: setting save\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 A0 10 FF
int net_visca_setting_reset_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu_and_usb(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---- Lens ----

// 81 0A 01 04 1B pp FF: the lens type, kept by the microcontroller.
int net_visca_lens_select_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: lens select %d\n", frame[5]);
    const uint8_t select[7] = {0x81, 0x0A, 0x01, 0x04, 0x1B, frame[5], 0xFF};
    to_mcu(select, sizeof select);
    to_mcu(kSettingsSave, sizeof kSettingsSave);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0B 04 1B FF
int net_visca_lens_select_query_func(uint8_t *, net_reply_content_t *content)
{
    static const uint8_t kAnswer[] = {0x90, 0x50, 0xFF, 0xFF};
    send_by_net(content, kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

// 81 0A 01 03 pp FF: a lens calibration by the autofocus program. Every command frame is
// dropped until it ends; the autofocus link then sends the completion to this requester.
int net_visca_factory_lens_func(uint8_t *frame, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: factory lens, tmp: 0x%X\n", frame[4]);
    to_mcu(frame, 6);
    int value = frame[4] & 0x0F;
    if (value == 0)
        value = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### val: %d\n", value);
    if (value == 4) {
        iris_mode(0);
        krv_ae_lock();
        usleep(100 * 1000);
    }
    set_lens_calibration_flag(1);
    calibration_enable(value);
    krv_delay_s(1);
    // The requester and the pending flag are in place before the state inquiry goes out, so
    // an early end report still finds whom to answer.
    set_lens_calibration_requester(content);
    set_lens_calibration_pending(1);
    send_for_receive_lens_calibration();
    count_calibration();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_ACK;
}

// 81 0A 01 04 1C FF: whether the iris calibration data is there.
int net_visca_lens_file_check_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[4] = {0x90, 0x50, (uint8_t)(krv_exists(IRIS_DATA_FILE) ? 0x01 : 0x00), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// ---- Presets, speeds and limits ----

// 81 01 06 01 pp FF: the preset recall speed, 1..24.
int net_visca_preset_speed_func(uint8_t *frame, net_reply_content_t *)
{
    if (frame[4] < 0x01 || frame[4] > 0x18)
        return VISCA_REPLY_NOT_EXECUTABLE;
    mcu_link_remember_preset_speed(frame, 6);
    to_mcu_and_usb(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 22 pp ss tt FF: preset speed up to 100 with two steps of 1..5.
int net_visca_direct_preset_speed_func(uint8_t *frame, net_reply_content_t *)
{
    if (frame[4] > 100 || frame[5] == 0 || frame[5] > 5 || frame[6] == 0 || frame[6] > 5)
        return VISCA_REPLY_NOT_EXECUTABLE;
    mcu_link_remember_preset_speed(frame, 8);
    to_mcu_and_usb(frame, 8);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 11 19 FF: the microcontroller answers; its answer goes to the oldest requester
// waiting in the return-sink list.
// The microcontroller answers; each requester waits for its own answer, or its error.
int net_visca_query_preset_speed_func(uint8_t *, net_reply_content_t *content)
{
    return mcu_inquiry_forward(MCU_INQUIRY_PRESET_SPEED, content);
}

// 81 01 04 3F 02 pp qq rr FF
int net_visca_call_ext_preset_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 9);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 06 07 00 + nine bytes + FF
int net_visca_pan_tilt_limit_set_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 15);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 06 07 01 xx 07 0F 0F 0F 07 0F 0F 0F FF
int net_visca_pan_tilt_limit_clear_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 15);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 59 pp FF: whether the picture freezes during a preset recall.
int net_visca_preset_freeze_en_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "val:%d\n", frame[4]);
    to_mcu(frame, 6);
    set_krv_menu_ptz_preset_image_freeze(frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---- Track mode of the head ----

// 81 0A 11 33 pp FF
int net_visca_set_ptz_track_mode_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 11 20 FF: the microcontroller's answer goes to this requester, after those that
// asked before.
int net_visca_query_ptz_track_mode_func(uint8_t *, net_reply_content_t *content)
{
    return mcu_inquiry_forward(MCU_INQUIRY_TRACK_MODE, content);
}

// ---- Switches ----

// 81 0A 01 0B pp FF
int net_visca_usb_function_switch_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter with switch %d\n", frame[4]);
    to_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 06 08 pp FF
int net_visca_infrared_control_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_infrared_control value: %d\n", frame[4]);
    to_mcu_and_usb(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 02 02 pp FF
int net_visca_led_status_flicker_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 04 01 pp FF
int net_visca_tracking_control_cmd_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_tracking_control_cmd\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 00 01 FF: forget the commands waiting, stop the lens, and answer 90 50 FF.
int net_visca_IF_Clear_cmd_func(uint8_t *frame, net_reply_content_t *content)
{
    to_mcu(frame, 5);
    clear_queue();
    zoom_speed(0, 0);
    focus_speed(0, 0);
    static const uint8_t kAnswer[] = {0x90, 0x50, 0xFF};
    send_by_net(content, kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

// 81 0A 01 04 0B pp FF: 00 the line input, anything else the microphone. The main loop
// programs the codec for the request; the input is switched at once too.
int net_visca_audio_select_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_audio_select_func value: %d\n", frame[5]);
    if (frame[5] != 0x00) {
        set_audio_input_request(1);
        krv_set_audio_input(0);
    } else {
        set_audio_input_request(0);
        krv_set_audio_input(1);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}
