// The local WebSocket live view: a server on 127.0.0.1:4567 with one thread per client; a
// client whose request path names "first", "second" or "mjpeg" gets a sink on that stream and
// from then on one binary message per encoded frame. At most WS_MAX_CLIENTS connections are
// served at once (each takes a thread): one more is answered "503 Service Unavailable" and
// closed at once, without a thread. A connection that has not sent its whole handshake request
// within WS_HANDSHAKE_TIMEOUT_MS is answered "408 Request Timeout" and closed.
#pragma once
#include "stream/websocket/ws_protocol.h"

#include <sys/socket.h>

#include <cstdint>

#define WS_LISTEN_ADDR "127.0.0.1"
#define WS_LISTEN_PORT 4567
#define WS_MAX_CLIENTS 16
#define WS_HANDSHAKE_TIMEOUT_MS 3000
#define WS_HTTP_408 "HTTP/1.1 408 Request Timeout\r\n\r\n"
#define WS_HTTP_503 "HTTP/1.1 503 Service Unavailable\r\n\r\n"

// Thread body of the server (argument ignored); runs until a fatal error of its listening socket.
void *websocket_main(void *arg);
// Thread body of one client; takes ownership of the client record.
void *handleClient(void *client);
// Registers the client's sink by its resource name; 0, or -1 when the name selects nothing or
// a stream this view cannot carry (the client is then sent a close frame saying why).
int handleConnect(ws_client_t *n);

// The stream a resource name selects, given the codecs of the main and the sub stream (96
// H.264, 265 H.265, 1002 MJPEG): 0 with the sink's slot and kind, -1 when the name selects
// nothing, 1 when it selects a stream the view cannot carry (*why says which and why). The
// H.264 view carries H.264 only; the MJPEG view takes the MJPEG stream, or the snapshot
// pictures of slot 2, which come only while both streams are H.265.
struct ws_stream_choice_t {
    int slot = -1;
    bool mjpeg = false;
    const char *why = nullptr;
};
int ws_choose_stream(const std::string &name, int codec0, int codec1, ws_stream_choice_t *out);
// The status code of the close frame sent to a client whose stream cannot be carried.
#define WS_CLOSE_UNSUPPORTED 1003

// Sends one encoded frame as one binary message. Called by the fan-out under the stream's
// list mutex. A client whose send queue is full loses the frame; a send that cannot finish
// within WS_SEND_TIMEOUT_MS shuts the connection down (its client thread then ends it).
// 0 once handed on (or dropped), -1 when the socket is negative or the arguments are bad.
#define WS_SEND_TIMEOUT_MS 5
#define WS_SENDQ_LIMIT 0x250000
int send_stream_4_websocket(const uint8_t *data, int len, int type, int sock);
// The same send, telling what became of the frame.
enum ws_send_result { WS_SENT, WS_QUEUE_FULL, WS_GONE };
ws_send_result ws_send_frame(const uint8_t *data, int len, int sock);

// Test hooks: the number of clients in the list; frames dropped for full send queues or
// shut down after a send timeout.
int ws_clients_count(void);
// Test hook: the client threads running (connections accepted and not yet torn down).
int ws_client_threads(void);
// Test hook: the handshake time of connections accepted from now on (0 restores the default).
void ws_set_handshake_timeout_ms(int ms);
unsigned ws_dropped_frames(void);
// Test hook: the accept() the server uses (null restores accept).
typedef int (*ws_accept_fn)(int sock, struct sockaddr *addr, socklen_t *len);
void ws_set_accept(ws_accept_fn fn);
// Test hook: ends the server (its listening socket is shut down; the accept loop then ends).
void ws_server_stop(void);
