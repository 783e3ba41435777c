// Seam: what the configuration readers and re-readers take from the stream output subsystem,
// until it is built: the NDI sender's transmit-protocol codes that the NDI configuration is
// read into, the SRT threads, the multicast sinks and the NDI source finder; and the RTSP
// server's SET_PARAMETER (declared with the server's methods), answered 501 until encoder
// control over RTSP is built. Each logs its call with the tag "seam".
#pragma once
#include <cstdint>

enum ndi_transmit_protocol_e {
    NDI_TRANSMIT_PROTOCOL_RUDP = 0,
    NDI_TRANSMIT_PROTOCOL_TCP = 1,
    NDI_TRANSMIT_PROTOCOL_UDP = 2,
    NDI_TRANSMIT_PROTOCOL_MULTICAST = 3,
};

// SRT threads: each sets its own run flag to 1 when it starts and ends once the flag is 0.
void set_srtserver_running(int32_t running);
void set_srtclient_running(int32_t running);
void set_srtrendezvous_running(int32_t running);
void *srtserver_main(void *arg);      // listener
void *srtclient_main(void *arg);      // caller
void *srt_rendezvous_main(void *arg); // rendezvous

// RTP-TS multicast sinks of both streams: start waits 10 s, then creates them (main stream to
// the port, sub stream to the port plus 2); 0 when both were created, -1 when a sink already
// exists or a stream is MJPEG. stop destroys them; -1 when there is none.
int start_mcast(const char *addr, int32_t port);
int stop_mcast(void);

// The URL of the first discovered NDI source whose name begins with `name`, copied into url
// (cleared over its whole size) when it fits; 0 whether or not one matched, -1 without a name
// or buffer.
int get_find_src_url_for_name(const char *name, char *url, int size);

// Test hooks: a source the finder has "discovered"; every SRT thread told to end and the
// sinks and sources forgotten.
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
