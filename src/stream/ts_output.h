// The transport-stream outputs: the per-frame senders and audio adapters of the multicast
// RTP-TS and SRT sinks, the multicast module (both streams as RTP-TS to a multicast group)
// and the SRT threads (listener, caller, rendezvous) that carry the main stream as MPEG-TS.
#pragma once
#include "stream/myrtp.h"

#include <cstdint>

// Per-frame senders (0, or -1 when the muxer failed, which it does not).
int send_h264_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink);
int send_h265_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink);
int send_h264_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink);
int send_h265_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink);
// Audio adapters.
int send_aac_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink);
int send_g711a_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink);
int send_aac_frame_tsudp(int slot, audio_frame_t *frame, srt_sink_t *sink);
// The 90 kHz step an RTP-TS AAC frame adds (2090 x 4 then 2089 at 44100 Hz).
uint32_t rtpts_aac_increment(void);
void ts_send_reset(void); // test hook

// Multicast: start waits 10 s, then creates the main stream's sinks (port) and the sub
// stream's (port + 2), also for a stream that is MJPEG now (it is sent once a live change makes
// it H.264 or H.265); 0, or -1 when a sink exists already or cannot be made. stop destroys every sink: 0 when all four existed, else -1.
int start_mcast(const char *addr, int32_t port);
int start_mcast_sub(const char *addr, int32_t port);
int stop_mcast(void);
void set_mcast_asink(int stream, stream_sink_t *sink);
// Debug writers (nothing calls them): append to /mnt/usb/demo.ts (0, or -1 when it cannot be
// opened); write to /nfsroot/TS.h264, truncated at the first call and kept open (bytes
// written, or -1 when it cannot be opened).
int save_ts_to_file(const void *data, int len);
int save_ts_to_nfs(const void *data, int len);
// A destroyed TS sink must no longer be the muxer's "most recent" sink of its stream.
void ts_mux_forget_sink(int slot, const void *sink);

// SRT threads: each raises its own run flag when it starts and ends once the flag is 0.
void set_srtserver_running(int32_t running);
void set_srtclient_running(int32_t running);
void set_srtrendezvous_running(int32_t running);
void *srtserver_main(void *arg);      // listener
void *srtclient_main(void *arg);      // caller
void *srt_rendezvous_main(void *arg); // rendezvous
int socket_resolver(const char *host, char out[16]);
// The wait before a caller or rendezvous tries again after `failures` attempts in a row that
// did not connect (each already took the library's connect time-out): 0 for none, then 1 s
// doubling to at most 16 s, so that a peer that is down for long is not asked several times a
// second and one that comes back is reached within 16 s.
int srt_retry_delay_ms(int failures);
