#include "audio/krv_audio.h"

#include "audio/krv_aacenc.h"
#include "audio/krv_pcm.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "audio/krv_dualmic.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_g711.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#define LOG_TAG "AUDIO"

namespace
{

const int kSlots = 8;
const int kMaxWaiting = 6;      // write - read never exceeds this
const int kCaptureBuffer = 32768;

struct ring_t {
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
    audio_frame_t slots[kSlots];
};
ring_t aac_info_app;

std::atomic<int> g_ready{0};   // 1 idle, 0 committing, -1 stop requested
std::atomic<int> g_running{0};
std::atomic<bool> g_thread_alive{false};
pthread_t g_thread;
std::atomic<int> g_type{0};
// Capture rate of the running path (the analysis takes two-channel 48 kHz frames only).
std::atomic<unsigned> g_rate{0};
// The form of the encoded frames (type, rate, channels) of the last start and its generation.
std::atomic<int> g_form_channels{0};
std::atomic<uint32_t> g_form_generation{0};
int g_callback_format = 2;
std::atomic<krv_audio_callback_t> g_callback{nullptr};
std::atomic<int> g_es7210_select{0};
std::atomic<int32_t> g_track_flag{0};

krv_aacenc *g_aac = nullptr;
unsigned long g_aac_input = 0, g_aac_max_out = 0;
int g_aac_channels = 2;
// AAC input gathered across ring frames: frames of 720 samples (audio tracking) feed the
// encoder's 1024 per call; with frames of 1024 each frame is one call.
int16_t g_fifo[2 * 8192];
unsigned g_fifo_len = 0; // samples (all channels)
// The last encoder block taken while nobody wanted the encoded audio (krv_acc_skip): the
// encoder's window spans two blocks, so this block goes in first (its output dropped) when
// frames are encoded again, and the first frame a new listener gets is the one it would have
// got from an encoder that never paused.
int16_t g_skipped_block[2 * 8192];
bool g_block_skipped = false;

int g_inject_count = 0, g_inject_result = 0;
std::atomic<int> g_hold{0};
std::atomic<bool> g_waiting{false};

bool file_exists(const char *path)
{
    return access(krv_cpath(path), F_OK) == 0;
}

// The echo plays two-channel frames: a one-channel ring frame (G.711 without the
// four-channel ADC) is played on both channels; a two-channel one (also the picked pair of
// the four-channel ADC) as it is. Nothing beyond the frame's own bytes is read.
void echo_frame(const audio_frame_t &slot, int frames)
{
    static int16_t stereo[2 * kCaptureBuffer / 4];
    if (frames <= 0 || frames > (int)(sizeof stereo / 4))
        return;
    int ring_channels = slot.len / (frames * 2);
    if (ring_channels == 2) {
        krv_pcm_write((size_t)frames, slot.data);
        return;
    }
    if (ring_channels < 1)
        return;
    const int16_t *in = (const int16_t *)slot.data;
    int second = ring_channels > 1 ? 1 : 0;
    for (int i = 0; i < frames; i++) {
        stereo[2 * i] = in[i * ring_channels];
        stereo[2 * i + 1] = in[i * ring_channels + second];
    }
    krv_pcm_write((size_t)frames, (const uint8_t *)stereo);
}

void *Audio_get_thread(void *)
{
    aac_info_app.read.store(0);
    aac_info_app.write.store(0);
    g_ready.store(0);
    uint32_t sequence = 0;
    bool es7210 = file_exists("/dev/es7210_support");
    int bytes = krv_pcm_frame_bytes();
    int frames = krv_pcm_frame_frames();
    g_running.store(1);
    static thread_local uint8_t period[kCaptureBuffer];
    while (g_running.load() == 1) {
        if (g_ready.load() == -1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Audio_get_thread out1\n");
            break;
        }
        bool echo = file_exists("/dev/disable_lookback_flag");
        long r = krv_pcm_read((size_t)frames, period);
        if (r != frames) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_read error,ret=%ld\n", r);
            if (r < 0 && g_ready.load() == -1)
                continue;
            if (r < 0)
                usleep(10000); // a dead device must not spin the core
            continue;
        }
        uint32_t w = aac_info_app.write.load(std::memory_order_relaxed);
        audio_frame_t &slot = aac_info_app.slots[w % kSlots];
        if (es7210)
            slot.len = es7210_pick_channel_pair(slot.data, period, bytes, g_es7210_select.load());
        else {
            memcpy(slot.data, period, (size_t)bytes);
            slot.len = bytes;
        }
        if (echo && krv_pcm_playback_open() && g_ready.load() != -1)
            echo_frame(slot, frames);
        krv_audio_callback_t cb = g_callback.load();
        if (cb)
            cb(slot.data, frames, g_callback_format);
        if (g_hold.load()) {
            g_waiting.store(true);
            while (g_hold.load())
                usleep(1000);
            g_waiting.store(false);
        }
        int expected = 1;
        // Committing: the consumer sees 0 and takes nothing meanwhile; a stop (-1) stays.
        if (!g_ready.compare_exchange_strong(expected, 0)) {
            if (expected == -1) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "Audio_get_thread out2\n");
                break;
            }
        }
        if ((uint32_t)(w - aac_info_app.read.load(std::memory_order_acquire)) > (uint32_t)(kMaxWaiting - 1)) {
            sequence++; // dropped: the slot is overwritten next time
            expected = 0;
            g_ready.compare_exchange_strong(expected, 1);
            continue;
        }
        slot.seq = sequence++;
        aac_info_app.write.store(w + 1, std::memory_order_release);
        expected = 0;
        if (!g_ready.compare_exchange_strong(expected, 1)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Audio_get_thread out2\n");
            break;
        }
    }
    dual_mic_close_dumps();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "go out aac get thread!!!\n");
    return nullptr;
}

int encode_aac(const audio_frame_t &local, audio_frame_t *out, bool encode)
{
    unsigned add = (unsigned)local.len / 2;
    if (add > sizeof g_fifo / 2 - g_fifo_len)
        add = (unsigned)(sizeof g_fifo / 2 - g_fifo_len);
    memcpy(g_fifo + g_fifo_len, local.data, add * 2);
    g_fifo_len += add;
    if (g_fifo_len < g_aac_input)
        return 1;
    int r = 0;
    if (!encode) {
        memcpy(g_skipped_block, g_fifo, g_aac_input * 2);
        g_block_skipped = true;
    } else {
        if (g_block_skipped) {
            static uint8_t dropped[sizeof out->data];
            krv_aacenc_encode(g_aac, g_skipped_block, (unsigned)g_aac_input, dropped, (unsigned)sizeof dropped);
            g_block_skipped = false;
        }
        r = krv_aacenc_encode(g_aac, g_fifo, (unsigned)g_aac_input, out->data, (unsigned)sizeof out->data);
    }
    g_fifo_len -= (unsigned)g_aac_input;
    memmove(g_fifo, g_fifo + g_aac_input, g_fifo_len * 2);
    if (r == 0)
        return 1;
    if (r < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "aacenc_encode: error_msg = 0x%x\n", r);
        return -1;
    }
    out->seq = local.seq;
    out->len = r;
    return 0;
}

} // namespace

int es7210_pick_channel_pair(uint8_t *slot, const uint8_t *period, int bytes, int select)
{
    if (bytes < 8)
        return 0;
    int marker = period[bytes - 2] & 1;
    int offset = ((select == 1 && marker == 0) || (select != 1 && marker == 1)) ? 4 : 0;
    int out = 0;
    for (int i = 0; i + 8 <= bytes; i += 8) {
        memcpy(slot + out, period + i + offset, 4);
        out += 4;
    }
    return out;
}

void interleave_stereo_frame(int16_t *out, const int16_t *left, const int16_t *right, int n)
{
    if (!out || !left)
        return;
    for (int i = 0; i < n; i++) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right ? right[i] : left[i];
    }
}

long timespec_diff_ms(const struct timespec *start, const struct timespec *end)
{
    if (!start || !end)
        return 0;
    return (long)(end->tv_sec - start->tv_sec) * 1000 + (end->tv_nsec - start->tv_nsec) / 1000000;
}

uint32_t krv_audio_capture_ticks(uint32_t seq)
{
    unsigned rate = g_rate.load();
    int frames = krv_pcm_frame_frames();
    if (rate == 0 || frames <= 0)
        return 0;
    return (uint32_t)((uint64_t)seq * (uint64_t)frames * 90000u / rate);
}

int krv_aac_init(uint64_t format_channels, unsigned rate, const krv_aenc_param *param, int type)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_aac_init:%d type\n", type);
    // A start over a running path (video switched on again) would leave a second capture
    // thread and the old devices behind: the running path is stopped first.
    if (g_thread_alive.load() || krv_pcm_capture_open() || krv_pcm_playback_open() || g_aac)
        krv_acc_uninit();
    if (krv_pcm_open() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_open error !\n");
        return -1;
    }
    if (krv_pcm_set(format_channels, rate) <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_set error !\n");
        krv_pcm_close();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_set error\n");
        return -1;
    }
    if (file_exists("/dev/es7210_support") || file_exists("/dev/disable_lookback_flag")) {
        if (krv_aplay_pcm_open() < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_open error !\n");
            return -1;
        }
        if (krv_aplay_pcm_set_param(format_channels, rate) <= 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_pcm_set error !\n");
            krv_aplay_pcm_close();
            return -1;
        }
    }
    // A G.711 frame holds the ring frame's channels: one, or the picked pair of the
    // four-channel ADC.
    int form_channels = type == KRV_AUDIO_AAC ? (param ? param->channels : 2)
                                              : (file_exists("/dev/es7210_support") ? 2 : (int)(format_channels >> 32));
    if (g_type.load() != type || g_rate.load() != rate || g_form_channels.load() != form_channels)
        g_form_generation.fetch_add(1);
    g_type.store(type);
    g_rate.store(rate);
    g_form_channels.store(form_channels);
    krv_pcm_set_audio_type(type);
    g_callback_format = (int)(uint32_t)(format_channels & 0xffffffffu);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_aac_init 111 !\n");
    g_fifo_len = 0;
    g_block_skipped = false;
    if (type == KRV_AUDIO_AAC) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_aac_init 222 !\n");
        int enc_channels = param ? param->channels : 2;
        g_aac = krv_aacenc_open(rate, (unsigned)enc_channels, &g_aac_input, &g_aac_max_out);
        if (!g_aac) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "[ERROR] Failed to call faacEncOpen()\n");
            krv_pcm_close();
            return -1;
        }
        g_aac_channels = enc_channels;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "call faacEncOpen ok smp_rate=%d,channels=%d,%d,%ld !\n", (int)rate,
                   (int)(format_channels >> 32), (int)g_aac_input, (long)g_aac_max_out);
        if (param && enc_channels != 0 &&
            !krv_aacenc_set_bitrate(g_aac, param->bitrate / (unsigned long)enc_channels))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "[ERROR] Failed to call faacEncSetConfiguration()\n");
    }
    g_ready.store(0);
    g_running.store(1);
    if (pthread_create(&g_thread, nullptr, Audio_get_thread, nullptr) != 0) {
        g_running.store(0);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create Audio_get_thread thread failed!\n");
        return -1;
    }
    g_thread_alive.store(true);
    return 0;
}

namespace
{

// One captured frame off the ring, through the audio-tracking analysis, then encoded into
// `frame` or (`encode` false) only kept for the encoder's next window.
int take_frame(audio_frame_t *frame, bool encode)
{
    if (g_inject_count > 0) {
        g_inject_count--;
        return encode || g_inject_result < 0 ? g_inject_result : 1;
    }
    if (!frame) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_acc_read failed!\n");
        return -1;
    }
    if (g_ready.load(std::memory_order_acquire) != 1)
        return 1;
    uint32_t w = aac_info_app.write.load(std::memory_order_acquire);
    uint32_t r = aac_info_app.read.load(std::memory_order_relaxed);
    if (w - r > 3) {
        // A loaded machine keeps the pump behind for a while: the lag is told once per
        // ten seconds, with how many passes found it since, not on every pass.
        static krv_log_every lag_log(10);
        unsigned skipped;
        if (lag_log.due(&skipped)) {
            if (skipped)
                KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "aac_info_app.read:%u aac_info_app.write:%u (%u more since the last report)\n",
                           r, w, skipped);
            else
                KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "aac_info_app.read:%u aac_info_app.write:%u\n", r, w);
        }
    }
    if (w - r <= 1)
        return 1;
    static audio_frame_t local;
    memcpy(&local, &aac_info_app.slots[r % kSlots], sizeof local);
    aac_info_app.read.store(r + 1, std::memory_order_release);
    if (get_audio_track_en()) {
        int frames = krv_pcm_frame_frames();
        int channels = frames > 0 ? local.len / (frames * 2) : 0;
        dual_mic_analysis(&local, channels, g_rate.load());
    }
    int type = g_type.load();
    if (!encode && type != KRV_AUDIO_AAC)
        return 1; // G.711 keeps nothing from one frame to the next
    if (type != KRV_AUDIO_AAC) {
        // The frame's own samples: with the four-channel ADC the frame holds two channels.
        int samples = local.len / 2;
        int n = krv_g711_encode((int16_t *)local.data, frame->data, samples * 2, type);
        frame->len = n < 0 ? 0 : n;
        frame->seq = local.seq;
        return 0;
    }
    if (!g_aac)
        return -1;
    return encode_aac(local, frame, encode);
}

} // namespace

int krv_acc_read(audio_frame_t *frame)
{
    return take_frame(frame, true);
}

int krv_acc_skip(void)
{
    static audio_frame_t unused;
    return take_frame(&unused, false);
}

bool krv_audio_frame_waiting(void)
{
    if (g_inject_count > 0)
        return true;
    if (g_ready.load(std::memory_order_acquire) != 1)
        return false;
    return aac_info_app.write.load(std::memory_order_acquire) - aac_info_app.read.load(std::memory_order_relaxed) > 1;
}

int krv_acc_uninit(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    g_ready.store(-1);
    g_running.store(0);
    g_hold.store(0);
    if (g_thread_alive.exchange(false))
        pthread_join(g_thread, nullptr);
    if (g_aac) {
        krv_aacenc_close(g_aac);
        g_aac = nullptr;
    }
    krv_pcm_close();
    krv_aplay_pcm_close();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "out\n");
    return 0;
}

int krv_set_audio_callback(krv_audio_callback_t callback)
{
    g_callback.store(callback);
    return 0;
}

void set_es7210_input_select(int select)
{
    g_es7210_select.store(select);
}

void set_audio_track_flag(int32_t flag)
{
    g_track_flag.store(flag);
}

int32_t get_audio_track_flag(void)
{
    return g_track_flag.load();
}

bool krv_audio_running_form(int *type, unsigned *rate, int *channels)
{
    if (!g_thread_alive.load())
        return false;
    if (type)
        *type = g_type.load();
    if (rate)
        *rate = g_rate.load();
    if (channels)
        *channels = g_form_channels.load();
    return true;
}

uint32_t krv_audio_form_generation(void)
{
    return g_form_generation.load();
}

bool krv_audio_running(void)
{
    return g_thread_alive.load();
}

uint32_t krv_audio_ring_read(void)
{
    return aac_info_app.read.load();
}

uint32_t krv_audio_ring_write(void)
{
    return aac_info_app.write.load();
}

void krv_acc_inject_result(int count, int result)
{
    g_inject_count = count;
    g_inject_result = result;
}

void krv_audio_hold_commit(int hold)
{
    g_hold.store(hold);
}

bool krv_audio_commit_waiting(void)
{
    return g_waiting.load();
}
