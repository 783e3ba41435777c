// Module util_h26x_high_seiTimeCode_function: a time-of-day timecode per video stream,
// advanced one frame per access unit, kept in step with the system clock, and written as a
// complete SEI NAL unit: H.264 picture timing (payload type 1) or H.265 time code
// (payload type 136). The caller splices the unit into the access unit.
#pragma once
#include "util_h26x_base_function.h"

#include <sys/time.h>

#include <cstdint>
#include <ctime>

struct h26x_sei_timing_t;

// Called once at init and then on every running frame in place of the built-in H.264
// delay step; it may change any field of the record.
typedef void (*h26x_sei_setTimeCode_callback_t)(h26x_sei_timing_t *phst);

struct h26x_sei_timing_cfg_t {
    int32_t enable;       // 0 switches the clock timestamp off
    int32_t frame_rate;   // frames per second times 100 (2500, 2997, 5994...)
    uint32_t reserved;    // carried, never read
    int32_t codec;        // 264 or 265; anything else never starts
    int32_t drift_correct; // exactly 1 runs the drift check
    // H.264 field lengths, each written in (value + 1) modulo 256 bits (255 gives 0 bits).
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length_minus1;
    uint64_t first_check; // frame count of the first drift check; 0 never checks
    h26x_sei_setTimeCode_callback_t setTimeCode_callback;
};

// H.264 picture timing, one clock timestamp (H.264 Annex D names).
struct h264_sei_pic_timing_t {
    uint32_t cpb_removal_delay;
    uint32_t dpb_output_delay;
    uint8_t pic_struct;
    uint8_t clock_timestamp_flag;
    uint8_t ct_type;
    uint8_t nuit_field_based_flag;
    uint8_t counting_type;
    uint8_t full_timestamp_flag;
    uint8_t discontinuity_flag;
    uint8_t cnt_dropped_flag;
    uint8_t n_frames;
    uint8_t seconds_value;
    uint8_t minutes_value;
    uint8_t hours_value;
    int32_t time_offset;
};

// H.265 time code, one clock timestamp (H.265 Annex D names).
struct h265_sei_time_code_t {
    uint8_t num_clock_ts;
    uint8_t clock_timestamp_flag;
    uint8_t units_field_based_flag;
    uint8_t counting_type;
    uint8_t full_timestamp_flag;
    uint8_t discontinuity_flag;
    uint8_t cnt_dropped_flag;
    uint16_t n_frames;
    uint8_t seconds_value;
    uint8_t minutes_value;
    uint8_t hours_value;
    uint8_t time_offset_length;
    int32_t time_offset_value;
};

enum { H26X_SEI_NOT_STARTED = -1, H26X_SEI_STARTED = 0, H26X_SEI_RUNNING = 1 };

struct h26x_sei_timing_t {
    h26x_sei_timing_cfg_t cfg;
    int32_t state;    // -1 not started, 0 started on this frame, 1 running
    int32_t idr_flag; // the current access unit holds a key picture or parameter sets
    h264_sei_pic_timing_t h264;
    h265_sei_time_code_t h265;
    uint8_t data[64]; // the last built SEI NAL unit, start code included
    int32_t len;
    struct timeval tv_ref;  // drift reference (wall clock), zero until the first drift step
    uint64_t frames;        // frames counted since the reference
    uint64_t next_check;    // frame count of the next drift check
};

struct h26x_sei_timing_list_t {
    h26x_sei_timing_t *phst; // owned
    int32_t num;
};

struct util_h26x_seiTimeCode_ops_t {
    int32_t (*Func_h26x_high_sei_video_fill_timecode_function)(h26x_sei_timing_t *phst);
    int32_t (*Func_h26x_high_sei_timing_nframes_start_function)(h26x_sei_timing_t *phst,
                                                                const h26x_frame_buf_info_t *phfbi);
    int32_t (*Func_h26x_high_sei_timing_init_list_function)(h26x_sei_timing_list_t *phstList,
                                                            const h26x_sei_timing_cfg_t *phstcp, int32_t max);
    int32_t (*Func_h26x_high_sei_timing_exit_list_function)(h26x_sei_timing_list_t *phstList);
};

extern const util_h26x_seiTimeCode_ops_t util_h26x_seiTimeCode_ops;

// The clocks the module reads: local time with microseconds (the library's local-time
// operation) for the sync, and the wall clock for the drift check. Tests and tools replace
// them; null restores the real one.
typedef int32_t (*h26x_sei_localtime_fn)(struct tm *tm, int32_t *usec);
typedef void (*h26x_sei_wallclock_fn)(struct timeval *tv);
void util_h26x_sei_set_clock(h26x_sei_localtime_fn local, h26x_sei_wallclock_fn wall);
