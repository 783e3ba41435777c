// The outer interface of the dual-microphone speech processor: plain functions over one
// process-wide processor, the block adapter that turns blocks of any accepted length into the
// processor's 480-sample blocks and back, and the voice and direction query.
// All functions are called from one thread; nothing is locked.
#pragma once

#include <cstdint>

// Creates and builds the processor when none exists; the argument is ignored.
void ssp_create(void* unused);
void ssp_destroy(void);
const char* ssp_get_version_tag(void);
// ssp_query(which, 0, 0.6).
float ssp_get_doa(int32_t which);
// 0.0 without a processor; which 1: 1.0 when speechProb > threshold; which 0: the angle of
// test beam `row` in degrees; any other which: 0.0.
float ssp_query(int32_t which, int32_t row, float threshold);
void ssp_set_agc_level_mode(int32_t v);
void ssp_set_agc_mode(int32_t v);
void ssp_set_mode_words(int16_t a, int16_t b, int16_t c);
void ssp_set_ns_mode(int32_t v);
// mics: n samples of microphone 0 then n of microphone 1; ref, out: n samples.
// n (1024 or a multiple of 240, 1..14400) on success, -1 on refusal. Lengths other than
// 240..1024 and 1440 are processed in 240-sample pieces.
int ssp_process_block(const int16_t* mics, const int16_t* ref, int16_t* out, int n);
// Filters the samples in place and updates the far-end flag from the last reference block.
void ssp_prefilter_block(int16_t* samples, int count);

// Test views of the interface state.
bool ssp_exists(void);
int ssp_far_end_flag(void);
int ssp_far_end_hold(void);
int ssp_output_backlog(void);
// Output samples dropped because lengths mixed at random overfilled the output FIFO (it keeps
// the newest 2048).
int ssp_output_dropped(void);
// The processor (null without one), for tests.
struct SSP_Processor;
SSP_Processor* ssp_processor(void);
// Tests: sets the reference block the far-end check measures.
void ssp_set_reference_block(const float* ref480);
// Tests: empties the accumulators, the output FIFO, the far-end state and the prefilter
// (nothing in the camera resets them).
void ssp_clear_buffers(void);
