#include "pipeline_fixture.h"
#include "iavsim_yuv.h"
#include "video/krv_avi/krv_yuv_cap.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace {

struct decoded {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> rgb;
};

// A JPEG file decoded with libjpeg, as a viewer decodes it.
decoded decode(const std::string &path)
{
    decoded out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&d);
    out.width = (int)d.output_width;
    out.height = (int)d.output_height;
    out.components = d.output_components;
    out.rgb.resize((size_t)out.width * out.height * out.components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out.rgb[(size_t)d.output_scanline * out.width * out.components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
    return out;
}

cap_info snapshot_request(int width, int height)
{
    cap_info c{};
    c.format = KRV_YUV420_PLANAR_UV;
    c.buf_id = 1;
    snprintf(c.path, sizeof c.path, "/dev/jpeg/snapshot_tmp");
    c.jpeg = 1;
    c.quality = 60;
    c.width = width;
    c.height = height;
    return c;
}

class YuvCapTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        krv_cap_unint_operation();
        iavsim_set_yuv_format(IAV_YUV_FORMAT_YUV420);
        mkdir(root.path("/dev/jpeg").c_str(), 0755);
    }
    void TearDown() override
    {
        krv_cap_unint_operation();
        iavsim_set_yuv_format(IAV_YUV_FORMAT_YUV420);
        PipelineTest::TearDown();
    }
    int count(const char *text)
    {
        int n = 0;
        for (const std::string &e : journal())
            n += e.find(text) != std::string::npos;
        return n;
    }
};

// The sub stream's buffer (Y) after a bring-up is 320 x 240: a snapshot of it is a JPEG of
// that size whose picture is the captured one, and only the finished name is left.
TEST_F(YuvCapTest, SnapshotWritesTheBufferAsJpeg)
{
    bring_up();
    ASSERT_EQ(krv_cap_pre_operation(0), 0);
    cap_info req = snapshot_request(320, 240);
    int status = 1;
    uint8_t *slot = krv_cap_yuv_data(&req, 1, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, get_cap_yuv_addr(0));
    EXPECT_FALSE(krv_file_exists(root.path("/dev/jpeg/snapshot_tmp.jpg")));
    decoded jpg = decode(root.path("/dev/jpeg/snapshot.jpg"));
    ASSERT_EQ(jpg.width, 320);
    ASSERT_EQ(jpg.height, 240);
    // Luma of the JPEG against the captured luma, away from sharp edges: within JPEG's loss.
    double diff = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            diff += std::abs((int)jpg.rgb[((size_t)y * 320 + x) * 3] - (int)slot[(size_t)y * 320 + x]);
    EXPECT_LT(diff / (320 * 240), 6.0);
    EXPECT_EQ(count("IAV_IOC_ALLOC_ANON_MEM_PART_FD"), 1);
    EXPECT_EQ(count("IAV_IOC_GDMA_COPY"), 2);

    // A second snapshot keeps the slot.
    ASSERT_EQ(krv_cap_yuv_data(&req, 1, &status), slot);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count("IAV_IOC_ALLOC_ANON_MEM_PART_FD"), 1);
}

// On board type 3 the flip is done in the encoder's streams, not in the source buffer: the
// snapshot writer mirrors the rows itself so that the picture matches the streams.
TEST_F(YuvCapTest, BoardType3SnapshotIsMirroredLikeItsStreams)
{
    bring_up();
    ASSERT_EQ(krv_set_iav_custom_type(3), 0);
    ASSERT_EQ(krv_h_flip(2), 0);
    ASSERT_EQ(krv_get_stream_hflip_state(), 1u);
    ASSERT_EQ(krv_cap_pre_operation(0), 0);
    cap_info req = snapshot_request(320, 240);
    int status = 1;
    uint8_t *slot = krv_cap_yuv_data(&req, 1, &status);
    krv_h_flip(3);
    krv_set_iav_custom_type(0);
    ASSERT_EQ(status, 0);
    ASSERT_NE(slot, nullptr);
    decoded jpg = decode(root.path("/dev/jpeg/snapshot.jpg"));
    ASSERT_EQ(jpg.width, 320);
    ASSERT_EQ(jpg.height, 240);
    // Each JPEG row is the captured row read right to left, not left to right.
    double mirrored = 0, straight = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            int j = jpg.rgb[((size_t)y * 320 + x) * 3];
            mirrored += std::abs(j - (int)slot[(size_t)y * 320 + (319 - x)]);
            straight += std::abs(j - (int)slot[(size_t)y * 320 + x]);
        }
    EXPECT_LT(mirrored / (320 * 240), 6.0);
    EXPECT_GT(straight, mirrored * 2);
}

// A capture without saving goes to slot 1; a region of the picture's top-left corner.
TEST_F(YuvCapTest, CaptureWithoutSaveUsesTheSecondSlot)
{
    bring_up();
    cap_info req = snapshot_request(160, 120);
    int status = 1;
    uint8_t *slot = krv_cap_yuv_data(&req, 0, &status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(get_cap_yuv_addr(1), slot);
    EXPECT_EQ(get_cap_yuv_addr(0), nullptr);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/jpeg/snapshot.jpg")));
}

// With the driver idle the set-up fails and no slot is made.
TEST_F(YuvCapTest, IdleDriverRefusesTheSetUp)
{
    iavsim_set_state(IAV_STATE_IDLE);
    EXPECT_EQ(check_state(), -1);
    EXPECT_EQ(krv_cap_pre_operation(0), -1);
    cap_info req = snapshot_request(320, 240);
    int status = 0;
    EXPECT_EQ(krv_cap_yuv_data(&req, 1, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(count("IAV_IOC_ALLOC_ANON_MEM_PART_FD"), 0);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/jpeg/snapshot.jpg")));
    EXPECT_NE(syslog().find("IAV is not in preview / encoding / state, cannot get yuv buf!"), std::string::npos);
}

// Requests refused before the finished snapshot is touched.
TEST_F(YuvCapTest, RefusedRequestsLeaveTheSnapshotAlone)
{
    bring_up();
    ASSERT_EQ(krv_cap_pre_operation(0), 0);
    krv_write_file(root.path("/dev/jpeg/snapshot.jpg"), "OLD");
    struct row {
        const char *what;
        int format, quality, width, height;
        const char *log;
    } rows[] = {
        {"quality 101", 0, 101, 320, 240, "The compression quality must between 0-100!"},
        {"quality -1", 0, -1, 320, 240, "The compression quality must between 0-100!"},
        {"format 1 as JPEG", 1, 60, 320, 240, "Not surport the format for jpeg convert!"},
        {"wider than the picture", 0, 60, 640, 240, "outside the 320x240 picture"},
        {"taller than the picture", 0, 60, 320, 480, "outside the 320x240 picture"},
        {"empty", 0, 60, 0, 240, nullptr},
    };
    for (const row &r : rows) {
        cap_info req = snapshot_request(r.width, r.height);
        req.format = r.format;
        req.quality = r.quality;
        int status = 0;
        krv_cap_yuv_data(&req, 1, &status);
        EXPECT_EQ(status, -1) << r.what;
        EXPECT_EQ(krv_read_file(root.path("/dev/jpeg/snapshot.jpg")), "OLD") << r.what;
        EXPECT_FALSE(krv_file_exists(root.path("/dev/jpeg/snapshot_tmp.jpg"))) << r.what;
        if (r.log) {
            EXPECT_NE(syslog().find(r.log), std::string::npos) << r.what;
        }
    }
    EXPECT_EQ(krv_cap_yuv_data(nullptr, 1), reinterpret_cast<uint8_t *>(-1));
    EXPECT_EQ(krv_cap_one_yuv(1, nullptr), -1);
}

// A picture whose capture would overrun the 5 MiB slot is refused, not copied.
TEST_F(YuvCapTest, CaptureOverTheSlotIsRefused)
{
    bring_up(16); // 2160p30: buffer 0 carries the whole input picture
    iav_buf_body b0 = iavsim_buffer(0, 0);
    ASSERT_GT((uint64_t)b0.out_size.width * b0.out_size.height * 3 / 2, (uint64_t)KRV_CAP_SLOT_SIZE);
    int size[2] = {(int)b0.out_size.width, (int)b0.out_size.height};
    EXPECT_EQ(krv_cap_one_yuv(0, size), -1);
    EXPECT_EQ(count("IAV_IOC_GDMA_COPY"), 0);
    EXPECT_NE(syslog().find("bytes, the slot has"), std::string::npos);
    int fits[2] = {1920, 1080};
    EXPECT_EQ(krv_cap_one_yuv(0, fits), 0);
    EXPECT_EQ(count("IAV_IOC_GDMA_COPY"), 2);
}

TEST(YuvFormat, ResolveAndSize)
{
    iav_yuv_desc d420{}, d422{}, dbad{};
    d420.format = IAV_YUV_FORMAT_YUV420;
    d422.format = IAV_YUV_FORMAT_YUV422;
    dbad.format = 7;
    struct row {
        int requested;
        int from420, from422;
    } rows[] = {{-1, 2, 5}, {0, 0, 4}, {1, 1, 4}, {2, 2, 4}, {3, 2, 3}, {4, 2, 4}, {5, 2, 5}, {6, 6, 6}, {9, 9, 9}};
    for (const row &r : rows) {
        EXPECT_EQ(resolve_yuv_format(r.requested, &d420), r.from420) << r.requested;
        EXPECT_EQ(resolve_yuv_format(r.requested, &d422), r.from422) << r.requested;
    }
    EXPECT_EQ(resolve_yuv_format(-1, &dbad), -1);

    // a = pitch x height rounded up to 16 rows = 352 x 240.
    d420.pitch = d422.pitch = dbad.pitch = 352;
    d420.height = d422.height = dbad.height = 231;
    const uint64_t a = 352 * 240;
    uint64_t want420[7] = {2 * a, 2 * a, 2 * a, 0, 0, 0, (a * 7 / 2 + 15) / 16 * 16};
    uint64_t want422[7] = {0, 0, 0, 3 * a, 3 * a, 2 * a, 4 * a};
    for (int f = 0; f < 7; f++) {
        EXPECT_EQ(calc_yuv_buffer_size(f, &d420), want420[f]) << f;
        EXPECT_EQ(calc_yuv_buffer_size(f, &d422), want422[f]) << f;
        EXPECT_EQ(calc_yuv_buffer_size(f, &dbad), 0u) << f;
    }
}

// Raw captures: the luma, then the chroma in the layout the resolved format gives.
TEST_F(YuvCapTest, RawFilesByFormat)
{
    bring_up();
    ASSERT_EQ(krv_cap_pre_operation(0), 0);
    const size_t w = 320, h = 240, luma = w * h;
    struct row {
        uint32_t source;
        int format;
        size_t chroma;
    } rows[] = {
        {IAV_YUV_FORMAT_YUV420, 2, luma / 2}, {IAV_YUV_FORMAT_YUV420, 0, luma / 2},
        {IAV_YUV_FORMAT_YUV420, 1, luma / 2}, {IAV_YUV_FORMAT_YUV420, 6, 2 * luma},
        {IAV_YUV_FORMAT_YUV422, 5, luma},     {IAV_YUV_FORMAT_YUV422, 0, luma}, // 0 resolves to 4
        {IAV_YUV_FORMAT_YUV422, 6, 2 * luma},
    };
    for (const row &r : rows) {
        krv_cap_unint_operation();
        ASSERT_EQ(krv_cap_pre_operation(0), 0);
        iavsim_set_yuv_format(r.source);
        cap_info req = snapshot_request((int)w, (int)h);
        req.format = r.format;
        req.jpeg = 0;
        snprintf(req.path, sizeof req.path, "/dev/raw.yuv");
        int status = -1;
        uint8_t *slot = krv_cap_yuv_data(&req, 1, &status);
        ASSERT_EQ(status, 0) << r.source << "/" << r.format;
        std::string file = krv_read_file(root.path("/dev/raw.yuv"));
        ASSERT_EQ(file.size(), luma + r.chroma) << r.source << "/" << r.format;
        EXPECT_EQ(memcmp(file.data(), slot, luma), 0);
        const uint8_t *c = slot + luma; // interleaved chroma of the capture
        const uint8_t *out = reinterpret_cast<const uint8_t *>(file.data()) + luma;
        if (r.format == 2 || r.format == 5) {
            EXPECT_EQ(memcmp(out, c, r.chroma), 0);
        } else if (r.format == 0 || r.format == 1) {
            // Planes: U then V (V then U for 1, and for 0 from 4:2:2, which resolves to 4).
            bool vu = r.format == 1 || r.source == IAV_YUV_FORMAT_YUV422;
            size_t plane = r.chroma / 2;
            EXPECT_EQ(out[0], c[vu ? 1 : 0]);
            EXPECT_EQ(out[plane], c[vu ? 0 : 1]);
            EXPECT_EQ(out[5], c[vu ? 11 : 10]);
        } else {
            // 4:4:4: each chroma sample at full resolution.
            EXPECT_EQ(out[0], c[0]);
            EXPECT_EQ(out[1], c[0]);
            EXPECT_EQ(out[luma], c[1]);
        }
    }
}

} // namespace
