// The stand-in's YUV capture: the descriptor of a source buffer's picture, memory parts
// handed out as descriptors, and the DMA copy between them.
#include "iav_ioctl.h"
#include "iavsim.h"
#include "iavsim_yuv.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Each test starts with the simulated driver idle, a video input mode set and source buffer 1
// sized 320x180, so only IAV_IOC_ENABLE_PREVIEW is left before a picture can be queried. A test
// then queries the buffer's descriptor, takes a memory part as a file descriptor, and copies from
// the offsets in the first to the second.
class IavYuv : public ::testing::Test {
protected:
    void SetUp() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_file(root.path("/dev/iav"), "");
        fd = open(root.path("/dev/iav").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        iav_enter_idle idle{};
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENTER_IDLE, &idle), 0);
        iav_vin_mode m{};
        m.video_mode = 65;
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_VIN_SET_MODE, &m), 0);
        iav_video_proc v{};
        v.cid = IAV_VIDEO_PROC_BUFFER;
        v.arg.buf.buf_id = 1;
        v.arg.buf.body.out_size.width = 320;
        v.arg.buf.body.out_size.height = 180;
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_CFG_VIDEO_PROC, &v), 0);
    }
    // The YUV format and encode mode are set through calls that take no descriptor, so both are
    // put back here; otherwise a test that chose 4:2:2 would hand that format on to the next one.
    void TearDown() override
    {
        iavsim_set_yuv_format(IAV_YUV_FORMAT_YUV420);
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_AUTO);
        close(fd);
    }
    // The descriptor is copied out even when the request fails, so `out` means something only on a
    // return of 0. Callers read errno straight afterwards, so nothing that could change it belongs
    // after the ioctl.
    int query(uint32_t word, iav_yuv_desc *out)
    {
        iav_query_desc q{};
        q.qid = IAV_DESC_CANVAS;
        q.arg.words[0] = word;
        int r = iav_ioctl(fd, IAV_IOC_QUERY_DESC, &q);
        *out = *iav_query_yuv_desc(&q);
        return r;
    }
    static uint32_t buffer_word(uint32_t buf) { return (buf << IAV_DESC_CANVAS_ID_SHIFT) | IAV_DESC_YUV_FLAG; }
    // The caller owns the returned descriptor and has to close it. On failure the result is -1 and
    // errno is the one the request left; passing flags of 0 is how Refusals asks for a part that
    // is not a descriptor.
    int alloc(uint64_t length, uint32_t flags = IAV_ANON_MEM_AS_FD)
    {
        iav_alloc_mem_part_fd a{};
        a.flags = flags;
        a.length = length;
        if (iav_ioctl(fd, IAV_IOC_ALLOC_ANON_MEM_PART_FD, &a) < 0)
            return -1;
        return a.fd;
    }
    KrvTestRoot root;
    int fd = -1;
};

TEST_F(IavYuv, DescriptorAndCopyOfTheBuffersPicture)
{
    iav_yuv_desc d{};
    ASSERT_EQ(query(buffer_word(1), &d), -1); // idle: no picture yet
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    ASSERT_EQ(query(buffer_word(1), &d), 0);
    EXPECT_EQ(d.width, 320u);
    EXPECT_EQ(d.height, 180u);
    EXPECT_EQ(d.pitch, 320u);
    EXPECT_EQ(d.format, (uint32_t)IAV_YUV_FORMAT_YUV420);
    EXPECT_GT(d.chroma_offset, d.luma_offset);

    int part = alloc(0x500000);
    ASSERT_GE(part, 0);
    EXPECT_EQ(lseek(part, 0, SEEK_END), 0x500000);
    // The mapping has to be shared, as the copy writes through the descriptor and a private
    // mapping need not show those bytes.
    auto *mem = static_cast<uint8_t *>(mmap(nullptr, 0x500000, PROT_READ | PROT_WRITE, MAP_SHARED, part, 0));
    ASSERT_NE(mem, MAP_FAILED);
    iav_gdma_copy c{};
    c.flags = IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD;
    c.src_offset = d.luma_offset;
    c.src_pitch = (uint16_t)d.pitch;
    // With a destination pitch equal to the width the rows lie back to back, so row 8, column 8 is
    // byte 8 * 320 + 8 = 2568 of the part.
    c.dst_pitch = 320;
    c.width = 320;
    c.height = 180;
    c.dst_fd = part;
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_GDMA_COPY, &c), 0);
    // The block code's white marker block: luma 235 at (B, B), B = 8 at this width.
    EXPECT_EQ(mem[8 * 320 + 8], 235);
    EXPECT_EQ(iavsim_gdma_copies() > 0, true);
    munmap(mem, 0x500000);
    close(part);
}

// A width of 720 gives a pitch of 736, the next multiple of 32 (23 * 32), while 320 is already one
// and stayed unpadded in the test above.
TEST_F(IavYuv, PitchIsPaddedAnd422HasAChromaRowPerLumaRow)
{
    iav_video_proc v{};
    v.cid = IAV_VIDEO_PROC_BUFFER;
    v.arg.buf.buf_id = 2;
    v.arg.buf.body.out_size.width = 720;
    v.arg.buf.body.out_size.height = 408;
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_CFG_VIDEO_PROC, &v), 0);
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    iavsim_set_yuv_format(IAV_YUV_FORMAT_YUV422);
    iav_yuv_desc d{};
    ASSERT_EQ(query(buffer_word(2), &d), 0);
    EXPECT_EQ(d.pitch, 736u);
    EXPECT_EQ(d.format, (uint32_t)IAV_YUV_FORMAT_YUV422);
    int part = alloc(1 << 20);
    ASSERT_GE(part, 0);
    iav_gdma_copy c{};
    c.flags = IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD;
    c.src_offset = d.chroma_offset;
    c.src_pitch = (uint16_t)d.pitch;
    // The source steps by the padded 736 and the destination by 720, so the copy drops the
    // padding: 720 * 408 = 293760 bytes, well inside the 1 MiB part.
    c.dst_pitch = 720;
    c.width = 720;
    c.height = 408; // every row of 4:2:2 chroma lies inside the picture
    c.dst_fd = part;
    EXPECT_EQ(iav_ioctl(fd, IAV_IOC_GDMA_COPY, &c), 0);
    close(part);
}

TEST_F(IavYuv, Refusals)
{
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    iav_yuv_desc d{};
    struct {
        uint32_t word;
        int error;
    } queries[] = {
        {buffer_word(6), EINVAL},                         // no such buffer
        {buffer_word(1) | (1u << 12), EINVAL},            // bits 11..13 must be clear
    };
    for (const auto &q : queries) {
        EXPECT_EQ(query(q.word, &d), -1) << std::hex << q.word;
        EXPECT_EQ(errno, q.error) << std::hex << q.word;
    }
    EXPECT_EQ(alloc(4096, 0), -1); // only handed out as a descriptor
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(alloc(0), -1);

    ASSERT_EQ(query(buffer_word(1), &d), 0);
    int part = alloc(4096);
    ASSERT_GE(part, 0);
    // An ordinary memory file of 1 MiB is large enough for the copy, so its refusal can only come
    // from the driver not having handed it out.
    int other = memfd_create("something_else", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(other, 1 << 20), 0);
    // This request is shown to succeed first; each row below then spoils a single field of a copy
    // of it, which ties the error to that field.
    iav_gdma_copy ok{};
    ok.flags = IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD;
    ok.src_offset = d.luma_offset;
    ok.src_pitch = 320;
    ok.dst_pitch = 64;
    ok.width = 64;
    ok.height = 64; // 4096 bytes: exactly the part
    ok.dst_fd = part;
    EXPECT_EQ(iav_ioctl(fd, IAV_IOC_GDMA_COPY, &ok), 0);
    struct {
        const char *what;
        iav_gdma_copy c;
        int error;
    } copies[] = {
        {"past the part", ok, EINVAL},
        {"not a part of the driver", ok, EBADF},
        {"source outside the pictures", ok, EINVAL},
        {"source past the picture", ok, EINVAL},
        {"without the flags", ok, EINVAL},
        {"pitch below the width", ok, EINVAL},
    };
    // One more row makes 65 * 64 = 4160 bytes for a part of 4096.
    copies[0].c.height = 65;
    copies[1].c.dst_fd = other;
    copies[2].c.src_offset = 0x1000;
    // A 4:2:0 picture 180 rows high has 90 rows of chroma, so row 89 is the last and 64 rows from
    // there run out of the picture.
    copies[3].c.src_offset = d.chroma_offset + 320 * 89;
    copies[4].c.flags = 0;
    copies[5].c.dst_pitch = 32;
    for (auto &row : copies) {
        EXPECT_EQ(iav_ioctl(fd, IAV_IOC_GDMA_COPY, &row.c), -1) << row.what;
        EXPECT_EQ(errno, row.error) << row.what;
    }
    close(other);
    close(part);
}

} // namespace
