// Seam: the senders of the sink kinds whose consumers are not built yet (RTMP links, RTP-TS multicast, SRT, NDI, WebSocket), the USB device's frame hand-over, the
// MP4 recorder's queue and the multicast module's audio sink record. Each logs its first call
// with the tag "seam" and returns 0 (a frame counts as sent).
#pragma once
#include "stream/myrtp.h"

// RTMP links; the teardown destroys both sinks of a link and frees it.
int send_h264_pack_rtmpclient(venc_frame_desc_t *frame, rtmp_sink_t *sink);
int send_aac_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink);
int send_g711a_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink);
int rtmp_link_teardown(int stream, void *link);

// RTP-TS multicast.
int send_h264_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink);
int send_h265_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink);
int send_aac_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink);
int send_g711a_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink);
void set_mcast_asink(int stream, stream_sink_t *sink);

// MPEG-TS over SRT.
int send_h264_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink);
int send_h265_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink);
int send_aac_frame_tsudp(int slot, audio_frame_t *frame, srt_sink_t *sink);

// NDI.
int send_h264_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_h265_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_aac_frame_ndi(audio_frame_t *frame, ndi_sink_t *sink);

// USB device and MP4 recorder.
int send_pack2usb(int slot, venc_frame_desc_t *frame);
int saving_mp4_video(venc_frame_desc_t *frame);
int saving_mp4_audio(audio_frame_t *frame);
