// Encode start, stop and abort of stream masks, each stream's state checked first; and the
// board's custom commands of the driver (LED, flash and other extensions).
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// Every stream prepared since the program started (bits are only ever added).
extern uint32_t start_stream_mask;
extern uint32_t stop_stream_mask;

// Starts the streams of the mask that do not encode yet: 0 (also when none was left), or -1.
int start_encode_streams(uint32_t mask);
// Stops the streams of the mask that encode, then aborts those still starting or stopping:
// 0 (also when nothing needed stopping), or -1.
int stop_encode_streams(uint32_t mask);
int abort_encode_streams(uint32_t mask);

// ---- custom commands ----
// Up to five optional values of command 4: 7 bits at bits 9..15 of word 0, byte 12,
// bits 8..10, bit 11 and bits 12..23 of word 12.
struct custom_cmd_settings_t {
    krv_opt board_word; // command 0
    struct {
        krv_opt controller_id;     // byte 0
        krv_opt flash_enable;      // word 0 bit 8
        krv_opt sl_flash_time;     // bits 9..15 (ms)
        krv_opt sl_channel_id;     // bits 16..17
        krv_opt ir_channel_id;     // bits 18..19
        krv_opt ir_led_work_mode;  // bits 20..21
        krv_opt ir_led_flash_time; // bits 22..28 (ms)
        krv_opt night_mode_enable; // bit 29
        krv_opt frame_ratio[3];    // word 4 bits 16..23, 8..15, 0..7
        krv_opt sl_gpio;           // u16 at 8
        krv_opt ir_led_gpio;       // u16 at 10
    } vin_led;                     // commands 1 and 2
    struct {
        int32_t enable;
        int32_t value[2];
    } entry[7];          // commands 5 and 6, entry n at data offset 4 n
    uint32_t entry_mask; // entries to write
    krv_opt option[5];   // command 4
};
extern custom_cmd_settings_t custom_cmd_settings;

// Commands 0, 2, 5 with 6 and 4, each when its settings are present; stops at the first
// failure.
int apply_custom_cmds(void);
