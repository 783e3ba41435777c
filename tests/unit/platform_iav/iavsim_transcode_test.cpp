// The stand-in's decode and encode-from-memory requests as the transcode tool sends them:
// the simulated physical memory (bitstream buffer, high memory, anonymous parts) refuses
// every access outside its ranges, and the DSP event file ticks.
#include "iav_ioctl.h"
#include "iavsim.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {


class IavSimTranscode : public ::testing::Test {
protected:
    void SetUp() override
    {
        iavsim_reset();
        krv_write_file(root.path("/dev/iav"), "");
        fd = iav_open(root.path("/dev/iav").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            iav_close(fd);
    }
    int req(unsigned long request, void *arg) { return iav_ioctl(fd, request, arg) == 0 ? 0 : errno; }
    int req_value(unsigned long request, unsigned long value)
    {
        return iav_ioctl(fd, request, value) == 0 ? 0 : errno;
    }

    KrvTestRoot root;
    int fd = -1;
};

template <typename T> void put(uint8_t *p, size_t off, T v)
{
    memcpy(p + off, &v, sizeof v);
}
template <typename T> T get(const uint8_t *p, size_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

TEST_F(IavSimTranscode, MemoryPartsAndMappings)
{
    uint8_t q[592] = {};
    put<uint32_t>(q, 8, 1);
    ASSERT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, q), 0);
    uint64_t bsb = get<uint64_t>(q, 16), size = get<uint64_t>(q, 24);
    EXPECT_EQ(size, 32u << 20); // the one bitstream buffer, which the encoder fills too
    void *m = iav_mmap(fd, size, PROT_READ | PROT_WRITE, (off_t)bsb);
    ASSERT_NE(m, MAP_FAILED);
    memcpy(m, "bits", 4);
    char back[4];
    ASSERT_TRUE(iavsim_phys_read(bsb, back, 4));
    EXPECT_EQ(memcmp(back, "bits", 4), 0);
    munmap(m, size);
    // A mapping past the end of the part (mapped twice in a row) is refused.
    EXPECT_EQ(iav_mmap(fd, 2 * size + 4096, PROT_READ, (off_t)bsb), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);

    uint8_t part[24] = {};
    put<uint64_t>(part, 8, 1u << 20);
    ASSERT_EQ(req(IAV_IOC_ALLOC_ANON_MEM_PART, part), 0);
    uint32_t id = get<uint32_t>(part, 0);
    uint64_t base = get<uint64_t>(part, 16);
    put<uint32_t>(q, 8, id);
    ASSERT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, q), 0);
    EXPECT_EQ(get<uint64_t>(q, 16), base);
    EXPECT_EQ(get<uint64_t>(q, 24), 1u << 20);
    uint8_t byte;
    EXPECT_TRUE(iavsim_phys_read(base + (1u << 20) - 1, &byte, 1));
    EXPECT_FALSE(iavsim_phys_read(base + (1u << 20) - 1, &byte, 2)); // runs off the part
    EXPECT_FALSE(iavsim_phys_read(0x1000, &byte, 1));                  // no memory there
    put<uint32_t>(q, 8, 77);
    EXPECT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, q), EINVAL);

    iavsim_reset();
    iavsim_set_decode_bsb_size(0);
    put<uint32_t>(q, 8, 1);
    ASSERT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, q), 0);
    EXPECT_EQ(get<uint64_t>(q, 24), 0u);
}

TEST_F(IavSimTranscode, FrameBufferAndRawPicturesMustLieInMemory)
{
    uint8_t mode[232] = {};
    mode[3] = 1;
    mode[28] = 3;
    put<uint32_t>(mode, 44, 64);
    put<uint32_t>(mode, 76, 64);
    put<uint64_t>(mode, 120, 0x1000); // not memory the driver knows
    put<uint32_t>(mode, 128, 1u << 20);
    EXPECT_EQ(req(IAV_IOC_ENTER_DECODE_MODE, mode), EINVAL);
    put<uint64_t>(mode, 120, 0xE0000000ull);
    put<uint32_t>(mode, 128, 0x40000000u); // past the end of high memory
    EXPECT_EQ(req(IAV_IOC_ENTER_DECODE_MODE, mode), EINVAL);

    // A stream encoding from memory: pictures inside high memory encode, others are refused.
    int state = 0;
    ASSERT_EQ(req(IAV_IOC_GET_IAV_STATE, &state), 0);
    EXPECT_EQ(state, -1);
    iav_enter_idle idle{};
    idle.flags = 1;
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    ASSERT_EQ(req(IAV_IOC_GET_SYSTEM_RESOURCE, &res), 0);
    res.flags |= IAV_RESOURCE_ENC_FROM_MEMORY << 24; // the encoder takes its pictures from memory
    ASSERT_EQ(req(IAV_IOC_SET_SYSTEM_RESOURCE, &res), 0);
    iav_vin_mode vin{};
    ASSERT_EQ(req(IAV_IOC_VIN_SET_MODE, &vin), 0);
    ASSERT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0), 0);
    uint8_t cfg[536] = {};
    put<uint32_t>(cfg, 8, 1);      // H.264
    put<uint32_t>(cfg, 20, 64);
    put<uint32_t>(cfg, 24, 64);
    put<uint16_t>(cfg, 28, 2);     // two pictures
    ASSERT_EQ(req(IAV_IOC_SET_STREAM_CONFIG, cfg), 0);
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1), 0);
    uint8_t raw[72] = {};
    put<uint32_t>(raw, 4, 64 * 64 * 3 / 2);
    put<uint16_t>(raw, 16, 64);
    put<uint64_t>(raw, 56, 0xE0000000ull);
    put<uint64_t>(raw, 32, 0x20000000ull - 64 * 64); // crosses the end of high memory
    EXPECT_EQ(req(IAV_IOC_SET_RAW_ENCODE, raw), EINVAL);
    put<uint64_t>(raw, 32, 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(req(IAV_IOC_SET_RAW_ENCODE, raw), 0);
    EXPECT_EQ(iavsim_raw_encoded(0), 2u); // the stream's length
    EXPECT_TRUE(krv_file_exists(root.path("/sim/stream0.h264")));
}

TEST_F(IavSimTranscode, DspEventFileTicks)
{
    int ev = iav_vdsp_open("/proc/ambarella/vdsp_sync", O_RDWR);
    ASSERT_GE(ev, 0);
    struct pollfd p = {ev, POLLIN, 0};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(iav_vdsp_poll(&p, 1, 0), 0); // nothing pending yet
    EXPECT_EQ(iav_vdsp_poll(&p, 1, 2000), 1);
    EXPECT_EQ(iav_vdsp_poll(&p, 1, 0), 0); // the tick was consumed
    EXPECT_EQ(iav_vdsp_poll(&p, 1, 2000), 1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 1500);
    iav_vdsp_close(ev);
}

} // namespace
