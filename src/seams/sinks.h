// Seam: the USB device's frame hand-over, whose consumer is not built yet. It logs its first
// call with the tag "seam" and returns -1 (nothing was sent).
#pragma once
#include "stream/myrtp.h"

// Built for real: the RTMP senders and link, the RTMP audio adapters.
#include "stream/rtmp/rtmp_link.h"
#include "stream/rtmp_audio.h"

// Built for real: the RTP-TS multicast and MPEG-TS over SRT senders and the multicast module.
#include "stream/ts_output.h"

// Built for real: the NDI senders.
#include "stream/ndi/ndi_frames.h"

// USB device.
int send_pack2usb(int slot, venc_frame_desc_t *frame);
