// G.711 sample conversion (ITU-T G.711 A-law and mu-law) for the audio encoder.
#pragma once
#include <cstdint>

#define KRV_G711_ALAW 1
#define KRV_G711_ULAW 2

// One byte per 16-bit sample (length / 2 samples): the number of samples written, 0 for a
// type other than A-law or mu-law, -1 for a missing buffer or a length of 0 or less.
int krv_g711_encode(const int16_t *pcm, uint8_t *out, int pcm_bytes, int type);
// One 16-bit sample per byte: the PCM length in bytes (2 x count), 0 for another type, -1
// for a missing buffer.
int krv_g711_decode(const uint8_t *g711, int16_t *out, int count, int type);

uint8_t linear_to_alaw(int16_t pcm);
int16_t alaw_to_linear(uint8_t a);
uint8_t linear_to_ulaw(int16_t pcm);
int16_t ulaw_to_linear(uint8_t u);
uint8_t alaw_to_ulaw(uint8_t a);
uint8_t ulaw_to_alaw(uint8_t u);
