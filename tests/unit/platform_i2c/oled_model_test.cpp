#include "i2c_dev.h"
#include "krv_test_root.h"
#include "oled_panel_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The picture of sim/oled.pbm: the comment line and the pixels (1 = lit).
struct pbm_picture {
    std::string comment;
    std::vector<std::vector<int>> px; // [y][x]
};

pbm_picture read_pbm(const std::string &path)
{
    std::istringstream in(krv_read_file(path));
    pbm_picture pic;
    std::string magic, size;
    std::getline(in, magic);
    std::getline(in, pic.comment);
    std::getline(in, size);
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(size, "128 32");
    pic.px.assign(32, std::vector<int>(128, 0));
    for (int y = 0; y < 32; y++)
        for (int xb = 0; xb < 16; xb++) {
            int b = in.get();
            for (int i = 0; i < 8; i++)
                pic.px[y][xb * 8 + i] = (b >> (7 - i)) & 1;
        }
    return pic;
}

} // namespace

class OledModelTest : public ::testing::Test {
protected:
    void SetUp() override { krv_write_file(root.path("/dev/i2c-0"), ""); }
    // One transaction of a control byte and bytes to an address, as the panel driver sends it.
    ssize_t send(uint8_t control, std::vector<uint8_t> bytes, unsigned long addr = 0x3C)
    {
        int fd = i2c_dev_open(root.path("/dev/i2c-0").c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(i2c_dev_ioctl(fd, I2C_SLAVE_FORCE, addr), 0);
        bytes.insert(bytes.begin(), control);
        ssize_t n = i2c_dev_write(fd, bytes.data(), bytes.size());
        EXPECT_EQ(i2c_dev_close(fd), 0);
        return n;
    }
    std::vector<std::string> events()
    {
        std::vector<std::string> ev;
        std::istringstream in(krv_read_file(root.path("/sim/oled.log")));
        std::string line;
        while (std::getline(in, line))
            ev.push_back(line.substr(line.find(' ') + 1));
        return ev;
    }
    KrvTestRoot root;
};

TEST_F(OledModelTest, PagesColumnsAndDisplayStateMakeThePicture)
{
    EXPECT_EQ(send(0x00, {0xAE, 0x81, 0x40}), 4); // off, contrast 0x40
    EXPECT_EQ(send(0x00, {0xB2, 0x05, 0x11}), 4); // page 2, column 0x15
    EXPECT_EQ(send(0x40, {0x01, 0x80, 0xFF}), 4);
    EXPECT_EQ(send(0x00, {0xAF}), 2);

    uint8_t pic[4][128];
    bool on = false;
    uint8_t contrast = 0;
    oled_model_snapshot(pic, &on, &contrast);
    EXPECT_TRUE(on);
    EXPECT_EQ(contrast, 0x40);
    EXPECT_EQ(pic[2][0x15], 0x01);
    EXPECT_EQ(pic[2][0x16], 0x80);
    EXPECT_EQ(pic[2][0x17], 0xFF);

    pbm_picture pbm = read_pbm(root.path("/sim/oled.pbm"));
    EXPECT_EQ(pbm.comment, "# display on contrast 64");
    int lit = 0;
    for (auto &row : pbm.px)
        for (int v : row)
            lit += v;
    EXPECT_EQ(lit, 1 + 1 + 8);
    EXPECT_EQ(pbm.px[16][0x15], 1); // page 2 starts at row 16; bit 0 is its top row
    EXPECT_EQ(pbm.px[23][0x16], 1);
    for (int y = 16; y < 24; y++)
        EXPECT_EQ(pbm.px[y][0x17], 1);
    EXPECT_THAT(krv_read_file(root.path("/sim/oled.png")), StartsWith("\x89PNG\r\n\x1a\n"));

    send(0x00, {0xAE});
    EXPECT_EQ(read_pbm(root.path("/sim/oled.pbm")).comment, "# display off contrast 64");
    EXPECT_THAT(events(), ElementsAre("contrast 64", "on", "off"));
}

TEST_F(OledModelTest, PicturesAreWrittenWhenACommandFollowsNewData)
{
    send(0x00, {0xB0, 0x00, 0x10});
    send(0x40, {0xFF});
    EXPECT_FALSE(krv_file_exists(root.path("/sim/oled.pbm"))); // the page is still being written
    send(0x00, {0xB1});
    EXPECT_EQ(read_pbm(root.path("/sim/oled.pbm")).px[0][0], 1);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/oled.png"))); // only on display on or off
}

// A picture drawn over at once is still there for a test that looks later: the last sixteen
// pictures stay in a ring beside the panel's picture.
TEST_F(OledModelTest, TheLastPicturesStayInARing)
{
    for (int i = 0; i < 18; i++) {
        send(0x00, {0xB0, 0x00, 0x10});
        send(0x40, {(uint8_t)(i + 1)});
        send(0x00, {0xB1});
    }
    // The byte drawn in column 0 of page 0 of a picture file.
    auto drawn = [&](const std::string &name) {
        pbm_picture pbm = read_pbm(root.path("/sim/" + name));
        int value = 0;
        for (int y = 0; y < 8; y++)
            value |= pbm.px[y][0] << y;
        return value;
    };
    EXPECT_EQ(drawn("oled.pbm"), 18);
    // Picture n (0-based) is in entry n % 16: entries 0 and 1 hold the last two (16 and 17).
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(drawn("oled.pbm." + std::to_string(i)), (i < 2 ? 16 + i : i) + 1) << "entry " << i;
    EXPECT_FALSE(krv_file_exists(root.path("/sim/oled.pbm.16")));
}

TEST_F(OledModelTest, AbsentPanelAndOtherAddressesDoNotAnswer)
{
    EXPECT_EQ(send(0x00, {0xAE}, 0x3D), -1);
    EXPECT_EQ(errno, EREMOTEIO);
    krv_write_file(root.path("/sim/oled.absent"), "");
    EXPECT_EQ(send(0x00, {0xAF}), -1);
    EXPECT_EQ(errno, EREMOTEIO);
    unlink(root.path("/dev/i2c-0").c_str());
    EXPECT_EQ(i2c_dev_open(root.path("/dev/i2c-0").c_str(), O_RDWR), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/oled.log")));
}

TEST_F(OledModelTest, AddressAboveSevenBitsIsRefused)
{
    int fd = i2c_dev_open(root.path("/dev/i2c-0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(i2c_dev_ioctl(fd, I2C_SLAVE_FORCE, 0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(i2c_dev_ioctl(fd, I2C_RDWR, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    i2c_dev_close(fd);
}
