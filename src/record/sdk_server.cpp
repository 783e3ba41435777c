/*
 * Serves a binary request and reply protocol over TCP, with one thread and one slot of g_workers
 * for each connection. sdk_worker_create claims a slot and starts sdk_worker_fun, whose loop reads
 * a header and payload, acts on the type and answers through send_whole, on the same socket the
 * media sinks write to. A terminator thread ends connections that stay idle. g_table_mutex guards
 * the claiming, stopping and release of slots, and sdk_worker_down releases sinks, socket and slot
 * together. Camera movement requests leave as UDP datagrams on loopback.
 */
#include "record/sdk_server.h"

#include "record/record_cmd.h"
#include "record/sdk_config.h"
#include "record/sdk_wire.h"

#include "config/send_web_sync_by_udp.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "ptz/ptz_position.h"
#include "stream/rtspserver/rtsp_server.h"
#include "video/krv_video_live.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define LOG_TAG "SDK"

namespace
{

using sdk_wire::put32;
using sdk_wire::get32;
using sdk_wire::recv_all;

// A slot is free only when both used and running are 0: running covers the thread, used covers the
// sinks and socket, which can outlive the thread until sdk_worker_down has run.
sdk_worker_t g_workers[MAX_SDK_SDK_WORKERS];
// The table's lock and condition serve threads that run for the life of the process: they are
// never destroyed, so no thread still waiting at exit finds them gone.
std::mutex &g_table_mutex = *new std::mutex;
// Signalled by worker_exit. The terminator and sdk_server_stop can both be waiting with different
// conditions, so it is notified with notify_all.
std::condition_variable &g_worker_ended = *new std::condition_variable;
int g_listen_sock = -1;
bool g_initialised = false;
bool g_terminator_stop = false;
// Kept apart from the running flags because a worker clears running before its own teardown; this
// count drops only after it.
std::atomic<int> g_live_workers{0}; // worker threads not yet returned
pthread_t g_terminator;

// Uses the monotonic clock, so setting the wall clock cannot make a connection look idle or fresh.
time_t now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

bool has_sink(stream_sink_t *s)
{
    return s != nullptr && s != KRV_INVALID_SINK;
}

// A reply goes to the socket the connection's sinks write their media messages to. The sinks
// write under their list locks, one message per call; holding those locks while the reply is
// written keeps a reply from landing inside a media message.
int send_whole(int slot, const uint8_t *buf, size_t len)
{
    sdk_worker_t &w = g_workers[slot];
    std::vector<pthread_mutex_t *> locks;
    // Sinks can share a list mutex, so each one is collected once; locking a normal mutex twice
    // from one thread would deadlock.
    for (stream_sink_t *s : {w.video_sink_a, w.video_sink_b, w.audio_sink})
        if (has_sink(s) && std::find(locks.begin(), locks.end(), s->mutex) == locks.end())
            locks.push_back(s->mutex);
    // Address order gives each worker the same locking order, so two replies cannot each hold a
    // lock the other waits for.
    std::sort(locks.begin(), locks.end());
    for (pthread_mutex_t *m : locks)
        pthread_mutex_lock(m);
    size_t sent = 0;
    int rc = 0;
    while (sent < len) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(w.sock, buf + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = -1;
            break;
        }
        sent += (size_t)n;
    }
    for (auto it = locks.rbegin(); it != locks.rend(); ++it)
        pthread_mutex_unlock(*it);
    return rc;
}

int send_simple_reply(int slot, uint32_t type, uint32_t argument, uint32_t value)
{
    uint8_t b[16];
    put32(b, type);
    // The length counts only what follows the type, length and argument words, here the four bytes
    // of value.
    put32(b + 4, 4);
    put32(b + 8, argument);
    put32(b + 12, value);
    return send_whole(slot, b, sizeof b);
}

// Takes the pointer by reference and clears it, so stopping a stream twice, or tearing down after
// a stop, does nothing the second time.
void destroy_sink(stream_sink_t *&s)
{
    if (has_sink(s))
        sdk_destroy_tcpsink(s);
    s = nullptr;
}

// An existing sink is kept as it is, even if the new request names another stream, so a repeated
// start does not add a second sender. A failed creation is stored as null, which lets a later
// request try again.
void make_sink(stream_sink_t *&slot_sink, int sock, int stream, int kind, int tag)
{
    if (has_sink(slot_sink))
        return;
    stream_sink_t *s = sdk_create_tcpsink(sock, stream, kind, tag);
    slot_sink = has_sink(s) ? s : nullptr;
}

// The payload holds the stream and then the type; values out of range are replaced by stream 0 and
// type 3 rather than refused. The reply and the system header are sent before the sinks exist, so
// they precede the media messages of the sinks made here.
void start_stream(int slot, const uint8_t *payload, uint32_t argument, bool vh)
{
    sdk_worker_t &w = g_workers[slot];
    uint32_t stream = get32(payload);
    uint32_t type = get32(payload + 4);
    if (vh ? stream > 1 : stream > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "msg_startstream->u32Stream invalid! set to 1\n");
        stream = 0;
    }
    if (type != 1 && type != 2 && type != 3 && type != 4 && type != 5 && type != 7) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "msg_startstream->u8Type invalid:%d set to VA\n", (int)type);
        type = 3;
    }
    send_simple_reply(slot, HI_SDK_MSG_RSP_STARTSTREAM, argument, 0);
    send_sdkmsg_sysheader((int)stream, w.sock);
    int tag = vh ? 1 : 0;
    // With vh set, stream 1 has its own sink pointer, so streams 0 and 1 can run side by side on
    // one connection. Audio has a single sink shared by both.
    stream_sink_t *&video = (vh && stream == 1) ? w.video_sink_b : w.video_sink_a;
    switch (type) {
    case 1:
        make_sink(video, w.sock, (int)stream, 1, tag);
        break;
    case 2:
        make_sink(w.audio_sink, w.sock, (int)stream, 2, tag);
        break;
    case 3:
    case 7:
        make_sink(video, w.sock, (int)stream, 1, tag);
        make_sink(w.audio_sink, w.sock, (int)stream, 2, tag);
        break;
    case 4:
        make_sink(w.video_sink_a, w.sock, (int)stream, 3, tag);
        break;
    case 5:
        make_sink(w.video_sink_a, w.sock, (int)stream, 4, tag);
        break;
    }
}

void stop_stream_selective(int slot, const uint8_t *payload, uint32_t argument)
{
    sdk_worker_t &w = g_workers[slot];
    uint32_t stream = get32(payload);
    uint32_t type = get32(payload + 4);
    if (stream > 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "msg_stopstream->u32Stream invalid! set to 1\n");
        stream = 0;
    }
    stream_sink_t *&video = stream == 0 ? w.video_sink_a : w.video_sink_b;
    switch (type) {
    case 1:
        destroy_sink(video);
        break;
    case 2:
        destroy_sink(w.audio_sink);
        break;
    case 3:
    case 7:
        destroy_sink(video);
        // The shared audio ends only with the last video sink. With streams 0 and 1 both running,
        // type 3 for stream 0 leaves the audio on, and type 3 for stream 1 then ends it.
        if (!has_sink(w.video_sink_a) && !has_sink(w.video_sink_b))
            destroy_sink(w.audio_sink);
        break;
    default:
        break;
    }
    // Sent after the sinks are destroyed, and also for an unknown type, which changes nothing.
    send_simple_reply(slot, HI_SDK_MSG_RSP_STOPSTREAM, argument, 0);
}

// Restarts the idle time that the terminator measures; it reads last under the same lock.
void touch(int slot)
{
    std::lock_guard<std::mutex> lk(g_table_mutex);
    g_workers[slot].last = now_seconds();
}

// The worker's end: when the terminator is ending this connection it tears it down itself;
// otherwise the worker does.
void worker_exit(int slot)
{
    bool down;
    {
        // Clearing running and reading stopping in one locked step settles who tears the slot
        // down, because stopping is also changed only under this lock.
        std::lock_guard<std::mutex> lk(g_table_mutex);
        g_workers[slot].running = 0;
        down = !g_workers[slot].stopping;
        g_worker_ended.notify_all();
    }
    // sdk_worker_down locks g_table_mutex itself, so it may be called only after the block above
    // has released it.
    if (down)
        sdk_worker_down(slot);
}

// Active mode: a connection to the centre address stored in the slot.
int active_mode_open(int slot)
{
    // Needs the address that sdk_worker_create copied into the slot. On failure the slot's sock
    // stays -1 or is left for the worker's teardown to close.
    sdk_worker_t &w = g_workers[slot];
    w.mode = 1;
    int s = socket(w.addr.ss_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "socket return %d errno = %d\n", s, errno);
        return -1;
    }
    socklen_t len = w.addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (connect(s, (const sockaddr *)&w.addr, len) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "connect error %d errno = %d\n", -1, errno);
        close(s);
        return -1;
    }
    {
        // Published under the lock because the terminator and sdk_server_stop read sock to shut it
        // down; until then they see -1 and skip it.
        std::lock_guard<std::mutex> lk(g_table_mutex);
        w.sock = s;
    }
    char mac[32] = "";
    get_net_info(mac, sizeof mac);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "connect center success\n");
    // The message is 144 bytes: a 12-byte header and 132 bytes of payload, made of a 128-byte text
    // field and one word. The MAC text is zero-padded, and the field stays all zero when
    // get_net_info finds none.
    uint8_t b[144] = {};
    put32(b, HI_SDK_MSG_ACTIVEMODE_REGISTER);
    put32(b + 4, 132);
    memcpy(b + 12, mac, strnlen(mac, sizeof mac - 1));
    put32(b + 12 + 128, 2);
    return send_whole(slot, b, sizeof b);
}

} // namespace

// ---- helpers ----

int sdk_send_visca_cmd(const uint8_t *bytes, int length)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1259);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram gets no answer, so a return of 0 means only that the whole command was handed to
    // the network stack.
    ssize_t n = sendto(s, bytes, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(s);
    return n == length ? 0 : -1;
}

int sdk_send_hall_param_reply(const void *data, int length)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6791);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(s, data, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(s);
    return n == length ? 0 : -1;
}

// Returns 0 with the address in network byte order, or 1 with *addr untouched. Numeric text is
// converted directly; other names go through getaddrinfo, which can block on a lookup.
int sdk_resolve_host(const char *host, uint32_t *addr)
{
    in_addr a{};
    if (inet_aton(host, &a)) {
        *addr = a.s_addr;
        return 0;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return 1;
    int rc = 1;
    if (res->ai_addrlen >= sizeof(sockaddr_in)) {
        *addr = ((const sockaddr_in *)res->ai_addr)->sin_addr.s_addr;
        rc = 0;
    }
    freeaddrinfo(res);
    return rc;
}

int getpeeraddr(int sock)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(sock, (sockaddr *)&a, &len) < 0)
        return -1;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sock:%d peer address: %s:%d\n", sock, text, ntohs(a.sin_port));
    return 0;
}

// Leaves mac as an empty string unless each check on the ifconfig output passes, so callers can
// test for emptiness. A size below 18 cuts the address short.
void get_net_info(char *mac, int size)
{
    if (size > 0)
        mac[0] = 0;
    std::string out;
    if (record_pipe({"ifconfig"}, nullptr, &out, 512) != 0 || out.size() != 512 || out.compare(0, 4, "eth0") != 0)
        return;
    // The first capital H after the interface name must begin "HWaddr ". With it at offset 31, the
    // address is the 17 characters from offset 38 to 54, which must lie inside the captured text.
    size_t h = out.find('H', 4);
    if (h == std::string::npos || out.compare(h, 7, "HWaddr ") != 0 || h + 7 + 17 > out.size())
        return;
    snprintf(mac, (size_t)size, "%s", out.substr(h + 7, 17).c_str());
}

// ---- requests ----

int sdk_msgprocess_makekeyframe(uint32_t stream)
{
    if (stream > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unsupported stream:%d\n", (int)stream);
        return -1;
    }
    request_key_frame((int)stream);
    return 0;
}

// Builds the VISCA frames for a command without sending them and returns their number, 0 for an
// unknown command. frames and lens are written only for the indexes below that number.
int sdk_ptz_frames(uint32_t command, uint32_t speed, int max_pan, int max_tilt, uint8_t frames[SDK_PTZ_MAX_FRAMES][16],
                   int lens[SDK_PTZ_MAX_FRAMES])
{
    // Speed is scaled from 0..63 to the camera's limit, multiplying first so the integer division
    // loses little: speed 32 with a max_pan of 24 gives 768 / 63 = 12.
    uint8_t p = (uint8_t)(speed * (uint32_t)max_pan / 63);
    uint8_t t = (uint8_t)(speed * (uint32_t)max_tilt / 63);
    uint8_t l = (uint8_t)(speed / 9);
    auto set = [&](int i, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), frames[i]);
        lens[i] = (int)bytes.size();
    };
    // d1 is the pan direction (1 left, 2 right) and d2 the tilt direction (1 up, 2 down); 3 holds
    // that axis still, so diagonals set both to a moving value.
    auto pt = [&](uint8_t d1, uint8_t d2) { set(0, {0x88, 0x01, 0x06, 0x01, p, t, d1, d2, 0xFF}); };
    switch (command) {
    // The only command with more than one frame: it stops pan and tilt, then sends the zoom stop
    // twice.
    case 0x3000:
        set(0, {0x88, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF});
        set(1, {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF});
        set(2, {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF});
        return 3;
    case 0x3001: pt(0x03, 0x01); return 1;
    case 0x3002: pt(0x03, 0x02); return 1;
    case 0x3003: pt(0x01, 0x03); return 1;
    case 0x3004: pt(0x02, 0x03); return 1;
    case 0x3040: pt(0x01, 0x01); return 1;
    case 0x3041: pt(0x01, 0x02); return 1;
    case 0x3042: pt(0x02, 0x01); return 1;
    case 0x3043: pt(0x02, 0x02); return 1;
    // Zoom and focus put the direction in the high nibble and the speed in the low one. Speed 63
    // gives l = 7 and the byte 0x27; speeds up to 63 never spill into the direction.
    case 0x3005: set(0, {0x88, 0x01, 0x04, 0x07, (uint8_t)(0x20 | l), 0xFF}); return 1;
    case 0x3006: set(0, {0x88, 0x01, 0x04, 0x07, (uint8_t)(0x30 | l), 0xFF}); return 1;
    case 0x3007: set(0, {0x88, 0x01, 0x04, 0x08, (uint8_t)(0x30 | l), 0xFF}); return 1;
    case 0x3008: set(0, {0x88, 0x01, 0x04, 0x08, (uint8_t)(0x20 | l), 0xFF}); return 1;
    case 0x3011:
    case 0x3012: set(0, {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF}); return 1;
    case 0x3027: set(0, {0x88, 0x01, 0x06, 0x04, 0xFF}); return 1;
    case 0x3044: set(0, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); return 1;
    case 0x3045: set(0, {0x88, 0x01, 0x04, 0x38, 0x03, 0xFF}); return 1;
    default: return 0;
    }
}

int sdk_msgprocess_ptz(uint32_t command, uint32_t speed)
{
    uint8_t frames[SDK_PTZ_MAX_FRAMES][16];
    int lens[SDK_PTZ_MAX_FRAMES];
    int n = sdk_ptz_frames(command, speed, get_max_pan_speed(), get_max_tilt_speed(), frames, lens);
    for (int i = 0; i < n; i++) {
        // Frames are spaced 10 ms apart, with no delay before the first, so single-frame commands
        // go out at once.
        if (i)
            usleep(10 * 1000);
        sdk_send_visca_cmd(frames[i], lens[i]);
    }
    return 0;
}

// Returns the frame length, 7, or 0 for an unknown command with frame untouched. Command 0x3015
// with number 5 gives 88 01 04 3F 02 05 FF; only the low byte of number is sent.
int sdk_preset_frame(uint32_t command, uint32_t number, uint8_t frame[16])
{
    uint8_t op;
    switch (command) {
    case 0x3015: op = 0x02; break;
    case 0x3016: op = 0x01; break;
    case 0x3017: op = 0x00; break;
    default: return 0;
    }
    const uint8_t f[] = {0x88, 0x01, 0x04, 0x3F, op, (uint8_t)number, 0xFF};
    memcpy(frame, f, sizeof f);
    return (int)sizeof f;
}

int sdk_msgprocess_preset(uint32_t command, uint32_t number)
{
    uint8_t frame[16];
    int n = sdk_preset_frame(command, number, frame);
    if (n > 0)
        sdk_send_visca_cmd(frame, n);
    return 0;
}

// ---- slots and threads ----

int initialize_sdk_globals(void)
{
    srand((unsigned)time(nullptr));
    std::lock_guard<std::mutex> lk(g_table_mutex);
    g_listen_sock = -1;
    // Slots are overwritten without closing sockets or sinks, so this must run while no worker is
    // active.
    for (sdk_worker_t &w : g_workers) {
        w = sdk_worker_t{};
        w.sock = -1;
    }
    if (g_initialised)
        return 0;
    g_terminator_stop = false;
    // Started with the lock held, so the new thread waits at its first lock until this function is
    // done. g_initialised keeps a second call from starting another terminator.
    if (pthread_create(&g_terminator, nullptr, sdk_worker_terminator_fun, nullptr) != 0)
        return -1;
    g_initialised = true;
    return 0;
}

// Returns 1 when a worker has taken the socket and 0 otherwise; on 0 the socket is not closed
// here. A sock of -1 makes the worker connect to peer itself.
int sdk_worker_create(int sock, const sockaddr *peer)
{
    std::lock_guard<std::mutex> lk(g_table_mutex);
    int slot = -1;
    for (int i = 0; i < MAX_SDK_SDK_WORKERS; i++)
        if (!g_workers[i].used && !g_workers[i].running) {
            slot = i;
            break;
        }
    if (slot < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, " workers >= MAX_SDK_SDK_WORKERS(%d)\n", MAX_SDK_SDK_WORKERS);
        return 0;
    }
    sdk_worker_t &w = g_workers[slot];
    w = sdk_worker_t{};
    w.sock = sock;
    if (peer)
        memcpy(&w.addr, peer, peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    w.last = now_seconds();
    // Both flags are set before the thread starts, so the slot cannot be claimed twice and the
    // worker finds it complete.
    w.used = 1;
    w.running = 1;
    // Counted before the thread exists, so sdk_server_stop cannot miss a worker that is just
    // starting; a failed start takes the count back.
    g_live_workers++;
    if (pthread_create(&w.thread, nullptr, sdk_worker_fun, (void *)(intptr_t)slot) != 0) {
        g_live_workers--;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pthread_create fail!\n");
        w = sdk_worker_t{};
        w.sock = -1;
        return 0;
    }
    return 1;
}

int sdk_workers_in_use(void)
{
    std::lock_guard<std::mutex> lk(g_table_mutex);
    int n = 0;
    for (const sdk_worker_t &w : g_workers)
        n += w.used ? 1 : 0;
    return n;
}

// Harmless on a free slot, so a repeated call does nothing. It takes the list locks while holding
// g_table_mutex; code holding a list lock must therefore never ask for the table lock.
void sdk_worker_down(int slot)
{
    if (slot < 0 || slot >= MAX_SDK_SDK_WORKERS)
        return;
    std::lock_guard<std::mutex> lk(g_table_mutex);
    sdk_worker_t &w = g_workers[slot];
    if (!w.used)
        return;
    // The sinks leave their lists first (under the list locks), so no sender can write to
    // the socket once it is closed and its number is free for another connection.
    destroy_sink(w.video_sink_a);
    destroy_sink(w.video_sink_b);
    destroy_sink(w.audio_sink);
    if (w.sock >= 0)
        close(w.sock);
    // This frees the slot for sdk_worker_create, so it comes after the socket and sinks are
    // released.
    w = sdk_worker_t{};
    w.sock = -1;
}

void *sdk_worker_fun(void *arg)
{
    int slot = (int)(intptr_t)arg;
    // Nobody joins a worker; its end is followed through running and g_live_workers instead.
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "sdk_worker_fun");
    sdk_worker_t &w = g_workers[slot];
    krv_log_peer_scope log_peer(krv_log_socket{w.sock}); // accepted connections: their peer
    if (w.sock == -1) {
        if (active_mode_open(slot) < 0) {
            worker_exit(slot);
            g_live_workers--;
            return nullptr;
        }
    } else {
        w.mode = 0;
    }
    int one = 1;
    setsockopt(w.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(w.sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    timeval tv{1, 0};
    // Bounds each blocking send to one second, because send_whole holds the sinks' list locks
    // while it writes and a client that stops reading would hold up other senders.
    setsockopt(w.sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    static thread_local uint8_t buf[SDK_MSG_BUFFER_SIZE];
    static thread_local uint8_t answer[SDK_MSG_HEADER_SIZE + SDK_CONFIG_BODY_SIZE];
    for (;;) {
        ssize_t r = recv_all(w.sock, buf, SDK_MSG_HEADER_SIZE);
        if (r <= 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:%s\n", r == 0 ? "peer closed" : strerror(errno));
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "###### ret: %d\n", (int)r);
            break;
        }
        if (r != SDK_MSG_HEADER_SIZE) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recv msg fail! ret:%d\n", (int)r);
            break;
        }
        uint32_t type = get32(buf), length = get32(buf + 4), argument = get32(buf + 8);
        if (length > SDK_MSG_PAYLOAD_MAX)
            length = SDK_MSG_PAYLOAD_MAX;
        uint8_t *payload = buf + SDK_MSG_HEADER_SIZE;
        // Handlers read fixed offsets whatever the length, so the area is cleared to keep the
        // previous request's bytes out. A PTZ request of only 4 bytes is thus handled with speed
        // 0.
        memset(payload, 0, SDK_MSG_PAYLOAD_MAX);
        if (length > 0 && recv_all(w.sock, payload, length) != (ssize_t)length) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recv msg data fail!\n");
            break;
        }
        // A download request does not restart the idle time, so it cannot keep a connection alive.
        if (type != HI_SDK_MSG_REQ_DOWNLOAD)
            touch(slot);
        bool end = false;
        switch (type) {
        case HI_SDK_MSG_REQ_STARTSTREAM:
            start_stream(slot, payload, argument, false);
            break;
        case HI_SDK_MSG_REQ_STARTSTREAM_VH:
            start_stream(slot, payload, argument, true);
            break;
        case HI_SDK_MSG_REQ_STOPSTREAM:
            // This plain stop leaves video_sink_b alone; the selective stop is the request that
            // can end it.
            destroy_sink(w.video_sink_a);
            destroy_sink(w.audio_sink);
            send_simple_reply(slot, HI_SDK_MSG_RSP_STOPSTREAM, argument, 0);
            break;
        case HI_SDK_MSG_REQ_STOPSTREAM_SEL:
            stop_stream_selective(slot, payload, argument);
            break;
        case HI_SDK_MSG_REQ_KEEPALIVE:
            send_simple_reply(slot, HI_SDK_MSG_RSP_KEEPALIVE, argument, 0);
            break;
        case HI_SDK_MSG_REQ_PTZ:
            sdk_msgprocess_ptz(get32(payload), get32(payload + 4));
            send_simple_reply(slot, HI_SDK_MSG_RSP_PTZ, argument, 0);
            break;
        case HI_SDK_MSG_REQ_PRESET:
            sdk_msgprocess_preset(get32(payload), get32(payload + 4));
            send_simple_reply(slot, HI_SDK_MSG_RSP_PRESET, argument, 0);
            break;
        case HI_SDK_MSG_REQ_MAKEKEYFRAME:
            sdk_msgprocess_makekeyframe(get32(payload));
            send_simple_reply(slot, HI_SDK_MSG_RSP_MAKEKEYFRAME, argument, 0);
            break;
        case HI_SDK_MSG_REQ_SETCONFIG: {
            // A setting whose line could not be saved (a full or read-only /data) is answered
            // as a failure, not as done.
            settings_sync_clear_failure();
            int32_t rc = sdk_msgprocess_setconfig(payload, (int)length);
            // Failures were cleared just before the handler ran, so an earlier request's failure
            // is not blamed on this one. A non-zero rc from the handler is passed on unchanged.
            if (rc == 0 && settings_sync_failed()) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "setconfig 0x%x: the setting could not be saved\n", (unsigned)get32(payload));
                rc = -1;
            }
            send_simple_reply(slot, HI_SDK_MSG_RSP_SETCONFIG, argument, (uint32_t)rc);
            break;
        }
        case HI_SDK_MSG_REQ_GETCONFIG: {
            uint8_t request[SDK_CONFIG_BODY_SIZE];
            memcpy(request, payload, SDK_CONFIG_BODY_SIZE); // the payload area is zero beyond length
            uint8_t *body = answer + SDK_MSG_HEADER_SIZE;
            memset(body, 0, SDK_CONFIG_BODY_SIZE);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "port:%d\n", (int)argument);
            int32_t rc = sdk_msgprocess_getconfig(request, body);
            // The first two words are filled in after the getter has run, so whatever it wrote
            // there is replaced by 0 and its result. The reply has the same full size on failure
            // too.
            put32(body, 0);
            put32(body + 4, (uint32_t)rc);
            put32(answer, HI_SDK_MSG_RSP_GETCONFIG);
            put32(answer + 4, SDK_CONFIG_BODY_SIZE);
            put32(answer + 8, argument);
            send_whole(slot, answer, sizeof answer);
            break;
        }
        case HI_SDK_MSQ_DISCONNECTED:
            usleep(100 * 1000);
            // A break here would leave only the switch, so the flag carries the decision out to
            // the receive loop.
            end = true;
            break;
        case HI_SDK_MSG_REQ_DOWNLOAD:
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "HI_SDK_MSG_REQ_DOWNLOAD\n");
            break;
        default:
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "unknown type:%d\n", (int)type);
            break;
        }
        if (end)
            break;
    }
    // The teardown comes before the count drops, so when sdk_server_stop sees zero no worker is
    // still using the table.
    worker_exit(slot);
    g_live_workers--;
    return nullptr;
}

void *sdk_worker_terminator_fun(void *)
{
    pthread_setname_np(pthread_self(), "sdk_terminator");
    std::unique_lock<std::mutex> lk(g_table_mutex);
    while (!g_terminator_stop) {
        // Woken by a worker's end or after a second at the latest. No condition is needed, since
        // an early wake only makes the scan run sooner.
        g_worker_ended.wait_for(lk, std::chrono::seconds(1));
        if (g_terminator_stop)
            break;
        time_t now = now_seconds();
        for (int i = 0; i < MAX_SDK_SDK_WORKERS; i++) {
            sdk_worker_t &w = g_workers[i];
            if (!w.used || !w.running)
                continue;
            time_t idle = now - w.last;
            // Idle time runs from the last request received; media being sent does not count, so a
            // client that only watches must send keepalives. Only idle times above the minimum and
            // up to the maximum are acted on.
            if (idle <= SDK_IDLE_REAP_MIN || idle > SDK_IDLE_REAP_MAX)
                continue;
            // Wake the worker (its receive fails) and wait until it has ended.
            w.stopping = 1;
            time_t last = w.last;
            if (w.sock >= 0)
                shutdown(w.sock, SHUT_RDWR);
            // The wait releases the lock, which the worker needs in order to clear running.
            g_worker_ended.wait_for(lk, std::chrono::seconds(10), [&] { return !w.running; });
            if (w.running) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "worker %d does not end\n", i);
                w.stopping = 0; // it tears itself down when it ends
                continue;
            }
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "call sdk_worker_down. i:%d now:0x%x wtime:0x%x\n", i, (unsigned)now,
                       (unsigned)last);
            // sdk_worker_down takes the lock itself. In the gap the slot still has used set, so
            // sdk_worker_create cannot hand it out.
            lk.unlock();
            sdk_worker_down(i);
            lk.lock();
        }
    }
    return nullptr;
}

void *sdkserver_main(void *)
{
    pthread_setname_np(pthread_self(), "sdkserver_main");
    if (initialize_sdk_globals() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "initialize_sdk_globals return !st\n");
        return nullptr;
    }
    // The listening socket is shared through g_listen_sock so that sdk_server_stop can close it
    // from another thread.
    accept_tcp_requests(SDK_CONTROL_PORT, &g_listen_sock, sdk_worker_create);
    return nullptr;
}

// Stops in a fixed order: first the listening socket, then the workers, then the terminator. The
// waits for workers are bounded, so a stuck one cannot hold them up forever.
void sdk_server_stop(void)
{
    // The exchange lets only one caller obtain the descriptor, so it is not closed twice, which
    // could hit a number already reused.
    int s = __atomic_exchange_n(&g_listen_sock, -1, __ATOMIC_SEQ_CST);
    if (s >= 0) {
        shutdown(s, SHUT_RDWR);
        close(s);
    }
    {
        std::unique_lock<std::mutex> lk(g_table_mutex);
        for (sdk_worker_t &w : g_workers)
            if (w.used && w.running) {
                // With stopping set, the workers leave their slots for the loop of sdk_worker_down
                // calls below.
                w.stopping = 1;
                if (w.sock >= 0)
                    shutdown(w.sock, SHUT_RDWR);
            }
        g_worker_ended.wait_for(lk, std::chrono::seconds(10), [] {
            for (const sdk_worker_t &w : g_workers)
                if (w.running)
                    return false;
            return true;
        });
    }
    for (int i = 0; i < MAX_SDK_SDK_WORKERS; i++)
        sdk_worker_down(i);
    // Workers that ended on their own finish their teardown before the server is gone.
    for (int i = 0; i < 1000 && g_live_workers.load() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool join = false;
    {
        std::lock_guard<std::mutex> lk(g_table_mutex);
        // Clearing g_initialised under the lock lets only one caller join the thread, and a later
        // initialize_sdk_globals can start a new one.
        if (g_initialised) {
            g_terminator_stop = true;
            g_initialised = false;
            join = true;
        }
    }
    g_worker_ended.notify_all();
    // Joined without the lock, because the terminator must take it again to see the stop flag and
    // return.
    if (join)
        pthread_join(g_terminator, nullptr);
}
