// The microphone PCM of the gadget sound card as the audio function's fill control sees it:
// its sizes, its free space and its writes. On the product (no override set) these are
// alsa-lib's calls; in tests a simulated card with a consumption clock stands in, since a PC
// has no gadget card whose buffer drains at the USB host's pace.
#pragma once
#include <alsa/asoundlib.h>

#include <mutex>
#include <vector>

struct ugd_pcm_ops {
    // 0 with the buffer and period sizes, or a negative error.
    int (*get_params)(snd_pcm_t *pcm, snd_pcm_uframes_t *buffer, snd_pcm_uframes_t *period);
    // Free frames, or -EPIPE after an underrun.
    snd_pcm_sframes_t (*avail)(snd_pcm_t *pcm);
    // Frames written (all of them or fewer), or a negative error.
    long (*write)(snd_pcm_t *pcm, const void *frames, snd_pcm_uframes_t count, int timeout_ms);
};

// The override in force, or null for alsa-lib.
const ugd_pcm_ops *ugd_pcm_override();
void ugd_pcm_set_override(const ugd_pcm_ops *ops);

// Simulated card: a buffer of `buffer` frames in periods of `period`, filled by writes and
// drained by consume() (the host's clock). Draining more than is queued is an underrun,
// reported once by the next avail. Installs itself as the override while it lives.
class ugd_pcm_sim {
public:
    ugd_pcm_sim(snd_pcm_uframes_t buffer, snd_pcm_uframes_t period);
    ~ugd_pcm_sim();
    void consume(snd_pcm_uframes_t frames);
    void set_queued(snd_pcm_uframes_t frames);
    snd_pcm_uframes_t queued();
    // The frame count of every write, in order.
    std::vector<long> writes();

private:
    static int get_params(snd_pcm_t *, snd_pcm_uframes_t *, snd_pcm_uframes_t *);
    static snd_pcm_sframes_t avail(snd_pcm_t *);
    static long write(snd_pcm_t *, const void *, snd_pcm_uframes_t, int);
    std::mutex mutex_;
    snd_pcm_uframes_t buffer_, period_, queued_ = 0;
    bool underrun_ = false;
    std::vector<long> writes_;
    ugd_pcm_ops ops_;
};
