// SDK text and date overlays: area sizes and places, clamped positions, the set and get
// operations and the rebuild, with the dot-matrix renderer drawing into the overlay.
#include "extern_libdotmatrixUtil_interface.h"
#include "osd_test_util.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs on two streams, index 0 the main and 1 the sub stream, with both overlays off, positions 0
// and texts empty until a test changes them.
class SdkTest : public OsdTest
{
protected:
    void SetUp() override
    {
        // Must come first: it saves g_media_config before the lines below change it, so the base
        // TearDown can restore it, and it prepares the device root that overlay.conf goes into.
        OsdTest::SetUp();
        osd_dotmatrix_init();
        krv_write_file(root.path("/data/overlay.conf"), overlay_conf());
        media_config_t &C = g_media_config;
        for (int i = 0; i < 2; i++) {
            C.gConfig_overlay_text_show_en[i] = 0;
            C.gConfig_overlay_date_show_en[i] = 0;
            C.gConfig_overlay_text_coord_x[i] = C.gConfig_overlay_text_coord_y[i] = 0;
            C.gConfig_overlay_date_coord_x[i] = C.gConfig_overlay_date_coord_y[i] = 0;
            memset(C.gConfig_overlay_text_osd_str[i], 0, 64);
        }
        ASSERT_EQ(InitOSD(704, 480, 1), 0);
    }
    void TearDown() override
    {
        // The init flag is global and outlives the fixture, so it is cleared here. The OSD is then
        // torn down before the renderer it draws with, the reverse of SetUp.
        osd_set_init_flag(0);
        OsdTest::TearDown();
        osd_dotmatrix_exit();
    }
    // Builds a file with the settings of both streams. Keys end in 1 or 2 while the code counts
    // streams from 0, so time_show_mode_1 belongs to stream 0.
    static std::string overlay_conf()
    {
        std::string s;
        for (const char *k : {"text_show_en", "text_coord_x", "text_coord_y", "time_show_en", "time_coord_x",
                              "time_coord_y", "time_show_mode"})
            for (int i = 1; i <= 2; i++)
                s += std::string(k) + "_" + std::to_string(i) + " = \"0\"\n";
        s += "text_osd_str_1 = \"\"\ntext_osd_str_2 = \"\"\n";
        return s;
    }
};

TEST_F(SdkTest, AreaSizesAndPlaces)
{
    media_config_t &C = g_media_config;
    C.gConfig_overlay_text_show_en[0] = 1;
    strcpy(C.gConfig_overlay_text_osd_str[0], "abc");
    C.gConfig_overlay_date_show_en[0] = 1;
    C.gConfig_overlay_date_coord_x[0] = 100;
    C.gConfig_overlay_date_coord_y[0] = 100;
    C.gConfig_overlay_date_show_en[1] = 1;
    osd_area_layout_t l;
    osd_area_layout_build(&l);
    // Area 2 of a stream is its text and area 3 its date.
    const osd_area_t &text = l.area[0][2], &date = l.area[0][3], &sub_date = l.area[1][3];
    EXPECT_EQ(text.enable, 1u);
    EXPECT_EQ(text.width, 96);
    EXPECT_EQ(text.height, 44);
    EXPECT_EQ(date.width, 480);
    EXPECT_EQ(date.height, 44);
    // Position 100 puts the area against the right and bottom edges, not its corner on them: 1920
    // - 480 = 1440 and 1080 - 44 = 1036. Position 0, as for the sub stream's date, is the top left
    // corner.
    EXPECT_EQ(date.x, 1440);
    EXPECT_EQ(date.y, 1036);
    EXPECT_EQ(sub_date.width, 256);
    EXPECT_EQ(sub_date.height, 28);
    EXPECT_EQ(sub_date.x, 0);
    EXPECT_EQ(sub_date.y, 0);
}

// A position above 100 (as the web interface may write it into overlay.conf) is taken as
// 100, so the overlay still starts, menu included.
TEST_F(SdkTest, PositionsAreClampedAndTheOverlayStarts)
{
    media_config_t &C = g_media_config;
    C.gConfig_overlay_date_show_en[0] = 1;
    C.gConfig_overlay_date_coord_x[0] = 150;
    C.gConfig_overlay_date_coord_y[0] = 300;
    osd_area_layout_t l;
    osd_area_layout_build(&l);
    EXPECT_EQ(l.area[0][3].x, 1440);
    EXPECT_EQ(l.area[0][3].y, 1036);
    // krv_osd_init refuses a layout with an area outside the stream, so an unclamped date would
    // take the menu area down with it.
    EXPECT_EQ(set_osd_area(), 0);
    EXPECT_EQ(krv_osd_area_view(0, 0).enable, 1);
    // The setter clamps before it stores: 250 reads back as 100 and -5 as 0.
    ASSERT_EQ(sdk_overlay_date_set_config(1, 1, 250, -5, 3), 0);
    int en, x, y, mode;
    ASSERT_EQ(sdk_overlay_date_get_config(1, &en, &x, &y, &mode), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 0);
}

TEST_F(SdkTest, SetAndGetConfig)
{
    ASSERT_EQ(sdk_overlay_date_set_config(0, 1, 10, 20, 77), 0);
    int en = 0, x = 0, y = 0, mode = 0;
    ASSERT_EQ(sdk_overlay_date_get_config(0, &en, &x, &y, &mode), 0);
    EXPECT_EQ(en, 1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // The mode is stored as given; 77 comes back unchanged.
    EXPECT_EQ(mode, 77);
    EXPECT_NE(krv_read_file(root.path("/data/overlay.conf")).find("time_show_mode_1 = \"77\""), std::string::npos);

    // A text with enable 0 is still stored and saved ("\xB2\xE2" is GB2312 for a CJK letter).
    ASSERT_EQ(sdk_overlay_text_set_config(0, 0, 5, 6, "Cam\xB2\xE2"), 0);
    char text[64] = {0};
    ASSERT_EQ(sdk_overlay_text_get_config(0, &en, &x, &y, text), 0);
    EXPECT_EQ(en, 0);
    EXPECT_STREQ(text, "Cam\xB2\xE2");
    // The text goes in and comes out as GB2312 but is held as UTF-8, so the two bytes B2 E2 become
    // the three bytes E6 B5 8B in the configuration.
    EXPECT_STREQ(g_media_config.gConfig_overlay_text_osd_str[0], "Cam\xE6\xB5\x8B");
    EXPECT_NE(krv_read_file(root.path("/data/overlay.conf")).find("text_osd_str_1 = \"Cam"), std::string::npos);

    // Too wide for the 720-pixel sub stream: refused, nothing changed.
    std::string wide(63, 'W');
    EXPECT_EQ(sdk_overlay_text_set_config(1, 1, 0, 0, wide.c_str()), -1);
    // The width has to be checked before anything is stored, or a refused text would leave the
    // overlay enabled.
    EXPECT_EQ(g_media_config.gConfig_overlay_text_show_en[1], 0);
    // Only channels 0 and 1 exist; 2 is the first one refused.
    EXPECT_EQ(sdk_overlay_date_set_config(2, 1, 0, 0, 0), -1);
    EXPECT_NE(syslog().find("error, chn:2, no support!!"), std::string::npos);
}

// A 63-byte GB2312 text of two-byte characters converts to more than 63 UTF-8 bytes: the
// stored text is cut at a whole character and stays terminated.
TEST_F(SdkTest, LongTextIsCutAtAWholeCharacter)
{
    std::string gb;
    // 31 characters grow to 93 UTF-8 bytes, while the 64-byte field has room for 21 of them, 63
    // bytes, and the terminator.
    for (int i = 0; i < 31; i++)
        gb += "\xB2\xE2";
    ASSERT_EQ(sdk_overlay_text_set_config(0, 1, 0, 0, gb.c_str()), 0);
    const char *s = g_media_config.gConfig_overlay_text_osd_str[0];
    size_t n = strnlen(s, 64);
    // strnlen gives 64 when it finds no terminator, so a smaller value proves that there is one.
    EXPECT_LT(n, 64u);
    // Each of these characters takes three bytes; a remainder would mean that the cut went through
    // one.
    EXPECT_EQ(n % 3, 0u);
}

TEST_F(SdkTest, RebuildWithoutSdkAreasLaysOutTheMenuOnly)
{
    // SetUp left text and date off on both streams, so only menu area 0 may come up, and the init
    // flag must still be set after the rebuild.
    EXPECT_EQ(sdk_overlay_area_update_reinit(), 0);
    EXPECT_EQ(get_osd_init_flag(), 1);
    EXPECT_EQ(krv_osd_area_view(0, 0).enable, 1);
    EXPECT_EQ(krv_osd_area_view(0, 2).enable, 0);
    EXPECT_EQ(krv_osd_area_view(0, 3).enable, 0);
}

// The rebuild draws the enabled text and date through the renderer into areas 2 and 3, and
// a later rebuild without them leaves no stale area.
TEST_F(SdkTest, RebuildDrawsTextAndDate)
{
    media_config_t &C = g_media_config;
    C.gConfig_overlay_text_show_en[0] = 1;
    strcpy(C.gConfig_overlay_text_osd_str[0], "OSD");
    C.gConfig_overlay_date_show_en[0] = 1;
    C.gConfig_overlay_date_coord_x[0] = 100;
    C.gConfig_overlay_date_coord_y[0] = 100;
    ASSERT_EQ(sdk_overlay_area_update_reinit(), 0);
    // Checks the request that reached the driver, not just the layout: the stream's own insert
    // flag and that of each area must be on.
    overlay_insert_t ins = iavsim_overlay_insert(0);
    EXPECT_EQ(ins.flags & 1, 1u);
    EXPECT_EQ(ins.area[2].flags & 1, 1);
    EXPECT_EQ(ins.area[3].flags & 1, 1);
    EXPECT_EQ(ins.area[3].start_x, 1440);
    EXPECT_EQ(ins.area[3].start_y, 1036);
    osd_area_view d = krv_osd_area_view(0, 3);
    std::vector<uint8_t> px = overlay(d.buffer_offset, (size_t)d.pitch * d.entry_height);
    // Glyph pixels are written as 255, so one such byte shows that the renderer drew here; an area
    // that was only laid out would have none.
    EXPECT_NE(std::count(px.begin(), px.end(), 255), 0); // text pixels of the date
    osd_area_view t = krv_osd_area_view(0, 2);
    px = overlay(t.buffer_offset, (size_t)t.pitch * t.entry_height);
    EXPECT_NE(std::count(px.begin(), px.end(), 255), 0);

    C.gConfig_overlay_text_show_en[0] = 0;
    C.gConfig_overlay_date_show_en[0] = 0;
    // The areas are still on from the first rebuild, so this one has to switch them off in the
    // driver as well.
    ASSERT_EQ(sdk_overlay_area_update_reinit(), 0);
    ins = iavsim_overlay_insert(0);
    EXPECT_EQ(ins.area[2].flags & 1, 0);
    EXPECT_EQ(ins.area[3].flags & 1, 0);
}

TEST_F(SdkTest, DrawingWhileNotInitialisedFails)
{
    // Undoes the flag that SetUp left set; both drawing calls must then fail with a log line.
    osd_set_init_flag(0);
    EXPECT_EQ(overlay_update_for_dotmatrix_sdkserver_date(0), -1);
    EXPECT_EQ(overlay_update_for_dotmatrix_sdkserver_text(0, "x"), -1);
    EXPECT_NE(syslog().find("Y820 OSD not INITED!"), std::string::npos);
}

TEST_F(SdkTest, BufferSizeHelpers)
{
    // Widths are rounded up to a multiple of 32 with 32 as the minimum: 0 gives 32, 240 gives 8 *
    // 32 = 256, and 480 = 15 * 32 stays.
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_width(0), 32u);
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_width(480), 480u);
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_width(240), 256u);
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_str(3, "abc"), 96u);
    // Despite its name this helper yields a height: 44 for font 3 and 28 for font 6, the area
    // heights of the main and sub stream in AreaSizesAndPlaces.
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_font_height(3), 44u);
    EXPECT_EQ(raze_dotmatrix_calc_buffer_width_by_font_height(6), 28u);
}

} // namespace
