// The WebSocket sinks: the live H.264 and MJPEG/snapshot sinks of the live-view clients, whose
// senders pass each frame unchanged to the client as one binary message, and the older RTP
// variant (RTP packets with the interleaved "$" framing inside binary messages).
#pragma once
#include "stream/myrtp.h"

#include <sys/uio.h>

// Live sinks; the destructor takes both kinds (0, or -1 for a null sink).
stream_sink_t *sdk_create_h264_websocketsink_type(int sock, int stream, int client_type);
stream_sink_t *sdk_create_mjpeg_websocketsink_type(int sock, int stream, int client_type);
int sdk_destroy_websocketsink(stream_sink_t *sink);

// Live senders; each returns 0 (the frame writer's result is not passed on). A client whose
// send queue stays full for krv_peer_stall_limit_ms is let go: one line, and its connection
// is shut down (its client thread then tears it down).
int send_h264_pack_websocket(venc_frame_desc_t *frame, ws_sink_t *sink);
int send_mjpeg_pack_websocket(int slot, venc_frame_desc_t *frame, ws_sink_t *sink);
int send_snap_mjpeg_pack_websocket(int slot, const uint8_t *jpeg, int len, ws_sink_t *sink);
// A frame of a codec the sink's view cannot carry (its stream changed while the client
// watched): the first such frame sends the client a close frame saying why and shuts the
// connection down (its client thread then tears it down); the frame itself is not sent. 0.
int ws_close_uncarried(ws_sink_t *sink, const char *why);

// RTP variant. Its senders drop a frame (-1) when the client's send queue is over the limit or
// a message cannot be sent within WS_SEND_TIMEOUT_MS; a message cut short shuts the connection
// down.
#define WS_RTP_VIDEO_SSRC 0x289acf6bu
#define WS_RTP_AUDIO_SSRC 0x289acf6cu
stream_sink_t *sdk_create_websocketsink(int sock, int stream);
stream_sink_t *sdk_create_websocket_audiosink(int sock, int stream);
int send_aac_frame_websocket(audio_frame_t *frame, ws_rtp_sink_t *sink);
// One NAL unit given without its start code: 0 sent or skipped, -1 failed.
int iovec_send_h264_pack_websocket(int type, int len, uint32_t ts, const iovec *iov, int count, ws_rtp_sink_t *sink);
int send_h264_pack_websocket_rtp(ws_rtp_sink_t *sink, venc_frame_desc_t *frame);
