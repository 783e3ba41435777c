// SRT output of the main stream as MPEG-TS: a listener for up to three callers, a caller
// that connects to a configured server, or a rendezvous with a configured peer. Each mode is
// one thread; for every established connection it registers a video and an audio TS sink
// with the sink layer, and the frame pump sends the stream on that connection's socket.
#include "stream/myrtp.h"
#include "stream/ts_output.h"

#include "config/parse_config.h"
#include "config/srt_settings.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <srt/srt.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#define LOG_TAG "SOC"

namespace
{

enum { MODE_LISTENER = 0, MODE_CALLER = 1, MODE_RENDEZVOUS = 2 };
std::atomic<int32_t> g_running[3];

constexpr int kSrtSlots = 3, kSrtBacklog = 16;
constexpr int kStateListening = 3, kStateConnected = 5, kStateBroken = 6, kStateClosed = 8, kStateNonexist = 9;

void srt_init_once(void)
{
    static std::once_flag once;
    std::call_once(once, [] { srt_startup(); });
}

bool codec_ok(void)
{
    int t = get_config_enType(0);
    return t == 96 || t == 265;
}

int idr_codec(void)
{
    return get_config_enType(0) == 265 ? 1 : 0;
}

const char *text(const char *s)
{
    return s ? s : "";
}

// One established connection with its two sinks and its TS packing state.
struct srt_conn_t {
    SRTSOCKET sock = SRT_INVALID_SOCK;
    stream_sink_t *video = nullptr;
    stream_sink_t *audio = nullptr;
    bool setup = false;
    ts_mux_context_t ctx{};
};

bool valid_sink(stream_sink_t *s)
{
    return s && s != KRV_INVALID_SINK;
}

bool set_opt(SRTSOCKET s, SRT_SOCKOPT opt, const void *v, int len, const char *name)
{
    if (srt_setsockopt(s, 0, opt, v, len) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s:failed %s\n", name, srt_getlasterror_str());
        return false;
    }
    return true;
}

// The option list of a new socket, in its fixed order. false at the first failure (logged).
bool apply_options(SRTSOCKET s, int mode)
{
    const srt_settings_t S = srt_settings();
    const bool yes = true, no = false;
    const int64_t maxbw = 0;
    const int64_t inputbw = (int64_t)get_bitrate(0) * 1024;
    const int32_t latency = S.gConfig_srt_latency;
    if (!set_opt(s, SRTO_TSBPDMODE, &yes, sizeof yes, "SRTO_TSBPDMODE") ||
        !set_opt(s, SRTO_MAXBW, &maxbw, sizeof maxbw, "SRTO_MAXBW") ||
        !set_opt(s, SRTO_INPUTBW, &inputbw, sizeof inputbw, "SRTO_INPUTBW") ||
        !set_opt(s, SRTO_RCVLATENCY, &latency, sizeof latency, "SRTO_RCVLATENCY") ||
        !set_opt(s, SRTO_PEERLATENCY, &latency, sizeof latency, "SRTO_PEERLATENCY"))
        return false;
    if (mode == MODE_CALLER && S.gConfig_srt_stream_id_en == 1) {
        const char *id = text(S.gConfig_srt_streamid);
        if (srt_setsockflag(s, SRTO_STREAMID, id, (int)strlen(id)) == SRT_ERROR) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "SRTO_STREAMID:failed %s\n", srt_getlasterror_str());
            return false;
        }
    }
    if (S.gConfig_srtpassid < 0 || S.gConfig_srtpassid > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wrong gConfig_srtpassid!!!\n");
        return false;
    }
    if (S.gConfig_srtpassid != 0) {
        const int32_t keylen = 8 + 8 * S.gConfig_srtpassid; // 16, 24, 32
        const char *pass = text(S.gConfig_srtpassstr);
        if (!set_opt(s, SRTO_PBKEYLEN, &keylen, sizeof keylen, "SRTO_PBKEYLEN") ||
            !set_opt(s, SRTO_PASSPHRASE, pass, (int)strlen(pass), "SRTO_PASSPHRASE:failed"))
            return false;
    }
    if (S.gConfig_srt_fec_filter < 0 || S.gConfig_srt_fec_filter > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "wrong gConfig_srt_fec_filter!!!\n");
        return false;
    }
    if (S.gConfig_srt_fec_filter != 0) {
        static const char *const kFec[] = {"", "fec,cols:10,rows:10", "fec,cols:8,rows:8", "fec,cols:6,rows:6"};
        const char *f = kFec[S.gConfig_srt_fec_filter];
        if (!set_opt(s, SRTO_PACKETFILTER, f, (int)strlen(f), "SRTO_PACKETFILTER"))
            return false;
    }
    if (!set_opt(s, SRTO_REUSEADDR, &yes, sizeof yes, "SRTO_REUSEADDR") ||
        !set_opt(s, SRTO_RCVSYN, &no, sizeof no, "SRTO_RCVSYN") ||
        !set_opt(s, SRTO_SENDER, &yes, sizeof yes, "SRTO_SENDER"))
        return false;
    if (mode != MODE_LISTENER && !set_opt(s, SRTO_SNDSYN, &no, sizeof no, "SRTO_SNDSYN"))
        return false;
    return true;
}

// A new socket with the whole option list, or SRT_INVALID_SOCK. A socket whose options
// failed is closed: half set up it could run unencrypted or block the frame pump.
SRTSOCKET new_socket(int mode)
{
    SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_socket %s\n", srt_getlasterror_str());
        return SRT_INVALID_SOCK;
    }
    if (!apply_options(s, mode)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt options failed, socket closed\n");
        srt_close(s);
        return SRT_INVALID_SOCK;
    }
    return s;
}

// Sinks for an established connection; false when the overhead option failed.
bool set_up(srt_conn_t &c, const char *peer)
{
    const int32_t oh = srt_settings().gConfig_srt_bw_precent;
    if (srt_setsockopt(c.sock, 0, SRTO_OHEADBW, &oh, sizeof oh) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SRTO_OHEADBW:failed\n");
        return false;
    }
    c.ctx = ts_mux_context_t{};
    c.video = srt_create_udpsink(0, 1, c.sock, &c.ctx, peer);
    c.audio = srt_create_udpsink(0, 0, c.sock, &c.ctx, peer);
    if (!valid_sink(c.video))
        c.video = nullptr;
    if (!valid_sink(c.audio))
        c.audio = nullptr;
    if (c.video && c.audio)
        srt_sync_video_audio_sink(c.video, c.audio);
    krv_force_idr_frame(0, idr_codec());
    c.setup = true;
    return true;
}

// Sinks first (the pump sends on the socket), then the socket: 0, or -1 (logged).
int tear_down(srt_conn_t &c)
{
    int ret = 0;
    if (c.video && srt_destroy_udpsink(c.video, c.sock) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "video srt_destroy_udpsink:failed\n");
        ret = -1;
    }
    c.video = nullptr;
    if (c.audio && srt_destroy_udpsink(c.audio, c.sock) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "audio srt_destroy_udpsink:failed\n");
        ret = -1;
    }
    c.audio = nullptr;
    // A socket the library has already forgotten (its peer went away) needs no close.
    if (c.sock != SRT_INVALID_SOCK && srt_getsockstate(c.sock) != kStateNonexist && srt_close(c.sock) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_close:srt_fd:%s\n", srt_getlasterror_str());
        ret = -1;
    }
    c.sock = SRT_INVALID_SOCK;
    c.setup = false;
    return ret;
}

int ms(int n)
{
    usleep((useconds_t)n * 1000);
    return 0;
}

// ---- listener ----

struct srt_worker_t {
    int32_t used = 0;
    srt_conn_t conn;
    // The peer's acknowledgements, to tell a caller that vanished without a word or one that
    // only finished its handshake: a receiver acknowledges what it gets many times a second.
    int64_t sent = 0;       // packets sent to it when it was last heard from
    int acks = 0;           // acknowledgements it sent (0: none yet)
    long long heard_ms = 0; // when the last acknowledgement (or the set-up) was seen
    uint32_t peer = 0;      // the caller's IPv4 address, network order
};
srt_worker_t srt_workers[kSrtSlots];
SRTSOCKET g_listener = SRT_INVALID_SOCK;
int g_epoll = -1;

// While no caller is there the listener is closed and its port is held by a plain UDP socket
// of our own: the library's receive thread, which looks at its socket about a hundred times a
// second whatever it waits for, ends with the listener. The first datagram of a caller (its
// handshake) opens the listener again on that same socket, where the library reads the
// handshake that waits there. -1: the port could not be held so, the listener stays open.
//
// A closed listener lives on in the library for some five seconds, reading its socket. So the
// listener is closed onto a new socket bound to the same port: the kernel gives a port's
// datagrams to the socket bound last, so the old one hears nothing more, and a caller that
// comes meanwhile is served at once on the new one. g_park_shared: the new socket could not be
// made, and a listener opened while the old one lives must wait for it to end.
int g_park_fd = -1;
bool g_park_shared = false;
// An eventfd written when the listener's run flag changes (made by the server thread, written
// by whoever changes the flag).
std::atomic<int> g_park_wake_fd{-1};
// A listener without a caller for kParkAfterMs closes (never sooner than kParkAfterMinMs,
// whatever the time scale, so that a scaled run closes and opens it as a real one does for
// callers that come a few seconds apart).
constexpr unsigned kParkAfterMs = 10000, kParkAfterMinMs = 3000;

// The library takes its own descriptor of the held socket (it closes it with the listener).
int bind_listener(SRTSOCKET s, const sockaddr_in &sa)
{
    if (g_park_fd < 0)
        return srt_bind(s, (const sockaddr *)&sa, sizeof sa);
    int fd = fcntl(g_park_fd, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? SRT_ERROR : srt_bind_acquire(s, fd);
}

int listen_callback(void *opaq, SRTSOCKET, int hsversion, const sockaddr *peeraddr, const char *streamid)
{
    if (opaq) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ERROR: opaq expected NULL, as passed\n");
        return -1;
    }
    if (hsversion != 5)
        return -1;
    if (!peeraddr) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ERROR: null peeraddr\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "streamid =%s\n", text(streamid));
    if (strcmp(text(streamid), text(srt_settings().gConfig_srt_streamid)) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "server acccept\n");
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "server don't acccept\n");
    return -1;
}

uint32_t ipv4_of(const sockaddr *a)
{
    return a && a->sa_family == AF_INET ? ((const sockaddr_in *)a)->sin_addr.s_addr : 0;
}

} // namespace

int SrtListenCallback(void *opaq, SRTSOCKET ns, int hsversion, const sockaddr *peeraddr, const char *streamid)
{
    return listen_callback(opaq, ns, hsversion, peeraddr, streamid);
}

namespace
{

// Every handshake passes here: the stream-id check when the settings ask for it. A caller for
// whom no slot is free is not refused here but accepted and closed after 100 ms: a caller
// refused in the handshake tries again at once, tens of times a second.
int listen_gate(void *opaq, SRTSOCKET ns, int hsversion, const sockaddr *peeraddr, const char *streamid)
{
    const srt_settings_t S = srt_settings();
    if (S.gConfig_srt_streamid_check == 1 || S.gConfig_srt_stream_id_en == 1)
        return SrtListenCallback(opaq, ns, hsversion, peeraddr, streamid);
    return 0;
}

} // namespace

int Srt_creat(int port)
{
    srt_init_once();
    if (g_epoll < 0)
        g_epoll = srt_epoll_create();
    if (g_epoll < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Can't initialize epoll\n");
        return -1;
    }
    SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_socket %s\n", srt_getlasterror_str());
        return -1;
    }
    if (!apply_options(s, MODE_LISTENER)) {
        srt_close(s);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind_listener(s, sa) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_bind: %s\n", srt_getlasterror_str());
        srt_close(s);
        return -1;
    }
    // The backlog holds more callers than may be served: callers that start together (decoders
    // restarted at once) all get through, and callers that are turned away (or only handshake)
    // leave room in it for the next.
    if (srt_listen(s, kSrtBacklog) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_listen: %s\n", srt_getlasterror_str());
        srt_close(s);
        return -1;
    }
    // The gate sees every handshake; it runs the stream-id check whenever the settings ask
    // for it (srt_streamid_en).
    srt_listen_callback(s, listen_gate, nullptr);
    g_listener = s;
    return 0;
}

namespace
{

srt_worker_t *slot_of(SRTSOCKET s)
{
    for (srt_worker_t &w : srt_workers)
        if (w.conn.sock == s)
            return &w;
    return nullptr;
}

// Frees a slot: its sinks are destroyed and its socket closed. A failure is logged and the
// slot is free all the same: a caller that vanished (its socket already gone in the library)
// must never end the listener or keep its slot. One line tells that the caller left (why,
// and how many blocks of the stream could not be sent to it on its way out).
void close_slot(srt_worker_t &w, const char *why)
{
    int index = (int)(&w - srt_workers);
    SRTSOCKET sock = w.conn.sock;
    if (sock != SRT_INVALID_SOCK)
        srt_epoll_remove_usock(g_epoll, sock);
    w.used = 0;
    unsigned unsent = __atomic_load_n(&w.conn.ctx.send_failures, __ATOMIC_RELAXED);
    tear_down(w.conn);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt_workers:%d want to close fd:%d (%s; %u blocks not sent)\n", index, (int)sock,
               why, unsent);
    w.peer = 0;
}

// The listening socket, made anew on the configured port and added to the poll set; false
// (logged) when it cannot be made.
bool open_listener(void)
{
    if (Srt_creat(srt_settings().gConfig_srtport) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Can't initialize Srt_creat\n");
        return false;
    }
    int events = SRT_EPOLL_IN | SRT_EPOLL_OUT | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(g_epoll, g_listener, &events) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Failed to add SRT destination to poll\n");
        srt_close(g_listener);
        g_listener = SRT_INVALID_SOCK;
        return false;
    }
    return true;
}

// A UDP socket bound to the port (SO_REUSEADDR, so that it may be bound beside the socket of a
// closed listener that the library still holds), or -1 (logged).
int park_socket(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (const sockaddr *)&sa, sizeof sa) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt port %d: %s\n", port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Holds the listener's port with a UDP socket of our own (see g_park_fd); false when it cannot.
bool park_open(int port)
{
    if (g_park_wake_fd.load() < 0)
        g_park_wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (g_park_wake_fd < 0)
        return false;
    g_park_fd = park_socket(port);
    g_park_shared = false;
    return g_park_fd >= 0;
}

void park_close(void)
{
    if (g_park_fd >= 0)
        close(g_park_fd);
    g_park_fd = -1;
}

// Closes the listener (no caller holds a slot); its port is held by a new socket from now on
// (see g_park_fd), or by g_park_fd still when none can be made.
void park_listener(void)
{
    int fd = park_socket(srt_settings().gConfig_srtport);
    g_park_shared = fd < 0;
    if (fd >= 0) {
        close(g_park_fd); // the library keeps its own descriptor of the old socket
        g_park_fd = fd;
    }
    srt_epoll_remove_usock(g_epoll, g_listener);
    srt_close(g_listener);
    g_listener = SRT_INVALID_SOCK;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt listener closed until a caller comes\n");
}

// Sleeps until a datagram waits on the held port (true), the run flag changes or
// `timeout_ms` pass (false).
bool park_wait(int timeout_ms)
{
    const int wake = g_park_wake_fd.load();
    pollfd p[2] = {{g_park_fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0)
        return false;
    uint64_t n;
    if (p[1].revents & POLLIN)
        (void)!read(wake, &n, sizeof n);
    return (p[0].revents & POLLIN) != 0;
}

// Whether a receive thread of the library still runs in this process. A closed listener's
// socket (and the receive thread reading the held port with it) lives on for about five
// seconds until the library's collector ends it; a listener opened meanwhile on the same
// socket (g_park_shared) would lose half of a caller's handshake to it.
bool receive_thread_alive(void)
{
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return false;
    bool alive = false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char path[300], name[32] = "";
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE *f = fopen(path, "re")) {
            alive = fgets(name, sizeof name, f) && strncmp(name, "SRT:RcvQ", 8) == 0;
            fclose(f);
        }
        if (alive)
            break;
    }
    closedir(d);
    return alive;
}

// Datagrams to the held port while SRT is off go nowhere.
void park_drop(void)
{
    char b[1500];
    while (recv(g_park_fd, b, sizeof b, MSG_DONTWAIT) >= 0) {
    }
}

bool gone(SRT_SOCKSTATUS st)
{
    return st == kStateBroken || st == kStateClosed || st == kStateNonexist;
}

long long now_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// How long the slot's peer has acknowledged nothing while the stream was sent to it (since its
// last acknowledgement, or since its set-up when it never sent one); 0 when it was heard from
// or nothing was sent meanwhile (an idle stream asks for no answer).
long long quiet_ms(srt_worker_t &w, long long now)
{
    SRT_TRACEBSTATS st{};
    if (!w.conn.setup || srt_bstats(w.conn.sock, &st, 0) != 0)
        return 0;
    if (st.pktRecvACKTotal != w.acks || st.pktSentTotal == w.sent) {
        if (st.pktRecvACKTotal != w.acks || w.heard_ms == 0)
            w.heard_ms = now;
        w.acks = st.pktRecvACKTotal;
        w.sent = st.pktSentTotal;
        return 0;
    }
    return now - w.heard_ms;
}

// A peer that acknowledged nothing for kSilentPeerMs while the stream was sent to it went away
// without closing (its network dropped, or a caller that only wanted the slot): its slot is
// freed. The library would wait its peer-idle time (5 s) before calling it broken.
constexpr long long kSilentPeerMs = 2000;

// The silence after which a slot's holder gives way to a caller that waits for one: a caller
// that never acknowledged anything of what it was sent for kNoAckMs (twice the latency, at
// least, as a receiver far away acknowledges late) only finished its handshake; one that did
// and then fell silent for kQuietMs vanished. A caller that acknowledges what it receives
// keeps its slot whoever waits.
constexpr long long kNoAckMs = 300, kQuietMs = 1000;

bool gives_way(srt_worker_t &w, long long now, long long *quiet)
{
    *quiet = quiet_ms(w, now);
    const long long no_ack = std::max(kNoAckMs, 2LL * srt_settings().gConfig_srt_latency);
    return *quiet > 0 && *quiet >= (w.acks == 0 ? no_ack : std::max(kQuietMs, no_ack));
}

// Addresses whose caller held a slot and acknowledged nothing of what it was sent (a handshake
// that only holds a slot): for kHolderMarkMs a caller from such an address is given a free slot
// only, never one taken from another holder, and twice as long each time it happens again (up
// to 16 times). So callers that only handshake, from one address or many, cannot keep the
// slots young by taking each other's, and a holder that gave nothing is soon old enough to
// give way to a real caller; real callers take such slots as often as they come. An address is
// forgotten 32 periods after its last such holder. (Scaled in tests, but never below 2.5 s, so
// that a test still sees it hold.)
constexpr unsigned kHolderMarkMs = 10000, kHolderMarkMinMs = 2500;
struct silent_holder_t {
    long long last_ms; // when its last holder was found silent
    int times;         // how many times in a row
};
std::unordered_map<uint32_t, silent_holder_t> g_silent_holders; // by IPv4 address

long long holder_mark_ms(void)
{
    return std::max(krv_delay_scaled_ms(kHolderMarkMs), kHolderMarkMinMs);
}

void mark_if_never_heard(const srt_worker_t &w, long long now)
{
    if (w.acks != 0 || w.peer == 0)
        return;
    silent_holder_t &h = g_silent_holders[w.peer];
    h.times = std::min(h.times + 1, 5);
    h.last_ms = now;
}

// A caller whose connection broke without the poll set telling (it closed while being set up,
// or the library already forgot it), or whose peer fell silent, frees its slot here.
void free_vanished_callers(void)
{
    const long long now = now_ms();
    for (srt_worker_t &w : srt_workers) {
        if (!w.used)
            continue;
        if (gone(srt_getsockstate(w.conn.sock))) {
            close_slot(w, "closed");
        } else if (quiet_ms(w, now) > kSilentPeerMs) {
            mark_if_never_heard(w, now);
            close_slot(w, "silent");
        }
    }
}

// The slot a caller from peer is given when none is free: one whose holder gives way (see
// gives_way), the one silent longest. Null when there is none, or when peer's own callers only
// held slots of late (see g_silent_holders).
srt_worker_t *slot_to_give_up(uint32_t peer)
{
    const long long now = now_ms();
    const long long mark = holder_mark_ms();
    for (auto it = g_silent_holders.begin(); it != g_silent_holders.end();)
        it = now - it->second.last_ms >= 32 * mark ? g_silent_holders.erase(it) : std::next(it);
    auto marked = g_silent_holders.find(peer);
    if (marked != g_silent_holders.end() && now - marked->second.last_ms < (mark << (marked->second.times - 1)))
        return nullptr;
    srt_worker_t *victim = nullptr;
    long long victim_quiet = 0;
    for (srt_worker_t &w : srt_workers) {
        long long quiet = 0;
        if (w.used && gives_way(w, now, &quiet) && (!victim || quiet > victim_quiet)) {
            victim = &w;
            victim_quiet = quiet;
        }
    }
    if (victim)
        mark_if_never_heard(*victim, now);
    return victim;
}

// A caller accepted on ns from `from` (`addr` its dotted text) put in a free slot, or in one
// whose holder gives way; false when there is none (ns is left as it is).
bool place_caller(SRTSOCKET ns, uint32_t from, const char *addr)
{
    srt_worker_t *free_slot = nullptr;
    for (srt_worker_t &w : srt_workers)
        if (!w.used) {
            free_slot = &w;
            break;
        }
    if (!free_slot) {
        free_slot = slot_to_give_up(from);
        if (free_slot)
            close_slot(*free_slot, "it acknowledged nothing and a caller waits");
    }
    if (!free_slot)
        return false;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt ipaddr=%s\n", addr);
    srt_worker_t &w = *free_slot;
    w.used = 1;
    w.conn.sock = ns;
    w.sent = 0;
    w.acks = 0;
    w.heard_ms = now_ms();
    w.peer = from;
    int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    const bool no = false;
    // A connection that cannot be set up (the caller is usually gone already) frees its slot.
    if (srt_epoll_add_usock(g_epoll, ns, &events) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Failed to add SRT client to poll\n");
        close_slot(w, "not polled");
        return true;
    }
    if (srt_setsockopt(ns, 0, SRTO_SNDSYN, &no, sizeof no) == SRT_ERROR) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_setsockopt_SRTO_SNDSYN:failed\n");
        close_slot(w, "not set up");
        return true;
    }
    if (!set_up(w.conn, addr))
        close_slot(w, "not set up");
    return true;
}

// A caller accepted but given no slot, kept for the 100 ms wait before it is closed.
struct waiting_caller_t {
    SRTSOCKET sock;
    uint32_t from;
    char addr[INET_ADDRSTRLEN];
};

// Accepts one waiting caller into a slot: 1 when a caller was taken (or put aside), 0 when
// none was waiting, -1 when the listener is gone and cannot be made anew. A caller for whom
// no slot can be found waits in *turned_away.
int accept_caller(std::vector<waiting_caller_t> *turned_away)
{
    sockaddr_storage peer{};
    int len = sizeof peer;
    SRTSOCKET ns = srt_accept(g_listener, (sockaddr *)&peer, &len);
    if (ns == SRT_INVALID_SOCK) {
        if (srt_getlasterror(nullptr) == SRT_EASYNCRCV && srt_getsockstate(g_listener) == kStateListening)
            return 0; // no caller waits any more
        // A caller that went away between its handshake and the accept fails the accept; the
        // listener goes on. Only a listener that is itself broken is made anew, at once.
        static krv_log_every every(10);
        unsigned skipped = 0;
        if (every.due(&skipped))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_accept:error %s (%u more since)\n", srt_getlasterror_str(), skipped);
        if (srt_getsockstate(g_listener) != kStateListening) {
            srt_epoll_remove_usock(g_epoll, g_listener);
            srt_close(g_listener);
            g_listener = SRT_INVALID_SOCK;
            if (!open_listener())
                return -1;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt listener opened again\n");
        }
        return 0;
    }
    waiting_caller_t c{ns, ipv4_of((const sockaddr *)&peer), ""};
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &((sockaddr_in *)&peer)->sin_addr, c.addr, sizeof c.addr);
    if (!place_caller(ns, c.from, c.addr))
        turned_away->push_back(c);
    return 1;
}

// Every caller waiting in the backlog is taken in one pass (at most a backlog's worth), so the
// backlog is free again for the next. Those that get no slot wait 100 ms; one whose slot has
// meanwhile come free (or whose holder now gives way) gets it, the others are closed. -1 when
// the listener is gone.
int accept_callers(void)
{
    std::vector<waiting_caller_t> turned_away;
    for (int i = 0; i < kSrtBacklog; i++) {
        int r = accept_caller(&turned_away);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
    }
    if (turned_away.empty())
        return 0;
    ms(100);
    free_vanished_callers();
    static krv_log_every every(10);
    for (const waiting_caller_t &c : turned_away) {
        if (srt_getsockstate(c.sock) == kStateConnected && place_caller(c.sock, c.from, c.addr))
            continue;
        srt_close(c.sock);
        unsigned skipped = 0;
        if (every.due(&skipped))
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt caller %s closed: every slot is taken (%u more since)\n", c.addr,
                       skipped);
    }
    return 0;
}

} // namespace

void set_srtserver_running(int32_t running)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_srtserver_running(%d)\n", running);
    g_running[MODE_LISTENER].store(running);
    int wake = g_park_wake_fd.load();
    if (wake >= 0) {
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }
}

void set_srtclient_running(int32_t running)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_srtclient_running(%d)\n", running);
    g_running[MODE_CALLER].store(running);
}

void set_srtrendezvous_running(int32_t running)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_srtrendezvous_running(%d)\n", running);
    g_running[MODE_RENDEZVOUS].store(running);
}

void *srtserver_main(void *)
{
    pthread_setname_np(pthread_self(), "srtserver_main");
    g_running[MODE_LISTENER].store(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtserver_main start\n");
    srt_init_once();
    krv_delay_s(5);
    if (g_listener == SRT_INVALID_SOCK) {
        for (srt_worker_t &w : srt_workers)
            w = srt_worker_t{};
        // The port held first, the listener opened by the first caller; where the port cannot
        // be held so the listener opens at once.
        if (park_open(srt_settings().gConfig_srtport))
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt listener closed until a caller comes\n");
        else if (!open_listener()) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtserver_main end\n");
            return nullptr;
        }
    }
    long long caller_seen_ms = now_ms();
    // A listener opened for a caller is looked at every 10 ms until it takes the caller (for
    // a second at most), so that the caller's stream starts at once.
    long long eager_until_ms = 0;
    while (g_running[MODE_LISTENER].load()) {
        bool on = srt_settings().gConfig_srt_en == 1 && codec_ok();
        if (g_listener == SRT_INVALID_SOCK) {
            // Nothing else to look at while no caller is there; the settings are looked at
            // once a second.
            if (!park_wait(1000))
                continue;
            if (!on) {
                park_drop();
                continue;
            }
            // The caller repeats its first handshake every 250 ms while it waits.
            for (int i = 0; g_park_shared && i < 60 && receive_thread_alive(); i++)
                ms(50);
            if (!open_listener())
                break;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt listener opened for a caller\n");
            caller_seen_ms = now_ms();
            eager_until_ms = caller_seen_ms + 1000;
        }
        bool in_use = false;
        for (const srt_worker_t &w : srt_workers)
            in_use = in_use || w.used;
        if (in_use) {
            caller_seen_ms = now_ms();
            eager_until_ms = 0;
        }
        else if (g_park_fd >= 0 &&
                 (!on || now_ms() - caller_seen_ms > std::max(krv_delay_scaled_ms(kParkAfterMs), kParkAfterMinMs))) {
            park_listener();
            continue;
        }
        if (!on) {
            ms(200);
            continue;
        }
        SRTSOCKET ready[2];
        int n = 2;
        // The library's wait looks round every 10 ms whatever it waits for: the poll set is
        // asked without waiting, and the cycle's 100 ms pause below is the only wait, so a
        // caller or a broken link is still seen within 100 ms.
        int got = srt_epoll_wait(g_epoll, ready, &n, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < got && i < 2; i++) {
            SRT_SOCKSTATUS st = srt_getsockstate(ready[i]);
            if (ready[i] == g_listener) {
                if (st == kStateListening || gone(st))
                    accept_callers();
            } else if (gone(st)) {
                srt_worker_t *w = slot_of(ready[i]);
                if (!w) {
                    srt_epoll_remove_usock(g_epoll, ready[i]);
                    continue;
                }
                close_slot(*w, "closed");
            }
        }
        free_vanished_callers();
        if (g_listener == SRT_INVALID_SOCK)
            break; // it could not be made anew (logged)
        ms(now_ms() < eager_until_ms ? 10 : 100);
    }
    for (srt_worker_t &w : srt_workers)
        if (w.conn.sock != SRT_INVALID_SOCK)
            close_slot(w, "listener stopped");
    if (g_listener != SRT_INVALID_SOCK) {
        srt_epoll_remove_usock(g_epoll, g_listener);
        srt_close(g_listener);
        g_listener = SRT_INVALID_SOCK;
    }
    park_close();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtserver_main end\n");
    return nullptr;
}

// ---- caller ----

int srt_retry_delay_ms(int failures)
{
    if (failures <= 0)
        return 0;
    return 1000 << std::min(failures - 1, 4);
}

namespace
{

// After an attempt that did not connect: the first of a series is told once, then the thread
// waits its back-off in 200 ms steps, so that a cleared run flag still ends it within a cycle.
void retry_after_failure(int *failures, int32_t mode, const char *peer)
{
    if (++*failures == 1)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt peer %s not reached; trying again with back-off\n", peer);
    long long until = now_ms() + srt_retry_delay_ms(*failures);
    while (g_running[mode].load() && now_ms() < until)
        ms(200);
}

} // namespace

int socket_resolver(const char *host, char out[16])
{
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "gethostbyname error\n");
        return -1;
    }
    inet_ntop(AF_INET, &((sockaddr_in *)res->ai_addr)->sin_addr, out, 16);
    freeaddrinfo(res);
    return 0;
}

void *srtclient_main(void *)
{
    pthread_setname_np(pthread_self(), "srtclient_main");
    g_running[MODE_CALLER].store(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtclient_main start\n");
    srt_init_once();
    krv_delay_s(5);
    const srt_settings_t S = srt_settings();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt port:[%d]  gConfig_srt_server :%s\n", S.gConfig_srtport,
               text(S.gConfig_srt_server));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt streamid en:%d streamid:%s\n", S.gConfig_srt_stream_id_en,
               text(S.gConfig_srt_streamid));
    char ip[16] = "";
    if (socket_resolver(S.gConfig_srt_server, ip) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Illegal IP address,exit srtclient_main\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtclient_main end\n");
        return nullptr;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons((uint16_t)S.gConfig_srtport);
    inet_pton(AF_INET, ip, &target.sin_addr);
    srt_conn_t c;
    bool connecting = false;
    int failures = 0;
    while (true) {
        if (!g_running[MODE_CALLER].load()) {
            if (c.setup)
                tear_down(c);
            else if (c.sock != SRT_INVALID_SOCK)
                srt_close(c.sock);
            break;
        }
        if (c.sock == SRT_INVALID_SOCK) {
            // A socket whose options failed is closed; a new one is tried next cycle.
            c.sock = new_socket(MODE_CALLER);
            connecting = false;
        }
        if (c.sock != SRT_INVALID_SOCK && srt_settings().gConfig_srt_en == 1 && codec_ok()) {
            if (!connecting) {
                if (srt_connect(c.sock, (sockaddr *)&target, sizeof target) == SRT_ERROR)
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_connect: %s\n", srt_getlasterror_str());
                else
                    connecting = true;
            }
            SRT_SOCKSTATUS st = srt_getsockstate(c.sock);
            if (st == kStateConnected && !c.setup) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt connect!\n");
                failures = 0;
                if (!set_up(c, text(srt_settings().gConfig_srt_server)))
                    c.setup = false;
            } else if (st == kStateBroken && !c.setup) {
                srt_close(c.sock);
                c.sock = SRT_INVALID_SOCK;
                retry_after_failure(&failures, MODE_CALLER, ip);
            } else if ((st == kStateClosed || st == kStateNonexist || st == kStateBroken) && c.setup) {
                if (tear_down(c) != 0)
                    break;
            }
        }
        ms(200);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srtclient_main end\n");
    return nullptr;
}

// ---- rendezvous ----

void *srt_rendezvous_main(void *)
{
    pthread_setname_np(pthread_self(), "srt_rendezvous");
    g_running[MODE_RENDEZVOUS].store(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt_rendezvous_main start\n");
    srt_init_once();
    krv_delay_s(5);
    srt_conn_t c;
    bool close_req = false, error = false;
    int failures = 0;
    std::string local = text(srt_settings().gConfig_srtip);
    while (g_running[MODE_RENDEZVOUS].load()) {
        if (!codec_ok()) {
            krv_delay_s(10);
            continue;
        }
        if ((close_req || error) && c.sock != SRT_INVALID_SOCK) {
            if (c.setup) {
                if (tear_down(c) != 0)
                    error = true;
            } else if (srt_close(c.sock) == SRT_ERROR) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "srt_close:srt_fd:%s\n", srt_getlasterror_str());
                error = true;
            }
            c.sock = SRT_INVALID_SOCK;
            c.setup = false;
        }
        close_req = false;
        if (error) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "exit\n");
            break;
        }
        if (c.sock == SRT_INVALID_SOCK) {
            c.sock = new_socket(MODE_RENDEZVOUS);
            if (c.sock == SRT_INVALID_SOCK) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: srt create socket invalid, %s\n", srt_getlasterror_str());
                ms(200);
                continue;
            }
            const bool yes = true;
            if (!set_opt(c.sock, SRTO_RENDEZVOUS, &yes, sizeof yes, "SRTO_RENDEZVOUS")) {
                close_req = true;
                ms(200);
                continue;
            }
            char eth0[INET_ADDRSTRLEN] = "";
            if (get_net_ipaddr("eth0", eth0) == 0 && local != eth0) {
                local = eth0;
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_srtip need change to:%s\n", eth0);
            }
            const srt_settings_t S = srt_settings();
            sockaddr_in la{}, ra{};
            la.sin_family = ra.sin_family = AF_INET;
            la.sin_port = ra.sin_port = htons((uint16_t)S.gConfig_srtport);
            if (inet_pton(AF_INET, local.c_str(), &la.sin_addr) != 1 ||
                inet_pton(AF_INET, text(S.gConfig_srt_server), &ra.sin_addr) != 1) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: inet_pton\n");
                error = true;
                continue;
            }
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt_rendezvous_fd:%d srt_port:[%d], server_ip:%s, local_ip:%s\n",
                       (int)c.sock, S.gConfig_srtport, text(S.gConfig_srt_server), local.c_str());
            if (srt_bind(c.sock, (sockaddr *)&la, sizeof la) == SRT_ERROR) {
                krv_delay_s(5);
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d, srt_rendezvous:%s\n", (int)c.sock, srt_getlasterror_str());
                close_req = true;
                continue;
            }
            if (srt_connect(c.sock, (sockaddr *)&ra, sizeof ra) == SRT_ERROR) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d, srt_rendezvous:%s\n", (int)c.sock, srt_getlasterror_str());
                close_req = true;
                continue;
            }
        }
        SRT_SOCKSTATUS st = srt_getsockstate(c.sock);
        if (st == kStateConnected && !c.setup) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt connect!\n");
            failures = 0;
            if (!set_up(c, text(srt_settings().gConfig_srt_server)))
                close_req = true;
        } else if (st == kStateBroken && !c.setup) {
            if (failures == 0)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "deinit\n");
            close_req = true;
            retry_after_failure(&failures, MODE_RENDEZVOUS, text(srt_settings().gConfig_srt_server));
        } else if ((st == kStateClosed || st == kStateNonexist || st == kStateBroken) && c.setup) {
            close_req = true;
        }
        ms(200);
    }
    if (c.setup)
        tear_down(c);
    else if (c.sock != SRT_INVALID_SOCK)
        srt_close(c.sock);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt_rendezvous_main end\n");
    return nullptr;
}
