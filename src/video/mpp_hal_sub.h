// The encoder frame pump and the media threads. One thread, AVencProc, reads one audio frame
// and one video frame descriptor per pass and hands them to the fan-out (myrtp.h), the
// GB/T 28181 sender and the NDI key-frame check. On the way it counts frames per stream (the
// RTP time stamps derive from the counts), captures each stream's parameter sets with their
// base64 texts for the SDP, and runs a QP governor for a very high main-stream bit rate.
//
// The control word and the stores below are plain data written by the pump and read without
// a lock by the senders and the RTSP workers.
#pragma once
#include "video/krv_avi/krv_encode_ctl.h" // venc_frame_desc_t

#include <cstdint>

extern uint8_t *bsb_base; // the mapped bitstream buffer (set by the media start)

// ---- pump control ----
extern int g_VAencProc_Status; // 0 run; 1 re-arm the parameter-set capture, then run; 2 paused
extern int g_VAencProc_Start;  // 1 once the pump runs
void *AVencProc(void *arg);
void pause_VAencProc(void);
void resume_VAencProc(void);
// Ends the pump and waits up to timeout_ms for it to leave (a pass may wait for a frame).
// 0 once no pump runs, -1 when one is still inside. A pump started later does not run.
int AVencProc_stop(int timeout_ms);

// ---- frame counters and parameter-set store ----
extern int venc_frame_count[4];
#define VENC_PARAM_SET_MAX 128
extern int enable_get_h264_header[2];
extern int enable_get_h265_header[2];
extern uint8_t venc_vps[2][VENC_PARAM_SET_MAX], venc_sps[2][VENC_PARAM_SET_MAX], venc_pps[2][VENC_PARAM_SET_MAX];
extern uint16_t venc_vps_len[2], venc_sps_len[2], venc_pps_len[2];
extern char vps_base64[2][VENC_PARAM_SET_MAX], sps_base64[2][VENC_PARAM_SET_MAX], pps_base64[2][VENC_PARAM_SET_MAX];
extern char profile_level_id[2][8];

int get_h264_sps_pps(int stream, const uint8_t *data, int size);
int get_h265_vps_sps_pps(int stream, const uint8_t *data, int size);
int rtsp_get_h264_sps_pps(int stream);
int rtsp_get_h265_vps_sps_pps(int stream);
int sprop_base64_encode(char *out, const uint8_t *in, int len);
int venc_qp_governor(int size);
void printEncodeFpsNum(int stream);
void printAudioEncodeFpsNum(uint32_t seq);
// Whether the audio rate report is on (its flag file, looked at once a second).
bool audio_encode_fps_report_on(void);

// ---- one pass and its test hooks ----
struct audio_frame_t;
// One pass of the pump: one audio read and one video descriptor.
void AVencProc_pass(audio_frame_t *audio, venc_frame_desc_t *desc);
// Where the pump takes its video descriptors (krv_get_a_frame unless a test puts its own).
typedef int (*venc_frame_source_t)(venc_frame_desc_t *desc);
void set_venc_frame_source(venc_frame_source_t source);
// Test hook: counters, parameter sets, texts, governor and pump state as at process start.
void mpp_hal_sub_reset(void);
// The governor's current QP ceiling (test hook).
int venc_qp_governor_ceiling(void);
