// The encoding data plane of the simulated driver: one thread per encoding stream.
#pragma once
#include "iavsim_codec.h"
#include "iavsim_picture.h"

#include <cstdint>

namespace iavsim {

// A stream's encoding settings as the driver holds them.
struct stream_settings {
    bool valid = false; // a codec and a size the encoder takes
    codec_params cp;
    uint32_t gop = 30; // a key frame every gop frames (N x IDR interval)
    double fps = 30;
    view_window view{0, 0, IAVSIM_SCENE_WIDTH, IAVSIM_SCENE_HEIGHT};
    bool hflip = false, vflip = false;
};

// With the driver locked.
stream_settings read_stream_settings(uint32_t id);

} // namespace iavsim

#include "iavsim.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace iavsim {

// One encoding stream's thread and the flags the driver raises for it.
struct worker {
    uint32_t id = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> dirty{false}; // the stream's settings changed
    std::atomic<bool> idr{false};   // a key frame was asked for
    std::atomic<bool> finished{false};
    // The thread sleeps on this between frames; `stop` and `dirty` are raised with a notify.
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::thread thread;
    std::mutex stats_mutex;
    iavsim_stats stats{};
};

// Raises `stop` or `dirty` (flag) and wakes the thread.
void worker_raise(worker &w, std::atomic<bool> &flag);

// The thread body: encodes the stream until `stop` is set.
void worker_run(worker *w);
// Whether the stream is encoded once into a loop that is played again and again.
bool use_loop(const stream_settings &s);

} // namespace iavsim
