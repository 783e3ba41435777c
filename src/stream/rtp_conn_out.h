// The writing side of one RTSP connection, shared by its worker (replies) and the frame pump
// (interleaved media): one lock, so that a reply never lands inside an interleaved packet, and
// sends that never wait, so that neither writer stalls the other. What the socket does not
// take at once is kept, in order, and goes out before anything written later; the pump's next
// frame, or the worker waiting for its reply, pushes it on.
#pragma once
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct rtp_conn_out {
    explicit rtp_conn_out(int s) : fd(s) {}
    std::mutex lock;
    const int fd;
    std::atomic<int> refs{1};
    std::vector<uint8_t> held; // accepted bytes the socket has not taken yet
    size_t held_from = 0;      // the first of them still to go
    std::atomic<bool> full_logged{false}; // "tx queue full" logged for the current stall
    std::vector<uint8_t> deferred; // a small packet that goes out in front of the next write
    bool carries_frames = false;   // video frames have been written here (rtp_conn_out_write_frame)
    // A TCP connection's writer, the only one of its socket (rtp_conn_out_open): the socket's
    // unsent and unacknowledged bytes are at most its last count plus what was handed to it
    // since, so the count need not be asked while that stays within a limit.
    bool bounds_queue = false;
    bool queue_known = false;
    size_t queue_bound = 0;
    // The send-queue stall: what waited (kept here and in the socket) at the last count, and
    // while more than the limit waits, since when the peer took nothing (0: no stall) and
    // what waited then. `stall_dropped` once the peer was past the stall limit.
    size_t waiting = 0;
    int64_t stall_since_ms = 0;
    size_t stall_waiting = 0;
    std::atomic<bool> stall_dropped{false}; // the video and audio senders both look at it
    // Whether the camera's own link under the connection was down when last looked at (while
    // the queue is full, once a second at most), and when that was.
    std::atomic<bool> link_down{false};
    std::atomic<int64_t> link_checked_ms{INT64_MIN / 2};
};

// The writer of a connection socket: made and entered by the RTSP worker when the connection
// starts (rtp_conn_out_open) and left before the socket is closed (rtp_conn_out_forget).
// Senders take a reference to it with rtp_conn_out_find (null when the socket has none) and
// drop it with rtp_conn_out_unref.
rtp_conn_out *rtp_conn_out_open(int fd);
void rtp_conn_out_forget(int fd);
rtp_conn_out *rtp_conn_out_find(int fd);
rtp_conn_out *rtp_conn_out_new(int fd); // one not entered (a sink on a socket without a worker)
void rtp_conn_out_unref(rtp_conn_out *c);

// The bytes kept here, not yet handed to the socket.
size_t rtp_conn_out_kept(rtp_conn_out *c);

// Whether more than `limit` bytes wait: those kept here and the socket's own count, which
// `query` asks for (0, or -1 when it failed). 1 more, 0 not, -1 the query failed. On a TCP
// connection's writer the socket's count is asked only when its bound (the last count plus the
// bytes handed to the socket since) leaves the limit: a connection whose player keeps up is
// asked about once per `limit` bytes, and the answer is the same as if it were asked each time.
int rtp_conn_out_over(rtp_conn_out *c, size_t limit, int (*query)(int fd, int *bytes));

// The stall decision while more than the send-queue limit waits (`over`, as the last
// rtp_conn_out_over found): 0 the peer took something within krv_peer_stall_limit_ms (or
// nothing waits beyond the limit), so only the new data is dropped; 1 the peer took nothing
// for that long while its queue stayed full: it is to be dropped. `now_ms` is the monotonic
// clock (rtp_conn_out_now_ms).
int rtp_conn_out_stalled(rtp_conn_out *c, bool over, int64_t now_ms);
// The clock of the stall decision (milliseconds, monotonic); tests may set their own (null
// restores the system's).
int64_t rtp_conn_out_now_ms(void);
void rtp_conn_out_set_clock(int64_t (*now_ms)(void));

// Writes the gather list in order behind what is kept, without waiting: what the socket does
// not take is kept (the caller bounds that with the send-queue check, rtp_conn_out_over). 0, or -1 with errno when
// the socket failed.
int rtp_conn_out_write(rtp_conn_out *c, const iovec *iov, int count);

// A video frame's gather write (as rtp_conn_out_write): from then on the connection carries
// frames, and small packets may wait for the next one.
int rtp_conn_out_write_frame(rtp_conn_out *c, const iovec *iov, int count);

// A small packet (an audio frame) that need not go at once: on a connection that carries
// video frames it is kept to go out in front of the connection's next write (normally the
// next frame's gather write), so that it costs no system call of its own; when one is
// already waiting, both are written now, so none waits longer than the next audio frame.
// On other connections it is written at once. 0, or -1 with errno when the socket failed.
int rtp_conn_out_defer(rtp_conn_out *c, const iovec *iov, int count);
// Whether the next rtp_conn_out_defer keeps its packet (false: it writes now).
bool rtp_conn_out_defers(rtp_conn_out *c);

// Pushes kept bytes on without waiting: 1 when some are still kept, 0 when none, -1 when the
// socket failed.
int rtp_conn_out_flush(rtp_conn_out *c);

// The worker's reply: written like media but always taken, then kept bytes are pushed on for
// at most `timeout_ms` while the socket takes them. 0, or -1 when the socket failed or the
// reply did not go out in time.
int rtp_conn_out_reply(rtp_conn_out *c, const char *text, size_t len, int timeout_ms);
