// The run record of zindrel and the per-stream option records filled from its command line.
#pragma once
#include "iav_api_decode.h"

#include <cstdint>
#include <cstdio>

#define ZINDREL_MAX_STREAMS 13
#define ZINDREL_MAX_RUN_STREAMS 3
#define ZINDREL_INPUT_FILE_SIZE 512
#define ZINDREL_MAX_FRAMES 98

// The decode step's context (one static instance inside transcode_params_t).
struct decoder_ctx_t {
    FILE *input_file;
    uint8_t *read_buffer;
    uint32_t read_buffer_size;
    uint32_t clip_width;
    uint32_t clip_height;
    uint8_t *bsb_start;
    uint8_t *bsb_end;
};

struct transcode_params_t {
    uint32_t frame_count;
    // IAV_IOC_ENTER_DECODE_MODE record, at the driver's byte offsets.
    uint8_t decode_mode[IAV_DECODE_MODE_SIZE];
    uint32_t frame_rate_den; // 300
    uint8_t gop_m;           // 1
    uint8_t gop_n;           // 30
    uint8_t decoder_type;    // 3 H.264, 4 H.265
    uint8_t decoder_id;
    int debug_log;
    int stream_count;
    int input_file_given;
    char input_file[ZINDREL_INPUT_FILE_SIZE];
    uint32_t encode_fps;
    uint8_t *bsb_map;
    uint32_t bsb_map_size;
    uint8_t buffer_type; // 0 high memory, 1 anonymous (CMA) memory part
    uint64_t buffer_addr;
    uint32_t buffer_size;
    uint32_t clip_width;
    uint32_t clip_height;
    uint32_t clip_pitch;
    decoder_ctx_t decoder;
};

struct stream_format_opts_t {
    uint32_t codec; // 1 H.264, 2 MJPEG, 3 H.265
    uint32_t codec_given;
    uint32_t width;
    uint32_t height;
    uint32_t size_given;
};

// The first thirteen knobs: values, then their given flags; every later knob: value, flag.
struct stream_encode_opts_t {
    int32_t gop_m;
    int32_t gop_n;
    int32_t n_update_mode;
    int32_t idr_interval;
    int32_t gop_structure;
    int32_t rc_mode;
    int32_t bitrate;
    int32_t vbr_min_bitrate;
    int32_t vbr_max_bitrate;
    int32_t cbr_stable_br_adjust;
    int32_t deblocking_alpha;
    int32_t deblocking_beta;
    int32_t deblocking_enable;
    uint32_t gop_m_given;
    uint32_t gop_n_given;
    uint32_t n_update_mode_given;
    uint32_t idr_interval_given;
    uint32_t gop_structure_given;
    uint32_t rc_mode_given;
    uint32_t bitrate_given;
    uint32_t vbr_min_bitrate_given;
    uint32_t vbr_max_bitrate_given;
    uint32_t cbr_stable_br_adjust_given;
    uint32_t deblocking_alpha_given;
    uint32_t deblocking_beta_given;
    uint32_t deblocking_enable_given;
    int32_t profile;
    uint32_t profile_given;
    int32_t zmv_threshold_enable;
    uint32_t zmv_threshold_enable_given;
    int32_t zmv_qp_offset;
    uint32_t zmv_qp_offset_given;
    int32_t long_start_code;
    uint32_t long_start_code_given;
    int32_t au_type;
    uint32_t au_type_given;
    int32_t abs_br;
    uint32_t abs_br_given;
    int32_t slice_num;
    uint32_t slice_num_given;
    int32_t slices_per_info;
    uint32_t slices_per_info_given;
    int32_t lt_type;
    uint32_t lt_type_given;
    int32_t log2_num_ltrp_per_gop;
    uint32_t log2_num_ltrp_per_gop_given;
    int32_t two_lt_ref_mode;
    uint32_t two_lt_ref_mode_given;
    int32_t two_st_ref;
    uint32_t two_st_ref_given;
    int32_t aqp_type;
    uint32_t aqp_type_given;
    int32_t dummy_latency;
    uint32_t dummy_latency_given;
    int32_t wp_mode;
    uint32_t wp_mode_given;
    int32_t skip_strength;
    uint32_t skip_strength_given;
    int32_t chroma_qp_offset;
    uint32_t chroma_qp_offset_given;
    int32_t svc_extension;
    uint32_t svc_extension_given;
    int32_t mjpeg_quality;
    uint32_t mjpeg_quality_given;
    int32_t restart_interval;
    uint32_t restart_interval_given;
    int32_t jpeg_slices;
    uint32_t jpeg_slices_given;
};

// QP limits: min/max pairs of I, P, B, C, D and Q frames, then the reductions.
enum { QP_FRAME_I, QP_FRAME_P, QP_FRAME_B, QP_FRAME_C, QP_FRAME_D, QP_FRAME_Q, QP_FRAME_TYPES };
struct stream_qp_opts_t {
    uint8_t qp_min[QP_FRAME_TYPES];
    uint8_t qp_max[QP_FRAME_TYPES];
    uint8_t adapt_qp;
    uint8_t i_qp_reduce;
    uint8_t p_qp_reduce;
    uint8_t q_qp_reduce;
    uint8_t b_qp_reduce;
    uint8_t c_qp_reduce;
    uint8_t log_q_num_minus_1;
    uint16_t max_i_size_KB;
    uint8_t qp_given[QP_FRAME_TYPES];
    uint8_t adapt_qp_given;
    uint8_t i_qp_reduce_given;
    uint8_t p_qp_reduce_given;
    uint8_t q_qp_reduce_given;
    uint8_t b_qp_reduce_given;
    uint8_t c_qp_reduce_given;
    uint8_t log_q_num_minus_1_given;
    uint8_t max_i_size_KB_given;
};

struct stream_wp_opts_t {
    uint16_t wp_enable;
    uint16_t luma_log2_weight_denom;
    int16_t luma_weight[2];
    int16_t luma_offset[2];
    uint8_t wp_enable_given;
    uint8_t luma_log2_weight_denom_given;
    uint8_t luma_weight_given;
    uint8_t luma_offset_given;
};

struct value_opt_t {
    int32_t value;
    uint32_t given;
};

// The tool state: one run record, the option records of the 13 streams and their masks.
extern transcode_params_t g_params;
extern stream_format_opts_t g_format_opts[ZINDREL_MAX_STREAMS];
extern stream_encode_opts_t g_encode_opts[ZINDREL_MAX_STREAMS];
extern stream_qp_opts_t g_qp_opts[ZINDREL_MAX_STREAMS];
extern stream_wp_opts_t g_wp_opts[ZINDREL_MAX_STREAMS];
extern value_opt_t g_max_gop_m[ZINDREL_MAX_STREAMS];
extern value_opt_t g_max_num_ltrs_minus_1[ZINDREL_MAX_STREAMS];
extern uint32_t format_mask;
extern uint32_t encode_mask;
extern uint32_t qp_mask;
extern int current_stream;
extern int iav_fd;

// Zeroes the run record and the option state and sets the decode run's constants.
void zindrel_reset_state();
