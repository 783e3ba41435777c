// Inside the RTMP publisher: one connection is librtmp's handle with the URL text it parsed
// (librtmp keeps pointers into that text while the connection lives).
#pragma once
#include "stream/rtmp/rtmp_link.h"

#include <librtmp/rtmp.h>

#include <vector>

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
};

// The host the next TLS handshake on this thread must find in the server's certificate.
void rtmp_tls_expect_host(const char *host, int len);

// True on the link thread while it retries a link that failed before: the attempt's own
// failure lines are not logged (the publisher logs the failures as a count).
bool rtmp_attempt_quiet(void);
