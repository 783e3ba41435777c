// Attributes of one on-screen text item: plain reads and writes of its members, and the
// values computed from them.
#include "extern_libdotmatrixUtil_interface_item.h"

#include <cstring>

namespace {

uint32_t color_word(const uint8_t c[4])
{
    uint32_t w;
    // memcpy reads the bytes without any demand on their alignment. On a little-endian machine the
    // bytes 6, 0, 0, 0 give 6.
    memcpy(&w, c, sizeof w);
    return w;
}

// 0x8000 | R << 10 | G << 5 | B, with each of R, G, B cut to 5 bits first in ARGB1555.
int32_t color_value(const util_dotmatrix_t *it, const uint8_t c[4])
{
    // White, 255 in all three, becomes 31 in each field and gives 0xFFFF. Byte 0 plays no part.
    if (it->pixel_format == DOTMATRIX_PIXEL_ARGB1555)
        return 0x8000 | (c[1] >> 3) << 10 | (c[2] >> 3) << 5 | (c[3] >> 3);
    // The bytes go in unshifted, so only values up to 31 stay within their own five bits: 1, 2, 3
    // give 0x8443. The result is positive in both formats and cannot be mistaken for the -1 of a
    // missing item.
    return 0x8000 | c[1] << 10 | c[2] << 5 | c[3];
}

// Byte 0 is left as it is, so setting red, green and blue does not change the pixel value of the
// 8-bit format.
void set_rgb(uint8_t c[4], uint8_t red, uint8_t green, uint8_t blue)
{
    c[1] = red;
    c[2] = green;
    c[3] = blue;
}

} // namespace

uint32_t sample_dotmatrix_attr_get_max_ascii(int32_t index)
{
    // The type of the fail value becomes the result type of the template, hence 0u and not 0.
    return sample_dotmatrix_with_item(index, 0u, [](util_dotmatrix_t *it) { return it->max_ascii; });
}

const uint8_t *sample_dotmatrix_attr_get_ascii_font(int32_t index)
{
    // A typed null pointer is needed: a bare nullptr would make the result type std::nullptr_t, to
    // which the font pointer cannot be cast.
    const uint8_t *none = nullptr;
    return sample_dotmatrix_with_item(index, none, [](util_dotmatrix_t *it) { return it->ascii_font; });
}

const uint8_t *sample_dotmatrix_attr_get_gb_font(int32_t index)
{
    const uint8_t *none = nullptr;
    return sample_dotmatrix_with_item(index, none, [](util_dotmatrix_t *it) { return it->gb_font; });
}

int32_t sample_dotmatrix_attr_set_area_size(int32_t index, int32_t w, int32_t h)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // Each size is judged alone: 1280 and 0 on a new item give 1280 x 1080, and the result is
        // still 0. The pixel buffer is allocated anew for each display, so the next redraw uses
        // the new size.
        if (w > 0)
            it->width = w;
        if (h > 0)
            it->height = h;
        return 0;
    });
}

int32_t sample_dotmatrix_attr_get_area_size(int32_t index, int32_t *w, int32_t *h)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // Either pointer may be null when that value is not wanted. For a bad index nothing is
        // written, so the outputs keep what they held.
        if (w)
            *w = it->width;
        if (h)
            *h = it->height;
        return 0;
    });
}

int32_t sample_dotmatrix_attr_get_font_size(int32_t index, int32_t *w, int32_t *h)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // This is the double-width cell: 48 x 36 for the large font, 24 x 24 for the small one.
        if (w)
            *w = (int32_t)it->font_width;
        if (h)
            *h = (int32_t)it->font_height;
        return 0;
    });
}

int32_t sample_dotmatrix_attr_set_fg_color_word(int32_t index, uint32_t word)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // Replaces all four bytes, and with them the 8-bit pixel value in byte 0.
        memcpy(it->fg_color, &word, sizeof word);
        return 0;
    });
}

uint32_t sample_dotmatrix_attr_get_fg_color_word(int32_t index)
{
    // 0 is also a valid colour word, so the result alone does not tell a black item from a bad
    // index.
    return sample_dotmatrix_with_item(index, 0u, [](util_dotmatrix_t *it) { return color_word(it->fg_color); });
}

int32_t sample_dotmatrix_attr_set_bg_color_word(int32_t index, uint32_t word)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        memcpy(it->bg_color, &word, sizeof word);
        return 0;
    });
}

uint32_t sample_dotmatrix_attr_get_bg_color_word(int32_t index)
{
    return sample_dotmatrix_with_item(index, 0u, [](util_dotmatrix_t *it) { return color_word(it->bg_color); });
}

int32_t sample_dotmatrix_attr_set_fg_index(int32_t index, uint8_t value)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        it->fg_color[0] = value;
        return 0;
    });
}

uint8_t sample_dotmatrix_attr_get_fg_index(int32_t index)
{
    // The cast keeps the result type at uint8_t; a plain 0 would make it int.
    return sample_dotmatrix_with_item(index, (uint8_t)0, [](util_dotmatrix_t *it) { return it->fg_color[0]; });
}

int32_t sample_dotmatrix_attr_set_bg_index(int32_t index, uint8_t value)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        it->bg_color[0] = value;
        return 0;
    });
}

uint8_t sample_dotmatrix_attr_get_bg_index(int32_t index)
{
    return sample_dotmatrix_with_item(index, (uint8_t)0, [](util_dotmatrix_t *it) { return it->bg_color[0]; });
}

int32_t sample_dotmatrix_attr_set_fg_rgb(int32_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        set_rgb(it->fg_color, red, green, blue);
        return 0;
    });
}

int32_t sample_dotmatrix_attr_set_bg_rgb(int32_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        set_rgb(it->bg_color, red, green, blue);
        return 0;
    });
}

int32_t sample_dotmatrix_attr_set_pixel_format(int32_t index, uint32_t format)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // Stored without a check. DotMatrix_display_list refuses a format that bytes_per_pixel
        // does not know, and a display of all items stops there. The colour bytes are not
        // converted to the new format.
        it->pixel_format = format;
        return 0;
    });
}

uint32_t sample_dotmatrix_attr_get_pixel_format(int32_t index)
{
    return sample_dotmatrix_with_item(index, 0u, [](util_dotmatrix_t *it) { return it->pixel_format; });
}

int32_t sample_dotmatrix_attr_set_control_bytes(int32_t index, int32_t end, int32_t new_line, int32_t limitdouble)
{
    // The parameters are wider than a byte so that a value such as -1 can mean no change: -1, 13,
    // 256 changes new_line alone and still returns 0.
    auto in_range = [](int32_t v) { return v >= 0 && v <= 255; };
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        if (in_range(end))
            it->end = (uint8_t)end;
        if (in_range(new_line))
            it->new_line = (uint8_t)new_line;
        if (in_range(limitdouble))
            it->limitdouble = (uint8_t)limitdouble;
        return 0;
    });
}

int32_t sample_dotmatrix_attr_get_control_bytes(int32_t index, int32_t *end, int32_t *new_line, int32_t *limitdouble)
{
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // A null pointer skips that value, and all three are read under one lock, so they belong
        // to the same state.
        if (end)
            *end = it->end;
        if (new_line)
            *new_line = it->new_line;
        if (limitdouble)
            *limitdouble = it->limitdouble;
        return 0;
    });
}

int32_t sample_dotmatrix_attr_get_fg_color(int32_t index)
{
    // Taken outside the lambda, where __func__ is still the public function's name.
    const char *fn = __func__;
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        SAMPLE_DM_LOG_AS(fn, "index = %d\n", index);
        int32_t value = color_value(it, it->fg_color);
        SAMPLE_DM_LOG_AS(fn, "font_color:%d\n", value);
        return value;
    });
}

int32_t sample_dotmatrix_attr_get_bg_color(int32_t index)
{
    const char *fn = __func__;
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        SAMPLE_DM_LOG_AS(fn, "index = %d\n", index);
        return color_value(it, it->bg_color);
    });
}

uint32_t sample_dotmatrix_attr_get_text_width(int32_t index, const char *str)
{
    return sample_dotmatrix_with_item(index, 0u, [&](util_dotmatrix_t *it) {
        // A given text has to be GB2312 as well, since the width is worked out from bytes; a
        // Chinese character in UTF-8 would count as three cells.
        const char *text = str ? str : it->gb_str;
        // The lambda's returns must have one common type, hence 0u here and the cast below.
        if (!text)
            return 0u;
        // font_width / 2 is the width of one byte's cell, and the product is formed before
        // halving. Five bytes in the small font give 60 pixels, rounded up to 64; in the large
        // font 120, already a multiple of 8. The mask keeps 16 bits, so widths up to 65528 can be
        // returned.
        return (uint32_t)((strlen(text) * it->font_width / 2 + 7) & 0xFFF8);
    });
}

uint32_t sample_dotmatrix_attr_get_font_height_align8(int32_t index)
{
    // 36 rows become 40, while 24 stay 24.
    return sample_dotmatrix_with_item(index, 0u, [](util_dotmatrix_t *it) { return (it->font_height + 7) & 0xFFF8; });
}
