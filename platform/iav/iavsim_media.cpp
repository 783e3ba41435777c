// The encoder threads of the simulated driver: started and stopped with the streams, told
// about key-frame requests and changed settings, ended by a driver reset and at exit.
#include "iavsim_bsb.h"
#include "iavsim_internal.h"
#include "iavsim_media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace iavsim {

namespace {

// Owns the encoder threads, one worker for each running stream, and passes the driver's events to
// them as flags. A start creates a worker; a stop raises its flag and moves it to the retired list
// without waiting. Retired workers are joined by reap() at a later start once they have finished,
// or by media_reset(), which waits for them. The mutex here guards the registry and is separate
// from the driver's lock.
struct registry {
    std::mutex m;
    std::shared_ptr<worker> active[IAV_MAX_ENCODE_STREAMS];
    std::vector<std::shared_ptr<worker>> retired; // stopping; joined once finished
    iavsim_stats last[IAV_MAX_ENCODE_STREAMS]{};
    iavsim_encode_mode mode = IAVSIM_ENCODE_AUTO;
    bool at_exit = false;
};

// Built at the first call, so IAVSIM_ENCODE is read once per process; an unset or unknown value
// leaves the automatic mode.
registry &G()
{
    static registry *g = [] {
        registry *r = new registry; // never destroyed: threads may run while statics go away
        const char *env = getenv("IAVSIM_ENCODE");
        if (env && !strcmp(env, "live"))
            r->mode = IAVSIM_ENCODE_LIVE;
        else if (env && !strcmp(env, "loop"))
            r->mode = IAVSIM_ENCODE_LOOP;
        else if (env && !strcmp(env, "off"))
            r->mode = IAVSIM_ENCODE_OFF;
        return r;
    }();
    return *g;
}

// With the registry locked: joins the retired threads that have ended.
void reap(registry &g)
{
    for (auto it = g.retired.begin(); it != g.retired.end();) {
        // Testing `finished` first keeps join() from waiting on a thread that is still encoding.
        // The join must come before the erase, as destroying a joinable std::thread terminates the
        // process.
        if ((*it)->finished) {
            (*it)->thread.join();
            it = g.retired.erase(it);
        } else {
            ++it;
        }
    }
}

// Call with the registry locked. Without an active worker it does nothing, so the statistics of
// the last run stay in place.
void retire(registry &g, uint32_t id)
{
    std::shared_ptr<worker> w = std::move(g.active[id]);
    if (!w)
        return;
    worker_raise(*w, w->stop);
    {
        std::lock_guard<std::mutex> lk(w->stats_mutex);
        g.last[id] = w->stats;
    }
    g.retired.push_back(std::move(w));
}

void stop_all_at_exit()
{
    media_reset();
}

} // namespace

// Takes the registry lock itself, so the caller must not hold it. The automatic mode compares
// pixels per second with a limit by codec: 1280 x 720 at 30 frames/s is 27,648,000, above the
// H.265 limit of 6,912,000 (loop) but below the 62,208,000 of the others (live).
bool use_loop(const stream_settings &s)
{
    iavsim_encode_mode mode;
    {
        std::lock_guard<std::mutex> lk(G().m);
        mode = G().mode;
    }
    if (mode == IAVSIM_ENCODE_LIVE || mode == IAVSIM_ENCODE_LOOP)
        return mode == IAVSIM_ENCODE_LOOP;
    double pixel_rate = (double)s.cp.width * s.cp.height * s.fps;
    double limit = s.cp.type == IAV_STREAM_TYPE_H265 ? 640.0 * 360 * 30 : 1920.0 * 1080 * 30;
    return pixel_rate > limit;
}

void media_stream_started(uint32_t id)
{
    registry &g = G();
    std::lock_guard<std::mutex> lk(g.m);
    if (!g.at_exit) {
        atexit(stop_all_at_exit);
        g.at_exit = true;
    }
    reap(g);
    // Retires a worker still active for this stream before the mode is checked, so it ends even
    // when encoding is now off.
    retire(g, id);
    if (g.mode == IAVSIM_ENCODE_OFF)
        return;
    auto w = std::make_shared<worker>();
    w->id = id;
    try {
        // The thread gets a plain pointer; the worker stays alive because the active slot and then
        // the retired list hold it until the join.
        w->thread = std::thread(worker_run, w.get());
    } catch (const std::system_error &e) {
        // Out of threads or address space: the stream gives no frames, as a driver whose
        // encoder could not start.
        fprintf(stderr, "iavsim: stream %u cannot start its encoder thread: %s\n", id, e.what());
        return;
    }
    g.active[id] = std::move(w);
}

void media_stream_stopped(uint32_t id)
{
    registry &g = G();
    {
        std::lock_guard<std::mutex> lk(g.m);
        if (!g.active[id])
            return;
        retire(g, id);
    }
    // Reached only if the stream had a worker, so a stream without one pushes no end.
    bsb_push_end(id, stream_item(id, IAV_ITEM_FORMAT).arg.format.type);
}

void media_idr_requested(uint32_t id)
{
    registry &g = G();
    std::lock_guard<std::mutex> lk(g.m);
    // Only the flag is set, with no notify, so a sleeping thread is not woken early for it.
    if (g.active[id])
        g.active[id]->idr = true;
}

void media_settings_changed(int id)
{
    registry &g = G();
    std::lock_guard<std::mutex> lk(g.m);
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if ((id < 0 || id == i) && g.active[i])
            worker_raise(*g.active[i], g.active[i]->dirty);
}

void media_reset()
{
    registry &g = G();
    std::vector<std::shared_ptr<worker>> all;
    {
        std::lock_guard<std::mutex> lk(g.m);
        for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
            retire(g, i);
        // The threads are taken out and joined after the lock is released: a worker inside
        // use_loop() needs the same lock and could otherwise never finish.
        all.swap(g.retired);
    }
    for (auto &w : all)
        w->thread.join();
    // Runs after the joins, when none of these threads can still be using the buffer.
    bsb_reset();
}

} // namespace iavsim

using namespace iavsim;

// Does not end running threads; switching off takes effect when a stream is next started.
void iavsim_set_encode_mode(iavsim_encode_mode mode)
{
    std::lock_guard<std::mutex> lk(G().m);
    G().mode = mode;
}

iavsim_stats iavsim_stream_stats(int stream)
{
    registry &g = G();
    std::lock_guard<std::mutex> lk(g.m);
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return {};
    // Without a worker, the figures kept by retire() answer, so the statistics of a stopped stream
    // remain readable.
    if (!g.active[stream])
        return g.last[stream];
    std::lock_guard<std::mutex> wl(g.active[stream]->stats_mutex);
    return g.active[stream]->stats;
}
