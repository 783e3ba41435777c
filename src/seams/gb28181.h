// Seam: the GB/T 28181 device client, until that subsystem is built. The media senders count
// what they are given so tests can follow the frame pump.
#pragma once
#include <cstdint>

// Reads the GB/T 28181 parameters and starts its supervisor thread (logs only).
void start_gb28181(void);
// One video frame of a stream as MPEG-PS over RTP to each active media connection; 0.
int SendVideoMedia(int stream, uint64_t pts, const uint8_t *data, int size);
// One audio frame with its 90 kHz time stamp; 0.
int SendAudioMedia(int stream, uint32_t timestamp, const uint8_t *data, int len);

// Test hooks: frames given so far, the last audio time stamp, and all back to zero.
int seam_gb28181_video_frames(void);
int seam_gb28181_audio_frames(void);
uint32_t seam_gb28181_last_audio_ts(void);
void seam_gb28181_reset(void);
