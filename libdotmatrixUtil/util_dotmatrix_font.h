// The built-in bitmap glyph tables, generated at build time (fontgen/). A glyph is stored row
// after row from the top, (width + 7) / 8 bytes a row, pixel x in bit (x mod 8) of byte x / 8
// (bit 0 leftmost); glyph g begins at g * rows * bytes a row; a set bit is text.
#pragma once
#include <cstdint>

enum {
    DOTMATRIX_ASCII_GLYPHS = 235,   // ASCII 0..127, Cyrillic, pinyin and the extra letters
    DOTMATRIX_GB_GLYPHS = 126 * 190, // GBK order: lead 0x81..0xFE, trail 0x40..0xFE without 0x7F
};

// Large set: 36 rows, single-width 24 pixels, double-width 48.
// Small set: 24 rows, single-width 12 pixels, double-width 24.
extern "C" const uint8_t dotmatrix_font_ascii_24x36[];
extern "C" const uint8_t dotmatrix_font_gb_48x36[];
extern "C" const uint8_t dotmatrix_font_ascii_12x24[];
extern "C" const uint8_t dotmatrix_font_gb_24x24[];

// The bitmap text OSD's single-width tables: the same glyphs as the renderer's, and two more
// letters for 0xAAAA and 0xAAAB (237 glyphs). It shares the double-width tables above.
enum { OSD_FONT_ASCII_GLYPHS = 237 };
extern "C" const uint8_t osd_font_ascii_24x36[];
extern "C" const uint8_t osd_font_ascii_12x24[];
