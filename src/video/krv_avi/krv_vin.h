// Video input and system resource set-up: the input options that the plan prepares and the
// requests that put them into the driver (mode, mirror, frame rate), the system resource
// (limits, canvases, debug fields), the pyramid and the channel's input window.
//
// Every function returns 0 or -1; a failed driver request prints its name with the system
// error text (perror) and makes the function return -1 at once.
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// ---- input options (cleared by krv_reset_avi_param) ----
struct vin_options_t {
    int mode;               // IAV video-mode code
    int framerate_flag;     // 1 once krv_init_vin ran
    int32_t frame_period;   // ticks of the 512 MHz clock, 0 = the sensor's choice
    int bits;               // 10, 12, 0 = sensor default
    // Never set in this system: always 0.
    int source_id, hdr_mode, fps_milli, reserved_word, status_bit, mode_flags;
};
extern vin_options_t vin_options;
extern int vin_flag; // 1 once krv_init_vin ran: the input-related resource rules apply

// The mirror: kept over bring-ups (the plan sets a board default once, flips change it).
extern int vin_mirror_pending; // 1: sent before the input is initialised
extern int vin_mirror_pattern;
extern int vin_bayer_pattern; // 255

int krv_init_vin(const char *mode_name, uint32_t fps_code, int bits);
int set_vin_mode(int vsrc, int mode, int hdr_mode, uint32_t fps_milli, const char *calib_file);
int init_vin(int vsrc, int mode);
int set_vin_fps(int vsrc);
int set_vin_mirror(int vsrc);
int check_vin_source_info(int vsrc);
int load_vin_calib_data(int vsrc, const char *file);
int lookup_vin_mode(const char *name); // the code, or -1 ("vin mode '%s' not found\n")
// The frame period of an input rate code (Data model table; signed 32-bit arithmetic).
int32_t vin_rate_code_period(uint32_t fps_code);
// The rate in thousandths of a frame period, into *out when given and as "%.3f" (or "AUTO"
// for period 0) into text (16 bytes).
void format_vin_fps(uint32_t period, uint32_t *out, char *text);
void print_vin_video_info(int vsrc, const iav_vin_video_info *info, int query);
// Offered but called by no part of the system.
const char *vin_mode_name(int code, char *text, int size);
int set_vin_stream_mode(int vsrc);
int vin_precheck_stub(void);
int parse_buffer_type(const char *text);
int convert_vsrc_fps(int rate, int high_precision, uint32_t *period);

// ---- resource options (cleared by krv_reset_avi_param) ----
// Fields of the resource record this system can set, each a value with its set flag.
struct resource_options_t {
    krv_opt vcap_statistics;  // bit 22 of the word at 32
    krv_opt flag_10_11;       // bits 10..11 of the flag word at 12
    krv_opt precise_sync;     // bit 9 of the flag word
    krv_opt extra_raw_buf;    // byte at 32
    krv_opt debug_11_13;      // bits 11..13 of the debug word at 3316 (enable bit 7 at 3312)
    krv_opt hx3_chan;         // the HX3-related channel option: not 1 sets bit 6 at +156
    uint32_t stream_limit_mask;
    krv_opt2 stream_limit[IAV_MAX_ENCODE_STREAMS]; // maximum width, height
    // Never set in this system.
    krv_opt max_num_encode, enc_dummy_latency, dsp_api_thread_freq, me0_scale, vout0_bit, vout1_bit,
        vsync_loss_dummy, dynamic_slice;
    krv_opt debug_stitching, debug_chroma_radius, debug_bit9, debug_bit10, debug_vp_dram_priority,
        debug_vsync_loss_time, debug_hevc_high_dram, debug_seq_reset_idle;
    struct {
        krv_opt byte_m, fast_seek, two_ref, svct_layers, ltrs, codec_option, mv_stat, pic_stat, enc_src_map;
    } stream[IAV_MAX_ENCODE_STREAMS];
};
extern resource_options_t resource_options;
// The multi-channel configuration-file variant (never set in this system) and its file.
extern int resource_cfg_flag;
extern char resource_cfg_file[256];

// The input and memory-layout set-up from a multi-channel configuration file: that variant is
// not offered, so both print "get resource config from file(%s) error" and return -1.
int init_vin_from_resource_cfg(void);
int setup_mem_layout_from_resource_cfg(void);
int get_system_resource(iav_system_resource *res);
int setup_resource_limit(void);
int setup_custom_pyramid(void);
int krv_setup_pyramid_cfg(void);
int reset_chan_input_window(int chan);
void set_dual_vo_flag(int value);
int get_dual_vo_flag(void);

void set_option_bit(uint32_t *mask, int bit);
int test_option_bit(uint32_t mask, int bit);
