// What the fan-out calls of the stream outputs outside the sink layer; all of it is built now,
// so this header only gathers their headers for the callers that still include it.
#pragma once
#include "stream/myrtp.h"

// Built for real: the RTMP senders and link, the RTMP audio adapters.
#include "stream/rtmp/rtmp_link.h"
#include "stream/rtmp_audio.h"

// Built for real: the RTP-TS multicast and MPEG-TS over SRT senders and the multicast module.
#include "stream/ts_output.h"

// Built for real: the NDI senders.
#include "stream/ndi/ndi_frames.h"

// Built for real: the USB device's frame hand-over.
#include "usb/ucam_file.h"
