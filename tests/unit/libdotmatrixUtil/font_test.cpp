#include "dotmatrix_fixture.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// True when the glyph has at least one set bit.
bool has_ink(const uint8_t *table, int glyph, int w, int h)
{
    const size_t bytes = (size_t)(w + 7) / 8 * h;
    for (size_t i = 0; i < bytes; ++i)
        if (table[glyph * bytes + i])
            return true;
    return false;
}

// Every two-byte GB2312 code that the C library knows, with its text.
std::vector<std::string> gb2312_codes()
{
    std::vector<std::string> codes;
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    for (int lead = 0xA1; lead <= 0xF7; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            char in[2] = {(char)lead, (char)trail}, out[8];
            char *ip = in, *op = out;
            size_t il = 2, ol = sizeof out;
            if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1)
                codes.emplace_back(in, 2);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    iconv_close(cd);
    return codes;
}

class FontTest : public DotmatrixTest {};

} // namespace

TEST_F(FontTest, SingleWidthTablesHoldTheirLetters)
{
    for (int g = 0; g < DOTMATRIX_ASCII_GLYPHS; ++g) {
        // The GBK-only pinyin codes 0xA8BB..0xA8C0 (glyphs 220 to 225) have ink where the
        // fonts have the letter; the controls, the space and DEL are blank.
        if (g >= 220 && g <= 225)
            continue;
        const bool blank = g <= 0x20 || g == 0x7F;
        EXPECT_EQ(has_ink(dotmatrix_font_ascii_24x36, g, 24, 36), !blank) << g;
        EXPECT_EQ(has_ink(dotmatrix_font_ascii_12x24, g, 12, 24), !blank) << g;
    }
}

// Every GB2312 character but the ideographic space is drawn with ink, in both font sets.
TEST_F(FontTest, EveryGb2312CharacterIsDrawn)
{
    pDotMatrixFunc->cfg->Func_dbgout_get_attr()->mode = 0; // thousands of displays
    const std::vector<std::string> codes = gb2312_codes();
    ASSERT_EQ(codes.size(), 7445u);
    util_dotmatrix_t table[2] = {large_item(48, 36, ""), small_item(24, 24, "")};
    util_dotmatrix_list_t list{};
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, table, 2), 0);
    int missing = 0;
    for (const std::string &code : codes) {
        for (int i = 0; i < 2; ++i) {
            free(list.pdotmatrix[i].gb_str);
            list.pdotmatrix[i].gb_str = strdup(code.c_str());
            ASSERT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, i), 0);
            bool ink = false;
            for (uint8_t v : last.data)
                ink |= v == 255;
            if (!ink && code != "\xA1\xA1") {
                ADD_FAILURE() << "no glyph for GB2312 " << std::hex << (int)(uint8_t)code[0] << (int)(uint8_t)code[1];
                if (++missing > 10)
                    FAIL();
            }
        }
    }
    pDotMatrixFunc->DotMatrix_exit_list(&list);
}
