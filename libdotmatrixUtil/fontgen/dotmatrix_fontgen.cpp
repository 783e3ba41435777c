// Builds the renderer's four bitmap glyph tables from an outline CJK font at build time.
//
//   dotmatrix_fontgen <output folder> <font file>[:<face index>]...
//
// The fonts are tried in the order given for each glyph.
// Writes one binary file per table and dotmatrix_fonts.cpp, which places the binaries in
// read-only data under the names the renderer declares (util_dotmatrix_font.h). Layout of
// every table: glyph after glyph, each row after row from the top, (width + 7) / 8 bytes a
// row, pixel x in bit (x mod 8) of byte x / 8 (bit 0 leftmost), a set bit is text.
//
// Single-width tables (235 glyphs): 0..127 ASCII by byte value, 128..160 and 161..193 the
// Cyrillic capitals and small letters of GB2312 0xA7A1..0xA7C1 and 0xA7D1..0xA7F1, 194..225
// the pinyin letters of 0xA8A1..0xA8C0, 226..234 the extra letters the renderer assigns to
// 0xAAA1..0xAAA9. The bitmap text OSD's single-width tables have two more (237 glyphs, up
// to 0xAAAB). Double-width tables (23940 glyphs): GBK order, lead 0x81..0xFE, trail
// 0x40..0xFE without 0x7F. Codes the font has no glyph for stay blank.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kAsciiGlyphs = 235;
const int kOsdAsciiGlyphs = 237;
const int kGbGlyphs = 126 * 190;
// Glyphs 226..236: letters the programs assign to the otherwise empty codes 0xAAA1..0xAAAB.
const uint32_t kExtraLetters[11] = {0xC4, 0xE4, 0xD6, 0xF6, 0xD1, 0xF1, 0xC7, 0x153, 0xDF, 0xD8, 0xF8};

struct Table {
    const char *symbol; // name of the table in the program
    int cell_w, cell_h; // glyph size in pixels
    bool wide;          // double-width (GBK) table
    int glyphs;         // single-width tables: how many
};

// The large set is 36 rows high with 24- and 48-pixel cells, the small one 24 rows with 12
// and 24; the renderer declares the four symbols.
// The bitmap text OSD shares the double-width tables and has single-width ones of its own.
const Table kTables[6] = {
    {"dotmatrix_font_ascii_24x36", 24, 36, false, kAsciiGlyphs},
    {"dotmatrix_font_gb_48x36", 48, 36, true, kGbGlyphs},
    {"dotmatrix_font_ascii_12x24", 12, 24, false, kAsciiGlyphs},
    {"dotmatrix_font_gb_24x24", 24, 24, true, kGbGlyphs},
    {"osd_font_ascii_24x36", 24, 36, false, kOsdAsciiGlyphs},
    {"osd_font_ascii_12x24", 12, 24, false, kOsdAsciiGlyphs},
};

// Unicode of a two-byte GBK code, 0 when it has none.
class GbkDecoder {
public:
    GbkDecoder() : cd_(iconv_open("UTF-32LE", "GBK")) {}
    ~GbkDecoder()
    {
        if (cd_ != (iconv_t)-1)
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != (iconv_t)-1; }
    uint32_t decode(uint8_t lead, uint8_t trail)
    {
        char in[2] = {(char)lead, (char)trail};
        uint8_t out[8] = {0};
        char *ip = in, *op = (char *)out;
        size_t il = 2, ol = sizeof out;
        size_t r = iconv(cd_, &ip, &il, &op, &ol);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (r == (size_t)-1 || ol != 4)
            return 0;
        return out[0] | out[1] << 8 | out[2] << 16 | (uint32_t)out[3] << 24;
    }

private:
    iconv_t cd_;
};

// Renders glyphs of one cell size from a list of faces: the first face whose glyph has ink
// wins (the CJK font has empty outlines for a few GB2312 symbols). Each face is scaled so that
// its ascender and descender fill the cell height; a glyph wider than its cell is squeezed
// horizontally to fit.
class CellRenderer {
public:
    CellRenderer(const std::vector<FT_Face> &faces, int cell_w, int cell_h) : w_(cell_w), h_(cell_h)
    {
        for (FT_Face f : faces) {
            double span = (double)(f->ascender - f->descender);
            int px = (int)std::floor(cell_h * f->units_per_EM / span);
            faces_.push_back({f, px, (int)std::lround((double)f->ascender * px / f->units_per_EM)});
        }
    }

    // Draws code point cp into glyph (cell_h rows of (cell_w + 7) / 8 bytes); false when no
    // face has ink for it.
    bool render(uint32_t cp, uint8_t *glyph)
    {
        for (const Face &f : faces_) {
            FT_UInt gi = FT_Get_Char_Index(f.face, cp);
            if (gi == 0)
                continue;
            FT_Set_Pixel_Sizes(f.face, 0, (FT_UInt)f.px);
            FT_Set_Transform(f.face, nullptr, nullptr);
            if (!load(f.face, gi))
                continue;
            FT_Bitmap *bm = &f.face->glyph->bitmap;
            if (bm->width == 0 || bm->rows == 0)
                continue;
            if ((int)bm->width > w_) {
                FT_Matrix m = {(FT_Fixed)(0x10000L * (w_ - 1) / (long)bm->width), 0, 0, 0x10000L};
                FT_Set_Transform(f.face, &m, nullptr);
                if (!load(f.face, gi))
                    continue;
            }
            blit(f, glyph);
            return true;
        }
        return false;
    }

private:
    struct Face {
        FT_Face face;
        int px;       // pixel size
        int baseline; // rows from the cell top
    };

    static bool load(FT_Face face, FT_UInt gi)
    {
        // Outlines only: embedded bitmap strikes of the CJK font lack some glyphs.
        return FT_Load_Glyph(face, gi, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0 &&
               FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    }

    // Centres the glyph's advance in the cell and keeps the ink inside it.
    void blit(const Face &f, uint8_t *glyph) const
    {
        const FT_GlyphSlot slot = f.face->glyph;
        const FT_Bitmap &bm = slot->bitmap;
        int advance = (int)(slot->advance.x >> 6);
        int x0 = (w_ - advance) / 2 + slot->bitmap_left;
        int y0 = f.baseline - slot->bitmap_top;
        x0 = std::max(0, std::min(x0, w_ - (int)bm.width));
        y0 = std::max(0, std::min(y0, h_ - (int)bm.rows));
        const int stride = (w_ + 7) / 8;
        for (int y = 0; y < (int)bm.rows && y0 + y < h_; ++y) {
            const uint8_t *src = bm.buffer + (ptrdiff_t)y * bm.pitch;
            for (int x = 0; x < (int)bm.width && x0 + x < w_; ++x) {
                if (src[x] >= 128) {
                    int px = x0 + x;
                    glyph[(y0 + y) * stride + px / 8] |= (uint8_t)(1u << (px % 8));
                }
            }
        }
    }

    std::vector<Face> faces_;
    int w_, h_;
};

// Code point of single-width glyph g, 0 for a blank glyph.
uint32_t ascii_code_point(int g, GbkDecoder &gbk)
{
    if (g < 128)
        return (g > 0x20 && g < 0x7F) ? (uint32_t)g : 0;
    if (g <= 160)
        return gbk.decode(0xA7, (uint8_t)(0xA1 + g - 128));
    if (g <= 193)
        return gbk.decode(0xA7, (uint8_t)(0xD1 + g - 161));
    if (g <= 225)
        return gbk.decode(0xA8, (uint8_t)(0xA1 + g - 194));
    return kExtraLetters[g - 226];
}

// Code point of double-width glyph g in GBK order.
uint32_t gb_code_point(int g, GbkDecoder &gbk)
{
    int lead = 0x81 + g / 190, pos = g % 190;
    int trail = 0x40 + pos + (pos >= 0x3F ? 1 : 0); // 0x7F is skipped
    return gbk.decode((uint8_t)lead, (uint8_t)trail);
}

uint64_t fnv1a(const std::vector<uint8_t> &data)
{
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t b : data)
        h = (h ^ b) * 1099511628211ULL;
    return h;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = fwrite(data, 1, size, fp) == size;
    return fclose(fp) == 0 && ok;
}

std::vector<uint8_t> build_table(const std::vector<FT_Face> &faces, const Table &t, GbkDecoder &gbk, int *drawn)
{
    const int count = t.glyphs;
    const size_t glyph_bytes = (size_t)(t.cell_w + 7) / 8 * t.cell_h;
    std::vector<uint8_t> data(glyph_bytes * count, 0);
    CellRenderer r(faces, t.cell_w, t.cell_h);
    *drawn = 0;
    for (int g = 0; g < count; ++g) {
        uint32_t cp = t.wide ? gb_code_point(g, gbk) : ascii_code_point(g, gbk);
        if (cp != 0 && r.render(cp, data.data() + glyph_bytes * g))
            ++*drawn;
    }
    return data;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <output folder> <font file>[:<face index>]...\n", argv[0]);
        return 2;
    }
    const std::string out_dir = argv[1];
    GbkDecoder gbk;
    FT_Library lib;
    if (!gbk.ok() || FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "dotmatrix_fontgen: no GBK converter or font engine\n");
        return 1;
    }
    std::vector<FT_Face> faces;
    std::string names;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        size_t colon = arg.rfind(':');
        long index = colon == std::string::npos ? 0 : atol(arg.c_str() + colon + 1);
        std::string file = arg.substr(0, colon);
        FT_Face face;
        if (FT_New_Face(lib, file.c_str(), index, &face) != 0) {
            fprintf(stderr, "dotmatrix_fontgen: cannot open %s (face %ld)\n", file.c_str(), index);
            return 1;
        }
        faces.push_back(face);
        names += " " + arg;
    }
    std::string src = "// Generated by dotmatrix_fontgen from" + names + "; do not edit.\n"
                      "__asm__(\".section .rodata\\n\"\n";
    for (const Table &t : kTables) {
        int drawn = 0;
        std::vector<uint8_t> data = build_table(faces, t, gbk, &drawn);
        const std::string bin = out_dir + "/" + t.symbol + ".bin";
        if (!write_file(bin, data.data(), data.size())) {
            fprintf(stderr, "dotmatrix_fontgen: cannot write %s: %s\n", bin.c_str(), strerror(errno));
            return 1;
        }
        printf("%s: %d glyphs drawn, %zu bytes\n", t.symbol, drawn, data.size());
        // The digest is part of the compiled text so that a compiler cache notices new glyphs.
        char digest[32];
        snprintf(digest, sizeof digest, "%016llx", (unsigned long long)fnv1a(data));
        src += std::string("        \"/* ") + digest + " */\\n\"\n" +
               "        \".balign 16\\n.globl " + t.symbol + "\\n.type " + t.symbol + ", \\\"object\\\"\\n\"\n" +
               "        \"" + t.symbol + ":\\n.incbin \\\"" + bin + "\\\"\\n\"\n" +
               "        \".size " + t.symbol + ", .-" + t.symbol + "\\n\"\n";
    }
    src += "        \".previous\\n\");\n";
    for (FT_Face f : faces)
        FT_Done_Face(f);
    FT_Done_FreeType(lib);
    const std::string cpp = out_dir + "/dotmatrix_fonts.cpp";
    if (!write_file(cpp, src.data(), src.size())) {
        fprintf(stderr, "dotmatrix_fontgen: cannot write %s: %s\n", cpp.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}
