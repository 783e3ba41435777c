// Interface layer of the dot-matrix renderer: the program's list of seven on-screen text
// items, read and changed by item index, their text updates and redraws, and wrappers of the
// character-set conversions.
//
// Items: 0 main-stream text, 1 sub-stream text, 2 NTP time, 3 SDK main-stream text, 4 SDK
// main-stream date, 5 SDK sub-stream text, 6 SDK sub-stream date. Items 0, 2, 3 and 4 use
// the large font (36 rows, 24/48 pixels wide), 1, 5 and 6 the small one (24 rows, 12/24).
//
// An index outside 0 to 6, or a list not built yet, gives -1 (0 from the getters of
// unsigned values and table pointers) and a log line. The functions may be called from
// several threads: one lock serialises every update, attribute change and redraw; a display
// callback may call back into this layer.
#pragma once
#include "util_libdotmatrix.h"

#include <cstdint>

enum { SAMPLE_DOTMATRIX_ITEMS = 7 };

// List and log set-up.
int32_t sample_list_dotmatrix_attr_init(void);
int32_t sample_list_dotmatrix_attr_exit(void);
util_dotmatrix_list_t *sample_list_dotmatrix_attr_get_list(void);
util_dotmatrix_list_t *sample_list_dotmatrix_attr_get_table(void);
// The renderer's log target to syslog at the given priority, without time stamp.
int32_t sample_dotmatrix_syslog_init(int32_t level);
// The renderer's log file path, writing with time stamps (UTC + 8); the output bits stay.
int32_t sample_dotmatrix_dbglog_init(const char *path);

// Texts. convert = 1 also rebuilds the other character set's copy.
int32_t sample_dotmatrix_attr_update_utf_str(int32_t index, const char *str, int32_t convert);
int32_t sample_dotmatrix_attr_update_gb_str(int32_t index, const char *str, int32_t convert);
// New text and redraw. type 1: UTF-8 text (GB2312 made from it); 2: GB2312 text with its
// UTF-8 copy rebuilt; any other: GB2312 text alone. The display's result.
int32_t sample_dotmatrix_display_update_str(int32_t index, int32_t type, const char *text);
// The same, with the line length set to the text's length in bytes before the redraw.
int32_t sample_dotmatrix_display_update_str_len(int32_t index, int32_t type, const char *text);
// The same, with the number of lines and the longest line taken from the text's line breaks.
int32_t sample_dotmatrix_display_MaxLinesRowsAdapt_update_str(int32_t index, int32_t type, const char *text);

// Display.
int32_t sample_dotmatrix_setDisplayFunCallBack(int32_t index, util_dotmatrix_callback_t cb);
// Renders the item and hands its pixels to the display callback (-1: all items).
int32_t sample_dotmatrix_display(int32_t index);

// Attributes.
uint32_t sample_dotmatrix_attr_get_max_ascii(int32_t index);
const uint8_t *sample_dotmatrix_attr_get_ascii_font(int32_t index);
const uint8_t *sample_dotmatrix_attr_get_gb_font(int32_t index);
// Sizes: only values above 0 are taken.
int32_t sample_dotmatrix_attr_set_area_size(int32_t index, int32_t w, int32_t h);
int32_t sample_dotmatrix_attr_get_area_size(int32_t index, int32_t *w, int32_t *h);
int32_t sample_dotmatrix_attr_get_font_size(int32_t index, int32_t *w, int32_t *h);
// The four colour bytes as one native word (byte 0 is the low byte).
int32_t sample_dotmatrix_attr_set_fg_color_word(int32_t index, uint32_t word);
uint32_t sample_dotmatrix_attr_get_fg_color_word(int32_t index);
int32_t sample_dotmatrix_attr_set_bg_color_word(int32_t index, uint32_t word);
uint32_t sample_dotmatrix_attr_get_bg_color_word(int32_t index);
// Byte 0 of the colour: the pixel value of the 8-bit format.
int32_t sample_dotmatrix_attr_set_fg_index(int32_t index, uint8_t value);
uint8_t sample_dotmatrix_attr_get_fg_index(int32_t index);
int32_t sample_dotmatrix_attr_set_bg_index(int32_t index, uint8_t value);
uint8_t sample_dotmatrix_attr_get_bg_index(int32_t index);
int32_t sample_dotmatrix_attr_set_fg_rgb(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
int32_t sample_dotmatrix_attr_set_bg_rgb(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
int32_t sample_dotmatrix_attr_set_pixel_format(int32_t index, uint32_t format);
uint32_t sample_dotmatrix_attr_get_pixel_format(int32_t index);
// end, new_line and limitdouble; each is stored only when it is 0 to 255.
int32_t sample_dotmatrix_attr_set_control_bytes(int32_t index, int32_t end, int32_t new_line, int32_t limitdouble);
int32_t sample_dotmatrix_attr_get_control_bytes(int32_t index, int32_t *end, int32_t *new_line,
                                                int32_t *limitdouble);

// Computed values.
// 0x8000 | R << 10 | G << 5 | B of the colour (each of R, G, B shifted right by 3 first in
// the ARGB1555 format).
int32_t sample_dotmatrix_attr_get_fg_color(int32_t index);
int32_t sample_dotmatrix_attr_get_bg_color(int32_t index);
// Pixel width of a GB2312 text (null: the item's own) on the item, rounded up to 8.
uint32_t sample_dotmatrix_attr_get_text_width(int32_t index, const char *str);
uint32_t sample_dotmatrix_attr_get_font_height_align8(int32_t index);

// Character-set conversions (see util_libiconv.h).
int32_t sample_iconv_utf8_to_gb2312(const char *in, uint32_t len, char *out, uint32_t size);
int32_t sample_iconv_gb2312_to_utf8(const char *in, uint32_t len, char *out, uint32_t size);
int32_t sample_iconv_mem_utf8_to_gb2312(const char *str, char **out);
int32_t sample_iconv_mem_gb2312_to_utf8(const char *str, char **out);
