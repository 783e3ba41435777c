/*
 * Sends the log output of the renderer and of the utility library to two separate files under the
 * test's own root, and builds items whose display callback copies the finished picture into static
 * storage. The cell checks then work out from the glyph tables and the item's colours what each
 * pixel should be and compare that with the copy. Logs are closed before they are redirected and
 * again before they are read.
 */
#include "dotmatrix_fixture.h"

#include <cstring>

Picture DotmatrixTest::last;
int DotmatrixTest::calls = 0;

// Rows follow each other without padding. Coordinates are not checked, so callers must stay inside
// the picture; v starts at zero because narrow formats fill only its low bytes.
uint32_t Picture::at(int32_t x, int32_t y) const
{
    size_t i = ((size_t)y * width + x) * bytes;
    uint32_t v = 0;
    memcpy(&v, &data[i], bytes); // little-endian host: the low bytes of the value
    return v;
}

static void close_logs()
{
    pDotMatrixFunc->cfg->Func_dbgout_fclose_dbglog_fp();
    pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
}

void DotmatrixTest::SetUp()
{
    close_logs();
    pDotMatrixFunc->cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
    pDotMatrixFunc->cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dotmatrix.log", 1 << 20);
    pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
    pUtilFunc->dbgout->cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 1 << 20);
    // The callback is a plain function pointer without a fixture object, so its results are static
    // and would otherwise carry over from the previous test.
    last = Picture{};
    calls = 0;
}

void DotmatrixTest::TearDown() { close_logs(); }

static util_dotmatrix_t make_item(bool large, int32_t w, int32_t h, const char *gb, util_dotmatrix_callback_t cb)
{
    util_dotmatrix_t it{};
    it.max_ascii = DOTMATRIX_ASCII_GLYPHS;
    it.ascii_font = large ? dotmatrix_font_ascii_24x36 : dotmatrix_font_ascii_12x24;
    it.gb_font = large ? dotmatrix_font_gb_48x36 : dotmatrix_font_gb_24x24;
    it.font_height = large ? 36 : 24;
    // This is the double-width cell; single-width glyphs take half of it, 24 or 12 pixels.
    it.font_width = large ? 48 : 24;
    it.fg_color[0] = 0xFF;
    it.bg_color[0] = 6;
    it.width = w;
    it.height = h;
    it.maxLines = 1;
    it.maxRows = 19;
    it.gb_str = const_cast<char *>(gb); // copied by DotMatrix_init_list
    it.new_line = 0x0A;
    it.limitdouble = 0x81;
    it.setBitMap_callback = cb;
    return it;
}

util_dotmatrix_t DotmatrixTest::large_item(int32_t w, int32_t h, const char *gb)
{
    return make_item(true, w, h, gb, capture);
}

util_dotmatrix_t DotmatrixTest::small_item(int32_t w, int32_t h, const char *gb)
{
    return make_item(false, w, h, gb, capture);
}

std::string DotmatrixTest::dm_log()
{
    close_logs();
    return krv_read_file(root.path("/dev/util_dotmatrix.log"));
}

std::string DotmatrixTest::util_log()
{
    close_logs();
    return krv_read_file(root.path("/dev/util_dbgout.log"));
}

int32_t DotmatrixTest::capture(util_dotmatrix_t *it)
{
    // Bytes per pixel, indexed by pixel format, which must therefore be 0, 1 or 2.
    static const int kBytes[3] = {1, 2, 4};
    last.width = it->width;
    last.height = it->height;
    last.bytes = kBytes[it->pixel_format];
    const uint8_t *p = static_cast<const uint8_t *>(it->mem_addr);
    last.data.assign(p, p + (size_t)it->width * it->height * last.bytes);
    ++calls;
    return 0;
}

static uint32_t text_value(const util_dotmatrix_t &it)
{
    switch (it.pixel_format) {
    case 1:
        // Text has the top bit set and five bits per colour, so 0xFF becomes 31. The background
        // value below leaves that bit clear.
        return 0x8000 | (it.fg_color[1] >> 3) << 10 | (it.fg_color[2] >> 3) << 5 | (it.fg_color[3] >> 3);
    case 2:
        return (uint32_t)it.fg_color[0] << 24 | it.fg_color[1] << 16 | it.fg_color[2] << 8 | it.fg_color[3];
    default:
        return it.fg_color[0];
    }
}

static uint32_t background_value(const util_dotmatrix_t &it)
{
    switch (it.pixel_format) {
    case 1:
        return (it.bg_color[1] >> 3) << 10 | (it.bg_color[2] >> 3) << 5 | (it.bg_color[3] >> 3);
    case 2:
        return (uint32_t)it.bg_color[0] << 24 | it.bg_color[1] << 16 | it.bg_color[2] << 8 | it.bg_color[3];
    default:
        return it.bg_color[0];
    }
}

bool DotmatrixTest::cell_shows(const Picture &p, const util_dotmatrix_t &it, int line, int row, uint16_t glyph,
                               bool wide)
{
    const int w = wide ? (int)it.font_width : (int)it.font_width / 2, h = (int)it.font_height;
    const int stride = (w + 7) / 8;
    const uint8_t *g = (wide ? it.gb_font : it.ascii_font) + (size_t)glyph * h * stride;
    // A row is a half-width column, so a wide glyph covers two of them. With a 24-pixel font and
    // no extra spacing, row 5 starts at x = 60.
    const int x0 = row * (int)(it.font_width / 2 + it.col_space), y0 = line * (int)(it.font_height + it.line_space);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The lowest bit of each byte is the leftmost pixel.
            bool set = (g[y * stride + x / 8] >> (x % 8)) & 1;
            if (p.at(x0 + x, y0 + y) != (set ? text_value(it) : background_value(it)))
                return false;
        }
    return true;
}

bool DotmatrixTest::cell_blank(const Picture &p, const util_dotmatrix_t &it, int line, int row, bool wide)
{
    const int w = wide ? (int)it.font_width : (int)it.font_width / 2, h = (int)it.font_height;
    const int x0 = row * (int)(it.font_width / 2 + it.col_space), y0 = line * (int)(it.font_height + it.line_space);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p.at(x0 + x, y0 + y) != background_value(it))
                return false;
    return true;
}
