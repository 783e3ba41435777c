/*
 * Exercises three simulated board interfaces: sysfs writes for GPIO and PWM, a GPIO device and an
 * HDMI device, the last two driven by ioctl-style requests. The tests create the device or export
 * files under a KrvTestRoot, call the interface with paths inside that root, then compare return
 * codes, errno, files and logs. Files under sim/ carry simulated levels and HDMI state in, and the
 * logs there record what the code under test did. The device file has to exist before the open
 * call, while sim/ files may change with the descriptor open.
 */
#include "gpio_sysfs.h"
#include "krv_gpio_dev.h"
#include "krv_mw_dev.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// The lines of a stand-in's log under sim/ without their time stamps.
std::vector<std::string> events(const KrvTestRoot &root, const std::string &log)
{
    std::vector<std::string> ev;
    std::istringstream in(krv_read_file(root.path("/sim/" + log)));
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_THAT(line, MatchesRegex("[0-9]+\\.[0-9]{6} .*"));
        // Cuts after the first space, so "12.000345 9 high" becomes "9 high". The format check
        // above is non-fatal, and a line without a space is kept whole because npos + 1 wraps to
        // 0.
        ev.push_back(line.substr(line.find(' ') + 1));
    }
    return ev;
}

} // namespace

class GpioSysfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Export files must exist beforehand: a write to a missing path returns -1, as the PWM
        // test shows by removing one.
        krv_write_file(root.path("/sys/class/gpio/export"), "");
        krv_write_file(root.path("/sys/class/pwm/pwmchip0/export"), "");
    }
    int put(const std::string &device_path, const char *text)
    {
        return gpio_sysfs_write(root.path(device_path).c_str(), text);
    }
    // GoogleTest builds a new fixture object for each test, so every test constructs its own root.
    KrvTestRoot root;
};

TEST_F(GpioSysfsTest, ExportCreatesThePinOnceAndLevelsAreKept)
{
    EXPECT_EQ(put("/sys/class/gpio/gpio99/value", "1"), -1); // not exported yet
    EXPECT_EQ(put("/sys/class/gpio/export", "99"), 0);
    EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio99/direction")), "in\n");
    EXPECT_EQ(put("/sys/class/gpio/export", "99"), -2);
    EXPECT_EQ(errno, EBUSY);
    // Sets the level behind the interface's back, so the 0 read below can only come from the
    // direction write. This direct write also leaves no log line.
    krv_write_file(root.path("/sys/class/gpio/gpio99/value"), "1\n");
    EXPECT_EQ(put("/sys/class/gpio/gpio99/direction", "out"), 0);
    EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio99/value")), "0\n"); // out starts low
    // Any non-zero number is expected to read back as 1, while the log keeps the 7 as written.
    EXPECT_EQ(put("/sys/class/gpio/gpio99/value", "7"), 0);
    EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio99/value")), "1\n");
    EXPECT_EQ(put("/sys/class/gpio/gpio99/value", "x"), -2);
    EXPECT_EQ(put("/sys/class/gpio/gpio99/direction", "sideways"), -2);
    EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio99/direction")), "out\n");
    // ElementsAre fixes both count and order: seven put calls give seven lines, refused ones
    // included.
    EXPECT_THAT(events(root, "sysfs.log"),
                ElementsAre("/sys/class/gpio/gpio99/value 1 failed: No such file or directory",
                            "/sys/class/gpio/export 99", "/sys/class/gpio/export 99 failed: Device or resource busy",
                            "/sys/class/gpio/gpio99/direction out", "/sys/class/gpio/gpio99/value 7",
                            "/sys/class/gpio/gpio99/value x failed: Invalid argument",
                            "/sys/class/gpio/gpio99/direction sideways failed: Invalid argument"));
}

TEST_F(GpioSysfsTest, PwmExportAndAttributes)
{
    EXPECT_EQ(put("/sys/class/pwm/pwmchip0/export", "3"), 0);
    // The period goes first because a kernel PWM refuses a duty cycle longer than its period;
    // 35000 of 40000 is 87.5 %.
    EXPECT_EQ(put("/sys/class/pwm/pwmchip0/pwm3/period", "40000"), 0);
    EXPECT_EQ(put("/sys/class/pwm/pwmchip0/pwm3/duty_cycle", "35000"), 0);
    EXPECT_EQ(krv_read_file(root.path("/sys/class/pwm/pwmchip0/pwm3/period")), "40000\n");
    EXPECT_EQ(krv_read_file(root.path("/sys/class/pwm/pwmchip0/pwm3/enable")), "0\n");
    EXPECT_EQ(krv_read_file(root.path("/sys/class/pwm/pwmchip0/pwm3/duty_cycle")), "35000\n");
    unlink(root.path("/sys/class/pwm/pwmchip0/export").c_str());
    EXPECT_EQ(put("/sys/class/pwm/pwmchip0/export", "1"), -1);
    EXPECT_EQ(gpio_sysfs_write("/sys/class/gpio/export", "1"), -1); // never outside the root
}

class KrvGpioDevTest : public ::testing::Test {
protected:
    void SetUp() override { krv_write_file(root.path("/dev/krv_gpio"), ""); }
    uint32_t request(int fd, unsigned long req, uint32_t pin, int expect_rc = 0)
    {
        // One word carries the pin in and the result out, so a refused request hands the pin
        // number back unchanged.
        uint32_t word = pin;
        EXPECT_EQ(krv_gpio_dev_ioctl(fd, req, &word), expect_rc);
        return word;
    }
    KrvTestRoot root;
};

TEST_F(KrvGpioDevTest, InputsComeFromFilesAndDrivenPinsAreLogged)
{
    int fd = krv_gpio_dev_open(root.path("/dev/krv_gpio").c_str());
    ASSERT_GE(fd, 0);
    // No sim/gpio file has been written yet, so these two reads show the default levels, which
    // differ by pin.
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 108), 1u); // the button rests released
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 156), 0u); // the busy line rests idle
    // Written while the descriptor is open, to prove that levels are read at each request and not
    // fixed at open.
    krv_write_file(root.path("/sim/gpio/108"), "0\n");
    krv_write_file(root.path("/sim/gpio/156"), "1\n");
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 108), 0u);
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 156), 1u);
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_PREPARE, 108), 0u);
    request(fd, KRV_GPIO_REQ_SET_HIGH, 9);
    EXPECT_EQ(krv_read_file(root.path("/sim/gpio/9")), "1\n");
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 9), 1u);
    request(fd, KRV_GPIO_REQ_SET_LOW, 9);
    EXPECT_EQ(request(fd, KRV_GPIO_REQ_GET, 9), 0u);
    EXPECT_EQ(request(fd, 99, 9, -1), 9u);
    EXPECT_EQ(errno, ENOTTY);
    krv_gpio_dev_close(fd);
    // Reads and the refused request 99 leave no line; only prepare and level changes do.
    EXPECT_THAT(events(root, "gpio.log"), ElementsAre("108 prepare", "9 high", "9 low"));
}

TEST_F(KrvGpioDevTest, MissingDeviceCannotBeOpened)
{
    // SetUp created this file, so it has to go first; the krv_mw file is never created in this
    // fixture.
    unlink(root.path("/dev/krv_gpio").c_str());
    EXPECT_EQ(krv_gpio_dev_open(root.path("/dev/krv_gpio").c_str()), -1);
    EXPECT_EQ(krv_mw_dev_open(root.path("/dev/krv_mw").c_str()), -1);
}

TEST(KrvMwDevTest, FormatConnectionAndReadyNotice)
{
    KrvTestRoot root;
    krv_write_file(root.path("/dev/krv_mw"), "");
    int fd = krv_mw_dev_open(root.path("/dev/krv_mw").c_str());
    ASSERT_GE(fd, 0);
    // Starts at a value other than the expected 0, so the check proves that the request wrote the
    // word.
    int32_t word = 7;
    EXPECT_EQ(krv_mw_dev_ioctl(fd, KRV_MW_REQ_GET_FORMAT, &word), 0);
    EXPECT_EQ(word, 0);
    krv_write_file(root.path("/sim/hdmi/format"), "19\n");
    krv_write_file(root.path("/sim/hdmi/connected"), "1\n");
    EXPECT_EQ(krv_mw_dev_ioctl(fd, KRV_MW_REQ_GET_FORMAT, &word), 0);
    EXPECT_EQ(word, 19);
    EXPECT_EQ(krv_mw_dev_ioctl(fd, KRV_MW_REQ_GET_CONNECT, &word), 0);
    EXPECT_EQ(word, 1);
    // The ready notice carries no data and accepts a null pointer, whereas a query with nowhere to
    // put its answer fails.
    EXPECT_EQ(krv_mw_dev_ioctl(fd, KRV_MW_REQ_SET_READY, nullptr), 0);
    EXPECT_EQ(krv_mw_dev_ioctl(fd, KRV_MW_REQ_GET_CONNECT, nullptr), -1);
    EXPECT_EQ(krv_mw_dev_ioctl(fd, 42, nullptr), -1);
    krv_mw_dev_close(fd);
    EXPECT_THAT(events(root, "hdmi.log"), ElementsAre("ready"));
}
