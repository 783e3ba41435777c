// Overlay OSD areas against the video driver stand-in: palettes, the layout per rotate code,
// the turned copy, the refusals, which writer reaches which stream, and the insert switches.
#include "osd_test_util.h"

#include <cstring>

namespace {

class OverlayTest : public OsdTest
{
};

TEST_F(OverlayTest, PaletteOfStreamOneAreaThreeLiesAt7168)
{
    osd_area_layout_t l{};
    l.area[1][3] = area(256, 28, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    EXPECT_EQ(krv_osd_area_view(1, 3).clut_offset, 7168u);
    std::vector<uint8_t> clut = overlay(7168, 1024);
    struct entry {
        int index;
        uint8_t v, u, y, a;
    };
    for (const entry &e : {entry{0, 128, 128, 12, 0}, entry{6, 128, 128, 12, 128}, entry{128, 128, 32, 128, 100},
                           entry{255, 128, 128, 235, 255}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(clut[4 * e.index], e.v);
        EXPECT_EQ(clut[4 * e.index + 1], e.u);
        EXPECT_EQ(clut[4 * e.index + 2], e.y);
        EXPECT_EQ(clut[4 * e.index + 3], e.a);
    }
}

// The palette writer takes any offset of the 16 palettes and refuses one past them, with the
// range in its log and nothing written beyond the palettes.
TEST_F(OverlayTest, PaletteOffsetPastThePalettesIsRefused)
{
    EXPECT_EQ(krv_fill_overlay_clut(0, 0, 0), -1); // nothing mapped yet
    EXPECT_EQ(krv_fill_overlay_data(0, 0, std::vector<uint8_t>(16).data()), -1);
    osd_area_layout_t l{};
    l.area[0][0] = area(256, 28, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    const std::vector<uint8_t> pixels_before = overlay(16384, 1024);
    EXPECT_EQ(krv_fill_overlay_clut(0, 0, 16384), -1);
    EXPECT_NE(syslog().find("Invalid clut_id 16384, should be in range of [0,  16384)."), std::string::npos);
    EXPECT_EQ(overlay(16384, 1024), pixels_before);
    ASSERT_EQ(krv_fill_overlay_clut(1, 2, 15 * 1024), 0); // the last palette
    std::vector<uint8_t> clut = overlay(15 * 1024, 1024);
    const uint8_t white[4] = {128, 128, 235, 255};
    EXPECT_EQ(memcmp(&clut[4 * 255], white, 4), 0);
}

// A missing picture is refused by the copy and by the area writer that calls it.
TEST_F(OverlayTest, MissingPictureIsRefused)
{
    osd_area_layout_t l{};
    l.area[0][1] = area(256, 28, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    EXPECT_EQ(krv_fill_overlay_data(0, 1, nullptr), -1);
    EXPECT_NE(syslog().find("content is NULL return -1"), std::string::npos);
    EXPECT_EQ(krv_osd_area_update_buffer(0, 1, nullptr), -1);
    EXPECT_NE(syslog().find("error: krv_fill_overlay_data failed, id:1"), std::string::npos);
}

// The menu area 704 x 480 at (80, 50) of a 1920 x 1080 stream, for every rotate code the
// format can give; code 3 (turned and mirrored) is laid out as 0.
TEST_F(OverlayTest, LayoutPerRotateCode)
{
    struct row {
        uint8_t flags;
        int code;
        int sw, sh;
        uint16_t start_x, start_y, entry_w, entry_h, x, y;
    };
    const uint8_t R = IAV_FORMAT_ROTATE, H = IAV_FORMAT_HFLIP, V = IAV_FORMAT_VFLIP;
    const row rows[] = {
        {0, 0, 1920, 1080, 80, 50, 704, 480, 80, 50},
        {R, 1, 1080, 1920, 50, 296, 480, 704, 80, 50},
        {H, 2, 1920, 1080, 1136, 50, 704, 480, 80, 50},
        {V, 4, 1920, 1080, 80, 548, 704, 480, 80, 52},
        {(uint8_t)(H | V), 6, 1920, 1080, 1136, 550, 704, 480, 80, 50},
        {(uint8_t)(R | H | V), 7, 1080, 1920, 1390, 80, 480, 704, 80, 50},
        {(uint8_t)(R | H), 0, 1920, 1080, 80, 50, 704, 480, 80, 50},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.flags);
        krv_osd_deinit();
        set_stream(0, 1920, 1080, r.flags);
        osd_area_layout_t l{};
        l.area[0][0] = area(704, 480, 80, 50);
        ASSERT_EQ(krv_osd_init(&l), 0);
        int code = -1, sw = 0, sh = 0;
        EXPECT_EQ(krv_osd_stream_state(0, &code, &sw, &sh), 1);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(sw, r.sw);
        EXPECT_EQ(sh, r.sh);
        osd_area_view v = krv_osd_area_view(0, 0);
        EXPECT_EQ(v.start_x, r.start_x);
        EXPECT_EQ(v.start_y, r.start_y);
        EXPECT_EQ(v.entry_width, r.entry_w);
        EXPECT_EQ(v.entry_height, r.entry_h);
        EXPECT_EQ(v.pitch, (r.entry_w + 31) & ~31);
        EXPECT_EQ(v.x, r.x);
        EXPECT_EQ(v.y, r.y);
    }
    EXPECT_NE(syslog().find("Stream A Unknown rotate type. OSD is consistent with VIN orientation."),
              std::string::npos);
}

// Every destination byte of the turned copy against the formula of its rotate code.
TEST_F(OverlayTest, TurnedCopyPerRotateCode)
{
    struct row {
        uint8_t flags;
        int code;
    };
    const uint8_t R = IAV_FORMAT_ROTATE, H = IAV_FORMAT_HFLIP, V = IAV_FORMAT_VFLIP;
    for (const row &r : {row{0, 0}, row{R, 1}, row{H, 2}, row{V, 4}, row{(uint8_t)(H | V), 6},
                         row{(uint8_t)(R | H | V), 7}}) {
        SCOPED_TRACE(r.code);
        krv_osd_deinit();
        set_stream(1, 720, 480, r.flags);
        osd_area_layout_t l{};
        l.area[1][2] = area(64, 8, 0, 0); // 64 wide, 8 high, unturned
        ASSERT_EQ(krv_osd_init(&l), 0);
        osd_area_view v = krv_osd_area_view(1, 2);
        const uint32_t P = v.pitch, Hh = v.entry_height, W = v.entry_width;
        std::vector<uint8_t> src(64 * 8);
        for (size_t i = 0; i < src.size(); i++)
            src[i] = (uint8_t)(1 + (i * 7) % 250);
        ASSERT_EQ(krv_osd_sdk_text_update(1, src.data()), 0);
        std::vector<uint8_t> dst = overlay(v.buffer_offset, (size_t)P * Hh);
        for (uint32_t row_i = 0; row_i < Hh; row_i++) {
            for (uint32_t c = 0; c < P; c++) {
                uint8_t want = 0;
                switch (r.code) {
                case 0: want = src[row_i * P + c]; break;
                case 1: want = c < W ? src[c * Hh + (Hh - 1 - row_i)] : 0; break;
                case 2: want = src[row_i * P + (P - 1 - c)]; break;
                case 4: want = src[(Hh - 1 - row_i) * P + c]; break;
                case 6: want = src[(Hh - 1 - row_i) * P + (P - 1 - c)]; break;
                case 7: want = P - 1 - c < W ? src[(P - 1 - c) * Hh + row_i] : 0; break;
                }
                ASSERT_EQ(dst[row_i * P + c], want) << row_i << "," << c;
            }
        }
    }
}

// The small page on a turned stream: the pitch (352) is larger than the page's 336 rows; the
// copy reads only the page's 129024 bytes and leaves the rows beyond it transparent.
TEST_F(OverlayTest, TurnedSmallPageReadsOnlyThePage)
{
    set_stream(1, 720, 480, IAV_FORMAT_ROTATE);
    osd_area_layout_t l{};
    l.area[1][0] = area(384, 336, 40, 20);
    ASSERT_EQ(krv_osd_init(&l), 0);
    osd_area_view v = krv_osd_area_view(1, 0);
    ASSERT_EQ(v.pitch, 352);
    ASSERT_EQ(v.entry_width, 336);
    ASSERT_EQ(v.entry_height, 384);
    std::vector<uint8_t> page(OSD_SMALL_PAGE_BYTES, 9); // exactly the page: ASan sees any over-read
    ASSERT_EQ(krv_osd_sub_update(page.data()), 0);
    std::vector<uint8_t> dst = overlay(v.buffer_offset, (size_t)352 * 384);
    for (uint32_t r = 0; r < 384; r++) {
        EXPECT_EQ(dst[r * 352 + 335], 9);
        EXPECT_EQ(dst[r * 352 + 336], 0);
        EXPECT_EQ(dst[r * 352 + 351], 0);
    }
}

TEST_F(OverlayTest, AreaOfWidthTwoIsRefused)
{
    osd_area_layout_t l{};
    l.area[0][2] = area(2, 44, 0, 0);
    EXPECT_EQ(krv_osd_init(&l), -1);
    EXPECT_NE(syslog().find("The area width / area height cannot be smaller than 4."), std::string::npos);
}

TEST_F(OverlayTest, AreaOutsideTheStreamIsRefused)
{
    osd_area_layout_t l{};
    l.area[1][3] = area(480, 44, 400, 0); // 880 > 720
    EXPECT_EQ(krv_osd_init(&l), -1);
    EXPECT_NE(syslog().find("is out of the stream width 720 and height 480."), std::string::npos);
}

// The main page goes to streams wider than 720, the small page to the others (the sub stream
// is 720 wide; the size table has no 721).
TEST_F(OverlayTest, MenuWritersChooseStreamsByWidth)
{
    osd_area_layout_t l{};
    l.area[0][0] = area(704, 480, 80, 50);
    l.area[1][0] = area(384, 336, 40, 20);
    ASSERT_EQ(krv_osd_init(&l), 0);
    std::vector<uint8_t> page(OSD_MAIN_PAGE_BYTES, 255);
    ASSERT_EQ(krv_osd_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).flags & 1, 1u);
    EXPECT_EQ(iavsim_overlay_insert(1).flags & 1, 0u);
    ASSERT_EQ(krv_osd_sub_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(1).flags & 1, 1u);
    EXPECT_EQ(iavsim_overlay_insert(1).area[0].flags & 1, 1);

    // An 854-wide sub stream with a main-page area takes the main page.
    krv_osd_deinit();
    g_media_config.gConfig_size[1] = 12; // 854 x 480
    set_stream(1, 854, 480, 0);
    l.area[1][0] = area(704, 480, 80, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    ASSERT_EQ(krv_osd_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(1).flags & 1, 1u);
}

// A 1280 x 720 main stream is laid out with the small page's area: it takes the small page,
// whose rows fit the area's, not the main page.
TEST_F(OverlayTest, WideStreamWithSmallAreaTakesTheSmallPage)
{
    g_media_config.gConfig_size[0] = 16; // 1280 x 720
    set_stream(0, 1280, 720, 0);
    osd_area_layout_t l{};
    l.area[0][0] = area(384, 336, 40, 20);
    ASSERT_EQ(krv_osd_init(&l), 0);
    std::vector<uint8_t> page(OSD_MAIN_PAGE_BYTES, 255);
    ASSERT_EQ(krv_osd_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).flags & 1, 0u);
    ASSERT_EQ(krv_osd_sub_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).area[0].flags & 1, 1);
}

TEST_F(OverlayTest, StreamNotEncodingStaysOff)
{
    set_stream(1, 720, 480, 0, IAV_STREAM_STATE_IDLE);
    osd_area_layout_t l{};
    l.area[1][3] = area(256, 28, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    EXPECT_EQ(krv_osd_stream_state(1, nullptr, nullptr, nullptr), 0);
    std::vector<uint8_t> px(256 * 28, 255);
    EXPECT_EQ(krv_osd_sdk_date_update(1, px.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(1).flags, 0u);
    EXPECT_NE(syslog().find("IAV stream1 must be in PREVIEW or ENCODE for text OSD."), std::string::npos);
}

TEST_F(OverlayTest, DateWriterReachesOneOrBothStreams)
{
    osd_area_layout_t l{};
    l.area[0][3] = area(480, 44, 0, 0);
    l.area[1][3] = area(256, 28, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    std::vector<uint8_t> px(480 * 44, 255);
    ASSERT_EQ(krv_osd_sdk_date_update(1, px.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).area[3].flags & 1, 0);
    EXPECT_EQ(iavsim_overlay_insert(1).area[3].flags & 1, 1);
    ASSERT_EQ(krv_osd_sdk_date_update(5, px.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).area[3].flags & 1, 1);
}

TEST_F(OverlayTest, HideMenuKeepsTheOtherAreas)
{
    osd_area_layout_t l{};
    l.area[0][0] = area(704, 480, 80, 50);
    l.area[0][3] = area(480, 44, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    std::vector<uint8_t> page(OSD_MAIN_PAGE_BYTES, 255);
    ASSERT_EQ(krv_osd_update(page.data()), 0);
    ASSERT_EQ(krv_osd_sdk_date_update(0, page.data()), 0);
    ASSERT_EQ(krv_osd_hide_menu_area(), 0);
    overlay_insert_t ins = iavsim_overlay_insert(0);
    EXPECT_EQ(ins.flags & 1, 1u);
    EXPECT_EQ(ins.area[0].flags & 1, 0);
    EXPECT_EQ(ins.area[3].flags & 1, 1);
    ASSERT_EQ(krv_osd_update(page.data()), 0);
    EXPECT_EQ(iavsim_overlay_insert(0).area[0].flags & 1, 1);
    ASSERT_EQ(krv_osd_disable_all(), 0);
    ins = iavsim_overlay_insert(0);
    EXPECT_EQ(ins.flags & 1, 0u);
    EXPECT_EQ(ins.area[3].flags & 1, 0);
}

TEST_F(OverlayTest, DeinitTwiceIsHarmless)
{
    EXPECT_EQ(krv_osd_deinit(), 0);
    osd_area_layout_t l{};
    l.area[0][3] = area(480, 44, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    EXPECT_EQ(krv_osd_deinit(), 0);
    EXPECT_EQ(krv_osd_deinit(), 0);
    EXPECT_EQ(krv_osd_stream_state(0, nullptr, nullptr, nullptr), 0);
}

TEST_F(OverlayTest, FailedInsertRequestIsReported)
{
    osd_area_layout_t l{};
    l.area[0][3] = area(480, 44, 0, 0);
    ASSERT_EQ(krv_osd_init(&l), 0);
    iavsim_fail(IAV_IOC_SET_OVERLAY_INSERT, EIO, 1);
    std::vector<uint8_t> px(480 * 44, 255);
    EXPECT_EQ(krv_osd_sdk_date_update(0, px.data()), -1);
    EXPECT_NE(syslog().find("error: update buffer failed, i=0, id=3"), std::string::npos);
    EXPECT_EQ(krv_osd_sdk_date_update(0, px.data()), 0); // the state survives: the next write works
}

} // namespace
