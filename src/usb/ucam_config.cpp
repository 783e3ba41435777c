/*
 * Loads the USB device settings from an INI file into file-level records that other code reads
 * through const pointers. iniparser_ucam_config drives the work: the serial number first, then the
 * UCAM, UAC and UVC sections, then the four stream sections, stopping at the first required key
 * that is missing. The ready flag is set only after the whole parse succeeds, so a failed load can
 * leave records partly filled and the next call parses again. No lock guards the records or the
 * flag, so loading has to finish before other threads read them.
 */
#include "usb/ucam_config.h"

#include "krv_path.h"
#include "ucam_log.h"

#include <iniparser.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// fmt has to be a string literal, because the line and function prefix is joined to it by literal
// concatenation. The ## drops the comma when no arguments follow.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

ucam_dev_config_t g_dev;
ucam_uac_config_t g_uac;
uvc_stream_config_t g_streams[4];
// Positional initialisation: the 3 lands in pu_unit_id, and the order must follow the struct. The
// four pointers aim at g_streams, so filling an array slot is at once visible through this record.
ucam_uvc_config_t g_uvc = {0, 0, 0, 0, 3, 0, 0, &g_streams[0], &g_streams[1], &g_streams[2], &g_streams[3]};
int g_ready = 0;

// Parallel to g_streams: the section at index i fills slot i, which g_uvc exposes as c1_s1, c1_s2,
// c2_s1 and c2_s2 in that order.
const char *const kStreamSections[4] = {"UVC_C1_S1", "UVC_C1_S2", "UVC_C2_S1", "UVC_C2_S2"};

// A required integer key: false (with the library's text) when missing or -1.
bool need(dictionary *ini, const std::string &key, int *out)
{
    int v = iniparser_getint(ini, key.c_str(), -1);
    // -1 is also the default handed to the library, so an absent key and a literal -1 look the
    // same. *out keeps its old value on this path.
    if (v == -1) {
        LOGE("iniparser_getint fail\n");
        return false;
    }
    *out = v;
    return true;
}

// Falls back without logging; a literal -1 in the file also selects the fallback.
int opt(dictionary *ini, const std::string &key, int fallback)
{
    int v = iniparser_getint(ini, key.c_str(), -1);
    return v == -1 ? fallback : v;
}

// Clearing all 64 bytes first and copying at most 63 guarantees a terminator and leaves no old
// text behind a shorter new one. A 70-character text is cut to 63; a null text gives an empty
// string.
void copy_text(char out[64], const char *text)
{
    memset(out, 0, 64);
    if (text)
        strncpy(out, text, 63);
}

// The library's string belongs to the dictionary, so it is copied out here before the dictionary
// is freed.
bool read_text(dictionary *ini, const char *key, char out[64])
{
    const char *s = iniparser_getstring(ini, key, nullptr);
    if (!s) {
        LOGE("iniparser_getstring fail\n");
        return false;
    }
    copy_text(out, s);
    return true;
}

// Best effort: every failure ends in a log line or silence, never in an error for the caller, and
// serial_number then keeps its previous content.
void read_serial_number()
{
    const std::string path = krv_path("/data/serial_number.ini");
    dictionary *sn = iniparser_load(path.c_str());
    if (!sn) {
        LOGE("can not open %s\n", "serial_number.ini");
        // The factory copy, copied by a library call (no shell).
        std::error_code ec;
        std::filesystem::copy_file(krv_path("/home/serial_number.ini"), path,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            LOGE("copy serial_number.ini fail: %s\n", ec.message().c_str());
        // The half-second wait happens even when the copy failed, so a missing serial file delays
        // the whole configuration load by that much.
        usleep(500 * 1000);
        sn = iniparser_load(path.c_str());
        if (!sn) {
            LOGE("can not open %s\n", "serial_number.ini");
            return;
        }
    }
    const char *s = iniparser_getstring(sn, "SN:serial_number", nullptr);
    if (s) {
        copy_text(g_dev.serial_number, s);
        LOGI("str:%s usb_serial_number:%s\n", s, g_dev.serial_number);
    }
    iniparser_freedict(sn);
}

// Values go straight into g_dev as they are read, so a missing key leaves the fields before it
// already changed.
bool read_ucam(dictionary *ini)
{
    int v;
    if (!need(ini, "UCAM:chip_id", &v)) return false;
    g_dev.chip_id = (uint32_t)v;
    // ids and id_keys are matched by index, so an entry has to be added or moved in both. The cast
    // keeps the low 16 bits: 0x12345 would be stored as 0x2345.
    uint16_t *const ids[] = {&g_dev.usb_vid, &g_dev.usb_pid, &g_dev.usb_dfu_pid, &g_dev.usb_bcd};
    const char *const id_keys[] = {"UCAM:usb_vid", "UCAM:usb_pid", "UCAM:usb_dfu_pid", "UCAM:usb_bcd"};
    for (int i = 0; i < 4; i++) {
        if (!need(ini, id_keys[i], &v)) return false;
        *ids[i] = (uint16_t)v;
    }
    if (!read_text(ini, "UCAM:usb_vendor_strings", g_dev.vendor)) return false;
    if (!read_text(ini, "UCAM:usb_product_strings", g_dev.product)) return false;
    // Each key sits beside its field, so the order here is free. Values are narrowed to a byte but
    // not reduced to 0 or 1: a 2 in the file stays 2.
    struct { const char *key; uint8_t *field; } switches[] = {
        {"usb_speed_max", &g_dev.usb_speed_max}, {"dfu_enable", &g_dev.dfu_enable},
        {"uvc_enable", &g_dev.uvc_enable}, {"uac_enable", &g_dev.uac_enable},
        {"hid_krv_enable", &g_dev.hid_krv_enable}, {"hid_custom_enable", &g_dev.hid_custom_enable},
        {"usb_rndis_enable", &g_dev.usb_rndis_enable}, {"usb_serial_enable", &g_dev.usb_serial_enable},
        {"usb_storage_enable", &g_dev.usb_storage_enable}, {"uvc_s2_enable", &g_dev.uvc_s2_enable},
        {"uvc_c2_v150_enable", &g_dev.uvc_c2_v150_enable}, {"win7_usb3_enable", &g_dev.win7_usb3_enable},
        {"reset_usb_sn_enable", &g_dev.reset_usb_sn_enable}};
    for (auto &s : switches) {
        if (!need(ini, std::string("UCAM:") + s.key, &v)) return false;
        *s.field = (uint8_t)v;
    }
    return true;
}

// Only the two enable switches and the microphone rate are required; the other keys have defaults
// and cannot make the load fail.
bool read_uac(dictionary *ini)
{
    int v;
    if (!need(ini, "UAC:uac_mic_enable", &v)) return false;
    g_uac.mic_enable = (uint8_t)v;
    if (!need(ini, "UAC:uac_speak_enable", &v)) return false;
    g_uac.speak_enable = (uint8_t)v;
    if (!need(ini, "UAC:uac_samplepsec", &v)) return false;
    g_uac.mic_samplepsec = v;
    // The microphone rate must be read before this line because it is the speaker's fallback: with
    // uac_samplepsec at 48000 and no speaker key, both become 48000.
    g_uac.speak_samplepsec = opt(ini, "UAC:uac_speak_samplepsec", g_uac.mic_samplepsec);
    struct { const char *key; int fallback; int *out; } logged[] = {
        {"mic_channels", 2, nullptr}, {"speak_channels", 2, nullptr},
        {"mic_mode", 1, &g_uac.mic_mode}, {"speak_mode", 0, &g_uac.speak_mode}};
    int ch[2];
    // The channel fields are bytes while out points to an int, so these two values land in ch and
    // are narrowed after the loop.
    logged[0].out = &ch[0];
    logged[1].out = &ch[1];
    for (auto &k : logged) {
        int got = iniparser_getint(ini, (std::string("UAC:") + k.key).c_str(), -1);
        if (got == -1) {
            got = k.fallback;
            LOGE("iniparser_getint %s fail, set to default:%d\n", k.key, k.fallback);
        }
        *k.out = got;
    }
    g_uac.mic_channels = (uint8_t)ch[0];
    g_uac.speak_channels = (uint8_t)ch[1];
    g_uac.mic_start_delay = (uint8_t)opt(ini, "UAC:mic_start_delay", 2);
    g_uac.mic_delay = (uint8_t)opt(ini, "UAC:mic_delay", 1);
    g_uac.speak_start_delay = (uint8_t)opt(ini, "UAC:speak_start_delay", 2);
    g_uac.speak_delay = (uint8_t)opt(ini, "UAC:speak_delay", 1);
    g_uac.mic_format = g_uac.speak_format = 2; // SND_PCM_FORMAT_S16_LE
    g_uac.mic_period_ms = opt(ini, "UAC:mic_period_ms", 10);
    g_uac.speak_period_ms = opt(ini, "UAC:speak_period_ms", 10);
    return true;
}

const char *const kCtKeys[16] = {
    "uvc_ct_scanning_mode_en", "uvc_ct_ae_mode_en", "uvc_ct_ae_priority_en",
    "uvc_ct_exposure_time_absolute_en", "uvc_ct_exposure_time_relative_en", "uvc_ct_focus_absolute_en",
    "uvc_ct_focus_relative_en", "uvc_ct_focus_auto_en", "uvc_ct_iris_absolute_en", "uvc_ct_iris_relative_en",
    "uvc_ct_zoom_absolute_en", "uvc_ct_zoom_relative_en", "uvc_ct_pantilt_absolute_en",
    "uvc_ct_pantilt_relative_en", "uvc_ct_roll_absolute_en", "uvc_ct_roll_relative_en"};
// Bit position in ct_bmControls for the key at the same index in kCtKeys. Focus auto, at index 7,
// goes to bit 17, so the later keys sit one bit below their index: iris absolute, at index 8, is
// bit 7.
const int kCtBits[16] = {0, 1, 2, 3, 4, 5, 6, 17, 7, 8, 9, 10, 11, 12, 13, 14};
// Here the index itself is the bit number in pu_bmControls, so reordering the names would switch
// on the wrong controls.
const char *const kPuKeys[16] = {
    "uvc_pu_brightness_en", "uvc_pu_contrast_en", "uvc_pu_hue_en", "uvc_pu_saturation_en",
    "uvc_pu_sharpness_en", "uvc_pu_gamma_en", "uvc_pu_white_balance_temperature_en",
    "uvc_pu_white_balance_component_en", "uvc_pu_backlight_compensation_en", "uvc_pu_gain_en",
    "uvc_pu_power_line_frequency_en", "uvc_pu_hue_auto_en", "uvc_pu_white_balance_temperature_auto_en",
    "uvc_pu_white_balance_component_auto_en", "uvc_pu_digital_multiplier_en",
    "uvc_pu_digital_multiplier_limit_en"};

bool read_uvc(dictionary *ini)
{
    int v;
    if (!need(ini, "UVC:uvc_video_stream_max", &v)) return false;
    g_uvc.uvc_video_stream_max = (uint8_t)v;
    if (!need(ini, "UVC:s1_to_s2_entity_id_c1", &v)) return false;
    g_uvc.s1_to_s2_entity_id_c1 = (uint8_t)v;
    if (!need(ini, "UVC:s1_to_s2_entity_id_c2", &v)) return false;
    g_uvc.s1_to_s2_entity_id_c2 = (uint8_t)v;
    // Read without need() because its absence is only logged and replaced by 0, not treated as a
    // failed load.
    v = iniparser_getint(ini, "UVC:usb3_isoc_win7_mode", -1);
    if (v == -1) {
        LOGE("iniparser_getint fail\n");
        v = 0;
    }
    g_uvc.usb3_isoc_win7_mode = (uint8_t)v;
    // The masks are built in locals and stored after all 32 keys were found, so a missing key
    // leaves the old masks in place. With only ae_mode and focus_auto enabled, ct is 1<<1 | 1<<17
    // = 0x20002.
    uint32_t ct = 0;
    for (int i = 0; i < 16; i++) {
        if (!need(ini, std::string("UVC:") + kCtKeys[i], &v)) return false;
        if (v)
            ct |= 1u << kCtBits[i];
    }
    uint32_t pu = 0;
    for (int i = 0; i < 16; i++) {
        if (!need(ini, std::string("UVC:") + kPuKeys[i], &v)) return false;
        if (v)
            pu |= 1u << i;
    }
    g_uvc.ct_bmControls = ct;
    g_uvc.pu_bmControls = (uint16_t)pu;
    g_uvc.pu_unit_id = 3;
    return true;
}

// Builds the record in n and assigns it to *s at the end, so a section with a missing required key
// leaves its slot as it was.
bool iniparser_uvc_config(dictionary *ini, const char *section, uvc_stream_config_t *s)
{
    LOGI("%s iniparser_load\n", section);
    const std::string p = std::string(section) + ":";
    int v;
    uvc_stream_config_t n{};
// Expands to two statements and can return from the enclosing function, so it must not be the body
// of an unbraced if. It relies on ini, p, v and n being in scope.
#define REQ(key, field, T)                   \
    if (!need(ini, p + key, &v)) return false; \
    n.field = (T)v;
    REQ("uvc_ep_mode", uvc_ep_mode, uint8_t)
    REQ("uvc_protocol", uvc_protocol, uint16_t)
    REQ("resolution_width_min", resolution_width_min, uint32_t)
    REQ("resolution_height_min", resolution_height_min, uint32_t)
    REQ("resolution_width_max", resolution_width_max, uint32_t)
    REQ("resolution_height_max", resolution_height_max, uint32_t)
    REQ("fps_max", fps_max, uint32_t)
    n.fps_min = (uint32_t)opt(ini, p + "fps_min", 5);
    // The YUV limits default to the general ones, which therefore have to be read first. With
    // neither fps_min nor yuv_fps_min in the file, both end up as 5.
    n.yuv_resolution_width_min = (uint32_t)opt(ini, p + "yuv_resolution_width_min", (int)n.resolution_width_min);
    n.yuv_resolution_height_min = (uint32_t)opt(ini, p + "yuv_resolution_height_min", (int)n.resolution_height_min);
    n.yuv_resolution_width_max = (uint32_t)opt(ini, p + "yuv_resolution_width_max", (int)n.resolution_width_max);
    n.yuv_resolution_height_max = (uint32_t)opt(ini, p + "yuv_resolution_height_max", (int)n.resolution_height_max);
    n.yuv_fps_max = (uint32_t)opt(ini, p + "yuv_fps_max", (int)n.fps_max);
    n.yuv_fps_min = (uint32_t)opt(ini, p + "yuv_fps_min", (int)n.fps_min);
    // Among these keys, uvc_max_format_bufsize is given in units of 1024 bytes: 2048 in the file
    // becomes 2097152 in the record.
    REQ("uvc_yuy2_enable", uvc_yuy2_enable, uint8_t)
    REQ("uvc_nv12_enable", uvc_nv12_enable, uint8_t)
    REQ("uvc_mjpeg_enable", uvc_mjpeg_enable, uint8_t)
    REQ("uvc110_h264_enable", uvc110_h264_enable, uint8_t)
    REQ("uvc110_h265_enable", uvc110_h265_enable, uint8_t)
    REQ("uvc110_s2_h264_enable", uvc110_s2_h264_enable, uint8_t)
    REQ("uvc110_s2_h265_enable", uvc110_s2_h265_enable, uint8_t)
    REQ("uvc_max_format_bufsize", max_format_bufsize, uint32_t)
    n.max_format_bufsize *= 1024;
    REQ("uvc_max_queue_num", uvc_max_queue_num, uint8_t)
    REQ("uvc_venc_chn", uvc_venc_chn, uint8_t)
    REQ("uvc150_simulcast_en", uvc150_simulcast_en, uint8_t)
    REQ("uvc150_simulcast_stream_0_venc_chn", uvc150_simulcast_stream_0_venc_chn, uint8_t)
    REQ("uvc150_simulcast_stream_1_venc_chn", uvc150_simulcast_stream_1_venc_chn, uint8_t)
    REQ("uvc150_simulcast_stream_2_venc_chn", uvc150_simulcast_stream_2_venc_chn, uint8_t)
#undef REQ
    n.windows_hello_enable = (uint8_t)opt(ini, p + "windows_hello_enable", 0);
    *s = n;
    return true;
}

} // namespace

int iniparser_ucam_config(void)
{
    if (g_ready) {
        LOGI("ucam config already initialized\n");
        return 0;
    }
    dictionary *ini = iniparser_load(krv_path("/home/ucam_config.ini").c_str());
    if (!ini) {
        LOGE("can not open %s\n", "ucam_config.ini");
        return -1;
    }
    // Returns nothing to test: a device without a readable serial number still gets its
    // configuration.
    read_serial_number();
    // The && chain stops at the first failing section, and ok then keeps the stream loop from
    // starting.
    bool ok = read_ucam(ini) && read_uac(ini) && read_uvc(ini);
    for (int i = 0; ok && i < 4; i++) {
        if (!iniparser_uvc_config(ini, kStreamSections[i], &g_streams[i])) {
            LOGE("%s iniparser fail\n", kStreamSections[i]);
            LOGE("iniparser_uvc_config fail\n");
            ok = false;
        }
    }
    // Freed on success and failure alike; the records hold their own copies of the strings, so
    // nothing points into the dictionary afterwards.
    iniparser_freedict(ini);
    if (!ok)
        return -1;
    g_ready = 1;
    LOGI("iniparser_freedict\n");
    return 0;
}

int ucam_config_ready(void) { return g_ready; }
// These getters return addresses of static records, never null. Before a successful load the
// contents may be zero or partly filled, so check ucam_config_ready first.
const ucam_dev_config_t *ucam_dev_config(void) { return &g_dev; }
const ucam_uac_config_t *ucam_uac_config(void) { return &g_uac; }
const ucam_uvc_config_t *ucam_uvc_config(void) { return &g_uvc; }

// 0x1234 gives 1, 2 and 34. Nibbles above 9 are not rejected: a low byte of 0x1F gives 1 * 10 + 15
// = 25.
void ucam_bcd_version(uint16_t bcd, uint8_t out[3])
{
    out[0] = (uint8_t)((bcd >> 12) & 0x0F);
    out[1] = (uint8_t)((bcd >> 8) & 0x0F);
    out[2] = (uint8_t)(((bcd >> 4) & 0x0F) * 10 + (bcd & 0x0F));
}

// The device, audio and stream records are cleared in place, so pointers handed out earlier stay
// valid and show the cleared values.
void ucam_config_forget(void)
{
    g_ready = 0;
    g_dev = ucam_dev_config_t{};
    g_uac = ucam_uac_config_t{};
    for (auto &s : g_streams)
        s = uvc_stream_config_t{};
}
