// Formats, frames and the descriptor block per speed, read back from the built lists and from
// what the simulated gadget driver received.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstring>
#include <vector>

#include "krv_test_root.h"
#include "ugadget_sim.h"
#include "uvc_desc.h"
#include "uvc_dev.h"

namespace {

// Assembles the value byte by byte, since descriptor fields are little-endian and need not be
// aligned.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (uint32_t)le16(p + 2) << 16; }

// Describes the simulated gadget node. Only the configuration value varies, and the super-speed
// packet sizes depend on it.
uvc_gadget_config node_config(uint32_t configuration)
{
    uvc_gadget_config c{};
    c.control_intf = 0;
    c.streaming_intf = 1;
    c.status_interrupt_ep_address = 0x82;
    c.streaming_ep_address = 0x81;
    c.uac_enable = 1;
    c.uvc_v150_enable = 1;
    c.ConfigurationValue = configuration;
    c.max_packet_size = 512;
    return c;
}

// One frame descriptor in decoded form, together with the format it was listed under. Intervals
// are in units of 100 ns, so 333333 is 30 fps.
struct frame_info {
    uint8_t format_subtype;
    uint8_t format_index;
    uint8_t frame_index;
    uint16_t w, h;
    std::vector<uint32_t> intervals;
    uint32_t def;
};

// Frames of a built list, with the format they belong to.
std::vector<frame_info> frames_of(uint8_t **list)
{
    std::vector<frame_info> out;
    // A frame descriptor does not name its format, so the latest format seen is remembered and
    // applied to the frames after it.
    uint8_t fsub = 0, findex = 0;
    // The list ends at a null pointer; a null list gives an empty result.
    for (uint8_t **p = list; p && *p; p++) {
        const uint8_t *d = *p;
        // Byte 2 is the descriptor subtype. The first group are formats: uncompressed, MJPEG,
        // frame-based and the two H.264 kinds. The other cases are their frames, and anything else
        // is skipped.
        switch (d[2]) {
        case 0x04: case 0x06: case 0x10: case 0x13: case 0x15:
            fsub = d[2];
            findex = d[3];
            break;
        case 0x05: case 0x07: case 0x11: {
            frame_info f{fsub, findex, d[3], le16(d + 5), le16(d + 7), {}, 0};
            // Frame-based frames (0x11) have no maximum buffer size field, so the default interval
            // and the count come 4 bytes earlier. They carry a bytes-per-line field after the
            // count instead, so the interval table starts at 26 in both layouts.
            const int count_at = d[2] == 0x11 ? 21 : 25;
            f.def = le32(d + (d[2] == 0x11 ? 17 : 21));
            for (int i = 0; i < d[count_at]; i++)
                f.intervals.push_back(le32(d + 26 + 4 * i));
            // Holds for discrete intervals only: eight of them make 26 + 32 = 58 bytes.
            EXPECT_EQ(d[0], 26 + 4 * d[count_at]);
            out.push_back(f);
            break;
        }
        case 0x14: {
            // The H.264 frame has its own layout: width at 4, height at 6, default interval at 39,
            // the count at 43 and the table at 44.
            frame_info f{fsub, findex, d[3], le16(d + 4), le16(d + 6), {}, le32(d + 39)};
            for (int i = 0; i < d[43]; i++)
                f.intervals.push_back(le32(d + 44 + 4 * i));
            out.push_back(f);
            break;
        }
        default: break;
        }
    }
    return out;
}

// Returns the first match, or null. The pointer goes into v, so it is usable only while that
// vector lives.
const frame_info *find(const std::vector<frame_info> &v, uint8_t sub, uint16_t w, uint16_t h)
{
    for (const auto &f : v)
        if (f.format_subtype == sub && f.w == w && f.h == h)
            return &f;
    return nullptr;
}

// Each test starts with a library instance but no device; add() supplies one, and the test then
// adjusts it before building descriptors.
struct UvcDesc : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;
    void SetUp() override
    {
        ugadget_sim::reset();
        // The hidden sizes and the rate limit belong to no instance, so they are cleared here and
        // again in TearDown to keep tests independent.
        uvc_restore_all_bypass_resolution();
        uvc_set_fps_limit_resolution(0, 0, 0);
        uvc = create_uvc(nullptr, 2);
        ASSERT_NE(uvc, nullptr);
    }
    // The node must exist before uvc_add_dev looks for it. Initialisation is left to the test, so
    // that it can still change formats and limits. A failed ASSERT in here returns from add()
    // only, not from the calling test.
    void add(uint32_t configuration = 1)
    {
        ugadget_sim::add_node(1, node_config(configuration));
        dev = uvc_add_dev(uvc, 1, 0);
        ASSERT_NE(dev, nullptr);
        dev->uvc_yuy2_enable = dev->uvc_nv12_enable = dev->uvc_mjpeg_enable = 1;
        dev->uvc110_h264_enable = dev->uvc110_h265_enable = 1;
        dev->fps_min = 5;
        dev->fps_max = 60;
        dev->yuv_fps_min = 5;
        dev->yuv_fps_max = 60;
        dev->resolution_width_max = 3840;
        dev->resolution_height_max = 2160;
    }
    void TearDown() override
    {
        EXPECT_EQ(uvc_free(uvc), 0);
        ugadget_sim::reset();
        uvc_restore_all_bypass_resolution();
        uvc_set_fps_limit_resolution(0, 0, 0);
    }
};

TEST_F(UvcDesc, FrameRateChecksFailTheInitialisation)
{
    add();
    struct {
        uint32_t fps_min, fps_max;
        int result;
    } cases[] = {{5, 61, -1}, {4, 30, -1}, {5, 60, 0}};
    for (const auto &c : cases) {
        dev->fps_min = c.fps_min;
        dev->fps_max = c.fps_max;
        EXPECT_EQ(uvc_dev_init(dev), c.result) << c.fps_min << " " << c.fps_max;
    }
    // Only the successful run handed descriptors to the driver, for all three speeds.
    for (uint32_t speed : {2u, 3u, 5u})
        EXPECT_FALSE(ugadget_sim::descriptor_block(1, speed).empty()) << speed;
    EXPECT_EQ(dev->init_flag, 1u);
}

TEST_F(UvcDesc, YuyvFrameOffersEightRatesWithDefault333333)
{
    add();
    ASSERT_EQ(uvc_dev_init(dev), 0);
    auto hs = frames_of(dev->hs_streaming_desc);
    const frame_info *f = find(hs, 0x04, 640, 480);
    ASSERT_NE(f, nullptr);
    // Each interval is 10,000,000 divided by the rate: 30, 25, 24, 20, 15, 10, 7.5 and 5 fps. The
    // fastest comes first and is the default.
    EXPECT_EQ(f->intervals, (std::vector<uint32_t>{333333, 400000, 416666, 500000, 666666,
                                                   1000000, 1333333, 2000000}));
    EXPECT_EQ(f->def, 333333u);
    // The high-speed 1080p YUY2 frame keeps its own top rate, 5 fps.
    f = find(hs, 0x04, 1920, 1080);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->intervals, (std::vector<uint32_t>{2000000}));
}

TEST_F(UvcDesc, RateRangeCases)
{
    add();
    dev->yuv_fps_max = 15;
    dev->fps_min = 50; // above MJPEG 2560x1440's own 30 fps at high speed
    dev->fps_max = 60;
    ASSERT_EQ(uvc_dev_init(dev), 0);
    auto hs = frames_of(dev->hs_streaming_desc);
    const frame_info *y = find(hs, 0x04, 640, 480);
    ASSERT_NE(y, nullptr);
    // The cap of 15 fps drops the four faster rates, and the default moves to the fastest one
    // left.
    EXPECT_EQ(y->intervals, (std::vector<uint32_t>{666666, 1000000, 1333333, 2000000}));
    EXPECT_EQ(y->def, 666666u);
    const frame_info *m = find(hs, 0x06, 2560, 1440);
    ASSERT_NE(m, nullptr);
    // When the minimum lies above what the frame can do, the list does not become empty: the frame
    // keeps its own top rate, 30 fps.
    EXPECT_EQ(m->intervals, (std::vector<uint32_t>{333333}));
}

TEST_F(UvcDesc, FrameRateLimitAboveASizeAtSuperSpeed)
{
    add();
    // The limit applies to sizes above 1920x1080 only: 2560x1440 falls to 30 fps, while 1080p
    // itself keeps 60 (166666).
    uvc_set_fps_limit_resolution(1920, 1080, 30);
    ASSERT_EQ(uvc_dev_init(dev), 0);
    auto ss = frames_of(dev->ss_streaming_desc);
    ASSERT_NE(find(ss, 0x06, 2560, 1440), nullptr);
    EXPECT_EQ(find(ss, 0x06, 2560, 1440)->intervals.front(), 333333u);
    EXPECT_EQ(find(ss, 0x06, 1920, 1080)->intervals.front(), 166666u);
}

TEST_F(UvcDesc, MjpegFirstWhenUncompressedDisabled)
{
    add();
    dev->uvc_yuy2_enable = dev->uvc_nv12_enable = 0;
    ASSERT_EQ(uvc_dev_init(dev), 0);
    for (uint8_t **list : {dev->hs_streaming_desc, dev->ss_streaming_desc}) {
        uint8_t *mjpeg = nullptr;
        for (uint8_t **p = list; *p; p++)
            if ((*p)[2] == 0x06)
                mjpeg = *p;
        ASSERT_NE(mjpeg, nullptr);
        EXPECT_EQ(mjpeg[3], 1);
        auto frames = frames_of(list);
        const frame_info *def = nullptr;
        // Byte 6 of the MJPEG format descriptor is its default frame index. Frame indexes repeat
        // in every format, so the format index has to match as well.
        for (const auto &f : frames)
            if (f.format_index == 1 && f.frame_index == mjpeg[6])
                def = &f;
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->w, 1920);
        EXPECT_EQ(def->h, 1080);
    }
    // A high-speed list starting with YUY2 defaults to 640x480.
    dev->uvc_yuy2_enable = 1;
    // This choice also outlives the device, so it is set back to MJPEG at the end. It shows only
    // after the descriptors are rebuilt by the call below.
    uvc_set_default_format(3, V4L2_PIX_FMT_YUYV);
    ASSERT_EQ(reset_uvc_descriptor(dev, 1, 1), 0);
    // Entry 0 is the header, so the first format is entry 1. In an uncompressed format the default
    // frame index is at byte 22, not 6.
    uint8_t *first = dev->hs_streaming_desc[1];
    EXPECT_EQ(first[2], 0x04);
    EXPECT_EQ(first[3], 1);
    auto frames = frames_of(dev->hs_streaming_desc);
    for (const auto &f : frames) {
        if (f.format_index == 1 && f.frame_index == first[22]) {
            EXPECT_EQ(f.w, 640);
            EXPECT_EQ(f.h, 480);
        }
    }
    uvc_set_default_format(3, V4L2_PIX_FMT_MJPEG);
}

TEST_F(UvcDesc, HidingASizeRenumbersEveryFormat)
{
    add();
    ASSERT_EQ(uvc_bypass_resolution(640, 480), 0);
    ASSERT_EQ(uvc_dev_init(dev), 0);
    auto hs = frames_of(dev->hs_streaming_desc);
    uint8_t last_format = 0, expect = 0;
    for (const auto &f : hs) {
        EXPECT_FALSE(f.w == 640 && f.h == 480);
        // A new format index restarts the count, so the frames of each format must run 1, 2, 3 and
        // so on, with no gap where 640x480 was taken out.
        if (f.format_index != last_format) {
            last_format = f.format_index;
            expect = 0;
        }
        EXPECT_EQ(f.frame_index, ++expect);
    }
    uvc_restore_all_bypass_resolution();
    // Restoring the size changes the lists only once they are rebuilt.
    ASSERT_EQ(reset_uvc_descriptor(dev, 1, 1), 0);
    // The searched vector is a temporary, so the result is compared within this statement and not
    // kept.
    EXPECT_NE(find(frames_of(dev->hs_streaming_desc), 0x06, 640, 480), nullptr);
}

TEST_F(UvcDesc, ProcessingUnitLengthFollowsProtocol)
{
    add();
    dev->uvc_protocol = 0x0100;
    ASSERT_EQ(uvc_dev_init(dev), 0);
    // Entry 2 is the processing unit (subtype 5). It is 11 bytes under UVC 1.0 and 12 under 1.1,
    // which adds the video standards byte.
    EXPECT_EQ(dev->hs_controls_desc[2][2], 0x05);
    EXPECT_EQ(dev->hs_controls_desc[2][0], 11);
    // No H.264 or H.265 enable: no H.264 extension unit 12.
    dev->uvc110_h264_enable = dev->uvc110_h265_enable = 0;
    dev->uvc_protocol = 0x0110;
    ASSERT_EQ(reset_uvc_descriptor(dev, 1, 1), 0);
    for (uint8_t **p = dev->hs_controls_desc; *p; p++)
        EXPECT_FALSE((*p)[2] == 0x06 && (*p)[3] == 12);
    EXPECT_EQ(dev->hs_controls_desc[2][0], 12);
}

TEST_F(UvcDesc, ProbeResolvesFormatAndFrame)
{
    add();
    ASSERT_EQ(uvc_dev_init(dev), 0);
    // No host is connected here, so the speed that selects the descriptor list is set by hand.
    uvc->usb_speed = 3;
    uint8_t probe[48] = {};
    probe[2] = 1; // MJPEG at high speed
    probe[3] = 1;
    uint32_t fcc = 0;
    uint16_t w = 0, h = 0;
    ASSERT_EQ(get_uvc_format(dev, probe, &fcc, &w, &h), 0);
    EXPECT_EQ(fcc, (uint32_t)V4L2_PIX_FMT_MJPEG);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // A frame index that the format does not have must fail and not fall back to a default.
    probe[3] = 200;
    EXPECT_EQ(get_uvc_format(dev, probe, &fcc, &w, &h), -1);
}

TEST_F(UvcDesc, BlockOneByteTooSmallIsRefused)
{
    add();
    ASSERT_EQ(uvc_dev_init(dev), 0);
    std::vector<uint8_t> big(16384);
    // The first copy has ample room and serves to learn the exact size; the second is given one
    // byte less.
    uvc_desc_buf_t buf{0, 0, 0, (uint32_t)big.size(), big.data()};
    ASSERT_EQ(uvc_copy_descriptors(dev, 3, &buf), 0);
    const uint32_t total = buf.total;
    // The fill value reveals any write: the refusal has to come before the first byte is copied,
    // not halfway through.
    std::vector<uint8_t> small(total - 1, 0xEE);
    uvc_desc_buf_t sbuf{0, 0, 0, total - 1, small.data()};
    EXPECT_EQ(uvc_copy_descriptors(dev, 3, &sbuf), -1);
    EXPECT_EQ(sbuf.total, 0u);
    for (uint8_t b : small)
        ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(uvc_copy_descriptors(dev, 3, nullptr), -1);
}

// wMaxPacketSize of the super-speed streaming endpoints, in alternate-setting order.
std::vector<uint16_t> ss_packet_sizes(const std::vector<uint8_t> &block, uint8_t ep)
{
    std::vector<uint16_t> out;
    // Walks the block by length bytes and stops at a zero length, which would otherwise loop
    // forever. Type 0x05 is an endpoint, with the address at offset 2 and the packet size at
    // offset 4.
    for (size_t i = 0; i + 1 < block.size() && block[i]; i += block[i])
        if (block[i + 1] == 0x05 && block[i + 2] == ep)
            out.push_back(le16(&block[i + 4]));
    return out;
}

TEST_F(UvcDesc, SuperSpeedPacketSizesByConfiguration)
{
    // alt7 is the packet size expected in alternate setting 7, and max the largest over all
    // settings.
    struct {
        uint32_t configuration;
        uint16_t alt7;
        uint16_t max;
    } cases[] = {{3, 3072, 64512}, {2, 1024, 1024}, {1, 1024, 1024}};
    for (const auto &c : cases) {
        ugadget_sim::reset();
        uvc_free(uvc);
        // Each pass replaces the instance made by SetUp or by the pass before; TearDown frees the
        // last one.
        uvc = create_uvc(nullptr, 2);
        add(c.configuration);
        ASSERT_EQ(uvc_dev_init(dev), 0);
        auto sizes = ss_packet_sizes(ugadget_sim::descriptor_block(1, 5), 0x81);
        ASSERT_EQ(sizes.size(), 23u) << c.configuration;
        // Alternate setting 0 has no streaming endpoint, so index 6 is setting 7.
        EXPECT_EQ(sizes[6], c.alt7) << c.configuration;
        EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), c.max) << c.configuration;
    }
}

} // namespace

namespace {

TEST_F(UvcDesc, RunTimeProtocolAndWindows7Mode)
{
    add();
    EXPECT_EQ(uvc_set_protocol(uvc, 0x0150), -1); // before the set is initialised
    ASSERT_EQ(uvc_dev_init_all(uvc), 0);
    // Initialisation may already have recorded states, so the later checks count from this number.
    const auto states = ugadget_sim::usb_states(1).size();
    EXPECT_EQ(uvc_set_protocol(uvc, 0x0120), -1);
    EXPECT_EQ(uvc_set_protocol(uvc, 0x0110), 0); // unchanged: no reconnect
    EXPECT_EQ(ugadget_sim::usb_states(1).size(), states);
    ASSERT_EQ(uvc_set_protocol(uvc, 0x0100), 0);
    EXPECT_EQ(dev->hs_controls_desc[2][0], 11); // processing unit without video standards
    auto usb = ugadget_sim::usb_states(1);
    // An accepted change adds exactly one state, with value 2; the refused and the unchanged
    // protocol added none.
    ASSERT_EQ(usb.size(), states + 1);
    EXPECT_EQ(usb.back(), 2u);
    // The handed-over block follows: its header announces UVC 1.0.
    auto block = ugadget_sim::descriptor_block(1, 3);
    bool found = false;
    // Looks for a class-specific header (0x24, subtype 0x01) whose version bytes 0x00, 0x01 read
    // as 0x0100.
    for (size_t i = 0; i + 4 < block.size() && block[i]; i += block[i])
        if (block[i + 1] == 0x24 && block[i + 2] == 0x01 && block[i + 3] == 0x00 &&
            block[i + 4] == 0x01)
            found = true;
    EXPECT_TRUE(found);

    ASSERT_EQ(uvc_set_usb3_isoc_win7_mode(uvc, 1), 0);
    auto sizes = ss_packet_sizes(ugadget_sim::descriptor_block(1, 5), 0x81);
    ASSERT_EQ(sizes.size(), 23u);
    // Setting 7 now has 3072 bytes, though the node uses configuration 1, which gives 1024 without
    // this mode. The switch costs one more state change.
    EXPECT_EQ(sizes[6], 3072);
    EXPECT_EQ(ugadget_sim::usb_states(1).size(), states + 2);
}

} // namespace
