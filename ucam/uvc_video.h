// Frames into the gadget driver's V4L2 output buffers: the buffer pool, the dequeue and queue
// steps, the ready-made senders (encoded frames, NV12, NV12 converted to YUY2), the generic
// senders for user-pointer buffers, and the send operations the application calls.
// Results: 0, -1, -12 null argument, -114 stream not on, -31 USB link lost.
#pragma once
#include <linux/videodev2.h>
#include <sys/time.h>

#include <cstdint>

#include "uvc.h"

struct uvc_encoded_frame_t {
    uint32_t size;
    const uint8_t *data; // H.264/H.265: begins with a 4-byte start code
    uint64_t pts;        // microseconds
};

struct uvc_raw_frame_t {
    uint32_t format; // 1 = NV12; anything else is refused
    uint16_t width;  // the UVC width rounded up to a multiple of 16
    uint16_t height;
    const uint8_t *data; // luma, then interleaved chroma (width x height / 2)
};

enum { UVC_RAW_NV12 = 1 };

struct uvc_send_ops_t {
    int (*send_encode)(uvc_dev_t *dev, uint32_t chn, uint32_t fcc, uvc_encoded_frame_t *frame);
    int (*send_yuy2)(uvc_dev_t *dev, uvc_raw_frame_t *frame);
    int (*send_nv12)(uvc_dev_t *dev, uvc_raw_frame_t *frame);
    int (*send_extern)(uvc_dev_t *dev, void *a, void *b);
};

struct uvc_used_t {
    uint32_t index;
    uint32_t bytes;
};

// Copy function of uvc_send_stream_extern_cp: fills the payload, sets bytesused, 0 on success.
typedef int (*uvc_extern_copy_t)(void *ctx, uvc_dev_t *dev, void *payload, v4l2_buffer *buf);

int uvc_video_reqbufs(uvc_dev_t *dev, uint32_t count);
int uvc_send_stream_ops_int(uvc_dev_t *dev);
int uvc_set_send_ops(uvc_dev_t *dev, const uvc_send_ops_t *ops);
int uvc_call_send_encode(uvc_dev_t *dev, uint32_t chn, uint32_t fcc, uvc_encoded_frame_t *frame);
int uvc_call_send_yuy2(uvc_dev_t *dev, uvc_raw_frame_t *frame);
int uvc_call_send_nv12(uvc_dev_t *dev, uvc_raw_frame_t *frame);
int uvc_call_send_extern(uvc_dev_t *dev, void *a, void *b);

int uvc_video_dqbuf_lock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf, void **payload);
int uvc_video_qbuf_lock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf);
int uvc_video_dqbuf_nolock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf, void **payload);
int uvc_video_qbuf_nolock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf);
int memcpy_and_qbuf(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf, void *dst, const void *src,
                    uint32_t length, int queue, uvc_used_t *used);

int raze_send_stream_encode(uvc_dev_t *dev, uint32_t chn, uint32_t fcc, uvc_encoded_frame_t *frame);
int raze_send_stream_yuy2_mmap(uvc_dev_t *dev, uvc_raw_frame_t *frame);
int raze_send_stream_nv12_mmap(uvc_dev_t *dev, uvc_raw_frame_t *frame);
int uvc_send_stream(uvc_dev_t *dev, uint32_t chn, const void *data, uint32_t length, uint64_t pts);
int uvc_send_stream_extern_cp(uvc_dev_t *dev, uint32_t chn, void *ctx, uvc_extern_copy_t copy,
                              uint64_t pts);

int UVC_NV12ToYUY2(const uint8_t *y, int y_stride, const uint8_t *uv, int uv_stride, uint8_t *dst,
                   int dst_stride, int width, int height);
int uvc_us_to_timeval(uint64_t us, struct timeval *out);

// The SVC prefix-NAL insertion (no sender uses it): returns the new length, or -1.
int uvc_h264_insert_prefix_nal(const uint8_t *in, uint32_t length, uint8_t *out, uint32_t cap);
void uvc_forget_send_ops(const uvc_dev_t *dev);
