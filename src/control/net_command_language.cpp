// Device-level rows of the network table: the audio switch, the web and OSD languages, the
// SDI 3G level, the version, CPU and lens-file inquiries, the test switch between the HDMI
// and SDI outputs, the front-panel display, the boot loader's network download and the Dante
// mode. The OSD-language and USB-version inquiries are answered later, when the
// microcontroller or the USB side reports the value; their requester is kept meanwhile (the
// whole reply context, so a TCP answer still reaches only the client that asked).
#include "control/net_command_device.h"

#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_lens.h"
#include "control/net_video_restart.h"
#include "core/GV7600.h"
#include "core/main_app.h"
#include "core/oled/oled.h"
#include "core/wdt.h"
#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

// Handlers here take their operand from fixed positions in the received frame, then read or change
// a setting, a flag file or the pipeline. They answer in one of two ways: a set command returns a
// reply code for the dispatcher to send, while an inquiry sends its value itself and returns
// VISCA_REPLY_NONE so that no second answer follows. The two delayed inquiries first store the
// reply context in a requester_t and then forward the frame; the matching arm_send or usb_send
// function later answers from that stored copy. Boot loader and Dante commands prepare their
// settings before they reboot.
#define LOG_TAG "net_visca"
#define BUILD_DATE __DATE__

#define PARAM_FILE "/data/param.conf"
#define LANGUAGE_KEY "default_language = "
#define DANTE_FLAG "/data/dante_flag"

namespace {

// A reply context kept for an answer that comes later.
struct requester_t {
    // The mutex covers content and set together, so a report arriving during a new inquiry sees
    // either the old requester or the new one, not a mixture. The context is held by value because
    // the dispatcher's own copy lives on its stack and is gone when the report comes.
    std::mutex mutex;
    net_reply_content_t content{};
    bool set = false;
};

requester_t g_osd_language;
requester_t g_usb_version;

void keep(requester_t &r, const net_reply_content_t *content)
{
    std::lock_guard<std::mutex> hold(r.mutex);
    r.content = *content;
    r.set = true;
}

void sleep_ms(unsigned ms) { usleep(ms * 1000); }

// Packs a number from 0 to 99 as two decimal digits by adding 6 for each full ten: 25 becomes 25 +
// 12 = 37, which is 0x25. From 100 up the high nibble is no longer a decimal digit.
uint8_t bcd(int n) { return (uint8_t)(n + (n / 10) * 6); }

// 90 50, USB major, minor, patch, FPGA major, minor, patch, boot loader major, minor, patch
// (each in BCD), FF: record bytes 0, 1, 2, 4 .. 9 (byte 3 is the customer code).
void usb_version_answer(const uint8_t *record, uint8_t out[12])
{
    // The table skips index 3, so answer byte 5 comes from record[4]. Its nine entries fill out[2]
    // to out[10], which leaves out[11] for the terminator.
    static const int kBytes[] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
    out[0] = 0x90;
    out[1] = 0x50;
    for (int i = 0; i < 9; i++)
        out[2 + i] = bcd(record[kBytes[i]]);
    out[11] = 0xFF;
}

void copy_conf(const char *from, const char *to)
{
    // With the error_code argument the copy reports failure through ec instead of throwing. A
    // failed copy is only logged, so the caller carries on with its next step.
    std::error_code ec;
    std::filesystem::copy_file(krv_path(from), krv_path(to), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "cp %s %s fail: %s\n", from, to, ec.message().c_str());
}

void settings_line(const char *text)
{
    // The whole zero-filled 32-byte buffer is sent, not just the text, so the receiver gets a
    // fixed size with zero padding. Text beyond 31 characters is cut; a new setting line has to
    // fit.
    char line[32] = {};
    snprintf(line, sizeof line, "%s", text);
    send_web_sync_by_udp(line, sizeof line);
}

} // namespace

// ---------------------------------------------------------------- audio switch and languages

int net_visca_audio_switch_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd:net_visca_query_audio_switch_func:%s\n", BUILD_DATE);
    net_value_reply(content, (uint8_t)get_audio_switch_flag());
    return VISCA_REPLY_NONE;
}

int net_visca_set_audio_switch_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd:net_visca_set_audio_switch_func:%s\n", BUILD_DATE);
    int v;
    // Operand 02 means on and 03 means off. Any other value changes nothing and sends no settings
    // line, yet is still answered with ACK and completion.
    if (frame[4] == 0x02)
        v = 1;
    else if (frame[4] == 0x03)
        v = 0;
    else
        return VISCA_REPLY_ACK_COMPLETION;
    set_audio_switch_flag(v);
    char line[32];
    snprintf(line, sizeof line, "audio_switch = \"%d\"", v);
    settings_line(line);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Returns the language's index in kNames, -1 when the file does not exist and -2 when it cannot be
// opened. The name is also copied out, empty if no usable line was found. For the line
// default_language = "French" the name is French and the result is 3. Only the first line holding
// the key counts, and the fixed offset expects the key at the very start of that line.
int read_default_language_file(const char *device_path, char name[65])
{
    static const char *const kNames[] = {"English", "Chinese", "Russian", "French",
                                         "Spanish", "Italian", "Deutsch", "Japanese"};
    name[0] = '\0';
    if (!krv_exists(device_path))
        return -1;
    FILE *f = fopen(krv_cpath(device_path), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open netport_file fail\n");
        return -2;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fgets\n");
    char line[65];
    while (fgets(line, sizeof line, f)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "read_buf1 is %s\n", line);
        if (!strstr(line, LANGUAGE_KEY))
            continue;
        // The name starts after the key's opening quote (the 21st character) and runs to the
        // closing quote or the line's end.
        if (strlen(line) > 20) {
            const char *v = line + 20;
            size_t n = strcspn(v, "\"\r\n");
            // fgets leaves at most 64 characters in line, so n is at most 44 here and the name
            // with its terminator fits the caller's 65 bytes.
            memcpy(name, v, n);
            name[n] = '\0';
        }
        break;
    }
    fclose(f);
    // A missing key, an empty name or an unknown language all keep code 0, the same result as
    // English. The comparison covers only the length of the known name, so extra characters after
    // it do not prevent a match. The order of kNames fixes the numbers sent to clients.
    int code = 0;
    for (int i = 0; i < 8; i++) {
        if (strncmp(name, kNames[i], strlen(kNames[i])) == 0) {
            code = i;
            break;
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "read_buf =%s,return_value = %d\n", name, code);
    return code;
}

int net_visca_web_language_query_cmd_func(uint8_t *, net_reply_content_t *content)
{
    char name[65];
    int code = read_default_language_file(PARAM_FILE, name);
    // A missing file is reported to the client as not executable, whereas a file that exists but
    // cannot be opened gives no reply at all.
    if (code == -1)
        return VISCA_REPLY_NOT_EXECUTABLE;
    if (code < 0)
        return VISCA_REPLY_NONE;
    net_value_reply(content, (uint8_t)code);
    return VISCA_REPLY_NONE;
}

// Only the last requester is answered: a later inquiry takes the place of an earlier one.
int net_visca_osd_language_type_query_cmd_func(uint8_t *frame, net_reply_content_t *content)
{
    // The requester is stored before the frame goes out, since the microcontroller's report may
    // arrive at once and would be turned away if set were still false.
    keep(g_osd_language, content);
    net_lens_write_mcu(frame, 5);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: query\n");
    return VISCA_REPLY_NONE;
}

int arm_send_osd_language_to_net_func(uint8_t language)
{
    std::lock_guard<std::mutex> hold(g_osd_language.mutex);
    if (!g_osd_language.set) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: not init.\n");
        return -1;
    }
    // The requester stays set after this answer, so further language reports go to the same client
    // until a new inquiry replaces it. The USB version answer below works differently and uses its
    // requester up.
    net_value_reply(&g_osd_language.content, language);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: send osd_language\n");
    return 0;
}

// ---------------------------------------------------------------- SDI level, versions

int net_visca_set_3g_levelB_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    // The level is applied to the video output first, and the microcontroller receives the frame
    // only if that call did not return a negative value. The reply is ACK and completion in both
    // cases.
    int r = mpp_set_sdi_levelA_or_levelB_func(frame[4], get_video_format_for_stm32());
    if (r >= 0)
        net_lens_write_mcu(frame, 6);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter set_3g_levelB, ret=%d\n", r);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_query_3g_levelB_cmd_func(uint8_t *, net_reply_content_t *content)
{
    // The answer depends on whether the flag file exists; the level held in memory goes only into
    // the log.
    int v = krv_exists("/home/sdi_3g_level_B_flag") ? 1 : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value:%d, cur_3g_level:%d!!\n", v, (int)get_sdi_3g_levelB());
    net_value_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

int net_visca_version_arm_soc_model_query_func(uint8_t *, net_reply_content_t *content)
{
    uint8_t a = 0, b = 0, c = 0;
    get_camera_version_ARM_version_info(&a, &b, &c);
    char model[16] = {};
    get_device_model(model);
    uint8_t m1, m2;
    // Model text with a leading space carries one digit, so m2 is that digit's value. Otherwise
    // two digits are packed into one byte: for "A25", m1 is 0x41 and m2 is 0x32 * 16 + 0x35 - 0x30
    // = 0x325, which the cast cuts to 0x25.
    if (model[0] == ' ') {
        m1 = (uint8_t)model[1];
        m2 = (uint8_t)(model[2] - 0x30);
    } else {
        m1 = (uint8_t)model[0];
        m2 = (uint8_t)(model[1] * 16 + model[2] - 0x30);
    }
    const uint8_t answer[9] = {0x90, 0x50, bcd(b), bcd(c), bcd(get_soc_version_minor()), bcd(get_soc_version_patch()),
                               m1, m2, 0xFF};
    send_by_net(content, answer, sizeof answer);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

int net_visca_query_usb_version_cmd_func(uint8_t *frame, net_reply_content_t *content)
{
    uint8_t record[10] = {};
    get_camera_version_USB_version_info(record);
    // A nonzero value among the first four bytes means the version is already known and can be
    // answered at once. Byte 3 counts in this test although it is not part of the answer.
    if (record[0] || record[1] || record[2] || record[3]) {
        uint8_t answer[12];
        usb_version_answer(record, answer);
        send_by_net(content, answer, sizeof answer);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "again: send usb version\n");
        return VISCA_REPLY_NONE;
    }
    keep(g_usb_version, content);
    net_lens_write_usb(frame, 5);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: query usb version\n");
    return VISCA_REPLY_NONE;
}

int usb_send_usb_version_to_net_func(const uint8_t *record)
{
    std::lock_guard<std::mutex> hold(g_usb_version.mutex);
    if (!g_usb_version.set) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: not init.\n");
        return -1;
    }
    uint8_t answer[12];
    usb_version_answer(record, answer);
    send_by_net(&g_usb_version.content, answer, sizeof answer);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init: send usb_version\n");
    // One inquiry gets one delayed answer: after this a further report returns -1 until another
    // inquiry stores a requester.
    g_usb_version.set = false;
    return 0;
}

int net_visca_cpu_freq_query_func(uint8_t *, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    static const uint8_t k840[] = {0x90, 0x50, 0x00, 0x08, 0x04, 0x00, 0xFF};
    static const uint8_t k792[] = {0x90, 0x50, 0x00, 0x07, 0x09, 0x02, 0xFF};
    // Both answers carry the frequency as one decimal digit per byte, 08 04 00 or 07 09 02. They
    // must stay equally long, because sizeof k840 is used for either.
    send_by_net(content, krv_exists("/dev/cpu_freq_840") ? k840 : k792, sizeof k840);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

int net_visca_lens_correct_query_func(uint8_t *, net_reply_content_t *content)
{
    static const char *const kFile = "/data/iris_data.dat";
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    bool there = krv_exists(kFile);
    if (there)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s File exists\n", kFile);
    else
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s File does not exist\n", kFile);
    net_value_reply(content, there ? 0x02 : 0x03);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

// ---------------------------------------------------------------- outputs and the display

// 81 11 30 00 pp FF: pp 00 HDMI only, any other value SDI only; the pipeline restarts for
// the new output. With both outputs on, or the output already chosen, nothing happens.
int net_visca_test_vo_output_func(uint8_t *frame, net_reply_content_t *)
{
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    int m = get_show_flag();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "net_visca_test_vo_output_func!!\n");
    if (m == 2)
        return VISCA_REPLY_NONE;
    // In the show flag 1 stands for HDMI, 0 for SDI and 2 for both, so operand 00 maps to 1.
    int t = frame[4] == 0x00 ? 1 : 0;
    if (m == t)
        return VISCA_REPLY_NONE;
    // The new output is stored before the restart so that the pipeline comes up with it. The
    // restart is given m, the previous output, which can no longer be read from the configuration
    // at that point.
    g_media_config.gConfig_show_flag = t;
    if (get_video_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ldc control by poly feature lens:clear\n");
        krv_cmd_run({"/usr/local/bin/test_ldc", "-c", "0", "--clear"});
    }
    net_video_pipeline_restart(m);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_lcd_en_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd val:%d\n", frame[4]);
    // The flag has the opposite sense to the command: it says the display is off, so 02 (on)
    // clears it and 03 (off) sets it.
    if (frame[4] == 0x02) {
        clear_oled_dis_off_flag();
    } else if (frame[4] == 0x03) {
        set_oled_dis_off_flag();
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:invalid param\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---------------------------------------------------------------- boot loader and Dante

int net_visca_raze_upgrade_uboot_cmd_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    // The gateway and the automatic download switch must both be written before the reboot, as the
    // boot loader acts on them at the next start. No reply code is returned for this command.
    krv_cmd_run({"/usr/local/bin/upgrade_partition", "--lan_gw", NET_UPGRADE_LAN_GATEWAY});
    sleep_ms(100);
    krv_cmd_run({"/usr/local/bin/upgrade_partition", "--auto_dl", "1"});
    sleep_ms(100);
    krv_cmd_run({"reboot", "-f"});
    return VISCA_REPLY_NONE;
}

void set_dante_video_hd_conf(void)
{
    static const char *const kLines[] = {
        "profile = \"highprofile\"", "vinorm = \"IMG_1080P60\"", "protocol_1 = \"H264\"",
        "size_1 = PIC_HD1080",       "fps_1 = \"60\"",            "bps_1 = \"10240\"",
        "gop_1 = \"20\"",            "rcmode_1 = \"CBR\"",        "ndi_mode = \"dante\"",
    };
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: set_NDI_mode_HD\n");
    for (const char *line : kLines) {
        // Each setting travels as its own message with a 10 ms gap, so the nine lines take at
        // least 90 ms.
        settings_line(line);
        sleep_ms(10);
    }
}

// 81 0A 11 A8 00 pp FF: Dante mode on (01) or off (00); a change reboots the camera.
int net_visca_set_dante_switch_func(uint8_t *frame, net_reply_content_t *)
{
    int pp = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get set_dante_switch cmd val:%d\n", pp);
    if (pp == 0x00) {
        // The flag file is the record of the mode. Asking for the mode already in force is refused
        // here, which avoids a needless reboot and leaves the current configuration files alone.
        if (!krv_exists(DANTE_FLAG)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "dante already off\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        std::error_code ec;
        std::filesystem::remove_all(krv_path(DANTE_FLAG), ec);
        // Leaving Dante mode puts the backup video and audio settings back over the current ones,
        // before the reboot so that the next start reads them.
        copy_conf("/home/conf_backup/video.conf", "/data/video.conf");
        copy_conf("/home/conf_backup/audio.conf", "/data/audio.conf");
        wdt_reboot_func(2);
    }
    if (pp == 0x01) {
        if (krv_exists(DANTE_FLAG)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "dante already on\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
        krv_touch(DANTE_FLAG);
        set_dante_video_hd_conf();
        wdt_reboot_func(2);
    }
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:invalid param\n");
    return VISCA_REPLY_NOT_EXECUTABLE;
}

void net_command_device_test_reset(void)
{
    // Only the set marks are cleared; the old contexts remain in memory but are not used while set
    // is false.
    for (requester_t *r : {&g_osd_language, &g_usb_version}) {
        std::lock_guard<std::mutex> hold(r->mutex);
        r->set = false;
    }
}
