// NAL scanning, the SEI timecode and the stream dumps of the stream senders.
//
// - h26x_split_nalu lists the NAL units of one H.264 or H.265 access unit (4-byte start
//   codes only) and can drop or merge SEI and delimiter units.
// - The timecode stamps frames with the local wall-clock time: the H.264 picture-timing SEI
//   (payload type 1) or the H.265 time-code SEI (payload type 136), with SMPTE drop-frame
//   counting at 29.97 and 59.94 frames/s and a periodic correction against the clock. The
//   senders insert it only while the SEI timecode mode (krv_dynamic.h) is 2.
// - Dumps of stream data into files under /dev, 20 MiB each.
#pragma once
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"

#include <sys/time.h>

#include <cstdint>

// ---- NAL list ----
#define NALU_LIST_MAX 10
struct nalu_entry_t {
    int32_t offset; // of the unit's start code
    int32_t header; // the byte after the start code
    int32_t size;   // up to the next unit (the last one to the end of the buffer)
};
struct nalu_ctrl_t {
    int32_t count; // out
    int32_t mode;  // in: 0..3 H.264, 16..19 H.265
};
struct nalu_list_t {
    nalu_entry_t nalu[NALU_LIST_MAX];
    nalu_ctrl_t ctrl;
};

int h26x_split_nalu(const uint8_t *data, int len, nalu_list_t *list);
int get_h264_frame_buf_info_quick_function(const uint8_t *data, int len, nalu_list_t *list);
int get_h265_frame_buf_info_quick_function(const uint8_t *data, int len, nalu_list_t *list);

// ---- timecode ----
struct h264_sei_timing_t {
    uint32_t cpb_removal_delay;
    uint32_t dpb_output_delay;
    uint32_t pic_struct : 4, clock_timestamp_flag : 1, ct_type : 2, nuit_field_based_flag : 1, counting_type : 5,
        full_timestamp_flag : 1, discontinuity_flag : 1, cnt_dropped_flag : 1, n_frames : 8;
    uint32_t seconds : 6, minutes : 6, hours : 5;
    uint32_t time_offset;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length_minus1;
};

struct h265_sei_timing_t {
    uint32_t num_clock_ts : 2, clock_timestamp_flag : 1, units_field_based_flag : 1, counting_type : 5,
        full_timestamp_flag : 1, discontinuity_flag : 1, cnt_dropped_flag : 1, n_frames : 9;
    uint32_t seconds : 6, minutes : 6, hours : 5, time_offset_length : 5;
    uint32_t time_offset_value;
};

#define SEI_TIMING_STREAMS 2
struct sei_timing_record_t {
    int codec;        // 1 H.264, 3 H.265, 0 none
    int key_frame;    // the current frame starts a GOP
    int frame_rate;   // the stream's gConfig_frameRate
    int video_format; // video_format_code of the output
    h264_sei_timing_t h264;
    h265_sei_timing_t h265;
    uint8_t sei[64]; // the last built SEI NAL unit
    int sei_len;
};
extern sei_timing_record_t sei_timing[SEI_TIMING_STREAMS];

int h26x_sei_frame_timing_update(int stream, const venc_frame_desc_t *desc);
int h26x_sei_set_timing_nframes(int stream, sei_timing_record_t *rec);
int correct_tv_sei_sync_local_time_diffence_func(int stream, sei_timing_record_t *rec);
int h26x_sei_sync_system_time(sei_timing_record_t *rec);
int h26x_sei_time_update_disabled(void);
void h26x_sei_set_local_time(const struct tm *time);

// Insertion into a copy of the access unit; *out is allocated (free with
// h26x_sei_free_buffer). The new length, 0 when nothing was inserted, -1 on failure.
int h26x_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out);
int h264_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out);
int h265_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out);
// Only the bytes that replace the unit's first SEI unit, with where those were.
int h26x_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len);
int h264_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len);
int h265_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len);
int h26x_sei_free_buffer(uint8_t *buffer);

// Builds the record's timecode SEI NAL unit into rec->sei (the encoder's picture-timing SEI
// at data[sei_offset..next_offset) gives the two H.264 delays); its length, or -1.
int h26x_sei_get_tim_buf_data(const uint8_t *data, int sei_offset, int next_offset, sei_timing_record_t *rec);
int h26x_sei_getDataFromSeiTiming(sei_timing_record_t *rec);
int readBitsToU32(const uint8_t *data, int byte, int bit, int end, int count, uint32_t *out);
void h26x_sei_analyze_tim_buf_data(const sei_timing_record_t *rec, int pos);

// ---- dumps ----
#define FW_DUMP_SLOTS 13
void save_fw_h264_stream_bySize_func(const uint8_t *data, int len, int slot);
void save_fw_sample1_stream(const uint8_t *data, int len, int limit);
void dump_main_stream_until_endflag(const uint8_t *data, int len);
void save_w_h264_stream_bySize(const uint8_t *data, int len, int limit);

// Test hooks: the wall clock the timecode reads (null: gettimeofday), and the per-stream
// sync and drift state as at start.
void sei_timing_set_clock(int (*clock)(struct timeval *tv));
void sei_timing_reset(void);
void sei_dumps_reset(void);
