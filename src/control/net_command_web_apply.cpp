// The web apply command: after a web program rewrote a configuration file it sends
// 81 0A 01 04 1D ss [sub] FF, and the group ss is re-read here. Only what changed restarts:
// the video group picks a live encoder update, an encoder-only restart or a full pipeline
// restart; the network group re-reads each service's keys and restarts that service alone.
// The overlay apply 81 0A 0B 05 01 01 FF re-reads the overlay settings.
#include "control/net_command_handlers.h"
#include "control/net_video_restart.h"
#include "control/net_web_apply.h"

#include "audio/krv_audio_start.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "config/send_web_sync_by_udp.h"
#include "control/net_command_lens.h"
#include "core/main_app.h"
#include "gb28181/gb28181_service.h"
#include "image/image_service.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "sample_parameter_base_accessor.h"
#include "stream/rtmp/rtmp_link.h"
#include "ptz/person_track/person_track.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Turns an apply frame into a re-read of settings and a restart no wider than the difference calls
// for. The entry handler waits, flushes the disk and branches on byte 5; image and network also
// look at byte 6. Two branches work by comparison, so their call order matters: video holds the
// show flag from before the parse against the one after it, and GB/T 28181 holds a saved copy of
// its settings against the reloaded ones. Results are VISCA reply codes, and VISCA_REPLY_NONE also
// covers requests that were ignored.
#define LOG_TAG "net_visca"
#define VIDEO_CONF "/data/video.conf"

// Outcome of the latest gb28181_process call: 1 when the settings differed and the service was
// restarted, otherwise 0. Nothing here clears it after the restart; the next call recomputes it.
int gsipserver_NeedReboot = 0;

namespace {

// Values of frame byte 5. GROUP_NONE is accepted and does nothing, which keeps it apart from
// unknown values, which are logged.
enum {
    GROUP_VIDEO = 0x01,
    GROUP_AUDIO = 0x02,
    GROUP_IMAGE = 0x03,
    GROUP_NETWORK = 0x04,
    GROUP_NONE = 0x14,
    GROUP_NDI = 0x15,
    GROUP_DEVINFO = 0x16,
    GROUP_TRACK = 0x17,
    GROUP_POSLIMIT = 0x18,
};

// Sent after a live video update, after a full restart, and for image applies with no page or with
// page 03. The encoder-only path does not send it.
const uint8_t kSettingsSave[6] = {0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF};
const uint8_t kGainReset[9] = {0x81, 0x01, 0x04, 0x4C, 0x00, 0x00, 0x00, 0x02, 0xFF};

// v is 0 for HDMI and 1 for SDI, so HDMI travels as 81 0A 11 70 00 FF. The configuration uses 1
// for HDMI, so callers must translate first.
void output_select(int v)
{
    const uint8_t frame[6] = {0x81, 0x0A, 0x11, 0x70, (uint8_t)v, 0xFF};
    net_lens_write_mcu(frame, sizeof frame);
}

// ---- video ----

enum video_path { VIDEO_LIVE, VIDEO_ENCODER_ONLY, VIDEO_FULL };

// The pending values of the re-read file against the running ones.
video_path choose_video_path(int old_show)
{
    const media_config_t &c = g_media_config;
    bool encoder_changed = false;
    // Both encoder streams are compared, and a difference in either one is enough. The profile is
    // a single value shared by them, so it is checked outside the loop.
    for (int i = 0; i < 2; i++)
        encoder_changed |= c.gConfig_size[i] != c.gConfig_size_cur[i] ||
                           c.gConfig_frameRate[i] != c.gConfig_frameRate_cur[i] ||
                           c.gConfig_enType[i] != c.gConfig_enType_cur[i];
    encoder_changed |= c.gConfig_profile != c.gConfig_profile_cur;
    // old_show has to be read before the file is parsed; taken afterwards it would equal
    // get_show_flag() and a changed show flag would go unnoticed.
    bool output_changed = c.gConfig_hdmi_sdi != c.gConfig_hdmi_sdi_cur || get_show_flag() != old_show;
    bool format_changed = get_cur_video_format() != get_video_format_for_stm32();
    bool usb = get_usb_video_changed_flag() == 1;
    // The widest restart wins: a new frame rate alone gives VIDEO_ENCODER_ONLY, but the same frame
    // rate together with an HDMI/SDI change gives VIDEO_FULL.
    if (output_changed || format_changed || usb)
        return VIDEO_FULL;
    return encoder_changed ? VIDEO_ENCODER_ONLY : VIDEO_LIVE;
}

// Applies a change that needs no restart. This path is also taken when nothing differs, so
// applying an unchanged file still sends the output selection and the save frame.
void video_live_update(void)
{
    int v;
    if (parse_video_sdi_hdmi(VIDEO_CONF) == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "set vo to hdmi\n");
        v = 0;
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "set vo to sdi\n");
        v = 1;
    }
    output_select(v);
    // Leaves 100 ms between the output selection and the save frame, which go down the same line.
    usleep(100 * 1000);
    net_lens_write_mcu(kSettingsSave, sizeof kSettingsSave);
    // The values are re-read before the judge calls, which then update frame rate, frame interval,
    // bit rate and rate control one by one.
    parse_video_real_config(VIDEO_CONF);
    judge_frameRate_update();
    judge_frameInterval_update();
    judge_bitRate_update();
    judge_rcMode_update();
}

void video_full_restart(int old_show)
{
    int show = get_show_flag();
    // With show flag 2 no output selection is sent; the restart and the save frame still follow.
    if (show != 2) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "show flg %d visca %d\n", show, g_media_config.gConfig_hdmi_sdi_cur);
        output_select(g_media_config.gConfig_hdmi_sdi_cur == 1 ? 0 : 1);
    }
    net_video_full_restart(old_show);
    net_lens_write_mcu(kSettingsSave, sizeof kSettingsSave);
}

// Picks the narrowest sufficient path and returns -1 only when the encoder-only restart fails. The
// full restart's outcome is not reflected in the result.
int video_apply(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video apply\n");
    usleep(100 * 1000);
    // A restart must not run into an image reset, so the request is dropped without a reply and
    // the file is not parsed; it has to be sent again to take effect.
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    // Must stay ahead of the parse: this is the "before" value that choose_video_path compares
    // with.
    int old_show = get_show_flag();
    parse_video_cur_parse(VIDEO_CONF);
    int result = VISCA_REPLY_NONE;
    switch (choose_video_path(old_show)) {
    case VIDEO_LIVE:
        video_live_update();
        break;
    case VIDEO_ENCODER_ONLY:
        // The encoder restart follows the parse so that it runs with the new values already
        // loaded.
        parse_video_config(VIDEO_CONF);
        if (net_video_encoder_restart() < 0)
            result = -1;
        break;
    case VIDEO_FULL:
        video_full_restart(old_show);
        break;
    }
    // Runs after each of the three paths, a failed encoder restart included, as soon as one of the
    // two RTMP links is enabled.
    if (g_media_config.gConfig_rtmp_enable[0] == 1 || g_media_config.gConfig_rtmp_enable[1] == 1)
        set_rtmp_restart_flag(1);
    return result;
}

// ---- audio and image ----

int audio_apply(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio apply\n");
    // Only a result of 1 restarts audio; any other value, an error code included, leads to the
    // volume update alone.
    if (parse_audio_config("/data/audio.conf") == 1) {
        KRV_AUDIO_RESTART();
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "only change volume\n");
        krv_set_audio_volume();
    }
    return VISCA_REPLY_NONE;
}

// Log text for an image page, indexed directly by the page byte, so the order of the array is part
// of the protocol: 0x00 is "image focus" and 0x0A "menu restore default". From 0x0B on the result
// is null and the caller logs no label.
const char *image_label(uint8_t ii)
{
    static const char *const kLabels[] = {"image focus",   "image exposure",          "image color",
                                          "image image",   "image noise reduction",   "image style",
                                          "image other",   "menu ptz",                "menu setup",
                                          "menu communication setup", "menu restore default"};
    return ii < sizeof kLabels / sizeof kLabels[0] ? kLabels[ii] : nullptr;
}

// The exposure page's reset in manual and shutter priority: gain 2, iris 12, shutter 5.
int exposure_page_reset(void)
{
    int mode = krv_get_exposure_mode();
    // In other exposure modes nothing is touched and the caller carries on as usual.
    if (mode != 3 && mode != 10)
        return VISCA_REPLY_NONE;
    net_lens_write_mcu(kGainReset, sizeof kGainReset);
    net_lens_write_usb(kGainReset, sizeof kGainReset);
    // The stored gain is set before the sensor is written, so after a sensor error it already
    // reads 2 while iris and shutter keep their old values.
    set_krv_exposure_manual_gain(2);
    if (krv_set_sensor_gain(get_iav_fd(), 2) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_sensor_gain error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    isp_iris(12);
    set_krv_exposure_shutter(5);
    if (krv_set_auto_shutter_time(5) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mw_set_shutter_time error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_NONE;
}

// Handles 81 0A 01 04 1D 03 ii xx FF, where ii is the page and xx its argument. When ii is itself
// the terminator FF, the request only saves the settings.
int image_apply(const uint8_t *frame)
{
    uint8_t ii = frame[6];
    if (ii == 0xFF) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image apply\n");
        net_lens_write_mcu(kSettingsSave, sizeof kSettingsSave);
        return VISCA_REPLY_NONE;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "image apply, cmd[6]=0x%x, cmd[7]=0x%x\n", ii, frame[7]);
    if (const char *label = image_label(ii))
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", label);
    // Page 01 with argument 2 is the exposure reset. If it fails, its error is returned and the
    // frame is not passed on to the microcontroller.
    if (ii == 0x01 && frame[7] == 2) {
        int r = exposure_page_reset();
        if (r != VISCA_REPLY_NONE)
            return r;
    }
    if (ii == 0x03)
        net_lens_write_mcu(kSettingsSave, sizeof kSettingsSave);
    // The frame goes on unchanged, at the fixed nine-byte length of the layout with page and
    // argument.
    net_lens_write_mcu(frame, 9);
    return VISCA_REPLY_NONE;
}

// ---- network ----

void rtmp_restart(void)
{
    update_netport_rtmp_enable(-1, -1);
    // Points into the live configuration, so it is read only after the update call above.
    const int32_t *enable = g_media_config.gConfig_rtmp_enable;
    for (int link = 0; link < 2; link++)
        if (enable[link] == 1)
            set_rtmp_link_func(link, 0);
    // Enabled links are stopped first and get 100 ms before the restart. With enable values 1 and
    // 0 the calls are (0, 0), the pause, (0, 1), (1, 0); a disabled link thus gets its 0 only in
    // the second round.
    usleep(100 * 1000);
    set_rtmp_link_func(0, enable[0]);
    set_rtmp_link_func(1, enable[1]);
}

// The snapshot must come before the reload. Taken after it, old and new values would be identical
// and gb28181_process would never restart the service.
void gb28181_apply(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "netport gb28181 apply\n");
    get_gb28181_settings();
    reload_netport_28181_config();
    gb28181_process();
}

// One network page: its sub byte, an optional log text and an optional action. Either pointer may
// be null, and network_apply checks both.
struct network_step_t {
    uint8_t sub;
    const char *log;
    void (*run)(void);
};

// Table order is execution order when all pages are applied. The IP and port rows have no action
// here and are only logged. The lambdas capture nothing, which lets them convert to plain function
// pointers.
const network_step_t kNetworkSteps[] = {
    {0x01, "netport ip apply", nullptr},
    {0x02, "netport port apply", nullptr},
    {0x03, "netport rtmp apply", rtmp_restart},
    {0x04, "netport srt apply", [] { krv_parse_valid_netport_srt_config(); }},
    {0x05, "netport rtsp apply", [] { parse_netport_config("/data/netport.conf"); }},
    {0x06, "netport onvif apply", [] { krv_parse_valid_netport_onvif_config(); }},
    {0x07, "netport multicast apply", [] { krv_parse_valid_netport_multicast_config(); }},
    {0x08, "netport ntp apply", [] { krv_parse_valid_netport_ntp_config(); }},
    {0x09, nullptr, gb28181_apply}, // logs itself
    {0x0A, "netport freed apply", [] { krv_parse_valid_netport_freed_config(); }},
};

int network_apply(uint8_t sub)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "netport apply\n");
    for (const network_step_t &step : kNetworkSteps) {
        // A frame without a sub byte has its terminator FF in this place, and that selects every
        // row. A value matching no row, such as 0x0B, does nothing.
        if (sub != step.sub && sub != 0xFF)
            continue;
        if (step.log)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", step.log);
        if (step.run)
            step.run();
    }
    return VISCA_REPLY_NONE;
}

// ---- tracking and position limits ----

int track_apply(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd 0x17\n");
    // Movement is stopped, with 100 ms to settle, before the tracking settings change.
    send_ptz_stop_cmd();
    usleep(100 * 1000);
    // While this flag file exists tracking stays off: the setting in track.conf is forced back to
    // "0", whatever the web page wrote, and the file is not parsed.
    if (access(krv_cpath("/data/disable_track_fun_flag"), F_OK) == 0) {
        update_conf_2("/data/track.conf", "common.track =", "common.track = \"0\"");
        sync();
        return VISCA_REPLY_NONE;
    }
    if (parse_track_conf_thread() != 0)
        return VISCA_REPLY_NOT_EXECUTABLE;
    return VISCA_REPLY_NONE;
}

int position_limit_apply(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd 0x18\n");
    // As in track_apply, the stop command and a pause come before the new limits are read.
    send_ptz_stop_cmd();
    usleep(100 * 1000);
    parse_poslim_conf();
    return VISCA_REPLY_NONE;
}

// ---- GB/T 28181 snapshot ----

enum { GB_SETTINGS = 11, GB_VALUE_MAX = 168 };

// Owned copies of the settings as they were before a reload. They start out empty, so a comparison
// made before the first snapshot reports a change as soon as one setting has text.
std::string g_gb_snapshot[GB_SETTINGS];

// The eleven settings in the snapshot's order; false when any is missing.
bool current_gb28181_settings(const char *out[GB_SETTINGS])
{
    // Hands out pointers into the configuration, not copies, so they should be used before the
    // next reload. On false, out may be partly filled.
    const media_config_t &c = g_media_config;
    const char *values[GB_SETTINGS] = {
        c.gConfig_sipserver_en,          c.gConfig_sipserver_domainname, c.gConfig_sipserver_id,
        c.gConfig_sipserver_ipaddr,      c.gConfig_sipserver_port,       c.gConfig_sipdevice_ipc_id,
        c.gConfig_sipdevice_ipc_pw,      c.gConfig_sipdevice_ipc_alarm_id, c.gConfig_sipdevice_reg_expiry,
        c.gConfig_sip_protocol_str,      c.gConfig_sip_stream_channels,
    };
    for (int i = 0; i < GB_SETTINGS; i++) {
        if (!values[i])
            return false;
        out[i] = values[i];
    }
    return true;
}

} // namespace

// Takes the snapshot. All pointers are checked before the first copy, so a failure returns -1 and
// leaves the previous snapshot whole.
int get_gb28181_settings(void)
{
    const char *values[GB_SETTINGS];
    if (!current_gb28181_settings(values)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "get_gb28181_settings NULL!\n");
        return -1;
    }
    for (int i = 0; i < GB_SETTINGS; i++)
        g_gb_snapshot[i].assign(values[i], strnlen(values[i], GB_VALUE_MAX));
    return 0;
}

// Returns 1 at the first difference from the snapshot, 0 when all are equal and -1 when a setting
// is null. It does not update the snapshot.
int gb28181_settings_changed(void)
{
    const char *values[GB_SETTINGS];
    if (!current_gb28181_settings(values)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "gb28181 NULL POINT!\n");
        return -1;
    }
    for (int i = 0; i < GB_SETTINGS; i++) {
        // Both sides are cut at GB_VALUE_MAX; without the same cut here, an unchanged
        // 200-character value would differ from its own 168-character copy.
        if (g_gb_snapshot[i] != std::string(values[i], strnlen(values[i], GB_VALUE_MAX))) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "gb28181 gb28181 settings changed!\n");
            return 1;
        }
    }
    return 0;
}

int gb28181_process(void)
{
    // Only 1 counts as a change; the -1 for a null setting becomes 0 and causes no restart.
    gsipserver_NeedReboot = gb28181_settings_changed() == 1 ? 1 : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gsipserver_NeedReboot=%d \n", gsipserver_NeedReboot);
    if (gsipserver_NeedReboot == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_sipserver_en:%s\n", g_media_config.gConfig_sipserver_en);
        restart_gb28181();
    }
    return 0;
}

int net_visca_web_apply_button_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t group = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_web_apply_button_func val=%d command[6]=%d\n", group, frame[6]);
    // Gives the web program a second to finish writing, then flushes the file to storage before it
    // is read. The caller is blocked for that time.
    krv_delay_s(1);
    sync();
    switch (group) {
    case GROUP_VIDEO: return video_apply();
    case GROUP_AUDIO: return audio_apply();
    case GROUP_IMAGE: return image_apply(frame);
    case GROUP_NETWORK: return network_apply(frame[6]);
    case GROUP_NONE: return VISCA_REPLY_NONE;
    case GROUP_NDI: krv_parse_valid_ndisdk_config(1); return VISCA_REPLY_NONE;
    case GROUP_DEVINFO: krv_parse_valid_devinfo_config(1); return VISCA_REPLY_NONE;
    case GROUP_TRACK: return track_apply();
    case GROUP_POSLIMIT: return position_limit_apply();
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "don't define\n");
        return VISCA_REPLY_NONE;
    }
}

// Shares the wait and flush of the web apply, but answers with acknowledgement and completion
// where a successful web apply stays silent.
int net_visca_web_overlay_apply_button_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "overlay apply\n");
    krv_delay_s(1);
    sync();
    reload_overlay_config();
    return VISCA_REPLY_ACK_COMPLETION;
}
