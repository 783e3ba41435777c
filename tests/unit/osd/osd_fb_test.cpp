// OSD framebuffers against the framebuffer stand-in: placement clipping, copies, clears,
// the colour map and closing.
#include "osd_test_util.h"

#include <unistd.h>

namespace {

// Adds only a suite name to OsdTest, whose TearDown closes both framebuffers, so a test may leave
// them open.
class FbTest : public OsdTest
{
};

TEST_F(FbTest, PlacementIsClippedToTheScreen)
{
    struct row {
        unsigned sw, sh;
        fb_param_t in;
        uint16_t w, h;
    };
    // The area is cut at the right and bottom edges: 640 - 60 = 580 and 480 - 40 = 440.
    const row rows[] = {
        {1280, 720, {60, 40, 704, 480}, 704, 480},
        {640, 480, {60, 40, 704, 480}, 580, 440},
        {1280, 720, {60, 40, 0, 0}, 1220, 680}, // 0: up to the edges
        {640, 480, {30, 20, 384, 336}, 384, 336},
    };
    std::vector<uint8_t> page(OSD_MAIN_PAGE_BYTES);
    // Neither 251 nor a multiple of it is a row width here, so neighbouring rows differ and a
    // wrong stride shows up.
    for (size_t i = 0; i < page.size(); i++)
        page[i] = (uint8_t)(i % 251);
    for (const row &r : rows) {
        SCOPED_TRACE(r.sw);
        krv_fb_exit(2);
        fbsim_reset();
        fbsim_set_resolution(r.sw, r.sh);
        ASSERT_EQ(krv_fb_init(&r.in, 1, 0), 0);
        ASSERT_EQ(krv_fb_show_buffer(page.data(), 0), 0);
        fb_param_t p = krv_fb_placement(0);
        EXPECT_EQ(p.width, r.w);
        EXPECT_EQ(p.height, r.h);
        // The 1220 x 680 placement needs more than one page: 337920 bytes hold only 276 whole rows
        // of 1220, so the comparison stops there.
        fbsim_state fb = fbsim_get(0);
        ASSERT_EQ(fb.width, r.sw);
        // Page rows are taken `width` bytes apart.
        for (int y = 0; y < r.h && (size_t)(y + 1) * r.w <= page.size(); y += 37)
            ASSERT_EQ(0, memcmp(&fb.pixels[(size_t)(r.in.y + y) * fb.line_length + r.in.x], &page[(size_t)y * r.w], r.w));
    }
}

TEST_F(FbTest, ColourMapAndClear)
{
    fb_param_t p = {60, 40, 704, 480};
    // Selector 2 means both framebuffers, hence the loops over 0 and 1.
    ASSERT_EQ(krv_fb_init(&p, 1, 2), 0);
    for (int n = 0; n < 2; n++) {
        fbsim_state fb = fbsim_get(n);
        EXPECT_EQ(fb.transp[0], 0);
        EXPECT_EQ(fb.red[1], 255);
        EXPECT_EQ(fb.blue[2], 255);
        EXPECT_EQ(fb.green[3], 255);
        EXPECT_EQ(fb.transp[6], 128);
        EXPECT_EQ(fb.red[255], 255);
        EXPECT_EQ(fb.transp[255], 255);
    }
    std::vector<uint8_t> page(OSD_MAIN_PAGE_BYTES, 255);
    ASSERT_EQ(krv_fb_show_buffer(page.data(), 2), 0);
    EXPECT_EQ(fbsim_get(0).pixels[40 * 1280 + 60], 255);
    ASSERT_EQ(krv_fb_clear(2), 0);
    for (int n = 0; n < 2; n++) {
        fbsim_state fb = fbsim_get(n);
        EXPECT_EQ(fb.pixels[40 * 1280 + 60], 0);
        // Last pixel of the area: row 40 + 479, column 60 + 703 of a 1280-byte line.
        EXPECT_EQ(fb.pixels[(40 + 479) * 1280 + 60 + 703], 0);
    }
}

TEST_F(FbTest, ClosedOrUnknownSelectorsDoNothing)
{
    EXPECT_EQ(krv_fb_clear(0), 0);
    EXPECT_EQ(fbsim_get(0).pans, 0u);
    fb_param_t p = {60, 40, 704, 480};
    // An unknown selector is not an error: init returns 0 but opens neither device.
    EXPECT_EQ(krv_fb_init(&p, 1, 3), 0);
    EXPECT_EQ(krv_fb_handle(0), -1);
    EXPECT_EQ(krv_fb_handle(1), -1);
    EXPECT_FALSE(fbsim_get(0).open);
}

TEST_F(FbTest, ExitClosesBothAndTwiceIsHarmless)
{
    fb_param_t p = {60, 40, 704, 480};
    ASSERT_EQ(krv_fb_init(&p, 1, 2), 0);
    EXPECT_GE(krv_fb_handle(0), 0);
    EXPECT_GE(krv_fb_handle(1), 0);
    EXPECT_EQ(krv_fb_exit(2), 0);
    EXPECT_EQ(krv_fb_handle(0), -1);
    EXPECT_EQ(krv_fb_handle(1), -1);
    EXPECT_EQ(fbsim_get(0).blanks, 1u);
    EXPECT_EQ(fbsim_get(1).last_blank, 1);
    // The second exit finds nothing open, so the blank count stays at 1.
    EXPECT_EQ(krv_fb_exit(2), 0);
    EXPECT_EQ(fbsim_get(0).blanks, 1u);
}

TEST_F(FbTest, MissingDeviceFails)
{
    // SetUp created this node; without it the open fails.
    unlink(root.path("/dev/fb1").c_str());
    fb_param_t p = {60, 40, 704, 480};
    EXPECT_EQ(krv_fb_init(&p, 1, 1), -1);
    EXPECT_NE(syslog().find("open /dev/fb1 fail"), std::string::npos);
}

} // namespace
