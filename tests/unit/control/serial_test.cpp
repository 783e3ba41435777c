/*
 * Checks how the serial line to the microcontroller is opened, set up and closed, using a
 * pseudo-terminal instead of hardware. The fixture links the slave side to the device path under
 * the test root, so what the code opens is a real terminal whose settings can be read back. Bytes
 * written to the master arrive at the opened descriptor and the other way round. Failures are
 * checked through the return value, standard error and the syslog file.
 */
#include "krv_test_root.h"
#include "control/serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Reads exactly n bytes from fd, waiting at most two seconds in all.
std::string read_n(int fd, size_t n)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A short result means the time ran out, so callers compare the whole string. The poll limit
    // of 100 ms keeps the deadline checked even when nothing arrives.
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        // Asking for no more than the missing bytes leaves later data in the line for the next
        // read.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, (size_t)r);
    }
    return got;
}

size_t open_descriptors()
{
    size_t n = 0;
    // The iteration holds a descriptor of its own, which is counted too. Only the difference
    // between two calls has a meaning.
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

} // namespace

// A pseudo-terminal stands in for the microcontroller's line /dev/ttyS2.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // The name of the slave side changes from run to run, so a link gives it the fixed path.
        ASSERT_EQ(symlink(name, root.path("/dev/ttyS2").c_str()), 0);
    }
    void TearDown() override
    {
        close(master);
        close(slave);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;
    int master = -1, slave = -1;
};

TEST_F(SerialTest, OpensRaw8N1At9600)
{
    int fd = uartinit("/dev/ttyS2", 2);
    ASSERT_GE(fd, 0);
    struct termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B9600);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(t.c_iflag & (INLCR | ICRNL | IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    // VTIME counts tenths of a second, but with VMIN at 1 the timer starts only after a first
    // byte, which already completes the read. A read on an idle line therefore blocks.
    EXPECT_EQ(t.c_cc[VTIME], 255);
    EXPECT_THAT(syslog(), HasSubstr("serial_set_baud: baudrate_level = 2"));
    uart_fd_close(fd);
}

TEST_F(SerialTest, SpeedOfEachLevel)
{
    const struct {
        int level;
        // Levels outside 0 to 5 fall back to 9600, the speed of level 2.
        speed_t speed;
    } cases[] = {{0, B2400}, {1, B4800}, {2, B9600}, {3, B19200}, {4, B38400},
                 {5, B115200}, {6, B9600}, {7, B9600}, {-1, B9600}};
    for (const auto &c : cases) {
        int fd = uartinit("/dev/ttyS2", c.level);
        ASSERT_GE(fd, 0) << c.level;
        struct termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.level;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.level;
        uart_fd_close(fd);
    }
}

TEST_F(SerialTest, EveryByteValuePassesBothWays)
{
    int fd = uartinit("/dev/ttyS2", 2);
    ASSERT_GE(fd, 0);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i; // includes CR, LF, XON/XOFF and the interrupt characters
    ASSERT_EQ(write(master, all.data(), all.size()), (ssize_t)all.size());
    EXPECT_EQ(read_n(fd, all.size()), all);
    // The explicit length is needed because the frame holds a zero byte. This direction tests the
    // output side: with output processing on, the 0x0a would arrive as 0x0d 0x0a.
    const std::string frame("\x81\x01\x04\x00\x04\xff\x0a\x0d", 8);
    ASSERT_EQ(write(fd, frame.data(), frame.size()), (ssize_t)frame.size());
    EXPECT_EQ(read_n(master, frame.size()), frame);
    uart_fd_close(fd);
}

TEST_F(SerialTest, MissingDeviceFails)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(uartinit("/dev/ttyS9", 2), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("open serial"));
    EXPECT_THAT(syslog(), HasSubstr("uartinit: /dev/ttyS9"));
}

TEST_F(SerialTest, NotATerminalFailsWithoutLeakingTheDescriptor)
{
    // An ordinary file can be opened but refuses terminal settings, so the failure comes after a
    // descriptor exists.
    krv_write_file(root.path("/dev/ttyS3"), "");
    // Counted before the capture starts and again after it ends, since capturing standard error
    // uses descriptors of its own.
    size_t before = open_descriptors();
    testing::internal::CaptureStderr();
    EXPECT_EQ(uartinit("/dev/ttyS3", 2), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("serial error"));
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SerialTest, CloseReleasesTheLine)
{
    int fd = uartinit("/dev/ttyS2", 2);
    ASSERT_GE(fd, 0);
    uart_fd_close(fd);
    // The check comes before anything opens another file, which could be given the freed number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("uart_fd_close: Enter"));
    EXPECT_THAT(log, HasSubstr("uart_fd_close: Leave"));
    EXPECT_THAT(log, Not(HasSubstr("Close Uart FD Error")));
    uart_fd_close(fd); // already closed
    EXPECT_THAT(syslog(), HasSubstr("uart_fd_close: Close Uart FD Error"));
}
