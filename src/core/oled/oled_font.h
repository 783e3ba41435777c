// The front panel's fonts, indexed by character code 0..127.
//
// 16x32 (8 characters fill the panel): glyph byte k * 4 + p holds column k (0..15, left to
// right) of page p (0..3, top to bottom), bit 0 the top row.
// 8x16 (the two-line layout): glyph byte k * 2 + p holds column k (0..7) of page p (0..1).
//
// Printable ASCII 0x21..0x7E has glyphs, the space and the other codes are blank except the
// symbols at 2..8 (arrows up, down, left, right, filled box, hollow box, degree) and 12..27
// (check, cross, triangles up, down, left, right, level bars 1..8, bullet, ring).
#pragma once
#include <array>
#include <cstdint>

using oled_glyph16x32_t = std::array<uint8_t, 64>;
using oled_glyph8x16_t = std::array<uint8_t, 16>;

extern const std::array<oled_glyph16x32_t, 128> oled_font16x32;
extern const std::array<oled_glyph8x16_t, 128> oled_font8x16;
