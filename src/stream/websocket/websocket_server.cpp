// The WebSocket live-view server: the accept thread, one detached thread per client (request,
// handshake, message loop, sink registration, teardown), the client list and the frame writer
// the fan-out calls.
#include "stream/websocket/websocket_server.h"

#include "stream/websocket/websocket_sink.h"

#include "stream/peer_stall.h"
#include "stream/tcp_accept.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#define WS_TAG "SOC"

namespace
{

// The clients whose handshake succeeded.
struct ws_client_list_t {
    int len = 0;
    ws_client_t *first = nullptr;
    ws_client_t *last = nullptr;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};
ws_client_list_t ws_clients; // lives as long as the process: client threads may outlive the server

std::atomic<unsigned> g_dropped{0};
// Client threads running: taken by the accept loop before it starts one, given back as the
// thread ends.
std::atomic<int> g_client_threads{0};
std::atomic<unsigned> g_refused{0};
std::atomic<int> g_handshake_ms{WS_HANDSHAKE_TIMEOUT_MS};
std::atomic<ws_accept_fn> g_accept{nullptr};
std::atomic<int> g_listen{-1};

void list_add(ws_client_list_t *l, ws_client_t *n)
{
    pthread_mutex_lock(&l->lock);
    n->next = nullptr;
    if (!l->first)
        l->first = n;
    else
        l->last->next = n;
    l->last = n;
    l->len++;
    pthread_mutex_unlock(&l->lock);
}

// Unlinks the client if listed, sends its close notice, shuts the connection down, releases
// and closes it. A client that never joined the list is released the same way.
void list_remove(ws_client_list_t *l, ws_client_t *n)
{
    pthread_mutex_lock(&l->lock);
    ws_client_t *prev = nullptr;
    for (ws_client_t *p = l->first; p; prev = p, p = p->next) {
        if (p != n)
            continue;
        if (prev)
            prev->next = p->next;
        else
            l->first = p->next;
        if (l->last == p)
            l->last = prev;
        l->len--;
        break;
    }
    if (l->len == 0)
        l->first = l->last = nullptr;
    else if (l->len == 1)
        l->last = l->first;
    send_close_notice(n);
    if (n->socket >= 0) {
        shutdown(n->socket, SHUT_RDWR);
        close(n->socket);
        n->socket = -1;
    }
    delete n->headers;
    delete n->message;
    delete n;
    pthread_mutex_unlock(&l->lock);
}

// Every listed client gets its close notice and its connection shut down; each client thread
// then ends on its next read and tears its client down.
void list_close_all(ws_client_list_t *l)
{
    pthread_mutex_lock(&l->lock);
    for (ws_client_t *p = l->first; p; p = p->next) {
        send_close_notice(p);
        shutdown(p->socket, SHUT_RDWR);
    }
    pthread_mutex_unlock(&l->lock);
}

void server_error(const char *text, int server_socket, ws_client_list_t *l)
{
    if (server_socket >= 0)
        shutdown(server_socket, SHUT_RD);
    printf("\nServer experienced an error: \n\t%s\nShutting down ...\n\n", text);
    fflush(stdout);
    KRV_SYSLOG(LOG_ERR, WS_TAG, "websocket server ends: %s\n", text);
    list_close_all(l);
    if (server_socket >= 0)
        close(server_socket);
}

void destroy_client_sink(ws_client_t *n)
{
    if (n->sink) {
        sdk_destroy_websocketsink(n->sink);
        n->sink = nullptr;
    }
}

} // namespace

void ws_set_handshake_timeout_ms(int ms)
{
    g_handshake_ms.store(ms > 0 ? ms : WS_HANDSHAKE_TIMEOUT_MS);
}

int ws_client_threads(void)
{
    return g_client_threads.load();
}

int ws_clients_count(void)
{
    pthread_mutex_lock(&ws_clients.lock);
    int n = ws_clients.len;
    pthread_mutex_unlock(&ws_clients.lock);
    return n;
}

unsigned ws_dropped_frames(void)
{
    return g_dropped.load();
}

void ws_set_accept(ws_accept_fn fn)
{
    g_accept.store(fn);
}

void ws_server_stop(void)
{
    int s = g_listen.load();
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

int ws_choose_stream(const std::string &name, int codec0, int codec1, ws_stream_choice_t *out)
{
    constexpr int kH265 = 265, kMjpeg = 1002;
    *out = ws_stream_choice_t{};
    if (name.empty())
        return -1;
    // The words are looked for in this order, anywhere in the path.
    static const struct {
        const char *word;
        int slot;
        const char *h265, *mjpeg;
    } kH264Views[] = {
        {"first", 0, "the main stream is H.265; this view carries H.264 only",
         "the main stream is MJPEG; ask for /mjpeg"},
        {"second", 1, "the sub stream is H.265; this view carries H.264 only",
         "the sub stream is MJPEG; ask for /mjpeg"},
    };
    for (const auto &v : kH264Views) {
        if (name.find(v.word) == std::string::npos)
            continue;
        int codec = v.slot == 0 ? codec0 : codec1;
        out->slot = v.slot;
        out->why = codec == kH265 ? v.h265 : codec == kMjpeg ? v.mjpeg : nullptr;
        return out->why ? 1 : 0;
    }
    if (name.find("mjpeg") == std::string::npos)
        return -1;
    out->mjpeg = true;
    if (codec1 == kMjpeg || codec0 == kMjpeg) {
        out->slot = codec1 == kMjpeg ? 1 : 0;
        return 0;
    }
    if (codec0 == kH265 && codec1 == kH265) {
        out->slot = 2; // the snapshot pictures
        return 0;
    }
    out->why = "no stream is MJPEG, and snapshot pictures come only while both streams are H.265";
    return 1;
}

int handleConnect(ws_client_t *n)
{
    const std::string &name = n->headers->resourcename;
    KRV_SYSLOG(LOG_INFO, WS_TAG, "resourcename:%s\n", name.c_str());
    ws_stream_choice_t c;
    int r = ws_choose_stream(name, get_encode_type(0), get_encode_type(1), &c);
    if (r < 0)
        return -1;
    int type = n->headers->type;
    if (r > 0) {
        // An open connection that never carries a frame looks to its client like a stalled
        // camera: it is told why and closed instead.
        KRV_SYSLOG(LOG_INFO, WS_TAG, "live view %s refused: %s\n", name.c_str(), c.why);
        send_close_reason(n->socket, type, WS_CLOSE_UNSUPPORTED, c.why);
        n->close_sent = true;
        return -1;
    }
    stream_sink_t *sink = c.mjpeg ? sdk_create_mjpeg_websocketsink_type(n->socket, c.slot, type)
                                  : sdk_create_h264_websocketsink_type(n->socket, c.slot, type);
    if (!sink || sink == KRV_INVALID_SINK)
        return -1;
    n->sink = sink;
    return 0;
}

namespace
{

// Waits until the socket has data or the handshake deadline passes; false when it passed.
bool wait_request_data(int sock, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{sock, POLLIN, 0};
        int r = poll(&p, 1, (int)left.count());
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // the recv that follows reports the error
    }
}

void *serve_client(ws_client_t *n)
{
    n->thread_id = pthread_self();
    krv_log_peer_scope log_peer(krv_log_socket{n->socket});
    uint8_t buffer[WS_BUFFER_SIZE];
    bool first = true;
    // The whole request must come within the deadline: one that never ends (or never starts)
    // cannot keep its thread.
    int ms = n->handshake_ms > 0 ? n->handshake_ms : WS_HANDSHAKE_TIMEOUT_MS;
    auto deadline = n->accepted + std::chrono::milliseconds(ms);
    for (;;) {
        if (!wait_request_data(n->socket, deadline)) {
            client_error("The request did not come in time.", WS_HTTP_408, n);
            return nullptr;
        }
        ssize_t got;
        do
            got = recv(n->socket, buffer, sizeof buffer, 0);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            client_error("Didn't receive any headers from the client.", WS_HTTP_400, n);
            return nullptr;
        }
        // A TLS client hello carries a NUL byte within its first bytes.
        if (first && strnlen(reinterpret_cast<const char *>(buffer), (size_t)got) <= 13) {
            client_error("SSL request is not supported yet.", WS_HTTP_501, n);
            return nullptr;
        }
        first = false;
        if (n->request.size() + (size_t)got > WS_MAX_REQUEST) {
            client_error("The request was too long.", WS_HTTP_400, n);
            return nullptr;
        }
        n->request.append(reinterpret_cast<const char *>(buffer), (size_t)got);
        if (ws_request_complete(n->request))
            break;
    }
    n->headers = new ws_headers_t();
    if (parse_handshake_request(n->request, n) != 0 || send_handshake_response(n) != 0)
        return nullptr;
    list_add(&ws_clients, n);
    KRV_SYSLOG(LOG_INFO, WS_TAG, "Client has been validated and is now connected\n");

    std::vector<uint8_t> next;
    for (;;) {
        int r = communicate(n, next.data(), next.size());
        if (r != CONTINUE) {
            KRV_SYSLOG(LOG_INFO, WS_TAG, "communicate(n, next, next_len) != CONTINUE (%d)\n", r);
            break;
        }
        if (!n->sink && handleConnect(n) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        next = n->message->next;
        if (next.size() > WS_BUFFER_SIZE)
            next.resize(WS_BUFFER_SIZE);
        delete n->message;
        n->message = nullptr;
    }
    // The sink leaves the stream's list before the close notice and the close, so the frame
    // pump never writes to a closed or reused descriptor.
    destroy_client_sink(n);
    list_remove(&ws_clients, n);
    return nullptr;
}

// A connection over the cap: the status text and the close, on the accept thread. The answer
// is a few bytes into an empty send buffer, so it never blocks.
void refuse_client(int c)
{
    unsigned refused = ++g_refused;
    if (refused == 1 || refused % 100 == 0)
        KRV_SYSLOG(LOG_ERR, WS_TAG, "%d clients served, connection refused (%u so far)\n", WS_MAX_CLIENTS, refused);
    ssize_t r = send(c, WS_HTTP_503, sizeof WS_HTTP_503 - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    shutdown(c, SHUT_RDWR);
    close(c);
}

} // namespace

void *handleClient(void *arg)
{
    void *r = serve_client(static_cast<ws_client_t *>(arg));
    g_client_threads--;
    return r;
}

void *websocket_main(void *)
{
    pthread_setname_np(pthread_self(), "websocket_main");
    signal(SIGPIPE, SIG_IGN);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        server_error(strerror(errno), -1, &ws_clients);
        return nullptr;
    }
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(WS_LISTEN_PORT);
    inet_pton(AF_INET, WS_LISTEN_ADDR, &addr.sin_addr);
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        bind(s, (const sockaddr *)&addr, sizeof addr) < 0 || listen(s, 10) < 0) {
        server_error(strerror(errno), s, &ws_clients);
        return nullptr;
    }
    g_listen.store(s);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 524288);
    KRV_SYSLOG(LOG_INFO, WS_TAG, "Server is now waiting for clients to connect ...\n");
    unsigned backoff_ms = 100;
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ws_accept_fn acc = g_accept.load();
        int c = acc ? acc(s, (sockaddr *)&peer, &len) : accept(s, (sockaddr *)&peer, &len);
        if (c < 0) {
            int err = errno;
            // A shortage of descriptors passes once clients go: back off and try again.
            if (err == EMFILE || err == ENFILE) {
                KRV_SYSLOG(LOG_ERR, WS_TAG, "accept:%s, retry in %u ms\n", strerror(err), backoff_ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
                backoff_ms = backoff_ms * 2 > 1000 ? 1000 : backoff_ms * 2;
                continue;
            }
            if (accept_error_transient(err)) {
                KRV_SYSLOG(LOG_INFO, WS_TAG, "accept:%s, retry\n", strerror(err));
                continue;
            }
            g_listen.store(-1);
            server_error(strerror(err), s, &ws_clients);
            break;
        }
        backoff_ms = 100;
        if (g_client_threads.load() >= WS_MAX_CLIENTS) {
            refuse_client(c);
            continue;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        auto *n = new (std::nothrow) ws_client_t();
        if (!n) {
            close(c);
            list_close_all(&ws_clients);
            close(s);
            break;
        }
        n->socket = c;
        n->client_ip = ip;
        n->accepted = std::chrono::steady_clock::now();
        n->handshake_ms = g_handshake_ms.load();
        pthread_t t;
        g_client_threads++;
        if (pthread_create(&t, &attr, handleClient, n) != 0) {
            g_client_threads--;
            close(c);
            delete n;
            server_error("Could not create the client thread.", s, &ws_clients);
            break;
        }
    }
    g_listen.store(-1);
    pthread_attr_destroy(&attr);
    return nullptr;
}

int send_stream_4_websocket(const uint8_t *data, int len, int, int sock)
{
    if (sock < 0 || !data || len < 0)
        return -1;
    ws_send_frame(data, len, sock);
    return 0;
}

ws_send_result ws_send_frame(const uint8_t *data, int len, int sock)
{
    // A client that does not read keeps its data queued: its frames are dropped rather than
    // letting the send hold up the frame pump and the other clients of the stream.
    uint8_t hdr[10];
    size_t hlen = ws_frame_header((uint64_t)len, hdr);
    size_t total = hlen + (size_t)len;
    // A message the socket's buffer cannot take whole now is dropped whole too: one cut short
    // would end the connection of a client that only fell behind for a moment. (The buffer
    // holds about half its size in payload.)
    int queued = 0, sndbuf = 0;
    socklen_t sl = sizeof sndbuf;
    if (ioctl(sock, SIOCOUTQ, &queued) == 0 &&
        (queued > WS_SENDQ_LIMIT || (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) == 0 && queued > 0 &&
                                     (size_t)queued + total > (size_t)sndbuf / 2))) {
        unsigned d = ++g_dropped;
        KRV_SYSLOG_TRACE(LOG_DEBUG, WS_TAG, "sock:%d tx queue full, drop! %u\n", sock, d);
        return WS_QUEUE_FULL;
    }
    iovec iov[2] = {{hdr, hlen}, {const_cast<uint8_t *>(data), (size_t)len}};
    long sent = send_within(sock, iov, 2, WS_SEND_TIMEOUT_MS);
    if (sent < 0)
        return WS_GONE; // the peer is gone: its client thread notices on its next read
    if (sent == 0) {
        unsigned d = ++g_dropped;
        KRV_SYSLOG_TRACE(LOG_DEBUG, WS_TAG, "sock:%d send timed out, drop! %u\n", sock, d);
        return WS_QUEUE_FULL;
    }
    if ((size_t)sent < total) {
        // Part of the message went out: the rest cannot follow later, so the connection is
        // ended; the client thread tears it down.
        ++g_dropped;
        KRV_SYSLOG(LOG_INFO, WS_TAG, "sock:%d send timed out in a message, shut down\n", sock);
        shutdown(sock, SHUT_RDWR);
        return WS_GONE;
    }
    return WS_SENT;
}
