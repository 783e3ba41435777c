// Little-endian words and whole reads and writes on the TCP sockets of the SDK servers.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace sdk_wire
{

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Receives exactly n bytes: n, 0 at the end of the stream, -1 on an error, or a short count.
inline ssize_t recv_all(int sock, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(sock, buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return got ? (ssize_t)got : r;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

// Sends all n bytes; false when the peer is gone or the socket failed.
inline bool send_all(int sock, const uint8_t *buf, size_t n)
{
    size_t sent = 0;
    while (sent < n) {
        ssize_t w = send(sock, buf + sent, n - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        sent += (size_t)w;
    }
    return true;
}

// The file servers (download 7775, playback 7776) serve at most this many connections each,
// and all of them together at most SDK_FILE_CONNECTIONS_TOTAL; one peer address holds at most
// SDK_FILE_CONNECTIONS_PER_PEER of a server's. A connection beyond a limit takes the place of
// a connection (its own address's, when that address is at its limit) that holds it without
// use: first one whose requests were refused, then one that has sent no whole request the
// server knows and has been idle past SDK_FILE_TAKEOVER_GRACE_MS (the longest idle first),
// then a download that has taken less than SDK_FILE_SLOW_BYTES in the last
// SDK_FILE_SLOW_WINDOW_MS, then one that took less than SDK_FILE_FAIR_BYTES in it (a pace far
// below any real link's: it has had its fair share of the place; in each, the one that took
// least recently first). A download that takes its file at a real pace is never taken over,
// nor one paused for less than the window. When no
// connection may give way now but a download might once it is slow (or an idle holder once
// past the grace), the newcomer waits for a place, up to SDK_FILE_WAIT_MS, as long as it stays
// connected; a few wait at a time (SDK_FILE_WAITING_PER_SERVER, SDK_FILE_WAITING_PER_PEER of
// them from one address), any other is closed as soon as it is accepted. So no number of
// clients can take the process's threads or descriptors, and connections that take nothing
// cannot lock other clients out.
#define SDK_FILE_CONNECTIONS_PER_SERVER 4
#define SDK_FILE_CONNECTIONS_TOTAL 6
#define SDK_FILE_CONNECTIONS_PER_PEER 2
#define SDK_FILE_TAKEOVER_GRACE_MS 3000 // nominal (scaled in simulation)
#define SDK_FILE_SLOW_WINDOW_MS 30000   // nominal (scaled in simulation)
#define SDK_FILE_SLOW_BYTES (64 * 1024)
#define SDK_FILE_FAIR_BYTES (512 * 1024) // about 17 kB/s over the window
#define SDK_FILE_SEND_BUFFER (64 * 1024)
#define SDK_FILE_WAIT_MS 45000 // nominal (scaled in simulation)
#define SDK_FILE_WAITING_PER_SERVER 8
#define SDK_FILE_WAITING_PER_PEER 2
// A connection that sends nothing (or takes nothing of what is sent) for this long is ended
// (nominal time, scaled in simulation).
#define SDK_FILE_IDLE_TIMEOUT_MS 60000

// Hands each connection accepted on listen_sock to fun (which detaches itself) on a thread of
// its own, until accept_fn fails: the stop function shuts the socket down. The listening
// socket is published in *slot while served and closed at the end. The limits above hold;
// each connection gets the idle time-out on its receives and sends. A connection counts from
// its accept to the end of fun. fun closes its socket with close_connection(). Each connection's
// send buffer is SDK_FILE_SEND_BUFFER.
void serve_connections(int *slot, int listen_sock, int (*accept_fn)(int), void *(*fun)(void *),
                       const char *tag, int max_connections = SDK_FILE_CONNECTIONS_PER_SERVER);

// Called by a connection's thread whenever its client took `bytes` more of what is sent (a
// part of a file, sent whole): the connection is not idle, and a download that takes at a real
// pace is never taken over. Nothing outside a connection's thread.
void note_sent(size_t bytes);

// Called by a connection's thread for every whole request its client sent: known (one the
// protocol's tables serve) makes the connection one that is never taken over; not known (an
// unknown or refused request) makes it the first to be taken over. Nothing outside a
// connection's thread.
void note_request(bool known);

// Called by a connection's thread once it has answered a request whole (the file sent): the
// connection waits for the next request and is idle from now, so it may be taken over again
// after the grace like one that never sent a request. Nothing outside a connection's thread.
void note_served(void);

// Closes a socket of a connection's thread (or any other socket): a connection that was taken
// over is shut down under the table's lock, so its descriptor is never closed by this and shut
// down by the taker at once.
void close_connection(int sock);

// The connections open on all servers that serve_connections runs.
int connections_open(void);

// Ends serve_connections on the socket published in *slot, if it is serving.
void stop_serving(int *slot);

} // namespace sdk_wire
