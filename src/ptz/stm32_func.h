// The video-format code and the video input frame rate: the input rate chosen for a code,
// the stream frame rates clamped to it, and small classifiers of codes.
#pragma once

// Picks the input frame rate for a video-format code, may replace the code, and clamps the
// live encoder settings so no stream asks for more frames than the input delivers. Returns
// the code to use.
int select_vi_fps(int code);
int get_vi_fps(void);
void set_vi_fps(int fps); // the restart raises it
int get_vi_frac_flag(void);
void set_vi_frac_flag(int flag); // 1 while the input runs at a 1000/1001 rate
int get_vi_warning_flag(void);
// The input frame-rate code of a format: 65537 (59.94 family) for 10, 11, 15, 21, 65536
// (29.97 family) for 12, 20, else rate unchanged.
int format_frac_rate_code(int code, int rate);
int is_50hz_format(int code);
int is_half_rate_format(int code);
void mcu_gpio_pulse(void);

// Test hook: the built-in input rate and flags again.
void stm32_func_reset(void);
