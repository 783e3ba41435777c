/*
 * Exercises the index-based layer over a shared list of seven text items: their defaults, setters,
 * text conversion, measuring, colours, drawing, logging and use from two threads. The list is
 * built before each test and released after it. A typical test installs a display callback,
 * updates an item's text, and then looks both at the item's stored fields and at the captured
 * picture or the log. Drawing needs a GB2312 text and a callback, and an item starts with neither.
 */
#include "dotmatrix_fixture.h"
#include "extern_libdotmatrixUtil_interface.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using ::testing::HasSubstr;

namespace {

// The list is built after the base class has redirected the logs and released before it closes
// them, so messages from both steps land in this test's files. BadIndexIsRefused releases the list
// itself, so the exit here also has to work when there is no list left.
class OsdItemsTest : public DotmatrixTest {
protected:
    void SetUp() override
    {
        DotmatrixTest::SetUp();
        sample_list_dotmatrix_attr_init();
    }
    void TearDown() override
    {
        sample_list_dotmatrix_attr_exit();
        DotmatrixTest::TearDown();
    }
    // Reaches straight into the layer's list, past its getters. The reference is usable only while
    // the list exists.
    static util_dotmatrix_t &item(int i) { return sample_list_dotmatrix_attr_get_list()->pdotmatrix[i]; }
};

const char *const kDefaultTexts[SAMPLE_DOTMATRIX_ITEMS] = {
    "Hello World参考点阵字库范例1",           "Hello World参考点阵字库范例2",
    "Hello World参考点阵字库范例NTP_TIME",     "Hello World参考点阵字库范例SDK_MAIN_TEXT",
    "Hello World参考点阵字库范例SDK_MAIN_DATE", "Hello World参考点阵字库范例SDK_SUB_TEXT",
    "Hello World参考点阵字库范例SDK_SUB_DATE",
};

} // namespace

TEST_F(OsdItemsTest, TableDefaults)
{
    ASSERT_EQ(sample_list_dotmatrix_attr_get_list()->num, 7);
    ASSERT_EQ(sample_list_dotmatrix_attr_get_table()->num, 7);
    for (int i = 0; i < SAMPLE_DOTMATRIX_ITEMS; ++i) {
        SCOPED_TRACE(i);
        const bool large = i == 0 || i == 2 || i == 3 || i == 4;
        // The -1 values differ from the expected defaults, so a getter that writes nothing is
        // noticed.
        int32_t w = 0, h = 0, end = -1, nl = -1, limit = -1;
        sample_dotmatrix_attr_get_font_size(i, &w, &h);
        EXPECT_EQ(w, large ? 48 : 24);
        EXPECT_EQ(h, large ? 36 : 24);
        EXPECT_EQ(sample_dotmatrix_attr_get_ascii_font(i),
                  large ? dotmatrix_font_ascii_24x36 : dotmatrix_font_ascii_12x24);
        EXPECT_EQ(sample_dotmatrix_attr_get_gb_font(i), large ? dotmatrix_font_gb_48x36 : dotmatrix_font_gb_24x24);
        sample_dotmatrix_attr_get_area_size(i, &w, &h);
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(h, 1080);
        sample_dotmatrix_attr_get_control_bytes(i, &end, &nl, &limit);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(nl, 0x0A);
        EXPECT_EQ(limit, 0x81);
        EXPECT_EQ(sample_dotmatrix_attr_get_max_ascii(i), 235u);
        EXPECT_EQ(sample_dotmatrix_attr_get_pixel_format(i), 0u);
        EXPECT_EQ(sample_dotmatrix_attr_get_fg_color_word(i), 0xFFu);
        EXPECT_EQ(sample_dotmatrix_attr_get_bg_color_word(i), 6u);
        EXPECT_STREQ(item(i).utf_str, kDefaultTexts[i]);
        EXPECT_EQ(item(i).gb_str, nullptr);
        EXPECT_EQ(item(i).maxLines, 1);
        EXPECT_EQ(item(i).maxRows, 19);
        EXPECT_EQ(item(i).font_layout, DOTMATRIX_LAYOUT_GBK);
        EXPECT_EQ(item(i).setBitMap_callback, nullptr);
    }
}

TEST_F(OsdItemsTest, DisplayRightAfterStartFailsWithoutText)
{
    // With a callback installed, the missing GB2312 text is the reason left for the failure. The
    // UTF-8 default is not converted on the way, and the callback is never reached.
    sample_dotmatrix_setDisplayFunCallBack(4, capture);
    EXPECT_EQ(sample_dotmatrix_display(4), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_THAT(dm_log(), HasSubstr("error: DotMatrix_stringConvert failed!!!\n"));
    EXPECT_THAT(util_log(), HasSubstr("sample_dotmatrix_display dotmatrix error: display failed!!!\n"));
    EXPECT_THAT(util_log(), HasSubstr("UTIL   extern_libdotmatrixUtil_interface +"));
}

TEST_F(OsdItemsTest, ItemsWithoutCallbackFailToDisplay)
{
    for (int i : {0, 1}) {
        EXPECT_EQ(sample_dotmatrix_display_update_str(i, 0, "abc"), -1);
        const std::string line = "pdmList->pdotmatrix[" + std::to_string(i) + "].setBitMap_callback is NULL!!!\n";
        EXPECT_THAT(dm_log(), HasSubstr(line));
    }
    EXPECT_THAT(util_log(), HasSubstr("dotmatrix error: display failed!!!\n"));
}

TEST_F(OsdItemsTest, TextUpdateByType)
{
    sample_dotmatrix_setDisplayFunCallBack(4, capture);
    // Type 0: GB2312 in, the UTF-8 copy is left as it was.
    ASSERT_EQ(sample_dotmatrix_display_update_str(4, 0, "\xB2\xCE" "1"), 0);
    // The literals are split before the digit because a hex escape would otherwise swallow it as a
    // further hex digit.
    EXPECT_STREQ(item(4).gb_str, "\xB2\xCE" "1");
    EXPECT_STREQ(item(4).utf_str, kDefaultTexts[4]);
    EXPECT_EQ(calls, 1);
    // Glyphs follow GBK order with 190 codes per lead byte: (0xB2 - 0x81) x 190 + (0xCE - 0x41) =
    // 9310 + 141 = 9451. The wide character fills rows 0 and 1, so the digit stands at row 2.
    EXPECT_TRUE(cell_shows(last, item(4), 0, 0, 9451, true));
    EXPECT_TRUE(cell_shows(last, item(4), 0, 2, '1', false));
    // Type 2: GB2312 in, UTF-8 rebuilt.
    ASSERT_EQ(sample_dotmatrix_display_update_str(4, 2, "\xBF\xBC" "2"), 0);
    EXPECT_STREQ(item(4).utf_str, "考2");
    // Type 1: UTF-8 in, GB2312 rebuilt.
    ASSERT_EQ(sample_dotmatrix_display_update_str(4, 1, "参考A"), 0);
    EXPECT_STREQ(item(4).gb_str, "\xB2\xCE\xBF\xBC" "A");
    EXPECT_STREQ(item(4).utf_str, "参考A");
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(cell_shows(last, item(4), 0, 4, 'A', false));
    // A null text changes nothing but still redraws.
    EXPECT_EQ(sample_dotmatrix_attr_update_gb_str(4, nullptr, 0), -1);
    // The plain setter reports a null text as -1, but the updating display call returns the result
    // of the redraw, which succeeds with the old text.
    EXPECT_EQ(sample_dotmatrix_display_update_str(4, 0, nullptr), 0);
    EXPECT_STREQ(item(4).gb_str, "\xB2\xCE\xBF\xBC" "A");
}

TEST_F(OsdItemsTest, AreaSizeAndControlBytesTakeOnlyValidValues)
{
    // The zero width is ignored while the height in the same call is taken, so each value is
    // judged on its own.
    sample_dotmatrix_attr_set_area_size(2, 0, 48);
    int32_t w = 0, h = 0;
    sample_dotmatrix_attr_get_area_size(2, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 48);
    sample_dotmatrix_attr_set_area_size(2, 100, -1);
    sample_dotmatrix_attr_get_area_size(2, &w, nullptr);
    EXPECT_EQ(w, 100);

    // -1 and 300 do not fit a byte and leave the old values, 0 and 0x81, in place; the 10 between
    // them is valid.
    sample_dotmatrix_attr_set_control_bytes(3, -1, 10, 300);
    int32_t end = -1, nl = -1, limit = -1;
    sample_dotmatrix_attr_get_control_bytes(3, &end, &nl, &limit);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(nl, 10);
    EXPECT_EQ(limit, 0x81);
    sample_dotmatrix_attr_set_control_bytes(3, 1, 13, 0xA1);
    sample_dotmatrix_attr_get_control_bytes(3, &end, &nl, &limit);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(nl, 13);
    EXPECT_EQ(limit, 0xA1);
}

TEST_F(OsdItemsTest, Measures)
{
    // Ten single-width characters of 24 pixels, then ten of 12; both sums are already multiples of
    // 8.
    EXPECT_EQ(sample_dotmatrix_attr_get_text_width(0, "0123456789"), 240u);
    EXPECT_EQ(sample_dotmatrix_attr_get_text_width(1, "0123456789"), 120u);
    EXPECT_EQ(sample_dotmatrix_attr_get_text_width(1, "a"), 16u); // 12 rounded up to 8
    EXPECT_EQ(sample_dotmatrix_attr_get_text_width(2, nullptr), 0u); // no GB2312 text yet
    sample_dotmatrix_attr_update_gb_str(2, "abc", 0);
    EXPECT_EQ(sample_dotmatrix_attr_get_text_width(2, nullptr), 72u);
    // 36 is rounded up to 40, while 24 is a multiple of 8 and stays.
    EXPECT_EQ(sample_dotmatrix_attr_get_font_height_align8(0), 40u);
    EXPECT_EQ(sample_dotmatrix_attr_get_font_height_align8(1), 24u);
}

TEST_F(OsdItemsTest, Colours)
{
    sample_dotmatrix_attr_set_fg_rgb(2, 0xFF, 0x80, 0x08);
    // The item is still in the 8-bit format, where the components are combined at full size. After
    // the switch to ARGB1555 the same colour is cut to five bits each: 255 to 31, 128 to 16, 8 to
    // 1.
    EXPECT_EQ(sample_dotmatrix_attr_get_fg_color(2), 0x8000 | 0xFF << 10 | 0x80 << 5 | 0x08);
    sample_dotmatrix_attr_set_pixel_format(2, DOTMATRIX_PIXEL_ARGB1555);
    EXPECT_EQ(sample_dotmatrix_attr_get_fg_color(2), 0x8000 | 31 << 10 | 16 << 5 | 1);
    // The word is the four colour bytes with byte 0 lowest. Byte 0 is the index, still 0xFF from
    // the defaults, because setting RGB touches only bytes 1 to 3.
    EXPECT_EQ(sample_dotmatrix_attr_get_fg_color_word(2), 0x0880FFFFu);
    sample_dotmatrix_attr_set_bg_rgb(2, 8, 16, 24);
    EXPECT_EQ(sample_dotmatrix_attr_get_bg_color(2), 0x8000 | 1 << 10 | 2 << 5 | 3);
    EXPECT_THAT(util_log(), HasSubstr("sample_dotmatrix_attr_get_fg_color font_color:"));

    sample_dotmatrix_attr_set_bg_color_word(3, 0);
    EXPECT_EQ(sample_dotmatrix_attr_get_bg_index(3), 0);
    sample_dotmatrix_attr_set_fg_color_word(3, 0x030201FE);
    EXPECT_EQ(sample_dotmatrix_attr_get_fg_index(3), 0xFE);
    EXPECT_EQ(item(3).fg_color[3], 3);
    sample_dotmatrix_attr_set_fg_index(3, 7);
    sample_dotmatrix_attr_set_bg_index(3, 9);
    // Setting the index replaces only the lowest byte, so 0x030201FE becomes 0x03020107.
    EXPECT_EQ(sample_dotmatrix_attr_get_fg_color_word(3), 0x03020107u);
    EXPECT_EQ(sample_dotmatrix_attr_get_bg_color_word(3), 9u);
}

TEST_F(OsdItemsTest, LinesAndRowsFromTheText)
{
    sample_dotmatrix_setDisplayFunCallBack(5, capture);
    sample_dotmatrix_attr_set_area_size(5, 240, 96);
    ASSERT_EQ(sample_dotmatrix_display_update_str_len(5, 0, "ab"), 0);
    EXPECT_EQ(item(5).maxRows, 2);
    // The longest line counts its leading break byte; the last line does not count.
    ASSERT_EQ(sample_dotmatrix_display_MaxLinesRowsAdapt_update_str(5, 0, "ab\ncdefg\nhijklmnop"), 0);
    // The break byte plus "cdefg" makes 6. The last line has nine characters but is not counted,
    // so "hijklm" fills it and 'm' stands at row 5.
    EXPECT_EQ(item(5).maxLines, 3);
    EXPECT_EQ(item(5).maxRows, 6);
    EXPECT_TRUE(cell_shows(last, item(5), 1, 4, 'g', false));
    EXPECT_TRUE(cell_shows(last, item(5), 2, 5, 'm', false));
    // The area is 96 pixels high, room for four lines of 24, so a wrongly drawn fourth line would
    // be visible here.
    EXPECT_TRUE(cell_blank(last, item(5), 3, 0, false)); // "nop" wrapped past the last line
    // The scan never lowers maxRows.
    ASSERT_EQ(sample_dotmatrix_display_MaxLinesRowsAdapt_update_str(5, 0, "a\nb"), 0);
    EXPECT_EQ(item(5).maxRows, 6);
    EXPECT_EQ(item(5).maxLines, 2);
    EXPECT_THAT(util_log(), HasSubstr("sample_dotmatrix_display_MaxLinesRowsAdapt_update_str maxLines:2, maxRows:6\n"));
}

TEST_F(OsdItemsTest, BadIndexIsRefused)
{
    // Valid indexes are 0 to 6. A refusal is -1, 0 or null depending on the return type, so a
    // getter's 0 can also mean a bad index.
    EXPECT_EQ(sample_dotmatrix_attr_set_area_size(7, 10, 10), -1);
    EXPECT_EQ(sample_dotmatrix_attr_get_max_ascii(-1), 0u);
    EXPECT_EQ(sample_dotmatrix_attr_get_gb_font(7), nullptr);
    EXPECT_EQ(sample_dotmatrix_display_update_str(9, 0, "x"), -1);
    EXPECT_EQ(sample_dotmatrix_setDisplayFunCallBack(7, capture), -1);
    EXPECT_THAT(util_log(), HasSubstr("error: no dotmatrix item 9 (items: 7)\n"));
    sample_list_dotmatrix_attr_exit();
    EXPECT_EQ(sample_dotmatrix_attr_set_area_size(0, 10, 10), -1); // list not built
    EXPECT_EQ(sample_dotmatrix_display(0), -1);
    EXPECT_THAT(util_log(), HasSubstr("dotmatrix exit\n"));
}

TEST_F(OsdItemsTest, CharsetWrappers)
{
    char out[8];
    EXPECT_EQ(sample_iconv_utf8_to_gb2312("参", 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "\xB2\xCE");
    EXPECT_EQ(sample_iconv_gb2312_to_utf8("\xB2\xCE", 2, out, sizeof out), 0);
    EXPECT_STREQ(out, "参");
    char *mem = nullptr;
    EXPECT_EQ(sample_iconv_mem_utf8_to_gb2312("考", &mem), 0);
    EXPECT_STREQ(mem, "\xBF\xBC");
    EXPECT_EQ(sample_iconv_mem_gb2312_to_utf8("\xBF\xBC", &mem), 0);
    EXPECT_STREQ(mem, "考");
    // The buffer handed out through mem belongs to the caller and is released with free.
    free(mem);
}

TEST_F(OsdItemsTest, RendererLogSetUp)
{
    // The record is fetched once and read after each call, so the set-up functions must change it
    // in place.
    util_dbgout_t *rec = pDotMatrixFunc->cfg->Func_dbgout_get_attr();
    sample_dotmatrix_syslog_init(6);
    EXPECT_EQ(rec->mode, (uint32_t)UTIL_DBGOUT_MODE_SYSLOG);
    EXPECT_EQ(rec->syslog.level, 6);
    EXPECT_EQ(rec->syslog.tEnable, 0);
    EXPECT_EQ(rec->time.tStamp, 0);
    sample_dotmatrix_dbglog_init("/dev/dm_test.log");
    // Setting up the file log fills in path, enable and time fields but leaves the output mode at
    // syslog.
    EXPECT_EQ(rec->mode, (uint32_t)UTIL_DBGOUT_MODE_SYSLOG);
    EXPECT_STREQ(rec->dbglog.path, "/dev/dm_test.log");
    EXPECT_EQ(rec->dbglog.enable, 5u);
    // Seconds: -8 x 3600.
    EXPECT_EQ(rec->time.tZone, -28800);
    EXPECT_EQ(rec->time.tStamp, 254);
    // The library's own target is a different record.
    EXPECT_NE(rec, pUtilFunc->dbgout->cfg->Func_dbgout_get_attr());
}

TEST_F(OsdItemsTest, CallbackMayUseTheLayer)
{
    // Static, so the lambda can use it without a capture; only a captureless lambda converts to
    // the plain function pointer. The callback calls back into the layer during a display, which
    // would hang if a non-recursive lock were held around it.
    static int32_t seen_height;
    sample_dotmatrix_setDisplayFunCallBack(3, [](util_dotmatrix_t *) {
        sample_dotmatrix_attr_get_area_size(3, nullptr, &seen_height);
        return 0;
    });
    sample_dotmatrix_attr_set_area_size(3, 0, 40);
    EXPECT_EQ(sample_dotmatrix_display_update_str(3, 0, "x"), 0);
    EXPECT_EQ(seen_height, 40);
}

TEST_F(OsdItemsTest, TwoThreadsRedrawTheirItems)
{
    for (int i : {4, 6}) {
        sample_dotmatrix_setDisplayFunCallBack(i, capture);
        sample_dotmatrix_attr_set_area_size(i, 480, 40);
    }
    auto redraw = [](int index) {
        // The last pass has n = 29, an odd number, so both items end with the date text.
        for (int n = 0; n < 30; ++n)
            sample_dotmatrix_display_update_str(index, 0, n % 2 ? "2024-05-06 12:34:56" : "                   ");
    };
    std::thread a(redraw, 4), b(redraw, 6);
    a.join();
    b.join();
    // Two threads with 30 redraws each. The callback updates the shared picture and counter
    // without a lock of its own, so an exact 60 relies on the layer running one callback at a
    // time.
    EXPECT_EQ(calls, 60);
    EXPECT_STREQ(item(6).gb_str, "2024-05-06 12:34:56");
}
