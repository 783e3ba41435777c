/*
 * Drives the simulated SPI device through a node in a temporary device root. Settings and
 * four-byte frames go in through spi_dev_ioctl, and the tests compare the replies, the register
 * contents and the event log. Registers outlive a close, both in memory and in a file under /sim,
 * so a later open reads what an earlier one wrote.
 */
#include "krv_test_root.h"
#include "spi_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class SpiDevTest : public ::testing::Test {
protected:
    void SetUp() override { krv_write_file(dev(), ""); }
    std::string dev() { return root.path("/dev/spidev2.0"); }
    // Time stamps change from run to run, so their form is checked and they are then cut off at
    // the first space, leaving text that can be compared exactly.
    std::vector<std::string> events()
    {
        std::vector<std::string> ev;
        std::istringstream in(krv_read_file(root.path("/sim/spi.log")));
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_THAT(line, MatchesRegex("[0-9]+\\.[0-9]{6} .*"));
            ev.push_back(line.substr(line.find(' ') + 1));
        }
        return ev;
    }
    // Sends one full-duplex transfer and returns the ioctl result, which is the byte count on
    // success. The reply buffer is as long as the request, since a transfer has a single length
    // for both, and is filled with 0xEE so that bytes the device leaves alone stand out from real
    // zeros.
    int frame(int fd, std::vector<uint8_t> tx, std::vector<uint8_t> &rx)
    {
        rx.assign(tx.size(), 0xEE);
        spi_ioc_transfer t{};
        t.tx_buf = (uintptr_t)tx.data();
        t.rx_buf = (uintptr_t)rx.data();
        t.len = (uint32_t)tx.size();
        return spi_dev_ioctl(fd, SPI_IOC_MESSAGE(1), &t);
    }
    KrvTestRoot root;
};

TEST_F(SpiDevTest, SettingsAreKeptAndLogged)
{
    int fd = spi_dev_open(dev().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t mode = SPI_MODE_3, bits = 8;
    uint32_t speed = 2000000;
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
    uint8_t m = 0, b = 0;
    uint32_t s = 0;
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_RD_MODE, &m), 0);
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &b), 0);
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &s), 0);
    EXPECT_EQ(m, SPI_MODE_3);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(s, 2000000u);
    EXPECT_EQ(spi_dev_ioctl(fd, 0x1234, &m), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(spi_dev_close(fd), 0);
    // Changes of a setting are logged, but reading one back is not, and neither is the unknown
    // request.
    EXPECT_THAT(events(), ElementsAre("open", "mode=3", "bits=8", "speed=2000000", "close"));
}

TEST_F(SpiDevTest, WriteFramesProgramRegistersAndReadFramesAnswer)
{
    int fd = spi_dev_open(dev().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> rx;
    // A frame is a two-byte address and a two-byte value, high byte first: this one puts 0xCB89 in
    // register 0x000A.
    EXPECT_EQ(frame(fd, {0x00, 0x0A, 0xCB, 0x89}, rx), 4);
    EXPECT_THAT(rx, ElementsAre(0, 0, 0, 0));
    // The high bit of a write's address byte is the read flag, so 15 address bits remain.
    EXPECT_EQ(frame(fd, {0x80, 0x0A, 0x00, 0x00}, rx), 4);
    // The reply is zero while the address goes out, so the value sits in the last two bytes.
    EXPECT_THAT(rx, ElementsAre(0, 0, 0xCB, 0x89));
    EXPECT_EQ(frame(fd, {0x80, 0x0B, 0x00, 0x00}, rx), 4);
    EXPECT_THAT(rx, ElementsAre(0, 0, 0, 0)); // never written
    spi_dev_close(fd);
    // Reading 0x0B answered zero but created no entry; only written registers are kept.
    EXPECT_EQ(spi_sim_registers(), (std::map<uint16_t, uint16_t>{{0x0A, 0xCB89}}));
    EXPECT_EQ(krv_read_file(root.path("/sim/spi_regs")), "0x000a 0xcb89\n");
    EXPECT_THAT(events(), ElementsAre("open", "tx 00 0a cb 89 rx 00 00 00 00", "tx 80 0a 00 00 rx 00 00 cb 89",
                                      "tx 80 0b 00 00 rx 00 00 00 00", "close"));

    // A new open finds the registers as they were left.
    fd = spi_dev_open(dev().c_str(), O_RDONLY);
    EXPECT_EQ(frame(fd, {0x80, 0x0A, 0x00, 0x00}, rx), 4);
    EXPECT_THAT(rx, ElementsAre(0, 0, 0xCB, 0x89));
    spi_dev_close(fd);
}

TEST_F(SpiDevTest, MissingNodeFailedRequestAndBadFrames)
{
    unlink(dev().c_str());
    EXPECT_EQ(spi_dev_open(dev().c_str(), O_RDONLY), -1);
    EXPECT_EQ(spi_dev_open("/dev/null", O_RDONLY), -1); // never a node outside the root
    krv_write_file(dev(), "");
    // The file names one request that is to fail with EIO; the mode request before it still works.
    krv_write_file(root.path("/sim/spi.fail_request"), "SPI_IOC_WR_BITS_PER_WORD\n");
    int fd = spi_dev_open(dev().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t mode = 3, bits = 8;
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
    EXPECT_EQ(spi_dev_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), -1);
    EXPECT_EQ(errno, EIO);
    std::vector<uint8_t> rx;
    // Three bytes do not make a whole frame, so it is refused and, like the second close below,
    // leaves no event.
    EXPECT_EQ(frame(fd, {0x00, 0x01, 0x02}, rx), -1);
    EXPECT_EQ(errno, EINVAL);
    spi_dev_close(fd);
    EXPECT_EQ(spi_dev_close(fd), -1);
    EXPECT_THAT(events(), ElementsAre("open", "mode=3", "SPI_IOC_WR_BITS_PER_WORD failed", "close"));
}
