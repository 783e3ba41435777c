// The image service's stored settings, shared by its source files. Each is one 32-bit word,
// read and written whole; no operation holds a lock across its library calls.
#pragma once
#include <atomic>

#define SOC "SOC"

struct image_settings_t {
    std::atomic<int> custom_type{0};
    std::atomic<int> iris_table_variant{0};
    std::atomic<int> img_style{0};
    std::atomic<int> ae_mode{0};
    std::atomic<int> expcomp_mode{3};
    std::atomic<int> exposure_level{7};
    std::atomic<int> backlight{0};
    std::atomic<int> anti_flicker{0}; // mode minus 1: 0 50 Hz, 1 60 Hz, other off
    std::atomic<int> shutter_table_50hz{0};
    std::atomic<int> shutter_index{4};
    std::atomic<int> gain_max_index{9};
    std::atomic<int> gain_index{2};
    std::atomic<int> metering_mode{0};
    std::atomic<int> ae_lock_flag{0};
    std::atomic<int> saved_ae_mode{0};
    std::atomic<int> sharpness{6};
    std::atomic<int> mctf_strength{6};
    std::atomic<int> color_style{1};
    std::atomic<int> brightness{7};
    std::atomic<int> day_night{0};
    std::atomic<int> wb_hold_flag{0};
    std::atomic<int> saved_wb_mode{0};
    std::atomic<int> saturation{4};
    std::atomic<int> contrast{7};
    std::atomic<int> gamma{0};
    std::atomic<int> drc_strength{0};
    std::atomic<int> hue{7};
    // White balance.
    std::atomic<int> wb_mode{0};
    std::atomic<int> wb_rr{0}; // red fine tuning minus 10
    std::atomic<int> wb_br{0};
    std::atomic<int> wb_manual_r{226};
    std::atomic<int> wb_manual_b{188};
    std::atomic<int> wb_temperature{40};
    std::atomic<unsigned> dsp_r{2200};
    std::atomic<unsigned> dsp_b{2300};
    // Zoom compensation of a locked exposure.
    std::atomic<int> max_zoom{0};
    std::atomic<int> src_zoom{0};
    std::atomic<int> dst_zoom{0};
    std::atomic<int> zoom_once{0};
};

extern image_settings_t g_img;

// Shutter denominator of a sensor time in 1/512 000 000 s, rounded; 0 for a zero time.
int image_time_to_denominator(unsigned t);
