// Shared inside the sink layer and the RTP senders (myrtp_*.cpp); tests include it for the
// packet writers and the send-queue hook.
#pragma once
#include "stream/myrtp.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#define SOC_TAG "SOC"

// ---- sink records ----
stream_sink_t *sink_alloc(uint32_t type); // zero-filled, with its type code; null when out of memory
void sink_free(stream_sink_t *sink);      // wipes and releases
void sink_link(stream_sink_t *sink, int slot, bool video);
void sink_unlink_free(stream_sink_t *sink);

// ---- packet writers ----
// The most bytes an interleaved client's send queue may hold before its data is dropped.
#define RTPTCP_SENDQ_LIMIT 0x250000

// One gather write of the whole packet without SIGPIPE: 0, or -1 (errno set; a short write
// counts as a failure, EIO) .
int rtp_gather_write(int sock, const iovec *iov, int count);

// Interleaved packet in a gather list whose entry 0 starts with the 4-byte "$" framing (its
// length field is filled from the entries); refused like rtp_tcp_write.
int rtp_tcp_writev(int sock, const iovec *iov, int count);

// The same through a connection's shared writer (null: straight to the socket, as above).
struct rtp_conn_out;
int rtp_tcp_writev_to(int sock, rtp_conn_out *conn, const iovec *iov, int count);
// One datagram of the gather list, without waiting for room: 0, or -1 (errno set). A datagram
// the link or route refuses for now (krv_udp_error_transient) is lost, not failed: 0, and
// rtp_udp_lost tells of it.
int rtp_udp_write(int sock, const iovec *iov, int count, int8_t *link_lost = nullptr);
// The outcome of a send on a UDP sink's socket: err 0 after a send that went (an outage of
// the sink ends), else the errno of a refused one. True when the send counts as done (it went,
// or it was lost to a link that is down: the session lives on); false when it failed (the
// peer's port is closed, or another error). `link_lost` (may be null) is the sink's flag: one
// line when its outage begins, none per datagram.
bool rtp_udp_lost(int8_t *link_lost, int sock, int err);
// The sink's outage ends without a send that went (the sink goes).
void rtp_udp_outage_forget(int8_t *link_lost, int sock);

// Interleaved packet: the 4-byte "$" framing at `frame` (its length field is filled from
// the other pieces) followed by `hdr_len` bytes of header and the payload. An RTP packet whose
// length does not fit the 16-bit field is refused (-1, EMSGSIZE) and nothing is sent.
int rtp_tcp_write(int sock, uint8_t *frame, size_t hdr_len, const uint8_t *payload, size_t len);

// Fills one RTP header: version 2, marker and payload type, the counter's sequence number
// (the counter then advances), time stamp and ssrc, in network byte order.
void rtp_put_header(rtp_hdr_t *h, uint8_t pt, bool marker, uint16_t *seq, uint32_t ts, uint32_t ssrc);

// Where the packets of one RTP sink go: its socket, the "$" framing in front of the header
// (interleaved; null over UDP), the header template with the payload-header scratch bytes
// right behind it, and the sequence counter.
struct rtp_conn_out;
struct rtp_out {
    int sock;
    uint8_t *frame;
    rtp_hdr_t *hdr;
    uint8_t *scratch;
    uint16_t *seq;
    uint32_t ssrc;
    rtp_conn_out *conn; // interleaved: the connection's shared writer
    int8_t *link_lost;  // UDP: the sink's outage flag (rtp_udp_lost)
};
rtp_out rtp_out_of(rtp_udpsink_t *sink);
rtp_out rtp_out_of(rtp_tcpsink_t *sink);

// One RTP packet: marker, payload type, the next sequence number, the time stamp and the ssrc
// go into the template, which is sent with `extra` scratch bytes and the payload.
int rtp_out_packet(const rtp_out &o, uint8_t pt, bool marker, uint32_t ts, int extra, const uint8_t *payload,
                   size_t len);
// The same packet over the connection's writer, kept to go out in front of its next write
// (rtp_conn_out_defer); for interleaved outputs with a writer only. 0, or -1 with errno.
int rtp_out_packet_deferred(const rtp_out &o, uint8_t pt, bool marker, uint32_t ts, int extra,
                            const uint8_t *payload, size_t len);
// Whether a failed write means the player went away (the connection was closed or reset, or
// its UDP port is no longer open): expected whenever a player stops, so it is logged as
// information and not printed as an error.
bool rtp_peer_left(int err);
// Logs a failed packet write of a video sender (errno tells why): an error, or information when
// the player left.
void rtp_log_write_fail(const rtp_out &o, int index, size_t size);
// Prints "writev fail for" with the error text on standard error, unless the player left.
void rtp_perror_write_fail(void);

// The send-queue check of an interleaved sink: what waits in the socket (rtp_sendq_bytes) and
// in the connection's writer together (a TCP connection's writer answers from its bound of
// the socket's count while that is within the limit: rtp_conn_out_over). 0 to go on; 1 to
// drop this data, while more than RTPTCP_SENDQ_LIMIT bytes wait (logged once until it drained
// again) and the peer still took something within krv_peer_stall_limit_ms; -1 when the query
// failed, or from the time the peer took nothing for that long with its queue full (told in
// one line; the fan-out then ends the connection). While the camera's own link under the
// connection is down the stall is not the peer's: the stall clock starts again. Without the
// connection's writer, rtptcp_sendq_check.
int rtp_out_sendq_check(const rtp_out &o);

// The send-queue check of the interleaved senders: 0 to go on, -1 when the query failed or
// more than RTPTCP_SENDQ_LIMIT bytes wait (both logged).
int rtptcp_sendq_check(int sock);
// What a NAL unit sender does first: nothing goes out before the stream's first parameter set
// (first_type: the SPS of H.264, the VPS of H.265), and an interleaved sink whose send queue is
// too full drops the unit (rtp_out_sendq_check). 1 send it, 0 skip it, -1 failed.
int rtp_unit_gate(const rtp_out &o, int32_t *started, int type, int first_type);
// The frame with the SEI timecode put in by fill (the H.264 or H.265 filler): *data and *len
// then name the copy in *copy (release it with h26x_sei_free_buffer). -1 when no copy was made.
int rtp_sei_copy(int (*fill)(int, const uint8_t *, int, uint8_t **), const venc_frame_desc_t *frame,
                 const uint8_t **data, int *len, uint8_t **copy);

// The unsent byte count of a socket (SIOCOUTQ, or the test hook below): 0, or -1.
int rtp_sendq_bytes(int sock, int *bytes);
// Test hook: the query of a socket's unsent byte count (null restores SIOCOUTQ).
typedef int (*rtp_sendq_query_fn)(int sock, int *bytes);
void rtp_set_sendq_query(rtp_sendq_query_fn fn);
// Test hook: whether the camera's own link under a connection socket is down (1), so that its
// stalled peer is not to blame (null restores the interface flags' answer).
typedef int (*rtp_link_down_fn)(int sock);
void rtp_set_link_down_query(rtp_link_down_fn fn);

// The video frame senders of the RTP sinks. Inside the fan-out a frame is cut into packets
// once (rtp_plan_scope) and every RTP sink of the stream sends from that cut: interleaved as
// one gather write per frame, over UDP as one sendmmsg per frame. 0, or -1 as the per-frame
// senders.
int rtp_send_video_tcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink, bool h265);
int rtp_send_video_udp(venc_frame_desc_t *frame, rtp_udpsink_t *sink, bool h265);
// Opens (frame given) or closes (null) the fan-out's sharing of one frame's cut on this thread.
void rtp_plan_scope(const venc_frame_desc_t *frame);

// Bench hook: called on the pump after every sink of a video frame had it (null: none).
typedef void (*fanout_video_done_fn)(int slot, const venc_frame_desc_t *frame);
void fanout_set_video_done_hook(fanout_video_done_fn fn);

// Test hook: the error handler the fan-out calls on a failing video send (null restores
// rtspserver_mediasend_err_handler).
typedef int (*mediasend_err_fn)(int sock);
void fanout_set_mediasend_err_handler(mediasend_err_fn fn);

// The time stamp of a video frame for a sink on `slot`: counted, then synchronised to the
// audio clock.
uint32_t rtp_frame_timestamp(const venc_frame_desc_t *frame, int slot);
// The counted time stamp without the 1000/1001 factor (MJPEG).
uint32_t rtp_mjpeg_timestamp(const venc_frame_desc_t *frame, int slot);
// The frame's bytes in the mapped bitstream buffer.
const uint8_t *frame_bytes(const venc_frame_desc_t *frame);
