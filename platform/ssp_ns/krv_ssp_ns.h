// The noise-suppression library the dual-microphone analysis calls: 320 samples at 16 kHz in,
// a voice probability out. This stand-in is a voice detector: the energy of the speech band
// (300..3400 Hz) against a tracked noise floor, mapped to 0..1; the output samples are the
// input samples unchanged.
#pragma once

#include <cstdint>

// A new detector; null when memory is short.
void *krv_ssp_ns_init_api(void);
// in and out: count samples (320); *prob receives the voice probability. 0, or -1 for a null
// argument or a count that is not positive.
int krv_ssp_ns_process(const int16_t *in, int16_t *out, float *prob, int count, void *handle);
// Releases a detector (the camera keeps its one for the life of the process).
void krv_ssp_ns_release(void *handle);
