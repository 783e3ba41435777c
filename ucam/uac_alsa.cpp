/*
 * Opens ALSA PCMs, negotiates their parameters and moves interleaved frames, recovering from
 * xruns. The two named init functions open a PCM and apply set_basic_params; alsa_init builds the
 * name from a card number and applies set_alsa_params, which also fixes the buffer size and the
 * start and stop thresholds. alsa_pcm_write and alsa_pcm_read share full_transfer, which adds up
 * partial transfers, while pcm_write and pcm_read need the whole block in one library call.
 * Parameters must be set before any transfer. Nothing is kept between calls: the caller owns the
 * handle and closes it.
 */
#include "uac_alsa.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "ucam_log.h"

// The format has to be a string literal, since the prefix and the newline are joined to it at
// compile time; callers therefore leave the newline out.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt "\n", __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt "\n", __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Time-outs are measured on the steady clock, so setting the system time neither cuts a transfer
// short nor prolongs it.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void pause_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Hardware parameters shared by the playback and capture set-up.
int set_basic_params(snd_pcm_t *handle, unsigned rate, unsigned channels, snd_pcm_format_t format,
                     snd_pcm_uframes_t period, bool set_period)
{
    // A refused format or channel count is remembered while the set-up goes on, so later refusals
    // are logged too; the result is still -1. A refused access type or rate ends the set-up at
    // once.
    bool failed = false;
    snd_pcm_info_t *info;
    // The alloca variants take the structure from this function's stack, so no return path has to
    // free it.
    snd_pcm_info_alloca(&info);
    int err = snd_pcm_info(handle, info);
    if (err < 0) {
        LOGE("info error: %s", snd_strerror(err));
        return -1;
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    err = snd_pcm_hw_params_any(handle, hw);
    if (err < 0) {
        LOGE("cannot initialize hardware parameter structure (%s)", snd_strerror(err));
        failed = true;
    }
    err = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) {
        LOGE("cannot set access type (%s)", snd_strerror(err));
        return -1;
    }
    err = snd_pcm_hw_params_set_format(handle, hw, format);
    if (err < 0) {
        LOGE("cannot set sample format (%s)", snd_strerror(err));
        failed = true;
    }
    err = snd_pcm_hw_params_set_channels(handle, hw, channels);
    if (err < 0) {
        LOGE("cannot set channel count (%s)", snd_strerror(err));
        failed = true;
    }
    // Only playback asks for a period size. A refusal is logged without setting the failure flag,
    // so the set-up can still succeed with a period other than the requested one.
    if (set_period) {
        LOGI("playbackPeriodSize:%d", (int)period);
        err = snd_pcm_hw_params_set_period_size(handle, hw, period, 0);
        if (err < 0)
            LOGE("Unable to set the period size (%s)", snd_strerror(err));
    }
    // Direction 0 demands exactly this rate: a request for 48000 fails rather than settling for a
    // near value.
    err = snd_pcm_hw_params_set_rate(handle, hw, rate, 0);
    if (err < 0) {
        LOGE("snd_pcm_hw_params_set_rate failed");
        return -1;
    }
    // Up to here the calls only narrowed a set of possible configurations; this one installs the
    // choice on the PCM and leaves it prepared for a transfer.
    err = snd_pcm_hw_params(handle, hw);
    if (err < 0) {
        LOGE("cannot set parameters (%s)", snd_strerror(err));
        failed = true;
    }
    err = snd_pcm_hw_params_current(handle, hw);
    if (err < 0)
        LOGE("info error: %s", snd_strerror(err));
    if (failed) {
        LOGE("audio player inited failed");
        LOGI("leave");
        return -1;
    }
    LOGI("audio player inited");
    LOGI("leave");
    return 0;
}

// The mode goes to ALSA unchanged, so SND_PCM_NONBLOCK given there makes later transfers return
// -EAGAIN instead of blocking. After a failed open the caller's handle is null.
int open_pcm(snd_pcm_t **handle, const char *name, snd_pcm_stream_t stream, int mode)
{
    int err = snd_pcm_open(handle, name, stream, mode);
    if (err < 0) {
        LOGE("alsa_card_name:%s open error: %s", name, snd_strerror(err));
        *handle = nullptr;
        return -1;
    }
    return 0;
}

} // namespace

int set_playback_params(snd_pcm_t *handle, unsigned rate, unsigned channels,
                        snd_pcm_format_t format, snd_pcm_uframes_t period)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    return set_basic_params(handle, rate, channels, format, period, true);
}

int set_capture_params(snd_pcm_t *handle, unsigned rate, unsigned channels,
                       snd_pcm_format_t format, snd_pcm_uframes_t period)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    return set_basic_params(handle, rate, channels, format, period, false);
}

// Every failure comes back as -1. If the open worked but the parameters were refused, *handle
// stays open and the caller still has to close it.
int alsa_playback_init(snd_pcm_t **handle, const char *name, unsigned rate, unsigned channels,
                       snd_pcm_format_t format, snd_pcm_uframes_t period, int mode)
{
    LOGI("alsa_audio_init enter");
    if (!handle || !name || open_pcm(handle, name, SND_PCM_STREAM_PLAYBACK, mode) < 0)
        return -1;
    return set_playback_params(*handle, rate, channels, format, period) == 0 ? 0 : -1;
}

int alsa_capture_init(snd_pcm_t **handle, const char *name, unsigned rate, unsigned channels,
                      snd_pcm_format_t format, snd_pcm_uframes_t period, int mode)
{
    LOGI("enter");
    if (!handle || !name || open_pcm(handle, name, SND_PCM_STREAM_CAPTURE, mode) < 0)
        return -1;
    return set_capture_params(*handle, rate, channels, format, period) == 0 ? 0 : -1;
}

// Stricter than set_basic_params: each refusal ends the set-up, including one of period or buffer
// size. Results are -12 for a null handle, -1 for most failures, and ALSA's own negative code when
// setting a threshold or installing the software parameters fails, so callers should test for a
// nonzero result rather than for -1.
int set_alsa_params(snd_pcm_t *handle, unsigned rate, unsigned channels, snd_pcm_format_t format,
                    snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
                    snd_pcm_uframes_t start_threshold, snd_pcm_uframes_t stop_threshold)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    snd_pcm_info_t *info;
    snd_pcm_info_alloca(&info);
    int err = snd_pcm_info(handle, info);
    if (err < 0) {
        LOGE("info error: %s", snd_strerror(err));
        return -1;
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(handle, hw)) < 0) {
        LOGE("cannot initialize hardware parameter structure (%s)", snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        LOGE("cannot set access type (%s)", snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_format(handle, hw, format)) < 0) {
        LOGE("cannot set sample format (%s)", snd_strerror(err));
        return -1;
    }
    if (snd_pcm_hw_params_set_rate(handle, hw, rate, 0) < 0) {
        LOGE("snd_pcm_hw_params_set_rate failed");
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_channels(handle, hw, channels)) < 0) {
        LOGE("cannot set channel count (%s)", snd_strerror(err));
        return -1;
    }
    // The period has to be met exactly. On refusal the smallest period size is read just for the
    // log, to help choose a usable value.
    if ((err = snd_pcm_hw_params_set_period_size(handle, hw, period, 0)) < 0) {
        LOGE("Unable to set the period size %d (%s)", (int)period, snd_strerror(err));
        snd_pcm_uframes_t min = 0;
        int dir = 0;
        snd_pcm_hw_params_get_period_size_min(hw, &min, &dir);
        LOGE("get_period_size_min %d", (int)min);
        return -1;
    }
    if (snd_pcm_hw_params_set_buffer_size(handle, hw, buffer) < 0) {
        LOGE("snd_pcm_hw_params_set_buffer_size failed");
        return -1;
    }
    if ((err = snd_pcm_hw_params(handle, hw)) < 0) {
        LOGE("cannot set parameters (%s)", snd_strerror(err));
        return -1;
    }
    // Software parameters come after the hardware ones because ALSA can only supply and check them
    // for a configured PCM.
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(handle, sw)) < 0) {
        LOGE("snd_pcm_sw_params_current failed");
        return -1;
    }
    // Playback starts by itself once this many frames are queued: with a threshold of 960 and
    // blocks of 480, the second block starts it.
    if ((err = snd_pcm_sw_params_set_start_threshold(handle, sw, start_threshold)) < 0) {
        LOGE("snd_pcm_sw_params_set_start_threshold failed");
        return err;
    }
    // The PCM stops with an xrun once the available frames reach this value. For playback, a value
    // equal to the buffer size means a stop when the buffer has run empty.
    if ((err = snd_pcm_sw_params_set_stop_threshold(handle, sw, stop_threshold)) < 0) {
        LOGE("snd_pcm_sw_params_set_stop_threshold failed");
        return err;
    }
    if ((err = snd_pcm_sw_params(handle, sw)) < 0) {
        LOGE("snd_pcm_sw_params failed");
        return err;
    }
    if ((err = snd_pcm_hw_params_current(handle, hw)) < 0) {
        LOGE("alsa inited failed");
        return -1;
    }
    LOGI("alsa player inited");
    return 0;
}

// Card 1 gives "plughw:1,0", device 0 of that card through ALSA's plug layer, which converts
// formats, rates and channel counts the hardware lacks. As with the named variants, a parameter
// failure leaves *handle open.
int alsa_init(snd_pcm_t **handle, int card, int mode, snd_pcm_stream_t stream, unsigned rate,
              unsigned channels, snd_pcm_format_t format, snd_pcm_uframes_t period,
              snd_pcm_uframes_t buffer, snd_pcm_uframes_t start_threshold,
              snd_pcm_uframes_t stop_threshold)
{
    if (card < 0 || !handle) {
        LOGE("alsa_card_id error!");
        return -1;
    }
    char name[32];
    snprintf(name, sizeof name, "plughw:%d,0", card);
    if (open_pcm(handle, name, stream, mode) < 0)
        return -1;
    return set_alsa_params(*handle, rate, channels, format, period, buffer, start_threshold,
                           stop_threshold);
}

int alsa_playback_close(snd_pcm_t *handle)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    return snd_pcm_close(handle);
}

int alsa_capture_close(snd_pcm_t *handle) { return alsa_playback_close(handle); }

namespace {

// The shared loop of the full transfers.
template <typename Op>
long full_transfer(snd_pcm_t *handle, snd_pcm_uframes_t count, int timeout_ms, bool writing,
                   Op op)
{
    // The clock is read only for a positive time-out; with zero or a negative value the start time
    // is never used.
    const long long start = timeout_ms > 0 ? now_ms() : 0;
    snd_pcm_uframes_t done = 0;
    while (done < count) {
        snd_pcm_sframes_t r = op(done, count - done);
        // The sign is tested before the cast, as a negative result would turn into a huge unsigned
        // count. For 480 frames with 160 moved, done becomes 160 and the next call asks for 320
        // from offset 160.
        if (r == -EAGAIN || (r >= 0 && (snd_pcm_uframes_t)r < count - done)) {
            if (r > 0)
                done += r;
            // Waits at most 1 ms for the PCM to become ready, which keeps a non-blocking handle
            // from spinning and lets the time-out be checked often.
            snd_pcm_wait(handle, 1);
        } else if (r == -EPIPE) {
            LOGE("%s underrun occurred, ret = %d", snd_pcm_name(handle), (int)r);
            // After an xrun the PCM refuses transfers until it is prepared again. The frames
            // counted so far stay counted, so a retry goes on with the rest; with time-out 0 the
            // error is returned instead of that count.
            snd_pcm_prepare(handle);
            if (timeout_ms == 0)
                return r;
        } else if (r == -ESTRPIPE) {
            LOGE("stram ret pipe occurred(%s)", snd_pcm_name(handle));
            int e;
            // ALSA answers -EAGAIN while the device is still suspended. This inner loop does not
            // look at the time-out. If resuming fails otherwise, preparing the PCM restarts it
            // from scratch.
            while ((e = snd_pcm_resume(handle)) == -EAGAIN)
                pause_1ms();
            if (e < 0)
                snd_pcm_prepare(handle);
        } else if (r < 0) {
            LOGE("error: [%s]", snd_strerror((int)r));
            return r;
        } else {
            done += r;
        }
        // Tested before the time-out, so a transfer that completes late still reports the full
        // count.
        if (done >= count)
            break;
        // A time-out is not reported as an error: the result is the number of frames moved, for
        // example 320 of 480, so callers must compare it with their count.
        if (timeout_ms > 0 && now_ms() - start > timeout_ms) {
            if (writing)
                LOGE("pcm_write timeout");
            return (long)done;
        }
        // With time-out 0, a call that moved nothing ends the transfer; -EAGAIN is negative, does
        // not match here and is tried again.
        if (timeout_ms == 0 && r == 0)
            return (long)done;
    }
    return (long)count;
}

} // namespace

long alsa_pcm_write(snd_pcm_t *handle, const void *frames, snd_pcm_uframes_t count, int timeout_ms)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    const auto *p = static_cast<const char *>(frames);
    // Offsets are counted in frames and need this factor to become bytes: 16-bit stereo has 4
    // bytes per frame, so frame 160 lies at byte 640. The size is known only once the parameters
    // are set.
    const ssize_t fb = snd_pcm_frames_to_bytes(handle, 1);
    return full_transfer(handle, count, timeout_ms, true,
                         [&](snd_pcm_uframes_t off, snd_pcm_uframes_t n) {
                             return snd_pcm_writei(handle, p + off * fb, n);
                         });
}

long alsa_pcm_read(snd_pcm_t *handle, void *frames, snd_pcm_uframes_t count, int timeout_ms)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    auto *p = static_cast<char *>(frames);
    const ssize_t fb = snd_pcm_frames_to_bytes(handle, 1);
    return full_transfer(handle, count, timeout_ms, false,
                         [&](snd_pcm_uframes_t off, snd_pcm_uframes_t n) {
                             return snd_pcm_readi(handle, p + off * fb, n);
                         });
}

// Sends the block with one library call and returns 0 only if all of it was taken. Only an
// underrun leads to a retry, and the time-out is checked only there; -EAGAIN and a short write
// both give -1.
int pcm_write(snd_pcm_t *handle, const void *frames, snd_pcm_uframes_t count, int timeout_ms)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    const long long start = now_ms();
    for (;;) {
        snd_pcm_sframes_t r = snd_pcm_writei(handle, frames, count);
        if (r == -EPIPE) {
            LOGE("underrun occurred, err = %d", (int)r);
            snd_pcm_prepare(handle);
            if (timeout_ms == 0)
                return (int)r;
            if (timeout_ms > 0 && now_ms() - start > timeout_ms) {
                LOGE("pcm_write timeout");
                return -1;
            }
            // The retry sends the block from its beginning, since the failed call reported no
            // frames as written.
            continue;
        }
        if (r < 0) {
            LOGE("error from writei: %s", snd_strerror((int)r));
            return -1;
        }
        if ((snd_pcm_uframes_t)r != count) {
            LOGE("short write, write %d frames\xef\xbc\x8c count = %d", (int)r, (int)count);
            return -1;
        }
        return 0;
    }
}

// Counterpart of pcm_write with the same results: 0 for a full block, -EPIPE for an xrun at
// time-out 0, otherwise -1, or -12 for a null handle.
int pcm_read(snd_pcm_t *handle, void *frames, snd_pcm_uframes_t count, int timeout_ms)
{
    if (!handle) {
        LOGE("handle == NULL");
        return -12;
    }
    const long long start = now_ms();
    for (;;) {
        snd_pcm_sframes_t r = snd_pcm_readi(handle, frames, count);
        if (r == -EPIPE) {
            LOGE("underrun occurred, err = %d", (int)r);
            snd_pcm_prepare(handle);
            if (timeout_ms == 0)
                return (int)r;
            if (timeout_ms > 0 && now_ms() - start > timeout_ms)
                return -1;
            continue;
        }
        if (r < 0)
            return -1;
        if ((snd_pcm_uframes_t)r != count) {
            LOGE("short read, read %d frames", (int)r);
            return -1;
        }
        return 0;
    }
}
