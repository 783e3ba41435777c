// The image service's own loops beside the library's AE: the auto-iris loop (every 34 ms,
// drives the lens iris through the autofocus program) and the exposure statistics loop
// (every second, writes the AE target ratio from the ISP histograms and fine-tunes the
// automatic white balance). Both read the autofocus program's iris record
// /dev/sm_af_iris_value and stop at camcored's ordered stop (image_threads_stop).
#pragma once
#include <cstdint>

#define AF_IRIS_RECORD_SIZE 36

// ---- start-up --------------------------------------------------------------------------
// The lens iris callback: takes a pointer to the loop's 6-byte iris command.
typedef void (*auto_iris_callback_t)(const void *command);
// Starts both loops once: 0, or -1 (null callback, thread start failure).
int init_auto_iris_control(auto_iris_callback_t callback);

// ---- exposure statistics loop ----------------------------------------------------------
struct ae_statistics_params {
    int32_t enable;
    float top_target;    // 160
    float top_limit;     // 220
    float shadow_min;    // 1
    float shadow_max;    // 14
    float outer2;        // 0.08
    float inner2;        // 0.01
    float outer1;        // 0.03
    float inner1;        // 0.0
    float dark_fraction; // 0.18
    float lower_clamp;   // 0.78
    float upper_clamp;   // 1.35
};
static_assert(sizeof(ae_statistics_params) == 48, "params layout");

struct ae_statistics_input {
    int32_t flag;       // 1: target from the brightness table, 0: given_target
    float shutter_us;
    float gain_factor;  // ISO / 100
    float fnumber;
    float base_target;  // 58 (35 for product type 5)
    int32_t green[256];
    int32_t red[256];
    int32_t blue[256];
    float red_gain;     // ISP red gain / 1024
    float blue_gain;
    float given_target;
};
static_assert(sizeof(ae_statistics_input) == 3104, "input layout");

struct ae_statistics_output {
    int32_t enable;
    ae_statistics_input in;
    float brightness;   // x100
    float table_target;
    float final_target;
    float green_mean;
    float band[9];      // red, green, blue; each dark, 0-3 %, 1-8 %
    int32_t status;     // 0 table, 3 top target, 1 top limit, 4 shadow min, 2 shadow max
};
static_assert(sizeof(ae_statistics_output) == 3164, "output layout");

struct iris_fnumber_table {
    int16_t pos[12];
    float fnumber[12];
};
static_assert(sizeof(iris_fnumber_table) == 72, "F-number table layout");

struct awb_finetuning_table {
    int32_t enable;
    float thr[4];
    int32_t red[4];
    int32_t blue[4];
};
static_assert(sizeof(awb_finetuning_table) == 52, "fine-tuning table layout");

// Loads the tables (logs "awb finetuning init!" / "Fn array data init!").
void Krv_AwbFinetuning_array_Init(void);
void Krv_FnArray_init(void);
// The target computation: 0, or -1 when the parameters' enable is 0.
int krv_ae_statistics_compute(const ae_statistics_input *in, ae_statistics_output *out);
// Table target of a brightness value (x100).
float krv_ae_table_target(float bv);
// F-number of the iris record's position from its twelve positions (offsets 10..33).
float krv_ae_fnumber(const uint8_t record[AF_IRIS_RECORD_SIZE]);
// Expands the three 128-bin histograms (R, G, B) into the work histograms (R, G, B, 256
// bins), assigning each source count to floor(scale x c); counts past bin 255 go to 255.
void krv_ae_expand_hist(const uint32_t *src384, double scale, int32_t work[3][256]);
// The property ratio from the red/blue gain quotient: 0, or -1 on a failed write.
int auto_awb_finetuning(float x);
// The last red and blue ratio bytes chosen (before the tunings are added).
void krv_awb_finetuning_last(int *red, int *blue);

// One period of the statistics loop on a copy of the iris record (after the pipeline
// check): 0 to go on, -1 when a library failure ends the loop. Tests and the fuzzer call it.
int krv_ae_period(const uint8_t record[AF_IRIS_RECORD_SIZE]);
// Back to thread-start state (previous target 0, work histograms cleared, tables loaded).
void krv_ae_reset(void);
float krv_ae_previous_target(void);
// Thread entry: runs until a library failure or the stop.
void *krv_ae_pthread(void *);

// ---- auto-iris loop --------------------------------------------------------------------
#pragma pack(push, 1)
struct iris_command {
    uint8_t mode; // 0 relative, 1 absolute
    uint8_t zero;
    int16_t position;
    int16_t step;
};
#pragma pack(pop)
static_assert(sizeof(iris_command) == 6, "iris command layout");

// Zoom index of a zoom position in the product type's iris table.
int krv_iris_zoom_index(int product_type, int zoom);
// One period of the iris loop (after the pipeline check) on a copy of the record: 0 to go
// on, -1 when a library failure ends the loop. Commands go to the stored callback.
int krv_iris_period(const uint8_t record[AF_IRIS_RECORD_SIZE]);
// Back to thread-start state; `callback` receives the commands.
void krv_iris_reset(auto_iris_callback_t callback);
int krv_iris_state(void);
int krv_iris_fast_lines(void);
