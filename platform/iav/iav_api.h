// The request interface of the SoC video driver (/dev/iav) as camcored uses it: request
// codes, driver states and the records the requests carry, laid out at the driver's byte
// offsets (little-endian). Written from what the pipeline relies on; fields the pipeline
// never touches are kept as raw bytes of the right size.
#pragma once
#include "iav_ioc.h"

#include <cstddef>
#include <cstdint>

#define IAV_MAX_ENCODE_STREAMS 13
#define IAV_MAX_CANVAS 12
#define IAV_STREAM_ITEM_DATA_SIZE 528

// ---- driver and stream states ----

enum iav_state_e {
    IAV_STATE_INIT = -1,
    IAV_STATE_IDLE = 0,
    IAV_STATE_PREVIEW = 1,
    IAV_STATE_ENCODING = 2,
};

enum iav_stream_state_e {
    IAV_STREAM_STATE_IDLE = 0,
    IAV_STREAM_STATE_STARTING = 1,
    IAV_STREAM_STATE_ENCODING = 2,
    IAV_STREAM_STATE_STOPPING = 3,
    IAV_STREAM_STATE_INVALID = 255,
};

enum iav_stream_type_e {
    IAV_STREAM_TYPE_NONE = 0,
    IAV_STREAM_TYPE_H264 = 1,
    IAV_STREAM_TYPE_MJPEG = 2,
    IAV_STREAM_TYPE_H265 = 3,
};

// ---- stream items (IAV_IOC_GET/SET_STREAM_CONFIG) ----
// Items below 0x1000 belong to every codec; 0x1000 to 0x1FFF are H.264 items, the same
// items of an H.265 stream are 0x2000 higher, and MJPEG items start at 0x2000.
#define IAV_H265_ITEM_OFFSET 0x2000u

enum iav_stream_item_e : uint32_t {
    IAV_ITEM_FORMAT = 0,
    IAV_ITEM_FRAME_FACTOR = 1,
    IAV_ITEM_CHROMA_FORMAT = 3,
    IAV_ITEM_DUMMY_LATENCY = 4,
    IAV_ITEM_CUSTOM_SEI = 5,
    IAV_ITEM_MANUAL_PTS = 9,
    IAV_ITEM_FRAME_TRIGGER = 10,
    IAV_ITEM_H264_GOP = 0x1000,
    IAV_ITEM_H264_RATE_CONTROL = 0x1001,
    IAV_ITEM_H264_FORCE_IDR = 0x1002,
    IAV_ITEM_H264_QP_VALUES = 0x1004,
    IAV_ITEM_H264_ITEM_07 = 0x1007,
    IAV_ITEM_H264_FRAME_DROP = 0x1008,
    IAV_ITEM_H264_ABS_BR = 0x1009,
    IAV_ITEM_H264_SLICES = 0x100A,
    IAV_ITEM_H264_PSKIP = 0x100C,
    IAV_ITEM_H264_SAR = 0x100D,
    IAV_ITEM_H264_ITEM_0E = 0x100E,
    IAV_ITEM_H264_FAST_SEEK = 0x100F,
    IAV_ITEM_H264_ZMV_THRESHOLD = 0x1011,
    IAV_ITEM_H264_ONE_FRM_QP = 0x1013,
    IAV_ITEM_MJPEG_QUALITY = 0x2000,
    IAV_ITEM_MJPEG_FRAME_DROP = 0x2001,
    IAV_ITEM_H265_GOP = 0x3000,
    IAV_ITEM_H265_RATE_CONTROL = 0x3001,
    IAV_ITEM_H265_FORCE_IDR = 0x3002,
    IAV_ITEM_H265_MD_CATEGORY_LUT = 0x300B,
    IAV_ITEM_H265_ITEM_0E = 0x300E,
    IAV_ITEM_H265_SKIP_STRENGTH = 0x3010,
    IAV_ITEM_H265_CU_SPLIT = 0x3011,
};

// Item 0: the stream's format. Byte 23 holds bits 24..31 of the word at 20.
#define IAV_FORMAT_HFLIP 0x01u          // bit 24 of the word at 20
#define IAV_FORMAT_VFLIP 0x02u          // bit 25
#define IAV_FORMAT_ROTATE 0x04u         // bit 26
#define IAV_FORMAT_CANVAS_MAP_MODE 0x08u // bit 27: the stream takes the canvases of canvas_map
#define IAV_FORMAT_FAKE_AVG_PTS 0x10u   // bit 28
struct iav_stream_format {
    uint32_t type; // iav_stream_type_e
    uint32_t offset_x;
    uint32_t offset_y;
    uint32_t width;
    uint32_t height;
    uint16_t duration;
    uint8_t src_canvas;
    uint8_t flags; // IAV_FORMAT_*
    uint32_t word24;
    uint32_t session_id;
    uint16_t canvas_map;
    uint16_t reserved;
};

// Item 1: encode rate = canvas rate x num / den, unless an absolute rate is enabled.
#define IAV_FPS_ABS_MASK 0xFFu        // word at 8: absolute rate in frames per second
#define IAV_FPS_ABS_ENABLE (1u << 8)  // word at 8
#define IAV_FPS_UPDATE_NEXT_GOP (1u << 9)
struct iav_stream_frame_factor {
    uint32_t num;
    uint32_t den;
    uint32_t word8;
    uint32_t abs_fps_1000; // absolute rate in thousandths (high-precision resource)
};

// GOP item (0x1000 / 0x3000).
struct iav_stream_gop {
    uint32_t id;
    uint32_t N;
    uint32_t idr_interval;
    uint32_t extra;
};

// Rate-control item (0x1001 / 0x3001); the pipeline copies these 44 bytes. The word at 32
// holds b_qp_reduce (bits 0..7), c_qp_reduce (bits 8..15) and the CBR stable mode
// (bits 26..29).
#define IAV_RC_CBR_STABLE_SHIFT 26
#define IAV_RC_CBR_STABLE_MASK (0xFu << IAV_RC_CBR_STABLE_SHIFT)
struct iav_stream_rate_control {
    uint32_t word0;
    uint32_t average_bitrate; // bits per second
    uint8_t vbr_setting;
    uint8_t qp_min_on_I;
    uint8_t qp_max_on_I;
    uint8_t qp_min_on_P;
    uint8_t qp_max_on_P;
    uint8_t qp_min_on_B;
    uint8_t qp_max_on_B;
    uint8_t i_qp_reduce;
    uint8_t p_qp_reduce;
    uint8_t adapt_qp;
    uint8_t skip_flag;
    uint8_t q_qp_reduce;
    uint8_t qp_max_on_Q;
    uint8_t qp_min_on_Q;
    uint8_t log_q_skip; // bits 0..2 log_q_num_minus_1, bit 3 skip_flag_mode
    uint8_t reserved23;
    uint32_t max_i_size_KB;
    uint8_t qp_min_on_C;
    uint8_t qp_max_on_C;
    uint8_t qp_min_on_D;
    uint8_t qp_max_on_D;
    uint32_t word32;
    uint32_t reserved36[2];
};
#define IAV_RATE_CONTROL_COPY_SIZE 44

// Item 0x1004: the stream id, then four 16-bit values.
struct iav_stream_qp_values {
    uint32_t id;
    uint16_t value[4];
};

// Item 0x100A.
struct iav_stream_slices {
    uint8_t slice_num;
    uint8_t slices_per_info;
    uint16_t reserved;
};

// Item 0x100D.
struct iav_stream_sar {
    uint16_t sar_width;
    uint16_t sar_height;
};

// IAV_IOC_GET/SET_STREAM_CONFIG and the frame-sync configuration: 536 bytes.
struct iav_stream_cfg {
    uint32_t id;
    uint32_t item;
    union {
        uint8_t raw[IAV_STREAM_ITEM_DATA_SIZE];
        uint32_t words[IAV_STREAM_ITEM_DATA_SIZE / 4];
        iav_stream_format format;
        iav_stream_frame_factor frame_factor;
        iav_stream_gop gop;
        iav_stream_rate_control rc;
        iav_stream_qp_values qp_values;
        iav_stream_slices slices;
        iav_stream_sar sar;
    } arg;
};
// The word at request offset 532 (manual PTS bit 3; frame-sync mode bits 0..2).
#define IAV_STREAM_CFG_LAST_WORD ((IAV_STREAM_ITEM_DATA_SIZE / 4) - 1)

// ---- codec configurations ----

// IAV_IOC_GET/SET_H264_CONFIG and _H265_CONFIG: 48 bytes.
//   word12: bits 0..7 field-group byte, bit 8 N update mode (1 next GOP), bits 11..15
//           chroma_qp_offset (signed), bits 16..23 one_frm_qp_offset, bit 24
//           qp_smooth_enable, bits 25..27 nal_ref_idc_type
//   flags20 (the low half of the word at 20): bits 0..7 field group, bit 9
//           long_start_code, bit 10 dblk_cstm_enable, bit 11 two_ltrs_mode, bits 12..13
//           ltrs_type, bit 14 zmv enable, bit 15 two_str
//   word32: bits 0..3 dblk_alpha, 4..7 dblk_beta (signed), 8..9 dblk_filter_enable,
//           10..11 aqp_type, 12..13 WP mode, bit 14, bits 15..18 intra refresh cycle,
//           bits 24..31 zmv qp offset (signed byte 35)
struct iav_h26x_cfg {
    uint32_t id;
    uint8_t gop_model;
    uint8_t M;
    uint16_t N;
    uint8_t idr_interval;
    uint8_t profile;
    uint8_t au_type;
    uint8_t chroma_format;
    uint32_t word12;
    uint32_t word16;
    uint16_t flags20;
    uint8_t log2_num_ltrp_per_gop;
    uint8_t fast_seek_intvl;
    uint16_t value16[4];
    uint32_t word32;
    uint32_t reserved[3];
};

// IAV_IOC_GET/SET_MJPEG_CONFIG. word4: byte 4 chroma format (1 YUV420, 0 MONO), byte 5
// quality, bits 16..20 slice number.
struct iav_mjpeg_cfg {
    uint32_t id;
    uint32_t word4;
    uint32_t restart_interval;
    uint32_t reserved;
};

// ---- queries ----

enum iav_query_info_e : uint32_t {
    IAV_INFO_DRIVER = 1,
    IAV_INFO_CANVAS = 2,
    IAV_INFO_STREAM = 3,
    IAV_INFO_FRAME_FLUSH = 8,
};

// IAV_IOC_QUERY_INFO: 112 bytes.
struct iav_query_info {
    uint32_t qid;
    uint32_t reserved;
    union {
        uint32_t words[26];
        struct {
            uint32_t id;
            uint32_t state; // iav_stream_state_e
        } stream;
    } arg;
};

enum iav_query_desc_e : uint32_t {
    IAV_DESC_FRAME = 0,
    IAV_DESC_CANVAS = 6,
};

// IAV_IOC_QUERY_DESC: 1648 bytes. The frame descriptor starts at offset 8; the canvas
// query carries the canvas index in bits 1..8 of the word at 8 and returns its data from
// offset 16 on.
struct iav_frame_desc {
    uint32_t id; // in: stream id or -1 (any), out: the frame's stream
    uint32_t wait;
    uint32_t stream_type;
    uint32_t flags; // IAV_FRAME_NO_FRAME
    uint32_t reserved16[2];
    uint32_t size;
    uint32_t frame_word; // bits 16..19: the part of a sliced frame (iav_api_io.h)
    uint32_t frame_num;  // the stream's frame counter
    uint32_t pic_type;   // iav_pic_type_e
    uint32_t reserved48[2];
    uint64_t pts; // 90 kHz
    uint64_t reserved56;
    uint64_t data_offset;
};
struct iav_query_desc {
    uint32_t qid;
    uint32_t reserved;
    union {
        uint8_t raw[1640];
        uint32_t words[410];
        iav_frame_desc frame;
    } arg;
};
#define IAV_DESC_CANVAS_ID_SHIFT 1
#define IAV_DESC_CANVAS_ID_MASK (0xFFu << IAV_DESC_CANVAS_ID_SHIFT)
#define IAV_DESC_CANVAS_SYNC_WORD 7 // arg.words index of the u32 at request offset 36

// IAV_IOC_APPLY_FRAME_SYNC_PROC: 112 bytes. word4: bits 0..15 stream map, bit 16 set.
struct iav_apply_frame_sync {
    uint32_t desc_word;
    uint32_t word4;
    uint32_t reserved[26];
};
#define IAV_FRAME_SYNC_APPLY_FLAG (1u << 16)

// ---- system resource ----

// A canvas of the system resource: 48 bytes.
#define IAV_CANVAS_EXCLUDE_FPS_SUM (1u << 18) // word at 32
#define IAV_CANVAS_OUT_ID 0x01u               // out13: the output the canvas feeds
#define IAV_CANVAS_OUT_FLAG 0x02u
#define IAV_CANVAS_YUV_DRAM_DISABLED 0x40u    // flags15
enum iav_canvas_type_e { IAV_CANVAS_TYPE_OFF = 0, IAV_CANVAS_TYPE_ENCODE = 1, IAV_CANVAS_TYPE_PREVIEW = 2 };
struct iav_canvas_cfg {
    uint32_t width;
    uint32_t height;
    uint32_t type; // iav_canvas_type_e
    uint8_t byte12;
    uint8_t out13;
    uint8_t fps;     // integer frame rate, 0 = the input's rate
    uint8_t flags15; // bits 1..4 a 4-bit value, bit 6 YUV DRAM disabled
    uint8_t raw16[16];
    uint32_t word32; // byte 32, and bit 18
    uint8_t raw36[8];
    uint32_t fps_1000;
};

// Per-stream limits of the system resource: 32 bytes.
struct iav_stream_limit {
    uint32_t max_width;
    uint32_t max_height;
    uint8_t raw8[8];
    uint32_t word16; // byte M, bit 8 fast seek, 9 two refs, 10..11 SVCT layers - 1, 12 LTRs - 1,
                     // 13..15 codec option, 16 MV statistics, 23 picture statistics
    uint16_t enc_src_map;
    uint8_t raw22[10];
};

// A channel of the system resource: 188 bytes.
#define IAV_MAX_SRC_BUFFERS 6
#define IAV_CHAN_HX3_BIT (1u << 6) // flags156
#define IAV_CHAN_ROTATE_BIT (1u << 19) // flags156: the channel's picture is rotated by 90 degrees
struct iav_chan_cfg {
    uint8_t vsrc_id;
    uint8_t raw1[27];
    struct {
        uint32_t width;
        uint32_t height;
    } max_buf[IAV_MAX_SRC_BUFFERS];
    uint8_t raw76[80];
    uint32_t flags156; // bits 1..3 a 3-bit field, bit 6 HX3, bit 19 rotate
    uint8_t raw160[12];
    uint32_t word172;
    uint8_t raw176[4];
    uint32_t word180; // bits 4..15 a 12-bit field
    uint8_t raw184[4];
};

#define IAV_RESOURCE_PRECISE_SYNC (1u << 9)        // flag word at 12
#define IAV_RESOURCE_HIGH_PRECISION_FPS (1u << 8)  // flag word at 12
// Byte 15 (bits 24..31 of the flag word at 12): the encode-from-memory switches; the
// encoder then takes its pictures from memory (IAV_IOC_SET_RAW_ENCODE), not from the input.
#define IAV_RESOURCE_ENC_FROM_MEMORY 0x48u
#define IAV_RESOURCE_VCAP_STATISTICS (1u << 22)    // word at 32 (byte 0: extra raw buffers)
#define IAV_RESOURCE_ENCODE_MODE_CURRENT 255
#define IAV_RESOURCE_LOW_DELAY_OFFSET 616 // a 64-bit word (channel 0 +152)
#define IAV_RESOURCE_LOW_DELAY_BIT 38
#define IAV_MAX_CHANNELS 2
// IAV_IOC_GET/SET_SYSTEM_RESOURCE: 3320 bytes.
struct iav_system_resource {
    uint8_t encode_mode; // in: the mode asked about, 255 the current one
    uint8_t max_num_encode;
    uint8_t max_num_canvas;
    uint8_t chan_num;
    uint8_t raw4[8];
    uint32_t flags;
    uint8_t raw16[14];
    uint16_t enc_dummy_latency;
    uint32_t word32;
    uint8_t raw36[12];
    iav_stream_limit stream[IAV_MAX_ENCODE_STREAMS];
    iav_chan_cfg chan[IAV_MAX_CHANNELS];
    uint8_t raw840[1880];
    iav_canvas_cfg canvas[IAV_MAX_CANVAS];
    uint8_t raw3296[16];
    uint32_t debug_enable;  // 3312
    uint32_t debug_options; // 3316
};

// ---- video input, capture, board extensions ----

// IAV_IOC_VIN_SET_FPS / IAV_IOC_VIN_GET_FPS: the frame period in ticks of a 512 MHz clock.
struct iav_vin_fps {
    uint32_t vsrc_id;
    uint32_t fps;
    uint32_t reserved;
};

// IAV_IOC_SET_VCAP_CFG.
#define IAV_VCAP_CHANNELS 7
struct iav_vcap_cfg {
    uint32_t cid;
    uint32_t chan_map;
    uint32_t value[8];
};

// IAV_IOC_CUSTOM_CMDS: 36 bytes, read and filled in place.
struct iav_custom_cmd {
    uint32_t cmd;
    uint8_t data[32];
};

// IAV_IOC_ENTER_IDLE: the flag word (bit 0) followed by the DSP boot parameters; a
// parameter counts only when its bit is set in `present`.
enum iav_boot_param_e {
    IAV_BOOT_VOUT_PROFILE = 0,
    IAV_BOOT_VOUT_UNDERFLOW_PREVENTION,
    IAV_BOOT_VOUT0_ROTATE,
    IAV_BOOT_VOUT1_ROTATE,
    IAV_BOOT_DEBUG_CHIP_ID,
    IAV_BOOT_DSP_PRIVATE_DRAM,
    IAV_BOOT_DSP_MAX_FB_NUM,
    IAV_BOOT_OSD_PROFILE,
    IAV_BOOT_VOUT_BACK_PRESSURE_MARGIN,
    IAV_BOOT_SYNC_FIRST_VOUT_FRAME_MODE,
    IAV_BOOT_BSH_NO_RESET,
    IAV_BOOT_PARAMS
};
struct iav_enter_idle {
    uint32_t flags;
    uint32_t present; // bit per iav_boot_param_e
    uint32_t value[IAV_BOOT_PARAMS];
    uint32_t reserved[30 - IAV_BOOT_PARAMS];
};

static_assert(sizeof(iav_stream_format) == 36 && offsetof(iav_stream_format, src_canvas) == 22 &&
              offsetof(iav_stream_format, session_id) == 28 && offsetof(iav_stream_format, canvas_map) == 32);
static_assert(sizeof(iav_stream_rate_control) == 44 && offsetof(iav_stream_rate_control, qp_min_on_Q) == 21 &&
              offsetof(iav_stream_rate_control, max_i_size_KB) == 24 &&
              offsetof(iav_stream_rate_control, word32) == 32);
static_assert(sizeof(iav_stream_cfg) == 536);
static_assert(sizeof(iav_h26x_cfg) == 48 && offsetof(iav_h26x_cfg, word12) == 12 &&
              offsetof(iav_h26x_cfg, fast_seek_intvl) == 23 && offsetof(iav_h26x_cfg, word32) == 32);
static_assert(sizeof(iav_query_info) == 112);
static_assert(sizeof(iav_query_desc) == 1648 && offsetof(iav_query_desc, arg) + offsetof(iav_frame_desc, pts) == 56 &&
              offsetof(iav_query_desc, arg) + offsetof(iav_frame_desc, data_offset) == 72 &&
              offsetof(iav_query_desc, arg) + offsetof(iav_frame_desc, frame_word) == 36);
static_assert(sizeof(iav_apply_frame_sync) == 112);
static_assert(sizeof(iav_canvas_cfg) == 48 && offsetof(iav_canvas_cfg, word32) == 32 &&
              offsetof(iav_canvas_cfg, fps_1000) == 44);
static_assert(sizeof(iav_stream_limit) == 32 && sizeof(iav_chan_cfg) == 188 &&
              offsetof(iav_chan_cfg, flags156) == 156 && offsetof(iav_chan_cfg, word180) == 180);
static_assert(sizeof(iav_system_resource) == 3320 && offsetof(iav_system_resource, flags) == 12 &&
              offsetof(iav_system_resource, word32) == 32 && offsetof(iav_system_resource, stream) == 48 &&
              offsetof(iav_system_resource, chan) == 464 && offsetof(iav_system_resource, canvas) == 2720 &&
              offsetof(iav_system_resource, debug_enable) == 3312);
static_assert(sizeof(iav_enter_idle) == 128);
static_assert(sizeof(iav_custom_cmd) == 36);
static_assert(sizeof(iav_vin_fps) == 12 && sizeof(iav_vcap_cfg) == 40);

#include "iav_api_decode.h"
#include "iav_api_io.h"
#include "iav_api_osd.h"
