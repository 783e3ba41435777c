// The stream hooks of the USB device: a stream-on from the host rebuilds the camera's main
// encoder stream for the committed format and size; the encoder hooks of the UVC 1.5 encoding
// unit and the H.264 extension unit are mostly accepted without change.
#pragma once
#include <linux/videodev2.h>

#include <cstdint>

// The fourcc of the frame-based H.265 format the gadget library offers.
#define UVC_FCC_H265 v4l2_fourcc('H', '2', '6', '5')

// The fourcc the host committed for stream 0 or 1 (0 before the first stream-on).
uint32_t uvc_app_get_fcc(int stream);
// 1 while the application has the stream on.
int uvc_app_stream_on(int stream);
// Tests: both streams off, no committed format.
void uvc_app_stream_forget(void);
