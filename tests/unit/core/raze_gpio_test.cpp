/*
 * Checks the GPIO, PWM, lamp and HDMI helpers against simulated device files. Sysfs requests are
 * judged by the files they leave behind and by the order of writes in sysfs.log, board device
 * requests by gpio.log and hdmi.log. The module remembers its open descriptors between calls, so
 * the fixture resets it around each test. Several tests take a device file away to pin down the
 * results and messages of the failure paths.
 */
#include "krv_test_root.h"
#include "core/raze_gpio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct sim_event {
    double time;
    std::string what;
};

// The lines of a stand-in's log under sim/ with their time stamps.
std::vector<sim_event> sim_events(const KrvTestRoot &root, const std::string &log)
{
    std::vector<sim_event> ev;
    std::istringstream in(krv_read_file(root.path("/sim/" + log)));
    std::string line;
    while (std::getline(in, line)) {
        // The first space ends the time stamp. The rest of the line may hold more spaces, as in
        // "50 low", and is kept whole.
        size_t sp = line.find(' ');
        ev.push_back({std::stod(line.substr(0, sp)), line.substr(sp + 1)});
    }
    return ev;
}

// Drops the time stamps so that a whole sequence can be compared exactly.
std::vector<std::string> sim_texts(const KrvTestRoot &root, const std::string &log)
{
    std::vector<std::string> out;
    for (const sim_event &e : sim_events(root, log))
        out.push_back(e.what);
    return out;
}

} // namespace

class RazeGpioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        raze_gpio_test_reset();
        // The export files have to exist before a channel can be requested. The test that removes
        // one gets a message instead.
        krv_write_file(root.path("/sys/class/gpio/export"), "");
        krv_write_file(root.path("/sys/class/pwm/pwmchip0/export"), "");
        krv_write_file(root.path("/dev/krv_gpio"), "");
        krv_write_file(root.path("/dev/krv_mw"), "");
    }
    void TearDown() override { raze_gpio_test_reset(); }
    std::string value(int pin)
    {
        // The line end stays in the text, so expectations are written as "0\n" and "1\n".
        return krv_read_file(root.path("/sys/class/gpio/gpio" + std::to_string(pin) + "/value"));
    }
    KrvTestRoot root;
};

TEST_F(RazeGpioTest, SdiStartSequencesLeaveTheLinesAndHoldEnableLow)
{
    raze_sdi_gpio_start_3g();
    EXPECT_EQ(value(97), "0\n");
    EXPECT_EQ(value(98), "1\n");
    EXPECT_EQ(value(99), "1\n");
    std::vector<sim_event> ev = sim_events(root, "sysfs.log");
    // Guards the index below: with fewer than two events, size() - 2 would wrap to a huge unsigned
    // number.
    ASSERT_GE(ev.size(), 2u);
    const sim_event &low = ev[ev.size() - 2], &high = ev.back();
    EXPECT_EQ(low.what, "/sys/class/gpio/gpio99/value 0");
    EXPECT_EQ(high.what, "/sys/class/gpio/gpio99/value 1");
    // The low level on pin 99 has to last at least 0.1 s before the line goes high again.
    EXPECT_GE(high.time - low.time, 0.1);

    // Exported already: the export fails, the directions and levels are still written.
    raze_sdi_gpio_start_hd();
    // Pin 98 is what tells the two sequences apart: high for 3G, low for HD. Pin 97 is low in
    // both.
    EXPECT_EQ(value(98), "0\n");
    EXPECT_EQ(value(99), "1\n");
    std::vector<std::string> texts = sim_texts(root, "sysfs.log");
    // Three pins with an export and a direction each, then four level writes, make the last ten
    // entries. Counting from the end skips the 3G sequence in the same log.
    EXPECT_THAT(std::vector<std::string>(texts.end() - 10, texts.end()),
                ElementsAre("/sys/class/gpio/export 97 failed: Device or resource busy",
                            "/sys/class/gpio/gpio97/direction out",
                            "/sys/class/gpio/export 98 failed: Device or resource busy",
                            "/sys/class/gpio/gpio98/direction out",
                            "/sys/class/gpio/export 99 failed: Device or resource busy",
                            "/sys/class/gpio/gpio99/direction out", "/sys/class/gpio/gpio97/value 0",
                            "/sys/class/gpio/gpio98/value 0", "/sys/class/gpio/gpio99/value 0",
                            "/sys/class/gpio/gpio99/value 1"));
    raze_sdi_gpio_stop();
    EXPECT_EQ(value(99), "0\n");
}

TEST_F(RazeGpioTest, SysfsSetGetAndTheirDiagnostics)
{
    EXPECT_EQ(raze_gpio_config(40, 1), 0);
    // Any value other than 0 is meant to give a high level here; -3 is written as 1. The board
    // device further down treats its values differently.
    raze_gpio_set(40, -3);
    EXPECT_EQ(value(40), "1\n");
    EXPECT_EQ(raze_gpio_get(40), 1);
    raze_gpio_set(40, 0);
    EXPECT_EQ(raze_gpio_get(40), 0);
    // Pin 41 was not exported, so there is no value file to read.
    EXPECT_EQ(raze_gpio_get(41), -1);

    // A value other than 0 or 1 is handed back unchanged and also printed, which is the first line
    // of the captured output.
    krv_write_file(root.path("/sys/class/gpio/gpio40/value"), "7\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(raze_gpio_get(40), 7);
    raze_gpio_set(41, 1);
    unlink(root.path("/sys/class/gpio/export").c_str());
    // A missing export file shows up in the printed message, while the result stays 0.
    EXPECT_EQ(raze_gpio_config(42, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "buf:7-7\n"
              "raze_gpio_set: Can't open sys/class/gpio/gpio41/value file!\n"
              "raze_gpio_config: Can't open export sys file!\n");
}

TEST_F(RazeGpioTest, PwmPairSetsChannelThreeThenOne)
{
    testing::internal::CaptureStdout();
    // The rejected pair must not touch the hardware. The exact log comparison below confirms it,
    // since the log begins with the writes of raze_pwm_init.
    EXPECT_EQ(raze_pwm_pair_set(1000, 2000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set para error! return \n ");
    EXPECT_EQ(raze_pwm_init(), 0);
    std::vector<std::string> texts = sim_texts(root, "sysfs.log");
    EXPECT_THAT(texts, ElementsAre("/sys/class/pwm/pwmchip0/export 3", "/sys/class/pwm/pwmchip0/pwm3/period 40000",
                                   "/sys/class/pwm/pwmchip0/pwm3/enable 1",
                                   "/sys/class/pwm/pwmchip0/pwm3/duty_cycle 35000", "/sys/class/pwm/pwmchip0/export 1",
                                   "/sys/class/pwm/pwmchip0/pwm1/period 40000", "/sys/class/pwm/pwmchip0/pwm1/enable 1",
                                   "/sys/class/pwm/pwmchip0/pwm1/duty_cycle 35000"));
    testing::internal::CaptureStdout();
    // Channel 2 was never exported and has no duty_cycle file, so this call ends in a message. The
    // next one finds channel 3 ready from the init.
    raze_pwm_set(2, 10);
    EXPECT_EQ(raze_pwm_config(3, 50000, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "raze_pwm_set: Can't open duty_cycle sys file!\n");
    EXPECT_EQ(krv_read_file(root.path("/sys/class/pwm/pwmchip0/pwm3/enable")), "0\n");
}

TEST_F(RazeGpioTest, BoardDeviceRequestsAndLampSequences)
{
    EXPECT_EQ(krv_raze_gpio_get(108), 108); // not open yet: the pin number comes back
    ASSERT_GE(krv_init_raze_gpio(), 0);
    // Further calls have to return the descriptor that is already open instead of opening the
    // device again.
    int fd = krv_init_raze_gpio();
    EXPECT_EQ(krv_init_raze_gpio(), fd);
    EXPECT_EQ(krv_raze_gpio_get(108), 1);
    // Sets the level the simulated pin reports. Without this file the read above gave 1.
    krv_write_file(root.path("/sim/gpio/108"), "0\n");
    EXPECT_EQ(krv_raze_gpio_get(108), 0);
    EXPECT_EQ(krv_raze_gpio_prepare(108), 0);
    // The board device drives the pin high for 1 alone: 2, 0 and -1 all end up as "50 low".
    for (int v : {2, 0, -1, 1})
        krv_raze_gpio_set(50, v);
    // When one lamp is selected, the other is switched off first. That is why raze_led_gpio31_on
    // appears as "9 low", "31 high" and raze_led_gpio9_on as "31 low", "9 high".
    raze_led_gpio_both_on();
    raze_led_gpio31_on();
    raze_led_gpio9_on();
    raze_led_gpio_off();
    EXPECT_THAT(sim_texts(root, "gpio.log"),
                ElementsAre("108 prepare", "50 low", "50 low", "50 low", "50 high", "9 high", "31 high", "9 low",
                            "31 high", "31 low", "9 high", "9 low", "31 low"));
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("g_gpio_fd:"));
}

TEST_F(RazeGpioTest, MissingBoardDeviceLeavesRequestsUndone)
{
    unlink(root.path("/dev/krv_gpio").c_str());
    EXPECT_LT(krv_init_raze_gpio(), 0);
    // Without the device a request returns its pin number, not a negative error, so a result of
    // 108 here is no level.
    EXPECT_EQ(krv_raze_gpio_get(108), 108);
    EXPECT_EQ(krv_raze_gpio_prepare(108), 108);
    EXPECT_EQ(krv_raze_gpio_set(9, 1), 9);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/gpio.log")));
    krv_write_file(root.path("/dev/krv_gpio"), ""); // the next call tries again
    EXPECT_GE(krv_init_raze_gpio(), 0);
}

TEST_F(RazeGpioTest, HdmiDeviceRequests)
{
    EXPECT_EQ(krv_get_krv_hdmiedid_fd(), -1);
    EXPECT_EQ(krv_hdmiedid_get_format(), 0);
    EXPECT_EQ(krv_hdmiedid_get_connect(), 0);
    // This call returns 0 with and without the device, so the log file has to show whether a
    // request went out.
    EXPECT_EQ(krv_hdmiedid_set_ready(), 0);
    EXPECT_EQ(krv_hdmiedid_driver_request(nullptr), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/hdmi.log")));
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("get g_hdmi_fd error"));

    int fd = krv_init_raze_hdmiedid();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(krv_get_krv_hdmiedid_fd(), fd);
    krv_write_file(root.path("/sim/hdmi/format"), "21\n");
    krv_write_file(root.path("/sim/hdmi/connected"), "1\n");
    EXPECT_EQ(krv_hdmiedid_get_format(), 21);
    EXPECT_EQ(krv_hdmiedid_get_connect(), 1);
    EXPECT_EQ(krv_hdmiedid_set_ready(), 0);
    // Reading the format and the connection leaves no entry, so the ready request stands alone in
    // the log.
    EXPECT_THAT(sim_texts(root, "hdmi.log"), ElementsAre("ready"));
}
