// The NDI frame senders of the fan-out: H.264 and H.265 access units of streams 0 and 1
// become whole compressed frames (with the stream's parameter sets as extra data on key
// frames), AAC frames lose their ADTS header; and the key-frame check the frame pump runs
// after each video frame.
#pragma once
#include "stream/myrtp.h"

// Size of the alternating frame buffers of each stream.
#define NDI_IDR_BUF_SIZE 3145728
#define NDI_P_BUF_SIZE 1048576

// 0 always: a frame that does not fit its buffer is logged and dropped.
int send_h264_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_h265_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink);
int send_aac_frame_ndi(audio_frame_t *frame, ndi_sink_t *sink);

// Codec 1 H.264 or 3 H.265: asks the encoder for one IDR frame while a receiver needs one
// (at most one request until the stream's next parameter-set frame); the answer of
// get_ndi_need_iframe_flag_ext, or -1 for another codec.
int ndi_check_h264_h265_idr_frame(int stream, int codec, const uint8_t *frame);
int krv_force_idr_frame_control(int stream, int h265);
