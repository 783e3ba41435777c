// The microcontroller's housekeeping: its type and hardware version, run information with the
// error numbers of both sides, simple inquiries, the menu language, the SDI level, the tally
// lamp and the customer-model switch; and the USB-side controller's version report.
#include "ptz/visca_system.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/net_command_device.h"
#include "control/net_command_inquiry.h"
#include "core/GV7600.h"
#include "core/led.h"
#include "core/main_app.h"
#include "core/wdt.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/ndi/ndi_sender.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

// Each handler takes its parameters from fixed offsets of a received frame and then stores them,
// passes them to the network side or writes an answer to the microcontroller. Handlers that write
// their own answer, or need none, return VISCA_REPLY_NONE; the others return a reply code for the
// caller to act on. The error numbers of both sides meet in one message buffer, rebuilt under a
// mutex before it is logged or sent. The language and the SDI level are kept as files, so later
// calls and later starts decide by what is on disk, not by variables here.
#define LOG_TAG "VISCA"

namespace {

std::atomic<uint8_t> g_mcu_type{0};
std::atomic<int> g_soc_error_word{0};
// Guards g_mcu_error and g_run_info. It is not recursive, so no function may call
// show_arm_soc_error_num while holding it.
std::mutex g_run_info_mutex;
uint8_t g_mcu_error[4];
// Bytes 5 to 8 carry the microcontroller's error numbers, bytes 9 to 12 the low 16 bits of the SoC
// error word, one hex digit per byte.
uint8_t g_run_info[14] = {0x81, 0x09, 0x7E, 0x01, 0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
// Kept after the lamp is closed, because the close command carries no colour and the lens lamp is
// still given one.
std::atomic<int> g_tally_colour{0};
std::atomic<int> g_tally_mode{0};

void write_mcu(const uint8_t *bytes, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, bytes, length); }

void answer(const uint8_t *bytes, int length) { write_mcu(bytes, length); }

void send_language(int language)
{
    uint8_t frame[6] = {0x81, 0x0A, 0x11, 0x58, (uint8_t)language, 0xFF};
    write_mcu(frame, sizeof frame);
}

} // namespace

// ---------------------------------------------------------------- error words

void set_soc_error_bits(int bits) { g_soc_error_word |= bits; }
// Bits only accumulate: set_soc_error_bits ORs them in, and here only the test reset clears them.
int get_soc_error_word(void) { return g_soc_error_word; }
uint8_t get_arm_mcu_type(void) { return g_mcu_type; }

// Takes the mutex itself and rebuilds both halves of the message, so a caller that needs current
// numbers calls this before reading g_run_info.
void show_arm_soc_error_num(void)
{
    std::lock_guard<std::mutex> hold(g_run_info_mutex);
    // Four digits hold 16 bits; higher bits of the word are not reported.
    int word = g_soc_error_word & 0xFFFF;
    memcpy(g_run_info + 5, g_mcu_error, 4);
    for (int i = 0; i < 4; i++) {
        // Highest digit first: a word of 0x12AB is shifted by 12, 8, 4 and 0 and gives 01 02 0A
        // 0B. No byte exceeds 0x0F, so none can look like the closing FF.
        g_run_info[9 + i] = (uint8_t)(word >> (12 - 4 * i) & 0x0F);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "SOC Error num: 0x%04X\n", g_run_info[9 + i]);
    }
}

const uint8_t *get_run_info_message(void) { return g_run_info; }

// Clears the inputs only: g_run_info keeps its old bytes until the next show_arm_soc_error_num.
void mcu_messages_test_reset(void)
{
    std::lock_guard<std::mutex> hold(g_run_info_mutex);
    g_soc_error_word = 0;
    memset(g_mcu_error, 0, sizeof g_mcu_error);
    g_mcu_type = 0;
}

// ---------------------------------------------------------------- handlers

int visca_arm_mcu_type_func(uint8_t *frame, uint32_t, int)
{
    g_mcu_type = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "receive arm mcu_type:%d\n", frame[4]);
    arm_send_mcu_type_to_net_func(frame[4]);
    return VISCA_REPLY_NONE;
}

int visca_preset_freeze_en_func(uint8_t *frame, uint32_t, int)
{
    set_krv_menu_ptz_preset_image_freeze(frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_system_run_info_show_func(uint8_t *, uint32_t, int)
{
    show_arm_soc_error_num();
    return VISCA_REPLY_NONE;
}

int visca_arm_run_info_notify_func(uint8_t *frame, uint32_t, int)
{
    {
        // The inner block releases the mutex before show_arm_soc_error_num takes it again; calling
        // that inside the block would lock up the thread.
        std::lock_guard<std::mutex> hold(g_run_info_mutex);
        for (int i = 0; i < 4; i++) {
            g_mcu_error[i] = frame[5 + i];
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "ARM Error com: 0x%d\n", frame[5 + i]);
        }
    }
    show_arm_soc_error_num();
    return VISCA_REPLY_NONE;
}

int visca_system_run_info_query_func(uint8_t *, uint32_t, int)
{
    // Rebuilt first, so that SoC bits set since the last report are in the answer.
    show_arm_soc_error_num();
    uint8_t message[14];
    {
        std::lock_guard<std::mutex> hold(g_run_info_mutex);
        // Copied under the mutex, so the write to the line happens without holding it.
        memcpy(message, g_run_info, sizeof message);
    }
    answer(message, sizeof message);
    return VISCA_REPLY_NONE;
}

int visca_menu_query_func(uint8_t *, uint32_t, int)
{
    static const uint8_t kAnswer[] = {0x90, 0x50, 0xFF};
    answer(kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

int visca_cam_version_query_func(uint8_t *, uint32_t, int)
{
    static const uint8_t kAnswer[] = {0x90, 0x50, 0x00, 0x52, 0xFF};
    answer(kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

int visca_system_status_query_func(uint8_t *, uint32_t, int)
{
    static const uint8_t kAnswer[] = {0x90, 0x50, 0xFF};
    answer(kAnswer, sizeof kAnswer);
    return VISCA_REPLY_NONE;
}

int visca_query_sensor_type_func(uint8_t *, uint32_t, int)
{
    // The device node is looked up on every query, so nothing has to be set at start-up.
    uint8_t a[4] = {0x90, 0x50, (uint8_t)(krv_exists("/dev/test_imx678mipi") ? 0x06 : 0x04), 0xFF};
    answer(a, sizeof a);
    return VISCA_REPLY_NONE;
}

int visca_set_default_en_language_func(uint8_t *frame, uint32_t, int)
{
    // The choice is only stored; this handler sends no language frame to the microcontroller.
    save_default_language_conf(frame[4]);
    sync();
    return VISCA_REPLY_NONE;
}

int visca_dnm_tm510n_flag_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "net_visca_dnm_tm510n_flag_func\n");
    // The flag is created once and flushed to storage before the restart below, which could
    // otherwise lose it.
    if (!krv_exists("/data/tm510n_flag")) {
        krv_touch("/data/tm510n_flag");
        usleep(200 * 1000);
        sync();
    }
    // Looked up again instead of assumed, so the answer is 0 when the flag could not be created.
    uint8_t a[4] = {0x90, 0x50, (uint8_t)(krv_exists("/data/tm510n_flag") ? 1 : 0), 0xFF};
    answer(a, sizeof a);
    // Leaves the answer a second to go out before the restart.
    krv_delay_s(1);
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot by visca for dnm tm510\n");
    wdt_reboot_func(1);
}

int visca_set_3g_levelB_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter set_3g_levelB!! \n");
    // The byte arrives as 0 to 255, so the "no change" value -1 cannot come from here: FF becomes
    // 255 and is refused.
    int r = mpp_set_sdi_levelA_or_levelB_func(frame[4], get_video_format_for_stm32());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_3g_levelB ret %d\n", r);
    return VISCA_REPLY_NONE;
}

int visca_hardware_version_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd:visca_hardware_version val:%d, val:%d\n", frame[4], frame[5]);
    return VISCA_REPLY_NONE;
}

int visca_tally_led_control_cmd_func(uint8_t *frame, uint32_t, int)
{
    // While the tally lamp is disabled the command changes nothing and is refused.
    if (tally_led_get_enable() != 1)
        return VISCA_REPLY_NOT_EXECUTABLE;
    // Only the low digit of each byte counts, and the mode comes before the colour in the frame.
    int colour = frame[5] & 0x0F, mode = frame[4] & 0x0F;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "led color:%d, led mode:%d\n", colour, mode);
    lens_led_control(colour, mode);
    g_tally_colour = colour;
    g_tally_mode = mode;
    tally_led_set_color(colour);
    tally_led_set_mode(mode);
    // NDI is told 1 for colour 0 and 2 for colour 1 in mode 2, and 3 in mode 3 whatever the
    // colour. Other combinations leave its status as it was.
    if (mode == 2 && (colour == 0 || colour == 1))
        update_ndi_tally_status(colour + 1);
    else if (mode == 3)
        update_ndi_tally_status(3);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_tally_led_en_cmd_func(uint8_t *frame, uint32_t, int)
{
    // 02 enables and 03 disables; another value changes nothing but is still acknowledged.
    if (frame[4] == 0x02) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally enable\n");
        tally_led_set_enable(1);
    } else if (frame[4] == 0x03) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally disenable\n");
        tally_led_set_enable(0);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_tally_std_led_en_cmd_func(uint8_t *frame, uint32_t, int)
{
    if (tally_led_get_enable() != 1)
        return VISCA_REPLY_NOT_EXECUTABLE;
    int colour;
    switch (frame[6]) {
    case 0x02:
    case 0x01:
        colour = frame[6] == 0x02 ? 1 : 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## open tally led\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", colour ? "## TALLY_RED" : "## TALLY_YELLOW");
        g_tally_colour = colour;
        g_tally_mode = 2;
        tally_led_set_color(colour);
        tally_led_set_mode(2);
        lens_led_control(colour, 2);
        update_ndi_tally_status(colour + 1);
        break;
    // Closing leaves g_tally_colour alone and passes the last colour on to the lens lamp with mode
    // 3.
    case 0x03:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "## close tally led\n");
        g_tally_mode = 3;
        tally_led_set_mode(3);
        lens_led_control(g_tally_colour, 3);
        update_ndi_tally_status(3);
        break;
    default:
        break;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_osd_language_type_cmd_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "receive osd_language_type:%d\n", frame[4]);
    arm_send_osd_language_to_net_func(frame[4]);
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- language

namespace {

// The menu language to the microcontroller; with `once`, not when it reached it before.
void send_arm_language(bool once)
{
    char code[64] = {};
    get_custom_code(code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "t_code:%s\n", code);
    // Apart from the log line, this matters only for "Traditional", which is not accepted with a V
    // code.
    bool v_code = code[0] == 'V';
    if (!v_code)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "wrong device, maybe is default english\n");
    // The flag says the language reached the microcontroller once already: whatever the
    // customer code, it is not sent again.
    if (once && krv_exists("/home/langeuage_flag")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Don't need to change language\n");
        return;
    }
    if (!krv_exists("/data/param.conf")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no param.conf\n");
        // Without a configuration file English is sent, and a file saying so is created for the
        // next start.
        send_language(0);
        FILE *f = fopen(krv_cpath("/data/param.conf"), "w");
        if (f) {
            fputs("default_language = \"English\"", f);
            fclose(f);
        }
        krv_touch("/home/langeuage_flag");
        return;
    }
    FILE *f = fopen(krv_cpath("/data/param.conf"), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open netport_file fail\n");
        return;
    }
    // 32 characters are enough: the text up to the opening quote takes 20 and "Traditional" 11
    // more. The last byte is left for the terminator.
    char line[33] = {};
    size_t n = fread(line, 1, 32, f);
    fclose(f);
    line[n] = '\0';
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "###linebuffer:%s###\n", line);
    int language = 0;
    if (strstr(line, "English")) {
        language = 0;
    } else if (strstr(line, "Chinese")) {
        language = 1;
        krv_touch("/data/langeuage_flag_nouse");
    } else if (strstr(line, "Russian")) {
        language = 2;
    } else if (!v_code && strstr(line, "Traditional")) {
        language = 3;
    } else {
        // The code stays 0 here, so English is sent after the error is logged.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: language_file is not English, Chinese, or Russian!!!\n");
    }
    send_language(language);
    krv_touch("/home/langeuage_flag");
}

} // namespace

void soc_set_arm_language(void)
{
    send_arm_language(true);
}

void resend_arm_language(void)
{
    // Ignores the flag, so the language goes out even when it was sent before.
    send_arm_language(false);
}

int save_default_language_conf(int language)
{
    static const char *const kNames[] = {"English", "Chinese", "Russian", "French",
                                         "Spanish", "Italian", "Deutsch", "Japanese"};
    // An unknown code leaves both files as they are, yet the steps below still run and 0 is
    // returned.
    if (language >= 0 && language <= 7) {
        char line[48];
        snprintf(line, sizeof line, "default_language = \"%s\"", kNames[language]);
        update_conf_2("/data/param.conf", "default_language ", line);
        update_conf_2("/home/conf_backup/param.conf", "default_language ", line);
    }
    // Counts the language as delivered: soc_set_arm_language will not send it afterwards.
    krv_touch("/home/langeuage_flag");
    if (language == 1)
        krv_touch("/data/langeuage_flag_nouse");
    else
        unlink(krv_cpath("/data/langeuage_flag"));
    sync();
    return 0;
}

// ---------------------------------------------------------------- SDI level

int mpp_set_sdi_levelA_or_levelB_func(int value, int format)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, vlaue:%d\n", value);
    // The level is remembered as a flag file: 0 removes it, 1 creates it and -1 leaves it. Any
    // other value returns before anything is touched.
    if (value == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "levelA now!!\n");
        unlink(krv_cpath("/home/sdi_3g_level_B_flag"));
    } else if (value == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "set sdi_3g_levelB now!!\n");
        krv_touch("/home/sdi_3g_level_B_flag");
    } else if (value == -1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no changed level A or B\n");
    } else {
        return -1;
    }
    int r = 0;
    int show = get_show_flag();
    // For other values of the show flag only the file changes, and 0 is returned without setting
    // the output.
    if (show == 0 || show == 2) {
        // With -1 the stored flag decides; with 1 level B is set even if the file could not be
        // created.
        if (value == 1 || krv_exists("/home/sdi_3g_level_B_flag"))
            r = set_sdi_3g_levelB(format);
        else
            r = set_sdi_levelA(format);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ret=%d, val:%d\n", r, get_sdi_3g_levelB());
    return r;
}

// ---------------------------------------------------------------- USB-side version report

int visca_usb_cmd_set_usb_version_info_func(uint8_t *frame)
{
    // usb major, minor, patch; custom code; FPGA major, minor, patch; boot loader major,
    // minor, patch.
    uint8_t record[10];
    // The highest byte read is frame[16] and no length is passed in, so the caller must supply at
    // least 17 bytes.
    record[0] = frame[4];
    record[1] = frame[5];
    // Two decimal digits, one per byte: 01 07 gives 17, and so do the ASCII characters 31 37. The
    // largest result, 15 * 10 + 15 = 165, still fits the byte.
    record[2] = (uint8_t)((frame[6] & 0x0F) * 10 + (frame[7] & 0x0F));
    record[3] = frame[8];
    record[4] = frame[9];
    record[5] = frame[10];
    record[6] = (uint8_t)((frame[11] & 0x0F) * 10 + (frame[12] & 0x0F));
    record[7] = frame[13];
    record[8] = frame[14];
    record[9] = (uint8_t)((frame[15] & 0x0F) * 10 + (frame[16] & 0x0F));
    set_camera_version_USB_version_info(record);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb ver query: usb=%d.%d.%d, custom:%02X; fpag=%d.%d.%d; bootLoader=%d.%d.%d\n",
               record[0], record[1], record[2], record[3], record[4], record[5], record[6], record[7], record[8],
               record[9]);
    usb_send_usb_version_to_net_func(record);
    return 0;
}
