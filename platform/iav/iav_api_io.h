// The video driver's input, output, source-buffer and bitstream requests: the records of
// the video input (VIN), the video outputs (VOUT), the pyramid, the video-proc items of the
// source buffers, the debug configuration and the bitstream-buffer partition, laid out at
// the driver's byte offsets (little-endian). Included by iav_api.h.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- video input ----

// IAV_IOC_VIN_GET_DEVINFO: source id in; name, class and decoder input type out.
#define IAV_VIN_CLASS_SENSOR 0 // lists its modes and takes a frame rate; else a video decoder
enum iav_vin_decoder_input_e {
    IAV_VIN_INPUT_CVBS = 256,
    IAV_VIN_INPUT_SVIDEO = 257,
    IAV_VIN_INPUT_YPBPR = 258,
    IAV_VIN_INPUT_HDMI = 259,
    IAV_VIN_INPUT_VGA = 260,
    IAV_VIN_INPUT_SDI = 261,
};
struct iav_vin_devinfo {
    uint32_t vsrc_id;
    uint32_t reserved;
    char name[32];
    uint32_t dev_class;
    uint32_t sub_type;
};

// IAV_IOC_VIN_GET_VIDEOINFO. The exposure kind is bits 12..15 of the word at +24 (the high
// half of byte25).
#define IAV_VIN_INFO_ACTIVE (-2)
#define IAV_VIN_INFO_DEFAULT 0
struct iav_vin_video_info {
    int32_t info_index; // -2 the active mode, 0 the default mode, else the mode asked about
    uint32_t width;
    uint32_t height;
    uint32_t fps; // frame period in ticks of the 512 MHz clock
    uint32_t reserved16;
    uint8_t format; // 0 auto, 1 interlaced, 2 progressive
    uint8_t type;
    uint8_t bits;
    uint8_t ratio;
    uint8_t system;
    uint8_t byte25;
    uint8_t reserved26;
    uint8_t hdr_mode;
    uint32_t rev;
};
// IAV_IOC_VIN_GET_VIDEOINFO: 40 bytes, {source id, the information from 4}.
struct iav_vin_videoinfo_req {
    uint32_t vsrc_id;
    iav_vin_video_info info;
    uint32_t reserved36;
};
inline uint32_t iav_vin_exposure_kind(const iav_vin_video_info &i)
{
    return i.byte25 >> 4;
}

// IAV_IOC_VIN_GET_AAAINFO: 156 bytes, what the image statistics need of the sensor.
struct iav_vin_aaa_info {
    uint32_t vsrc_id;
    uint32_t sensor_id;
    uint32_t bayer_pattern; // also the input type of the 3A
    uint8_t raw12[28];
    uint32_t hdr_mode; // 40
    uint8_t raw44[24];
    uint32_t hdr_type; // 68
    uint8_t raw72[84];
};
static_assert(sizeof(iav_vin_aaa_info) == 156, "aaa info record");

// IAV_IOC_VIN_SET_MODE.
#define IAV_VIN_MODE_AUTO 0
#define IAV_VIN_MODE_OFF 61440
#define IAV_VIN_MODE_STATUS 0x1u // flags20 bit 0; bits 1..4 the mode flags
struct iav_vin_mode {
    uint32_t vsrc_id;
    uint32_t video_mode;
    uint32_t hdr_mode;
    uint32_t bits;
    uint32_t reserved16;
    uint32_t flags20;
    uint32_t reserved24;
    uint32_t frame_period; // 0: the sensor's choice
};

// IAV_IOC_VIN_SET_MIRROR / IAV_IOC_VIN_GET_MIRROR. Pattern bit 1 mirrors horizontally,
// bit 0 vertically.
#define IAV_MIRROR_VERTICAL 0x1u
#define IAV_MIRROR_HORIZONTAL 0x2u
struct iav_vin_mirror {
    uint32_t vsrc_id;
    uint32_t pattern;
    uint32_t bayer_pattern;
};

// IAV_IOC_VIN_SET_REG: one calibration row.
struct iav_vin_reg {
    uint32_t vsrc_id;
    uint32_t addr;
    uint32_t data;
};

struct iav_vin_chip_status {
    uint32_t vsrc_id;
    uint32_t status;
};

struct iav_vin_stream_mode {
    uint32_t vsrc_id;
    uint8_t flag;
    uint8_t reserved[3];
};

// ---- video outputs ----
// Output 0 is the SDI output, output 1 the HDMI output.
#define IAV_VOUT_NUM 2

struct iav_rect {
    uint32_t x, y, width, height;
};
struct iav_point {
    uint32_t x, y;
};
struct iav_size {
    uint32_t width, height;
};

// IAV_IOC_VOUT_SET_MODE: 24 bytes. flags: bits 0..2 mode flags 0..2, bits 3..5 colour
// format (0 rgb, 1 yuv422, 2 yuv444; output type 1 only).
#define IAV_VOUT_COLOR_SHIFT 3
struct iav_vout_mode {
    uint32_t id;
    uint32_t type; // 0 SDI, 1 HDMI
    uint32_t mode;
    uint32_t interlaced;
    uint32_t fps_1000;
    uint32_t flags;
};

// IAV_IOC_VOUT_GET_PARAMS / IAV_IOC_VOUT_SET_PARAMS: 76 bytes.
#define IAV_VOUT_FLAG_VIDEO 0x1u
#define IAV_VOUT_FLIP_SHIFT 1 // 2 bits
#define IAV_VOUT_ROTATE_SHIFT 3
#define IAV_VOUT_FLAG_OSD_RESCALE 0x20u
#define IAV_VOUT_FLAG_BIT8 0x100u
struct iav_vout_params {
    uint32_t id;
    iav_rect area;
    iav_point video_offset;
    iav_size video_size;
    iav_point osd_offset;
    iav_size osd_size;
    iav_point osd_rescaler_offset;
    iav_size osd_rescaler_size;
    uint32_t reserved68;
    uint32_t flags;
};

struct iav_vout_switch {
    uint32_t id;
    uint32_t source; // 1 video on, 0 off
};

struct iav_vout_fb {
    uint32_t id;
    uint32_t fb_id;
};

// IAV_IOC_VOUT_GET_VOUTC_ID: one 32-bit word, the selector in and the output controller's
// id out.
struct iav_voutc_id {
    uint32_t value;
};

// ---- pyramid ----
// word0: bits 0..3 channel, 4 enable, 8..15 input buffer, 16..21 layer map, 22 and 23 two
// flags, 24..31 a byte.
#define IAV_PYRAMID_ENABLE (1u << 4)
#define IAV_PYRAMID_LAYERS 6
struct iav_pyramid_cfg {
    uint32_t word0;
    uint32_t word4;
    uint32_t word8;
    uint32_t word12;
    uint32_t word16;
    uint8_t byte20;
    uint8_t byte21;
    uint8_t reserved22[2];
    uint8_t layer[IAV_PYRAMID_LAYERS][16];
    uint32_t pair120[2];
};

// IAV_IOC_GET/SET_CUSTOM_PYRAMID_CFG: kept and echoed whole.
struct iav_custom_pyramid_cfg {
    uint32_t chan_id;
    uint8_t raw[124];
};

// ---- video-proc items of the source buffers ----
enum iav_video_proc_e : uint32_t {
    IAV_VIDEO_PROC_BUFFER = 0, // a source buffer's body
    IAV_VIDEO_PROC_CANVAS = 2,
    IAV_VIDEO_PROC_CANVAS_FPS = 6,
    IAV_VIDEO_PROC_RESTORE = 10, // kept and echoed (the transcode tool clears it when it ends)
};
#define IAV_NO_CANVAS 255
// 36 bytes: the window taken from the main buffer (from the input for buffer 0; width 0
// takes the whole), where the result lands and the canvas it is drawn on.
struct iav_buf_body {
    iav_rect input;
    iav_point out_offset;
    iav_size out_size;
    uint8_t canvas_id;
    uint8_t reserved[3];
};
// IAV_IOC_GET_VIDEO_PROC / IAV_IOC_CFG_VIDEO_PROC: 264 bytes.
struct iav_video_proc {
    uint32_t cid;
    uint32_t reserved;
    union {
        uint8_t raw[256];
        uint32_t words[64];
        struct {
            uint8_t chan_id;
            uint8_t pass;
            uint8_t buf_id;
            uint8_t reserved;
            iav_buf_body body;
        } buf;
    } arg;
};
// IAV_IOC_APPLY_VIDEO_PROC: 96 bytes; flag 1 applies the channels of chan_map.
struct iav_apply_video_proc {
    uint32_t flag;
    uint32_t chan_map;
    uint32_t reserved[22];
};

// IAV_IOC_QUERY_ENC_BUF_CAP: how far a source buffer can scale its input window: the
// window may be up to max_zoom_in_factor times smaller than the buffer (zoom in) and up to
// max_zoom_out_factor times larger (zoom out).
struct iav_enc_buf_cap {
    uint32_t buf_id;
    uint32_t max_zoom_in_factor;
    uint32_t max_zoom_out_factor;
    uint32_t reserved[5];
};

// ---- debug configuration ----
enum iav_debug_option_e : uint32_t {
    IAV_DEBUG_OPTION_0 = 0,
    IAV_DEBUG_AUDIT_INT = 2,
    IAV_DEBUG_AUDIT_IOCTL = 3,
    IAV_DEBUG_OPTION_4 = 4,
    IAV_DEBUG_AUDIT_YUV_DELAY = 5,
    IAV_DEBUG_AUDIT_IDSP_DROP = 6,
    IAV_DEBUG_AUDIT_ENC_DROP = 7,
    IAV_DEBUG_AUDIT_VOUT_UNDERFLOW = 8,
    IAV_DEBUG_AUDIT_ENC_SYNC_FAIL = 9,
    IAV_DEBUG_AUDIT_EIS_SYNC_FAIL = 10,
    IAV_DEBUG_OPTION_11 = 11,
    IAV_DEBUG_AUDIT_VOUT_VIN_DELAY = 12,
};
// A timing audit (interrupts, ioctls, YUV delay, VOUT-VIN delay).
struct iav_debug_audit {
    uint32_t index; // interrupt or ioctl kind, or output id
    uint32_t enable;
    uint64_t count;
    uint64_t total_us;
    uint32_t max_us;
    uint32_t min_us;
    uint32_t cur_us;
    uint32_t reserved;
};
// IAV_IOC_SET/GET_DEBUG_CONFIG: {0, option id, payload}, 64 bytes.
struct iav_debug_cfg {
    uint32_t id;
    uint32_t cid; // iav_debug_option_e
    union {
        uint8_t raw[56];
        uint32_t value;
        int32_t counts[14]; // drop and failure counts (per channel, stream or output)
        iav_debug_audit audit;
        struct {
            uint32_t value32;
            uint8_t value8;
        } option11;
    } arg;
};

// ---- bitstream buffer ----
enum iav_mem_part_e { IAV_PART_BSB = 1 };
// IAV_IOC_QUERY_MEMBLOCK: 592 bytes, zeroed. Kind 0 asks for a memory partition, whose
// record starts at 8: the partition id in, its physical address (what mmap() takes as the
// offset) and length out.
#define IAV_MEMBLOCK_PARTITION 0u
#define IAV_MEMBLOCK_SIZE 592
struct iav_querymem {
    uint32_t kind; // IAV_MEMBLOCK_PARTITION
    uint32_t reserved4;
    uint32_t mid; // iav_mem_part_e / iav_osd_part_e
    uint32_t reserved12;
    uint64_t addr;
    uint64_t length;
    uint8_t reserved32[IAV_MEMBLOCK_SIZE - 32];
};

// Frame descriptor flags (iav_frame_desc.flags) and frame word (iav_frame_desc.frame_word).
#define IAV_FRAME_NO_FRAME (1u << 3)
#define IAV_FRAME_SLICE_POS_SHIFT 16 // 0 first, 1 middle, 2 last part of a sliced frame
#define IAV_FRAME_SLICE_POS_MASK (3u << IAV_FRAME_SLICE_POS_SHIFT)
#define IAV_FRAME_SLICED (3u << 18)
enum iav_pic_type_e { IAV_PIC_IDR = 1, IAV_PIC_I = 2, IAV_PIC_P = 3, IAV_PIC_JPEG = 6 };

// QUERY_INFO query 8: words[0] frames dropped, words[3] the buffer mode (1 dual).

static_assert(sizeof(iav_vin_devinfo) == 48 && offsetof(iav_vin_devinfo, name) == 8 &&
              offsetof(iav_vin_devinfo, dev_class) == 40 && offsetof(iav_vin_devinfo, sub_type) == 44);
static_assert(sizeof(iav_voutc_id) == 4);
static_assert(sizeof(iav_querymem) == IAV_MEMBLOCK_SIZE && offsetof(iav_querymem, mid) == 8 &&
              offsetof(iav_querymem, addr) == 16 && offsetof(iav_querymem, length) == 24);
static_assert(sizeof(iav_vin_mirror) == 12 && sizeof(iav_vin_reg) == 12);
static_assert(sizeof(iav_vin_videoinfo_req) == 40 && offsetof(iav_vin_videoinfo_req, info) + offsetof(iav_vin_video_info, width) == 8 &&
              offsetof(iav_vin_videoinfo_req, info) + offsetof(iav_vin_video_info, height) == 12 && offsetof(iav_vin_video_info, format) == 20 &&
              offsetof(iav_vin_video_info, hdr_mode) == 27 && offsetof(iav_vin_video_info, rev) == 28);
static_assert(sizeof(iav_vin_mode) == 32 && offsetof(iav_vin_mode, flags20) == 20 &&
              offsetof(iav_vin_mode, frame_period) == 28);
static_assert(sizeof(iav_vout_mode) == 24 && sizeof(iav_vout_params) == 76 &&
              offsetof(iav_vout_params, video_offset) == 20 && offsetof(iav_vout_params, osd_rescaler_size) == 60 &&
              offsetof(iav_vout_params, flags) == 72);
static_assert(sizeof(iav_pyramid_cfg) == 128 && offsetof(iav_pyramid_cfg, layer) == 24 &&
              offsetof(iav_pyramid_cfg, pair120) == 120);
static_assert(sizeof(iav_buf_body) == 36 && sizeof(iav_video_proc) == 264 &&
              offsetof(iav_video_proc, arg) + offsetof(decltype(iav_video_proc::arg), buf.body) == 12);
static_assert(sizeof(iav_enc_buf_cap) == 32);
static_assert(sizeof(iav_apply_video_proc) == 96 && sizeof(iav_debug_cfg) == 64 && sizeof(iav_debug_audit) == 40);
