// Seam: audio capture, until that subsystem is built. The audio source is a stand-in: a
// 1 kHz sine test tone, encoded as the settings ask (AAC-LC in ADTS frames of 1024 samples at
// the configured sample rate and bit rate, or G.711 A-law at 8 kHz in frames of 320 samples
// when the audio encoding is 19), paced by the wall clock.
#pragma once
#include <cstdint>

struct audio_frame_t;

// Builds the encoder from the audio settings and starts the clock of the tone: 0, or -1 when
// the encoder cannot be opened.
int KRV_AUDIO_START(void);
// The next frame when its time has come: 0 frame ready (sequence numbers from 0), 1 none yet
// (or audio not started), negative on error.
int krv_acc_read(audio_frame_t *frame);
void krv_acc_uninit(void);

// Test hooks: the next `count` reads return `result` (a negative error code); whether audio runs.
void seam_audio_inject_error(int count, int result);
int seam_audio_started(void);
