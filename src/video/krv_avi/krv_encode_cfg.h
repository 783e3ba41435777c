// Encoder stream configuration: the per-stream encode settings (each a value with a set
// flag), the stream masks that select the streams of each pass, and the passes that turn
// them into the IAV driver's stream configuration.
//
// Streams are 0..12 (letter 'A' + index); a mask has bit i for stream i. Every function
// returns 0 or -1; a failed driver request prints its name through perror, a refused
// setting prints its message on standard output. Nothing is undone on a failure.
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// ---- format settings (item 0) ----
struct krv_opt16 {
    uint16_t value;
    uint16_t set;
};

struct encode_format_settings_t {
    krv_opt type;          // iav_stream_type_e
    krv_opt2 size;         // width, height
    krv_opt2 offset;       // x, y
    krv_opt source_canvas; // canvas index
    krv_opt canvas_map;    // bit per canvas
    krv_opt hflip;
    krv_opt vflip;
    krv_opt rotate;
    krv_opt16 duration;
    krv_opt word24;
    krv_opt session_id;
    krv_opt fake_avg_pts;
};

// ---- codec settings ----
struct h26x_field_group_t {
    int32_t byte12;  // config byte 12
    int32_t bits2_3; // flags of the word at 20, bits 2..3
    int32_t bits0_1; // bits 0..1
    int32_t bits4_7; // bits 4..7
    uint32_t word16; // config u32 at 16
    uint32_t set;
};

struct h26x_pskip_t {
    int32_t type; // 1 repeat
    int32_t num;
    int32_t mode; // 1 inverted
    uint32_t set;
};

struct h26x_md_lut_t {
    uint8_t entry[8];
    uint32_t set;
};

struct h26x_codec_settings_t {
    krv_opt gop_M;
    krv_opt gop_N;
    krv_opt gop_extra;
    krv_opt idr_interval;
    krv_opt gop_model;
    krv_opt rc_mode;     // 0 CBR, 1 VBR, 2 CBR-quality, 3 VBR-quality
    krv_opt cbr_bitrate; // bits per second
    krv_opt2 vbr_bitrate; // [0] input of the QP table, [1] the average bit rate sent
    krv_opt cbr_stable_mode;
    krv_opt dblk_alpha;
    krv_opt dblk_beta;
    krv_opt dblk_filter_enable;
    krv_opt chroma_format; // 0 YUV420, 1 MONO
    krv_opt profile;       // 1 main, 2 high
    krv_opt intra_refresh_cycle;
    krv_opt zmv_enable;
    krv_opt zmv_qp_offset;
    krv_opt fast_seek_intvl;
    krv_opt2 frame_drop; // repeat, number
    krv_opt value16[4];
    krv_opt long_start_code;
    krv_opt au_type;
    h26x_field_group_t field_group;
    krv_opt abs_br_flag;
    krv_opt slice_num;
    krv_opt slices_per_info;
    h26x_md_lut_t md_category_lut;
    h26x_pskip_t pskip;
    krv_opt2 sar; // width, height
    krv_opt ltrs_type;
    krv_opt log2_num_ltrp_per_gop;
    krv_opt two_ltrs_mode;
    krv_opt two_str;
    krv_opt aqp_type;
    krv_opt dummy_latency;
    krv_opt wp_mode;
    krv_opt skip_strength;
    krv_opt cu_split[5];
    krv_opt chroma_qp_offset;
    krv_opt one_frm_qp_offset;
    krv_opt qp_smooth;
    krv_opt word32_bit14;
    krv_opt nal_ref_idc_type;
};

struct mjpeg_codec_settings_t {
    krv_opt quality; // 1..100
    krv_opt chroma_format;
    krv_opt2 frame_drop; // repeat, number
    krv_opt restart_interval;
    krv_opt slice_num;
};

struct encode_codec_settings_t {
    h26x_codec_settings_t h26x;
    mjpeg_codec_settings_t mjpeg;
};

extern encode_format_settings_t encode_format_settings[IAV_MAX_ENCODE_STREAMS];
extern encode_codec_settings_t encode_codec_settings[IAV_MAX_ENCODE_STREAMS];
extern uint32_t encode_format_mask;
extern uint32_t encode_config_mask;
extern uint32_t manual_arm_pts_mask;
extern uint8_t manual_arm_pts[IAV_MAX_ENCODE_STREAMS]; // bit 0: the stream's manual-PTS switch

// Clears both settings tables (every flag off); the masks stay.
void encode_settings_reset(void);

int config_encode_format(void);
int config_encode_streams(void);
int config_h26x_encode(int stream, const iav_stream_format *format);
int config_mjpeg_encode(int stream);
int set_manual_arm_pts(int stream);
int check_stream_profile(int stream);
// The target quantiser for a bit rate (bits/s) and picture size (width x height); codec 1
// selects the H.264 table, any other the H.265 table.
int h26x_calc_target_qp(int codec, uint32_t bitrate, uint32_t pixels);

// ---- shared by the passes ----
// The state of one stream (query 3) into *state: 0, or -1 after perror.
int krv_query_stream_state(int stream, uint32_t *state);
// Reads or writes one item of a stream.
int krv_get_stream_item(int stream, uint32_t item, iav_stream_cfg *cfg);
int krv_set_stream_item(iav_stream_cfg *cfg);
// Writes an item from an all-zero data block filled by the caller.
iav_stream_cfg krv_zero_item(int stream, uint32_t item);
