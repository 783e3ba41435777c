/*
 * Wraps ALSA capture and playback: opening, parameter setup, blocking transfers and recovery from
 * overruns and underruns. A device is opened, then configured, and then read or written in units
 * of ALSA frames (one sample for each channel). The setup calls store the frame widths that the
 * transfer loops use to advance their byte pointers, so a transfer relies on a successful setup.
 * When a transfer reports -EPIPE, it calls the recovery for its direction and goes on with what is
 * left; recovery on the capture side may close and reopen the device with the saved parameters.
 */
#include "audio/krv_pcm.h"

#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#define LOG_TAG "AUDIO"

namespace
{

snd_pcm_t *g_capture = nullptr;
snd_pcm_t *g_playback = nullptr;
// The arguments of the latest krv_pcm_set, kept so that recover can configure a reopened capture
// device the same way.
uint64_t g_saved_format_channels = 0;
unsigned g_saved_rate = 0;
long g_bits_per_sample = 16;
long g_bits_per_frame = 32;
long g_playback_bits_per_frame = 32; // the echo always plays two channels
// The capture period in ALSA frames, as granted by the device.
long g_chunk_size = 0;
// One ring frame rounded down to whole periods, in ALSA frames here and in bytes below.
int g_frame_frames = 0;
int g_frame_bytes = 0;
std::atomic<int> g_audio_type{0};
// Replaces results of snd_pcm_readi in krv_pcm_read while the count is above zero.
int g_inject_count = 0, g_inject_error = 0;

const char *kCaptureName = "default";
// The buffer length asked for in both directions, 0.3 s; ALSA may grant a nearby value.
const unsigned kBufferTimeUs = 300000;

bool file_exists(const char *path)
{
    return access(krv_cpath(path), F_OK) == 0;
}

} // namespace

// In simulation the sound card is the device root's: its /etc/asound.conf, read after the
// system's ALSA configuration (which it overrides). A root without one has no sound card, so
// the host's own card is never used. camcored calls it before it starts any thread, because
// setting the environment races with every thread that reads it (the command runner).
void krv_pcm_use_root_card(void)
{
    if (!krv_simulation())
        return;
    std::string conf = krv_path("/etc/asound.conf");
    // ALSA_CONFIG_PATH takes a colon-separated list, and later files override earlier ones, so the
    // root's file has to come second.
    std::string want = access(conf.c_str(), R_OK) == 0 ? "/usr/share/alsa/alsa.conf:" + conf
                                                       : krv_sim_file("no-sound-card.conf");
    const char *have = getenv("ALSA_CONFIG_PATH");
    // Both open calls come through here, so the environment is touched only when the value
    // changes. ALSA caches its configuration; freeing it makes the next open read the new path.
    if (!have || want != have) {
        setenv("ALSA_CONFIG_PATH", want.c_str(), 1);
        snd_config_update_free_global();
    }
}

namespace {

// The packed value carries the sample format in its low 32 bits and the channel count in its high
// 32 bits: 0x400000002 is format 2 with four channels.
int format_of(uint64_t fc)
{
    return (int)(uint32_t)(fc & 0xffffffffu);
}

int channels_of(uint64_t fc)
{
    return (int)(uint32_t)(fc >> 32);
}

// Milliseconds since the trigger time stamp, with a borrowed second for a negative
// microsecond difference.
double since_ms(const snd_timestamp_t &trigger)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    long sec = now.tv_sec - trigger.tv_sec;
    long usec = now.tv_usec - trigger.tv_usec;
    // With now at 10.1 s and the trigger at 9.9 s, the differences are 1 s and -800000 us; the
    // borrow makes them 0 s and 200000 us, so 200 ms.
    if (usec < 0) {
        sec--;
        usec += 1000000;
    }
    return sec * 1000.0 + usec / 1000.0;
}

// Takes the address of the handle because the capture branch replaces the device behind it.
// Nothing is returned: the transfer loop learns the outcome from its next call, or from a null
// handle if the reopening failed.
void recover(snd_pcm_t **handle, int direction, bool capture)
{
    snd_pcm_status_t *status;
    if (snd_pcm_status_malloc(&status) < 0)
        return;
    // A missing handle is treated like a failed status query, so a closed capture device is opened
    // again here.
    int res = *handle ? snd_pcm_status(*handle, status) : -EBADF;
    if (res < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "status error: %s\n", snd_strerror(res));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "status error: %d\n", res);
        snd_pcm_status_free(status);
        if (capture) {
            // Close comes first because krv_pcm_open overwrites the handle. The setup uses the
            // saved values, and its result is not passed on.
            krv_pcm_close();
            usleep(100);
            if (krv_pcm_open() == 0)
                krv_pcm_set(g_saved_format_channels, g_saved_rate);
            usleep(100);
        } else if (*handle) {
            snd_pcm_resume(*handle);
            snd_pcm_prepare(*handle);
        }
        return;
    }
    snd_pcm_state_t state = snd_pcm_status_get_state(status);
    if (state == SND_PCM_STATE_XRUN) {
        snd_timestamp_t trigger;
        snd_pcm_status_get_trigger_tstamp(status, &trigger);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s!!! (at least %.3f ms long)\n", direction == 1 ? "overrun" : "underrun",
                   since_ms(trigger));
        // After an overrun or underrun the stream refuses transfers with -EPIPE until it is
        // prepared again.
        if ((res = snd_pcm_prepare(*handle)) < 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "xrun: prepare error: %s\n", snd_strerror(res));
    } else if (state == SND_PCM_STATE_DRAINING) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "draining!!!\n");
        // A draining capture stream is prepared for reading again; a draining playback stream is
        // left to play out what it holds.
        if (direction == 1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "capture stream format change? attempting recover...\n");
            if ((res = snd_pcm_prepare(*handle)) < 0)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "xrun(DRAINING): prepare error: %s\n", snd_strerror(res));
        } else {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "exit \n");
        }
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "exit \n");
    }
    snd_pcm_status_free(status);
}

} // namespace

// Rounds down to whole chunks: 1024 samples with a chunk of 512 give 1024, 1000 give 512, and 500
// give 0. Zero or negative input gives 0, which also avoids a division by zero.
long krv_pcm_frames_for(int samples, long chunk)
{
    if (chunk <= 0 || samples <= 0)
        return 0;
    return samples / chunk * chunk;
}

// Closes nothing itself, so an earlier capture handle must be closed before the call. On failure
// the handle is null, which the other functions read as "not open".
int krv_pcm_open(void)
{
    krv_pcm_use_root_card();
    if (snd_pcm_open(&g_capture, kCaptureName, SND_PCM_STREAM_CAPTURE, 0) < 0) {
        g_capture = nullptr;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "PCM audio open error\n");
        return -1;
    }
    return 0;
}

// Configures the open capture device and returns the period in ALSA frames, or -1. The parameters
// are saved before the handle is checked, so recover can use them even if this call fails. The
// sizes used by the readers change at the end, after the checks have passed; an earlier failure
// leaves the old ones in place.
int krv_pcm_set(uint64_t format_channels, unsigned rate)
{
    g_saved_format_channels = format_channels;
    g_saved_rate = rate;
    if (!g_capture)
        return -1;
    snd_pcm_format_t format = (snd_pcm_format_t)format_of(format_channels);
    unsigned channels = (unsigned)channels_of(format_channels);
    snd_pcm_hw_params_t *hw;
    // Allocated on the stack, so the early returns need no cleanup.
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(g_capture, hw) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Broken configuration for this PCM: no configurations available\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_access(g_capture, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Access type not available\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_s = %s, channels = %d, rate = %d,format_d = %d\n",
               snd_pcm_format_name(format) ? snd_pcm_format_name(format) : "?", channels, rate, (int)format);
    if (snd_pcm_hw_params_set_format(g_capture, hw, format) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Sample format non available\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_channels(g_capture, hw, channels) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Channels count non available\n");
        return -1;
    }
    unsigned got_channels = 0;
    if (snd_pcm_hw_params_get_channels(hw, &got_channels) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Channels get fail\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "alsa channel=%d\n", got_channels);
    // Asks for exactly this rate: the settings name it to the encoder, so a nearby rate is
    // refused, unlike in playback.
    if (snd_pcm_hw_params_set_rate(g_capture, hw, rate, 0) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Rate non available\n");
        return -1;
    }
    unsigned buffer_time_max = 0;
    if (snd_pcm_hw_params_get_buffer_time_max(hw, &buffer_time_max, nullptr) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "get buffer time max err\n");
        return -1;
    }
    // Half a ring frame per period: 1024 samples give 512, 720 give 360. The value must have been
    // set with set_audio_frame_samples beforehand.
    int samples = get_audio_frame_samples();
    if (snd_pcm_hw_params_set_period_size(g_capture, hw, (snd_pcm_uframes_t)(samples / 2), 0) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set_period_size err\n");
        return -1;
    }
    unsigned buffer_time = kBufferTimeUs;
    if (snd_pcm_hw_params_set_buffer_time_near(g_capture, hw, &buffer_time, nullptr) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set buffer time near err\n");
        return -1;
    }
    int err = snd_pcm_hw_params(g_capture, hw);
    if (err < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Unable to install hw params: %s\n", snd_strerror(err));
        return -1;
    }
    snd_pcm_uframes_t chunk = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(hw, &chunk, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    // The device needs at least a second period to fill while the first is being read.
    if (chunk == buffer) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Can't use period equal to buffer size (%lu == %lu)\n", (unsigned long)chunk,
                   (unsigned long)buffer);
        return -1;
    }
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(g_capture, sw);
    snd_pcm_sw_params_set_avail_min(g_capture, sw, chunk);
    // With a threshold of 1, the first read starts the capture; no explicit start call is made.
    if (snd_pcm_sw_params_set_start_threshold(g_capture, sw, 1) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "snd_pcm_sw_params_set_start_threshold err\n");
        return -1;
    }
    // Once a whole buffer is waiting unread, the stream stops and the next read reports -EPIPE.
    if (snd_pcm_sw_params_set_stop_threshold(g_capture, sw, buffer) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "snd_pcm_sw_params_set_stop_threshold err\n");
        return -1;
    }
    if ((err = snd_pcm_sw_params(g_capture, sw)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unable to install sw params: %s\n", snd_strerror(err));
        return -1;
    }
    // The physical width counts padding bits, so it matches the bytes in memory. For 1024 samples
    // in periods of 512, 16-bit stereo gives 32 bits per frame and 4096 bytes per ring frame; four
    // channels give 64 bits and 8192 bytes.
    g_bits_per_sample = snd_pcm_format_physical_width(format);
    g_bits_per_frame = g_bits_per_sample * channels;
    g_chunk_size = (long)chunk;
    long chunk_bytes = g_chunk_size * g_bits_per_frame / 8;
    g_frame_frames = (int)krv_pcm_frames_for(samples, g_chunk_size);
    g_frame_bytes = (int)(g_frame_frames * g_bits_per_frame / 8);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "chunk_size = %d,chunk_bytes = %d,buffer_size = %d,bits_per_sample_krv=%d\n",
               (int)g_chunk_size, (int)chunk_bytes, (int)buffer, (int)g_bits_per_sample);
    return (int)g_chunk_size;
}

void krv_pcm_close(void)
{
    if (g_capture) {
        snd_pcm_close(g_capture);
        g_capture = nullptr;
    }
}

// Opens the hardware device directly, without ALSA's conversion layer, so format and channel count
// must be ones the card itself takes. With the ES7210 flag file present, playback is on device 1
// of the card, otherwise on device 0.
int krv_aplay_pcm_open(void)
{
    krv_pcm_use_root_card();
    const char *name = file_exists("/dev/es7210_support") ? "hw:0,1" : "hw:0,0";
    int err = snd_pcm_open(&g_playback, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        g_playback = nullptr;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "audio open error: %s\n", snd_strerror(err));
        return -1;
    }
    return 0;
}

// Returns the buffer size in ALSA frames, not the period as krv_pcm_set does, or -1. Of the packed
// argument only the format is used.
int krv_aplay_pcm_set_param(uint64_t format_channels, unsigned rate)
{
    if (!g_playback)
        return -1;
    snd_pcm_format_t format = (snd_pcm_format_t)format_of(format_channels);
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(g_playback, hw) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Broken configuration for this PCM: no configurations available\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_access(g_playback, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Access type not available\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_format(g_playback, hw, format) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Sample format non available\n");
        return -1;
    }
    // Fixed at two channels whatever the argument says; krv_pcm_write counts on data in that
    // layout.
    if (snd_pcm_hw_params_set_channels(g_playback, hw, 2) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Channels count non available\n");
        return -1;
    }
    unsigned r = rate;
    // Takes the nearest rate the card offers; the rate reached in r is not reported back.
    snd_pcm_hw_params_set_rate_near(g_playback, hw, &r, nullptr);
    unsigned buffer_time_max = 0;
    snd_pcm_hw_params_get_buffer_time_max(hw, &buffer_time_max, nullptr);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "buffer time: %d\n", (int)buffer_time_max);
    // The audio type chooses the period, so krv_pcm_set_audio_type has to be called before this
    // setup.
    snd_pcm_uframes_t period = g_audio_type.load() != 0 ? 1920 : (snd_pcm_uframes_t)get_audio_frame_samples();
    if (snd_pcm_hw_params_set_period_size(g_playback, hw, period, 0) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set_period_size err\n");
        return -1;
    }
    unsigned buffer_time = kBufferTimeUs;
    snd_pcm_hw_params_set_buffer_time_near(g_playback, hw, &buffer_time, nullptr);
    int err = snd_pcm_hw_params(g_playback, hw);
    if (err < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Unable to install hw params: %s\n", snd_strerror(err));
        return -1;
    }
    snd_pcm_uframes_t chunk = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(hw, &chunk, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "chunk_size:%d,buffer_size: %d\n", (int)chunk, (int)buffer);
    g_playback_bits_per_frame = snd_pcm_format_physical_width(format) * 2;
    if (chunk == buffer) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Can't use period equal to buffer size (%lu == %lu)\n", (unsigned long)chunk,
                   (unsigned long)buffer);
        return -1;
    }
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(g_playback, sw) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Unable to get current sw params.\n");
        return -1;
    }
    snd_pcm_sw_params_set_avail_min(g_playback, sw, chunk);
    // Playback starts once a quarter of the buffer is filled, about 75 ms with the full 300 ms
    // granted, which gives the writer a reserve before the first underrun.
    snd_pcm_sw_params_set_start_threshold(g_playback, sw, buffer / 4);
    snd_pcm_sw_params_set_stop_threshold(g_playback, sw, buffer);
    if ((err = snd_pcm_sw_params(g_playback, sw)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unable to install sw params: %s\n", snd_strerror(err));
        return -1;
    }
    return (int)buffer;
}

void krv_aplay_pcm_close(void)
{
    if (g_playback) {
        snd_pcm_close(g_playback);
        g_playback = nullptr;
    }
}

// Blocks until `count` ALSA frames are read and returns that number, or a negative error. The
// buffer must hold count times the frame width. Frames already read before an error are not
// reported.
long krv_pcm_read(size_t count, uint8_t *buffer)
{
    size_t done = 0;
    while (done < count) {
        snd_pcm_sframes_t r;
        if (g_inject_count > 0) {
            g_inject_count--;
            r = g_inject_error;
        } else {
            // Checked on every pass, because the recovery below can leave the handle null after a
            // failed reopening.
            if (!g_capture)
                return -EBADF;
            r = snd_pcm_readi(g_capture, buffer, count - done);
        }
        // A short read is not an error: the loop waits up to 1 s for more data and the frames it
        // did get are still added below. With 400 of 1024 read in 16-bit stereo, the pointer moves
        // on 1600 bytes and 624 frames remain.
        if (r == -EAGAIN || (r >= 0 && (size_t)r < count - done)) {
            if (g_capture)
                snd_pcm_wait(g_capture, 1000);
        } else if (r == -EPIPE) {
            // r is negative here, so nothing is added and the loop asks again for the same
            // remainder.
            xrun(1);
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "pcm--xrun...\n");
        } else if (r < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "pcm--read error: %s\n", snd_strerror((int)r));
            return r;
        }
        if (r > 0) {
            done += (size_t)r;
            buffer += r * g_bits_per_frame / 8;
        }
    }
    return (long)done;
}

// The counterpart of krv_pcm_read: blocks until `count` ALSA frames are handed over, with the
// pointer advanced by the playback width rather than the capture width.
long krv_pcm_write(size_t count, const uint8_t *data)
{
    size_t done = 0;
    while (done < count) {
        if (!g_playback)
            return -EBADF;
        snd_pcm_sframes_t r = snd_pcm_writei(g_playback, data, count - done);
        if (r == -EAGAIN || (r >= 0 && (size_t)r < count - done)) {
            snd_pcm_wait(g_playback, 1000);
        } else if (r == -EPIPE) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "r == -EPIPE, r = %ld, count = %ld,bits_per_frame_krv = %ld \n", (long)r,
                       (long)(count - done), g_playback_bits_per_frame);
            // The frames that were refused stay at `data`, so they are written again after the
            // stream has been prepared.
            xrun_aplay(0);
        } else if (r < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "write error: %s\n", snd_strerror((int)r));
            if (r == -EIO)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "-EIO error!\n");
            else if (r == -EINVAL)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "-EINVAL error!\n");
            else
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "unknown error!\n");
            return r;
        }
        if (r > 0) {
            done += (size_t)r;
            data += r * g_playback_bits_per_frame / 8;
        }
    }
    return (long)done;
}

// Direction 1 names the event an overrun and allows the draining recovery; the other handler is
// called with 0.
void xrun(int direction)
{
    recover(&g_capture, direction, true);
}

void xrun_aplay(int direction)
{
    recover(&g_playback, direction, false);
}

// 0 until the first successful krv_pcm_set; closing the device does not reset it.
int krv_pcm_frame_bytes(void)
{
    return g_frame_bytes;
}

int krv_pcm_frame_frames(void)
{
    return g_frame_frames;
}

bool krv_pcm_capture_open(void)
{
    return g_capture != nullptr;
}

bool krv_pcm_playback_open(void)
{
    return g_playback != nullptr;
}

// Atomic, so it can be set from another thread. A change takes effect at the next
// krv_aplay_pcm_set_param, not on a stream already configured.
void krv_pcm_set_audio_type(int type)
{
    g_audio_type.store(type);
}

int krv_pcm_audio_type(void)
{
    return g_audio_type.load();
}

// Makes the next `count` passes of the read loop see `error` instead of touching the device: 2
// with -EPIPE sends the loop through xrun twice before it reads again.
void krv_pcm_inject_read_error(int count, int error)
{
    g_inject_count = count;
    g_inject_error = error;
}
