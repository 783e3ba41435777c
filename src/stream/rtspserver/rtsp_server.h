// The RTSP server: accept thread, connection slots with one worker thread each, and the
// reaper that ends connections; the per-connection session with its media and the method
// handlers that build it.
//
// Lock order: a stream's sink-list mutex may be held while the server mutex is taken (the
// media-send error handler runs inside the fan-out), never the reverse. So nothing that holds
// the server mutex creates or destroys a sink.
#pragma once
#include "stream/rtspserver/parse_rtsp.h"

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
};

// ---- connection slots ----
enum rtsp_worker_state { WORKER_STAT_FREE = 0, WORKER_STAT_USED = 1, WORKER_STAT_CLOSED = 2, WORKER_STAT_ERROR = 3 };

struct rtsp_worker_t {
    std::atomic<int32_t> used{WORKER_STAT_FREE};
    std::atomic<int32_t> streaming{0}; // set by PLAY once it made sinks
    pthread_t thread_id{};
    int32_t fd = -1;
    sockaddr_storage peer_addr{}; // as accepted (IPv4)
    INTERNAL_RTSP *rtsp_info = nullptr;
    rtsp_nonce_t nonce{}; // the connection's digest nonce; its worker alone uses it
};

// Nominal times (scaled in simulation) that bound what a connection may hold a slot for
// without using it: a request must be complete within RTSP_REQUEST_DEADLINE_MS of its first
// byte (the first request within that time of the connection), and a connection that does
// not play ends after RTSP_IDLE_LIMIT_MS without a request or an interleaved frame. A
// playing connection is never ended for being quiet: clients of RTP over UDP may send
// nothing on it, and a dead one is found by its failing media socket.
#define RTSP_REQUEST_DEADLINE_MS 10000
#define RTSP_IDLE_LIMIT_MS 60000
// Slots one peer address may hold at a time (the general slots are 8), so that one host
// cannot lock every other viewer out. 127.0.0.1 has its extra slot besides.
#define RTSP_SLOTS_PER_PEER 4

extern int32_t max_rtsp_workers; // 8; the slot after them serves 127.0.0.1 only
extern rtsp_worker_t workers[];
extern std::mutex rtsp_server_mutex;

// ---- server ----
// Thread body. arg null, or two int32 {port (1..65534, else the configured one), maximum
// workers (capped at 8)}. (void *)-1 when the reaper cannot start, else null once the accept
// loop ends.
void *rtspserver_main(void *arg);
int rtsp_workers_init(void);
int accept_tcp_requests(int port, int *listen_sock, int (*callback)(int, const sockaddr *));
// One accepted connection of a listening socket, shared by every TCP server of the camera: a
// failed accept of one connection (aborted, interrupted, protocol or network errors) is
// retried at once, a shortage of descriptors or memory after a pause of 100 ms doubling up to
// 1 s. The connection's descriptor, or -1 (errno kept, logged under `tag`) when the
// listening socket itself failed.
int accept_retry(int listen_sock, sockaddr_storage *peer, const char *tag);
// Errors of accept() that concern one connection or a passing shortage.
bool accept_error_transient(int err);
// 1 taken; 0 refused, after a 503 reply has been sent (the caller closes the socket). Never
// waits: a slot still being released by the reaper counts as taken.
int rtsp_worker_create(int sock, const sockaddr *peer);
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
// Releases the slot's session (reaper, stop): sinks destroyed, UDP sockets closed. 0.
int rtsp_worker_down(rtsp_worker_t *slot);

// Session internals shared by the handlers and the release.
void rtsp_media_take_down(INTERNAL_RTSP *info, rtsp_media_t *m);
void rtsp_session_free(INTERNAL_RTSP *info);
