// The request codes of the video driver's interface: each one the driver's own number, each
// number named once (two names of one request excepted), every one the stand-in serves, and
// any other request refused as a driver refuses it.
#include "iav_ioctl.h"
#include "iavsim.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

using ::testing::HasSubstr;

namespace {

struct code_row {
    const char *name;
    unsigned long header; // the value the header gives
    unsigned long driver; // the driver's number
    bool served;          // the stand-in answers it (no caller sends the others)
};

// The driver's numbers, as its interface tables list them.
const code_row kDriverCodes[] = {
    {"IAV_IOC_ALLOC_ANON_MEM_PART", IAV_IOC_ALLOC_ANON_MEM_PART, 0xC0045623ul, true},
    {"IAV_IOC_APPLY_VIDEO_PROC", IAV_IOC_APPLY_VIDEO_PROC, 0x40015662ul, true},
    {"IAV_IOC_CFG_VIDEO_PROC", IAV_IOC_CFG_VIDEO_PROC, 0x40085662ul, true},
    {"IAV_IOC_CREATE_DECODER", IAV_IOC_CREATE_DECODER, 0xC0084402ul, true},
    {"IAV_IOC_DECODE_SPEED", IAV_IOC_DECODE_SPEED, 0x4008440Ful, true},
    {"IAV_IOC_DECODE_START", IAV_IOC_DECODE_START, 0x40014404ul, true},
    {"IAV_IOC_DECODE_STOP", IAV_IOC_DECODE_STOP, 0x40084405ul, true},
    {"IAV_IOC_DECODE_VIDEO", IAV_IOC_DECODE_VIDEO, 0x40084406ul, true},
    {"IAV_IOC_DESTROY_DECODER", IAV_IOC_DESTROY_DECODER, 0x40014403ul, true},
    {"IAV_IOC_ENABLE_PREVIEW", IAV_IOC_ENABLE_PREVIEW, 0x40015611ul, true},
    {"IAV_IOC_ENTER_DECODE_MODE", IAV_IOC_ENTER_DECODE_MODE, 0xC0084400ul, true},
    {"IAV_IOC_ENTER_IDLE", IAV_IOC_ENTER_IDLE, 0x40015610ul, true},
    {"IAV_IOC_GET_CUSTOM_PYRAMID_CFG", IAV_IOC_GET_CUSTOM_PYRAMID_CFG, 0xC0085626ul, true},
    {"IAV_IOC_GET_H264_CONFIG", IAV_IOC_GET_H264_CONFIG, 0xC0085631ul, true},
    {"IAV_IOC_GET_H265_CONFIG", IAV_IOC_GET_H265_CONFIG, 0xC0085632ul, true},
    {"IAV_IOC_GET_IAV_STATE", IAV_IOC_GET_IAV_STATE, 0x80045600ul, true},
    {"IAV_IOC_GET_MJPEG_CONFIG", IAV_IOC_GET_MJPEG_CONFIG, 0xC0085633ul, true},
    {"IAV_IOC_GET_PYRAMID_CFG", IAV_IOC_GET_PYRAMID_CFG, 0xC001561Eul, true},
    {"IAV_IOC_GET_STREAM_CONFIG", IAV_IOC_GET_STREAM_CONFIG, 0xC0085630ul, true},
    {"IAV_IOC_GET_STREAM_INFO", IAV_IOC_GET_STREAM_INFO, 0xC0085606ul, true},
    {"IAV_IOC_GET_SYSTEM_RESOURCE", IAV_IOC_GET_SYSTEM_RESOURCE, 0xC0015615ul, true},
    {"IAV_IOC_GET_VIDEO_PROC", IAV_IOC_GET_VIDEO_PROC, 0xC0085662ul, true},
    {"IAV_IOC_LEAVE_DECODE_MODE", IAV_IOC_LEAVE_DECODE_MODE, 0x00004401ul, true},
    {"IAV_IOC_QUERY_DESC", IAV_IOC_QUERY_DESC, 0xC0085617ul, true},
    {"IAV_IOC_QUERY_ENC_MODE_CAP", IAV_IOC_QUERY_ENC_MODE_CAP, 0xC0085607ul, true},
    {"IAV_IOC_QUERY_INFO", IAV_IOC_QUERY_INFO, 0xC0085606ul, true},
    {"IAV_IOC_QUERY_MEMBLOCK", IAV_IOC_QUERY_MEMBLOCK, 0xC0085618ul, true},
    {"IAV_IOC_QUERY_MEM_LAYOUT_INFO", IAV_IOC_QUERY_MEM_LAYOUT_INFO, 0xC0085622ul, true},
    {"IAV_IOC_SET_CUSTOM_PYRAMID_CFG", IAV_IOC_SET_CUSTOM_PYRAMID_CFG, 0x40085626ul, true},
    {"IAV_IOC_SET_H264_CONFIG", IAV_IOC_SET_H264_CONFIG, 0x40085631ul, true},
    {"IAV_IOC_SET_H265_CONFIG", IAV_IOC_SET_H265_CONFIG, 0x40085632ul, true},
    {"IAV_IOC_SET_MEM_LAYOUT_RESOURCE", IAV_IOC_SET_MEM_LAYOUT_RESOURCE, 0x40085622ul, false},
    {"IAV_IOC_SET_MJPEG_CONFIG", IAV_IOC_SET_MJPEG_CONFIG, 0x40085633ul, true},
    {"IAV_IOC_SET_OVERLAY_INSERT", IAV_IOC_SET_OVERLAY_INSERT, 0x40085635ul, true},
    {"IAV_IOC_SET_PYRAMID_CFG", IAV_IOC_SET_PYRAMID_CFG, 0x4001561Eul, true},
    {"IAV_IOC_SET_RAW_ENCODE", IAV_IOC_SET_RAW_ENCODE, 0x4008561Aul, true},
    {"IAV_IOC_SET_STREAM_CONFIG", IAV_IOC_SET_STREAM_CONFIG, 0x40085630ul, true},
    {"IAV_IOC_SET_SYSTEM_RESOURCE", IAV_IOC_SET_SYSTEM_RESOURCE, 0x40015615ul, true},
    {"IAV_IOC_START_ENCODE", IAV_IOC_START_ENCODE, 0x40045612ul, true},
    {"IAV_IOC_VIN_GET_CHIP_STATUS", IAV_IOC_VIN_GET_CHIP_STATUS, 0x80087314ul, true},
    {"IAV_IOC_VIN_GET_DEVINFO", IAV_IOC_VIN_GET_DEVINFO, 0x80087301ul, true},
    {"IAV_IOC_VIN_GET_FPS", IAV_IOC_VIN_GET_FPS, 0x80087304ul, true},
    {"IAV_IOC_VIN_GET_VIDEOINFO", IAV_IOC_VIN_GET_VIDEOINFO, 0x80087305ul, true},
    {"IAV_IOC_VIN_SET_FPS", IAV_IOC_VIN_SET_FPS, 0x40087304ul, true},
    {"IAV_IOC_VIN_SET_GLOBAL_MODE", IAV_IOC_VIN_SET_GLOBAL_MODE, 0x40087381ul, false},
    {"IAV_IOC_VIN_SET_MIRROR", IAV_IOC_VIN_SET_MIRROR, 0x4008730Aul, true},
    {"IAV_IOC_VIN_SET_MODE", IAV_IOC_VIN_SET_MODE, 0x40087303ul, true},
    {"IAV_IOC_VIN_SET_REG", IAV_IOC_VIN_SET_REG, 0x4008730Cul, true},
    {"IAV_IOC_VIN_SET_STREAM_MODE", IAV_IOC_VIN_SET_STREAM_MODE, 0x4008731Aul, true},
    {"IAV_IOC_VOUT_GET_PARAMS", IAV_IOC_VOUT_GET_PARAMS, 0x804C7602ul, true},
    {"IAV_IOC_VOUT_GET_VOUTC_ID", IAV_IOC_VOUT_GET_VOUTC_ID, 0x80047605ul, true},
    {"IAV_IOC_VOUT_HALT", IAV_IOC_VOUT_HALT, 0x40047620ul, true},
    {"IAV_IOC_VOUT_SELECT_FB", IAV_IOC_VOUT_SELECT_FB, 0x40087623ul, true},
    {"IAV_IOC_VOUT_SET_MODE", IAV_IOC_VOUT_SET_MODE, 0x40187601ul, true},
    {"IAV_IOC_VOUT_SET_PARAMS", IAV_IOC_VOUT_SET_PARAMS, 0x404C7603ul, true},
    {"IAV_IOC_VOUT_SWITCH_VIDEO", IAV_IOC_VOUT_SWITCH_VIDEO, 0x40087604ul, true},
    {"IAV_IOC_WAIT_DECODE_BSB", IAV_IOC_WAIT_DECODE_BSB, 0xC0084408ul, true},
    {"IAV_IOC_WAIT_PLAYBACK_EOS", IAV_IOC_WAIT_PLAYBACK_EOS, 0x40084410ul, true},
    {"IAV_IOC_VIN_GET_AAAINFO", IAV_IOC_VIN_GET_AAAINFO, 0x80087313ul, true},
    {"IAV_IOC_GET_WARP_INFO", IAV_IOC_GET_WARP_INFO, 0xC0085661ul, true},
};

// Codes this system numbers itself (no table of the driver gives them).
const unsigned long kOwnCodes[] = {
    IAV_IOC_STOP_ENCODE,         IAV_IOC_ABORT_ENCODE,          IAV_IOC_SET_DEBUG_CONFIG,
    IAV_IOC_GET_DEBUG_CONFIG,    IAV_IOC_WAIT_NEXT_IDSP_FRAME,  IAV_IOC_FLUSH_FRAMEDESC,
    IAV_IOC_QUERY_ENC_BUF_CAP,   IAV_IOC_CFG_FRAME_SYNC_PROC,   IAV_IOC_APPLY_FRAME_SYNC_PROC,
    IAV_IOC_SET_VCAP_CFG,        IAV_IOC_CUSTOM_CMDS,           IAV_IOC_ALLOC_ANON_MEM_PART_FD,
    IAV_IOC_GDMA_COPY,           IAV_IOC_GET_CHIP_ID,           IAV_IOC_VIN_GET_GLOBAL_INFO,
    IAV_IOC_GET_MEM_LAYOUT_RESOURCE, IAV_IOC_GET_DSP_BOOT_CFG,  IAV_IOC_GET_AISP_CFG,
    IAV_IOC_VIN_GET_MIRROR,      IAV_IOC_GET_UCODE_VERSION,
};

TEST(IavCodes, EveryCodeIsTheDriversNumberAndNamedOnce)
{
    std::map<unsigned long, std::vector<std::string>> names;
    for (const code_row &c : kDriverCodes) {
        EXPECT_EQ(c.header, c.driver) << c.name;
        names[c.header].push_back(c.name);
    }
    for (unsigned long c : kOwnCodes)
        names[c].push_back("own");
    for (const auto &n : names) {
        if (n.first == IAV_IOC_QUERY_INFO) // the stream-state query's second name
            EXPECT_EQ(n.second, (std::vector<std::string>{"IAV_IOC_GET_STREAM_INFO", "IAV_IOC_QUERY_INFO"}));
        else
            EXPECT_EQ(n.second.size(), 1u) << std::hex << n.first << " " << testing::PrintToString(n.second);
    }
}

class IavCodesStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_file(root.path("/dev/iav"), "");
        fd = iav_open(root.path("/dev/iav").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_AUTO);
        if (fd >= 0)
            iav_close(fd);
    }
    // errno of a failed request, 0 when it passed; a typed record goes with its size.
    template <typename A> int req(unsigned long request, A &&arg)
    {
        return iav_ioctl(fd, request, std::forward<A>(arg)) == 0 ? 0 : errno;
    }

    KrvTestRoot root;
    int fd = -1;
};

// A zeroed record as large as any of the records: the driver answers each code it knows
// with its own verdict on the record, never with "unknown request".
TEST_F(IavCodesStandIn, ServesEveryCodeOfTheInterface)
{
    alignas(8) static uint8_t record[4096];
    for (const code_row &c : kDriverCodes) {
        memset(record, 0, sizeof record);
        int err = req(c.header, static_cast<void *>(record)); // untyped: no record size goes along
        if (c.served)
            EXPECT_NE(err, ENOTTY) << c.name;
        else
            EXPECT_EQ(err, ENOTTY) << c.name;
    }
}

// Numbers the driver does not have (those of an older private numbering, a known number
// with other direction or size bits) are refused with ENOTTY, leave the driver as it was,
// and are journaled and logged under their number.
TEST_F(IavCodesStandIn, RefusesUnknownCodesAndLogsThem)
{
    iav_enter_idle idle{};
    idle.flags = 1;
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    const unsigned long unknown[] = {
        0x5603ul,     // ENABLE_PREVIEW numbered without its size bits
        0x40805602ul, // ENTER_IDLE numbered by its record
        0xC0705607ul, // QUERY_INFO numbered by its record
        0xC0185609ul, // QUERY_MEMBLOCK numbered by a 24-byte record
        0xC2185640ul, // GET_STREAM_CONFIG numbered by its record
        0x5604ul,     // START_ENCODE without its size bits
        0x80085618ul, // QUERY_MEMBLOCK as a read-only request
        0xC2505618ul, // QUERY_MEMBLOCK with its record's size in the size bits
        0ul,
    };
    alignas(8) uint8_t record[4096];
    for (unsigned long code : unknown) {
        memset(record, 0x5A, sizeof record);
        EXPECT_EQ(iav_ioctl(fd, code, record), -1) << std::hex << code;
        EXPECT_EQ(errno, ENOTTY) << std::hex << code;
        for (uint8_t b : record)
            ASSERT_EQ(b, 0x5A) << std::hex << code; // the record is left alone
    }
    EXPECT_EQ(iavsim_state(), IAV_STATE_IDLE);
    std::vector<iavsim_entry> j = iavsim_journal();
    ASSERT_EQ(j.size(), 1 + sizeof unknown / sizeof unknown[0]);
    std::string log = krv_read_file(root.path("/sim/iav.log"));
    for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; i++) {
        char name[32];
        snprintf(name, sizeof name, "IAV_IOC_0x%08lx", unknown[i]);
        EXPECT_EQ(j[i + 1].text, name);
        EXPECT_EQ(j[i + 1].result, -1);
        EXPECT_EQ(j[i + 1].error, ENOTTY);
        EXPECT_THAT(log, HasSubstr(std::string(name) + " -> ENOTTY\n"));
    }
}

// A record of another size than the interface gives for the request (an older layout, a
// byte array of the wrong length) is refused with EINVAL before the driver touches it; the
// record of the right size passes.
TEST_F(IavCodesStandIn, RefusesRecordsOfAnotherSize)
{
    struct old_querymem { // partition id, address, 32-bit length: 24 bytes
        uint32_t mid, reserved;
        uint64_t addr;
        uint32_t length, reserved2;
    } old{IAV_PART_BSB, 0, 0x5A5A, 0x5A5A, 0};
    EXPECT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, &old), EINVAL);
    EXPECT_EQ(old.addr, 0x5A5Au);
    uint8_t short_desc[64] = {};
    EXPECT_EQ(req(IAV_IOC_QUERY_DESC, short_desc), EINVAL);
    uint32_t two_words[2] = {1, 0};
    EXPECT_EQ(req(IAV_IOC_VOUT_GET_VOUTC_ID, two_words), EINVAL);
    uint32_t idle_flag = 1;
    EXPECT_EQ(req(IAV_IOC_ENTER_IDLE, &idle_flag), EINVAL);
    EXPECT_EQ(iavsim_state(), IAV_STATE_INIT);

    iav_querymem q{};
    q.mid = IAV_PART_BSB;
    EXPECT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, &q), 0);
    EXPECT_NE(q.length, 0u);
    uint8_t bytes[sizeof(iav_querymem)] = {};
    bytes[8] = IAV_PART_BSB;
    EXPECT_EQ(req(IAV_IOC_QUERY_MEMBLOCK, bytes), 0);
    uint32_t voutc = 1;
    EXPECT_EQ(req(IAV_IOC_VOUT_GET_VOUTC_ID, &voutc), 0);
    EXPECT_EQ(voutc, 1u);

    std::vector<std::string> t = iavsim_journal_texts();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], "IAV_IOC_QUERY_MEMBLOCK record of 24 bytes, not 592");
    EXPECT_EQ(t[1], "IAV_IOC_QUERY_DESC record of 64 bytes, not 1648");
    EXPECT_EQ(t[2], "IAV_IOC_VOUT_GET_VOUTC_ID record of 8 bytes, not 4");
    EXPECT_EQ(t[3], "IAV_IOC_ENTER_IDLE record of 4 bytes, not 128");
    EXPECT_THAT(krv_read_file(root.path("/sim/iav.log")),
                HasSubstr("IAV_IOC_QUERY_MEMBLOCK record of 24 bytes, not 592 -> EINVAL\n"));
}

} // namespace
