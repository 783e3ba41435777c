// The thread of one encoding stream of the simulated driver. Frames are due on a grid of the
// stream's frame interval on the monotonic clock; the time stamp of a frame is its grid time
// on the 90 kHz clock. A frame that cannot be made in time gives up its grid slot, as a
// sensor frame the encoder misses would (the frame number counts the slots).
//
// Live: every frame is drawn and encoded when due; a key frame every GOP or when asked for.
// Loop: the first whole GOPs are encoded once (delivered as they are made) and then played
// again and again; a key-frame request jumps to the next key frame of the loop, and any change
// of the settings encodes a new loop.
#include "iavsim_bsb.h"
#include "iavsim_internal.h"
#include "iavsim_media.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

namespace iavsim {

namespace {

const uint32_t kMaxLoop = 240; // frames

uint64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

uint64_t pts_90k(uint64_t ns)
{
    return ns / 1000000000ull * 90000 + ns % 1000000000ull * 90000 / 1000000000ull;
}

// Sleeps until `until` (monotonic ns; 0: until told) or until the stream stops or its
// settings change; false when it stopped. The steady clock is the monotonic one.
bool sleep_until(worker &w, uint64_t until)
{
    std::unique_lock<std::mutex> lk(w.wake_mutex);
    auto told = [&] { return w.stop || w.dirty; };
    if (until == 0)
        w.wake.wait(lk, told);
    else
        w.wake.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)), told);
    return !w.stop;
}

struct loop_frame {
    std::vector<uint8_t> data;
    bool key;
};

class stream_runner {
public:
    explicit stream_runner(worker *w) : w_(w) {}
    void run();
    // The loop player's step: the frame due at due_ (at `now` or before) and the next due time.
    void play_due(uint64_t now);
    uint64_t due() const { return due_; }

private:
    void frame_at(uint64_t now);
    bool loop_complete() const { return loop_ && loop_len_ > 0 && frames_.size() >= loop_len_; }
    void load_settings();
    void apply(const stream_settings &next);
    void open_encoder();
    bool produce(std::vector<uint8_t> *&data, bool &key);
    bool encode_picture(uint32_t num, bool key, std::vector<uint8_t> &out, bool &is_key);
    void deliver(const std::vector<uint8_t> &data, bool key, uint64_t due);
    void reset_loop();

    worker *w_;
    stream_settings s_;
    sim_encoder enc_;
    picture pic_;
    bool loop_ = false;
    std::vector<loop_frame> frames_; // the loop as far as it is encoded
    uint32_t loop_len_ = 0, pos_ = 0;
    uint32_t since_key_ = 0; // live: frames since the last key frame
    uint32_t n_ = 0;         // frame number: grid slots since the stream started
    uint64_t interval_ = 0;  // ns
    uint64_t due_ = 0;       // when the next frame is due (monotonic ns)
    std::vector<uint8_t> live_;
    bool failed_logged_ = false;
};

void stream_runner::load_settings()
{
    stream_settings next;
    {
        IAVSIM_LOCKED;
        next = read_stream_settings(w_->id);
    }
    apply(next);
}

void stream_runner::reset_loop()
{
    frames_.clear();
    pos_ = 0;
    loop_len_ = 0;
    if (!loop_)
        return;
    // About two seconds of whole GOPs.
    uint32_t gops = (uint32_t)std::max(1.0, std::round(2 * s_.fps / s_.gop));
    loop_len_ = std::min(s_.gop * gops, kMaxLoop);
}

void stream_runner::open_encoder()
{
    codec_params cp = s_.cp;
    // The encoder's idea of the rate is what its rate control budgets by.
    cp.fps_num = (int)std::lround(s_.fps * 1000);
    cp.fps_den = 1000;
    if (!enc_.open(cp) && !failed_logged_) {
        fprintf(stderr, "iavsim: stream %u: cannot open the encoder\n", w_->id);
        failed_logged_ = true;
    }
    picture_alloc(pic_, cp.width, cp.height);
    since_key_ = s_.gop; // the first frame is a key frame
    std::lock_guard<std::mutex> lk(w_->stats_mutex);
    w_->stats.reopened++;
}

// A changed setting takes effect at the next frame: the bit rate of H.264 by reconfiguring
// the encoder, the MJPEG quality at once, mirror, view and GOP in the pictures and key frames
// to come; anything else opens the encoder again (so the next frame is a key frame).
void stream_runner::apply(const stream_settings &next)
{
    stream_settings old = s_;
    bool first = !enc_.is_open() && !old.valid;
    s_ = next;
    interval_ = (uint64_t)(1e9 / s_.fps);
    if (!s_.valid) {
        enc_.close();
        return;
    }
    const codec_params &a = old.cp, &b = s_.cp;
    bool reopen = first || !enc_.is_open() || a.type != b.type || a.width != b.width || a.height != b.height ||
                  a.profile != b.profile || a.slices != b.slices || a.qp_min != b.qp_min || a.qp_max != b.qp_max ||
                  std::fabs(old.fps - s_.fps) > 1e-6;
    if (!reopen && a.bitrate != b.bitrate && !enc_.set_bitrate(b.bitrate))
        reopen = true;
    if (b.quality != a.quality)
        enc_.set_quality(b.quality);
    bool was_loop = loop_;
    loop_ = use_loop(s_);
    if (reopen)
        open_encoder();
    bool changed = reopen || a.bitrate != b.bitrate || a.quality != b.quality || old.gop != s_.gop ||
                   old.hflip != s_.hflip || old.vflip != s_.vflip || old.view.x != s_.view.x ||
                   old.view.y != s_.view.y || old.view.width != s_.view.width || old.view.height != s_.view.height;
    if (loop_ && (changed || !was_loop)) {
        reset_loop();
        if (!reopen)
            since_key_ = s_.gop;
    }
    std::lock_guard<std::mutex> lk(w_->stats_mutex);
    w_->stats.looping = loop_;
    w_->stats.fps = s_.fps;
}

bool stream_runner::encode_picture(uint32_t num, bool key, std::vector<uint8_t> &out, bool &is_key)
{
    picture_render(pic_, s_.view, num, w_->id, s_.hflip, s_.vflip);
    osd_blend(w_->id, pic_);
    if (enc_.encode(pic_, key, out, is_key))
        return !out.empty();
    if (!failed_logged_)
        fprintf(stderr, "iavsim: stream %u: encoding failed\n", w_->id);
    failed_logged_ = true;
    return false;
}

// The next frame's bytes: encoded now (live, or while the loop is being made) or taken from
// the loop.
bool stream_runner::produce(std::vector<uint8_t> *&data, bool &key)
{
    bool want_key = w_->idr.exchange(false);
    if (!loop_) {
        want_key = want_key || since_key_ >= s_.gop;
        if (!encode_picture(n_, want_key, live_, key))
            return false;
        since_key_ = key ? 1 : since_key_ + 1;
        data = &live_;
        return true;
    }
    if (frames_.size() < loop_len_) {
        loop_frame f;
        uint32_t at = (uint32_t)frames_.size();
        if (!encode_picture(at, want_key || at % s_.gop == 0, f.data, f.key))
            return false;
        frames_.push_back(std::move(f));
        pos_ = (uint32_t)frames_.size() % loop_len_;
        data = &frames_.back().data;
        key = frames_.back().key;
        return true;
    }
    if (want_key)
        while (!frames_[pos_].key)
            pos_ = (pos_ + 1) % loop_len_;
    data = &frames_[pos_].data;
    key = frames_[pos_].key;
    pos_ = (pos_ + 1) % loop_len_;
    return true;
}

void stream_runner::deliver(const std::vector<uint8_t> &data, bool key, uint64_t due)
{
    bsb_frame f{};
    f.stream = w_->id;
    f.type = (uint32_t)s_.cp.type;
    f.frame_num = n_;
    f.pic_type = s_.cp.type == IAV_STREAM_TYPE_MJPEG ? IAV_PIC_JPEG : key ? IAV_PIC_IDR : IAV_PIC_P;
    f.pts = pts_90k(due);
    f.data = data.data();
    f.size = data.size();
    if (!bsb_push(f, &w_->stop))
        return;
    std::lock_guard<std::mutex> lk(w_->stats_mutex);
    w_->stats.frames++;
    w_->stats.key_frames += key ? 1 : 0;
    w_->stats.bytes += data.size();
}

// The first slot of the grid after now. Every stream's grid starts at the clock's zero, so
// streams of the same rate have their frames due at the same instants, as streams made from
// the same sensor frames are: one wake-up of the frame pump takes the frames of both.
uint64_t next_slot(uint64_t interval)
{
    uint64_t now = now_ns();
    return interval ? (now / interval + 1) * interval : now;
}

// One thread plays the finished loops of every stream: at each frame time it hands out the
// frames of all streams that are due, so the encoder side wakes once per frame time instead of
// once per stream. A stream's own thread meanwhile sleeps until its settings change or it
// stops, then takes its runner back (live encoding and the making of a loop stay on the
// stream's own thread, so no encode waits for another stream's).
class loop_player {
public:
    // False when the player's thread cannot be started (the process is out of threads or
    // address space): the stream then plays its loop on its own thread.
    bool add(stream_runner *r)
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!started_) {
            try {
                std::thread(&loop_player::run, this).detach();
            } catch (const std::system_error &e) {
                fprintf(stderr, "iavsim: the loop player cannot start: %s\n", e.what());
                return false;
            }
            started_ = true;
        }
        runners_.push_back(r);
        cv_.notify_all();
        return true;
    }
    // Once this returns the player no longer touches the runner.
    void remove(stream_runner *r)
    {
        std::lock_guard<std::mutex> lk(m_);
        runners_.erase(std::remove(runners_.begin(), runners_.end(), r), runners_.end());
        cv_.notify_all();
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "iavsim_player");
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            if (runners_.empty()) {
                cv_.wait(lk);
                continue;
            }
            uint64_t next = UINT64_MAX;
            for (stream_runner *r : runners_)
                next = std::min(next, r->due());
            uint64_t now = now_ns();
            if (now < next) {
                cv_.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
                continue; // the list may have changed meanwhile
            }
            for (stream_runner *r : runners_)
                if (r->due() <= now)
                    r->play_due(now);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<stream_runner *> runners_;
    bool started_ = false;
};

loop_player &player()
{
    static loop_player *p = new loop_player; // never destroyed: its thread runs to the end
    return *p;
}

// The frame due at due_, `now` being at or after it: slots missed are given up.
void stream_runner::frame_at(uint64_t now)
{
    uint64_t late = now - due_;
    if (late > interval_) { // slots missed: the frame takes the current one
        n_ += (uint32_t)(late / interval_);
        due_ += late / interval_ * interval_;
    }
    std::vector<uint8_t> *data = nullptr;
    bool key = false;
    if (produce(data, key))
        deliver(*data, key, due_);
    n_++;
    due_ += interval_;
}

void stream_runner::play_due(uint64_t now)
{
    frame_at(now);
}

void stream_runner::run()
{
    load_settings();
    due_ = next_slot(interval_);
    bool own_player = false; // the loop player could not start: this thread plays the loop
    while (!w_->stop) {
        if (w_->dirty.exchange(false))
            load_settings();
        if (!s_.valid || !enc_.is_open()) {
            sleep_until(*w_, 0); // nothing to encode until the settings change
            due_ = next_slot(interval_);
            continue;
        }
        if (loop_complete() && !own_player) {
            // Played by the loop player until the settings change or the stream stops.
            if (player().add(this)) {
                sleep_until(*w_, 0);
                player().remove(this);
                continue;
            }
            own_player = true;
        }
        if (!sleep_until(*w_, due_))
            break;
        if (w_->dirty && now_ns() < due_)
            continue; // the new settings apply to the frame that is due
        frame_at(now_ns());
    }
    enc_.close();
}

} // namespace

void worker_raise(worker &w, std::atomic<bool> &flag)
{
    {
        std::lock_guard<std::mutex> lk(w.wake_mutex);
        flag = true;
    }
    w.wake.notify_all();
}

void worker_run(worker *w)
{
    // Named, so the stand-in's own cost is told apart from the camera's.
    char name[16];
    snprintf(name, sizeof name, "iavsim_stream%u", w->id % 10);
    pthread_setname_np(pthread_self(), name);
    stream_runner r(w);
    r.run();
    w->finished = true;
}

} // namespace iavsim
