/*
 * Exercises the simulated watchdog device through a node in a temporary device root. Requests go
 * through wdt_dev_ioctl on an opened descriptor, accepted operations end up in a log under /sim,
 * and small files there change how the driver behaves. The tests compare return values and errno
 * with that log, which shows that refused requests leave no event.
 */
#include "krv_test_root.h"
#include "wdt_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class WdtDevTest : public ::testing::Test {
protected:
    // The device node is an empty file, which has to exist before wdt_dev_open can succeed.
    void SetUp() override { krv_write_file(dev(), ""); }
    std::string dev() { return root.path("/dev/watchdog"); }
    // The events of sim/watchdog.log without their time stamps.
    std::vector<std::string> events()
    {
        std::vector<std::string> ev;
        std::istringstream in(krv_read_file(root.path("/sim/watchdog.log")));
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_THAT(line, MatchesRegex("[0-9]+\\.[0-9]{6} .*"));
            ev.push_back(line.substr(line.find(' ') + 1));
        }
        return ev;
    }
    KrvTestRoot root;
};

TEST_F(WdtDevTest, OperationsAreLoggedAndTimeoutIsKept)
{
    int fd = wdt_dev_open(dev().c_str());
    ASSERT_GE(fd, 0);
    int t = 0;
    ASSERT_EQ(wdt_dev_ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 60);
    t = 10;
    ASSERT_EQ(wdt_dev_ioctl(fd, WDIOC_SETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 10);
    ASSERT_EQ(wdt_dev_ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 10);
    int dummy = 0;
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_KEEPALIVE, &dummy), 0);
    int opt = WDIOS_DISABLECARD;
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_SETOPTIONS, &opt), 0);
    EXPECT_EQ(wdt_dev_close(fd), 0);
    // Reading the timeout leaves no event, so neither of the two WDIOC_GETTIMEOUT calls appears.
    EXPECT_THAT(events(), ElementsAre("open", "timeout=10", "keepalive", "disablecard", "close"));
}

TEST_F(WdtDevTest, RefusedRequests)
{
    int fd = wdt_dev_open(dev().c_str());
    ASSERT_GE(fd, 0);
    struct {
        unsigned long request;
        int arg;
        int err;
    } cases[] = {
        {WDIOC_SETTIMEOUT, 0, EINVAL},
        {WDIOC_SETOPTIONS, 0, EINVAL},
        {WDIOC_GETTIMELEFT, 0, ENOTTY},
    };
    for (auto &c : cases) {
        // Clearing errno keeps the value from the previous row from satisfying the check for this
        // one.
        errno = 0;
        EXPECT_EQ(wdt_dev_ioctl(fd, c.request, &c.arg), -1);
        EXPECT_EQ(errno, c.err) << c.request;
    }
    EXPECT_EQ(wdt_dev_close(fd), 0);
    int dummy = 0;
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_KEEPALIVE, &dummy), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(wdt_dev_close(fd), -1);
    EXPECT_THAT(events(), ElementsAre("open", "close"));
}

TEST_F(WdtDevTest, DriverWithShorterMaximumReportsItsOwnTimeout)
{
    // A maximum of 8 seconds also lowers the initial timeout, which is 60 without this file.
    krv_write_file(root.path("/sim/watchdog.max_timeout"), "8\n");
    int fd = wdt_dev_open(dev().c_str());
    ASSERT_GE(fd, 0);
    int t = 0;
    ASSERT_EQ(wdt_dev_ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 8);
    t = 10;
    ASSERT_EQ(wdt_dev_ioctl(fd, WDIOC_SETTIMEOUT, &t), 0);
    // The request succeeds but writes the granted value back over the 10 asked for, and the log
    // shows 8 too. A caller has to use the returned value when it plans its keepalives.
    EXPECT_EQ(t, 8);
    wdt_dev_close(fd);
    EXPECT_THAT(events(), ElementsAre("open", "timeout=8", "close"));
}

TEST_F(WdtDevTest, FailingKeepaliveKnob)
{
    // The file's presence is enough to make keepalives fail with EIO; it is empty here.
    krv_write_file(root.path("/sim/watchdog.fail_keepalive"), "");
    int fd = wdt_dev_open(dev().c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wdt_dev_ioctl(fd, WDIOC_KEEPALIVE, nullptr), -1);
    EXPECT_EQ(errno, EIO);
    wdt_dev_close(fd);
}

TEST_F(WdtDevTest, NeverOpensARealDevice)
{
    // Outside the device root, even when the path exists.
    EXPECT_EQ(wdt_dev_open("/dev/null"), -1);
    EXPECT_EQ(errno, EPERM);
    // Under the root, but a link to a real device.
    unlink(dev().c_str());
    // The link's own path lies under the root, so it gets past the path check that gives EPERM,
    // and is refused with ENODEV for what it points to.
    ASSERT_EQ(symlink("/dev/null", dev().c_str()), 0);
    EXPECT_EQ(wdt_dev_open(dev().c_str()), -1);
    EXPECT_EQ(errno, ENODEV);
    // Absent: the open fails as on a board without the driver.
    unlink(dev().c_str());
    EXPECT_EQ(wdt_dev_open(dev().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // None of the three failed opens may create the log.
    EXPECT_FALSE(krv_file_exists(root.path("/sim/watchdog.log")));
}
