/*
 * Runs the audio side of a USB gadget: control events arrive on a video node, while samples pass
 * through the ALSA card of the same function. uac_add_dev opens both and starts one event thread
 * per function, which turns events into streaming flags, start-pending flags and callbacks.
 * Senders and readers work on the current function, uac_dev; they test its streaming flag first
 * and then use the PCM under that direction's lock. The checked microphone path and the speaker
 * output check also hold the fill of a card inside a band by adding or dropping a few samples.
 * Their control state is process-wide, one set for each direction. The usual order is create_uac,
 * the callbacks, uac_add_dev, streaming, uac_free.
 */
#include "uac.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "krv_path.h"
#include "uac_alsa.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "ugadget_pcm.h"

#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt "\n", __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt "\n", __LINE__, __func__, ##__VA_ARGS__)

// Events of the audio node.
enum {
    // The values must stay contiguous and in this order at both ends, because uac_add_dev
    // subscribes to them with a loop from the first to the last.
    UAC_EVENT_CONNECT = V4L2_EVENT_PRIVATE_START,
    UAC_EVENT_DISCONNECT,
    UAC_EVENT_MIC_STREAMON,
    UAC_EVENT_MIC_STREAMOFF,
    UAC_EVENT_SETUP,
    UAC_EVENT_DATA,
    UAC_EVENT_MIC_VOLUME,
    UAC_EVENT_MIC_MUTE,
    UAC_EVENT_SPEAK_STREAMON,
    UAC_EVENT_SPEAK_STREAMOFF,
    UAC_EVENT_SPEAK_VOLUME,
    UAC_EVENT_SPEAK_MUTE,
};

namespace {

// Process-wide microphone state: the work buffer and the fill control.
std::mutex g_work_mutex;
// Holds prefill silence and corrected microphone blocks, UAC_WORK_BUF_SIZE bytes. It is null until
// a microphone stream starts, and the write path tests for that before using it.
int16_t *g_work_buf = nullptr;
long long g_last_write_ms = 0;
// The last correction in frames, positive for inserted and negative for dropped ones; it is the
// base for doubling when the drift goes on.
int g_fix = 0;
// Frames counted, one period per call, while the fill is outside the band. A correction is due at
// a quarter of a second's worth.
long g_frame_counter = 0;
// Side of the last drift correction: -1 when the card was too full, 1 when it was too empty, 0
// when back inside the band.
int g_direction = 0;
// Fill level at the last drift correction, compared at the next one to see whether the correction
// was strong enough.
long g_last_queued = 0;

long long now_ms()
{
    using namespace std::chrono;
    // The steady clock keeps the intervals right when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void work_buf_free()
{
    std::lock_guard<std::mutex> l(g_work_mutex);
    free(g_work_buf);
    g_work_buf = nullptr;
}

void work_buf_replace()
{
    std::lock_guard<std::mutex> l(g_work_mutex);
    free(g_work_buf);
    g_work_buf = static_cast<int16_t *>(malloc(UAC_WORK_BUF_SIZE));
    // The stream still starts without the buffer: blocks that need no correction are written
    // straight from the caller's memory, and the others fail with "buf error".
    if (!g_work_buf)
        LOGE("malloc fail");
}

// The microphone is a playback stream here, because what the gadget plays into its own card is
// what the USB host records. The speaker is the reverse, a capture.
int open_mic_pcm(uac_dev_t *dev)
{
    const uac_attrs_t &a = dev->mic.attrs;
    std::string name = ugd_pcm_name(dev->alsa_card);
    return alsa_playback_init(&dev->mic_pcm, name.c_str(), a.samplepsec, a.channels, a.format,
                              a.uframes, a.mode);
}

int open_speak_pcm(uac_dev_t *dev)
{
    const uac_attrs_t &a = dev->speak.attrs;
    std::string name = ugd_pcm_name(dev->alsa_card);
    return alsa_capture_init(&dev->speak_pcm, name.c_str(), a.samplepsec, a.channels, a.format,
                             a.uframes, a.mode);
}

// Takes the handle by reference so that it is null afterwards even when closing failed. The other
// methods read null as "closed", and a second call does nothing.
void close_pcm(snd_pcm_t *&pcm)
{
    if (pcm && alsa_playback_close(pcm) < 0)
        LOGE("alsa_playback_close error!");
    pcm = nullptr;
}

// Runs on the event thread with neither PCM lock held, so a callback may itself send or read
// samples.
void report_stream(uac_dev_t *dev, int direction, int on)
{
    if (dev->uac->stream_callback)
        dev->uac->stream_callback(dev, direction, on);
}

} // namespace

void uac_events_process(uac_dev_t *dev, const v4l2_event &ev)
{
    uac_t *uac = dev->uac;
    // Decides only whether the closing "no respons" line is logged; it has no effect on the
    // handling of the event.
    bool respond_log = true;
    switch (ev.type) {
    case UAC_EVENT_CONNECT:
    case UAC_EVENT_DISCONNECT:
        if (ev.type == UAC_EVENT_CONNECT)
            LOGI("handle connect event");
        else {
            LOGI("handle disconnect event");
            respond_log = false;
        }
        // A new connection starts with both directions stopped, just as a lost one ends. The PCMs
        // stay open; sending and reading return -1 until the next stream-on event.
        dev->mic.streaming = 0;
        dev->speak.streaming = 0;
        report_stream(dev, UAC_DIR_MIC, 0);
        report_stream(dev, UAC_DIR_SPEAK, 0);
        break;
    case UAC_EVENT_MIC_STREAMON:
        respond_log = false;
        LOGI("handle streamon event");
        pthread_mutex_lock(&dev->mic_lock);
        // The PCM is still open from uac_add_dev at the first stream-on; it has to be reopened
        // once a stream-off has closed it.
        if (!dev->mic_pcm) {
            // Up to five tries with 50 ms between them and no such wait after the last, so at most
            // 200 ms go to retries.
            for (int i = 0; i < 5; i++) {
                if (open_mic_pcm(dev) == 0)
                    break;
                LOGE("alsa_playback_init fail");
                // Clears whatever handle a failed open left, so that the test of mic_pcm after the
                // loop tells truly whether the stream can run.
                close_pcm(dev->mic_pcm);
                if (i < 4)
                    sleep_ms(50);
            }
            sleep_ms(10);
        }
        work_buf_replace();
        pthread_mutex_unlock(&dev->mic_lock);
        if (dev->mic_pcm) {
            // The start flag is raised ahead of streaming because the first block of a stream is
            // meant to take the prefill path. If the PCM could not be opened, both stay as they
            // were and the callback is given the streaming flag as it stands.
            uac->mic_start_pending = 1;
            dev->mic.streaming = 1;
        }
        report_stream(dev, UAC_DIR_MIC, dev->mic.streaming);
        break;
    case UAC_EVENT_MIC_STREAMOFF:
        respond_log = false;
        LOGI("handle streamoff");
        uac->mic_start_pending = 0;
        // Streaming is cleared before the wait, so new sends are turned away while one already
        // under way gets 100 ms to finish.
        dev->mic.streaming = 0;
        if (dev->mic_pcm) {
            sleep_ms(100);
            // Closing under the lock that senders hold keeps the handle from vanishing during a
            // write. A sender that passed the streaming test earlier finds a null PCM once it gets
            // the lock and returns -1.
            pthread_mutex_lock(&dev->mic_lock);
            close_pcm(dev->mic_pcm);
            work_buf_free();
            pthread_mutex_unlock(&dev->mic_lock);
        }
        report_stream(dev, UAC_DIR_MIC, 0);
        break;
    case UAC_EVENT_SETUP: {
        // The payload is the 8-byte USB setup packet with its 16-bit fields low byte first: bytes
        // 00 01 for wValue give 0x0100. The request is logged and not answered.
        const uint8_t *s = ev.u.data;
        ucam_log_info("%-4d %s bRequestType %02x bRequest %02x wValue %04x wIndex %04x wLength %04x\n",
                      __LINE__, "uac_events_process_setup", s[0], s[1], s[2] | s[3] << 8,
                      s[4] | s[5] << 8, s[6] | s[7] << 8);
        ucam_log_info("%-4d %s respons with %d bytes:\n", __LINE__, "uac_events_process_setup", 0);
        break;
    }
    case UAC_EVENT_DATA:
        LOGI("handle data");
        break;
    case UAC_EVENT_MIC_VOLUME:
    case UAC_EVENT_SPEAK_VOLUME: {
        int16_t v;
        // The level is a signed 16-bit number in steps of 1/256 dB: -2560, or 0xF600, is -10.00
        // dB. Copying the bytes avoids an unaligned read, and the unsigned cast in the log keeps
        // the hexadecimal form at four digits.
        memcpy(&v, ev.u.data, 2);
        bool mic = ev.type == UAC_EVENT_MIC_VOLUME;
        (mic ? dev->mic : dev->speak).volume = v;
        ucam_log_info(mic ? "%-4d %s UAC setMicVol = %d (0x%04x), %.2f dB\n"
                          : "%-4d %s UAC setSpeakVol = %d (0x%04x), %.2f dB\n",
                      __LINE__, __func__, v, (unsigned)(uint16_t)v, v / 256.0);
        if (uac->volume_callback)
            uac->volume_callback(dev, mic ? UAC_DIR_MIC : UAC_DIR_SPEAK, (int)(v / 256.0 + 0.5));
        break;
    }
    case UAC_EVENT_MIC_MUTE:
    case UAC_EVENT_SPEAK_MUTE: {
        // The flag is stored and passed on; the sample paths here do not look at it, so silencing
        // the sound is up to the callback's owner. The same goes for the volume.
        bool mic = ev.type == UAC_EVENT_MIC_MUTE;
        LOGI("%s", mic ? "set mic mute" : "set Speak mute");
        (mic ? dev->mic : dev->speak).mute = ev.u.data[0];
        if (uac->mute_callback)
            uac->mute_callback(dev, mic ? UAC_DIR_MIC : UAC_DIR_SPEAK, ev.u.data[0]);
        break;
    }
    case UAC_EVENT_SPEAK_STREAMON:
    case UAC_EVENT_SPEAK_STREAMOFF: {
        bool on = ev.type == UAC_EVENT_SPEAK_STREAMON;
        LOGI("%s", on ? "set Speak streamon" : "set Speak streamoff");
        // The speaker PCM was opened by uac_add_dev and stays open across streams, so only flags
        // change here. The pending flag makes uac_speak_ao_buf_avail_check put silence ahead of
        // the first block.
        uac->speak_start_pending = on;
        dev->speak.streaming = on;
        report_stream(dev, UAC_DIR_SPEAK, on);
        break;
    }
    default:
        break;
    }
    if (respond_log)
        LOGI("no respons");
}

namespace {

void uac_event_thread(uac_dev_t *dev)
{
    pthread_setname_np(pthread_self(), "uac_thread");
    // The wait is limited to 10 ms so that a stop request, event_thread set to -1, is noticed even
    // when no event arrives.
    while (dev->event_thread != -1) {
        int r = ugd_wait_exception(dev->fd, 10);
        if (r < 0) {
            LOGE("select fail!");
            sleep_ms(10);
            continue;
        }
        if (r == 0)
            continue;
        v4l2_event ev{};
        // V4L2 signals pending events as an exceptional condition and hands out one per call; if
        // more are queued, the next wait returns at once.
        if (ugd_ioctl(dev->fd, VIDIOC_DQEVENT, &ev) < 0) {
            LOGE("VIDIOC_DQEVENT failed: %s (%d)", strerror(errno), errno);
            continue;
        }
        LOGI("dev index : %d, v4l2_event.type:%d", dev->video_dev_index, (int)ev.type);
        uac_events_process(dev, ev);
    }
    work_buf_free();
    dev->mic.streaming = 0;
    dev->speak.streaming = 0;
    ugd_close(dev->fd);
    // The thread closes the node itself, and the -1 tells destroy_dev not to close the same
    // descriptor again.
    dev->fd = -1;
}

int uac_open(uac_dev_t *dev, const std::string &path)
{
    // With O_NONBLOCK, fetching an event fails instead of blocking the thread when none is
    // pending, so the stop flag is still checked.
    int fd = ugd_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return -1;
    v4l2_capability cap{};
    if (ugd_ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        LOGE("unable to query device: %s (%d)", strerror(errno), errno);
        ugd_close(fd);
        return -1;
    }
    LOGI("open succeeded(%s:caps=0x%04x)", path.c_str(), cap.capabilities);
    LOGI("device is %s on bus %s", cap.card, cap.bus_info);
    // Stored only after the query succeeded; on failure the caller's record keeps its -1.
    dev->fd = fd;
    return 0;
}

// The event thread must have ended or never started: it uses these locks and this record, and
// deleting a joinable std::thread ends the process.
void destroy_dev(uac_dev_t *dev)
{
    close_pcm(dev->mic_pcm);
    close_pcm(dev->speak_pcm);
    if (dev->fd >= 0)
        ugd_close(dev->fd);
    pthread_mutex_destroy(&dev->mic_lock);
    pthread_mutex_destroy(&dev->speak_lock);
    delete dev;
}

// Acts on the node of the current function only. It returns -12 without a handle or function and
// -1 when the driver refuses the request.
int set_usb_state(uac_t *uac, uint32_t state)
{
    if (!uac || !uac->uac_dev)
        return -12;
    if (ugd_ioctl(uac->uac_dev->fd, UVCIOC_USB_STATE, &state) < 0) {
        LOGE("Unable to set USB_STATE_CONNECT_RESET: %s (%d).", strerror(errno), errno);
        return -1;
    }
    return 0;
}

} // namespace

uac_t *create_uac(void *ucam)
{
    // The nothrow form gives null instead of an exception, and the braces zero the record: no
    // functions, no callbacks, nothing pending.
    uac_t *uac = new (std::nothrow) uac_t{};
    if (!uac) {
        LOGE("Malloc Error!");
        return nullptr;
    }
    uac->ucam = ucam;
    uac->ConfigurationValue = 1;
    return uac;
}

uac_dev_t *uac_add_dev(uac_t *uac, int configuration, int video_dev_index, int alsa_card,
                       uint8_t mic_enable, uint8_t speak_enable, const uac_attrs_t *mic_attrs,
                       const uac_attrs_t *speak_attrs)
{
    // At least one direction must be enabled, and each enabled one needs its attributes, because
    // they are copied from the pointer further down.
    if (!uac || (!mic_enable && !speak_enable) || (mic_enable && !mic_attrs) ||
        (speak_enable && !speak_attrs)) {
        LOGE("setings error");
        return nullptr;
    }
    // A configuration value names one function, and uac_set_usb_configuration_value picks by it,
    // so a duplicate is turned down.
    for (uac_dev_t *d = uac->dev_list; d; d = d->next)
        if (d->ConfigurationValue == configuration)
            return nullptr;
    uac_dev_t *dev = new (std::nothrow) uac_dev_t{};
    if (!dev)
        return nullptr;
    // The zeroed record would hold descriptor 0, which is a valid one; -1 marks the node as not
    // open.
    dev->fd = -1;
    std::string path = krv_path("/dev/video" + std::to_string(video_dev_index));
    if (uac_open(dev, path) < 0) {
        LOGE("open uac device: %s fail", path.c_str());
        // A plain delete is right at this point because the locks are not yet initialised and no
        // PCM or node is open; later failures go through destroy_dev.
        delete dev;
        return nullptr;
    }
    for (uint32_t t = UAC_EVENT_CONNECT; t <= UAC_EVENT_SPEAK_MUTE; t++) {
        v4l2_event_subscription sub{};
        sub.type = t;
        // A refused subscription is logged and the rest are still tried, so the function can come
        // up without that event.
        if (ugd_ioctl(dev->fd, VIDIOC_SUBSCRIBE_EVENT, &sub) < 0)
            LOGE("VIDIOC_SUBSCRIBE_EVENT failed: %s (%d)", strerror(errno), errno);
    }
    // The back pointer and the settings must be in place before the thread starts, since the first
    // event already reads them.
    dev->uac = uac;
    dev->ConfigurationValue = configuration;
    dev->video_dev_index = video_dev_index;
    dev->alsa_card = alsa_card;
    dev->mic_enable = mic_enable;
    dev->speak_enable = speak_enable;
    LOGI("uac device path: %s, index: %d", path.c_str(), video_dev_index);
    pthread_mutex_init(&dev->mic_lock, nullptr);
    pthread_mutex_init(&dev->speak_lock, nullptr);
    bool failed = false;
    if (mic_enable) {
        // The attributes are copied because the PCM is reopened from them at later stream-on
        // events, when the caller's structure may be gone.
        dev->mic.attrs = *mic_attrs;
        if (open_mic_pcm(dev) < 0) {
            LOGE("salsa_playback_init fail");
            failed = true;
        }
    }
    if (!failed && speak_enable) {
        dev->speak.attrs = *speak_attrs;
        if (open_speak_pcm(dev) < 0) {
            LOGE("alsa_capture_init fail");
            failed = true;
        }
    }
    if (!failed) {
        // Set before the thread exists, as its loop runs until this becomes -1.
        dev->event_thread = 1;
        try {
            dev->thread = std::thread(uac_event_thread, dev);
        } catch (const std::system_error &) {
            // A std::thread that cannot start throws; it is turned into the common failure path,
            // where no thread has to be joined.
            LOGE("pthread_create fail");
            fprintf(stderr, "uac_c1_pthread_create failed!\n");
            failed = true;
        }
    }
    if (failed) {
        work_buf_free();
        dev->event_thread = -1;
        destroy_dev(dev);
        return nullptr;
    }
    // The first function added becomes the current one, and configuration 1 takes over whenever it
    // is added: after adding 2 and then 1, the current function is 1.
    if (!uac->uac_dev || configuration == 1)
        uac->uac_dev = dev;
    // Walking the address of each link lets an empty list and a filled one be appended to in the
    // same way.
    uac_dev_t **tail = &uac->dev_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = dev;
    return dev;
}

int uac_set_usb_configuration_value(uac_t *uac, int configuration)
{
    if (!uac)
        return -12;
    for (uac_dev_t *d = uac->dev_list; d; d = d->next) {
        if (d->ConfigurationValue == configuration) {
            // From here on sending, reading, status, mute and the USB state calls go to this
            // function. An unknown value leaves the selection alone and returns -1.
            uac->uac_dev = d;
            uac->ConfigurationValue = configuration;
            LOGI("bConfigurationValue: %d", configuration);
            return 0;
        }
    }
    return -1;
}

int uac_set_stream_callback(uac_t *uac, uac_stream_callback_t fn)
{
    // A null callback is refused, so one that is set can be replaced but not removed. Set it
    // before uac_add_dev, whose thread may report an event at once.
    if (!uac || !fn)
        return -12;
    uac->stream_callback = fn;
    return 0;
}

int uac_set_mute_callback(uac_t *uac, uac_mute_callback_t fn)
{
    if (!uac || !fn)
        return -12;
    uac->mute_callback = fn;
    return 0;
}

int uac_set_volume_callback(uac_t *uac, uac_volume_callback_t fn)
{
    if (!uac || !fn)
        return -12;
    uac->volume_callback = fn;
    return 0;
}

int uac_usb_connet(uac_t *uac)
{
    LOGI("connec usb");
    return set_usb_state(uac, UVC_USB_STATE_CONNECT);
}

int uac_usb_reconnet(uac_t *uac)
{
    LOGI("reconnec usb");
    return set_usb_state(uac, UVC_USB_STATE_CONNECT_RESET);
}

int uac_usb_disconnet(uac_t *uac) { return set_usb_state(uac, UVC_USB_STATE_DISCONNECT); }

// No other thread may still be using the handle or its functions when this is called, since the
// locks and records are released here.
int uac_free(uac_t *uac)
{
    if (!uac)
        return -12;
    // Each event thread is told to stop and wakes from its 10 ms wait on its own; the record
    // is released only after the thread has ended, so nothing touches freed memory and no
    // signal can end the process.
    while (uac_dev_t *dev = uac->dev_list) {
        uac->dev_list = dev->next;
        // Taking the lock lets a write in progress end before its PCM is closed; the same holds
        // for a read below.
        pthread_mutex_lock(&dev->mic_lock);
        close_pcm(dev->mic_pcm);
        pthread_mutex_unlock(&dev->mic_lock);
        pthread_mutex_lock(&dev->speak_lock);
        close_pcm(dev->speak_pcm);
        pthread_mutex_unlock(&dev->speak_lock);
        dev->event_thread = -1;
        if (dev->thread.joinable())
            dev->thread.join();
        // This closes the PCMs once more because the thread may have handled a stream-on, and so
        // reopened the microphone, before it saw the stop flag.
        destroy_dev(dev);
    }
    uac->uac_dev = nullptr;
    delete uac;
    return 0;
}

// ---- microphone path ----

namespace {

// A registered set of PCM operations takes the place of ALSA; this and the next two helpers are
// where the checked path makes that choice.
long mic_write(snd_pcm_t *pcm, const void *frames, snd_pcm_uframes_t count, int timeout_ms)
{
    if (const ugd_pcm_ops *o = ugd_pcm_override())
        return o->write(pcm, frames, count, timeout_ms);
    return alsa_pcm_write(pcm, frames, count, timeout_ms);
}

int mic_get_params(snd_pcm_t *pcm, snd_pcm_uframes_t *buffer, snd_pcm_uframes_t *period)
{
    if (const ugd_pcm_ops *o = ugd_pcm_override())
        return o->get_params(pcm, buffer, period);
    return snd_pcm_get_params(pcm, buffer, period);
}

snd_pcm_sframes_t mic_avail(snd_pcm_t *pcm)
{
    if (const ugd_pcm_ops *o = ugd_pcm_override())
        return o->avail(pcm);
    return snd_pcm_avail_update(pcm);
}

int write_block(uac_dev_t *dev, const void *frames, long count, int timeout_ms)
{
    // The time is taken before the write, so time spent blocked in the write counts toward the gap
    // that the next call measures.
    g_last_write_ms = now_ms();
    long n = mic_write(dev->mic_pcm, frames, count, timeout_ms);
    // A short write and a negative error both land here, so 0 means that the whole block was
    // accepted.
    if (n < count) {
        LOGE("alsa pcm_write error");
        return 1;
    }
    return 0;
}

// Restarts the fill control and, for a nonzero `periods`, writes that many periods of silence
// ahead of the block to build up a reserve. Two periods of 480 frames at 48000 Hz give 20 ms.
int prefill(uac_dev_t *dev, int periods, snd_pcm_uframes_t period, const void *frames,
            int count, int timeout_ms)
{
    g_last_write_ms = now_ms();
    g_frame_counter = 0;
    g_direction = 0;
    if (periods == 0)
        return 0;
    // Size of one period: 2 channels of 480 frames in a 16-bit format take 1920 bytes. It must be
    // checked against the buffer before the memset.
    size_t bytes = (size_t)dev->mic.attrs.channels * period *
                   (snd_pcm_format_physical_width(dev->mic.attrs.format) / 8);
    if (!g_work_buf || bytes > UAC_WORK_BUF_SIZE) {
        LOGE("buf error");
        return 1;
    }
    memset(g_work_buf, 0, bytes);
    for (int i = 0; i < periods; i++) {
        if (mic_write(dev->mic_pcm, g_work_buf, period, 20) < (long)period) {
            LOGE("alsa pcm_write error");
            return 1;
        }
    }
    return write_block(dev, frames, count, timeout_ms);
}

} // namespace

// Sends one block and steers the card's fill: a start or a reported underrun goes to prefill, a
// nearly empty or full card is corrected at once, slow drift by a few samples. It returns 0 when
// the block was written or dropped, 1 when a write failed or the buffer is missing, and -1 without
// parameters. The caller holds mic_lock.
int pcm_playback_avail_check_write(uac_dev_t *dev, const void *frames, int count, int timeout_ms)
{
    snd_pcm_uframes_t buffer = 0, period = 0;
    // A zero period is refused because the gap limit below divides by it.
    if (mic_get_params(dev->mic_pcm, &buffer, &period) < 0 || period == 0) {
        LOGE("snd_pcm_get_params error");
        return -1;
    }
    const uac_attrs_t &a = dev->mic.attrs;
    // The wanted fill runs from delay + h to delay + 1 + h periods. With a period of 480 frames,
    // delay 1 gives 720 to 1200 frames and delay 2 gives 960 to 1440.
    const double h = a.delay <= 1 ? 0.5 : 0.0;
    const long rate = a.samplepsec;
    if (dev->uac->mic_start_pending) {
        dev->uac->mic_start_pending = 0;
        return prefill(dev, a.start_delay, period, frames, count, timeout_ms);
    }
    snd_pcm_sframes_t avail = mic_avail(dev->mic_pcm);
    if (avail == -EPIPE) {
        LOGE("avail underrun occurred, avail = %d", (int)avail);
        return prefill(dev, a.delay, period, frames, count, timeout_ms);
    }
    // Other errors count as no free space; on a buffer of at least one period the overrun branch
    // then makes the correction -count, and the block is dropped.
    if (avail < 0)
        avail = 0;
    const long queued = (long)buffer - avail;
    int fix;
    if (queued < (long)period) {
        // At 48000 Hz with a period of 480 the limit is 20 ms. After a gap that long, with more
        // than 48 frames still queued, the block goes out uncorrected.
        if (now_ms() - g_last_write_ms >= rate * 2 / ((long)period * 10) &&
            queued > (long)period / 10)
            return write_block(dev, frames, count, timeout_ms);
        LOGE("underrun occurred, avail = %d, period_size = %d, buffer_size = %d", (int)avail,
             (int)period, (int)buffer);
        // Adds what is missing to one full period: with 100 of 480 frames queued, 380 are
        // inserted.
        fix = (int)(period - queued);
    } else if (avail < (snd_pcm_sframes_t)period) {
        LOGE("overrun occurred, avail = %d, period_size = %d, buffer_size = %d", (int)avail,
             (int)period, (int)buffer);
        // Cuts the block to the free space: 480 frames with room for 200 give -280, so 200 go out.
        fix = (int)(avail - count);
    } else if (queued > (a.delay + 1 + h) * period) {
        // Waits for a quarter of a second's worth of frames so that brief swings are left alone.
        // At 48000 Hz and 480 frames per period the 25th call reaches 12000 and corrects.
        g_frame_counter += period;
        if (g_frame_counter < rate / 4)
            return write_block(dev, frames, count, timeout_ms);
        // Coming from the other side of the band starts again at one sample: carrying the
        // old correction over would add samples to a card that is already too full.
        if (g_direction != -1)
            fix = -1;
        else
            fix = queued > g_last_queued ? g_fix * 2 : g_fix;
        // While the fill keeps rising between corrections the amount doubles, -1, -2, -4; once it
        // no longer rises the amount is held.
        g_direction = -1;
        g_last_queued = queued;
    } else if (queued < (a.delay + h) * period) {
        g_frame_counter += period;
        if (g_frame_counter < rate / 4)
            return write_block(dev, frames, count, timeout_ms);
        // Mirror of the branch above: one sample is inserted first, then 2 and 4 while the fill
        // keeps falling.
        if (g_direction != 1)
            fix = 1;
        else
            fix = queued < g_last_queued ? g_fix * 2 : g_fix;
        g_direction = 1;
        g_last_queued = queued;
    } else {
        // Back inside the band, the count and the side are forgotten, so the next drift waits its
        // full time and begins at one sample.
        g_frame_counter = 0;
        g_direction = 0;
        return write_block(dev, frames, count, timeout_ms);
    }
    g_fix = fix;
    LOGI("pcm_write_fix:%d", fix);
    g_frame_counter = 0;
    g_last_write_ms = now_ms();
    if (!g_work_buf) {
        LOGE("buf error");
        return 1;
    }
    // Reached when the free space equals the block exactly; the sample helpers refuse a correction
    // of 0, so the block is written as it is.
    if (fix == 0)
        return write_block(dev, frames, count, timeout_ms);
    const long out_frames = (long)count + fix;
    // A corrected block that does not fit the work buffer is dropped like a failed correction.
    if (out_frames <= 0 || (size_t)out_frames * a.channels * 2 > UAC_WORK_BUF_SIZE)
        return 0;
    // The correction reads the block as interleaved 16-bit samples, which is also why the size
    // test above counts 2 bytes per sample.
    const auto *in = static_cast<const int16_t *>(frames);
    int r = a.channels == 2 ? audio_data_16bit_2ch_fix_point(in, g_work_buf, count, fix)
                            : audio_data_16bit_1ch_fix_point(in, g_work_buf, count, fix);
    // A refused correction, such as inserting more frames than the block has, drops the block, and
    // the sender still gets 0.
    if (r < 0)
        return 0;
    if (mic_write(dev->mic_pcm, g_work_buf, out_frames, timeout_ms) < out_frames) {
        LOGE("alsa pcm_write error");
        return 1;
    }
    return 0;
}

int pcm_playback_check_write(uac_dev_t *dev, const void *frames, int count, int timeout_ms)
{
    // The PCM must be tested here, under the caller's mic_lock, because stream-off closes it and
    // sets it to null under that lock.
    if (!dev || !dev->mic_pcm)
        return -1;
    return pcm_playback_avail_check_write(dev, frames, count, timeout_ms);
}

int uac_send_mic_stream_timeout(uac_t *uac, const void *frames, int count, int timeout_ms)
{
    if (!uac) {
        LOGE("uac == NULL");
        return -12;
    }
    uac_dev_t *dev = uac->uac_dev;
    if (!dev) {
        LOGE("uac->uac_dev == NULL");
        return -12;
    }
    // Tested before the lock so that a stopped stream is turned away without waiting for the event
    // thread to open or close the PCM.
    if (!dev->mic.streaming)
        return -1;
    pthread_mutex_lock(&dev->mic_lock);
    int r = pcm_playback_check_write(dev, frames, count, timeout_ms);
    pthread_mutex_unlock(&dev->mic_lock);
    return r;
}

int uac_send_mic_stream(uac_t *uac, const void *frames, int count)
{
    return uac_send_mic_stream_timeout(uac, frames, count, 20);
}

// Writes the block as it is, without prefill or fill control, and leaves the start flag alone. On
// a live stream the result is that of alsa_pcm_write and not the 0 or 1 of the checked path.
int uac_send_mic_stream_timeout_v2(uac_t *uac, const void *frames, int count, int timeout_ms)
{
    if (!uac || !uac->uac_dev)
        return -12;
    uac_dev_t *dev = uac->uac_dev;
    if (!dev->mic.streaming)
        return -1;
    pthread_mutex_lock(&dev->mic_lock);
    long r = dev->mic_pcm ? alsa_pcm_write(dev->mic_pcm, frames, count, timeout_ms) : -1;
    pthread_mutex_unlock(&dev->mic_lock);
    return (int)r;
}

int uac_send_mic_stream_v2(uac_t *uac, const void *frames, int count)
{
    return uac_send_mic_stream_timeout_v2(uac, frames, count, 20);
}

// ---- speaker path ----

namespace {

// A read of the current function's speaker PCM under the speaker lock: -12 without a device or
// function, -1 when the speaker does not stream or its PCM is closed.
template <class Read> int speak_read(uac_t *uac, Read read)
{
    if (!uac) {
        LOGE("uac == NULL");
        return -12;
    }
    uac_dev_t *dev = uac->uac_dev;
    if (!dev) {
        LOGE("uac->uac_dev == NULL");
        return -12;
    }
    if (!dev->speak.streaming)
        return -1;
    pthread_mutex_lock(&dev->speak_lock);
    // The handle is read under the lock because uac_free closes it and sets it to null under the
    // same one.
    int r = dev->speak_pcm ? read(dev->speak_pcm) : -1;
    pthread_mutex_unlock(&dev->speak_lock);
    return r;
}

// Process-wide state of the speaker output check, apart from the microphone's.
struct ao_state {
    // Kept in microseconds, unlike the microphone's time, and measured between checks, not writes.
    long long last_call_us = 0;
    int fix = 0;
    long frame_counter = 0;
    int direction = 0;
    long last_queued = 0;
};
ao_state g_ao;

long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int uac_read_speak_stream(uac_t *uac, void *frames, int count)
{
    // The count has to be tested while it is signed; converted to the unsigned frame type, a
    // negative one would become huge.
    if (count <= 0 || !frames)
        return -1;
    return speak_read(uac, [&](snd_pcm_t *pcm) { return pcm_read(pcm, frames, (snd_pcm_uframes_t)count, 0); });
}

int uac_read_speak_stream_timeout_v2(uac_t *uac, void *frames, int count, int timeout_ms)
{
    if (count <= 0 || !frames)
        return -1;
    return speak_read(uac, [&](snd_pcm_t *pcm) {
        return (int)alsa_pcm_read(pcm, frames, (snd_pcm_uframes_t)count, timeout_ms);
    });
}

int uac_read_speak_stream_v2(uac_t *uac, void *frames, int count)
{
    return uac_read_speak_stream_timeout_v2(uac, frames, count, 0);
}

// Does no output itself: the caller passes the fill figures of its output device and then writes
// what `out` holds. After a result of 0 that is count + *out_fix frames. `out` needs
// UAC_WORK_BUF_SIZE bytes, and `frames` may be null only when count is 0.
int uac_speak_ao_buf_avail_check(uac_dev_t *dev, long avail, long buffer, long period, const void *frames,
                                 int count, void *out, int *out_fix)
{
    if (out_fix)
        *out_fix = 0;
    if (!dev || !dev->speak_pcm || count < 0 || period <= 0)
        return -1;
    const uac_attrs_t &a = dev->speak.attrs;
    const double h = a.delay <= 1 ? 0.5 : 0.0;
    const long rate = a.samplepsec;
    const size_t frame_bytes = (size_t)a.channels * 2;
    if (avail < 0)
        avail = 0;
    const long queued = buffer - avail;
    const long long now = now_us();
    const long long since = now - g_ao.last_call_us;
    // Stamped on each check that gets past the argument test, whatever its outcome, so the next
    // interval runs from here.
    g_ao.last_call_us = now;
    // The corrected block goes to the caller's buffer, which holds UAC_WORK_BUF_SIZE bytes.
    auto fits = [&](long frames_out) { return frames_out >= 0 && (size_t)frames_out * frame_bytes <= UAC_WORK_BUF_SIZE; };
    // Even an uncorrected block is copied, so the caller can take its samples from `out` after
    // each success.
    auto unchanged = [&]() {
        if (!out) {
            LOGE("buf error");
            return 1;
        }
        if (!fits(count))
            return -1;
        if (count > 0)
            memcpy(out, frames, (size_t)count * frame_bytes);
        return 0;
    };
    // Counts as a start when the stream has just been switched on, or when the output has run
    // empty and over 100.999 ms have passed since the last check.
    if (queued < period && (dev->uac->speak_start_pending || (queued == 0 && since > 100999))) {
        if (!dev->speak.streaming)
            return -1;
        dev->uac->speak_start_pending = 0;
        g_ao.frame_counter = 0;
        g_ao.direction = 0;
        // With a period of 480 and delay 2, 960 frames of silence precede the block; a block of
        // 480 becomes 1440 frames and *out_fix is 960.
        const long silence = period * a.delay;
        if (!out) {
            LOGE("buf error");
            return 1;
        }
        if (!fits(silence + count))
            return -1;
        memset(out, 0, (size_t)silence * frame_bytes);
        if (count > 0)
            memcpy(static_cast<uint8_t *>(out) + (size_t)silence * frame_bytes, frames, (size_t)count * frame_bytes);
        LOGI("uac ao start");
        if (out_fix)
            *out_fix = (int)silence;
        return 0;
    }
    int fix;
    if (queued < period) {
        // The interval is turned into milliseconds to match the limit, which is worked out as in
        // the microphone path.
        if (since / 1000 >= rate * 2 / (period * 10) && queued > period / 10)
            return unchanged();
        LOGE("underrun occurred, avail = %d, period_size = %d, buffer_size = %d", (int)avail, (int)period,
             (int)buffer);
        fix = (int)(period - queued);
    } else if (avail < period) {
        LOGE("overrun occurred, avail = %d, period_size = %d, buffer_size = %d", (int)avail, (int)period,
             (int)buffer);
        fix = (int)(avail - count);
    } else if (queued > (a.delay + 1 + h) * period) {
        // The same band and waiting time as for the microphone, with the speaker's attributes: at
        // 48000 Hz and a period of 1024 the 12th call reaches 12288 and corrects.
        g_ao.frame_counter += period;
        if (g_ao.frame_counter < rate / 4)
            return unchanged();
        if (g_ao.direction != -1)
            fix = -1;
        else
            fix = queued > g_ao.last_queued ? g_ao.fix * 2 : g_ao.fix;
        // Doubling works as in the microphone path, but on g_ao, so the two directions do not
        // disturb each other's corrections.
        g_ao.direction = -1;
        g_ao.last_queued = queued;
    } else if (queued < (a.delay + h) * period) {
        g_ao.frame_counter += period;
        if (g_ao.frame_counter < rate / 4)
            return unchanged();
        if (g_ao.direction != 1)
            fix = 1;
        else
            fix = queued < g_ao.last_queued ? g_ao.fix * 2 : g_ao.fix;
        g_ao.direction = 1;
        g_ao.last_queued = queued;
    } else {
        g_ao.frame_counter = 0;
        g_ao.direction = 0;
        return unchanged();
    }
    g_ao.fix = fix;
    LOGI("ao_fix:%d", fix);
    g_ao.frame_counter = 0;
    if (!out) {
        LOGE("buf error");
        return 1;
    }
    if (fix == 0)
        return unchanged();
    const long out_frames = (long)count + fix;
    if (out_frames <= 0 || !fits(out_frames)) {
        // Nothing of the block goes out.
        if (out_fix)
            *out_fix = -count;
        return 0;
    }
    const auto *in = static_cast<const int16_t *>(frames);
    auto *o = static_cast<int16_t *>(out);
    int r = a.channels == 2 ? audio_data_16bit_2ch_fix_point(in, o, count, fix)
                            : audio_data_16bit_1ch_fix_point(in, o, count, fix);
    // A refused correction is returned as -1 with *out_fix still 0, whereas the microphone path
    // drops the block and returns 0.
    if (r == 0 && out_fix)
        *out_fix = fix;
    return r;
}

// ---- status ----

int uac_get_mic_stream_status(uac_t *uac, uint8_t *out)
{
    // Gives the bare streaming flag, without asking whether the microphone is enabled as the two
    // combined queries below do.
    if (!uac || !uac->uac_dev || !out)
        return -12;
    *out = uac->uac_dev->mic.streaming;
    return 0;
}

int uac_get_speak_stream_status(uac_t *uac, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    *out = uac->uac_dev->speak.streaming;
    return 0;
}

int uac_get_any_stream_status(uac_t *uac, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    // A direction counts only when it is both streaming and enabled; one such direction is enough
    // for 1.
    uac_dev_t *d = uac->uac_dev;
    *out = (d->mic.streaming && d->mic_enable) ? 1 : (d->speak.streaming && d->speak_enable);
    return 0;
}

int uac_get_stream_status(uac_t *uac, int direction, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    uac_dev_t *d = uac->uac_dev;
    if (direction == UAC_DIR_MIC)
        *out = d->mic.streaming && d->mic_enable;
    else if (direction == UAC_DIR_SPEAK)
        *out = d->speak.streaming && d->speak_enable;
    else
        return -1;
    return 0;
}

int uac_get_mic_enable(uac_t *uac, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    *out = uac->uac_dev->mic_enable;
    return 0;
}

int uac_get_speak_enable(uac_t *uac, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    *out = uac->uac_dev->speak_enable;
    return 0;
}

// Records the flag for the current function alone; the mute callback is not called, as it is
// reserved for events from the host.
int uac_set_mute(uac_t *uac, int direction, uint8_t mute)
{
    if (!uac || !uac->uac_dev)
        return -12;
    if (direction != UAC_DIR_MIC && direction != UAC_DIR_SPEAK)
        return -1;
    (direction == UAC_DIR_MIC ? uac->uac_dev->mic : uac->uac_dev->speak).mute = mute;
    return 0;
}

int uac_get_mute(uac_t *uac, int direction, uint8_t *out)
{
    if (!uac || !uac->uac_dev || !out)
        return -12;
    if (direction != UAC_DIR_MIC && direction != UAC_DIR_SPEAK)
        return -1;
    *out = (direction == UAC_DIR_MIC ? uac->uac_dev->mic : uac->uac_dev->speak).mute;
    return 0;
}

int uac_get_mic_mute(uac_t *uac, uint8_t *out)
{
    return uac_get_mute(uac, UAC_DIR_MIC, out);
}

int uac_get_speak_mute(uac_t *uac, uint8_t *out)
{
    return uac_get_mute(uac, UAC_DIR_SPEAK, out);
}

// ---- sample helpers ----

namespace {

// Inserts or drops `point` samples spread evenly over `count` samples of one channel read
// with stride `stride` (in samples); returns the number inserted or dropped.
int fix_channel(const int16_t *in, int16_t *out, int count, int point, int stride)
{
    int o = 0, fixed = 0, since = 0;
    if (point > 0) {
        // Spacing of the insertions: 4 in 480 samples give 479 / 4 = 119, so they follow samples
        // 118, 237, 356 and 475. Dividing count - 1 leaves each of them a right-hand neighbour.
        const int step = (count - 1) / point;
        if (point == count) {
            // When the block is doubled, one sample goes in front, half a step before the first:
            // 100 followed by 200 gives 50. The other count - 1 insertions fall between
            // neighbours.
            out[o++ * stride] = (int16_t)(2 * in[0] - (in[0] + in[stride]) / 2);
            fixed = 1;
        }
        for (int i = 0; i < count; i++) {
            out[o++ * stride] = in[i * stride];
            since++;
            if ((step == 0 || since >= step) && fixed < point) {
                int b = i + 1 < count ? in[(i + 1) * stride] : in[i * stride];
                // The new sample is the mean of its neighbours, summed as int so that two loud
                // samples do not overflow.
                out[o++ * stride] = (int16_t)((in[i * stride] + b) >> 1);
                fixed++;
                since = 0;
            }
        }
        return fixed;
    }
    // The callers guarantee -point < count, so the step is at least 1 and all the drops find a
    // place: -4 on 480 samples leaves out 118, 237, 356 and 475.
    const int step = (count - 1) / -point;
    for (int i = 0; i < count; i++) {
        since++;
        if (since >= step && fixed < -point) {
            fixed++;
            since = 0;
            continue;
        }
        out[o++ * stride] = in[i * stride];
    }
    // Returned with a minus sign so that the caller can compare it directly with its signed
    // request.
    return -fixed;
}

bool fix_refused(int data_count, int point)
{
    // At most a doubling is allowed and at least one sample must remain. A point of 0 would divide
    // by zero, and a single sample has no neighbour to interpolate with.
    return point > data_count || data_count + point <= 0 || point == 0 || data_count <= 1;
}

} // namespace

// `out` must hold data_count + point samples and must not overlap `in`, since insertions make the
// output run ahead of the input.
int audio_data_16bit_1ch_fix_point(const int16_t *in, int16_t *out, int data_count, int point)
{
    if (!in || !out || fix_refused(data_count, point))
        return -1;
    int fixed = fix_channel(in, out, data_count, point, 1);
    if (fixed != point) {
        LOGE("error data_count:%d, point:%d, fix_point:%d", data_count, point, fixed);
        return -1;
    }
    return 0;
}

int audio_data_16bit_2ch_fix_point(const int16_t *in, int16_t *out, int data_count, int point)
{
    if (!in || !out || fix_refused(data_count, point))
        return -1;
    // Both channels use the same count and step, so samples are added or dropped in the same
    // frames and left and right stay aligned.
    int l = fix_channel(in, out, data_count, point, 2);
    int r = fix_channel(in + 1, out + 1, data_count, point, 2);
    if (l != point || r != point) {
        LOGE("error data_count:%d, point:%d, fix_point:%d", data_count, point, l);
        return -1;
    }
    return 0;
}

void audio_data_16bit_interleave(const int16_t *left, const int16_t *right, int16_t *out,
                                 int count)
{
    // `count` is the total for both channels: 8 takes 4 samples from each side. With an odd count
    // the last output sample is left unwritten.
    for (int i = 0; i < count / 2; i++) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}
