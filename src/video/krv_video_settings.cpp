// Accessors of the per-stream encoder settings and of the audio, RTSP and output values,
// with their clamps; the video-format codes and the flags of the start and USB code.
#include "video/krv_video.h"
#include "video/mpp_hal_snap.h"

#include "krv_log.h"
#include "config/parse_config.h"

#include <atomic>
#include <cstring>

// Holds the values that the video start, the restart and the control code share. Stream settings
// live in g_media_config and are reached through a stream index that each accessor checks; setters
// limit the value, store it and mostly return what was stored. Format codes and run flags live in
// atomics of their own, since they belong to the running process and not to the configuration.
// Setters here change no pipeline: a value takes effect when a plan is built from it or when a
// caller applies it. save_applied_encode_settings records which stream values the pipeline was
// started with.
#define LOG_TAG "SOC"

namespace {

// A reference, not a copy: each write through it changes the global configuration at once.
media_config_t &C = g_media_config;

const int kDefaultFormat = 6; // 1080p30

// The code in use, as sent to the microcontroller. It can differ from the backup format: with SDI
// only, the first start turns code 19 into 0 here and keeps 19 as the backup.
std::atomic<int32_t> g_video_format_for_stm32{kDefaultFormat};
std::atomic<int32_t> g_cur_video_format{kDefaultFormat};
// The code as requested, before a default or an SDI-only replacement. A restart with a USB mode
// does not touch it.
std::atomic<int> g_backup_format{kDefaultFormat};
std::atomic<int> g_video_reset_flag{0};
// Written while the outputs are planned and read when the SDI is started; 1 selects the 3G start,
// other values the HD one.
std::atomic<int> g_sdi_rate_3g_flag{0};
// Guards the first media start: amb_media_Start refuses to run again while this is 1.
std::atomic<int> g_media_started{0};
std::atomic<int> g_usb_stream_enable{0};
std::atomic<int> g_usb_sub_stream_enable{0};
std::atomic<int> g_usb_encode_type{0};
std::atomic<int> g_usb_sub_encode_type{0};

// Stream indexes come from RTSP paths and network commands: anything but 0 and 1 is refused.
bool stream_ok(int i)
{
    if (i >= 0 && i < KRV_VIDEO_STREAMS)
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "stream index %d out of range\n", i);
    return false;
}

// The array reference fixes the length at two, which matches the two indexes stream_ok lets
// through. A refused index gives -1, so callers must not use the result as a size or a rate
// unchecked.
int read_field(const int32_t (&field)[2], int i)
{
    return stream_ok(i) ? field[i] : -1;
}

} // namespace

int set_bitrate(int i, int kbps)
{
    if (!stream_ok(i))
        return -1;
    if (kbps < 64)
        kbps = 64;
    else if (kbps > 1024000)
        kbps = 102400;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "bps:%d\n", kbps);
    return C.gConfig_bitRate[i] = kbps;
}

int get_bitrate(int i)
{
    return read_field(C.gConfig_bitRate, i);
}

// Zero and negative rates become 1, and there is no upper limit here. The stored rate also feeds
// the input rate chosen by a restart.
int set_framerate(int i, int fps)
{
    if (!stream_ok(i))
        return -1;
    if (fps <= 0)
        fps = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fps:%d\n", fps);
    return C.gConfig_frameRate[i] = fps;
}

int get_framerate(int i)
{
    return read_field(C.gConfig_frameRate, i);
}

// Keeps the interval between 1 and 1200: 5000 is stored as 1200 and 0 as 1.
int set_gop(int i, int n)
{
    if (!stream_ok(i))
        return -1;
    if (n > 1200)
        n = 1200;
    else if (n <= 0)
        n = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gop[%d]:%d\n", i, n);
    return C.gConfig_frameInterval[i] = n;
}

int get_gop(int i)
{
    return read_field(C.gConfig_frameInterval, i);
}

// Keeps the quality between 1 and 99, so 100 is stored as 99. The lower cap for 3840 x 2160 motion
// JPEG is applied when the plan is made, not here.
int set_qfactor(int i, int q)
{
    if (!stream_ok(i))
        return -1;
    if (q >= 100)
        q = 99;
    else if (q <= 0)
        q = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "qfactor_tmp:%d\n", q);
    return C.gConfig_Qfactor[i] = q;
}

int get_qfactor(int i)
{
    return read_field(C.gConfig_Qfactor, i);
}

// A mode outside 0 to 2 is ignored, and the return value is the mode still in force. A caller can
// compare it with its argument to see a refusal.
int set_rcMode(int i, int mode)
{
    if (!stream_ok(i))
        return -1;
    if (mode >= 0 && mode <= 2)
        C.gConfig_rcMode[i] = mode;
    return C.gConfig_rcMode[i];
}

int get_rcMode(int i)
{
    return read_field(C.gConfig_rcMode, i);
}

// Mode 0 is the constant bit rate one and gives 1, the others 0. A bad index gives -1, which a
// plain truth test would take for yes.
int get_cbr(int i)
{
    if (!stream_ok(i))
        return -1;
    return C.gConfig_rcMode[i] == 0 ? 1 : 0;
}

// The stream index is ignored because one profile serves both streams. Level 0 is stored as 1,
// levels 1 and 2 as they are, and others leave the profile unchanged; the result is 0 in each
// case.
int set_encode_level(int, int level)
{
    if (level == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "raze no suppot set baseline encode ,set defualt mainprofile\n");
        C.gConfig_profile = 1;
    } else if (level >= 1 && level <= 2) {
        // Level 3 (svc-t) is refused like any other: the encoder would refuse every stream.
        C.gConfig_profile = level;
    }
    return 0;
}

int get_encode_level(void)
{
    return C.gConfig_profile;
}

// Turns the setting's code into the payload number the rest of the program compares with, for
// example 4 into 265. An unlisted code such as 3 keeps the old type and still returns 0.
int set_config_enType(int i, int code)
{
    static const int kPayload[][2] = {{0, 269}, {1, 1002}, {2, 96}, {4, 265}};
    if (!stream_ok(i))
        return -1;
    for (const auto &p : kPayload)
        if (p[0] == code)
            C.gConfig_enType[i] = p[1];
    snap_main_wake(); // the snapshot thread captures continuously while both are H.265
    return 0;
}

int get_config_enType(int i)
{
    return read_field(C.gConfig_enType, i);
}

int get_encode_type(int i)
{
    return read_field(C.gConfig_enType, i);
}

// The buffer needs at least five bytes, four letters and the terminator, as no length is passed.
int get_encode_type_str(int i, char *buf)
{
    if (!stream_ok(i) || !buf)
        return -1;
    strcpy(buf, C.gConfig_enType[i] == 265 ? "H265" : "H264");
    return 0;
}

int get_config_size(int i)
{
    return read_field(C.gConfig_size, i);
}

int get_hdmi_sdi(void)
{
    return C.gConfig_hdmi_sdi;
}

// Changes the configured output only. The active choice is gConfig_show_flag, which the restart
// compares with this value after a forced USB mode.
int set_hdmi_sdi(int mode)
{
    return C.gConfig_hdmi_sdi = mode;
}

int get_audio_switch_flag(void)
{
    return C.gConfig_audio_switch;
}

int set_audio_switch_flag(int value)
{
    C.gConfig_audio_switch = value;
    return 0;
}

int get_audio_type(void)
{
    return C.gConfig_aeformat;
}

int get_input_volume_l(void)
{
    return C.gConfig_input_volume_l;
}

// Takes 554 or 1025 to 65535. Anything else, such as 80, is dropped silently and the old port
// stays.
void set_rtsp_port(int32_t port)
{
    if (port == 554 || (port >= 1025 && port <= 65535))
        C.gConfig_rtsp_port = port;
}

int get_rtsp_listen_port(void)
{
    return C.gConfig_rtsp_port;
}

int get_rtsp_auth_en(void)
{
    return C.gConfig_rtsp_auth_en;
}

// Only stores the code; telling the microcontroller is a separate call to send_format_to_arm,
// which reads it back.
int set_video_format_for_stm32(int32_t code)
{
    g_video_format_for_stm32 = code;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format %d\n", code);
    return 0;
}

int get_video_format_for_stm32(void)
{
    return g_video_format_for_stm32.load();
}

int set_cur_video_format(int32_t code)
{
    g_cur_video_format = code;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format %d\n", code);
    return 0;
}

int get_cur_video_format(void)
{
    return g_cur_video_format.load();
}

int get_backup_format(void)
{
    return g_backup_format.load();
}

int set_backup_format(int code)
{
    return g_backup_format = code;
}

int get_video_reset_flag(void)
{
    return g_video_reset_flag.load();
}

int set_video_reset_flag(int flag)
{
    return g_video_reset_flag = flag;
}

int get_sdi_rate_3g_flag(void)
{
    return g_sdi_rate_3g_flag.load();
}

void set_sdi_rate_3g_flag(int flag)
{
    g_sdi_rate_3g_flag = flag;
}

int get_media_started(void)
{
    return g_media_started.load();
}

void set_media_started(int flag)
{
    g_media_started = flag;
}

int get_usb_stream_enable(void)
{
    return g_usb_stream_enable.load();
}

int set_usb_stream_enable(int enable)
{
    return g_usb_stream_enable = enable;
}

int get_usb_sub_stream_enable(void)
{
    return g_usb_sub_stream_enable.load();
}

int set_usb_sub_stream_enable(int enable)
{
    return g_usb_sub_stream_enable = enable;
}

int get_usb_encode_type(void)
{
    return g_usb_encode_type.load();
}

int set_usb_encode_type(int type)
{
    return g_usb_encode_type = type;
}

int get_usb_sub_encode_type(void)
{
    return g_usb_sub_encode_type.load();
}

int set_usb_sub_encode_type(int type)
{
    return g_usb_sub_encode_type = type;
}

// Called at the beginning of a start or a restart, so the last values describe the settings the
// new pipeline is built from. Size and encoder type are not recorded.
void save_applied_encode_settings(void)
{
    for (int i = 0; i < KRV_VIDEO_STREAMS; i++) {
        C.last_bitRate[i] = C.gConfig_bitRate[i];
        C.last_rcMode[i] = C.gConfig_rcMode[i];
        C.last_frameInterval[i] = C.gConfig_frameInterval[i];
        C.last_frameRate[i] = C.gConfig_frameRate[i];
    }
}

// Puts back the process state only; the stream settings in g_media_config keep their values.
void krv_video_settings_reset(void)
{
    g_video_format_for_stm32 = kDefaultFormat;
    g_cur_video_format = kDefaultFormat;
    g_backup_format = kDefaultFormat;
    g_video_reset_flag = 0;
    g_sdi_rate_3g_flag = 0;
    g_media_started = 0;
    g_usb_stream_enable = 0;
    g_usb_sub_stream_enable = 0;
    g_usb_encode_type = 0;
    g_usb_sub_encode_type = 0;
}
