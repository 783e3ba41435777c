/*
 * Holds the process-wide override for PCM access and a simulated card that installs itself there.
 * The static callbacks get no object, so they find the card through a second global and return
 * -ENODEV when there is none. write fills the queue and consume drains it, while a mutex guards
 * the level, the underrun flag and the write log.
 */
#include "ugadget_pcm.h"

#include <atomic>
#include <cerrno>

namespace {
std::atomic<const ugd_pcm_ops *> g_override{nullptr};
std::atomic<ugd_pcm_sim *> g_sim{nullptr};
}

const ugd_pcm_ops *ugd_pcm_override() { return g_override.load(); }

void ugd_pcm_set_override(const ugd_pcm_ops *ops) { g_override = ops; }

ugd_pcm_sim::ugd_pcm_sim(snd_pcm_uframes_t buffer, snd_pcm_uframes_t period)
    : buffer_(buffer), period_(period), ops_{get_params, avail, write}
{
    // Set before the table is published, so a callback reached through the override finds its
    // card; the destructor undoes both in reverse order.
    g_sim = this;
    ugd_pcm_set_override(&ops_);
}

ugd_pcm_sim::~ugd_pcm_sim()
{
    ugd_pcm_set_override(nullptr);
    g_sim = nullptr;
}

void ugd_pcm_sim::consume(snd_pcm_uframes_t frames)
{
    std::lock_guard<std::mutex> l(mutex_);
    if (frames > queued_) {
        underrun_ = true;
        queued_ = 0;
    } else {
        queued_ -= frames;
    }
}

void ugd_pcm_sim::set_queued(snd_pcm_uframes_t frames)
{
    std::lock_guard<std::mutex> l(mutex_);
    // The level must not pass buffer_, or the unsigned buffer_ - queued_ in avail and write would
    // wrap.
    queued_ = frames < buffer_ ? frames : buffer_;
}

snd_pcm_uframes_t ugd_pcm_sim::queued()
{
    std::lock_guard<std::mutex> l(mutex_);
    return queued_;
}

std::vector<long> ugd_pcm_sim::writes()
{
    std::lock_guard<std::mutex> l(mutex_);
    return writes_;
}

int ugd_pcm_sim::get_params(snd_pcm_t *, snd_pcm_uframes_t *buffer, snd_pcm_uframes_t *period)
{
    ugd_pcm_sim *s = g_sim;
    if (!s)
        return -ENODEV;
    *buffer = s->buffer_;
    *period = s->period_;
    return 0;
}

snd_pcm_sframes_t ugd_pcm_sim::avail(snd_pcm_t *)
{
    ugd_pcm_sim *s = g_sim;
    if (!s)
        return -ENODEV;
    std::lock_guard<std::mutex> l(s->mutex_);
    if (s->underrun_) {
        s->underrun_ = false;
        return -EPIPE;
    }
    return (snd_pcm_sframes_t)(s->buffer_ - s->queued_);
}

long ugd_pcm_sim::write(snd_pcm_t *, const void *, snd_pcm_uframes_t count, int)
{
    ugd_pcm_sim *s = g_sim;
    if (!s)
        return -ENODEV;
    std::lock_guard<std::mutex> l(s->mutex_);
    snd_pcm_uframes_t room = s->buffer_ - s->queued_;
    snd_pcm_uframes_t n = count < room ? count : room;
    s->queued_ += n;
    // Logs the count asked for: 300 frames offered with room for 200 log 300 and return 200.
    s->writes_.push_back((long)count);
    return (long)n;
}
