// Seam: the senders of the sink kinds whose consumers are not built yet (RTMP links, NDI) and
// the USB device's frame hand-over. Each logs its first call
// with the tag "seam" and returns -1 (nothing was sent).
#pragma once
#include "stream/myrtp.h"

// RTMP links; the teardown destroys both sinks of a link and frees it.
int send_h264_pack_rtmpclient(venc_frame_desc_t *frame, rtmp_sink_t *sink);
int rtmp_link_teardown(int stream, void *link);

// Built for real: the RTMP audio adapters.
#include "stream/rtmp_audio.h"

// Built for real: the RTP-TS multicast and MPEG-TS over SRT senders and the multicast module.
#include "stream/ts_output.h"

// NDI.
int send_h264_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_h265_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_aac_frame_ndi(audio_frame_t *frame, ndi_sink_t *sink);

// USB device.
int send_pack2usb(int slot, venc_frame_desc_t *frame);
