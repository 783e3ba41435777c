// The RTSP server: accept thread, connection slots with one worker thread each, and the
// reaper that ends connections; the per-connection session with its media and the method
// handlers that build it.
//
// Lock order: a stream's sink-list mutex may be held while the server mutex is taken (the
// media-send error handler runs inside the fan-out), never the reverse. So nothing that holds
// the server mutex creates or destroys a sink.
#pragma once
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/tcp_accept.h" // accept_retry: the accept loop, and the other TCP servers

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct stream_sink_t;
struct rtsp_request_t;
struct rtsp_response_t;

// ---- session model ----
enum rtsp_media_state { RTSP_MEDIA_SETUP = 0, RTSP_MEDIA_PENDING = 1, RTSP_MEDIA_STARTED = 2 };

struct rtsp_media_t {
    std::string media_uri; // described URI + "/trackID=N..."
    int32_t track = 0;     // 0 video, 1 audio: a source holds at most one media per track
    uint32_t ssrc = 0;
    uint32_t client_port = 0; // the client's RTP port
    uint32_t server_port = 0;
    int32_t server_sock = -1; // UDP media only; owned by the media
    int32_t tcp = 0;          // 1 interleaved in the RTSP connection
    int32_t state = RTSP_MEDIA_SETUP;
    uint32_t interleaved = 0; // first interleaved channel
    stream_sink_t *sink = nullptr;
};

struct rtsp_source_t {
    std::string global_uri; // the described URI the media belong to
    std::vector<rtsp_media_t> medias;
};

struct INTERNAL_RTSP {
    uint32_t session = 0;
    sockaddr_in peer_addr{}; // the peer; each SETUP stores its client port here
    std::vector<rtsp_source_t> sources;
    int32_t fd = -1;           // the connection socket (interleaved media)
    std::string described_uri; // rtsp://host[:port]/N; empty until a DESCRIBE passed
    uint32_t tracks = 0x3;     // bit N: trackID=N is described (the last DESCRIBE's SDP)
    uint32_t video_form = 0;   // the video form generation of the last DESCRIBE (video_form_generation)
};

// A session holds at most this many media (one per track of two described streams), so the
// UDP sockets one connection can hold are bounded; a SETUP past it is refused.
#define RTSP_SESSION_MEDIAS 4

// ---- connection slots ----
enum rtsp_worker_state { WORKER_STAT_FREE = 0, WORKER_STAT_USED = 1, WORKER_STAT_CLOSED = 2, WORKER_STAT_ERROR = 3 };

struct rtsp_worker_t {
    std::atomic<int32_t> used{WORKER_STAT_FREE};
    std::atomic<int32_t> streaming{0}; // set by PLAY once it made sinks
    int32_t player = 0;                // RTSP_PLAYER_*: the place PLAY took (under the server mutex)
    uint64_t taken = 0;                // order in which connections took their slots (the oldest first)
    pthread_t thread_id{};
    int32_t fd = -1;
    sockaddr_storage peer_addr{}; // as accepted (IPv4)
    INTERNAL_RTSP *rtsp_info = nullptr;
    rtsp_nonce_t nonce{}; // the connection's digest nonce; its worker alone uses it
    int32_t login = 0;    // RTSP_LOGIN_* of the last DESCRIBE that passed the digest check, 0 none
};

// Nominal times (scaled in simulation) that bound what a connection may hold a slot for
// without using it: a request must be complete within RTSP_REQUEST_DEADLINE_MS of its first
// byte (the first request within that time of the connection), and a connection that does
// not play ends after RTSP_IDLE_LIMIT_MS without a request or an interleaved frame. A
// playing connection is never ended for being quiet: clients of RTP over UDP may send
// nothing on it; a dead one is found by its failing media socket or by keep-alive (below).
#define RTSP_REQUEST_DEADLINE_MS 10000
#define RTSP_IDLE_LIMIT_MS 60000
// A playing connection whose far end has gone is found by TCP keep-alive: after
// RTSP_KEEPALIVE_IDLE_MS without traffic from the client, RTSP_KEEPALIVE_PROBES probes
// RTSP_KEEPALIVE_INTERVAL_MS apart (nominal times, scaled in simulation, whole seconds): a
// viewer that vanished frees its place within two minutes (110 s).
// A player whose connection took nothing for RTSP_SILENT_HOLDER_MS while data waits for it
// unacknowledged (its host went, or its address changed: a viewer being served acknowledges
// within a round trip) gives its place to a new viewer that finds every place held. Real time,
// not scaled: it is the network's.
#define RTSP_SILENT_HOLDER_MS 2000
#define RTSP_KEEPALIVE_IDLE_MS 60000
#define RTSP_KEEPALIVE_INTERVAL_MS 10000
#define RTSP_KEEPALIVE_PROBES 5

// Places. A connection that plays holds one of max_rtsp_workers (8) player places, from any
// address (a recorder or a proxy pulls many streams from one), or the one more kept for
// 127.0.0.1; PLAY takes it before it starts the media, and a connection is refused at once
// when every place it could take is held. Until it plays a connection holds a place in a
// separate pool of RTSP_PENDING_SLOTS, at most RTSP_PENDING_PER_PEER of them from one
// address; a new connection that finds its address's share or the pool full closes the
// oldest connection of that address, or of the address holding the most, and takes its
// place. So connections that never play cannot keep a player out: a client that goes from
// connecting to PLAY in well under a second always gets in.
enum rtsp_player_place { RTSP_PLAYER_NONE = 0, RTSP_PLAYER_GENERAL = 1, RTSP_PLAYER_LOCAL = 2 };
#define RTSP_PENDING_SLOTS 16
#define RTSP_PENDING_PER_PEER 8
// The accept budget of an address (the loopback has none): RTSP_ACCEPT_BURST connections at
// once, then RTSP_ACCEPT_PER_S a second, and one more for each connection that completes a
// request; past it a new connection is closed at once. When the pool is full, a connection of
// the address whose connections ended the most lately without completing a request, then of
// the one that opened the most (counts halved every RTSP_OPENS_HALF_LIFE_MS), makes room. So addresses that reopen connections as fast as they are closed, however many, keep
// neither their own way in nor anyone else out. Up to RTSP_BUDGET_ADDRS addresses are
// remembered at once.
#define RTSP_LISTEN_BACKLOG 1024
#define RTSP_ACCEPT_BURST 16
#define RTSP_ACCEPT_PER_S 4
#define RTSP_OPENS_HALF_LIFE_MS 2000.0
#define RTSP_BUDGET_ADDRS 4096
// The slot table: every place, and room for connections that were closed and wait for the
// reaper to release them.
#define RTSP_WORKER_SLOTS 64

extern int32_t max_rtsp_workers; // 8 player places; one more for 127.0.0.1
extern rtsp_worker_t workers[RTSP_WORKER_SLOTS];
extern std::mutex rtsp_server_mutex;

// ---- server ----
// Thread body. arg null, or two int32 {port (1..65534, else the configured one), maximum
// workers (capped at 8)}. (void *)-1 when the reaper cannot start, else null once the accept
// loop ends.
void *rtspserver_main(void *arg);
int rtsp_workers_init(void);
int accept_tcp_requests(int port, int *listen_sock, int (*callback)(int, const sockaddr *));
// 1 taken; 0 refused (the caller closes the socket): without an answer when the peer is past
// its accept budget, else after a 503 reply when every player place the peer could take is
// held (one still being released counts as held). Waits for the reaper only when every slot
// of the table waits for it.
int rtsp_worker_create(int sock, const sockaddr *peer);
// A player place for the slot, taken by PLAY before it starts media: 1 taken or held already;
// 0 when every place the peer could take is held or the connection is being closed.
int rtsp_worker_take_player(rtsp_worker_t *slot);
// The connection completed its first request: its address gets the connection back.
void rtsp_worker_request_done(rtsp_worker_t *slot);
// The connection ends without having completed a request (its address ranks higher when
// the pool needs room).
void rtsp_worker_ended_unfinished(rtsp_worker_t *slot);
// Gives the place back (PLAY started no media after all).
void rtsp_worker_drop_player(rtsp_worker_t *slot);
void *rtsp_worker_fun(void *slot);
void *rtsp_worker_terminator_fun(void *arg);
int rtspserver_mediasend_err_handler(int sock);
void rtsp_server_stop(void);
void rtsp_reaper_stop(void); // ends the reaper thread (stop)
void rtsp_reaper_kick(void); // a slot changed to closed or error: the reaper runs now
void rtsp_worker_count_out(void); // under the server mutex: one worker fewer

// A UDP socket bound to 0.0.0.0:server_port and connected to the peer at client_port, or -1.
int serversock_generator(const sockaddr_in *peer, uint16_t server_port, uint16_t client_port);
uint16_t get_server_port(void); // 6002, 6004, ... 65534, 6002 ...
uint32_t get_ssrc(void);
int get_session_id(uint32_t *id);
// Test hook: sets the three process-wide counters.
void rtsp_counters_set(uint16_t port, uint32_t ssrc, uint32_t session);

// ---- method handlers (reply record, or null: nothing is sent) ----
rtsp_response_t *rtsp_server_options(rtsp_worker_t *slot, rtsp_request_t *req);
rtsp_response_t *rtsp_server_describe(rtsp_worker_t *slot, rtsp_request_t *req, INTERNAL_RTSP *info);
rtsp_response_t *rtsp_server_setup(rtsp_worker_t *slot, rtsp_request_t *req, INTERNAL_RTSP *info);
rtsp_response_t *rtsp_server_play(rtsp_worker_t *slot, rtsp_request_t *req, INTERNAL_RTSP *info);
rtsp_response_t *rtsp_server_getparameter(rtsp_worker_t *slot, rtsp_request_t *req);
rtsp_response_t *rtsp_server_setparameter(rtsp_worker_t *slot, rtsp_request_t *req);
rtsp_response_t *rtsp_server_teardown(rtsp_worker_t *slot, rtsp_request_t *req);
rtsp_response_t *rtsp_server_ok(rtsp_worker_t *slot, rtsp_request_t *req);
// 1 when client_session (the request's Session header) names the session and a SETUP made
// media in it: PLAY of any other session is answered 454.
int rtsp_session_known(const INTERNAL_RTSP *info, int32_t client_session);
// Releases the slot's session (reaper, stop): sinks destroyed, UDP sockets closed. 0.
int rtsp_worker_down(rtsp_worker_t *slot);

// Session internals shared by the handlers and the release.
void rtsp_media_take_down(INTERNAL_RTSP *info, rtsp_media_t *m);
void rtsp_session_free(INTERNAL_RTSP *info);
