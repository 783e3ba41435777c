/*
 * Builds the USB gadget object, its video devices and audio functions, from the parsed
 * configuration, and publishes it in an atomic pointer that the getters and shut-down read.
 * ucam_app_prepare sets the log sink, the resolution filters and the audio callback; ucam_app_run
 * then calls ucam_app_init, which adds the devices, registers the callbacks, initialises the set
 * and stores the pointer last. A failure before that store frees the half-built object, so the
 * getters never see it. The connect callback later remembers the devices of two streams, and
 * ucam_app_exit withdraws all these pointers before it frees the object.
 */
#include "usb/ucam_app.h"

#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ucam_log.h"
#include "ugadget_sim.h"
#include "usb/ucam_file.h"
#include "usb/uvc_api_ctrl.h"
#include "usb/uvc_api_stream.h"
#include "usb/uvc_upgrade_app.h"
#include "usb/uvc_xu_app.h"
#include "uvc_desc.h"
#include "uvc_dev.h"
#include "uvc_xu_upgrade.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define TAG "ucam"

namespace {

// Set only once an init function has fully succeeded; ucam_app_exit takes it back before freeing.
std::atomic<ucam_t *> g_ucam{nullptr};
// Borrowed pointers, filled at connect and cleared in ucam_app_exit. The video set owns the
// devices.
std::atomic<uvc_dev_t *> g_stream_dev[2];

#ifndef UCAM_APP_BUILD
// A build may define this beforehand; otherwise the text changes with each compilation of the
// file.
#define UCAM_APP_BUILD __DATE__ " " __TIME__
#endif

// Runs from add_video, so the settings are in the device before uvc_dev_init_all. `configuration`
// is 1 or 2 and `stream` 0 or 1; both decide which of the optional groups below are copied.
void apply_stream_config(uvc_dev_t *dev, const uvc_stream_config_t *s, int configuration, int stream)
{
    const ucam_uvc_config_t *u = ucam_uvc_config();
    // Configuration 2 is always UVC 1.5 (0x0150 in BCD), whatever protocol its stream section
    // holds.
    dev->uvc_protocol = configuration == 2 ? 0x0150 : s->uvc_protocol;
    dev->venc_chn = s->uvc_venc_chn;
    dev->resolution_width_min = s->resolution_width_min;
    dev->resolution_height_min = s->resolution_height_min;
    dev->resolution_width_max = s->resolution_width_max;
    dev->resolution_height_max = s->resolution_height_max;
    dev->fps_max = s->fps_max;
    dev->fps_min = s->fps_min;
    dev->yuv_resolution_width_min = s->yuv_resolution_width_min;
    dev->yuv_resolution_height_min = s->yuv_resolution_height_min;
    dev->yuv_resolution_width_max = s->yuv_resolution_width_max;
    dev->yuv_resolution_height_max = s->yuv_resolution_height_max;
    dev->yuv_fps_max = s->yuv_fps_max;
    dev->yuv_fps_min = s->yuv_fps_min;
    dev->uvc_yuy2_enable = s->uvc_yuy2_enable;
    dev->uvc_nv12_enable = s->uvc_nv12_enable;
    dev->uvc_mjpeg_enable = s->uvc_mjpeg_enable;
    dev->uvc110_h264_enable = s->uvc110_h264_enable;
    dev->uvc110_h265_enable = s->uvc110_h265_enable;
    dev->uvc110_s2_h264_enable = s->uvc110_s2_h264_enable;
    dev->uvc110_s2_h265_enable = s->uvc110_s2_h265_enable;
    dev->uvc150_simulcast_en = s->uvc150_simulcast_en;
    if (configuration == 2) {
        dev->simulcast_stream_0_venc_chn = s->uvc150_simulcast_stream_0_venc_chn;
        dev->simulcast_stream_1_venc_chn = s->uvc150_simulcast_stream_1_venc_chn;
        dev->simulcast_stream_2_venc_chn = s->uvc150_simulcast_stream_2_venc_chn;
    }
    if (stream == 1)
        dev->windows_hello_enable = s->windows_hello_enable;
    dev->video_fifo_num = s->uvc_max_queue_num;
    dev->max_format_bufsize = s->max_format_bufsize;
    if (configuration == 1)
        dev->usb3_isoc_win7_mode = u->usb3_isoc_win7_mode;
    dev->pu_unit_id = u->pu_unit_id;
    // The control bitmaps go to stream 0 only; a stream 1 device keeps what uvc_add_dev gave it.
    if (stream == 0) {
        memcpy(dev->ct_bmControls, &u->ct_bmControls, 4);
        dev->pu_bmControls = u->pu_bmControls;
    }
    if (dev->uvc_ep_mode != 1) { // isochronous endpoint: payload limits
        // && binds tighter than ?:, so the lower limit needs both conditions: with the second
        // stream enabled, both devices of configuration 1 get 32768, while those of configuration
        // 2 get 39936. With one stream the limit is 39936 too.
        dev->MaxPayloadTransferSize_usb3 = dev->uvc->uvc_s2_enable && configuration == 1 ? 32768 : 39936;
        dev->MaxPayloadTransferSize_usb3_win7 = 32768;
        dev->usb3_isoc_speed_fast_mode = 0;
        dev->usb3_isoc_speed_multiple = 1.2f;
        dev->win7_usb3_isoc_speed_multiple = 1.2f;
    }
}

// The node number is used up even when adding fails. Callers then drop the whole object, so no gap
// remains. The device stays with the video set.
uvc_dev_t *add_video(uvc_t *uvc, int *node, int stream, const uvc_stream_config_t *s, int configuration)
{
    uvc_dev_t *dev = uvc_add_dev(uvc, (uint8_t)(*node)++, (uint32_t)stream);
    if (!dev) {
        LOGE("uvc_add_dev error\n");
        return nullptr;
    }
    apply_stream_config(dev, s, configuration, stream);
    return dev;
}

// Fills both directions from the audio configuration, always as 16-bit little-endian samples. A
// period in milliseconds becomes frames as rate * ms / 1000: 48000 Hz and 10 ms give 480 frames.
void build_uac_attrs(uac_attrs_t *mic, uac_attrs_t *speak)
{
    const ucam_uac_config_t *a = ucam_uac_config();
    *mic = uac_attrs_t{(unsigned)a->mic_samplepsec, SND_PCM_FORMAT_S16_LE, a->mic_channels,
                       (snd_pcm_uframes_t)(a->mic_samplepsec * a->mic_period_ms / 1000), a->mic_mode,
                       a->mic_start_delay, a->mic_delay};
    *speak = uac_attrs_t{(unsigned)a->speak_samplepsec, SND_PCM_FORMAT_S16_LE, a->speak_channels,
                         (snd_pcm_uframes_t)(a->speak_samplepsec * a->speak_period_ms / 1000), a->speak_mode,
                         a->speak_start_delay, a->speak_delay};
    LOGI("mic_attrs.samplepsec:%d, mic_attrs.uframes:%d\n", (int)mic->samplepsec, (int)mic->uframes);
}

// Adds audio function `function` (1 or 2) on the card named `card_name`; the card number used.
int add_audio(uac_t *uac, int function, int *node, int first_card, const char *card_name)
{
    uac_attrs_t mic, speak;
    build_uac_attrs(&mic, &speak);
    int card = find_alsa_id(first_card, card_name);
    // A missing card is logged but does not stop the start-up: card 0 is used instead and is also
    // what the caller gets back. Only a failing uac_add_dev returns -1.
    if (card < 0) {
        LOGE("find_alsa_id error\n");
        card = 0;
    }
    const ucam_uac_config_t *a = ucam_uac_config();
    if (!uac_add_dev(uac, function, (*node)++, card, a->mic_enable, a->speak_enable, &mic, &speak)) {
        LOGE("uac_add_dev error\n");
        return -1;
    }
    return card;
}

// Shared by the audio-only and the full init, so both register the same three callbacks.
void register_uac_callbacks(uac_t *uac)
{
    uac_set_stream_callback(uac, uac_stream_event_callback);
    uac_set_mute_callback(uac, uac_mute_callback);
    uac_set_volume_callback(uac, uac_volume_callback);
}

// Has the signature of the video set's uac_sample_rate hook, hence the unused argument. The rate
// is the microphone's, read from the configuration at each call.
int uac_rate(uvc_t *) { return ucam_uac_config()->mic_samplepsec; }

// Both init functions test this before they allocate anything. With a minimum of 492, revision 491
// is refused and 492 passes.
bool revision_ok()
{
    if (UCAM_SVN <= UCAM_APP_SVN_MIN - 1) {
        LOGE("svn_version error! libucam:%d < ucam_app:%d\n", UCAM_SVN, UCAM_APP_SVN_MIN);
        return false;
    }
    return true;
}

void app_log(int level, const char *format, va_list args)
{
    // Longer messages are cut to 255 characters plus the terminator.
    char line[256];
    vsnprintf(line, sizeof line, format, args);
    // The finished text goes in as an argument, not as the format, so a percent sign in it is not
    // interpreted a second time.
    krv_syslog(level, "%s", line);
}

} // namespace

// The application's definitions of the library's control interface (controls, stream hooks,
// upgrade unit) sit in objects that nothing else names; this table keeps them in every
// program linking the application side, so the library's failing stand-ins never replace them.
extern void *const ucam_app_linked_parts[];
// A const array at namespace scope has internal linkage in C++; the extern declaration above makes
// it visible to the linker, so the compiler cannot drop it as unused.
void *const ucam_app_linked_parts[] = {(void *)uvc_api_ctrl_forget, (void *)uvc_app_stream_forget,
                                       (void *)uvc_upgrade_app_wait_idle};

ucam_t *create_ucam(void)
{
    LOGI("KRV libucam Version:%s, SVN:%d [Build:%s]\n", UCAM_VERSION, UCAM_SVN, UCAM_APP_BUILD);
    // The empty braces null every member, which lets ucam_free work on an object that is only
    // partly filled.
    ucam_t *u = new (std::nothrow) ucam_t{};
    if (!u)
        LOGE("Malloc Error!\n");
    return u;
}

// Frees the audio part, then the video part, then the object, skipping parts never created. It
// does not touch the published pointer, so a published object must be withdrawn first, as
// ucam_app_exit does.
int ucam_free(ucam_t *ucam)
{
    if (!ucam) {
        LOGE("error ucam == NULL\n\n");
        return -12;
    }
    if (ucam->uac)
        uac_free(ucam->uac);
    if (ucam->uvc)
        uvc_free(ucam->uvc);
    delete ucam;
    return 0;
}

// Walks the cards in ALSA's order and compares the whole name. A card that cannot be opened or
// queried is passed over, while an error from the enumeration itself ends the search. A null name
// matches no card.
int find_alsa_id(int first, const char *name)
{
    // -1 asks snd_card_next for the first card; it sets the same value again after the last one,
    // which ends the loop.
    int card = -1;
    while (true) {
        int r = snd_card_next(&card);
        if (r < 0) {
            LOGE("Card next error: %s\n\n", snd_strerror(r));
            return -1;
        }
        if (card < 0)
            return -1;
        // Cards below the lower bound are passed without being opened.
        if (card < first)
            continue;
        char hw[32];
        snprintf(hw, sizeof hw, "hw:CARD=%i", card);
        snd_ctl_t *ctl = nullptr;
        if ((r = snd_ctl_open(&ctl, hw, 0)) < 0) {
            LOGE("Open error: %s\n\n", snd_strerror(r));
            continue;
        }
        snd_ctl_card_info_t *info;
        // Lives on the stack, so the early continue has only the control handle to close.
        snd_ctl_card_info_alloca(&info);
        if ((r = snd_ctl_card_info(ctl, info)) < 0) {
            LOGE("HW info error: %s\n\n", snd_strerror(r));
            snd_ctl_close(ctl);
            continue;
        }
        // The result is taken before the close, so one close serves both the matching and the
        // other cards.
        bool match = name && strcmp(snd_ctl_card_info_get_name(info), name) == 0;
        snd_ctl_close(ctl);
        if (match)
            return card;
    }
}

// Also reached from ucam_app_init when video is off and audio is on; the revision check and the
// configuration parse then simply run a second time. When an object already exists, that object is
// returned and nothing is built.
ucam_t *ucam_only_uac_app_init(void)
{
    if (!revision_ok())
        return nullptr;
    if (ucam_t *u = g_ucam.load()) {
        LOGE("the ucam_handle has been initialized\n");
        return u;
    }
    if (iniparser_ucam_config() != 0) {
        LOGE("iniparser_ucam_config fail!\n");
        return nullptr;
    }
    ucam_t *u = create_ucam();
    if (!u) {
        LOGE("create_ucam error\n");
        return nullptr;
    }
    u->uac = create_uac(u);
    if (!u->uac) {
        LOGE("create_uac error\n");
        ucam_free(u);
        return nullptr;
    }
    int node = 0;
    if (add_audio(u->uac, 1, &node, 0, "UAC1_Gadget") < 0) {
        ucam_free(u);
        return nullptr;
    }
    register_uac_callbacks(u->uac);
    g_ucam = u;
    return u;
}

// Returns null on failure. A second call logs an error and returns the existing object, without
// applying the configuration or `xu_list` again. On the path with video, every exit after
// create_ucam either publishes the object or frees it.
ucam_t *ucam_app_init(uvc_xu_ctrl_t **xu_list)
{
    if (!revision_ok())
        return nullptr;
    if (ucam_t *u = g_ucam.load()) {
        LOGE("the ucam_handle has been initialized\n");
        return u;
    }
    if (iniparser_ucam_config() != 0) {
        LOGE("iniparser_ucam_config fail!\n");
        return nullptr;
    }
    const ucam_dev_config_t *d = ucam_dev_config();
    const ucam_uvc_config_t *c = ucam_uvc_config();
    if (!d->uvc_enable) {
        if (d->uac_enable)
            return ucam_only_uac_app_init();
        LOGE("no dev\n");
        return nullptr;
    }
    LOGI("create_ucam\n");
    ucam_t *u = create_ucam();
    if (!u) {
        LOGE("create_ucam error\n");
        return nullptr;
    }
    LOGI("create_uvc\n");
    uvc_t *uvc = create_uvc(u, c->uvc_video_stream_max);
    if (!uvc) {
        LOGE("create_uvc error\n");
        ucam_free(u);
        return nullptr;
    }
    // Attached at once, so that ucam_free releases the video set too on every later failure.
    u->uvc = uvc;
    uvc->ChipId = d->chip_id;
    uvc->usb_speed_max = d->usb_speed_max;
    uvc->reset_usb_sn_enable = d->reset_usb_sn_enable;
    uvc->usb_vid = d->usb_vid;
    uvc->usb_pid = d->usb_pid;
    uvc->usb_bcd = d->usb_bcd;
    ucam_bcd_version(d->usb_bcd, uvc->bcd_version);
    memcpy(uvc->serial_number, d->serial_number, sizeof uvc->serial_number);
    LOGI("usb speed: %s\n", usb_speed_name(uvc->usb_speed_max));
    // Extension unit controls are optional: a failure here is logged and the start-up goes on.
    if (xu_list && uvc_add_xu_ctrl(uvc, xu_list) != 0)
        LOGE("uvc_add_xu_ctrl error\n");

    // One counter numbers video and audio devices alike, so the order of the add calls fixes the
    // node numbers. With everything enabled, configuration 1 gets video 0 and 1 and audio 2,
    // configuration 2 gets video 3 and 4 and audio 5, and the two copies for win7_usb3_enable get
    // 6 and 7.
    int node = 0;
    // Usable only while the object is unpublished; it frees everything attached so far.
    auto fail = [&]() {
        ucam_free(u);
        return nullptr;
    };
    uvc_dev_t *c1s1 = add_video(uvc, &node, 0, c->c1_s1, 1);
    if (!c1s1)
        return fail();
    uvc_dev_t *c1s2 = nullptr;
    if (uvc->uvc_s2_enable) {
        LOGI("create_uvc_s2\n");
        if (!(c1s2 = add_video(uvc, &node, 1, c->c1_s2, 1)))
            return fail();
    }
    int card = 0;
    if (uvc->uac_enable) {
        LOGI("create_uac\n");
        u->uac = create_uac(u);
        if (!u->uac) {
            LOGE("create_uac error\n");
            return fail();
        }
        if ((card = add_audio(u->uac, 1, &node, 0, "UAC1_Gadget")) < 0)
            return fail();
        // The video set only refers to the audio device here; ucam_free releases it through
        // u->uac.
        uvc->uac = u->uac;
        uvc->uac_sample_rate = uac_rate;
    }
    if (uvc->uvc_v150_enable) {
        if (!add_video(uvc, &node, 0, c->c2_s1, 2) || !add_video(uvc, &node, 1, c->c2_s2, 2))
            return fail();
        // The search starts above the card of the first function: if that was card 1, it begins at
        // 2.
        if (uvc->uac_enable && add_audio(u->uac, 2, &node, card + 1, "UAC1_Gadget_1") < 0)
            return fail();
    }
    if (uvc->win7_usb3_enable) {
        // The extra devices repeat the settings of configuration 1, copied as one block whose size
        // the library reports. This must follow add_video, which fills the source devices. The
        // same buffer serves both copies, and the second is made only when stream 1 exists.
        std::vector<uint8_t> block(uvc_dev_config_size());
        uvc_get_dev_config(c1s1, block.data());
        uvc_dev_t *w = uvc_add_dev(uvc, (uint8_t)node++, 0);
        if (!w) {
            LOGE("uvc_add_dev error\n");
            return fail();
        }
        uvc_set_dev_config(w, block.data());
        if (c1s2) {
            uvc_get_dev_config(c1s2, block.data());
            if (!(w = uvc_add_dev(uvc, (uint8_t)node++, 1))) {
                LOGE("uvc_add_dev error\n");
                return fail();
            }
            uvc_set_dev_config(w, block.data());
        }
    }
    // Registered before uvc_dev_init_all, so the handlers are in place for any event raised during
    // it.
    uvc_set_event_callback(uvc, uvc_usb_connet_event_callback);
    uvc_set_stream_callback(uvc, uvc_stream_event_callback);
    uvc_set_request_callback(uvc, uvc_requests_ctrl_callback);
    if (u->uac)
        register_uac_callbacks(u->uac);
    if (uvc_dev_init_all(uvc) != 0) {
        LOGE("uvc_dev_init_all error\n");
        return fail();
    }
    // Last step: from here on the getters hand the object out.
    g_ucam = u;
    return u;
}

void *get_ucam_handle(void) { return g_ucam.load(); }

// The pointer is borrowed and ends with ucam_app_exit.
uvc_t *get_ucam_uvc(void)
{
    ucam_t *u = g_ucam.load();
    return u ? u->uvc : nullptr;
}

uvc_dev_t *get_ucam_uvc_dev(uint32_t index)
{
    uvc_t *uvc = get_ucam_uvc();
    if (!uvc || !uvc->uvc_dev || index >= uvc->uvc_video_stream_max)
        return nullptr;
    return uvc->uvc_dev[index];
}

uac_t *get_ucam_uac(void)
{
    ucam_t *u = g_ucam.load();
    return u ? u->uac : nullptr;
}

int ucam_usb_connet(void *p)
{
    ucam_t *u = (ucam_t *)p;
    if (!u) {
        LOGE("error ucam == NULL\n\n");
        return -12;
    }
    // The video set takes precedence; the audio device is driven directly only in audio-only mode.
    // An object with neither part counts as success. Reconnect and disconnect choose in the same
    // way.
    return u->uvc ? uvc_usb_connet(u->uvc) : u->uac ? uac_usb_connet(u->uac) : 0;
}

int ucam_usb_reconnet(void *p)
{
    ucam_t *u = (ucam_t *)p;
    if (!u) {
        LOGE("error ucam == NULL\n\n");
        return -12;
    }
    return u->uvc ? uvc_usb_reconnet(u->uvc) : u->uac ? uac_usb_reconnet(u->uac) : 0;
}

int ucam_usb_disconnet(void *p)
{
    ucam_t *u = (ucam_t *)p;
    if (!u) {
        LOGE("error ucam == NULL\n\n");
        return -12;
    }
    return u->uvc ? uvc_usb_disconnet(u->uvc) : u->uac ? uac_usb_disconnet(u->uac) : 0;
}

int get_ucam_uac_mic_on(void)
{
    uac_t *uac = get_ucam_uac();
    uint8_t on = 0;
    // A missing audio device or a failed query also reads as 0, so callers cannot tell these from
    // a stopped stream.
    return uac && uac_get_mic_stream_status(uac, &on) == 0 ? on : 0;
}

int get_ucam_uac_speak_on(void)
{
    uac_t *uac = get_ucam_uac();
    uint8_t on = 0;
    return uac && uac_get_speak_stream_status(uac, &on) == 0 ? on : 0;
}

uvc_dev_t *ucam_app_stream_dev(int stream)
{
    // Any slot other than 0 and 1 gives null without touching the array.
    return stream == 0 || stream == 1 ? g_stream_dev[stream].load() : nullptr;
}

int uvc_usb_connet_event_callback(uvc_t *uvc, int connected, int speed, int configuration)
{
    KRV_SYSLOG(LOG_INFO, TAG, "connet_status: %d, usb_speed: %s, usb config: %d\n", connected,
               usb_speed_name((uint32_t)speed), configuration);
    // Nothing is cleared on a disconnect, so the devices of the last connect stay available until
    // ucam_app_exit. The stream count is checked before entry 1 is read.
    if (connected && uvc && uvc->uvc_dev) {
        g_stream_dev[0] = uvc->uvc_dev[0];
        if (uvc->uvc_s2_enable && uvc->uvc_video_stream_max > 1)
            g_stream_dev[1] = uvc->uvc_dev[1];
    }
    return 0;
}

int uvc_stream_event_callback(uvc_t *, int stream_num, int on)
{
    LOGI("uvc_stream_num: %d, stream_status: %d\n", stream_num, on);
    return 0;
}

// Acts only on the data stage, and then only logs; the result is 0 in every case.
int uvc_requests_ctrl_callback(uvc_dev_t *dev, const void *setup, void *, int data_stage)
{
    if (!data_stage || !dev || !setup)
        return 0;
    const uint8_t *s = (const uint8_t *)setup;
    // USB setup packets are little-endian with wIndex in bytes 4 and 5, so a wIndex of 0x0200
    // gives id 2.
    uint8_t id = s[5]; // high byte of wIndex
    if (id == dev->pu_unit_id || id == 1 || id == 15)
        LOGI("UVC SET_CUR ,id: %d\n", id);
    return 0;
}

int uac_stream_event_callback(uac_dev_t *, int, int on)
{
    LOGI("stream_status : %d\n", on);
    return 0;
}

int uac_mute_callback(uac_dev_t *, int direction, int mute)
{
    LOGI("mute : %d\n", mute);
    // Only the microphone direction reaches the audio side, with any nonzero value turned into 1;
    // a speaker mute is just logged.
    if (direction == UAC_DIR_MIC)
        krv_set_audio_mute(mute ? 1 : 0);
    return 0;
}

// Only logs the value; no audio level changes here.
int uac_volume_callback(uac_dev_t *, int, int db)
{
    LOGI("volume : %d dB\n", db);
    return 0;
}

int ucam_app_prepare(void)
{
    // Comes first so that the messages below already go through app_log.
    ucam_log_set_callback(app_log);
    LOGI("enter\n");
    static const uint16_t hidden[][2] = {
        {160, 120}, {176, 144}, {320, 180}, {320, 240}, {352, 288}, {424, 240}, {424, 320}, {480, 272}, {512, 288},
        {704, 576}, {720, 576}, {800, 448}, {800, 600}, {848, 480}, {960, 540}, {1024, 768}, {1600, 896}, {2560, 1440}};
    for (auto &s : hidden)
        uvc_bypass_resolution(s[0], s[1]);
    struct stat st;
    // Only the existence of the flag file counts, not its content; 3840x2160 is bypassed when it
    // is there.
    if (stat(krv_path("/dev/superzoom_flag").c_str(), &st) == 0)
        uvc_bypass_resolution(3840, 2160);
    static const uint16_t yuyv_hidden[][2] = {{640, 360}, {640, 480}, {720, 480}, {1024, 576}};
    // These sizes are bypassed for YUYV only, unlike the list above, which names no format.
    for (auto &s : yuyv_hidden)
        uvc_bypass_specific_resolution(-1, -1, -1, V4L2_PIX_FMT_YUYV, s[0], s[1]);
    uvc_set_fps_limit_resolution(1920, 1080, 30);
    // The result of the whole function is that of this registration.
    return krv_set_audio_callback(uac_audio_callback);
}

int ucam_app_run(void)
{
    // In simulation the gadget driver is ours: its nodes and the virtual host come up here,
    // where the product's kernel would have them ready.
    if (krv_simulation())
        ugadget_sim::power_on();
    if (!ucam_app_init(ucam_app_xu_list())) {
        LOGE("ucam_app_init error\n");
        return -1;
    }
    // The virtual host is served only after the devices are initialised. A failure is logged and
    // the run still counts as successful.
    if (krv_simulation() && ugadget_sim::serve_host() != 0)
        LOGE("virtual host socket not served\n");
    return 0;
}

void ucam_app_exit(void)
{
    // The exchange hides the object from the getters before it is freed, and makes a second call
    // find null and free nothing.
    ucam_t *u = g_ucam.exchange(nullptr);
    g_stream_dev[0] = nullptr;
    g_stream_dev[1] = nullptr;
    if (u)
        ucam_free(u);
    LOGI("ucam free\n");
    // The simulated gadget goes down after the object is freed, the reverse of the order in
    // ucam_app_run.
    if (krv_simulation())
        ugadget_sim::power_off();
}
