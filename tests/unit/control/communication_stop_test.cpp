// The stop of the receive threads: they end before the stop closes their descriptors.
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_path.h"
#include "krv_test_root.h"
#include "net_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::set<std::string> thread_names(void)
{
    std::set<std::string> names;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = krv_read_file(task.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        names.insert(comm);
    }
    return names;
}

bool wait_for(const std::function<bool()> &done, double seconds = 5)
{
    return krv_wait_until(done, seconds);
}

struct pty_t {
    int master = -1, slave = -1;
    pty_t(const std::string &link)
    {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            symlink(name, link.c_str());
    }
    ~pty_t()
    {
        hang_up();
        close(slave);
    }
    // The far end goes away: the camera's side of the line stays open and reads nothing more.
    void hang_up()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

// True once a datagram sent to the command port reaches the UDP queue (sent again every 20 ms
// until then, at most 5 s).
bool command_port_answers(void)
{
    int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(1259);
    port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t frame[] = {0x81, 0x09, 0x04, 0x47, 0xFF};
    cmd_queue_t *q = communication_queue(CMD_QUEUE_UDP);
    uint8_t buf[CMD_QUEUE_SLOT_SIZE];
    bool reached = wait_for([&] {
        sendto(client, frame, sizeof frame, 0, (const sockaddr *)&port, sizeof port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return queue_read(q, buf) >= 0;
    });
    close(client);
    return reached;
}

// CPU time (user + system, in clock ticks) of this process's thread of that name; -1 if none.
long thread_ticks(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = krv_read_file(task.path().string() + "/comm");
        if (comm != name + "\n")
            continue;
        std::string stat = krv_read_file(task.path().string() + "/stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }
    return -1;
}

// The receive threads started on two serial lines of their own. The fixed command ports are
// bound, so these tests run only in a network namespace of their own.
class ReceiveStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!krv_in_private_netns())
            GTEST_SKIP() << "binds the camera's command ports: run in a private network namespace";
        mcu = std::make_unique<pty_t>(root.path("/dev/ttyS2"));
        usb = std::make_unique<pty_t>(root.path("/dev/ttyS3"));
        command_queues_create();
        set_lens_init_flag(1);
        ASSERT_EQ(command_receive(), 0);
    }
    KrvTestRoot root;
    std::unique_ptr<pty_t> mcu, usb;
};

} // namespace

TEST_F(ReceiveStopTest, StopEndsTheReceiveThreadsBeforeTheDescriptorsClose)
{

    // The receive thread is up once a datagram to the command port reaches the UDP queue.
    ASSERT_TRUE(command_port_answers());
    ASSERT_TRUE(wait_for([] { return get_stm32_fd() > 0; }));
    auto names = thread_names();
    ASSERT_TRUE(names.count("command_receive") && names.count("command_uart_ma"));

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(command_receive_stop(), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 1.0) << "the stop wakes the receive thread's wait";
    // Both threads have ended when the stop returns: closing their descriptors is safe now.
    names = thread_names();
    EXPECT_FALSE(names.count("command_receive"));
    EXPECT_FALSE(names.count("command_uart_ma"));
}

// The processing threads write to the microcontroller's line and answer on the command socket:
// the stop ends them (within its 2 s bound) before the line and the socket close.
TEST_F(ReceiveStopTest, StopEndsTheProcessingThreads)
{
    ASSERT_EQ(command_process(), 0);
    ASSERT_TRUE(wait_for([] {
        auto names = thread_names();
        return names.count("command_process") && names.count("usb_command_pro");
    }));

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(command_receive_stop(), 0);
    EXPECT_EQ(command_process_stop(), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 2.5);
    auto names = thread_names();
    EXPECT_FALSE(names.count("command_process"));
    EXPECT_FALSE(names.count("usb_command_pro"));
}

// Both serial lines hang up (the microcontroller and the USB side gone): the threads that read
// them rest instead of spinning, and the command port still answers.
TEST_F(ReceiveStopTest, HungUpLinesLeaveTheReceiveThreadsAtRest)
{
    // Both lines are open before they hang up: the microcontroller's once its reader has its
    // descriptor, the USB side's once the receive thread serves the command port (it opens all
    // its channels, the USB line among them, before its first wait).
    ASSERT_TRUE(wait_for([] { return get_stm32_fd() > 0; }));
    ASSERT_TRUE(command_port_answers());

    mcu->hang_up();
    usb->hang_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // both lines seen hung up
    const long uart0 = thread_ticks("command_uart_ma"), receive0 = thread_ticks("command_receive");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // A spinning thread takes most of a core (about 200 ticks in these 2 s); at rest it takes
    // next to nothing.
    EXPECT_LT(thread_ticks("command_uart_ma") - uart0, 20);
    EXPECT_LT(thread_ticks("command_receive") - receive0, 20);

    EXPECT_TRUE(command_port_answers());
    EXPECT_EQ(command_receive_stop(), 0);
}
