// Seam: what the configuration readers and re-readers take from the stream output subsystem,
// until it is built: the NDI sender's transmit-protocol codes that the NDI configuration is
// read into, and the NDI source finder. Each logs its
// call with the tag "seam".
#pragma once
#include <cstdint>

enum ndi_transmit_protocol_e {
    NDI_TRANSMIT_PROTOCOL_RUDP = 0,
    NDI_TRANSMIT_PROTOCOL_TCP = 1,
    NDI_TRANSMIT_PROTOCOL_UDP = 2,
    NDI_TRANSMIT_PROTOCOL_MULTICAST = 3,
};

// Built for real: the SRT threads and the multicast sinks.
#include "stream/ts_output.h"

// The URL of the first discovered NDI source whose name begins with `name`, copied into url
// (cleared over its whole size) when it fits; 0 whether or not one matched, -1 without a name
// or buffer.
int get_find_src_url_for_name(const char *name, char *url, int size);

// Test hooks: a source the finder has "discovered"; the sources forgotten.
void seam_stream_add_ndi_source(const char *name, const char *url);
void seam_stream_reset(void);

// NDI: the sender with its threads and sinks (0, non-zero on failure), its stop, the thread
// that restarts it once DHCP completed, and the key-frame check of the frame pump (the
// answer of the sender's key-frame question, -1 for a codec other than 1 H.264 or 3 H.265).
int start_ndi(void);
void stop_ndi(void);
void *check_ndi_dhcp_state_thread(void *arg);
int ndi_check_h264_h265_idr_frame(int stream, int codec, const uint8_t *frame);
int seam_ndi_start_count(void); // test hook: start_ndi calls so far

// Thread body of the RTMP links (log and return).
void *rtmps_main(void *arg);
