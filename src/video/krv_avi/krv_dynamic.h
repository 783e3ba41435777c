// Encoder changes at the driver level: a stream's GOP, QP limits, rate control with bit rate
// and frame rate while it runs; the real-time change sequence; and the preparation of a
// stream of the plan (stream_para_t) into the per-stream encode settings.
//
// Streams by index: 0 main (letter A), 1 sub (B); the preparation takes A to E. Every
// function returns 0 or -1 (after its log line); nothing written to the driver is undone.
#pragma once
#include "video/krv_avi/krv_avi_plan.h"

#include <cstdint>

// The stream krv_stream_init_param prepares (-1 after a bad letter).
extern int krv_current_stream;

int krv_dynamic_set_gop(int stream, int n);
int krv_dynamic_set_rcModeIPQP(int stream, int iMin, int iMax, int pMin, int pMax);
// rcMode 0 CBR, 1 VBR; kbps in kbit/s; reserved selects the QP rule of CBR (1 on the live path).
int krv_dynamic_set_rcModeBitrate(int stream, int rcMode, int kbps, int reserved);
int krv_dynamic_set_framerate(int stream, int fps);
int do_real_time_change(void);
// vin_fps: the input rate, or the codes 65536 (29.97 family) and 65537 (59.94 family).
int krv_stream_init_param(stream_para_t para, uint32_t vin_fps);

// The SEI timecode mode (0..3, 2 inserts the timecode): handed to the encoder as every
// stream's au_type, and read by the timecode writer of the stream senders.
int set_sei_timecode_mode(int mode); // 0, or -1 (nothing stored) outside 0..3
int get_sei_timecode_mode(void);
