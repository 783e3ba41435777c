/*
 * Turns the audio settings into a capture and encoding configuration, starts or restarts the audio
 * path with it, and drives the codec controls. plan_from_settings holds the rules for type,
 * channels and rate; KRV_AUDIO_START builds on it and krv_audio_carried_form falls back on it, so
 * both give the same answer. A restart wraps the stop and start in a pause of the encoder pump,
 * then compares the form generation before and after to decide which outputs must begin again.
 * Volume text takes one of three conversions, chosen by the codec found.
 */
#include "audio/krv_audio_start.h"

#include "audio/krv_audio.h"
#include "audio/krv_pcm.h"
#include "codec_dev.h"
#include "config/parse_config.h"
#include "core/main_app.h"
#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define LOG_TAG "AUDIO"

namespace
{

// The settings value that selects AAC; plan_from_settings takes other values as G.711A.
const int kAeformatAac = 37;
// The number equals ALSA's SND_PCM_FORMAT_S16_LE, because krv_pcm_set casts the format it is given
// straight to the ALSA type.
const int kFormatS16LE = 2;

// Request numbers for codec_ioctl: the TLV_ ones go to /dev/tlv, the ES8388_ ones to /dev/es8388.
enum : unsigned long {
    TLV_MUTE = 0x30,
    TLV_UNMUTE = 0x31,
    TLV_VOLUME_R = 0x32,
    TLV_VOLUME_L = 0x33,
    TLV_INPUT = 0x34,
    ES8388_LINEOUT_VOLUME2 = 0x50,
    ES8388_LINEOUT_VOLUME1 = 0x51,
    ES8388_LINEOUT_SW = 0x52,
};

bool file_exists(const char *path)
{
    return access(krv_cpath(path), F_OK) == 0;
}

// Doubles v and holds the result between 20 and 118: 30 gives 60, 70 gives 140 and is cut to 118,
// 9 gives 18 and is raised to 20. So v changes the level between 10 and 59. -1 means the device
// did not open; a refused ioctl is logged and still returns 0.
int set_volume(unsigned long request, int32_t v)
{
    int fd = codec_open("/dev/tlv");
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_tlv init fail!\n");
        return -1;
    }
    int32_t value = 2 * v;
    if (value > 118)
        value = 118;
    if (value <= 19)
        value = 20;
    int r = codec_ioctl(fd, request, &value);
    if (r < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "erro ioctl ret:0x%x\n", r);
    codec_close(fd);
    return 0;
}

} // namespace

// Scales v from 0..59 to x in 0..48 and splits x so that 6 * g + (d - 192) equals x: one step of g
// is worth six of d. v = 30 gives x = 24, so g = 4 and d = 192; v = 31 gives x = 25, so g = 5 and
// d = 187, which is 30 - 5.
void krv_es8388_gains(int v, int *g, int *d)
{
    int x = v * 48 / 59;
    if (x > 48)
        x = 48;
    if (x % 6 == 0) {
        *g = x / 6;
        *d = 192;
    } else {
        *g = x / 6 + 1;
        *d = x % 6 + 186;
    }
}

void krv_apply_volume_text(const char *text)
{
    // Null text counts as "0", and atoi makes 0 of text that does not begin with a number.
    int v = atoi(text ? text : "0");
    bool es8388 = file_exists("/dev/es8388_support");
    // The ES8388 flag file wins if both codecs are reported. On the ES7210 the volume is offset by
    // 191 and capped at 255, so 0 writes 0xbf and 64 or more writes 0xff, the same value to four
    // registers.
    if (!es8388 && get_es7210_support()) {
        int value = v + 191;
        if (value > 255)
            value = 255;
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", value);
        for (const char *reg : {"0x1b", "0x1c", "0x1d", "0x1e"})
            krv_cmd_run({"i2cset", "-f", "-y", "3", "0x43", reg, hex});
    } else if (!es8388) {
        // The default codec takes the text unscaled; v is not used here.
        krv_volume_cset("numid=34", text ? text : "0", 0);
    } else {
        int g, d;
        krv_es8388_gains(v, &g, &d);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "pga_gain = %d, digital_volume = %d\n", g, d);
        std::string gs = std::to_string(g), ds = std::to_string(d);
        krv_volume_cset("numid=3", gs.c_str(), 0);
        krv_volume_cset("numid=2", ds.c_str(), 0);
    }
}

void krv_set_audio_volume(void)
{
    krv_apply_volume_text(g_media_config.gConfig_audio_value);
}

namespace
{

// Captured and encoded channel counts are kept apart because they differ with the ES7210: four are
// captured, two are encoded.
struct audio_plan {
    int type;
    int channels; // captured
    unsigned rate;
    int enc_channels;
};

// The audio configuration a start takes from the settings in force.
audio_plan plan_from_settings(void)
{
    const media_config_t &c = g_media_config;
    bool es7210 = get_es7210_support() != 0;
    bool tracking = get_audio_track_en() != 0;
    audio_plan p;
    p.type = c.gConfig_aeformat == kAeformatAac ? KRV_AUDIO_AAC : KRV_AUDIO_G711A;
    if (p.type == KRV_AUDIO_AAC) {
        p.channels = es7210 ? 4 : 2;
        // Tracking forces 48 kHz, as dual_mic_analysis skips frames of another rate.
        p.rate = tracking ? 48000u : (unsigned)c.gConfig_samplerate;
    } else if (es7210) {
        p.channels = 4;
        p.rate = 48000;
    } else {
        p.channels = 1;
        p.rate = 8000;
    }
    // With the four-channel ADC every ring frame holds a pair of its channels.
    p.enc_channels = es7210 ? 2 : p.channels;
    return p;
}

} // namespace

namespace
{

// The resumed pump takes the streams' parameter sets anew from their next key frames; a
// publish that started before would tell its server a picture without them. Once the pump
// has let the old ones go (300 ms at most), key frames are asked for and the parameter sets of
// the pushed H.264 streams waited for (1 s at most).
bool pushed_sets_ready(bool want)
{
    // With want true, both parameter sets must be present on each pushed H.264 stream; with want
    // false, at least one must be gone. Streams that are not pushed or not H.264 are passed over,
    // so without a match the answer is true at once and the waits below end immediately.
    for (int s = 0; s < 2; s++)
        if (g_media_config.gConfig_rtmp_enable[s] == 1 && get_config_enType(s) == 96 &&
            (venc_sps_len[s] > 0 && venc_pps_len[s] > 0) != want)
            return false;
    return true;
}

void rtmp_headers_ready(void)
{
    // The old sets must be seen to go first: otherwise the second wait would take them for the new
    // ones and return too early.
    for (int waited = 0; waited < 300 && !pushed_sets_ready(false); waited += 10)
        usleep(10 * 1000);
    for (int s = 0; s < 2; s++) {
        int codec = get_config_enType(s);
        if (codec == 96 || codec == 265)
            krv_force_idr_frame(s, codec == 265 ? 1 : 0);
    }
    for (int waited = 0; waited < 1000; waited += 10) {
        if (pushed_sets_ready(true))
            return;
        usleep(10 * 1000);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "no parameter sets within 1 s: the publish starts without\n");
}

} // namespace

// Null pointers are accepted in the settings fallback, and the channel count given there is the
// encoded one, not the captured one.
void krv_audio_carried_form(int *type, unsigned *rate, int *channels)
{
    if (krv_audio_running_form(type, rate, channels))
        return;
    audio_plan p = plan_from_settings();
    if (type)
        *type = p.type;
    if (rate)
        *rate = p.rate;
    if (channels)
        *channels = p.enc_channels;
}

int KRV_AUDIO_START(void)
{
    const media_config_t &c = g_media_config;
    bool es7210 = get_es7210_support() != 0;
    bool tracking = get_audio_track_en() != 0;
    audio_plan plan = plan_from_settings();
    int type = plan.type;
    int channels = plan.channels;
    unsigned rate = plan.rate;
    krv_aenc_param param;
    param.channels = plan.enc_channels;
    param.bitrate = (unsigned long)c.gConfig_streamrate;
    if (es7210)
        set_es7210_input_select(c.gConfig_audioinput);
    // Must precede the device setup, since krv_pcm_set derives its period from this value. 720
    // samples at 48 kHz decimate to the 240 that fill one quarter of the dual-microphone buffer.
    set_audio_frame_samples(tracking ? 720 : 1024);
    if (krv_aac_init(krv_pcm_format_channels(kFormatS16LE, channels), rate, &param, type) < 0) {
        printf("krv_aac_init eeror\n");
        fflush(stdout);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio voilume:%d Config_input_volume_r:%d gConfig_input_volume_l:%d\n",
               atoi(c.gConfig_audio_value), c.gConfig_input_volume_r, c.gConfig_input_volume_l);
    // Volume and input are set after a successful start; a failed one returns above and leaves
    // them as they were. With an ES7210 the input was already selected before the start.
    krv_set_audio_volume();
    if (!es7210)
        krv_set_audio_input(c.gConfig_audioinput);
    return 0;
}

int KRV_AUDIO_RESTART(void)
{
    // Taken before the stop, so that the comparisons below cover the whole stop and start.
    uint32_t form = krv_audio_form_generation();
    pause_VAencProc();
    krv_acc_uninit();
    if (KRV_AUDIO_START() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "restart audio failed!\n");
        // The pump is resumed on failure too, or it would stay paused after the return.
        resume_VAencProc();
        return -1;
    }
    // Viewers described under the old form end where its audio ended, before the pump goes on.
    if (krv_audio_form_generation() != form)
        fanout_end_stale_audio_viewers();
    resume_VAencProc();
    // An RTMP publish told the server its audio at the start: with another encoding, rate or
    // channel count it is published again (the other outputs see the change by themselves).
    if (krv_audio_form_generation() != form &&
        (g_media_config.gConfig_rtmp_enable[0] == 1 || g_media_config.gConfig_rtmp_enable[1] == 1)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio form changed: the RTMP publish starts again\n");
        // Has to follow the resume, because it is the running pump that takes the new parameter
        // sets. It can hold the caller for about 1.3 s, and the restart flag is set even if the
        // wait runs out.
        rtmp_headers_ready();
        set_rtmp_restart_flag(1);
    }
    return 0;
}

// Unlike the volume calls, a refused ioctl is reported as -1 here. The descriptor is closed before
// the result is checked, so both outcomes release it.
int krv_set_audio_mute(int32_t mute)
{
    int fd = codec_open("/dev/tlv");
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_tlv init fail!\n");
        return -1;
    }
    int r = codec_ioctl(fd, mute == 1 ? TLV_MUTE : TLV_UNMUTE, &mute);
    codec_close(fd);
    if (r < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "erro ioctl ret:0x%x\n", r);
        return -1;
    }
    return 0;
}

void krv_set_audio_input(int32_t input)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_audioinput %d\n", g_media_config.gConfig_audioinput);
    int fd = codec_open("/dev/tlv");
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_tlv bad fd!\n");
        return;
    }
    codec_ioctl(fd, TLV_INPUT, &input);
    codec_close(fd);
}

int krv_set_volume_l(int32_t v)
{
    return set_volume(TLV_VOLUME_L, v);
}

int krv_set_volume_r(int32_t v)
{
    return set_volume(TLV_VOLUME_R, v);
}

// 0 means that the device opened and the request was issued; the ioctl's own result is not passed
// on.
int krv_set_es8388_lineout_sw(int32_t on)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_set_es8388_lineout_sw %d\n", on);
    int fd = codec_open("/dev/es8388");
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_tlv bad fd!\n");
        return -1;
    }
    codec_ioctl(fd, ES8388_LINEOUT_SW, &on);
    codec_close(fd);
    return 0;
}

// Sends one unscaled value to both line-out volume requests, without the doubling and limits of
// set_volume.
void krv_set_es8388_lineout_volume(int32_t volume)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_set_es8388_lineout_volume %d\n", volume);
    int fd = codec_open("/dev/es8388");
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_tlv bad fd!\n");
        return;
    }
    codec_ioctl(fd, ES8388_LINEOUT_VOLUME1, &volume);
    codec_ioctl(fd, ES8388_LINEOUT_VOLUME2, &volume);
    codec_close(fd);
}
