// Inside the RTMP publisher: one connection is librtmp's handle with the URL text it parsed
// (librtmp keeps pointers into that text while the connection lives).
#pragma once
#include "stream/rtmp/rtmp_link.h"

#include "krv_peer.h"

#include <librtmp/rtmp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The packets a connected link's senders hand over, written in order by the link's own thread
// (rtmp_writer.cpp). Guarded by `mutex`.
struct rtmp_send_queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<RTMPPacket> packets; // bodies owned here until written
    size_t bytes = 0;               // their body bytes
    bool stop = false;              // the link is being freed
    bool failed = false;            // a write failed (the writer then ends)
    bool exited = false;            // the writer is done with the socket
    uint64_t written = 0;           // packets written
    std::thread thread;
    // A duplicate of the socket: shutdown() through it ends a write that blocks, and it stays
    // valid while librtmp closes its own descriptor on the writer.
    int shut_fd = -1;
    int stream = 0;
    int stream_id = 0; // the publish's message stream id
    // The senders' side: video waits for a key frame after a dropped one; a link that failed
    // or stalled is dropped (told once); what the server had acknowledged at the last look.
    bool drop_to_key = false;
    bool dropped = false;
    uint64_t acked = 0, written_seen = 0;
    std::chrono::steady_clock::time_point last_progress, last_sample;
    int stall_limit_ms = krv_peer_stall_limit_ms;
};

struct rtmp_connection {
    RTMP *rtmp;
    std::vector<char> url;
    // Set before the link's sinks are attached: the link carries video (its audio then starts
    // with the video).
    bool video = false;
    // The AVC sequence header went out (at connect from the stored parameter sets, or from
    // the pump before the link's first key frame): pictures are sent only after it.
    bool avc_header_sent = false;
    // The time stamp of the link's last picture, so that the next one is later.
    bool video_stamped = false;
    uint32_t last_video_ms = 0;
    // Set once the link is connected and its headers are out: from then on every packet goes
    // through the queue and the link's writer.
    std::unique_ptr<rtmp_send_queue> queue;
};

// The writer of a connected link (0, or -1 with the link left writing directly) and its end
// (a live link's goodbye bounded to about a second, a dropped one's at once).
int rtmp_link_start_writer(rtmp_connection *c, int stream);
void rtmp_link_stop_writer(rtmp_connection *c);
// Hands a packet to the writer (the queue owns its body then); false when the link no longer
// takes packets (the caller frees it).
bool rtmp_link_queue_packet(rtmp_connection *c, RTMPPacket *packet);
// Whether a test stands its own links in (rtmp_link_test_install with a socket): the senders'
// links are then not connections.
bool rtmp_link_stood_in(void);
// librtmp's messages on the calling thread are not logged from now on.
void rtmp_quiet_this_thread(void);

// librtmp's RTMP_Connect with the TCP connection given up after `timeout_ms`: TRUE connected
// and handshaken, FALSE failed (the connection closed).
int rtmp_connect_bounded(RTMP *r, int timeout_ms);

// The host the next TLS handshake on this thread must find in the server's certificate.
void rtmp_tls_expect_host(const char *host, int len);

// True on the link thread while it retries a link that failed before: the attempt's own
// failure lines are not logged (the publisher logs the failures as a count).
bool rtmp_attempt_quiet(void);
