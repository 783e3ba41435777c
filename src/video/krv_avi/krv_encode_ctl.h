// The encoder's control surface towards the rest of camcored: stream set-up once the
// pipeline is in preview, encode start and stop, key-frame requests, the bitstream buffer
// mapping and the frame fetch of the frame pump.
//
// Frame data is never copied here: a descriptor gives the frame's offset from the mapped
// base, and consumers read the frame there (the mapping is twice the buffer's length, so a
// frame that runs past the end of the buffer reads as one piece).
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// The driver's frame-descriptor query record (IAV_IOC_QUERY_DESC). The fields the system
// reads are in .arg.frame: id (the frame's stream), stream_type (1 H.264, 2 MJPEG, 3 H.265),
// flags (IAV_FRAME_NO_FRAME: no frame, skip it), size, frame_word (bits 16..19: the part of a
// sliced frame), pts (90 kHz) and data_offset (from the mapped base). The caller sets
// .arg.frame.wait (the frame pump sets 1: the query waits a few milliseconds for a frame).
typedef iav_query_desc venc_frame_desc_t;

// 0; -1 when the encode format or the real-time change failed; -2 when the codec
// configuration failed.
int krv_encode_set_up(void);
int krv_start_encode(void);
int krv_stop_all_encode(void);
int krv_stop_encode(uint32_t mask);
// One key frame on a stream: item 0x1002 (codec 0, H.264) or 0x3002 (non-zero, H.265).
int krv_force_idr_frame(int stream, int codec);
// Maps the bitstream buffer (twice its length, read-only): the base, or null.
uint8_t *krv_map_bsb(void);
uint32_t krv_get_bsb_length(void); // the buffer's length (0 before the mapping)
// 0 a descriptor was filled (any stream), 1 no frame ready, -1 error.
int krv_get_a_frame(venc_frame_desc_t *desc);
// As krv_get_a_frame for one stream; -1 also when no frame is ready.
int krv_get_a_frame_special(venc_frame_desc_t *desc, int stream);

// Offered but called by no part of the system.
int krv_flush_frame_desc(void);
void krv_change_source_size(int chan, int buf, int width, int height);
int get_last_encoding_stream(void);
int krv_stop_one_stream(int stream);
// The canvas frame rate setter (krv_canvas.h) under the encoder control's name.
void set_canvas_framerate_wrap(int canvas, int fps);
