// The FPGA USB bridge (/dev/nfc stand-in journal), the USB frame size store and the 32-bit
// microphone conversion.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "config/parse_config.h"
#include "usb/ucam_file.h"
#include "usb_test_util.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

namespace {

// Stands in for the driver: requests end up as lines in /sim/nfc.log, which journal() reads back.
// A test calls ucam_file_init itself, so that the state before it can be tested too.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Register words and stream state outlive a test, so they are cleared before the device
        // file is made and the stream switches are set to a known start.
        ucam_file_forget();
        mkdir(root.path("/dev").c_str(), 0755);
        mkdir(root.path("/sim").c_str(), 0755);
        // The device file must exist before ucam_file_init, which fails without it.
        krv_write_file(root.path("/dev/nfc"), "");
        set_usb_encode_type(2);
        set_usb_stream_enable(0);
        set_usb_sub_stream_enable(0);
    }
    void TearDown() override
    {
        ucam_file_forget();
        // Tests point bsb_base at a buffer local to the test body. That buffer is gone when
        // TearDown runs, so the pointer must not stay behind.
        bsb_base = nullptr;
    }
    // Returns all lines since the test began, not just the new ones, so indexes keep counting up
    // when a test calls it again.
    std::vector<std::string> journal()
    {
        std::istringstream in(krv_read_file(root.path("/sim/nfc.log")));
        std::vector<std::string> lines;
        std::string l;
        while (std::getline(in, l))
            lines.push_back(l.substr(l.find(' ') + 1)); // without the time stamp
        return lines;
    }
    KrvTestRoot root;
};

TEST_F(Bridge, WithoutInitNothingReachesTheDriver)
{
    EXPECT_EQ(nfc_set_stream_1_en(1), -1);
    EXPECT_EQ(nfc_set_fpga_packet_size(0x1234), -1);
    EXPECT_EQ(set_fpga_yuy2_resolution(1280, 720), -1);
    // 1 is the size code of 1280x720 alone, as no frame parameters were set.
    EXPECT_EQ(get_fpga_nfc_reg42(), 1u); // stored all the same
    EXPECT_TRUE(journal().empty());
}

TEST_F(Bridge, PacketSizeWordPerStream)
{
    ASSERT_EQ(ucam_file_init(), 0);
    // Stream 2 (byte 6 low nibble), endpoint mode 1 (byte 5): first 0, 1, 2, 3 as the size
    // nibbles, then 0, 12, 0, 0.
    const uint8_t s2a[] = {0x81, 0x0B, 0x01, 0x04, 0x11, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0xFF};
    ASSERT_EQ(cmd_set_fpga_packet_size(s2a), 0);
    // The nibbles 0, 1, 2, 3 form 0x0123 in the upper half, and endpoint mode 1 sets bit 31, which
    // gives 0x8123. The lower half is stream 1's size, still at its starting 0x4000.
    EXPECT_EQ(get_fpga_packet_size_word(), 0x81234000u);
    const uint8_t s2[] = {0x81, 0x0B, 0x01, 0x04, 0x11, 0x01, 0x02, 0x00, 0x0C, 0x00, 0x00, 0xFF};
    ASSERT_EQ(cmd_set_fpga_packet_size(s2), 0);
    // The mask leaves out the two top bits, so that the mode bit does not count as part of stream
    // 2's size.
    EXPECT_EQ((get_fpga_packet_size_word() >> 16) & 0x3FFF, 0x0C00u);
    EXPECT_EQ(get_fpga_packet_size_word() & 0xFFFF, 0x4000u); // stream 1 unchanged
    EXPECT_TRUE(get_fpga_packet_size_word() & 0x80000000u);
    // Stream 1, endpoint mode 2: bit 31 cleared.
    const uint8_t s1[] = {0x81, 0x0B, 0x01, 0x04, 0x11, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF};
    ASSERT_EQ(cmd_set_fpga_packet_size(s1), 0);
    // Bit 31 is shared: this command is for stream 1, yet its mode 2 clears the bit that the
    // stream 2 command had set. Stream 2's size 0x0C00 stays.
    EXPECT_EQ(get_fpga_packet_size_word(), (0x0C00u << 16) | 0x1234u);
    // Stream 3 changes nothing.
    const uint8_t s3[] = {0x81, 0x0B, 0x01, 0x04, 0x11, 0x01, 0x03, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF};
    EXPECT_EQ(cmd_set_fpga_packet_size(s3), -1);
    EXPECT_EQ(get_fpga_packet_size_word(), (0x0C00u << 16) | 0x1234u);
    auto j = journal();
    // Three accepted commands give three requests, each with the whole word for both streams. The
    // refused stream 3 command sends none.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0], "req=27 value=0x81234000");
    EXPECT_EQ(j[1], "req=27 value=0x8c004000");
    EXPECT_EQ(j[2], "req=27 value=0x0c001234");
}

TEST_F(Bridge, FormatRegisterSizeCodes)
{
    ASSERT_EQ(ucam_file_init(), 0);
    const uint8_t param[] = {0x81, 0x0B, 0x01, 0x04, 0x12, 0x01, 0x02, 0x03, 0x04, 0xFF};
    set_fpga_yuy2_frame_param(param);
    // The register has three parts. Bytes 5 to 8 of the parameters, 1, 2, 3, 4, become 0x3412 in
    // the middle; the top byte follows the encode type (0x01 for 0, 0x05 for 3, 0x00 for 1); the
    // low byte is the size code. So 480x270 with type 0 gives 0x01, 0x3412, 0x06.
    const struct {
        int w, h, encode;
        uint32_t reg;
    } cases[] = {{480, 270, 0, 0x1341206}, {1024, 768, 0, 0x1341200}, {1280, 720, 3, 0x5341201},
                 {160, 120, 1, 0x34120C}};
    for (auto &c : cases) {
        set_usb_encode_type(c.encode);
        EXPECT_EQ(set_fpga_yuy2_resolution(c.w, c.h), 0);
        EXPECT_EQ(get_fpga_nfc_reg42(), c.reg) << c.w << "x" << c.h;
    }
    EXPECT_EQ(open_fpga_mjpeg_h264(), 0);
    EXPECT_EQ(get_fpga_nfc_reg42(), 0x2000000u);
    EXPECT_EQ(close_fpga_stream_one(), 0);
    EXPECT_EQ(close_fpga_stream_one(), 0); // already closed: nothing sent
    auto j = journal();
    // Four resolutions, one open and one close make six; the second close adds no line.
    ASSERT_EQ(j.size(), 6u);
    EXPECT_EQ(j[0], "req=30 value=0x01341206");
    EXPECT_EQ(j[4], "req=30 value=0x02000000");
    EXPECT_EQ(j[5], "req=30 value=0x00000000");
    EXPECT_EQ(nfc_set_stream_1_en(1), 0);
    EXPECT_EQ(nfc_set_stream_2_en(0), 0);
    EXPECT_EQ(set_fpga_framerate(1, 25), 0); // raised to 30
    j = journal();
    EXPECT_EQ(j[6], "req=31 value=0x00000001");
    EXPECT_EQ(j[7], "req=32 value=0x00000000");
    EXPECT_EQ(j[8], "req=34 value=0x000d5555");
}

// H.264 access units in a bitstream buffer: a P frame, then SPS-led key frames.
struct BitstreamFixture {
    // Plays the encoder's output buffer. A descriptor holds only size and offset, so the test must
    // set bsb_base to this buffer before it sends a frame.
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
    // The bytes must fit: offset plus length may not pass the 4096 bytes of buf, and nothing here
    // checks it. Frames of one test use separate offsets so that they do not overwrite each other.
    venc_frame_desc_t frame_at(uint32_t offset, const std::vector<uint8_t> &bytes)
    {
        memcpy(buf.data() + offset, bytes.data(), bytes.size());
        venc_frame_desc_t d{};
        d.arg.frame.size = (uint32_t)bytes.size();
        d.arg.frame.data_offset = offset;
        return d;
    }
};

TEST_F(Bridge, KeyFrameGateAndFrameRecords)
{
    ASSERT_EQ(ucam_file_init(), 0);
    BitstreamFixture bs;
    bsb_base = bs.buf.data();
    set_config_enType(0, 2); // H.264
    set_usb_stream_enable(1);
    set_usb_encode_type(2);
    // The byte after the start code carries the NAL type in its low five bits: 0x41 is type 1, a
    // slice that needs earlier frames, 0x67 is type 7, the SPS, and 0x65 is type 5, a key frame.
    // The SPS opens the gate, and it stays open for the next P frame.
    venc_frame_desc_t p = bs.frame_at(100, {0, 0, 0, 1, 0x41, 0x9A, 0x01});
    venc_frame_desc_t sps = bs.frame_at(512, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x65});
    venc_frame_desc_t p2 = bs.frame_at(1024, {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03});
    // A dropped frame also returns 0, so only the journal tells whether a frame was sent.
    EXPECT_EQ(send_pack2usb(0, &p), 0); // dropped: no SPS yet
    EXPECT_EQ(send_pack2usb(0, &sps), 0);
    EXPECT_EQ(send_pack2usb(0, &p2), 0);
    EXPECT_EQ(send_pack2usb(2, &p2), 0); // other encoder streams are not handled
    auto j = journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].substr(0, j[0].find(" record=")), "req=28 size=13 offset=512 mjpeg=0");
    // The numbers in the record are little-endian: size 13 reads 0d000000 and offset 512, which is
    // 0x200, reads 00020000.
    EXPECT_EQ(j[1].substr(0, j[1].find(" record=")), "req=28 size=8 offset=1024 mjpeg=0");
    // The 32-byte record: size at byte 8, offset at byte 12, the rest zero.
    EXPECT_EQ(j[0].substr(j[0].find("record=") + 7),
              std::string(16, '0') + "0d000000" + "00020000" + std::string(32, '0'));
    // The MJPEG path marks its records; the USB main stream off sends nothing.
    set_config_enType(0, 1);
    set_usb_encode_type(1);
    // Just the start and end markers of a JPEG image, 4 bytes with no parameter sets.
    venc_frame_desc_t jpeg = bs.frame_at(2048, {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_EQ(send_pack2usb(0, &jpeg), 0);
    set_usb_stream_enable(0);
    EXPECT_EQ(send_pack2usb(0, &jpeg), 0);
    j = journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[2].substr(0, j[2].find(" record=")), "req=28 size=4 offset=2048 mjpeg=1");
}

TEST_F(Bridge, SubStreamH265WaitsForItsVps)
{
    ASSERT_EQ(ucam_file_init(), 0);
    BitstreamFixture bs;
    bsb_base = bs.buf.data();
    set_config_enType(1, 4); // H.265
    set_usb_sub_stream_enable(1);
    set_usb_sub_encode_type(4);
    // In H.265 the type sits in bits 1 to 6 of the first header byte: 0x02 is type 1, a trailing
    // picture, and 0x40 is type 32, the VPS. The same trailing frame is dropped before the VPS and
    // sent after it.
    venc_frame_desc_t trail = bs.frame_at(0, {0, 0, 0, 1, 0x02, 0x01, 0xAA});
    venc_frame_desc_t vps = bs.frame_at(64, {0, 0, 0, 1, 0x40, 0x01, 0x0C});
    send_pack2usb(1, &trail);
    send_pack2usb(1, &vps);
    send_pack2usb(1, &trail);
    auto j = journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].substr(0, j[0].find(" record=")), "req=29 size=7 offset=64 mjpeg=0");
    EXPECT_EQ(j[1].substr(0, j[1].find(" record=")), "req=29 size=7 offset=0 mjpeg=0");
    set_usb_sub_stream_enable(0);
    // SetUp does not reset the codec type, so the test sets it back for the tests that follow.
    set_config_enType(1, 2);
}

TEST_F(Bridge, DriverFailureIsLoggedNotRetried)
{
    ASSERT_EQ(ucam_file_init(), 0);
    // Makes request 31, the stream 1 switch, fail. The log shows the same number in hex as 0x1f.
    krv_write_file(root.path("/sim/nfc.fail"), "31\n");
    EXPECT_NE(nfc_set_stream_1_en(1), 0);
    EXPECT_NE(krv_read_file(root.path("/sim/syslog.log")).find("erro ioctl req:0x1f"), std::string::npos);
    ucam_file_exit();
    EXPECT_EQ(nfc_set_stream_2_en(1), -1); // closed: the driver is not reached
    // The single line is the failed request itself. A retry would add a second one, and so would a
    // request sent after the exit.
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(Bridge, OpenFailsWithoutTheDevice)
{
    unlink(root.path("/dev/nfc").c_str());
    EXPECT_EQ(nfc_init(), -1);
    EXPECT_EQ(ucam_file_init(), -1);
}

class FrameSize : public ::testing::Test {
protected:
    void TearDown() override { ucam_file_forget(); }
    KrvTestRoot root;
};

TEST_F(FrameSize, PictureSizeIndexes)
{
    // g_media_config is global and TearDown does not restore it. The checks are all EXPECT, so a
    // failure does not leave the test before the saved values are put back.
    const int saved[2] = {g_media_config.gConfig_size[0], g_media_config.gConfig_size[1]};
    g_media_config.gConfig_size[0] = 17;
    set_width_height(0, 3840, 2160);
    // A result of 1 means that no size changed since the last update.
    EXPECT_NE(update_all_resolution(), 1);
    EXPECT_EQ(g_media_config.gConfig_size[0], 22);
    EXPECT_EQ(update_all_resolution(), 1); // same size again
    set_width_height(1, 1280, 720);
    update_all_resolution();
    EXPECT_EQ(g_media_config.gConfig_size[1], 7);
    set_width_height(0, 1000, 500);
    update_all_resolution();
    // 1000x500 has no index of its own and falls back to 17.
    EXPECT_EQ(g_media_config.gConfig_size[0], 17);
    set_width_height(2, 640, 360);
    EXPECT_EQ(update_all_resolution(), 2);
    g_media_config.gConfig_size[0] = saved[0];
    g_media_config.gConfig_size[1] = saved[1];
}

TEST_F(FrameSize, VideoOutputFormatText)
{
    char text[32];
    int w = 0, h = 0;
    set_width_height(0, 640, 480);
    get_vo_format(text, &w, &h);
    // A size without an output format of its own, like 640x480, gives 1080p with 1920x1080. Only
    // the start of the text is compared, so its ending is left open.
    EXPECT_EQ(std::string(text).substr(0, 5), "1080p");
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    set_width_height(0, 2560, 1440);
    get_vo_format(text, &w, &h);
    EXPECT_STREQ(text, "4mp30");
    EXPECT_EQ(w, 2560);
    set_width_height(0, 1280, 720);
    get_vo_format(text, &w, &h);
    EXPECT_EQ(std::string(text).substr(0, 4), "720p");
}

TEST(Microphone, S32SamplesGiveTheirTopSixteenBits)
{
    // Little-endian S32 samples; the top 16 bits are bytes 2 and 3.
    const int32_t in[] = {0x12345678, -0x12345678, 0x7FFFFFFF, (int32_t)0x80000000, 0x0000FFFF, 0x00010000};
    // The low half is cut off, not rounded: 0x0000FFFF gives 0. For negative values this rounds
    // down: -0x12345678 is 0xEDCBA988 in memory, so the result is 0xEDCB.
    const int16_t want[] = {0x1234, (int16_t)0xEDCB, 0x7FFF, (int16_t)0x8000, 0, 1};
    int16_t out[6];
    uac_s32_to_s16((const uint8_t *)in, 6, out);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i], want[i]) << i;
}

TEST(Microphone, ConversionReadsNoFurtherThanThePeriod)
{
    // Five stereo S32 frames ending exactly at a page that may not be read: a conversion in
    // steps of 16 samples would fault here.
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is then made unreadable, so a read past the input stops
    // the test at once.
    uint8_t *map = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    const int samples = 10;
    // The 10 samples take 40 bytes and end at the page border. A step of 16 samples would read 64
    // bytes, 24 of them behind it.
    uint8_t *in = map + page - samples * 4;
    for (int i = 0; i < samples; i++) {
        // Puts the number into the upper 16 bits, so that output sample i must be i + 1.
        const int32_t v = (i + 1) << 16;
        memcpy(in + 4 * i, &v, 4);
    }
    int16_t out[samples];
    uac_s32_to_s16(in, samples, out);
    for (int i = 0; i < samples; i++)
        EXPECT_EQ(out[i], i + 1);
    munmap(map, 2 * page);
}

} // namespace
