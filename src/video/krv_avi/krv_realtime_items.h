// Stream settings the IAV driver accepts while streams run: the frame-rate factor with its
// update mode and absolute rate, frame-sync processing, forced IDR frames, QP-limit updates,
// frame triggering and items 0x1007 and 0x100E. Each works on the streams of its own mask;
// every function returns 0 or -1 (after perror with the failing request's name).
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// Per stream [encode fps, vin fps]: the stream encodes at canvas rate x [0] / [1].
extern uint32_t framerate_factor[IAV_MAX_ENCODE_STREAMS][2];
extern uint32_t frame_factor_mask;
extern uint32_t fps_update_mask;
extern uint8_t fps_update_next_gop[IAV_MAX_ENCODE_STREAMS]; // 0 current GOP, 1 next GOP
extern uint8_t abs_fps_enable[IAV_MAX_ENCODE_STREAMS];
extern uint32_t abs_fps_enable_map; // bit i: abs_fps_enable[i] is present
extern uint32_t abs_fps[IAV_MAX_ENCODE_STREAMS];
extern uint32_t abs_fps_map;
extern uint32_t force_idr_mask;
extern uint32_t frame_sync_mask;
extern uint32_t qp_update_mask;
extern uint32_t item_07_mask;
extern uint32_t item_0e_mask;
extern uint32_t frame_trigger_mask;

// QP update: the value bytes in presence order (pairs min, max for I, P, B, C, D and Q;
// then adapt_qp, i/p/q/b/c_qp_reduce, skip_flag, skip_flag_mode, log_q_num_minus_1), the
// 16-bit max_i_size_KB, and 16 presence bytes (entry k for presence number k + 1).
struct qp_update_settings_t {
    uint8_t value[21];
    uint16_t max_i_size_KB;
    uint8_t present[16];
};
extern qp_update_settings_t qp_update_settings[IAV_MAX_ENCODE_STREAMS];

// Item 0x100E: six 16-bit values; presence 1 -> value 0, 2 -> value 1, 3 -> values 2 and 3,
// 4 -> values 4 and 5.
struct item_0e_settings_t {
    uint16_t value[6];
    uint8_t present[4];
};
extern item_0e_settings_t item_0e_settings[IAV_MAX_ENCODE_STREAMS];

struct frame_trigger_settings_t {
    uint8_t enable, enable_present;
    uint8_t repeat, repeat_present;
    uint8_t number, number_present;
};
extern frame_trigger_settings_t frame_trigger_settings[IAV_MAX_ENCODE_STREAMS];

int set_frame_factor(void);
uint32_t get_canvas_fps(const iav_canvas_cfg *canvas, int high_precision);
int set_frame_sync(void);
int get_stream_codec_type(int stream);
int force_idr(int stream);
int force_idr_all(void);
int update_qp_settings(int stream);
int update_qp_settings_all(void);
int set_h264_item_07(int stream);
int set_h264_item_07_all(void);
int set_h26x_item_0e(int stream);
int set_h26x_item_0e_all(void);
int set_frame_trigger(void);
