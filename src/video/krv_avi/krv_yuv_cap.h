// YUV capture of a source buffer and the JPEG snapshot: the driver's descriptor of the
// buffer's current picture, a DMA copy into one of two capture slots (anonymous driver
// memory mapped by the process), and from there a JPEG file (libjpeg) or a raw YUV file.
//
// Slot 0 serves snapshots and the USB device's raw frames, slot 1 captures that are not
// saved. Each slot is allocated on first use and kept. A capture must fit its slot: width x
// height x 1.5 bytes (x 2 for 4:2:2) within the slot's length, and no larger than the
// buffer's picture; a larger one is refused before anything is copied.
#pragma once
#include "iav_api_yuv.h"

#include <cstdint>

#define KRV_CAP_SLOT_SIZE 0x500000 // 5 MiB
#define KRV_CAP_CHROMA_SIZE 4194304
#define KRV_SNAPSHOT_TMP_JPG "/dev/jpeg/snapshot_tmp.jpg"
#define KRV_SNAPSHOT_JPG "/dev/jpeg/snapshot.jpg"

// Output formats of a capture (the requested one and the one written).
enum krv_yuv_out_format {
    KRV_YUV_AUTO = -1,
    KRV_YUV420_PLANAR_UV = 0, // planar 4:2:0, U then V
    KRV_YUV420_PLANAR_VU = 1,
    KRV_YUV420_AS_IS = 2, // interleaved as delivered
    KRV_YUV422_PLANAR_UV = 3,
    KRV_YUV422_PLANAR_VU = 4,
    KRV_YUV422_AS_IS = 5,
    KRV_YUV444_PLANAR = 6,
};

// A capture request.
struct cap_info {
    int format;     // krv_yuv_out_format
    int buf_id;     // source buffer
    char path[64];  // without extension
    int jpeg;       // 1: write a JPEG
    int quality;    // JPEG quality 0..100
    int width;      // the region copied, from the picture's top-left corner
    int height;
};

// The written format for a requested one and the descriptor's layout (-1 for an unknown
// source layout), and the bytes that format needs (0: none, which refuses a slot).
int resolve_yuv_format(int requested, const iav_yuv_desc *desc);
uint64_t calc_yuv_buffer_size(int format, const iav_yuv_desc *desc);

// 0 when the driver previews or encodes, else -1.
int check_state(void);
// Capture set-up: the driver must preview or encode; a chroma work buffer of `chroma_size`
// bytes (0: the built-in 4 MiB) filled with 1. 0 or -1.
int krv_cap_pre_operation(int chroma_size);
// Releases both slots and the chroma buffer; returns 0.
int krv_cap_unint_operation(void);
// Opens /dev/iav and sets up the capture: 0 or -1.
int krv_cap_yuv_init(void);

// Copies the buffer's current picture into slot 0 (save 1, which then writes the file the
// request names) or slot 1. Returns (uint8_t *)-1 for a null request, else the slot's
// mapped address (null while the slot has not been made), whether or not the capture
// worked; `status`, when given, gets 0 when the picture was copied (and saved) and -1 when not.
uint8_t *krv_cap_yuv_data(cap_info *info, int save, int *status = nullptr);
// One picture of the buffer into slot 0 at size {width, height}: 0 or -1 (USB raw video).
int krv_cap_one_yuv(int buf_id, const int *size);
uint8_t *get_cap_yuv_addr(int slot);

// Writes slot 0's picture as a JPEG (path + ".jpg") or a raw YUV file: 0 or -1.
int krv_save_yuv_data(const char *path, int buf_id, int jpeg, const iav_yuv_desc *desc, int quality);
// Slot 0's 4:2:0 picture (luma, then interleaved chroma) as a JPEG file, then the fixed
// temporary snapshot name renamed to the finished one: 0 or -1.
int yuv420p_to_jpeg(const char *path, int width, int height, int quality);
// The same from any picture in memory, without the rename (benchmarks, tests).
int krv_nv12_to_jpeg(const char *path, const uint8_t *luma, int width, int height, int quality, bool hflip, bool vflip);
