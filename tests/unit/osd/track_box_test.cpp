// Tracking-box drawing through the privacy mask of the video driver stand-in: outlines in
// mask cells, colours by kind, the clears, and boxes from the tracker that reach beyond the
// mask.
#include "osd_test_util.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Each test starts with the simulated driver in preview, a 1920 x 1080 main buffer and the dewarp
// library in place, but with the mask not yet set up: the tests call track_box_mask_init
// themselves. Results are read back through the simulator, as single cells or as the colour and
// apply count of channel 0.
class TrackBoxTest : public OsdTest
{
protected:
    void SetUp() override
    {
        OsdTest::SetUp();
        track_box_mask_reset();
        std::filesystem::create_directories(root.path("/usr/lib"));
        // track_box_mask_init needs this library: WithoutTheDewarpLibraryNothingIsSetUp deletes
        // the copy and gets -1 from the init, the draw and the clear.
        std::filesystem::copy_file(KRV_DEWARP_LIB, root.path("/usr/lib/libdewarp.so.2"));
        // The main buffer: 1920 x 1080 from the whole input; mask cells of 8 pixels.
        fd_ = iav_open(root.path("/dev/iav").c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        iavsim_set_state(IAV_STATE_IDLE);
        iav_vin_mode mode{};
        ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_VIN_SET_MODE, &mode), 0);
        iav_vin_videoinfo_req vi{};
        vi.info.info_index = IAV_VIN_INFO_ACTIVE;
        // The buffer's input rectangle below is filled from this answer, so the input mode has to
        // be set and the query made before the buffer is configured.
        ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_VIN_GET_VIDEOINFO, &vi), 0);
        iav_video_proc vp{};
        vp.cid = IAV_VIDEO_PROC_BUFFER;
        vp.arg.buf.body.input = iav_rect{0, 0, vi.info.width, vi.info.height};
        vp.arg.buf.body.out_size = iav_size{1920, 1080};
        vp.arg.buf.body.canvas_id = IAV_NO_CANVAS;
        ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_CFG_VIDEO_PROC, &vp), 0);
        iavsim_set_state(IAV_STATE_PREVIEW);
        iav_apply_video_proc a{};
        a.flag = 1;
        a.chan_map = 1;
        ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_APPLY_VIDEO_PROC, &a), 0);
    }
    void TearDown() override
    {
        // The drawing code's state outlives a test, so it is reset at both ends, here while the
        // device and the test root still exist.
        track_box_mask_reset();
        // TearDown also runs when an assertion in SetUp failed, and fd_ is negative if the open
        // was what failed.
        if (fd_ >= 0)
            iav_close(fd_);
        OsdTest::TearDown();
    }
    // The set cells of a mask row between two cells, as a string of '#' and '.'.
    static std::string cells(uint32_t row, uint32_t from, uint32_t to)
    {
        std::string s;
        // Both ends are included, so cells(r, 9, 30) returns 22 characters: one cell either side
        // of a box that fills cells 10 to 29.
        for (uint32_t c = from; c <= to; c++)
            s += iavsim_mask_bit(0, row, c) ? '#' : '.';
        return s;
    }
    int fd_ = -1;
};

TEST_F(TrackBoxTest, LowBoxIsFullSpansOnEveryRow)
{
    ASSERT_EQ(track_box_mask_init(), 0);
    track_box_t b{80, 80, 160, 80, 0}; // cells 10..29, rows 10..19
    ASSERT_EQ(track_box_mask_draw(&b), 0);
    // The box is ten rows high, less than the eleven full rows TallBoxHasBands finds at the top of
    // a box, so no row shows a gap.
    for (uint32_t r = 10; r < 20; r++)
        EXPECT_EQ(cells(r, 9, 30), "." + std::string(20, '#') + ".") << r;
    EXPECT_EQ(cells(9, 9, 30), std::string(22, '.'));
    EXPECT_EQ(cells(20, 9, 30), std::string(22, '.'));
    iavsim_privacy_mask_state pm = iavsim_privacy_mask(0);
    EXPECT_EQ(pm.applied.enable, 1);
    EXPECT_EQ(pm.applied.y, 50);
    EXPECT_EQ(pm.applied.u, 100);
    EXPECT_EQ(pm.applied.v, 200);
}

// A refused configuration request keeps the outline in the mask; the draw names the outline
// writer in its report and still returns the apply's result. The clear reports only the
// request.
TEST_F(TrackBoxTest, RefusedConfigurationKeepsTheOutline)
{
    ASSERT_EQ(track_box_mask_init(), 0);
    track_box_t b{80, 80, 160, 80, 0};
    iavsim_fail(IAV_IOC_CFG_VIDEO_PROC, EIO, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(track_box_mask_draw(&b), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IAV_IOC_CFG_VIDEO_PROC"), std::string::npos);
    EXPECT_NE(err.find("multi_chan_fill_pm_mem"), std::string::npos);
    EXPECT_EQ(cells(10, 9, 30), "." + std::string(20, '#') + ".");
    // The first refusal was armed for one request and the draw used it up; the clear needs its
    // own.
    iavsim_fail(IAV_IOC_CFG_VIDEO_PROC, EIO, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(track_box_mask_clear(), 0);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IAV_IOC_CFG_VIDEO_PROC"), std::string::npos);
    EXPECT_EQ(err.find("multi_chan_fill_pm_mem"), std::string::npos);
}

TEST_F(TrackBoxTest, TallBoxHasBands)
{
    ASSERT_EQ(track_box_mask_init(), 0);
    track_box_t b{0, 0, 800, 400, 1}; // cells 0..99, rows 0..49
    ASSERT_EQ(track_box_mask_draw(&b), 0);
    EXPECT_EQ(cells(0, 0, 100), std::string(100, '#') + ".");
    EXPECT_EQ(cells(10, 0, 100), std::string(100, '#') + ".");
    // Below the top band, rows 0 to 10, only the sides are set: 12 + 76 + 12 = 100 cells. The
    // hollow part ends at row 39 and the bottom band takes rows 40 to 49. The last dot is cell
    // 100, just outside the box.
    EXPECT_EQ(cells(11, 0, 100), std::string(12, '#') + std::string(76, '.') + std::string(12, '#') + ".");
    EXPECT_EQ(cells(39, 0, 100), cells(11, 0, 100));
    EXPECT_EQ(cells(40, 0, 100), std::string(100, '#') + ".");
    EXPECT_EQ(cells(49, 0, 100), std::string(100, '#') + ".");
    EXPECT_EQ(cells(50, 0, 100), std::string(101, '.'));
    if (const char *dir = getenv("KRV_OSD_PICTURES"))
        iavsim_mask_write_png(0, std::string(dir) + "/mask0.png");
}

// e - s of 2 or 3: the left band alone.
TEST_F(TrackBoxTest, NarrowBoxHasTheLeftBandOnly)
{
    ASSERT_EQ(track_box_mask_init(), 0);
    track_box_t b{0, 0, 160, 240, 2}; // cells 0..19 (e - s = 2), rows 0..29
    ASSERT_EQ(track_box_mask_draw(&b), 0);
    // Row 15 lies between the top and bottom bands. The box reaches cell 19, yet cells 12 to 19
    // stay clear because no right band is drawn.
    EXPECT_EQ(cells(15, 0, 24), std::string(12, '#') + std::string(13, '.'));
}

TEST_F(TrackBoxTest, LastBoxGivesTheColour)
{
    struct row {
        uint8_t kind, y, u, v;
    };
    ASSERT_EQ(track_box_mask_init(), 0);
    // There is no clear between the draws, so each one must replace the colour already applied.
    // Kind 7 gets the same colour as kind 1.
    for (const row &r : {row{0, 50, 100, 200}, row{2, 50, 200, 100}, row{1, 130, 100, 100}, row{7, 130, 100, 100}}) {
        track_box_t b{80, 80, 160, 80, r.kind};
        ASSERT_EQ(track_box_mask_draw(&b), 0);
        iavsim_privacy_mask_state pm = iavsim_privacy_mask(0);
        EXPECT_EQ(pm.applied.y, r.y) << (int)r.kind;
        EXPECT_EQ(pm.applied.u, r.u);
        EXPECT_EQ(pm.applied.v, r.v);
    }
}

TEST_F(TrackBoxTest, SecondClearReturnsAtOnce)
{
    ASSERT_EQ(track_box_mask_init(), 0);
    track_box_t b{80, 80, 160, 80, 0};
    ASSERT_EQ(track_box_mask_draw(&b), 0);
    uint32_t applies = iavsim_privacy_mask(0).applies;
    ASSERT_EQ(track_box_mask_clear(), 0);
    EXPECT_EQ(cells(15, 0, 40), std::string(41, '.'));
    EXPECT_EQ(iavsim_privacy_mask(0).applies, applies + 1);
    ASSERT_EQ(track_box_mask_clear(), 0);
    // The count stays where the first clear left it, so an empty mask costs no apply. The next
    // draw and clear add one each, which makes applies + 3 at the end.
    EXPECT_EQ(iavsim_privacy_mask(0).applies, applies + 1);
    ASSERT_EQ(track_box_mask_draw(&b), 0);
    ASSERT_EQ(track_box_mask_clear(), 0);
    EXPECT_EQ(cells(15, 0, 40), std::string(41, '.'));
    EXPECT_EQ(iavsim_privacy_mask(0).applies, applies + 3);
}

// Boxes beyond the mask's rows and pitch, and the clear (1920 / 8 bytes a row against a
// pitch of 64), never touch memory outside channel 0's mask.
TEST_F(TrackBoxTest, OutlinesAndClearStayInsideTheMask)
{
    iav_querymem q{};
    q.mid = IAV_PART_MASK;
    ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_QUERY_MEMBLOCK, &q), 0);
    uint8_t *mem = static_cast<uint8_t *>(iav_mmap(fd_, q.length, PROT_READ | PROT_WRITE, (off_t)q.addr));
    ASSERT_NE(mem, MAP_FAILED);
    iav_mem_layout_info layout{};
    ASSERT_EQ(iav_ioctl(fd_, IAV_IOC_QUERY_MEM_LAYOUT_INFO, &layout), 0);
    const uint32_t end0 = layout.chan[0].mask_offset + layout.chan[0].mask_size;
    // 0xA5 has both set and clear bits, so a stray outline and a stray clear would each change it.
    memset(mem + end0, 0xA5, q.length - end0);
    ASSERT_EQ(track_box_mask_init(), 0);
    // In cells of 8 pixels the mask is 240 wide and 135 high. The first box starts at cell 375,
    // row 250, wholly outside; the second runs from -400 to 3440 and encloses the picture; the
    // third starts at cell 237 and runs off the right side.
    for (track_box_t b : {track_box_t{3000, 2000, 2000, 2000, 0}, track_box_t{-400, -400, 3840, 2160, 0},
                          track_box_t{1900, 0, 3000, 100, 2}}) {
        ASSERT_EQ(track_box_mask_draw(&b), 0);
        // A clear does its work only after a draw, so each box is followed by its own.
        ASSERT_EQ(track_box_mask_clear(), 0);
    }
    for (uint32_t i = end0; i < q.length; i++)
        ASSERT_EQ(mem[i], 0xA5) << i;
    munmap(mem, q.length);
}

TEST_F(TrackBoxTest, WithoutTheDewarpLibraryNothingIsSetUp)
{
    unlink(root.path("/usr/lib/libdewarp.so.2").c_str());
    EXPECT_EQ(track_box_mask_init(), -1);
    track_box_t b{80, 80, 160, 80, 0};
    EXPECT_EQ(track_box_mask_draw(&b), -1);
    EXPECT_EQ(track_box_mask_clear(), -1);
}

} // namespace
