// What the exposure and the colour handlers of the network table share: the value of a step
// or direct frame, the copy to the controllers' lines, the settings-sync line, and one runner
// for the setting commands, which differ only in a row of data.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// v = (byte 6 AND 0x0F) << 4 | (byte 7 AND 0x0F) of a 9-byte direct frame.
int net_image_direct_value(const uint8_t *frame);
// Step code 00 reset (to reset; -1: the family has none), 02 up, 03 down. The result is
// clamped to [min, max]; -1 for any other code.
int net_image_step(int current, uint8_t code, int reset, int min, int max);

// The frame whole to the pan-tilt microcontroller's line (skipped while not open), then to
// the USB-side line.
void net_image_write_lines(const uint8_t *frame, int length);
// Discards pending input and output of the microcontroller's line and waits 10 ms.
void net_image_flush_mcu(void);
// `key = "value"` as one 32-byte zero-padded datagram to the settings-sync port.
void net_image_sync(const char *key, int value);
// The built direct frame 81 01 04 cc 00 00 0p 0q FF of a step handler.
void net_image_direct_frame(uint8_t out[9], uint8_t code, int value);

// How a setting command forwards what it sets.
enum net_image_forward {
    NET_FORWARD_RECEIVED,     // the received frame, to both lines
    NET_FORWARD_RECEIVED_MCU, // the received frame, to the microcontroller only
    NET_FORWARD_BUILT,        // the built direct frame (code direct_code), to both lines
    NET_FORWARD_BUILT_WHOLE,  // 81 01 04 cc 00 00 00 vv FF with the value whole in byte 7
    NET_FORWARD_RECEIVED_USB, // the received frame, to the USB-side line only
    NET_FORWARD_BUILT_MCU,    // the built direct frame, to the microcontroller only
};

// One setting command: how its value is checked, then its steps: 's' store in the parameter
// base, then 'f' forward (and flush when asked) and 'a' apply through the image service in the
// order of `order`. What keeps the setting comes before anything changes: the socket of the
// sync line is opened and the value stored first, and a setting that cannot be kept is refused
// (5) with nothing changed. A refused value or a failed checked apply ends the command with its
// code, the stored value put back; the sync line, when the row has a key, is sent once every
// step has run.
struct net_image_setting_t {
    const char *name;                // for the log
    int (*mode_ok)(void);            // null: any AE mode; else 0 refuses with 5 and mode_log
    const char *mode_log;
    int min_value;                   // a direct value below is refused with 5 and "Para error"
    int max_value;                   // a direct value above is capped
    const char *order;
    net_image_forward forward;
    uint8_t direct_code;
    bool flush;
    int (*store)(int32_t);           // parameter-base setter, or null
    int (*apply)(int);               // image service or lens call, or null
    const char *apply_fail_log;      // null: the apply's result is not used
    const char *sync_key;            // null: no sync line
    int (*live)(void) = nullptr;     // the applied value's getter: what a refused setting puts back
                                     // (null: the stored value)
};

// One step family: where its current value comes from and how a step moves it.
struct net_image_step_t {
    int (*read)(void);
    int reset; // -1: no reset code
    int min, max;
    const char *invalid_log;
    int invalid_code; // 4, 5, or 0 (no reply at all)
};

// Runs a setting with value v: a visca_reply_code (3 when every step ran).
int net_image_run_setting(const uint8_t *frame, int length, const net_image_setting_t &row, int v);
// The step command 81 01 04 cc pp FF: the mode check first, then the step, then the setting.
int net_image_run_step(const uint8_t *frame, const net_image_step_t &step, const net_image_setting_t &row);
// The direct command 81 01 04 cc xx xx 0p 0q FF: the mode check, the cap, then the setting.
int net_image_run_direct(const uint8_t *frame, const net_image_setting_t &row);

// Settings whose network and serial commands do the same work and differ only in where the
// frame is copied to and when; each returns a visca_reply_code.
// The AE mode: the auto iris off for manual (3) and iris priority (11), on otherwise; stored;
// applied; then 100 ms for the image service to settle. Any mode is passed on.
void net_image_exposure_mode_set(uint8_t mode);
// Backlight compensation 02 on, 03 off: 4 for another code, stored, 5 when it cannot be applied.
int net_image_backlight_set(uint8_t pp);
// 00 colour, 04 black and white: 4 for another code; a failed switch (printed) refuses only
// colour (5); the mode is stored.
int net_image_black_white_set(uint8_t pp);
// Gamma pp (0..6 standard curves, 7 HLG): applied, stored and synced; a switch between HLG and
// a standard curve restarts the pipeline. False when that restart was skipped because an image
// reset runs (logged), true otherwise.
bool net_image_gamma_set(uint8_t pp);
