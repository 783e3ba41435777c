// The RTMP and RTMPS publisher: up to two push links (stream 1 and stream 2), each connected
// by the thread rtmps_main to the URL of its settings, with the stream's metadata and codec
// headers sent first and then an RTMP video sink and audio sink on the stream's lists. The
// fan-out hands frames to the senders (rtmp_video.cpp, rtmp_audio.cpp), which build FLV tags
// through the packet writers here and queue them for the link's own writer thread
// (rtmp_writer.cpp), so no server can hold the frame pump. librtmp does the protocol; RTMPS servers are verified
// (chain and host name) against a CA store before the first RTMP message.
#pragma once
#include "stream/myrtp.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#define LOG_TAG_RTMP "rtmp"

// ---- control (web apply, video restart, supervision loop) ----
// Stream 0 or 1; status 1 opens, 0 closes. 0, or -1.
int set_rtmp_link_func(int stream, int status);
int open_rtmp_link(int stream);
int close_rtmp_link(int stream);
// Tells the link thread the RTMP settings changed (a writer that does not open or close links).
void rtmp_links_wake(void);
// Closes the enabled links, waits 100 ms and sets each link by its enable. 0.
int restart_rtmp_links(void);
void *rtmps_main(void *arg);

// ---- one connection ----
struct rtmp_connection;
// A new connection for `url` (the connection keeps its own copy); null when out of memory.
rtmp_connection *rtmp_link_new(const char *url);
void rtmp_link_free(rtmp_connection *connection);
// 1 connected (and the sinks attached), 0 failed (logged).
int ConnectRtmpUrl(int stream, const char *url, rtmp_connection *connection);
void rtmp_link_attach_sinks(rtmp_connection *connection, int stream);

// ---- senders' side (the fan-out) ----
// The H.264 sender of an RTMP video sink: 0 (also when the frame is dropped for want of room),
// or -1 when the link is to be torn down (rtmp_link_room; the fan-out then tears it down).
int send_h264_pack_rtmpclient(venc_frame_desc_t *frame, rtmp_sink_t *sink);
// The connection's TCP socket, -1 without one.
int rtmp_link_socket(void *connection);
// Before a frame of `bytes` goes to the link (from the pump's walk, never blocking): 1 send it,
// 0 drop it (the link's queue is full; video then resumes at a key frame), -1 the link is
// dropped (its write failed or its server took nothing for the stall limit, logged once) and
// must be torn down. A link without a writer looks at its socket's queue instead: -1 when that
// cannot be read (logged with `who`) or holds more than RTMP_AUDIO_QUEUE_MAX bytes.
int rtmp_link_room(void *connection, int bytes, bool video, bool key, const char *who);
// Test hooks: the stall limit of one link (krv_peer_stall_limit_ms by default) and the bytes
// waiting in its queue.
void rtmp_link_set_stall_limit(void *connection, int ms);
size_t rtmp_link_queued_bytes(void *connection);
// The wait before the next attempt of a link that failed `failures` times in a row: 1 s
// doubling with each failure (1, 2, 4, 8, 16 s) up to 30 s, so that a server back is
// published to within 30 s and the attempt (scaled in simulation).
unsigned rtmp_backoff_ms(int failures);
// Before a frame goes out on the link: true once the link's AVC sequence header is out. A
// link that connected without stored parameter sets sends it (stamped `ms`) ahead of its
// first key frame, from the sets that frame carries or else the stored ones of `stream`;
// frames before it are held back (false).
bool rtmp_link_video_admit(void *connection, int stream, bool key, const uint8_t *sps, int sps_len,
                           const uint8_t *pps, int pps_len, uint32_t ms);
// The time stamp of the link's next picture taken at `ms`: `ms`, or 1 ms after the link's
// previous picture when `ms` is not later (two frames sent within one millisecond).
uint32_t rtmp_link_video_stamp(void *connection, uint32_t ms);
// Whether the link has sent a picture since it connected (true under a test's link).
bool rtmp_link_video_begun(void *connection);
// Whether the link publishes video; an audio-only link stamps its audio on its own.
bool rtmp_link_sends_video(void *connection);
// Join the buffers into one NAL unit or audio frame and send it. 0.
int rtmp_send_video_buffers(void *connection, uint32_t ms, int nal_type, int len, const iovec *bufs, int count);
int rtmp_send_audio_buffers(void *connection, uint32_t ms, const iovec *bufs, int count);
// After a failed send: removes the link's sinks and frees its connection (stream 0 or 1). 0.
int rtmp_link_teardown(int stream, void *connection);

// ---- packet writers ----
enum rtmp_packet_kind { RTMP_PKT_AUDIO = 8, RTMP_PKT_VIDEO = 9, RTMP_PKT_DATA = 18 };
// 1 sent, 0 failed. `full` chooses the full (0) or the medium (1) chunk header.
int rtmp_send_body(int type, const uint8_t *body, uint32_t len, uint32_t ms, rtmp_connection *connection,
                   bool full = true);
int rtmp_send_video_headers(rtmp_connection *connection, int stream);
int rtmp_send_h264_nalu(rtmp_connection *connection, const uint8_t *data, uint32_t len, int key, uint32_t ms);
int rtmp_send_aac_header(rtmp_connection *connection);
int rtmp_send_aac_data(rtmp_connection *connection, const uint8_t *data, uint32_t len, uint32_t ms);

// AMF0 writers: each returns the position after what it wrote.
uint8_t *amf_put_byte(uint8_t *p, uint8_t v);
uint8_t *amf_put_be16(uint8_t *p, uint16_t v);
uint8_t *amf_put_be24(uint8_t *p, uint32_t v);
uint8_t *amf_put_be32(uint8_t *p, uint32_t v);
uint8_t *amf_put_be64(uint8_t *p, uint64_t v);
uint8_t *amf_put_string_body(uint8_t *p, const char *s); // 16-bit length, the bytes
uint8_t *amf_put_number(uint8_t *p, double v);           // marker 0, 8-byte IEEE double

// The metadata and AVC sequence header bodies of a stream (what rtmp_send_video_headers
// sends), for tests and the benchmark.
int rtmp_metadata_body(int stream, uint8_t *out, int size);
// -1 while the stream has no SPS and PPS stored.
int rtmp_avc_header_body(int stream, uint8_t *out, int size);
// The AVC sequence header body of the given SPS and PPS (without start codes), -1 when they
// are missing or do not fit.
int rtmp_avc_header_of(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len, uint8_t *out, int size);

// A push URL as it may be logged: scheme, host and port only (the path holds the stream key).
void rtmp_url_for_log(const char *url, char *out, int size);

// ---- the command-driven switch of the links and the enables in /data/netport.conf ----
void rtmp_init_wanted_enable(void);
void rtmp_set_wanted_enable(int stream, int value);
void changeRtmpConnect(void);
// Rewrites the six enable lines of /data/netport.conf with the wanted enables. 0, or -1.
int update_rtmp_conf(void);

// ---- RTMPS server check ----
// The CA store the server's chain is checked against: the file of the "rtmps_ca_file"
// setting, or the system's store when it is empty.
// Verifies the certificate chain of a TLS session against the store and `host` (the URL's
// host); 0 trusted, -1 refused (logged).
int rtmp_tls_verify_peer(void *gnutls_session, const char *host);
// Installs the check into librtmp's TLS context (once, after the first RTMP_Init): 0, or -1
// when librtmp has no TLS context to install it in.
int rtmp_tls_install_check(void);

// Test hook: a test stands its own link in for the socket and the audio send (nullptr
// restores librtmp).
struct rtmp_link_test_ops {
    int (*socket)(void *connection);
    int (*send_audio)(void *connection, uint32_t ms, const iovec *bufs, int count);
    bool (*sends_video)(void *connection) = nullptr; // null: the link carries video
};
void rtmp_link_test_install(const rtmp_link_test_ops *ops);
