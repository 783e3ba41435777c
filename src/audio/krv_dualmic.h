// Dual-microphone analysis of the audio path: while audio tracking is on, every frame the
// encoder pump takes is split into its two microphones, which go to the speech processor and,
// decimated to 16 kHz, to the noise-suppression library. They yield a voice probability and
// a direction of arrival, which feed a short direction history and an optional debug line on
// the OSD. The frame itself is never changed. Used from the pump thread only.
#pragma once

#include <cstdint>

struct audio_frame_t;

// Analyses one ring frame of `channels` interleaved channels at `rate` Hz. Frames that are
// not two-channel 48 kHz (G.711's one-channel 8 kHz capture) are skipped: 1; analysed: 0.
int dual_mic_analysis(const audio_frame_t *frame, int channels, unsigned rate);
// Closes the raw microphone dumps (the capture thread calls it when it ends).
void dual_mic_close_dumps(void);

int32_t *doa_history_get(void);
int32_t doa_history_count(void);
void doa_history_set_count(int32_t count);

// The steps, visible to the tests.
void doa_history_push(float angle);
// The angle that step 7 makes of the speech flag, the voice probability and the direction.
float dual_mic_angle(float speechFlag, float vadProb, float direction);
void set_vad_prob(float prob);
float get_vad_prob(void);
// Samples 0, 3, 6... of `in` (count / 3 of them) into `out`.
void decimate_by_3(const int16_t *in, int16_t *out, int count);
// Whether the first dual-microphone frame has run the initialisation.
bool dual_mic_initialised(void);
// Frames analysed since the start of the process.
int dual_mic_frames(void);
