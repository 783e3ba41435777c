/*
 * Drives the OLED text code against a simulated panel and judges it from two sides. The bus log
 * gives the exact order of the bytes sent, and the panel model gives the pixels, which are turned
 * back into characters with the 16x32 font. The font itself is tested first because that decoding
 * relies on distinct glyphs. The driver keeps its state outside the fixture, so it is reset before
 * and after each panel test.
 */
#include "krv_test_root.h"
#include "core/oled/oled.h"
#include "core/oled/oled_font.h"
#include "oled_panel_model.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "video/krv_video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The text on the panel: each 16-column cell matched against the printable glyphs of the
// 16x32 font (blank cells as spaces, '?' when no glyph matches).
std::string panel_text()
{
    uint8_t pic[4][128];
    oled_model_snapshot(pic, nullptr, nullptr);
    std::string text;
    for (int j = 0; j < 8; j++) {
        // A glyph is stored column by column with four page bytes per column, while the snapshot
        // is stored page by page. For cell 2, column 3, page 1, the byte pic[1][35] therefore goes
        // to cell[13].
        oled_glyph16x32_t cell{};
        for (int p = 0; p < 4; p++)
            for (int k = 0; k < 16; k++)
                cell[k * 4 + p] = pic[p][16 * j + k];
        char found = '?';
        // The search does not stop at a match. That gives a clear answer because no two printable
        // glyphs are equal, which the font test below checks.
        for (int code = 0x20; code <= 0x7E; code++)
            if (cell == oled_font16x32[code])
                found = (char)code;
        text += found;
    }
    return text;
}

bool panel_on()
{
    uint8_t pic[4][128];
    bool on = false;
    oled_model_snapshot(pic, &on, nullptr);
    return on;
}

} // namespace

TEST(OledFont, PrintableGlyphsAreDistinctAndTheSpaceIsBlank)
{
    std::set<oled_glyph16x32_t> big;
    std::set<oled_glyph8x16_t> small;
    // Starts after the space, which has to be blank and is checked separately. A second insertion
    // of an equal glyph returns false, so the failure names the later of the two characters.
    for (int c = 0x21; c <= 0x7E; c++) {
        EXPECT_TRUE(big.insert(oled_font16x32[c]).second) << (char)c;
        EXPECT_TRUE(small.insert(oled_font8x16[c]).second) << (char)c;
        EXPECT_NE(oled_font16x32[c], oled_glyph16x32_t{}) << (char)c;
    }
    EXPECT_EQ(oled_font16x32[' '], oled_glyph16x32_t{});
    EXPECT_EQ(oled_font8x16[' '], oled_glyph8x16_t{});
    for (int c : {2, 8, 12, 27})
        EXPECT_NE(oled_font16x32[c], oled_glyph16x32_t{}) << c;
    // Column 15 keeps characters apart; '|' lights the middle columns over rows 0-27.
    for (int c = 0; c < 128; c++)
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(oled_font16x32[c][15 * 4 + p], 0) << c;
    // Bit 0 of a page byte is its top row: 0xFF in page 0 lights rows 0-7, and 0x0F in page 3
    // lights rows 24-27.
    EXPECT_EQ(oled_font16x32['|'][7 * 4 + 0], 0xFF);
    EXPECT_EQ(oled_font16x32['|'][7 * 4 + 3], 0x0F);
}

// Gives each test its own root directory with an I2C device file, and helpers to read back what
// was sent on the bus.
class OledTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oled_test_reset();
        krv_write_file(root.path("/dev/i2c-0"), "");
        krv_write_file(root.path("/sim/i2c.trace"), "");
    }
    void TearDown() override { oled_test_reset(); }
    // The write transactions on the bus so far ("3c 00 af" ...).
    std::vector<std::string> bus()
    {
        // One entry per transaction, so an index into the list is a position in the byte sequence.
        // The list is empty when nothing was sent.
        std::vector<std::string> lines;
        std::istringstream in(krv_read_file(root.path("/sim/i2c.log")));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    // Removing the log makes the next bus() start at entry 0 with whatever is sent afterwards, so
    // tests need not count the traffic of the set-up.
    void clear_bus() { unlink(root.path("/sim/i2c.log").c_str()); }
    static std::string cmd(uint8_t c)
    {
        char b[16];
        snprintf(b, sizeof b, "3c 00 %02x", c);
        return b;
    }
    KrvTestRoot root;
};

TEST_F(OledTest, InitProbesSetsUpClearsAndShowsTheFirstDefaultLine)
{
    EXPECT_EQ(oled_init(), 0);
    std::vector<std::string> b = bus();
    const uint8_t setup[] = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xC8, 0xA6, 0xA8, 0x1F, 0xAD, 0x8A,
                             0x30, 0xC8, 0xD3, 0x00, 0xD5, 0x80, 0xD9, 0x22, 0xDA, 0x02, 0xDB, 0x40};
    // Walks through the log across both loops: 26 set-up commands, then 4 * (3 + 128) = 524
    // transactions of clearing, so the draw starts at entry 550. The at() calls throw on a short
    // log instead of reading past its end.
    size_t i = 0;
    for (uint8_t c : setup)
        EXPECT_EQ(b.at(i++), cmd(c));
    for (int page = 0; page < 4; page++) {
        EXPECT_EQ(b.at(i++), cmd(0xB0 + page));
        EXPECT_EQ(b.at(i++), cmd(0x04));
        EXPECT_EQ(b.at(i++), cmd(0x10));
        for (int c = 0; c < 128; c++)
            EXPECT_EQ(b.at(i++), "3c 40 00");
    }
    // Then one draw: four pages from column 0 and the display on.
    EXPECT_EQ(b.size() - i, 4u * (3 + 128) + 1);
    EXPECT_EQ(b.back(), cmd(0xAF));
    // Eight characters of 16 columns fill the 128 columns, so just the start of the line is
    // visible. The second line is not on the panel and is checked in the stored frame.
    EXPECT_EQ(panel_text(), "169.254.");
    EXPECT_TRUE(panel_on());
    oled_text_frame_t f = oled_test_frame();
    EXPECT_EQ(std::string(f.second, f.second_len), "169.254.2.2");
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("oled_init ok!"));
}

TEST_F(OledTest, TextsAreDrawnClippedAndEndAtTheirTerminator)
{
    oled_init();
    oled_display_text("starting", 8);
    EXPECT_EQ(panel_text(), "starting");
    // Twenty characters are cut to 16 in the stored frame, and the panel shows the first eight of
    // those.
    oled_display_text("ABCDEFGHIJKLMNOPQRST", 20);
    oled_text_frame_t f = oled_test_frame();
    EXPECT_EQ(f.first_len, 16);
    EXPECT_EQ(std::string(f.first, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(panel_text(), "ABCDEFGH");
    oled_display_text("Error", 16); // the text ends before the length
    EXPECT_EQ(oled_test_frame().first_len, 5);
    // The three blanks matter: the shorter text has to erase the "FGH" left over from the draw
    // before.
    EXPECT_EQ(panel_text(), "Error   ");
    oled_display_off();
    EXPECT_FALSE(panel_on());
    oled_display_text("x", 1); // every draw ends with the display on
    EXPECT_TRUE(panel_on());
}

TEST_F(OledTest, TextBeforeInitIsPendingAndInitLeavesThatLineEmpty)
{
    oled_display_text("early", 5);
    oled_display_text2("second", 6);
    // Before init the texts are kept in the frame and nothing may reach the bus.
    EXPECT_TRUE(bus().empty());
    oled_text_frame_t f = oled_test_frame();
    EXPECT_EQ(std::string(f.first, f.first_len), "early");
    oled_init();
    f = oled_test_frame();
    // Init discards the early texts and does not put the default address in their place. It draws
    // an empty frame, so a caller who wants the text on the panel has to send it again after init.
    EXPECT_EQ(f.first_len, 0);
    EXPECT_EQ(f.second_len, 0);
    EXPECT_EQ(panel_text(), "        ");
    EXPECT_TRUE(panel_on());
}

TEST_F(OledTest, AbsentPanelGetsNoTrafficAfterTheProbe)
{
    // This file makes the simulated panel stay silent, while the I2C device itself can still be
    // opened.
    krv_write_file(root.path("/sim/oled.absent"), "");
    oled_init();
    EXPECT_THAT(bus(), ElementsAre(cmd(0xAE))); // the probe only
    oled_display_text("starting", 8);
    oled_display_off();
    oled_set_dim_contrast();
    Oled_Display_Double("a", "b");
    EXPECT_EQ(bus().size(), 1u);
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("oled_init failed!"));
    // The text is still stored although nothing is sent, so the frame alone does not prove that a
    // text was shown.
    EXPECT_EQ(std::string(oled_test_frame().first, 8), "starting");

    // A missing bus device is a different case from a silent panel: here the write itself reports
    // the failure.
    unlink(root.path("/dev/i2c-0").c_str());
    EXPECT_EQ(Write_I2C_Data(0x00, 0xAF), -1);
}

TEST_F(OledTest, WindowsOfALongTextScrollOneCharacterAStepAndStartAgain)
{
    oled_init();
    oled_attr_t attr{};
    // The text has 22 characters, which gives 22 - 8 + 1 = 15 windows of eight, numbered 0 to 14.
    const std::string text = "1080P60 192.168.100.88";
    snprintf(attr.buf, sizeof attr.buf, "%s", text.c_str());
    attr.num = (uint8_t)text.size();
    // Set once before the loop. The later calls have to move on without it, otherwise the text
    // would stay at window 0.
    attr.fresh_flag = 1;
    for (size_t step = 0; step < 17; step++) {
        size_t window = step % 15; // windows 0 to 14, then 0 again
        oled_dis_loop(&attr);
        EXPECT_EQ(panel_text(), text.substr(window, 8)) << step;
    }
    // The index names the window to draw next: step 16 drew window 1, so 2 is waiting.
    EXPECT_EQ(oled_test_window_index(), 2);
    // A rebuilt text starts again at window 0.
    attr.fresh_flag = 1;
    // Without the flag this call would have drawn window 2, "80P60 19".
    oled_dis_loop(&attr);
    EXPECT_EQ(panel_text(), "1080P60 ");
}

TEST_F(OledTest, ShortTextStaysAtWindowZero)
{
    oled_init();
    oled_attr_t attr{};
    // A single blank is the text that is built when there is neither a format name nor an address.
    // It fits the panel, so there is nothing to scroll.
    snprintf(attr.buf, sizeof attr.buf, " ");
    attr.num = 1;
    attr.fresh_flag = 1;
    for (int i = 0; i < 3; i++) {
        oled_dis_loop(&attr);
        EXPECT_EQ(oled_test_window_index(), 0);
        EXPECT_EQ(panel_text(), "        ");
    }
}

TEST_F(OledTest, RebuiltTextIsTheFormatNameABlankAndTheAddress)
{
    // The expected address comes from the machine running the test. If the lookup fails it counts
    // as empty, and format 0 then gives "1080P60 " with a length of 8.
    char ip[32] = "";
    if (get_net_ipaddr("eth0", ip) != 0)
        ip[0] = 0;
    const struct {
        int32_t format;
        std::string name;
    } cases[] = {{0, "1080P60"}, {8, ""}, {21, "4KP60*"}, {24, "480P60"}, {99, ""}};
    for (const auto &c : cases) {
        set_video_format_for_stm32(c.format);
        // Cleared in every pass, so the flag and the length checked below must come from this
        // call.
        oled_attr_t attr{};
        oled_dis_buf_strcat(&attr);
        std::string want = c.name + " " + ip;
        EXPECT_EQ(std::string(attr.buf), want);
        EXPECT_EQ(attr.num, want.size());
        EXPECT_EQ(attr.fresh_flag, 1);
    }
    // The format is a global setting and would otherwise stay at 99 for the tests that follow.
    krv_video_settings_reset();
}

TEST_F(OledTest, FormatTextDoubleLayoutAndDimming)
{
    oled_init();
    const struct {
        int32_t format, output;
        const char *shown;
    } cases[] = {{0, 0, "1080P60 "}, {5, 1, "HDMI    "}, {24, 0, "SDI     "}, {13, 1, "HDMI    "}, {16, 0, "4KP30   "}};
    // Output 1 shows "HDMI" for both formats tried with it. Output 0 shows the format, but code 24
    // appears as "SDI" here and as "480P60" in the scrolling text.
    for (const auto &c : cases) {
        oled_display_format(c.format, c.output);
        EXPECT_EQ(panel_text(), c.shown) << c.format;
    }

    clear_bus();
    Oled_Display_Double("1080P60", "");
    std::vector<std::string> b = bus();
    // Two pages of 3 commands and 128 data bytes plus the final display-on make 263. It is an
    // assertion because the fixed indexes below depend on it.
    ASSERT_EQ(b.size(), 2u * (3 + 128) + 1); // the empty second line sends no page
    EXPECT_EQ(b[0], cmd(0xB0));
    EXPECT_EQ(b[131], cmd(0xB1));
    EXPECT_EQ(b.back(), cmd(0xAF));
    uint8_t pic[4][128];
    oled_model_snapshot(pic, nullptr, nullptr);
    // The second character, '0', covers columns 8-15. The small glyph has two bytes per column, so
    // column 3 of page 1 is compared with byte 7.
    for (int k = 0; k < 8; k++)
        for (int p = 0; p < 2; p++)
            EXPECT_EQ(pic[p][8 + k], oled_font8x16['0'][k * 2 + p]);

    // The exact match shows that the dimming pair goes out once in 1500 calls and is not repeated
    // on later ones.
    clear_bus();
    for (int i = 0; i < 1500; i++)
        oled_dim_after_count();
    EXPECT_THAT(bus(), ElementsAre(cmd(0x81), cmd(0x10)));
}

TEST_F(OledTest, SecondLineAndTwoTextsSwitchOffBeforeTheDraw)
{
    oled_init();
    clear_bus();
    oled_display_two_texts("first", 5, "second", 6);
    std::vector<std::string> b = bus();
    EXPECT_EQ(b.front(), cmd(0xAE));
    EXPECT_EQ(b.back(), cmd(0xAF));
    EXPECT_EQ(panel_text(), "first   ");
    clear_bus();
    oled_display_text2("other", 5);
    EXPECT_EQ(bus().front(), cmd(0xAE));
    oled_text_frame_t f = oled_test_frame();
    EXPECT_EQ(std::string(f.second, f.second_len), "other");
    // Changing the second line redraws the panel, but the visible text is still the first line.
    EXPECT_EQ(panel_text(), "first   ");
}

TEST_F(OledTest, AlternativePanelSetUpEndsWithTheDisplayOn)
{
    EXPECT_EQ(oled_panel_select_init(OLED_PANEL_ALT), 0);
    std::vector<std::string> b = bus();
    EXPECT_EQ(b.front(), cmd(0xAE));
    // 28 set-up commands are followed by one draw of 524 transactions and the display-on, 553 in
    // all. There is no separate clearing pass as in the default set-up.
    EXPECT_EQ(b.size(), 28u + 4 * (3 + 128) + 1);
    EXPECT_EQ(b[28], cmd(0xB0));
    EXPECT_EQ(b[29], cmd(0x00));
    EXPECT_EQ(b.back(), cmd(0xAF));
    EXPECT_TRUE(panel_on());
}

TEST_F(OledTest, RefreshFlagIsStoredAndLogged)
{
    set_oled_dis_refresh_flag(1);
    EXPECT_EQ(oled_test_refresh_flag(), 1);
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("value = 1"));
}
