// Stand-in for the SoC image and 3A libraries' tuning calls. On a PC there is no image
// pipeline: every call keeps its values so that a later get returns them, records itself
// (name and arguments) in a journal that tests read back, and can be made to fail on demand.
// imgflow calls take the image channel last, ik calls first. Units are those of the real
// libraries: shutter setters take x of 1/x s, sensor shutter reads are in 1/512 000 000 s,
// gain reads carry dB in bits 24..31, AE target ratios are Q10 (1024 = 1.0).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#define IMG_MAX_EXPOSURES 4
#define IMG_AE_TILES 96
#define IMG_AE_LINES 4

struct img_shutter_info {
    uint32_t time[IMG_MAX_EXPOSURES]; // 1/512 000 000 s per exposure
};
struct img_agc_info {
    int32_t agc[IMG_MAX_EXPOSURES]; // dB << 24 per exposure
};
struct img_ae_meter_config {
    int32_t mode;
    uint8_t weight[IMG_AE_TILES]; // 12 columns by 8 rows, row by row from the top
};
struct img_ae_point {
    uint32_t shutter; // 1/512 000 000 s
    int32_t db;
    int32_t iris;
};
struct img_ae_line {
    img_ae_point start;
    img_ae_point end;
};
struct img_ae_line_config {
    int32_t anti_flicker_mode; // 0 50 Hz, 1 60 Hz
    img_ae_line line[IMG_AE_LINES];
    int32_t line_count;
    int32_t line_count2;
    uint32_t shutter_min; // shortest shutter, 1/512 000 000 s
    uint32_t shutter_max; // longest shutter
    int32_t gain_max;     // dB
    int32_t gain_min;
    int32_t slow_shutter;
};
struct img_config_info {
    int32_t exposures; // 1 linear, 2 or more HDR
};

int imgflow_set_sensor_shutter_max(uint32_t denominator, uint8_t ch);
int imgflow_set_sensor_shutter_min(uint32_t denominator, uint8_t ch);
int imgflow_get_sensor_shutter_time(img_shutter_info *out, uint8_t ch);
int imgflow_set_sensor_agc_max(int32_t db, uint8_t ch);
int imgflow_set_sensor_agc_min(int32_t db, uint8_t ch);
int imgflow_get_sensor_agc(img_agc_info *out, uint8_t ch);
int imgflow_get_sensor_agc_max(int32_t *db, uint8_t ch);
int imgflow_set_ae_status(int32_t on, uint8_t ch);
int imgflow_set_ae_auto_knee(int32_t strength, uint8_t ch);
int imgflow_set_ae_speed(int32_t speed, uint8_t ch);
int imgflow_set_ae_target_adj(int32_t adj, uint8_t ch);
int imgflow_set_ae_target_ratio(int32_t ratio, uint8_t ch);
int imgflow_get_ae_target_ratio(int32_t *ratio, uint8_t ch);
int imgflow_get_ae_target(int32_t *target, uint8_t ch);
int imgflow_get_ae_meter_config(img_ae_meter_config *out, uint8_t ch);
int imgflow_set_ae_meter_config(const img_ae_meter_config *in, uint8_t ch);
int imgflow_get_ae_line_config(img_ae_line_config *out, uint8_t ch);
int imgflow_set_ae_line_config(const img_ae_line_config *in, uint8_t ch);
int imgflow_get_ae_line_from_aeb_config(img_ae_line_config *out, uint8_t ch);
int imgflow_get_cfa_luma(uint16_t *luma, uint8_t ch);
int imgflow_set_color_style(int32_t style, uint8_t ch);
int imgflow_get_color_style(int32_t *style, uint8_t ch);
int imgflow_set_color_brightness(int32_t offset, uint8_t ch);
int imgflow_set_color_hue(int32_t hue, uint8_t ch);
int imgflow_set_color_saturation(int32_t value, uint8_t ch);
int imgflow_set_bw_mode(int32_t on, uint8_t ch);
int imgflow_set_video_freeze(int32_t on, uint8_t ch);
int imgflow_set_sharpen_property_ratio(const uint32_t ratio[12], uint8_t ch);
int imgflow_set_mctf_property_ratio(const uint32_t ratio[5], uint8_t ch);
int get_img_config(img_config_info *out, uint8_t ch);

// White balance. Gains are Q10 (1024 = 1.0); the property ratio is {red, blue}, 128 neutral.
struct img_awb_gain {
    uint32_t r_gain;
    uint32_t g_gain;
    uint32_t b_gain;
};
int imgflow_set_awb_method(int32_t method, uint8_t ch);
int imgflow_set_awb_mode(int32_t mode, uint8_t ch);
int imgflow_set_awb_speed(int32_t speed, uint8_t ch);
int imgflow_get_awb_speed(int32_t *speed, uint8_t ch);
int imgflow_get_awb_manual_gain(img_awb_gain *out, uint8_t ch);
int imgflow_set_awb_custom_gain(const img_awb_gain *in, uint8_t ch);
int imgflow_set_wb_property_ratio(const uint8_t ratio[2], uint8_t ch);

// Tone curve and contrast enhancement (ik calls: context first).
#define IMG_TONE_ENTRIES 256
#define IMG_CE_BOOSTS 64
#define IMG_CE_TABLE 449
struct img_tone_curve {
    int32_t red[IMG_TONE_ENTRIES];
    int32_t green[IMG_TONE_ENTRIES];
    int32_t blue[IMG_TONE_ENTRIES];
};
struct img_ce_config {
    int32_t enable;
    int32_t luma_avg_method;
    int32_t boost_gain_shift;
    int32_t boost_table[IMG_CE_BOOSTS];
    int32_t radius;
    int32_t epsilon;
};
struct img_ce_table {
    uint32_t value[IMG_CE_TABLE];
};
struct img_wb_gain {
    int32_t gain[3]; // red, green, blue; two fraction bits above Q10
};
struct img_static_blc {
    int32_t black_level[4];
};
int ik_get_tone_curve(uint8_t ctx, img_tone_curve *out);
int ik_set_tone_curve(uint8_t ctx, const img_tone_curve *in);
int ik_get_ce(uint8_t ctx, img_ce_config *out);
int ik_set_ce(uint8_t ctx, const img_ce_config *in);
int ik_get_ce_input_table(uint8_t ctx, img_ce_table *out);
int ik_set_ce_input_table(uint8_t ctx, const img_ce_table *in);
int ik_get_ce_out_table(uint8_t ctx, img_ce_table *out);
int ik_set_ce_out_table(uint8_t ctx, const img_ce_table *in);
int ik_get_before_ce_wb_gain(uint8_t ctx, img_wb_gain *out);
int ik_get_exp0_frontend_static_blc(uint8_t ctx, img_static_blc *out);

// AAA statistics. The descriptor's eight pointers point into one statistics buffer that
// img_get_lastest_aaa_stats fills from the IAV driver; parse_aaa_data parses it with the
// image configuration (one record per video-input channel) into the output record, whose
// histogram block (R, G, B, 128 bins of uint32 each, then more) is at offset 20480.
#define IMG_AAA_STATS_SIZE 4304424
#define IMG_AAA_OUT_SIZE 26624
#define IMG_AAA_HIST_OFFSET 20480
struct img_aaa_stat_desc {
    void *buf[8];
};
struct img_vin_config {
    uint32_t mode_bits;       // 0
    uint32_t exposure_layout; // 4
    uint32_t chan_bits;       // 8
    uint8_t vsrc_id;          // 12
    uint8_t chan_flag;        // 13
    int16_t vin_width;        // 14
    int16_t vin_height;       // 16
    int16_t proc_width;       // 18
    int16_t proc_height;      // 20
    uint16_t pad22;
    uint32_t resource_word; // 24
    uint32_t vin_bits;      // 28
    uint32_t bayer_pattern; // 32
    uint32_t chan_byte;     // 36
    int32_t sensor_category; // 40
    uint8_t reserved[80];
};
static_assert(sizeof(img_vin_config) == 124, "image configuration record");
int img_get_lastest_aaa_stats(int iav_fd, img_aaa_stat_desc *desc);
int parse_aaa_data(const img_aaa_stat_desc *desc, const img_vin_config *config, void *out);

// Custom AE flow and image-flow hooks. The flow record's first slot is called by the library
// on its AE flow with (context, data); the stand-in calls it only when a test asks.
typedef int (*img_aeflow_fn)(void *context, void *data);
struct img_custom_aeflow {
    img_aeflow_fn fn[3];
};
typedef int (*img_flow_hook_fn)(void);
struct img_flow_api {
    img_flow_hook_fn fn[5];
};
int imgflow_register_custom_aeflow_func(const img_custom_aeflow *flow, int32_t enable);
int imgflow_calc_ai_metering_luma_stat(void *context, void *data, uint16_t number, const void *body);
int register_img_flow_api(const img_flow_api *api, int32_t ch);

// --- Test hooks -------------------------------------------------------------------------
// Back to power-on values: empty journal, no failures, linear (one exposure), the 50 Hz
// flicker-free AE line in force (the tuning's own line kept as the AEB line), shutter
// 1/30 s, 6 dB, scene model off. In simulation a running program also takes failures from
// the file $KRV_ROOT/sim/imgaaa.fail ("name count" lines), read once and removed.
void img_aaa_sim_reset(void);
// The journal: one line per call, "name arg arg..." (records show their key fields); the
// last 8192 calls.
std::vector<std::string> img_aaa_sim_journal(void);
void img_aaa_sim_clear_journal(void);
// The next `count` calls of `name` fail (return -1) without changing anything.
void img_aaa_sim_fail(const std::string &name, int count = 1);
// Values last set, for assertions: "shutter_max", "shutter_min", "agc_max", "agc_min",
// "ae_status", "knee", "ae_speed", "target_adj", "target_ratio", "color_style",
// "brightness", "hue", "saturation", "bw_mode", "freeze"; 0 for an unknown name.
int64_t img_aaa_sim_value(const std::string &name);
// The current sensor readings returned by the shutter and gain reads.
void img_aaa_sim_set_sensor(uint32_t shutter_512m, int32_t db);
void img_aaa_sim_set_exposures(int32_t n);
// The last sharpen and MCTF ratio records and the meter and line configurations kept.
std::vector<uint32_t> img_aaa_sim_sharpen(void);
std::vector<uint32_t> img_aaa_sim_mctf(void);
img_ae_meter_config img_aaa_sim_meter(void);
img_ae_line_config img_aaa_sim_line(void);
void img_aaa_sim_set_line(const img_ae_line_config &line);
// The tone curve and contrast-enhancement records last loaded (power-on: the straight line,
// boosts 0, shift 0, tables filled with a fixed pattern).
img_tone_curve img_aaa_sim_tone_curve(void);
img_ce_config img_aaa_sim_ce(void);
img_ce_table img_aaa_sim_ce_table(int out);
// The ISP's automatic white-balance gains (Q10) returned by the pre-CE gain read (<< 2)
// and the manual-gain read, and the black level of the static black-level read.
void img_aaa_sim_set_wb_gain(uint32_t r, uint32_t b);
void img_aaa_sim_set_black_level(int32_t b);
// The last custom gains and property ratio; "awb_method", "awb_mode", "awb_speed",
// "wb_ratio_r", "wb_ratio_b" are also kept as values.
img_awb_gain img_aaa_sim_custom_gain(void);
// The scene model. Once a scene brightness is set (or $KRV_ROOT/sim/scene holds one, read
// on every use), the library's AE follows it: the exposure walks the AE line in force until
// the mean luma meets 58 x target ratio / 1024 (8-bit scale) or the line ends. The iris
// position in $KRV_ROOT/dev/sm_af_iris_value (offset 2) scales the light by 1/F-number^2.
// Sensor reads, the CFA luma (8-bit mean x 154 / 58) and the histograms follow the result.
// Scene 0 switches the model off again (sensor values as set by img_aaa_sim_set_sensor).
void img_aaa_sim_set_scene(double luma_at_30th_0db);
// The CFA luma read while the model is off (default 0).
void img_aaa_sim_set_cfa_luma(uint16_t luma);
// The 8-bit mean luma the model gives now (0 with the model off).
double img_aaa_sim_scene_luma(void);
// Explicit histograms (R, G, B, 128 bins each) instead of the model's; empty restores.
void img_aaa_sim_set_histograms(const std::vector<uint32_t> &rgb384);
// Runs the registered custom AE flow once as the library would: its result, -2 if none.
int img_aaa_sim_run_aeflow(void *context, void *data);
// The last AI-metering statistics call: the number and the first body bytes.
uint16_t img_aaa_sim_metering_number(void);
std::vector<uint8_t> img_aaa_sim_metering_body(void);
// The image-flow hooks registered last (copies of the five slots).
img_flow_api img_aaa_sim_flow_api(void);
