// Simulation: the front panel's OLED controller on the I2C stand-in (address 0x3C), a
// 128 x 32 monochrome panel.
//
// The controller takes write transactions of a control byte and then bytes: control bit 6
// clear = command bytes, set = display data. It keeps a display RAM of 8 pages x 132
// columns (one data byte sets 8 vertical pixels of the current page and column, bit 0 the
// top row; the column advances after each byte) and understands: 0xAE/0xAF display off/on,
// 0xB0+p page address, 0x00+n / 0x10+n column address low/high nibble, 0x40+n start line,
// 0x81 c contrast, and accepts the other set-up commands (with their parameter byte where
// they take one: 0xA8, 0xAD, 0xD3, 0xD5, 0xD8, 0xD9, 0xDA, 0xDB, 0x8D).
//
// The panel shows RAM pages 0-3, columns 0-127 (as mounted on the camera the set-up makes
// that picture upright). After each change the model writes what it holds:
//   $KRV_ROOT/sim/oled.pbm  the picture as a binary PBM (P4) of 128 x 32, 1 = lit pixel,
//                           whatever the on/off state, with the comment line
//                           "# display on|off contrast <c>"; rewritten whole (rename) when a
//                           command follows changed display data and on every state change
//   $KRV_ROOT/sim/oled.png  the panel as a viewer sees it (4x scale, dark when off),
//                           rewritten on the display on/off commands when anything changed
//   $KRV_ROOT/sim/oled.log  "<seconds since the epoch, 6 decimals> on|off|contrast <c>" for
//                           every state change
#pragma once
#include <cstddef>
#include <cstdint>

// One write transaction to the controller.
void oled_model_write(const uint8_t *bytes, size_t len);

// The panel's picture (pages 0-3, columns 0-127, bytes as in RAM) and state.
void oled_model_snapshot(uint8_t picture[4][128], bool *on, uint8_t *contrast);
