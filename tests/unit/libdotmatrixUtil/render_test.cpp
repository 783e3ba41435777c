/*
 * Displays one-item lists of dot-matrix text through the DotMatrix function table and checks the
 * picture handed to the bitmap callback. The usual path is an item built by a fixture helper,
 * changed by the test and passed to show, after which the test reads the fixture's call count,
 * last picture and log. Character cells are checked by line and cell number, a GB2312 glyph taking
 * two cells. The last tests leave show aside and drive list building, text conversion and log
 * settings directly.
 */
#include "dotmatrix_fixture.h"

#include <gmock/gmock.h>

#include <cstring>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// GBK order has 190 trail codes per lead byte, 0x40 to 0xFE without 0x7F. So 0xB2CE is (0xB2 -
// 0x81) * 190 + (0xCE - 0x40 - 1) = 49 * 190 + 141 = 9451.
const uint16_t kGlyphCan = 9451; // GB2312 0xB2CE in GBK order

class RenderTest : public DotmatrixTest {
protected:
    // Builds a one-item list from it, displays the item and releases the list.
    int32_t show(const util_dotmatrix_t &it)
    {
        // The list must start zeroed, because DotMatrix_init_list first releases what a list
        // already holds and would otherwise act on garbage.
        util_dotmatrix_list_t list{};
        // EXPECT rather than ASSERT, since gtest's fatal checks can't be used in a function that
        // returns a value.
        EXPECT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, &it, 1), 0);
        // The result is kept across the release. Tests read the captured picture only after the
        // list is gone, so the capture must not point into the list.
        int32_t r = pDotMatrixFunc->DotMatrix_display_list(&list, 0);
        pDotMatrixFunc->DotMatrix_exit_list(&list);
        return r;
    }
    // True for a picture without pixels as well, so callers check first that the callback ran.
    static bool all_background(const Picture &p, uint32_t bg)
    {
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x)
                if (p.at(x, y) != bg)
                    return false;
        return true;
    }
};

} // namespace

TEST_F(RenderTest, PictureHasAreaSizeBackgroundAndGlyphs)
{
    util_dotmatrix_t it = large_item(240, 40, "A\xB2\xCE");
    ASSERT_EQ(show(it), 0);
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(last.data.size(), 240u * 40u);
    // Cells are 24 pixels wide here. 'A' takes cell 0 and the double-width glyph cells 1 and 2, so
    // the text ends at x = 3 * 24 = 72 and, being one line, at y = 36.
    EXPECT_TRUE(cell_shows(last, it, 0, 0, 'A', false));
    EXPECT_TRUE(cell_shows(last, it, 0, 1, kGlyphCan, true));
    int text = 0;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 240; ++x) {
            uint32_t v = last.at(x, y);
            EXPECT_TRUE(v == 6 || v == 255);
            if (x >= 72 || y >= 36) {
                EXPECT_EQ(v, 6u) << x << "," << y; // beyond the three cells
            }
            text += v == 255;
        }
    // Guards against a picture of pure background, which would pass the two-value check in the
    // loop.
    EXPECT_GT(text, 100);
}

TEST_F(RenderTest, PixelFormats)
{
    struct Case {
        uint32_t format;
        uint8_t fg[4], bg[4];
        uint32_t text, background;
    };
    // Format 0 uses only the first colour byte as the pixel. Format 1 packs bytes 1 to 3 as 5 bits
    // each: 0xFF, 0x80, 0x08 become 31, 16, 1. Its top bit is set for text and clear for
    // background whatever byte 0 holds, which is why byte 0 is 0 for the text and 0xFF for the
    // background. Format 2 joins the four bytes, the first one highest.
    const Case cases[] = {
        {0, {200, 1, 2, 3}, {9, 4, 5, 6}, 200, 9},
        {1, {0, 0xFF, 0x80, 0x08}, {0xFF, 0x10, 0x20, 0x30}, 0x8000 | 31 << 10 | 16 << 5 | 1, 2 << 10 | 4 << 5 | 6},
        {2, {0x80, 1, 2, 3}, {0x40, 4, 5, 6}, 0x80010203, 0x40040506},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // The literal is split before A because A is a hex digit and would otherwise be read as
        // part of the \xCE escape.
        util_dotmatrix_t it = small_item(48, 30, "\xB2\xCE" "A");
        it.pixel_format = c.format;
        memcpy(it.fg_color, c.fg, 4);
        memcpy(it.bg_color, c.bg, 4);
        ASSERT_EQ(show(it), 0);
        ASSERT_EQ(last.data.size(), 48u * 30u * last.bytes);
        EXPECT_TRUE(cell_shows(last, it, 0, 0, kGlyphCan, true));
        EXPECT_TRUE(cell_shows(last, it, 0, 2, 'A', false));
        // The bottom right pixel lies outside the text: three cells of 12 pixels end at x = 36 and
        // the line ends at y = 24.
        EXPECT_EQ(last.at(47, 29), c.background);
        bool seen = false;
        // The glyph covers 24 by 24 pixels, two cells of 12. Finding one pixel of the exact text
        // colour is enough, as cell_shows has already checked the shape.
        for (int32_t x = 0; x < 24 && !seen; ++x)
            for (int32_t y = 0; y < 24 && !seen; ++y)
                seen = last.at(x, y) == c.text;
        EXPECT_TRUE(seen);
    }
}

TEST_F(RenderTest, UnknownPixelFormatFailsWithoutCallback)
{
    util_dotmatrix_t it = small_item(48, 24, "A");
    it.pixel_format = 3;
    EXPECT_EQ(show(it), -1);
    // The format is refused before any picture is handed out, so a caller never receives one with
    // a wrong pixel size.
    EXPECT_EQ(calls, 0);
    EXPECT_THAT(dm_log(), HasSubstr("error, not support pdmList->pdotmatrix[0].pixel_format\n"));
}

TEST_F(RenderTest, EmptyTextShowsOnlyTheBackground)
{
    ASSERT_EQ(show(small_item(60, 30, "")), 0);
    // Empty text is no error: the callback still gets a picture, which is how old text can be
    // cleared. Null text, in the next test, fails.
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(all_background(last, 6));
}

TEST_F(RenderTest, NullTextOrMissingCallbackFails)
{
    EXPECT_EQ(show(small_item(60, 30, nullptr)), -1);
    EXPECT_EQ(calls, 0);
    // The log line is matched in two pieces, leaving whatever stands between the prefix and the
    // function name unchecked.
    EXPECT_THAT(dm_log(), HasSubstr("[util_libdotmatrix +"));
    EXPECT_THAT(dm_log(), HasSubstr("DotMatrix_display_list] error: DotMatrix_stringConvert failed!!!\n"));

    util_dotmatrix_t it = small_item(60, 30, "A");
    it.setBitMap_callback = nullptr;
    EXPECT_EQ(show(it), -1);
    EXPECT_THAT(dm_log(), HasSubstr("error: pdmList->pdotmatrix[0].setBitMap_callback is NULL!!!\n"));
}

TEST_F(RenderTest, ZeroAreaFails)
{
    EXPECT_EQ(show(small_item(0, 30, "A")), -1);
    // A negative height is refused like a zero one, since 30 * -4 gives no usable area, and it
    // produces the same message.
    EXPECT_EQ(show(small_item(30, -4, "A")), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_THAT(dm_log(), HasSubstr("error: failed, pstUtilDotMatrix or mem_addr is NULL, or w_h is 0!\n"));
}

TEST_F(RenderTest, TextWrapsAfterMaxRowsAndStopsAfterMaxLines)
{
    // The area has room for 10 cells by 3 lines, so it is the two limits below that stop the text.
    // Note that maxRows counts cells along a line, not lines: 3 gives ABC, then DEF.
    util_dotmatrix_t it = small_item(120, 72, "ABCDEFG");
    it.maxRows = 3;
    it.maxLines = 2;
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_shows(last, it, 0, 0, 'A', false));
    EXPECT_TRUE(cell_shows(last, it, 0, 2, 'C', false));
    EXPECT_TRUE(cell_blank(last, it, 0, 3, false));
    EXPECT_TRUE(cell_shows(last, it, 1, 0, 'D', false));
    EXPECT_TRUE(cell_shows(last, it, 1, 2, 'F', false));
    EXPECT_TRUE(cell_blank(last, it, 2, 0, false)); // G is not drawn
}

TEST_F(RenderTest, LineBreaks)
{
    struct Case {
        const char *text;
        int32_t maxRows, maxLines;
        // What each of the first two cells of lines 0 to 2 shows (0: blank).
        char cells[3][2];
    };
    const Case cases[] = {
        {"A\nB", 19, 2, {{'A', 0}, {'B', 0}, {0, 0}}},
        {"\n\nX", 19, 3, {{0, 0}, {0, 0}, {'X', 0}}},
        // A break right after a wrap gives an empty line.
        {"AB\nC", 2, 3, {{'A', 'B'}, {0, 0}, {'C', 0}}},
        // Past the last line nothing more is drawn.
        {"A\nB\nC", 19, 2, {{'A', 0}, {'B', 0}, {0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        util_dotmatrix_t it = small_item(120, 72, c.text);
        it.maxRows = c.maxRows;
        it.maxLines = c.maxLines;
        ASSERT_EQ(show(it), 0);
        for (int line = 0; line < 3; ++line)
            for (int row = 0; row < 2; ++row) {
                char ch = c.cells[line][row];
                EXPECT_TRUE(ch ? cell_shows(last, it, line, row, (uint8_t)ch, false)
                               : cell_blank(last, it, line, row, false))
                    << "line " << line << " row " << row;
            }
    }
}

TEST_F(RenderTest, EndByteEndsTheTextOnlyAtTheStartOfALine)
{
    util_dotmatrix_t it = small_item(120, 72, "AEB\nEC");
    it.end = 'E';
    it.maxLines = 3;
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_shows(last, it, 0, 1, 'E', false));
    EXPECT_TRUE(cell_shows(last, it, 0, 2, 'B', false));
    EXPECT_TRUE(cell_blank(last, it, 1, 0, false));
    EXPECT_TRUE(cell_blank(last, it, 1, 1, false));
}

TEST_F(RenderTest, TwentiethCellIsNotDrawnWithTheItemDefaults)
{
    // Twenty letters need only 20 * 24 = 480 of the 1920 pixels, so the missing T comes from the
    // item's limits and not from the area.
    util_dotmatrix_t it = large_item(1920, 1080, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_shows(last, it, 0, 18, 'S', false));
    EXPECT_TRUE(cell_blank(last, it, 0, 19, false));
    // T must not wrap to the next line either.
    EXPECT_TRUE(cell_blank(last, it, 1, 0, false));
}

TEST_F(RenderTest, DoubleWidthGlyphMustFitInTheLine)
{
    // 36 pixels hold exactly three 12-pixel cells: A takes one and the glyph the other two.
    util_dotmatrix_t it = small_item(36, 24, "A\xB2\xCE"); // three cells
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_shows(last, it, 0, 1, kGlyphCan, true));

    // With B added the glyph would need cells 2 and 3, but the line ends after cell 2. It is left
    // out whole, never cut in half, and the display still returns 0.
    it.gb_str = const_cast<char *>("AB\xB2\xCE"); // first cell of the glyph is the last one
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_blank(last, it, 0, 2, false));
    EXPECT_THAT(dm_log(), HasSubstr("DotMatrix_charWriteBuff return 0\n"));
}

TEST_F(RenderTest, ZeroPitchDrawsNothing)
{
    util_dotmatrix_t tall = small_item(48, 24, "AB");
    tall.font_height = 0;
    util_dotmatrix_t narrow = small_item(48, 24, "AB");
    // A width of 1, not just 0, already leaves nothing to draw. Both items still succeed and
    // deliver a plain background.
    narrow.font_width = 1;
    for (const util_dotmatrix_t &it : {tall, narrow}) {
        // Reset for each item, otherwise the second pass would count two calls.
        calls = 0;
        ASSERT_EQ(show(it), 0);
        ASSERT_EQ(calls, 1);
        EXPECT_TRUE(all_background(last, 6));
    }
}

TEST_F(RenderTest, GbCodesOfSingleWidthGlyphs)
{
    struct Case {
        const char *code;
        uint16_t glyph;
    };
    // The codes are the ends of four runs that follow each other in the glyph table: 0xA7A1 to
    // 0xA7C1 gives 128 to 160, 0xA7D1 to 0xA7F1 gives 161 to 193, 0xA8A1 to 0xA8C0 gives 194 to
    // 225, and 0xAAA1 starts at 226.
    const Case cases[] = {
        {"\xA7\xA1", 128}, {"\xA7\xC1", 160}, {"\xA7\xD1", 161}, {"\xA7\xF1", 193},
        {"\xA8\xA1", 194}, {"\xA8\xC0", 225}, {"\xAA\xA1", 226}, {"\xAA\xA5", 230},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.glyph);
        // X and Y on either side show that the two-byte code advances the text by one cell only,
        // unlike a double-width glyph.
        const std::string text = std::string("X") + c.code + "Y";
        util_dotmatrix_t it = small_item(120, 24, text.c_str());
        ASSERT_EQ(show(it), 0);
        EXPECT_TRUE(cell_shows(last, it, 0, 0, 'X', false));
        EXPECT_TRUE(cell_shows(last, it, 0, 1, c.glyph, false));
        EXPECT_TRUE(cell_shows(last, it, 0, 2, 'Y', false));
    }
    // 0xAAB0 maps beyond the single-width table: its cell stays empty.
    util_dotmatrix_t it = small_item(120, 24, "X\xAA\xB0Y");
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_blank(last, it, 0, 1, false));
    EXPECT_TRUE(cell_shows(last, it, 0, 2, 'Y', false));
    // 0xAAB0 is 15 past 0xAAA1, so the index is 226 + 15 = 241, beyond the limit of 235. The cell
    // is still used up, which is why Y stands in cell 2.
    EXPECT_THAT(dm_log(), HasSubstr("charIndex=241,max_ascii=235\n"));
}

TEST_F(RenderTest, NinetyFourPerRowLayout)
{
    util_dotmatrix_t it = small_item(120, 24, "\xA7\xA1\xAA\xA5\xB2\xCE");
    it.font_layout = DOTMATRIX_LAYOUT_94;
    // In this layout two-byte codes start at 0xA1 instead of 0x81, so the limit has to change
    // together with font_layout.
    it.limitdouble = 0xA1;
    ASSERT_EQ(show(it), 0);
    EXPECT_TRUE(cell_shows(last, it, 0, 0, 128, false));
    EXPECT_TRUE(cell_shows(last, it, 0, 1, 230, false));
    // Each row holds 94 glyphs and both bytes count from 0xA1: 0xB2 - 0xA1 = 17 and 0xCE - 0xA1 =
    // 45, giving glyph 1643. The single-width codes before it keep the indexes they have in the
    // GBK layout.
    EXPECT_TRUE(cell_shows(last, it, 0, 2, 17 * 94 + 45, true)); // row 0xB2, column 0xCE
}

// A lead byte whose trail byte is no trail byte (the end of a cut text, a control) draws
// nothing rather than a neighbouring glyph; the walk goes on after the two bytes.
TEST_F(RenderTest, LeadByteWithoutTrailByteDrawsNothing)
{
    for (uint8_t layout : {DOTMATRIX_LAYOUT_GBK, DOTMATRIX_LAYOUT_94}) {
        SCOPED_TRACE(layout);
        util_dotmatrix_t it = small_item(120, 24, "A\xB2\x20" "B\xB2");
        it.font_layout = layout;
        // Both limits lie below 0xB2, so that byte is taken as a lead byte in either layout.
        it.limitdouble = layout == DOTMATRIX_LAYOUT_94 ? 0xA1 : 0x81;
        ASSERT_EQ(show(it), 0);
        EXPECT_TRUE(cell_shows(last, it, 0, 0, 'A', false));
        // The pair still takes the two cells of a double-width glyph, which puts B in cell 3 and
        // the final lone lead byte in cells 4 and 5.
        EXPECT_TRUE(cell_blank(last, it, 0, 1, true));
        EXPECT_TRUE(cell_shows(last, it, 0, 3, 'B', false));
        EXPECT_TRUE(cell_blank(last, it, 0, 4, true));
    }
}

TEST_F(RenderTest, ConvertCallbackRendersInstead)
{
    util_dotmatrix_t it = small_item(48, 24, "A");
    it.font_layout = DOTMATRIX_LAYOUT_CALLBACK;
    // The callback draws straight into the item's picture memory, so mem_addr must be set before
    // it is called. The lambda captures nothing, as it has to convert to a plain function pointer.
    it.convert_callback = [](util_dotmatrix_t *p) {
        static_cast<uint8_t *>(p->mem_addr)[0] = 77;
        return 0;
    };
    ASSERT_EQ(show(it), 0);
    EXPECT_EQ(last.at(0, 0), 77u);
    // The rest is background and the callback's pixel survived, so the area is filled before the
    // callback runs. The 'A' itself is not drawn.
    EXPECT_TRUE(cell_blank(last, it, 0, 1, false));
    EXPECT_THAT(dm_log(), HasSubstr("callback: user way to convert string\n"));
}

TEST_F(RenderTest, DisplayOfAllItems)
{
    util_dotmatrix_t table[3] = {small_item(24, 24, "A"), small_item(24, 24, "B"), small_item(24, 24, "C")};
    table[0].setBitMap_callback = nullptr;
    util_dotmatrix_list_t list{};
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, table, 3), 0);
    // The result is the last item's, though the first had no callback.
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, -1), 0);
    // Only the second and third items reach the callback. The first one fails, but does not stop
    // the others.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(cell_shows(last, table[2], 0, 0, 'C', false));

    // Changes go to the list's own items, since the list holds copies and the table no longer
    // matters. With the last item failing, the overall result turns to -1.
    list.pdotmatrix[2].setBitMap_callback = nullptr;
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, -1), -1);
    // An unknown pixel format stops the display of all items at that item.
    list.pdotmatrix[0].pixel_format = 9;
    // Item 1 still has its callback, so a count of 0 proves that the display stopped at item 0 and
    // did not just skip it.
    calls = 0;
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, -1), -1);
    EXPECT_EQ(calls, 0);

    // 3 and -2 lie just outside the valid range, which runs from -1 (all items) to num - 1.
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, 3), -1);
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(&list, -2), -1);
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_display_list(nullptr, 0), -1);
    EXPECT_THAT(dm_log(), HasSubstr("error: dmIndex=3, outRange[-1, 3)!!!\n"));
    pDotMatrixFunc->DotMatrix_exit_list(&list);
}

TEST_F(RenderTest, ListIsADeepCopyOfTheTable)
{
    char utf[] = "abc";
    char gb[] = "x";
    util_dotmatrix_t table[2] = {small_item(24, 24, gb), small_item(24, 24, nullptr)};
    table[0].utf_str = utf;
    util_dotmatrix_list_t list{};
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, table, 2), 0);
    ASSERT_EQ(list.num, 2);
    // A different address with equal text proves a copy: the caller may change or drop its strings
    // once the list is built.
    EXPECT_NE(list.pdotmatrix[0].utf_str, utf);
    EXPECT_STREQ(list.pdotmatrix[0].utf_str, "abc");
    EXPECT_STREQ(list.pdotmatrix[0].gb_str, "x");
    // A null text stays null in the copy and does not become an empty string. The display treats
    // the two differently.
    EXPECT_EQ(list.pdotmatrix[1].gb_str, nullptr);
    EXPECT_EQ(list.pdotmatrix[1].setBitMap_callback, &capture);
    // A second build releases the first.
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, table, 1), 0);
    EXPECT_EQ(list.num, 1);
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_exit_list(&list), 0);
    EXPECT_EQ(list.num, 0);
    EXPECT_EQ(list.pdotmatrix, nullptr);

    // The failed calls come after the release, when the list is already empty. A count of 0 is
    // refused, not taken as an empty list.
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, table, 0), -1);
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_init_list(nullptr, table, 1), -1);
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_exit_list(nullptr), -1);
    const std::string text = dm_log();
    EXPECT_THAT(text, HasSubstr("malloc succeed, dm num;2\n"));
    // The 2 here is the size of the first list, which shows that the second build released it.
    EXPECT_THAT(text, HasSubstr("free succeed, num;2\n"));
    EXPECT_THAT(text, HasSubstr("error: pdmList or pdm is NULL, max:0!!!\n"));
}

TEST_F(RenderTest, ItemTextConversions)
{
    util_dotmatrix_t table = small_item(24, 24, nullptr);
    table.utf_str = const_cast<char *>("参考A");
    util_dotmatrix_list_t list{};
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_init_list(&list, &table, 1), 0);
    util_dotmatrix_t *it = &list.pdotmatrix[0];
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_strUnicodeToGB2312(it), 0);
    EXPECT_STREQ(it->gb_str, "\xB2\xCE\xBF\xBC" "A");
    // Dropped so that the text checked next can only come from gb_str. The pointer is cleared as
    // well, so no later call on the item meets a freed address.
    free(it->utf_str);
    it->utf_str = nullptr;
    ASSERT_EQ(pDotMatrixFunc->DotMatrix_strGB2312ToUnicode(it), 0);
    EXPECT_STREQ(it->utf_str, "参考A");
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_strUnicodeToGB2312(nullptr), -1);
    // An empty GB text is refused with -1 and a warning, although displaying an empty text
    // succeeds.
    it->gb_str[0] = '\0';
    EXPECT_EQ(pDotMatrixFunc->DotMatrix_strGB2312ToUnicode(it), -1);
    pDotMatrixFunc->DotMatrix_exit_list(&list);
    const std::string text = dm_log();
    // The two Chinese characters take 3 UTF-8 bytes each, so 2 * 3 + 1 = 7, and one more for the
    // terminator makes 8. In GB2312 they take 2 bytes each, hence the length 5 below.
    EXPECT_THAT(text, HasSubstr("utf:参考A, utf len:7, gb malloc len;8\n"));
    EXPECT_THAT(text, HasSubstr("gb_length=5\n"));
    EXPECT_THAT(text, HasSubstr("warning: gb_len is 0\n"));
}

TEST_F(RenderTest, FlagFileAddsTheWalkLines)
{
    ASSERT_EQ(show(small_item(48, 24, "A")), 0);
    EXPECT_THAT(dm_log(), Not(HasSubstr("leave.\n")));
    // Only the presence of this file counts, as it is written empty. It differs from the log
    // itself, /dev/util_dotmatrix.log, by one character. It is noticed although a display has
    // already run without it.
    krv_write_file(root.path("/dev/util_dotmatrix_log"), "");
    ASSERT_EQ(show(small_item(48, 24, "A")), 0);
    const std::string text = dm_log();
    EXPECT_THAT(text, HasSubstr("byte: end=00, new_line=0A, limitdouble=81\n"));
    EXPECT_THAT(text, HasSubstr("number:1, cmdMaxSize:1\n"));
    EXPECT_THAT(text, HasSubstr("line:1 exceed max:1\n"));
    EXPECT_THAT(text, HasSubstr("leave.\n"));
}

TEST_F(RenderTest, SyslogTarget)
{
    util_dbgout_t *rec = pDotMatrixFunc->cfg->Func_dbgout_get_attr();
    // The record is changed in place through the returned pointer, so no call is needed to hand it
    // back.
    rec->mode = UTIL_DBGOUT_MODE_SYSLOG;
    pDotMatrixFunc->cfg->Func_dbgout_set_syslog_attr(6, 0);
    EXPECT_EQ(show(small_item(48, 24, nullptr)), -1);
    // The message goes to the system log instead of the log file, not to both.
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dotmatrix.log")));
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("error: DotMatrix_stringConvert failed!!!"));
}
