// The bitmap-font text OSD: the page walk (single-byte, pinyin and GBK glyphs, refused
// glyphs, wrapping and the line limit) on the main and small pages, glyphs compared with the
// font tables themselves.
#include "osd_test_util.h"
#include "util_dotmatrix_font.h"

#include <cstring>

namespace {

struct geometry {
    const uint8_t *page;
    int width;
    int cell_w, gb_w, h; // single-byte cell width, two-byte glyph width, glyph height
    const uint8_t *ascii, *gb;
};

geometry main_geo()
{
    return geometry{osd_main_page(), 704, 24, 48, 36, osd_font_ascii_24x36, dotmatrix_font_gb_48x36};
}
geometry small_geo()
{
    return geometry{osd_small_page(), 384, 12, 24, 24, osd_font_ascii_12x24, dotmatrix_font_gb_24x24};
}

// Whether the cell at (line, column) shows the glyph: set bits 255, clear bits 6.
bool shows(const geometry &g, int line, int column, int glyph, bool two_byte)
{
    int w = two_byte ? g.gb_w : g.cell_w, rb = (w + 7) / 8;
    const uint8_t *bits = (two_byte ? g.gb : g.ascii) + (size_t)glyph * rb * g.h;
    for (int r = 0; r < g.h; r++) {
        for (int x = 0; x < w; x++) {
            bool set = bits[r * rb + x / 8] & (1u << (x % 8));
            uint8_t px = g.page[(size_t)(line * g.h + r) * g.width + column * g.cell_w + x];
            if (px != (set ? 255 : 6))
                return false;
        }
    }
    return true;
}

bool blank(const geometry &g, int line, int column, uint8_t value = 6)
{
    for (int r = 0; r < g.h; r++)
        for (int x = 0; x < g.cell_w; x++)
            if (g.page[(size_t)(line * g.h + r) * g.width + column * g.cell_w + x] != value)
                return false;
    return true;
}

class TextTest : public OsdTest
{
protected:
    void SetUp() override
    {
        OsdTest::SetUp();
        ASSERT_EQ(InitOSD(704, 480, 1), 0);
        ASSERT_EQ(InitOSD_bak(384, 336, 1), 0);
    }
    void TearDown() override
    {
        osd_set_init_flag(0);
        OsdTest::TearDown();
    }
};

TEST_F(TextTest, GlyphKindsAndTheirColumns)
{
    struct row {
        const char *bytes;
        int glyph; // -1: refused, the cell stays blank
        bool two_byte;
        int columns;
    };
    const row rows[] = {
        {"\xA8\xA1", 194, false, 1}, // pinyin letter
        {"\xB0\xA1", 9026, true, 2}, // GBK sequence number
        {"\xAA\xAC", -1, false, 1},  // glyph 237: above the table
        {"\x80", 128, false, 1},
        {"A", 'A', false, 1},
        {"\xA7\xA1", 128, false, 1}, // Cyrillic capital
        {"\xA7\xD1", 161, false, 1}, // Cyrillic small letter
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.glyph);
        std::string page = std::string(r.bytes) + "X\n\xFF";
        ASSERT_EQ(osd_show_text_page(page.c_str(), 0), 0);
        for (const geometry &g : {main_geo(), small_geo()}) {
            if (r.glyph < 0)
                EXPECT_TRUE(blank(g, 0, 0));
            else
                EXPECT_TRUE(shows(g, 0, 0, r.glyph, r.two_byte));
            EXPECT_TRUE(shows(g, 0, r.columns, 'X', false));
        }
    }
}

TEST_F(TextTest, ThirtyCharactersWrapOnTheMainPageOnly)
{
    std::string page(30, 'W');
    page += "\n\xFF";
    ASSERT_EQ(osd_show_text_page(page.c_str(), 0), 0);
    EXPECT_TRUE(shows(main_geo(), 0, 28, 'W', false));
    EXPECT_TRUE(shows(main_geo(), 1, 0, 'W', false));
    EXPECT_TRUE(blank(main_geo(), 1, 1));
    EXPECT_TRUE(shows(small_geo(), 0, 29, 'W', false));
    EXPECT_TRUE(blank(small_geo(), 1, 0));
    EXPECT_NE(syslog().find("row:29 exceed max:29"), std::string::npos);
}

TEST_F(TextTest, FourteenLinesShowThirteenOnTheMainPage)
{
    std::string page;
    for (int i = 0; i < 14; i++)
        page += std::string(1, (char)('a' + i)) + "\n";
    page += "\xFF";
    ASSERT_EQ(osd_show_text_page(page.c_str(), 0), 0);
    EXPECT_TRUE(shows(main_geo(), 12, 0, 'm', false));
    EXPECT_TRUE(shows(small_geo(), 13, 0, 'n', false));
    // Nothing below the 13th line of the main page: its last 12 pixel rows stay blank.
    const uint8_t *p = osd_main_page();
    for (size_t i = (size_t)13 * 36 * 704; i < OSD_MAIN_PAGE_BYTES; i++)
        ASSERT_EQ(p[i], 6);
}

TEST_F(TextTest, TransparentPageLeavesUncoveredPixelsAtZero)
{
    ASSERT_EQ(osd_show_text_page("A\n\xFF", 1), 0);
    EXPECT_EQ(osd_main_page()[OSD_MAIN_PAGE_BYTES - 1], 0);
    EXPECT_EQ(osd_small_page()[OSD_SMALL_PAGE_BYTES - 1], 0);
    EXPECT_TRUE(blank(main_geo(), 0, 1, 0));
}

TEST_F(TextTest, PageStartingWithFFIsBlank)
{
    ASSERT_EQ(osd_show_text_page("A\n\xFF", 0), 0);
    ASSERT_EQ(osd_show_text_page("\xFF" "ABC", 0), 0);
    for (size_t i = 0; i < OSD_MAIN_PAGE_BYTES; i++)
        ASSERT_EQ(osd_main_page()[i], 6);
    // 0xFF later in a line is a lead byte, not the end.
    ASSERT_EQ(osd_show_text_page("A\xFF\x41Z\n\xFF", 0), 0);
    EXPECT_TRUE(shows(main_geo(), 0, 3, 'Z', false));
}

// A two-column glyph in the last column, a sequence number beyond the font and a page
// larger than the buffer stay inside page and font.
TEST_F(TextTest, GlyphsStayInsidePageAndFont)
{
    std::string page = std::string(28, ' ') + "\xB0\xA1\n\xFF";
    ASSERT_EQ(osd_show_text_page(page.c_str(), 0), 0);
    EXPECT_TRUE(blank(main_geo(), 1, 0)); // nothing spilled into the next pixel rows
    std::vector<uint8_t> buf(OSD_MAIN_PAGE_BYTES, 6);
    EXPECT_EQ(Write_Osd_Buff(buf.data(), 0, 0, 0xFFFF, 1), 0);
    EXPECT_EQ(Write_Osd_Buff(buf.data(), 0, 0, 237, 0), 0);
    EXPECT_EQ(Write_Osd_Buff(buf.data(), 13, 0, 'A', 0), 0);
    EXPECT_EQ(Write_Osd_Buff(buf.data(), 0, 29, 'A', 0), 0);
    EXPECT_EQ(Write_Osd_Buff(buf.data(), 12, 28, 'A', 0), 1);
    // A set-up larger than the buffer: logged, and the walk is clipped to the buffer.
    ASSERT_EQ(InitOSD(1024, 600, 1), 0);
    EXPECT_NE(syslog().find("error !!not enough osd space!!!"), std::string::npos);
    std::string big;
    for (int l = 0; l < 16; l++)
        big += std::string(42, '#') + "\n";
    big += "\xFF";
    EXPECT_EQ(y820osd_Process_Osd(big.c_str(), 0), 0);
}

TEST_F(TextTest, NotInitialisedAndWrongBitmapType)
{
    osd_set_init_flag(0);
    EXPECT_EQ(y820osd_Process_Osd("A\n\xFF", 0), 255);
    EXPECT_EQ(osd_show_text_page("B\n\xFF", 0), 0); // the small page is still drawn
    EXPECT_TRUE(shows(small_geo(), 0, 0, 'B', false));
    EXPECT_EQ(InitOSD(704, 480, 3), -1);
    EXPECT_NE(syslog().find("wrong bitmaptype!"), std::string::npos);
}

// The pages reach the menu areas and, by the output format, the framebuffers.
TEST_F(TextTest, PageReachesOverlayAndFramebuffer)
{
    osd_area_layout_t l{};
    l.area[0][0] = area(704, 480, 80, 50);
    l.area[1][0] = area(384, 336, 40, 20);
    ASSERT_EQ(krv_osd_init(&l), 0);
    fb_param_t p = {60, 40, 704, 480};
    ASSERT_EQ(krv_fb_init(&p, 1, 1), 0);
    ASSERT_EQ(osd_show_text_page("  IP:192.168.1.88\n\n  Menu\n\xFF", 0), 0);
    osd_area_view v = krv_osd_area_view(0, 0);
    std::vector<uint8_t> area0 = overlay(v.buffer_offset, OSD_MAIN_PAGE_BYTES);
    EXPECT_EQ(0, memcmp(area0.data(), osd_main_page(), OSD_MAIN_PAGE_BYTES));
    osd_area_view s = krv_osd_area_view(1, 0);
    std::vector<uint8_t> area1 = overlay(s.buffer_offset, OSD_SMALL_PAGE_BYTES);
    EXPECT_EQ(0, memcmp(area1.data(), osd_small_page(), OSD_SMALL_PAGE_BYTES));
    fbsim_state fb = fbsim_get(1);
    ASSERT_EQ(fb.width, 1280u);
    for (int r = 0; r < 480; r++)
        ASSERT_EQ(0, memcmp(&fb.pixels[(size_t)(40 + r) * fb.line_length + 60], osd_main_page() + r * 704, 704));
    EXPECT_GE(fb.pans, 1u);
    // Pictures for a look: the main page and the composited overlay of the main stream.
    fbsim_write_png(1, root.path("/sim/fb1_page.png"));
    iavsim_overlay_write_png(0, 1920, 1080, root.path("/sim/overlay0.png"));
    if (const char *dir = getenv("KRV_OSD_PICTURES")) {
        fbsim_write_png(1, std::string(dir) + "/fb1_page.png");
        iavsim_overlay_write_png(0, 1920, 1080, std::string(dir) + "/overlay0.png");
    }
}

} // namespace
