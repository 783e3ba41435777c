// Rendering of one item: background fill, the walk over the GB2312 text with its wrap and
// line rules, and the drawing of single glyphs.
#include "util_libdotmatrix_internal.h"

#include <cstring>

namespace {

// The text and background pixel values of a colour in one pixel format.
struct pixel_values {
    int32_t bytes; // 0 for an unknown format
    uint32_t text;
    uint32_t background;
};

uint32_t argb1555(const uint8_t c[4])
{
    return (uint32_t)(c[1] >> 3) << 10 | (uint32_t)(c[2] >> 3) << 5 | (uint32_t)(c[3] >> 3);
}

uint32_t argb8888(const uint8_t c[4])
{
    return (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
}

pixel_values pixel_values_of(const util_dotmatrix_t *it)
{
    switch (it->pixel_format) {
    case DOTMATRIX_PIXEL_8:
        return {1, it->fg_color[0], it->bg_color[0]};
    case DOTMATRIX_PIXEL_ARGB1555: // the background keeps its alpha bit clear
        return {2, 0x8000 | argb1555(it->fg_color), argb1555(it->bg_color)};
    case DOTMATRIX_PIXEL_ARGB8888:
        return {4, argb8888(it->fg_color), argb8888(it->bg_color)};
    default:
        return {0, 0, 0};
    }
}

void put_pixel(void *buf, int32_t bytes, size_t index, uint32_t value)
{
    if (bytes == 1)
        static_cast<uint8_t *>(buf)[index] = (uint8_t)value;
    else if (bytes == 2)
        static_cast<uint16_t *>(buf)[index] = (uint16_t)value;
    else
        static_cast<uint32_t *>(buf)[index] = value;
}

// The glyph of the character at a text position.
struct glyph_ref {
    uint16_t index;
    uint8_t lib_type; // 0 single-width, 1 double-width
    uint8_t bytes;    // 1 or 2 bytes of text
};

glyph_ref decode_layout_94(uint8_t b, uint8_t t, uint8_t limit)
{
    // A trail byte outside the rows' 94 columns (the text's NUL when the character is cut)
    // would wrap into a neighbour's glyph: no glyph.
    if (t < limit || t == 0xFF)
        return {0xFFFF, 1, 2};
    const uint16_t n = (uint16_t)((uint16_t)(b - limit) * 94 + (uint16_t)(t - limit));
    // Cyrillic capitals, small letters, pinyin and the extra letters use single-width glyphs.
    if (n > 563 && n <= 596)
        return {(uint16_t)(n - 436), 0, 2};
    if (n > 611 && n <= 644)
        return {(uint16_t)(n - 451), 0, 2};
    if (n > 657 && n <= 689)
        return {(uint16_t)(n - 464), 0, 2};
    if (n > 845 && n <= 877)
        return {(uint16_t)(n - 620), 0, 2};
    return {n, 1, 2};
}

glyph_ref decode_layout_gbk(uint8_t b, uint8_t t, uint8_t limit)
{
    // GBK trail bytes are 0x40..0xFE without 0x7F; any other (the text's NUL when the
    // character is cut) would select a neighbour's glyph: no glyph.
    if (t < 0x40 || t == 0x7F || t == 0xFF)
        return {0xFFFF, 1, 2};
    const uint16_t n = (uint16_t)((uint16_t)(b - limit) * 190 + t - 0x40);
    if (b == 0xA7 && ((t >= 0xA1 && t <= 0xC1) || (t >= 0xD1 && t <= 0xF1)))
        return {(uint16_t)(n > 7316 && n <= 7349 ? n - 7189 : n - 7204), 0, 2};
    if (b == 0xA8 && t >= 0xA1 && t <= 0xC0)
        return n > 7506 && n <= 7538 ? glyph_ref{(uint16_t)(n - 7313), 0, 2} : glyph_ref{n, 1, 2};
    if (b == 0xAA && t >= 0xA1 && t <= 0xC0)
        return n > 7886 && n <= 7918 ? glyph_ref{(uint16_t)(n - 7661), 0, 2} : glyph_ref{n, 1, 2};
    return {(uint16_t)(t >= 0x80 ? n - 1 : n), 1, 2};
}

// s[pos] is inside the text; s[pos + 1] is at worst its terminating NUL.
glyph_ref decode(const util_dotmatrix_t *it, const uint8_t *s, size_t pos)
{
    const uint8_t b = s[pos];
    if (b < it->limitdouble)
        return {b, 0, 1};
    if (it->font_layout == DOTMATRIX_LAYOUT_94)
        return decode_layout_94(b, s[pos + 1], it->limitdouble);
    if (it->font_layout == DOTMATRIX_LAYOUT_GBK)
        return decode_layout_gbk(b, s[pos + 1], it->limitdouble);
    // Any other layout has no glyph order of its own: the character is not drawn.
    return {0xFFFF, 1, 2};
}

} // namespace

int32_t DotMatrix_charWriteBuff(util_dotmatrix_t *it, uint8_t line, uint8_t row, uint16_t charIndex, uint8_t lib_type)
{
    const pixel_values pv = pixel_values_of(it);
    if (pv.bytes == 0) {
        DM_LOG("error, not support pstUtilDotMatrix->pixel_format\n");
        return -1;
    }
    const int64_t half = it->font_width / 2;
    const int64_t line_pitch = (int64_t)it->font_height + it->line_space;
    const int64_t cell_pitch = half + it->col_space;
    // A zero pitch leaves no room for any glyph (and must not be divided by).
    if (line_pitch == 0 || cell_pitch == 0)
        return 0;
    const int64_t lines = it->height / line_pitch, cells = it->width / cell_pitch;
    if (line >= lines || row >= cells || (lib_type == 1 && row + 1 >= cells))
        return 0;

    const uint8_t *glyph;
    int64_t glyph_w;
    if (lib_type == 1) {
        if (charIndex >= DOTMATRIX_GB_GLYPHS || !it->gb_font)
            return 0;
        glyph_w = it->font_width;
        glyph = it->gb_font;
    } else if (lib_type == 0) {
        if (charIndex >= it->max_ascii) {
            DM_LOG("charIndex=%d,max_ascii=%d\n", charIndex, it->max_ascii);
            return 0;
        }
        if (!it->ascii_font)
            return 0;
        glyph_w = half;
        glyph = it->ascii_font;
    } else {
        DM_LOG("error: no support, lib_type=%d!!!\n", lib_type);
        return 0;
    }
    const int64_t stride = (glyph_w + 7) / 8, rows = it->font_height;
    glyph += (size_t)charIndex * (size_t)(rows * stride);

    const int64_t x0 = row * cell_pitch, y0 = line * line_pitch;
    // An odd font width can make a double-width glyph one column wider than its two cells.
    const int64_t cols = glyph_w < it->width - x0 ? glyph_w : it->width - x0;
    for (int64_t y = 0; y < rows; ++y) {
        const uint8_t *bits = glyph + y * stride;
        const size_t base = (size_t)((y0 + y) * it->width + x0);
        for (int64_t x = 0; x < cols; ++x) {
            const bool set = (bits[x / 8] >> (x % 8)) & 1;
            put_pixel(it->mem_addr, pv.bytes, base + (size_t)x, set ? pv.text : pv.background);
        }
    }
    return 1;
}

namespace {

// Draws the characters of one line from *pos on until a line break byte, a wrap past the
// last line or the end of the text; the caller then takes the line break.
void walk_line(util_dotmatrix_t *it, const uint8_t *s, size_t len, size_t *pos, uint8_t *line, uint8_t *row)
{
    static const char kOp[] = "DotMatrix_stringConvert";
    while (s[*pos] != it->new_line) {
        const glyph_ref g = decode(it, s, *pos);
        if (DotMatrix_charWriteBuff(it, *line, *row, g.index, g.lib_type) == 0)
            DM_LOG_AS(kOp, "DotMatrix_charWriteBuff return 0\n");
        *pos += g.bytes;
        *row = (uint8_t)(*row + (g.lib_type == 1 ? 2 : 1));
        if (*row >= it->maxRows) {
            DM_FLAG_LOG_AS(kOp, "row=(%d, max:%d), line=(%d, max:%d)\n", *row, it->maxRows, *line, it->maxLines);
            *row = 0;
            *line = (uint8_t)(*line + 1);
            if (*line >= it->maxLines)
                return;
        }
        if (*pos >= len) {
            DM_LOG_AS(kOp, "number:%d, cmdMaxSize:%d\n", (int)*pos, (int)len);
            return;
        }
    }
}

} // namespace

int32_t DotMatrix_stringConvert(util_dotmatrix_t *it)
{
    // A negative size is refused like a zero one: the callback could not use the buffer.
    if (!it || it->width <= 0 || it->height <= 0 || !it->mem_addr) {
        DM_LOG("error: failed, pstUtilDotMatrix or mem_addr is NULL, or w_h is 0!\n");
        return -1;
    }
    const pixel_values pv = pixel_values_of(it);
    if (pv.bytes == 0) {
        DM_LOG("error, not support pstUtilDotMatrix->pixel_format\n");
        return -1;
    }
    const size_t pixels = (size_t)it->width * (size_t)it->height;
    if (pv.bytes == 1)
        memset(it->mem_addr, (int)pv.background, pixels);
    else
        for (size_t i = 0; i < pixels; ++i)
            put_pixel(it->mem_addr, pv.bytes, i, pv.background);

    if (it->font_layout == DOTMATRIX_LAYOUT_CALLBACK && it->convert_callback) {
        DM_LOG("callback: user way to convert string\n");
        return it->convert_callback(it);
    }
    if (!it->gb_str)
        return -1;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(it->gb_str);
    const size_t len = strlen(it->gb_str);
    if (len == 0) {
        DM_FLAG_LOG("warning: str len is 0\n");
        return 0;
    }
    DM_FLAG_LOG("byte: end=%02X, new_line=%02X, limitdouble=%02X\n", it->end, it->new_line, it->limitdouble);
    size_t pos = 0;
    uint8_t line = 0, row = 0;
    while (s[pos] != it->end) {
        walk_line(it, s, len, &pos, &line, &row);
        // The line break (also where the line ended by a wrap past the last line or by the
        // end of the text): skips one byte; the walk ends past the last line or the text.
        row = 0;
        line = (uint8_t)(line + 1);
        pos += 1;
        if (line >= it->maxLines) {
            DM_FLAG_LOG("line:%d exceed max:%d\n", line, it->maxLines);
            break;
        }
        if (pos >= len) {
            DM_LOG("number:%d, cmdMaxSize:%d\n", (int)pos, (int)len);
            break;
        }
    }
    DM_FLAG_LOG("leave.\n");
    return 0;
}
