/*
 * Plays recorded MP4 files back to one client at a time as a stream of framed messages. A
 * connection thread reads the request, checks the disk and the mount, claims the single playback
 * slot and collects the files that overlap the wanted time. It then starts a playback thread,
 * which sorts the files by time, works out the sample range of each and sends video and audio
 * interleaved. Both threads use the one global state, which belongs to whoever holds the running
 * flag. A new request may end a running playback whose client reads far too slowly.
 */
#include "record/sdk_playback.h"

#include "krv_clock.h"
#include "krv_delay.h"
#include "record/krv_disk.h"
#include "record/mp4_read.h"
#include "record/mp4_write.h"
#include "record/record_space.h"
#include "record/sdk_wire.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "krv_peer.h"
#include "stream/rtspserver/rtsp_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#define LOG_TAG "SDK"
#define VIDEO_TRACK 1
#define AUDIO_TRACK 2

namespace
{

using sdk_wire::put32;
using sdk_wire::recv_all;

// Filled in by the request thread that claimed g_running, then used by the playback thread until
// it clears that flag. The socket is -1 while there is no playback connection to shut down.
record_playback_state_t g_state{0, -1, 0, {}, {}, {}, {}};
// The claim on the playback slot, taken by an atomic exchange from 0 to 1. It goes back to 0 as
// the last step of a playback, because from then on another request may overwrite g_state.
std::atomic<int> g_running{0};
int g_listen = -1;

// The running playback's socket is shut down by a request that takes its place (below) and
// closed by the playback thread: one lock, so that the request never shuts down a socket
// number the thread has closed and another connection has been given since.
std::mutex g_sock_lock;

// What the running playback's client has taken, sampled at most once a second, so that a new
// request can tell a client far slower than any link (one that reads a trickle, just enough
// never to take nothing for the stall limit) from one that plays. Only one playback runs at a
// time: such a client would keep every other one out for as long as it likes.
struct pace_sample {
    long long ms;
    // The running total since the playback began, not the bytes of this interval, so the amount
    // taken between two samples is a plain difference.
    long long bytes;
};
std::mutex g_pace_lock;
std::deque<pace_sample> g_pace; // oldest first, the oldest at or before the window's start
long long g_pace_bytes = 0;
long long g_pace_started_ms = 0;
thread_local bool t_playback_thread = false; // the sends of this thread are the playback's

int32_t geti(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// The request gives whole minutes, so seconds stay 0. The -1 for tm_isdst lets the conversion work
// out whether daylight saving time applies on that date.
time_t local_time(const record_time_t *t)
{
    tm x{};
    x.tm_year = t->year - 1900;
    x.tm_mon = t->month - 1;
    x.tm_mday = t->day;
    x.tm_hour = t->hour;
    x.tm_min = t->minute;
    x.tm_isdst = -1;
    return krv_mktime(&x);
}

std::string storage_path(const char *name)
{
    return krv_path(std::string(RECORD_STORAGE_DIR "/") + name);
}

int field_number(const char *p, int n)
{
    // The digits are copied out because atoi would run on into the next field: for "20300102" and
    // n = 4 it must give 2030. The buffer with its NUL allows n up to 7.
    char b[8] = {};
    for (int i = 0; i < n && p[i]; i++)
        b[i] = p[i];
    return atoi(b);
}

long long monotonic_ms()
{
    // The monotonic clock does not jump when the camera's date is set, so stall and pace
    // measurements stay right.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits until the socket takes more or fails (true), or until it has taken nothing for the
// stall limit since *progress_ms (false).
bool wait_for_room(int sock, const long long *progress_ms)
{
    for (;;) {
        // Recomputed on each pass, so interrupted polls do not extend the limit. A poll that times
        // out comes back here, finds nothing left and gives false.
        long long left = *progress_ms + krv_peer_stall_limit_ms - monotonic_ms();
        if (left <= 0)
            return false;
        pollfd p{sock, POLLOUT, 0};
        int r = poll(&p, 1, (int)left);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // the send that follows reports the failure
    }
}

// The download server's window (shortened in simulation, but never below a few seconds: a
// client takes a moment between its request and its first reads).
long long pace_window_ms()
{
    return std::max<long long>(krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS), 5000);
}

// Drops the samples older than the one at or before the window's start.
void pace_trim_locked(long long now)
{
    // Looks at the second sample, so that one at or before the window's start remains as the base.
    // With a window of 5000 ms, now = 12000 and samples at 3000, 6000 and 8000, the start is 7000:
    // the first is dropped and 6000 stays in front.
    while (g_pace.size() > 1 && g_pace[1].ms <= now - pace_window_ms())
        g_pace.pop_front();
}

void pace_begin()
{
    std::lock_guard<std::mutex> hold(g_pace_lock);
    g_pace.clear();
    g_pace_bytes = 0;
    g_pace_started_ms = monotonic_ms();
    // The zero sample gives the first window a base to subtract from; clearing the rest keeps the
    // previous client's figures out of this one's.
    g_pace.push_back({g_pace_started_ms, 0});
}

void pace_taken(size_t n)
{
    long long now = monotonic_ms();
    std::lock_guard<std::mutex> hold(g_pace_lock);
    g_pace_bytes += (long long)n;
    // Bytes sent between two samples are still in the running total, so sampling once a second
    // loses nothing and keeps the queue short.
    if (g_pace.empty() || now - g_pace.back().ms >= 1000)
        g_pace.push_back({now, g_pace_bytes});
    pace_trim_locked(now);
}

// Whether the running playback gives way to a new request: it has run a whole window and its
// client took less than SDK_FILE_FAIR_BYTES in it (*taken: how much). A client that reads at
// any real pace takes megabytes in that time.
bool pace_gives_way(long long *taken)
{
    long long now = monotonic_ms();
    std::lock_guard<std::mutex> hold(g_pace_lock);
    // Before a whole window has passed, a low count may only mean that the playback has just
    // begun, so the running client keeps its place.
    if (g_pace.empty() || now - g_pace_started_ms < pace_window_ms())
        return false;
    // Trimming is needed here too: a client that takes nothing adds no samples, so without it the
    // front could lie far before the window and count old bytes.
    pace_trim_locked(now);
    *taken = g_pace_bytes - g_pace.front().bytes;
    return *taken < SDK_FILE_FAIR_BYTES;
}

// Ends the running playback whose client reads far too slowly for a new request, and waits a
// little for its thread to let go. True when the server is free then.
bool take_over_crawling_playback()
{
    long long taken = 0;
    if (!pace_gives_way(&taken))
        return false;
    {
        std::lock_guard<std::mutex> hold(g_sock_lock);
        if (g_state.sock < 0)
            return false;
        KRV_SYSLOG(LOG_ERR, LOG_TAG,
                   "the playback client took %lld kB in %lld s, far below any link: its playback gives way to a new "
                   "request\n",
                   taken / 1024, pace_window_ms() / 1000);
        // Shut down, not closed: the playback thread still owns the descriptor. Its pending poll
        // or next send returns at once, and it then leaves and closes the socket itself.
        shutdown(g_state.sock, SHUT_RDWR);
    }
    // Waits at most about 2 seconds (200 steps of 10 ms). Being free afterwards is no claim: the
    // caller must still win the exchange on g_running against other requests.
    for (int i = 0; i < 200 && g_running.load(); i++)
        usleep(10 * 1000);
    return g_running.load() == 0;
}

void send_status(int sock, int32_t status)
{
    // The result is dropped, so a caller does not learn that the client has gone; a later send or
    // the close deals with that.
    send_record_stream(sock, PLAYBACK_STATUS, &status, 4, 0);
}

uint32_t ms_of(int64_t t, uint32_t scale)
{
    // Multiplied in 64 bits, since 1000 times a tick count soon exceeds 32: 270000 ticks at a
    // scale of 90000 give 3000 ms. A zero scale gives 0 instead of a division by zero. The time
    // must not be negative, or the unsigned cast makes it huge.
    return scale ? (uint32_t)((uint64_t)t * 1000 / scale) : 0;
}

// Audio sample n aligned to the video time v_ms (see the start and end rules).
int align_audio(mp4_reader *r, int n, int an, uint32_t v_ms, int rate, bool start)
{
    // Walks one sample at a time towards the video time. The bound lets it cross the whole track,
    // and also ends the walk when it swings between two neighbours, neither of which lies 0 to 49
    // ms after the video time.
    for (int guard = 0; guard < an + 2; guard++) {
        int64_t t = mp4_read_sample_time(r, AUDIO_TRACK, (uint32_t)n);
        int64_t a = rate ? t * 1000 / rate : 0;
        // The distance is taken before n moves, so a sample later than the video time that passes
        // the test below yields the one before it. For v_ms = 1000 and a sample 48 at 1002 ms, d
        // is 2 and the result is 47; only an exact match returns the tested sample itself.
        int64_t d = a - (int64_t)v_ms;
        if (a < (int64_t)v_ms)
            n++;
        else if (a > (int64_t)v_ms)
            n--;
        // A walk off either end is clamped to the last or the first sample, so the result is a
        // valid sample number as long as the track has samples.
        if (n > an) {
            if (start)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "### m_param->a_start_sampleId > audioNumSamples\n");
            else
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "### m_param->a_end_sampleId > audioNumSamples\n");
            return an;
        }
        if (n < 1) {
            if (start)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "### m_param->a_start_sampleId < 1\n");
            else
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "### m_param->a_end_sampleId < 1\n");
            return 1;
        }
        if (d >= 0 && d <= 49)
            break;
    }
    return n;
}

} // namespace

const record_playback_state_t *record_playback_state(void)
{
    // This is the live state, not a copy, and no lock is held: a reader may see it change while a
    // request or the playback thread works on it.
    return &g_state;
}

int record_playback_running(void)
{
    return g_running.load();
}

// Sends one message: a 12-byte head of type, length and zero, then for video and audio 16 more
// bytes with a tag, the data length, the time and the frame kind, then the data. Returns 0 once
// the socket has taken all of it. After -1 part of the message may already be out, so the stream
// cannot be continued on that socket.
int send_record_stream(int sock, int kind, const void *data, int len, uint32_t ms, uint32_t frame_kind)
{
    if (sock == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sockfd == 0\n");
        return -1;
    }
    uint8_t head[28];
    size_t head_len = 12;
    uint32_t type = 0;
    switch (kind) {
    case PLAYBACK_VIDEO:
    case PLAYBACK_AUDIO:
        type = kind == PLAYBACK_VIDEO ? 0x1111 : 0x1112;
        memcpy(head + 12, kind == PLAYBACK_VIDEO ? "HXVF" : "HXAF", 4);
        put32(head + 16, (uint32_t)len);
        put32(head + 20, ms);
        put32(head + 24, kind == PLAYBACK_VIDEO ? frame_kind : 0xAAC44100u);
        head_len = 28;
        break;
    case PLAYBACK_MEDIA_INFO:
        type = 0x1113;
        break;
    default:
        type = 0x1114;
        break;
    }
    put32(head, type);
    // The length counts everything after the first 12 bytes: a video frame of 1000 bytes has a
    // 28-byte head and announces 16 + 1000 = 1016.
    put32(head + 4, (uint32_t)(head_len - 12 + (size_t)len));
    put32(head + 8, 0);
    iovec iov[2] = {{head, head_len}, {const_cast<void *>(data), (size_t)len}};
    size_t total = head_len + (size_t)len;
    size_t sent = 0;
    long long progress_ms = monotonic_ms();
    while (sent < total) {
        msghdr m{};
        iovec part[2];
        int cnt = 0;
        // Rebuilds the vector from the bytes already sent, as one send may stop anywhere. With a
        // 28-byte head, 1000 data bytes and sent = 100, the head is passed over, skip falls to 72
        // and the one remaining part holds the last 928 bytes.
        size_t skip = sent;
        for (const iovec &v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[cnt].iov_base = (uint8_t *)v.iov_base + skip;
            part[cnt].iov_len = v.iov_len - skip;
            skip = 0;
            cnt++;
        }
        m.msg_iov = part;
        m.msg_iovlen = (size_t)cnt;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT keeps the send from blocking, so the stall limit is enforced in
        // wait_for_room.
        ssize_t n = sendmsg(sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The client's window is closed: wait for room, but a client that takes nothing for
            // the stall limit loses its playback, so the server is free for the next one.
            if (!wait_for_room(sock, &progress_ms)) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "the playback client took nothing for %d s, playback ended\n",
                           krv_peer_stall_limit_ms / 1000);
                return -1;
            }
            continue;
        }
        if (n <= 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "writev() failed, ret: %d\n", (int)n);
            return -1;
        }
        sent += (size_t)n;
        // The limit runs from the last bytes taken, not from the start of the message, so a large
        // frame on a slow link is not cut off while it moves.
        progress_ms = monotonic_ms();
        // Other connections' threads send status messages through this function too; their bytes
        // must not count for the running client.
        if (t_playback_thread)
            pace_taken((size_t)n);
    }
    return 0;
}

// Reads the start time from the 15 characters after the first underscore, eight date digits, one
// separator of any kind and six time digits: "a_20300102_101530.mp4" gives 10:15:30 on 2 January
// 2030. Returns 0 for a name without such a time, which callers take as no recording time.
time_t get_record_file_time(const char *name)
{
    const char *u = strchr(name, '_');
    if (!u)
        return 0;
    const char *p = u + 1;
    size_t n = strnlen(p, 15);
    if (n < 15)
        return 0;
    tm t{};
    t.tm_year = field_number(p, 4);
    t.tm_mon = field_number(p + 4, 2);
    t.tm_mday = field_number(p + 6, 2);
    t.tm_hour = field_number(p + 9, 2);
    t.tm_min = field_number(p + 11, 2);
    t.tm_sec = field_number(p + 13, 2);
    if (t.tm_year == 0 || t.tm_mon == 0 || t.tm_mday == 0)
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return krv_mktime(&t);
}

int check_record_time(const char *name, const record_time_t *start, const record_time_t *stop)
{
    time_t t = get_record_file_time(name);
    if (t == 0)
        return 0;
    mp4_reader *r = mp4_read_open(storage_path(name).c_str());
    if (!r) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", name);
        return 0;
    }
    uint32_t vn = mp4_read_samples(r, VIDEO_TRACK);
    uint32_t scale = mp4_read_time_scale(r, VIDEO_TRACK);
    // Sample numbers start at 1, so the last sample's number equals the count. Its start time
    // serves as the file's length.
    int64_t last = vn ? mp4_read_sample_time(r, VIDEO_TRACK, vn) : 0;
    mp4_read_close(r);
    time_t d = (time_t)(ms_of(last < 0 ? 0 : last, scale) / 1000);
    time_t e = t + d;
    // Both bounds lie one second past the wanted minute, as in calculate_start_stop_pos, so
    // choosing a file and finding its samples use the same limits.
    time_t s1 = local_time(start) + 1, p1 = local_time(stop) + 1;
    // An overlap test. A file from 10:00:00 with its last sample at 90 s ends at 10:01:30: a
    // request from 10:01 has s1 = 10:01:01 and matches, one from 10:02 does not.
    return e >= s1 && t <= p1 ? 1 : 0;
}

// Writes the names and sizes of the matching files into g_state and returns their number, or -1
// when the directory cannot be opened. The caller must hold g_running, since the tables are
// shared. The order is that of the directory; the playback thread sorts later.
int find_record_file(const record_time_t *start, const record_time_t *stop)
{
    std::string dir = krv_path(RECORD_STORAGE_DIR);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        DBG_ERR("opendir %s NULL\n", RECORD_STORAGE_DIR);
        return -1;
    }
    int count = 0;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) {
            DBG_INFO(". or ..\n");
            continue;
        }
        struct stat st {};
        if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) {
            perror("stat");
            DBG_ERR("stat:%s\n", e->d_name);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            DBG_INFO("dir:%s\n", e->d_name);
            continue;
        }
        if (!strstr(e->d_name, ".mp4"))
            continue;
        int len = (int)strlen(e->d_name);
        // The file now being recorded is left out of the playback, even when its time matches.
        if (get_mp4_record_status() == 1 && compare_mp4_cur_filename(e->d_name, len) == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "recording %s\n", e->d_name);
            continue;
        }
        // This opens and parses the file, so the cheaper checks on type and name come first.
        if (check_record_time(e->d_name, start, stop) != 1)
            continue;
        // The table holds 96 names of at most 86 characters (paths of 95).
        if (len > PLAYBACK_NAME_SIZE - 10) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "name too long, skipped: %s\n", e->d_name);
            continue;
        }
        // The scan goes on after the table is full so that each file left out is logged. Which
        // files are kept then depends on the directory order, not on their age.
        if (count >= PLAYBACK_MAX_FILES) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "more than %d files, skipped: %s\n", PLAYBACK_MAX_FILES, e->d_name);
            continue;
        }
        snprintf(g_state.names[count], PLAYBACK_NAME_SIZE, "%s", e->d_name);
        g_state.sizes[count] = (int32_t)st.st_size;
        count++;
    }
    closedir(d);
    return count;
}

// Claims the playback slot, collects the files and starts the playback thread. On 0 the socket
// belongs to that thread, which closes it; on -1 it stays with the caller.
int get_record_stream(int sock, const record_time_t *start, const record_time_t *stop)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    int expected = 0;
    bool free = g_running.compare_exchange_strong(expected, 1);
    if (!free && take_over_crawling_playback()) {
        // A failed exchange has overwritten expected with the current value 1, so it must be
        // reset, or the second try would succeed on a slot that is still taken.
        expected = 0;
        free = g_running.compare_exchange_strong(expected, 1);
    }
    if (!free) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "runing get_record_stream\n");
        return -1;
    }
    g_state.running = 1;
    int n = find_record_file(start, stop);
    if (n == 0) {
        // The slot has to be released on this path too, or every later request would be turned
        // away as busy.
        g_state.running = 0;
        g_running.store(0);
        return -1;
    }
    {
        // From here on a competing request can find the socket and shut it down, so it is stored
        // under the lock.
        std::lock_guard<std::mutex> hold(g_sock_lock);
        g_state.sock = sock;
    }
    pace_begin();
    // A directory that could not be opened (-1) counts as an empty list: the client then gets the
    // begin and end messages with no media between them.
    g_state.count = n < 0 ? 0 : n;
    g_state.start = *start;
    g_state.stop = *stop;
    // Status 7 goes out before the playback thread writes its first message.
    send_status(sock, PLAYBACK_FOUND);
    pthread_t t;
    // The thread gets no argument and takes everything from g_state, so the count, times and
    // socket must be in place before it starts.
    if (pthread_create(&t, nullptr, record_file_stream_main, nullptr) != 0) {
        perror("pthread_create\n");
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pthread_create error\n");
        {
            std::lock_guard<std::mutex> hold(g_sock_lock);
            // The socket is forgotten but not closed, since the caller closes it after -1. The
            // slot is freed last, as at the end of a playback.
            g_state.sock = -1;
        }
        g_state.running = 0;
        g_running.store(0);
        return -1;
    }
    pthread_detach(t);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return 0;
}

int read_video_audio_param(const char *name, record_media_info_t *info)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (!name) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "name == NULL\n");
        return -1;
    }
    mp4_reader *r = mp4_read_open(storage_path(name).c_str());
    if (!r) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", name);
        return -1;
    }
    double fps = 0;
    mp4_read_video_format(r, &info->width, &info->height, &fps);
    // The fraction is cut off, so 29.97 becomes 29; calculate_start_stop_pos then treats it like
    // any rate other than 25, as 30.
    info->frame_rate = (int32_t)fps;
    // The audio track's time scale stands for its sample rate, and align_audio divides by this
    // value to get milliseconds.
    info->audio_rate = (int32_t)mp4_read_time_scale(r, AUDIO_TRACK);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video width: %d, height: %d\n", info->width, info->height);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video framerate: %d\n", info->frame_rate);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio samplerate: %d\n", info->audio_rate);
    std::vector<uint8_t> sps, pps;
    mp4_read_param_sets(r, &sps, &pps);
    // The record holds 32 bytes of each; longer sets are cut there (the frames carry them whole).
    info->sps_len = (int32_t)std::min<size_t>(sps.size(), sizeof info->sps);
    info->pps_len = (int32_t)std::min<size_t>(pps.size(), sizeof info->pps);
    // The caller reuses one record for file after file, so a shorter set must not be followed by
    // bytes of the previous one.
    memset(info->sps, 0, sizeof info->sps);
    memset(info->pps, 0, sizeof info->pps);
    memcpy(info->sps, sps.data(), (size_t)info->sps_len);
    memcpy(info->pps, pps.data(), (size_t)info->pps_len);
    mp4_read_close(r);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "read sps and pps finish\n");
    return 0;
}

// Turns the wanted time into first and last sample numbers for both tracks and stores them in
// info, whose frame and audio rates must already be filled in. Here t is the file's start, l its
// length in seconds, s1 and p1 the wanted bounds. Video positions come from the frame rate; audio
// positions are estimated and then aligned to the video by align_audio.
int calculate_start_stop_pos(const char *name, record_media_info_t *info, const record_time_t *start,
                             const record_time_t *stop)
{
    long s1 = (long)local_time(start) + 1, p1 = (long)local_time(stop) + 1;
    long t = (long)get_record_file_time(name);
    mp4_reader *r = mp4_read_open(storage_path(name).c_str());
    if (!r) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", name);
        return -1;
    }
    int vn = (int)mp4_read_samples(r, VIDEO_TRACK), an = (int)mp4_read_samples(r, AUDIO_TRACK);
    if (vn == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "videoNumSamples == 0\n");
        // Zero marks make resolve_mp4_fun send nothing for this file, and the playback goes on
        // with the next one.
        info->v_start = info->v_end = info->a_start = info->a_end = 0;
        mp4_read_close(r);
        return -1;
    }
    uint32_t vscale = mp4_read_time_scale(r, VIDEO_TRACK);
    uint32_t last_ms = ms_of(mp4_read_sample_time(r, VIDEO_TRACK, (uint32_t)vn), vscale);
    // Rounded up to whole seconds, so 90500 ms count as 91 and the tail of the file still lies
    // inside its range.
    long l = (long)(last_ms / 1000) + (last_ms % 1000 ? 1 : 0);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "diff: %d, m_ceiling: %d, m_floor: %d\n", (int)t, (int)s1, (int)p1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "videoNumSamples: %d, audioNumSamples: %d\n", vn, an);
    int rate = info->frame_rate == 25 ? 25 : 30;
    // Roughly the milliseconds one audio sample lasts, used only for the estimates below;
    // align_audio corrects the rounding error by reading real sample times.
    int step = info->audio_rate == 44100 ? 23 : 21;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "playtime: %d, v_factor=%.2f, a_setp=%d\n", (int)l, rate == 25 ? 40.0 : 33.3,
               info->audio_rate == 44100 ? 44 : info->audio_rate == 48000 ? 4 : 48);
    auto video_ms = [&](int id) {
        uint32_t ms = ms_of(mp4_read_sample_time(r, VIDEO_TRACK, (uint32_t)id), vscale);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### v_timescale: %u, v_msectime: %u\n", vscale, ms);
        return ms;
    };
    // The video start must be set before this is called, because the audio estimate is moved to
    // the time of that frame.
    auto start_rule = [&](float formula) {
        if (an == 0)
            return;
        uint32_t v = video_ms(info->v_start);
        int n = (int)formula;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### a_start_sampleId: %d\n", n);
        n = align_audio(r, n, an, v, info->audio_rate, true);
        info->a_start = n;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "# finish # a_start_sampleId: %d, a_msectime: %u\n", n,
                   info->audio_rate ? (unsigned)(mp4_read_sample_time(r, AUDIO_TRACK, (uint32_t)n) * 1000 /
                                                 info->audio_rate)
                                    : 0u);
    };
    auto end_rule = [&]() {
        if (an == 0)
            return;
        uint32_t v = video_ms(info->v_end);
        // Counts back from the track's end. With 4000 samples, a file running 10 s past the stop
        // and a step of 21, 10000 / 21 is about 476.2, which gives sample 3523 as the starting
        // point.
        int n = (int)((float)an - (float)((t + l - p1) * 1000) / (float)step);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### a_end_sampleId: %d\n", n);
        n = align_audio(r, n, an, v, info->audio_rate, false);
        info->a_end = n;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "# finish # a_end_sampleId: %d, a_msectime: %u\n", n,
                   info->audio_rate ? (unsigned)(mp4_read_sample_time(r, AUDIO_TRACK, (uint32_t)n) * 1000 /
                                                 info->audio_rate)
                                    : 0u);
    };
    bool chosen = true;
    // The file lies wholly inside the wanted time, so both tracks are sent from first to last
    // sample and no alignment is needed.
    if (t >= s1 && p1 >= t + l) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "1. time range is start -> end;\n");
        info->v_start = 1;
        info->v_end = vn;
        info->a_start = an ? 1 : 0;
        info->a_end = an;
    } else if (t >= s1 && p1 < t + l) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "4. time range is start = m_ceiling --> m_floor < end\n");
        info->v_start = 1;
        info->a_start = an ? 1 : 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "v_end and a_end tmp: %d\n", (int)(p1 - t));
        // For a file from 10:00:00 and a stop of 10:01, p1 - t is 61, so at 30 frames a second the
        // end is frame 1830. The cap keeps the number inside the track when it holds fewer frames
        // than the rate suggests.
        info->v_end = (int)std::min<long>((p1 - t) * rate, vn);
        end_rule();
    } else if (t < s1 && t < p1 && t + l >= s1 && t + l >= p1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "2. time range is start < m_ceiling --> m_floor < end\n");
        // The - 1 takes back the second added to s1, and the + 1 is there because samples count
        // from 1. A file from 10:00:00 wanted from 10:01 has s1 - t = 61 and starts at frame 60 *
        // 30 + 1 = 1801.
        info->v_start = (int)((s1 - t - 1) * rate + 1);
        info->v_end = (int)std::min<long>((p1 - t) * rate, vn);
        start_rule((float)an - (float)((t + l - s1) * 1000) / (float)step);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "\n");
        end_rule();
    } else if (t < s1 && p1 >= t + l) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "3. time range is start < m_ceiling --> m_floor = end\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "v_start and a_start tmp: %d\n", (int)(s1 - t));
        info->v_start = (int)((s1 - t - 1) * rate + 1);
        info->v_end = vn;
        // Here the estimate counts forward from the file's start: 61 s at a step of 21 give 61000
        // / 21, so sample 2904. The case above counts back from the end instead.
        start_rule((float)((s1 - t) * 1000) / (float)step);
        info->a_end = an;
    } else {
        chosen = false;
    }
    // Without audio the two rules return early and leave the marks as they were, possibly those of
    // the previous file, so they are cleared here.
    if (chosen && an == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "audioNumSamples == 0\n");
        info->a_start = info->a_end = 0;
    }
    mp4_read_close(r);
    return 0;
}

// Sends the chosen samples of one file, in rounds of one video frame and up to two audio samples.
// Returns -1 when the file cannot be opened or a send fails, which ends the whole playback. A
// sample that cannot be read ends only this file, with 0.
int resolve_mp4_fun(const char *name, record_media_info_t *info)
{
    int sock = g_state.sock;
    mp4_reader *r = mp4_read_open(storage_path(name).c_str());
    if (!r) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", name);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "videoTrackId: %d, audioTrackId: %d\n", VIDEO_TRACK, AUDIO_TRACK);
    std::vector<uint8_t> sps, pps, prefix;
    mp4_read_param_sets(r, &sps, &pps);
    static const uint8_t sc[4] = {0, 0, 0, 1};
    // Builds start code, SPS, start code, PPS. It goes in front of every IDR frame, so a decoder
    // can begin at any of them, and holds the full sets, unlike the 32-byte copies in the media
    // info.
    prefix.insert(prefix.end(), sc, sc + 4);
    prefix.insert(prefix.end(), sps.begin(), sps.end());
    prefix.insert(prefix.end(), sc, sc + 4);
    prefix.insert(prefix.end(), pps.begin(), pps.end());
    uint32_t vscale = mp4_read_time_scale(r, VIDEO_TRACK), ascale = mp4_read_time_scale(r, AUDIO_TRACK);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "start get video and audio frame\n");
    int rc = 0;
    if (info->v_start == 0 || info->v_end == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "v_s_sampleId == 0 || v_e_sampleId == 0\n");
    } else {
        int v = info->v_start, a = info->a_start;
        bool idr_sent = false;
        bool audio = info->a_start != 0 && info->a_end != 0;
        std::vector<uint8_t> sample, frame;
        for (;;) {
            // Ends when both tracks are past their last sample; if one is longer, its remainder
            // goes out alone.
            if (v > info->v_end && (!audio || a > info->a_end))
                break;
            if (v <= info->v_end) {
                int id = v++;
                if (mp4_read_sample(r, VIDEO_TRACK, (uint32_t)id, &sample) != 0) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "read video sampleId %u error\n", (unsigned)id);
                    break;
                }
                // A sample begins with a 4-byte length, so byte 4 is the NAL header and its low
                // five bits are the type: 0x65 gives 5 (IDR), 0x41 gives 1 (other slice). A sample
                // too short to have that byte gets type 0 and is not sent.
                int type = sample.size() > 4 ? sample[4] & 0x1F : 0;
                // The start position may fall between two IDR frames. Slices before the first IDR
                // cannot be decoded without their reference, so they are skipped, while the audio
                // already runs.
                if (type == 5 || (type == 1 && idr_sent)) {
                    frame.clear();
                    if (type == 5)
                        frame.insert(frame.end(), prefix.begin(), prefix.end());
                    // Every NAL unit of the sample gets its start code (a sample may hold several).
                    mp4_sample_to_annexb(sample.data(), sample.size(), &frame);
                    uint32_t ms = ms_of(mp4_read_sample_time(r, VIDEO_TRACK, (uint32_t)id), vscale);
                    int s = send_record_stream(sock, PLAYBACK_VIDEO, frame.data(), (int)frame.size(), ms,
                                               type == 5 ? 1 : 2);
                    if (s != 0) {
                        KRV_SYSLOG(LOG_ERR, LOG_TAG, "send_record_stream ret: %d\n", s);
                        rc = -1;
                        break;
                    }
                    if (type == 5)
                        idr_sent = true;
                }
            }
            // Two flags, because a break in the inner loop leaves only that loop: failed then ends
            // the playback, read_error just this file.
            bool failed = false, read_error = false;
            // Two audio samples a round keep the sound from falling behind: at 25 frames a second
            // a frame lasts 40 ms, while two samples at the step of 21 last 42 ms.
            for (int k = 0; k < 2 && audio && a <= info->a_end; k++) {
                int id = a++;
                if (mp4_read_sample(r, AUDIO_TRACK, (uint32_t)id, &sample) != 0) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "read audio sampleId %u error\n", (unsigned)id);
                    read_error = true;
                    break;
                }
                uint32_t ms = ms_of(mp4_read_sample_time(r, AUDIO_TRACK, (uint32_t)id), ascale);
                int s = send_record_stream(sock, PLAYBACK_AUDIO, sample.data(), (int)sample.size(), ms);
                if (s != 0) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "send_record_stream ret: %d\n", s);
                    failed = true;
                    break;
                }
            }
            if (failed) {
                rc = -1;
                break;
            }
            if (read_error)
                break;
            if (v > info->v_end && !audio) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "a_s_sampleId == 0 && a_e_sampleId == 0\n");
                break;
            }
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "###### CLOSE_FILE\n");
    mp4_read_close(r);
    return rc;
}

// The playback thread: sorts the collected files, sends begin, each file's media and end, then
// closes the socket and frees the slot. It leaves through the same closing steps whether or not a
// send failed.
void *record_file_stream_main(void *)
{
    pthread_setname_np(pthread_self(), "record_file_str");
    t_playback_thread = true;
    record_playback_state_t &s = g_state;
    // Start times are read from the names once, before sorting. Times, names and sizes are
    // parallel tables, so each exchange below must swap all three or an index would mix two files.
    std::vector<time_t> times((size_t)s.count);
    for (int i = 0; i < s.count; i++)
        times[(size_t)i] = get_record_file_time(s.names[i]);
    // Exchange sort of neighbours, swapping only when the second is strictly older.
    for (int i = 0; i < s.count; i++)
        for (int j = 0; j + 1 < s.count - i; j++)
            if (times[(size_t)j + 1] < times[(size_t)j]) {
                std::swap(times[(size_t)j], times[(size_t)j + 1]);
                char tmp[PLAYBACK_NAME_SIZE];
                memcpy(tmp, s.names[j], sizeof tmp);
                memcpy(s.names[j], s.names[j + 1], sizeof tmp);
                memcpy(s.names[j + 1], tmp, sizeof tmp);
                std::swap(s.sizes[j], s.sizes[j + 1]);
            }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "---------------------------\n");
    for (int i = 0; i < s.count; i++)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "name: %s, size: %d\n", s.names[i], s.sizes[i]);
    int32_t status = PLAYBACK_BEGIN;
    int r = send_record_stream(s.sock, PLAYBACK_STATUS, &status, 4, 0);
    if (r != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "send_record_stream failed, ret: %d\n", r);
    } else {
        usleep(100 * 1000);
        // The format last sent starts out as zeros, so the first file with a real format gets its
        // media info message.
        record_media_info_t sent{}, cur{};
        bool ok = true;
        for (int i = 0; i < s.count && ok; i++) {
            read_video_audio_param(s.names[i], &cur);
            // Only size and rates decide whether a new media info goes out. Changed parameter sets
            // alone do not, but they still reach the client in front of each IDR frame.
            if (cur.width != sent.width || cur.height != sent.height || cur.frame_rate != sent.frame_rate ||
                cur.audio_rate != sent.audio_rate) {
                record_media_info_t wire = cur;
                // At this point cur still holds the sample marks of the previous file, so they are
                // cleared in the copy that goes to the client.
                wire.v_start = wire.v_end = wire.a_start = wire.a_end = 0;
                r = send_record_stream(s.sock, PLAYBACK_MEDIA_INFO, &wire, sizeof wire, 0);
                if (r != 0) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "send_record_stream failed, ret: %d\n", r);
                    ok = false;
                    break;
                }
            }
            // Must come after the parameters are read, whose rates it uses, and before
            // resolve_mp4_fun, which takes its sample range from cur.
            calculate_start_stop_pos(s.names[i], &cur, &s.start, &s.stop);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "start send file: %s\n", s.names[i]);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_start: %d\n", cur.v_start);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_end: %d\n", cur.v_end);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio_start: %d\n", cur.a_start);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "audio_end: %d\n", cur.a_end);
            r = resolve_mp4_fun(s.names[i], &cur);
            if (r == -1) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "resolve_mp4_fun failed, ret: %d\n", r);
                ok = false;
                break;
            }
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s send success\n", s.names[i]);
            sent = cur;
        }
        if (ok) {
            // The end message goes out only if every file went through; after a failure the client
            // just sees the connection close.
            usleep(100 * 1000);
            send_status(s.sock, PLAYBACK_END);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "record_file send finish\n");
        }
    }
    {
        // Closing and setting -1 happen under one hold of the lock, so a request taking over finds
        // either an open socket of this playback or none.
        std::lock_guard<std::mutex> hold(g_sock_lock);
        sdk_wire::close_connection(s.sock);
        s.sock = -1;
    }
    s.running = 0;
    // Last of all: once this is 0, another request may claim the slot and rewrite everything that
    // s refers to.
    g_running.store(0);
    return nullptr;
}

// Handles one connection, which carries a single request. Each failing check closes the socket
// here; once the playback has started, its thread owns the socket and this one must not touch it
// again.
void *sdk_recordserver_fun(void *arg)
{
    int sock = (int)(intptr_t)arg;
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "sdk_recordserve");
    krv_log_peer_scope log_peer(krv_log_socket{sock});
    uint8_t req[PLAYBACK_REQUEST_SIZE];
    ssize_t n = recv_all(sock, req, sizeof req);
    if (n == 0) { // connected and closed without a request: nothing to say
        sdk_wire::close_connection(sock);
        return nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    if (n != (ssize_t)sizeof req) {
        perror("recv:");
        DBG_ERR("recv failed\n");
        DBG_ERR("recv: %d\n", (int)n);
        sdk_wire::close_connection(sock);
        return nullptr;
    }
    sdk_wire::note_request(true);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "1. Receive HI_S_GetRecordStream Success\n");
    char text[DISK_TEXT_SIZE] = "";
    // Either a disk or an SD card is enough. This check comes before the one for the mount, so the
    // client can tell missing storage from storage that is not mounted by the status value.
    if (find_disk_string(text) != 0 && find_disk_string_sd_card(text) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Disk\n");
        send_status(sock, 0x54003);
        sdk_wire::close_connection(sock);
        return nullptr;
    }
    if (check_mount_mp4() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "No Mount\n");
        send_status(sock, 0x54002);
        sdk_wire::close_connection(sock);
        return nullptr;
    }
    // Each time is five little-endian 32-bit numbers: the start takes bytes 264 to 283 of the
    // request, the stop bytes 284 to 303.
    record_time_t start{geti(req + 264), geti(req + 268), geti(req + 272), geti(req + 276), geti(req + 280)};
    record_time_t stop{geti(req + 284), geti(req + 288), geti(req + 292), geti(req + 296), geti(req + 300)};
    if (get_record_stream(sock, &start, &stop) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "2. Exist Record File\n");
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "2. Not Found Record File\n");
        // A busy server and a search without a match both come back as -1, so the client gets the
        // same status for either.
        send_status(sock, PLAYBACK_NONE);
        sdk_wire::close_connection(sock);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return nullptr;
}

static int accept_connection(int listen_sock)
{
    // Once, not per connection (see the download server).
    static bool said;
    if (!said)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "waiting connect...\n");
    said = true;
    sockaddr_storage peer{};
    int c = accept_retry(listen_sock, &peer, LOG_TAG);
    if (c < 0) {
        DBG_ERR("accept failed\n");
        sync();
    }
    return c;
}

void *sdk_recordserver_main(void *)
{
    pthread_setname_np(pthread_self(), "sdk_recordserve");
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        DBG_ERR("socket failed\n");
        // Without its listening socket this server ends the whole process, not just its own
        // thread; a failed bind does the same.
        exit(1);
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SDK_RECORD_PLAYBACK_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (const sockaddr *)&a, sizeof a) < 0) {
        DBG_ERR("bind failed\n");
        exit(1);
    }
    listen(s, 5);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init socket succeed\n");
    // Blocks here for the server's lifetime; sdk_recordserver_stop reaches the loop through
    // g_listen, whose address is handed over for that.
    sdk_wire::serve_connections(&g_listen, s, accept_connection, sdk_recordserver_fun, LOG_TAG);
    return nullptr;
}

void sdk_recordserver_stop(void)
{
    sdk_wire::stop_serving(&g_listen);
}
