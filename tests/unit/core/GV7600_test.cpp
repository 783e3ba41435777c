#include "core/GV7600.h"
#include "krv_test_root.h"
#include "spi_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class Gv7600Test : public ::testing::Test {
protected:
    void SetUp() override { krv_write_file(root.path("/dev/spidev2.0"), ""); }
    void TearDown() override { sdi_spi_close(); }
    // What went over the bus: the log of the SPI stand-in without time stamps; with
    // frames_only, the transmitted frames alone ("00 0a cb 89").
    std::vector<std::string> spi(bool frames_only = true)
    {
        std::vector<std::string> ev;
        std::istringstream in(krv_read_file(root.path("/sim/spi.log")));
        std::string line;
        while (std::getline(in, line)) {
            std::string e = line.substr(line.find(' ') + 1);
            // A frame is four bytes written as two digits each with three spaces between, 11
            // characters after the "tx " mark. What follows them in the log line is cut off.
            if (!frames_only)
                ev.push_back(e);
            else if (e.compare(0, 3, "tx ") == 0)
                ev.push_back(e.substr(3, 11));
        }
        return ev;
    }
    // Only the bus log goes; the syslog keeps growing, so messages from several formats can be
    // looked up at the end of a test.
    void clear_log() { unlink(root.path("/sim/spi.log").c_str()); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    static std::string frame(int reg, unsigned value)
    {
        char b[16];
        // Two address bytes come first, then two value bytes, high byte first. The top address bit
        // marks a read, so a write keeps it clear: register 10 with 0xCB89 gives "00 0a cb 89".
        snprintf(b, sizeof b, "%02x %02x %02x %02x", (reg >> 8) & 0x7F, reg & 0xFF, value >> 8, value & 0xFF);
        return b;
    }
    KrvTestRoot root;
};

TEST_F(Gv7600Test, LevelBWritesTheFiveRegistersOfTheFormatRow)
{
    const struct {
        int format;
        unsigned r10;
        const char *log;
    } cases[] = {{0, 0x4B8A, "IMG_1080P60 level b"}, {19, 0x4B8A, "IMG_1080P60 level b"},
                 {27, 0x4B8A, "IMG_1080P60 level b"}, {1, 0x498A, "IMG_1080P50 level b"},
                 {18, 0x498A, "IMG_1080P50 level b"}, {10, 0x4A8A, nullptr}, {21, 0x4A8A, nullptr}};
    for (const auto &c : cases) {
        clear_log();
        EXPECT_EQ(set_sdi_3g_levelB(c.format), 0);
        // Registers 10 and 12 take the same format value, and the order of the five writes is part
        // of the check.
        EXPECT_THAT(spi(), ElementsAre(frame(0, 0), frame(10, c.r10), frame(11, 0x0100), frame(12, c.r10),
                                       frame(13, 0x4100)))
            << c.format;
        if (c.log) {
            EXPECT_THAT(syslog(), HasSubstr(c.log));
        }
        EXPECT_EQ(get_sdi_3g_levelB(), 1);
    }
    // The registers keep what the last row wrote, format 21, hence 0x4A8A in both places.
    EXPECT_EQ(spi_sim_registers(),
              (std::map<uint16_t, uint16_t>{{0, 0}, {10, 0x4A8A}, {11, 0x0100}, {12, 0x4A8A}, {13, 0x4100}}));
}

TEST_F(Gv7600Test, LevelAWritesThreeRegistersAndReadsBackFor1080p60)
{
    const struct {
        std::vector<int> formats;
        unsigned r10;
    } rows[] = {{{0, 19, 27}, 0xCB89}, {{1, 18}, 0xC989}, {{2}, 0x0785},     {{3}, 0x0585},
                {{4}, 0x4B84},         {{5}, 0x4984},     {{6, 16}, 0xC785}, {{7, 17}, 0xC585},
                {{8}, 0x4784},         {{9}, 0x4584},     {{10, 21}, 0xCA89}, {{11}, 0x0685},
                {{12, 20}, 0xC685},    {{15}, 0x4A84}};
    for (const auto &r : rows)
        for (int f : r.formats) {
            clear_log();
            EXPECT_EQ(set_sdi_levelA(f), 0);
            std::vector<std::string> want = {frame(0, 0x0200), frame(10, r.r10), frame(11, 0x0100)};
            // These three formats alone read registers 0, 10 and 11 back after writing. A read
            // frame has the top bit set and zeros for the value: "80 0a 00 00".
            if (f == 0 || f == 19 || f == 27)
                want.insert(want.end(), {"80 00 00 00", "80 0a 00 00", "80 0b 00 00"});
            EXPECT_THAT(spi(), ElementsAreArray(want)) << f;
            EXPECT_EQ(get_sdi_3g_levelB(), 0);
        }
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("this format is 27"));
    EXPECT_THAT(log, HasSubstr("format is 27"));
    EXPECT_THAT(log, HasSubstr("0x0 read is 0x200"));
    EXPECT_THAT(log, HasSubstr("0xa read is 0xcb89"));
    EXPECT_THAT(log, HasSubstr("0xb read is 0x100"));
}

TEST_F(Gv7600Test, UnlistedFormatsOpenAndCloseButWriteNothing)
{
    // Format 2 has a level A row but none for level B, so the bus is set up and released with no
    // frame between.
    set_sdi_3g_levelB(2);
    EXPECT_THAT(spi(false), ElementsAre("open", "mode=3", "bits=8", "speed=2000000", "close"));
    for (int f : {13, 14, 24, 25}) {
        clear_log();
        set_sdi_levelA(f);
        EXPECT_THAT(spi(), IsEmpty()) << f;
    }
}

TEST_F(Gv7600Test, FramesOfSingleWritesAndReads)
{
    ASSERT_EQ(sdi_spi_init(), 0);
    ASSERT_EQ(sdi_spi_init(), 0); // already open: no second open
    // The top bit of the register number is dropped, so 0x8005 is written as register 5. If it
    // were sent as it stands, the frame would be a read.
    EXPECT_EQ(sdi_write_register(0x8005, 0x1234), 0);
    EXPECT_EQ(sdi_read_register(10), 0u);
    EXPECT_EQ(sdi_read_register(5), 0x1234u);
    EXPECT_EQ(sdi_spi_close(), 0);
    // The first close ended the session, so the second has nothing to close and reports -1.
    EXPECT_EQ(sdi_spi_close(), -1);
    EXPECT_THAT(spi(), ElementsAre("00 05 12 34", "80 0a 00 00", "80 05 00 00"));
    std::vector<std::string> all = spi(false);
    EXPECT_EQ(std::count(all.begin(), all.end(), "open"), 1);
    EXPECT_THAT(syslog(), HasSubstr("SPI_IOC_MESSAGE done "));
    EXPECT_THAT(syslog(), HasSubstr("sdi spi init done!"));
}

TEST_F(Gv7600Test, MissingDeviceLogsAndEveryWriteFails)
{
    unlink(root.path("/dev/spidev2.0").c_str());
    EXPECT_EQ(sdi_spi_init(), -1);
    // The function still returns 0 although each of its five register writes fails. The failures
    // show only in the log, one message per write.
    EXPECT_EQ(set_sdi_3g_levelB(0), 0);
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("Open /dev/spidev2.0 error!"));
    size_t errors = 0;
    for (size_t p = log.find("SPI_IOC_MESSAGE error "); p != std::string::npos;
         p = log.find("SPI_IOC_MESSAGE error ", p + 1))
        errors++;
    EXPECT_EQ(errors, 5u);
    // All 32 bits set cannot be mistaken for a register value, which has 16 bits.
    EXPECT_EQ(sdi_read_register(0), 0xFFFFFFFFu);
}

TEST_F(Gv7600Test, FailedSettingLeavesTheDeviceOpenAndWritesGoAhead)
{
    krv_write_file(root.path("/sim/spi.fail_request"), "SPI_IOC_RD_MAX_SPEED_HZ");
    EXPECT_EQ(sdi_spi_init(), -1);
    EXPECT_THAT(syslog(), HasSubstr("ioctl SPI_IOC_RD_MAX_SPEED_HZ err, value = 2000000 ret = -1"));
    EXPECT_EQ(sdi_write_register(10, 0xC989), 0);
    EXPECT_EQ(sdi_spi_close(), 0);
    EXPECT_THAT(spi(), ElementsAre(frame(10, 0xC989)));
}
