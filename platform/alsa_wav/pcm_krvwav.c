/* A capture-only ALSA PCM that plays a 16-bit PCM WAV file in a loop at the file's rate and
 * channel count. The position advances with CLOCK_MONOTONIC from the start, so reads block
 * as on a real card; a timerfd firing once per period wakes poll(). A reader that falls a
 * whole buffer behind gets an overrun (-EPIPE), as from a card.
 *
 * Configuration:
 *   pcm_type.krvwav { lib "/path/libasound_module_pcm_krvwav.so" }
 *   pcm.mic { type krvwav file "/path/speech.wav" }
 * Wrap it in a "plug" PCM to capture at other rates or channel counts. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* State of one open PCM, allocated zeroed by the open function. The callbacks reach it through
   io.private_data, and the close callback frees it. */
typedef struct {
    snd_pcm_ioplug_t io;
    int16_t *samples; /* interleaved */
    size_t frames;    /* frames in the file */
    unsigned channels, rate;
    size_t file_pos;  /* next frame of the file to hand out */
    /* Non-blocking timer, and also the descriptor that the application polls. */
    int tfd;
    /* The moment that counts as frame 0 of the current run; each start sets it anew. */
    struct timespec start;
    int running;
} krvwav_t;

/* The top byte is cast before the shift, because as a promoted int a byte of 128 or more would not
   fit after moving up 24 bits. */
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Reads the fmt and data chunks of a RIFF/WAVE file of 16-bit PCM. */
static int load_wav(krvwav_t *w, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -errno;
    uint8_t hdr[12];
    int ok = 0;
    if (fread(hdr, 1, 12, f) == 12 && !memcmp(hdr, "RIFF", 4) && !memcmp(hdr + 8, "WAVE", 4)) {
        int have_fmt = 0;
        uint8_t ch[8];
        while (fread(ch, 1, 8, f) == 8) {
            uint32_t len = le32(ch + 4);
            if (!memcmp(ch, "fmt ", 4)) {
                uint8_t fmt[16];
                if (len < 16 || fread(fmt, 1, 16, f) != 16)
                    break;
                /* Tag 1 is plain PCM and 0xFFFE the extensible form; both must then pass the
                   16-bit test below. */
                if (le16(fmt) != 1 && le16(fmt) != 0xFFFE)
                    break;
                w->channels = le16(fmt + 2);
                w->rate = le32(fmt + 4);
                if (le16(fmt + 14) != 16 || w->channels == 0 || w->rate == 0)
                    break;
                have_fmt = 1;
                /* Skips what is left of the chunk. RIFF pads chunks to an even length, so a length
                   of 17 moves on by 2 bytes: 1 of content and 1 of padding. */
                if (fseek(f, (long)(len - 16 + (len & 1)), SEEK_CUR))
                    break;
            } else if (!memcmp(ch, "data", 4) && have_fmt) {
                /* A data chunk counts only after a valid fmt chunk, since the frame size comes
                   from there. In stereo a frame has 4 bytes, so 10 bytes of data make 2 frames and
                   the rest is dropped. */
                size_t frame_bytes = 2u * w->channels;
                w->frames = len / frame_bytes;
                if (w->frames == 0)
                    break;
                w->samples = malloc(w->frames * frame_bytes);
                if (!w->samples)
                    break;
                /* Lowered to what was really read, so a file cut short loops over the frames it
                   has. */
                w->frames = fread(w->samples, frame_bytes, w->frames, f);
                ok = w->frames > 0;
                break;
            } else if (fseek(f, (long)(len + (len & 1)), SEEK_CUR)) {
                break;
            }
        }
    }
    fclose(f);
    return ok ? 0 : -EINVAL;
}

/* Derives the position from the clock, not from timer ticks: 250 ms after the start at 16000 Hz it
   is 4000 frames. */
static snd_pcm_uframes_t elapsed_frames(krvwav_t *w)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t)(now.tv_sec - w->start.tv_sec) * 1000000000 + (now.tv_nsec - w->start.tv_nsec);
    return (snd_pcm_uframes_t)(ns * (int64_t)w->rate / 1000000000);
}

static int krvwav_start(snd_pcm_ioplug_t *io)
{
    krvwav_t *w = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &w->start);
    /* The first expiry and the interval are both one period; 1024 frames at 16000 Hz give
       64,000,000 ns. */
    uint64_t period_ns = (uint64_t)io->period_size * 1000000000 / w->rate;
    struct itimerspec its = {{(time_t)(period_ns / 1000000000), (long)(period_ns % 1000000000)},
                             {(time_t)(period_ns / 1000000000), (long)(period_ns % 1000000000)}};
    timerfd_settime(w->tfd, 0, &its, NULL);
    w->running = 1;
    return 0;
}

static int krvwav_stop(snd_pcm_ioplug_t *io)
{
    krvwav_t *w = io->private_data;
    struct itimerspec its;
    /* An all-zero setting disarms the timer. */
    memset(&its, 0, sizeof its);
    timerfd_settime(w->tfd, 0, &its, NULL);
    w->running = 0;
    return 0;
}

/* Gives the place inside the ring buffer, not the running total: with a buffer of 4096 frames,
   5000 elapsed frames give 904. */
static snd_pcm_sframes_t krvwav_pointer(snd_pcm_ioplug_t *io)
{
    krvwav_t *w = io->private_data;
    if (!w->running)
        return 0;
    snd_pcm_uframes_t hw = elapsed_frames(w);
    /* The reader may lag by one buffer at most. With appl_ptr at 1000 and a buffer of 4096, frame
       5096 is still accepted and 5097 is an overrun. */
    if (hw > io->appl_ptr + io->buffer_size)
        return -EPIPE;
    return (snd_pcm_sframes_t)(hw % io->buffer_size);
}

/* Copies from the file in pieces, wrapping at its end. With 1000 frames in the file, file_pos 900
   and size 300, it copies 100 frames, then 200, and leaves file_pos at 200. ALSA gives area
   offsets in bits, hence the division by 8. The place in the file moves with what is read, not
   with the clock. */
static snd_pcm_sframes_t krvwav_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                         snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    krvwav_t *w = io->private_data;
    /* Interleaved S16 areas: the first area's address and step describe the whole buffer. */
    int16_t *dst = (int16_t *)((char *)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8);
    snd_pcm_uframes_t left = size;
    while (left > 0) {
        size_t n = w->frames - w->file_pos;
        if (n > left)
            n = left;
        memcpy(dst, w->samples + w->file_pos * w->channels, n * 2 * w->channels);
        dst += n * w->channels;
        left -= n;
        w->file_pos = (w->file_pos + n) % w->frames;
    }
    return (snd_pcm_sframes_t)size;
}

/* An application also prepares the PCM to recover from an overrun, so the file then starts again
   at its first frame. */
static int krvwav_prepare(snd_pcm_ioplug_t *io)
{
    krvwav_t *w = io->private_data;
    krvwav_stop(io);
    w->file_pos = 0;
    return 0;
}

static int krvwav_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    krvwav_t *w = io->private_data;
    (void)pfd;
    (void)nfds;
    uint64_t ticks;
    /* Reading clears the expirations; otherwise the descriptor would stay readable and poll()
       would keep returning at once. EAGAIN only means that the timer has not fired since the last
       read. */
    if (read(w->tfd, &ticks, sizeof ticks) < 0 && errno != EAGAIN)
        return -errno;
    *revents = 0;
    /* A timer tick does not prove that data is waiting, so POLLIN needs a whole period available.
       An error is signalled as readable too, so that the application stops waiting and meets it in
       its next call. */
    snd_pcm_sframes_t avail = snd_pcm_avail_update(io->pcm);
    if (avail < 0 || (snd_pcm_uframes_t)avail >= io->period_size)
        *revents = POLLIN;
    return 0;
}

/* The PCM's ioplug structure lies inside w, so w is freed last and nothing may use it afterwards. */
static int krvwav_close(snd_pcm_ioplug_t *io)
{
    krvwav_t *w = io->private_data;
    close(w->tfd);
    free(w->samples);
    free(w);
    return 0;
}

static const snd_pcm_ioplug_callback_t krvwav_callback = {
    .start = krvwav_start,
    .stop = krvwav_stop,
    .pointer = krvwav_pointer,
    .transfer = krvwav_transfer,
    .prepare = krvwav_prepare,
    .poll_revents = krvwav_poll_revents,
    .close = krvwav_close,
};

/* The macro declares the open function and its parameters, among them pcmp, name, conf, stream and
   mode. The samples, the timer and the PCM are acquired in that order, and each failure path
   releases what was acquired before it. */
SND_PCM_PLUGIN_DEFINE_FUNC(krvwav)
{
    snd_config_iterator_t i, next;
    const char *file = NULL;
    long max_periods = 1024;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "file")) {
            if (snd_config_get_string(n, &file) < 0)
                return -EINVAL;
            continue;
        }
        if (!strcmp(id, "max_periods")) { /* 1 makes a card whose period is its whole buffer */
            if (snd_config_get_integer(n, &max_periods) < 0 || max_periods < 1)
                return -EINVAL;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (!file) {
        SNDERR("krvwav: no file");
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_CAPTURE)
        return -EINVAL;
    krvwav_t *w = calloc(1, sizeof *w);
    if (!w)
        return -ENOMEM;
    int err = load_wav(w, file);
    if (err < 0) {
        SNDERR("krvwav: cannot load %s", file);
        free(w);
        return err;
    }
    /* Non-blocking because poll_revents reads it even when it has not expired. */
    w->tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (w->tfd < 0) {
        err = -errno;
        free(w->samples);
        free(w);
        return err;
    }
    w->io.version = SND_PCM_IOPLUG_VERSION;
    w->io.name = "simulated microphone";
    w->io.callback = &krvwav_callback;
    w->io.private_data = w;
    w->io.poll_fd = w->tfd;
    w->io.poll_events = POLLIN;
    w->io.mmap_rw = 0;
    /* Once this succeeds, closing the PCM releases w through the close callback. */
    err = snd_pcm_ioplug_create(&w->io, name, stream, mode);
    if (err < 0) {
        close(w->tfd);
        free(w->samples);
        free(w);
        return err;
    }
    unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_set_param_list(&w->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    snd_pcm_ioplug_set_param_list(&w->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    /* Minimum and maximum are both the file's own value, here and for the rate, so nothing else
       can be negotiated and the transfer can copy samples unconverted. */
    snd_pcm_ioplug_set_param_minmax(&w->io, SND_PCM_IOPLUG_HW_CHANNELS, w->channels, w->channels);
    snd_pcm_ioplug_set_param_minmax(&w->io, SND_PCM_IOPLUG_HW_RATE, w->rate, w->rate);
    snd_pcm_ioplug_set_param_minmax(&w->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1024 * 1024);
    snd_pcm_ioplug_set_param_minmax(&w->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 8 * 1024 * 1024);
    /* The lower bound drops to 1 only when max_periods is 1, which keeps the range valid: 1 gives
       1..1, and the default gives 2..1024. */
    snd_pcm_ioplug_set_param_minmax(&w->io, SND_PCM_IOPLUG_HW_PERIODS, max_periods < 2 ? 1 : 2,
                                    (unsigned)max_periods);
    *pcmp = w->io.pcm;
    return 0;
}

/* Exports the versioned symbol that ALSA checks for when it loads the plugin. */
SND_PCM_PLUGIN_SYMBOL(krvwav);
