// The OSD area layout of the two encoded streams and the framebuffer OSD start.
#include "extern_libdotmatrixUtil_interface.h"
#include "iavsim.h"
#include "image/krv_osd.h"
#include "krv_test_root.h"
#include "video/krv_video.h"
#include "video/krv_video_osd.h"
#include "config/parse_config.h"
#include "util_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Fixture for the layout tests: a test sets stream sizes and overlays in the global settings
// through the helpers, calls build, and compares the resulting rectangles. The same sizes can be
// read back from the dot matrix renderer's items, so its attribute list has to exist for the whole
// test.
class OsdLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Overlays start switched off here; the text and date helpers only switch them on, so what
        // one of them enables stays on until the test ends.
        g_media_config = media_config_t{};
        set_video_format_for_stm32(6);
        sample_dotmatrix_syslog_init(LOG_INFO); // the renderer's own log lines into the syslog
        sample_list_dotmatrix_attr_init();
    }
    // Runs before the root member is destroyed, so the renderer's log file is closed while its
    // directory still exists.
    void TearDown() override
    {
        sample_list_dotmatrix_attr_exit();
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp(); // its file lives in this root
    }

    osd_area_layout_t build()
    {
        osd_area_layout_t l;
        // The filler makes a field the builder forgets to write differ from the zeros expected of
        // an unused area.
        memset(&l, 0xAB, sizeof l); // the builder starts from an all-zero record
        EXPECT_EQ(osd_area_layout_build(&l), 0);
        return l;
    }
    // Takes size codes, not pixels: index 0 is the main stream and 1 the sub stream, so sizes(17,
    // 32) means 1920x1080 and 720x408.
    static void sizes(int main_code, int sub_code)
    {
        g_media_config.gConfig_size[0] = main_code;
        g_media_config.gConfig_size[1] = sub_code;
    }
    // x and y are percentages of the space left beside the area, not pixels. snprintf cuts a
    // string that is longer than the settings field.
    static void text(int stream, const char *utf8, int x, int y)
    {
        media_config_t &c = g_media_config;
        c.gConfig_overlay_text_show_en[stream] = 1;
        snprintf(c.gConfig_overlay_text_osd_str[stream], sizeof c.gConfig_overlay_text_osd_str[stream], "%s", utf8);
        c.gConfig_overlay_text_coord_x[stream] = x;
        c.gConfig_overlay_text_coord_y[stream] = y;
    }
    static void date(int stream, int x, int y)
    {
        media_config_t &c = g_media_config;
        c.gConfig_overlay_date_show_en[stream] = 1;
        c.gConfig_overlay_date_coord_x[stream] = x;
        c.gConfig_overlay_date_coord_y[stream] = y;
    }
    // Reads an item's size from the renderer. Items 3 and 4 match the main stream's text and date
    // areas, and item 6 the sub stream's date.
    static void item_size(int item, int32_t *w, int32_t *h) { sample_dotmatrix_attr_get_area_size(item, w, h); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;
};

// Uses EXPECT so that one wrong field does not hide the others; the label tells which table row or
// area failed.
void expect_area(const osd_area_t &a, uint32_t en, int w, int h, int x, int y, const std::string &what)
{
    EXPECT_EQ(a.enable, en) << what;
    EXPECT_EQ(a.width, w) << what;
    EXPECT_EQ(a.height, h) << what;
    EXPECT_EQ(a.x, x) << what;
    EXPECT_EQ(a.y, y) << what;
}

// The main menu area by the main picture's height, the sub one by the sub picture's width.
TEST_F(OsdLayout, MenuAreasFollowTheStreamSizes)
{
    // The 640x480 size shows the two rules apart: as main stream its 480 lines are too few for a
    // menu, as sub stream its 640 columns are enough. A main height of 540 or 720 gets the small
    // menu, 1080 and above the large one.
    const struct {
        int main_code, sub_code;
        osd_area_t main_menu, sub_menu;
    } cases[] = {
        {17, 32, {1, 704, 480, 80, 50}, {1, 384, 336, 40, 20}}, // 1920x1080, 720x408
        {16, 7, {1, 384, 336, 40, 20}, {1, 384, 336, 40, 20}},  // 1280x720, 640x480
        {22, 36, {1, 704, 480, 80, 50}, {0, 0, 0, 0, 0}},       // 3840x2160, 480x320
        {7, 33, {0, 0, 0, 0, 0}, {1, 384, 336, 40, 20}},        // 640x480, 640x360
        {30, 6, {1, 384, 336, 40, 20}, {0, 0, 0, 0, 0}},        // 960x540, 320x240
        {14, 35, {1, 704, 480, 80, 50}, {0, 0, 0, 0, 0}},       // 1920x1200, 480x272
        {33, 30, {0, 0, 0, 0, 0}, {1, 384, 336, 40, 20}},       // 640x360, 960x540
    };
    for (const auto &c : cases) {
        sizes(c.main_code, c.sub_code);
        osd_area_layout_t l = build();
        std::string what = std::to_string(c.main_code) + "/" + std::to_string(c.sub_code);
        const osd_area_t &m = c.main_menu, &s = c.sub_menu;
        expect_area(l.area[0][OSD_AREA_MENU], m.enable, m.width, m.height, m.x, m.y, what + " main");
        expect_area(l.area[1][OSD_AREA_MENU], s.enable, s.width, s.height, s.x, s.y, what + " sub");
        // The getter must agree with the layout built last, so it is checked inside the loop.
        EXPECT_EQ(get_osd_area_enable(0), (int)m.enable) << what;
        EXPECT_EQ(get_osd_area_enable(1), (int)s.enable) << what;
        for (int st = 0; st < 2; st++)
            for (int a : {OSD_AREA_TIME, OSD_AREA_TEXT, OSD_AREA_DATE})
                expect_area(l.area[st][a], 0, 0, 0, 0, 0, what + " other areas");
    }
    // There are two streams, 0 and 1; an index past them reads as disabled.
    EXPECT_EQ(get_osd_area_enable(2), 0);
    // These are the sizes of the last table row, codes 33 and 30.
    EXPECT_THAT(syslog(), HasSubstr("##tovrek##osd_overlay, mainSize:(640,360), subSize(960,540)"));
    EXPECT_THAT(syslog(), HasSubstr("set_sub_osd"));
    int32_t w = 0, h = 0;
    item_size(2, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 48);
}

// Item 3 uses the large font: 24 pixels per ASCII character, 48 per GB2312 character,
// 36 rows (a 44-row area); item 5 the small one: 12 and 24 pixels, 24 rows (28).
TEST_F(OsdLayout, OverlayTextPlacedInPercentOfTheFreeSpace)
{
    // Widths go up to a multiple of 32, and the position is the percentage of the picture size
    // minus the area size, rounded down. For 1920x1080 and a 320x44 area, 50 and 25 percent give x
    // = 1600 / 2 = 800 and y = 1036 / 4 = 259; 10 percent of 1036 is 103.6 and becomes 103.
    const struct {
        int main_code;
        const char *text;
        int x, y;
        osd_area_t want;
    } cases[] = {
        {17, "ABCDEFGHIJKLM", 100, 100, {1, 320, 44, 1600, 1036}}, // 312 pixels -> 320
        {17, "ABCDEFGHIJKLM", 0, 0, {1, 320, 44, 0, 0}},
        {17, "ABCDEFGHIJKLM", 50, 25, {1, 320, 44, 800, 259}},
        {17, "中文字", 10, 10, {1, 160, 44, 176, 103}},  // three GB2312 characters: 144 -> 160
        {16, "参考A", 100, 0, {1, 128, 44, 1152, 0}},    // 48 + 48 + 24 = 120 -> 128
        {7, "IP Camera with a long name!!", 50, 50, {0, 672, 44, 0, 0}}, // 672 > 640: off
    };
    for (const auto &c : cases) {
        sizes(c.main_code, 32);
        text(0, c.text, c.x, c.y);
        osd_area_layout_t l = build();
        const osd_area_t &w = c.want;
        expect_area(l.area[0][OSD_AREA_TEXT], w.enable, w.width, w.height, w.x, w.y, c.text);
        int32_t iw = 0, ih = 0;
        item_size(3, &iw, &ih);
        // The renderer's item keeps the computed size even when the area is switched off for being
        // too wide.
        EXPECT_EQ(iw, w.width) << c.text;
        EXPECT_EQ(ih, w.height) << c.text;
    }
    // The log shows the text in its UTF-8 form, although its width is counted in GB2312
    // characters.
    EXPECT_THAT(syslog(), HasSubstr("overlay str:中文字"));
    EXPECT_THAT(syslog(), HasSubstr("main text: en=1,w=320,h=44,x=1600,y=1036"));
    EXPECT_THAT(syslog(), HasSubstr("main text: en=0,w=672,h=44,x=0,y=0"));
}

TEST_F(OsdLayout, DateAreasAndTheSubStream)
{
    sizes(17, 32); // 1920x1080, 720x408
    date(0, 100, 100);
    text(1, "SUB", 100, 50);
    date(1, 50, 100);
    osd_area_layout_t l = build();
    // At 100 percent the area touches the right and bottom edges: 1920 - 480 = 1440 and 1080 - 44
    // = 1036.
    expect_area(l.area[0][OSD_AREA_DATE], 1, 480, 44, 1440, 1036, "main date");
    // An overlay that was not asked for is all zero, unlike one that is too wide, which keeps its
    // size.
    expect_area(l.area[0][OSD_AREA_TEXT], 0, 0, 0, 0, 0, "main text not wanted");
    // Three small characters need 36 pixels, hence 64; x is 720 - 64 = 656 and y is half of 408 -
    // 28, which is 190.
    expect_area(l.area[1][OSD_AREA_TEXT], 1, 64, 28, 656, 190, "sub text"); // 36 -> 64
    expect_area(l.area[1][OSD_AREA_DATE], 1, 256, 28, 232, 380, "sub date"); // 240 -> 256
    int32_t w = 0, h = 0;
    item_size(4, &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 44);
    item_size(6, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 28);
    EXPECT_THAT(syslog(), HasSubstr("sub date: en=1,w=256,h=28,x=232,y=380"));

    // A sub stream narrower than its date area: the size stays, the area is off.
    sizes(17, 35); // 480x272: the date fits (256), a 63-character text does not
    text(1, std::string(63, 'W').c_str(), 100, 100);
    l = build();
    // 63 characters of 12 pixels make 756, rounded up to 768, which is more than the 480 of the
    // picture.
    expect_area(l.area[1][OSD_AREA_TEXT], 0, 768, 28, 0, 0, "sub text too wide");
    // The date settings from above still hold: half of 480 - 256 is 112, and 272 - 28 is 244.
    expect_area(l.area[1][OSD_AREA_DATE], 1, 256, 28, 112, 244, "sub date");
}

// The framebuffer OSD start: seam calls in the syslog, in order.
class FbOsdInit : public OsdLayout {
protected:
    // Performs one framebuffer OSD start with the given settings and returns the log of that
    // start.
    std::string run(int show, int format, int codec0, int codec1)
    {
        // Emptied first, so that lines of an earlier run in the same test cannot satisfy a check.
        krv_write_file(root.path("/sim/syslog.log"), "");
        g_media_config.gConfig_show_flag = show;
        g_media_config.gConfig_enType[0] = codec0;
        g_media_config.gConfig_enType[1] = codec1;
        set_video_format_for_stm32(format);
        EXPECT_EQ(krv_fb_osd_init(), 0);
        return syslog();
    }
    // Each search begins at the previous match, not behind it, so the texts passed in must differ
    // from each other. Other log lines may stand between them.
    static bool in_order(const std::string &log, std::initializer_list<const char *> texts)
    {
        size_t at = 0;
        for (const char *t : texts) {
            at = log.find(t, at);
            if (at == std::string::npos)
                return false;
        }
        return true;
    }
};

TEST_F(FbOsdInit, PerOutputModeAndFormat)
{
    // The mode follows the show flag, and the format picks the rectangle: 24 and 25 get the small
    // one, while 6, 19 and 26 get the large one.
    const struct {
        int show, format;
        const char *fb;
    } cases[] = {
        {0, 6, "krv_fb_init {60,40,704,480} 1 mode 0"},  {1, 6, "krv_fb_init {60,40,704,480} 1 mode 1"},
        {2, 19, "krv_fb_init {60,40,704,480} 1 mode 2"}, {1, 24, "krv_fb_init {30,20,384,336} 1 mode 1"},
        {2, 25, "krv_fb_init {30,20,384,336} 1 mode 2"}, {0, 26, "krv_fb_init {60,40,704,480} 1 mode 0"},
    };
    for (const auto &c : cases) {
        std::string log = run(c.show, c.format, 96, 96);
        std::string done = "show_flag:" + std::to_string(c.show) + " InitOSD finished!";
        // Codec 96 on both streams keeps the backup text OSD in the sequence; two H.265 streams
        // would drop that step.
        EXPECT_TRUE(in_order(log, {"krv_osd_init stream 0 area 0", "InitOSD 704 480 1", "InitOSD_bak 384 336 1",
                                   c.fb, done.c_str()}))
            << c.show << " " << c.format << "\n"
            << log;
    }
    EXPECT_EQ(get_osd_main_width(), 704);
    EXPECT_EQ(get_osd_main_height(), 480);
    EXPECT_EQ(get_osd_sub_width(), 384);
    EXPECT_EQ(get_osd_sub_height(), 336);
}

TEST_F(FbOsdInit, BackupTextOsdUnlessBothStreamsAreH265)
{
    EXPECT_THAT(run(1, 6, 265, 265), Not(HasSubstr("InitOSD_bak")));
    // One stream that is not H.265 is enough to need the backup; this line and the next try it in
    // either position.
    EXPECT_THAT(run(1, 6, 265, 96), HasSubstr("InitOSD_bak 384 336 1"));
    EXPECT_THAT(run(1, 6, 1002, 265), HasSubstr("InitOSD_bak 384 336 1"));
}

// The layout reaches the overlay set-up whole.
TEST_F(FbOsdInit, SetOsdAreaHandsTheLayoutToTheOverlays)
{
    sizes(17, 32);
    text(0, "ABCDEFGHIJKLM", 100, 100);
    // The video driver previewing with both streams encoding.
    krv_write_file(root.path("/dev/iav"), "");
    iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
    iavsim_set_state(IAV_STATE_PREVIEW);
    iavsim_set_stream_state(0, IAV_STREAM_STATE_ENCODING);
    iavsim_set_stream_state(1, IAV_STREAM_STATE_ENCODING);
    // No layout is passed in: the call builds it from the settings made above.
    EXPECT_EQ(set_osd_area(), 0);
    // Read before the deinit below, while the overlays are still set up.
    EXPECT_EQ(krv_osd_area_view(0, 2).enable, 1);
    krv_osd_deinit();
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("krv_osd_init stream 0 area 0: en=1 704x480 at (80,50)"));
    EXPECT_THAT(log, HasSubstr("krv_osd_init stream 0 area 2: en=1 320x44 at (1600,1036)"));
    EXPECT_THAT(log, HasSubstr("krv_osd_init stream 1 area 0: en=1 384x336 at (40,20)"));
    // An area that was not asked for is handed over too, as a disabled all-zero record, rather
    // than left out.
    EXPECT_THAT(log, HasSubstr("krv_osd_init stream 1 area 3: en=0 0x0 at (0,0)"));
}

} // namespace
