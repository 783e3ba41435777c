// Dot-matrix text renderer: turns a short GB2312 text into a pixel buffer of a given size and
// pixel format with built-in bitmap fonts, and hands the buffer to the item's display
// callback. Reached only through pDotMatrixFunc and its table of operations.
#pragma once
#include "util_dbgout_function.h"
#include "util_dotmatrix_font.h"

#include <cstdint>

enum {
    DOTMATRIX_LAYOUT_GBK = 0,      // double-byte glyphs in GBK order
    DOTMATRIX_LAYOUT_94 = 1,       // double-byte glyphs 94 to a row
    DOTMATRIX_LAYOUT_CALLBACK = 2, // the item's convert_callback renders the text
};

enum {
    DOTMATRIX_PIXEL_8 = 0,        // one byte a pixel: byte 0 of the colour
    DOTMATRIX_PIXEL_ARGB1555 = 1, // 16 bits a pixel
    DOTMATRIX_PIXEL_ARGB8888 = 2, // 32 bits a pixel
};

struct util_dotmatrix_t;
typedef int32_t (*util_dotmatrix_callback_t)(util_dotmatrix_t *item);

// One text item. Colours: byte 0 alpha (in the 8-bit format the whole pixel value), bytes 1
// to 3 red, green, blue.
struct util_dotmatrix_t {
    char *utf_str;            // UTF-8 text, owned, may be null
    uint32_t max_ascii;       // glyphs in the single-width table
    const uint8_t *ascii_font; // single-width glyph table (not owned)
    const uint8_t *gb_font;    // double-width glyph table (not owned)
    uint8_t font_layout;      // DOTMATRIX_LAYOUT_*
    uint32_t font_height;     // glyph rows
    uint32_t line_space;      // empty rows between text lines
    uint32_t font_width;      // double-width glyph width; single-width is half of it
    uint32_t col_space;       // empty columns after each single-width cell
    uint32_t pixel_format;    // DOTMATRIX_PIXEL_*
    uint8_t fg_color[4];
    uint8_t bg_color[4];
    int32_t width;            // buffer size in pixels
    int32_t height;
    int32_t maxLines;         // text lines that may be drawn
    int32_t maxRows;          // single-width cells on a line before the text wraps
    char *gb_str;             // GB2312 text, owned, may be null: the text that is drawn
    uint8_t end;              // ends the text when it begins a line
    uint8_t new_line;         // breaks the line
    uint8_t limitdouble;      // lowest lead byte of a double-byte character
    void *mem_addr;           // the pixels, only while the display callback runs
    util_dotmatrix_callback_t setBitMap_callback; // receives the finished pixels
    util_dotmatrix_callback_t convert_callback;   // renders instead of the library (layout 2)
};

struct util_dotmatrix_list_t {
    util_dotmatrix_t *pdotmatrix; // owned item array
    int32_t num;
};

struct util_dotmatrix_ops_t {
    // Replaces gb_str by the GB2312 form of utf_str, and the reverse: 0 or -1.
    int32_t (*DotMatrix_strUnicodeToGB2312)(util_dotmatrix_t *item);
    int32_t (*DotMatrix_strGB2312ToUnicode)(util_dotmatrix_t *item);
    // Builds the list as a deep copy of count table items (texts duplicated): 0 or -1.
    int32_t (*DotMatrix_init_list)(util_dotmatrix_list_t *list, const util_dotmatrix_t *table, int32_t count);
    // Releases every item's texts and buffer and the item array: 0 or -1.
    int32_t (*DotMatrix_exit_list)(util_dotmatrix_list_t *list);
    // Renders item dmIndex (all items for -1) and calls each one's display callback; the
    // result of the last item processed.
    int32_t (*DotMatrix_display_list)(util_dotmatrix_list_t *list, int32_t dmIndex);
    // Configuration of the renderer's own log target.
    const util_dbgout_cfg_ops_t *cfg;
};

extern const util_dotmatrix_ops_t *const pDotMatrixFunc;
