// The settings-sync receiver: reachable only on 127.0.0.1, drained without pauses so that a
// burst of lines does not crowd out the camera's own, and RTMP URLs (which carry the stream
// key) masked in every log line that shows them.
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "krv_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const int kNoNamespace = 100;

bool loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

void send_line(int s, const char *to_ip, const std::string &text)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SYNC_PARAM_PORT);
    inet_pton(AF_INET, to_ip, &to.sin_addr);
    (void)sendto(s, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to);
}

bool wait_for(const std::function<bool()> &cond, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

class SettingsReceiver : public ConfTest {
protected:
    void SetUp() override
    {
        ConfTest::SetUp();
        write("/data/image.conf", "bright = \"7\"\nsaturation = \"7\"\ncontrast = \"7\"\nsharpness = \"7\"\n"
                                  "hue = \"7\"\ngamma = \"7\"\nrgain = \"7\"\nbgain = \"7\"\n");
        write("/data/netport.conf", "rtmp1_en = \"0\"\nrtmp1_mrl = \"rtmp://push.example.net/live/OLDKEY\"\n"
                                    "rtmp2_mrl = \"rtmp://push.example.net/live/stream2\"\n");
    }
    bool has(const std::string &device_path, const std::string &text)
    {
        return read(device_path).find(text) != std::string::npos;
    }
    // Runs fn in a child process with a network namespace of its own in which the receiver
    // thread runs; the child ends (and the receiver with it) when fn returns. fn's result is
    // the child's status.
    int in_receiver_namespace(const std::function<int(int sock)> &fn)
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                _exit(kNoNamespace);
            if (!loopback_up())
                _exit(kNoNamespace);
            pthread_t t;
            if (pthread_create(&t, nullptr, sync_param, nullptr) != 0)
                _exit(101);
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // The receiver is up once a line sent to it has been written.
            bool up = wait_for(
                [&] {
                    send_line(s, "127.0.0.1", "bgain = \"1\"");
                    return has("/data/image.conf", "bgain = \"1\"");
                },
                10);
            _exit(up ? fn(s) : 102);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

#define RUN_IN_RECEIVER_NAMESPACE(var, ...)                                                                            \
    int var = in_receiver_namespace(__VA_ARGS__);                                                                             \
    if (var == kNoNamespace)                                                                                           \
    GTEST_SKIP() << "no network namespace for the settings-sync port"

TEST(LogMask, UrlSecretsAreMasked)
{
    struct {
        const char *in, *out;
    } const cases[] = {
        {"rtmp1_mrl = \"rtmp://push.example.net/live/SECRET\"", "rtmp1_mrl = \"rtmp://push.example.net/live/***\""},
        {"rtmp://h.example:1935/app/inst/SECRET", "rtmp://h.example:1935/app/***"},
        {"rtmp://user:pw@h.example/app/SECRET", "rtmp://***@h.example/app/***"},
        {"rtmps://h.example/SECRET", "rtmps://h.example/***"},
        {"rtmp://h.example/app?key=SECRET x", "rtmp://h.example/*** x"},
        {"rtmp://h.example", "rtmp://h.example"},
        {"rtmp://h.example/", "rtmp://h.example/"},
        {"a rtmp://h/x/S1 and srt://h:9000?passphrase=S2", "a rtmp://h/x/*** and srt://h:9000?***"},
        {"no url here", "no url here"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string got = krv_log_mask_urls(c.in);
        EXPECT_THAT(got, Not(HasSubstr("SECRET"))) << c.in;
        EXPECT_THAT(got, Not(HasSubstr("S1"))) << c.in;
        EXPECT_THAT(got, Not(HasSubstr("S2"))) << c.in;
        EXPECT_EQ(got, c.out) << c.in;
    }
    EXPECT_EQ(krv_log_mask_urls(nullptr), "");
}

// The netport reader and the RTMP re-reader take the URL but never log its stream key.
TEST_F(SettingsReceiver, ReadersLogRtmpUrlsMasked)
{
    write("/data/netport.conf", "rtmp1_mrl = \"rtmp://push.example.net/live/KEYREADER1\"\n"
                                "rtmp2_mrl = \"rtmp://push.example.net/live/KEYREADER2\"\n");
    ASSERT_EQ(parse_netport_config("/data/netport.conf"), 0);
    EXPECT_STREQ(g_media_config.gConfig_rtmp_outurl[0], "rtmp://push.example.net/live/KEYREADER1");
    write("/data/netport.conf", "rtmp1_mrl = \"rtmp://push.example.net/live/KEYREREAD3\"\n"
                                "rtmp2_mrl = \"rtmp://push.example.net/live/KEYREADER2\"\n");
    ASSERT_EQ(parse_netport_rtmp_config("/data/netport.conf"), 0);
    EXPECT_STREQ(g_media_config.gConfig_rtmp_outurl[0], "rtmp://push.example.net/live/KEYREREAD3");
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("gConfig_rtmp_outurl[0]"));
    EXPECT_THAT(log, HasSubstr("rtmp://push.example.net/live/***"));
    EXPECT_THAT(log, Not(HasSubstr("KEYREADER")));
    EXPECT_THAT(log, Not(HasSubstr("KEYREREAD")));
    // A failed rewrite logs its line masked too.
    EXPECT_EQ(update_conf_2("/data/missing.conf", "rtmp1_mrl", "rtmp1_mrl = \"rtmp://h/live/KEYMISSING\""), -1);
    EXPECT_THAT(syslog(), HasSubstr("item:rtmp1_mrl = \"rtmp://h/live/***\""));
    EXPECT_THAT(syslog(), Not(HasSubstr("KEYMISSING")));
}

// The receiver's raw-line logs show a received RTMP URL masked, taken or refused.
TEST_F(SettingsReceiver, RawLineLogsMaskTheStreamKey)
{
    RUN_IN_RECEIVER_NAMESPACE(rc, [this](int s) {
        send_line(s, "127.0.0.1", "rtmp1_mrl = \"rtmp://push.example.net/live/KEYRAW1\"");
        send_line(s, "127.0.0.1", "rtmp2_mrl = \"rtmp://push.example.net/live/KEYRAW2\"x\"");
        send_line(s, "127.0.0.1", "saturation = \"2\"");
        return wait_for([this] { return has("/data/image.conf", "saturation = \"2\""); }, 10) ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(has("/data/netport.conf", "rtmp1_mrl = \"rtmp://push.example.net/live/KEYRAW1\"\n"));
    EXPECT_TRUE(has("/data/netport.conf", "rtmp2_mrl = \"rtmp://push.example.net/live/stream2\"\n"));
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("this rece_buff is: rtmp1_mrl = \"rtmp://push.example.net/live/***\""));
    EXPECT_THAT(log, HasSubstr("sync failed"));
    EXPECT_THAT(log, Not(HasSubstr("KEYRAW")));
}

// A line sent to any address but 127.0.0.1 does not reach the receiver.
TEST_F(SettingsReceiver, ListensOnlyOn127001)
{
    RUN_IN_RECEIVER_NAMESPACE(rc, [this](int s) {
        send_line(s, "127.0.0.2", "hue = \"42\"");
        send_line(s, "127.0.0.1", "saturation = \"43\"");
        // Lines are handled in order: once the second is written the first had its turn.
        return wait_for([this] { return has("/data/image.conf", "saturation = \"43\""); }, 10) ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_THAT(read("/data/image.conf"), HasSubstr("hue = \"7\"\n"));
}

// A burst of datagrams from another sender does not crowd out the camera's own lines.
TEST_F(SettingsReceiver, FloodDoesNotStarveTheCamerasLines)
{
    const char *const keys[] = {"bright", "saturation", "contrast", "sharpness", "hue", "gamma", "rgain", "bgain"};
    RUN_IN_RECEIVER_NAMESPACE(rc, [&](int s) {
        int flood = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // About 500 datagrams a second for 2.4 s (five times what a receiver pausing 10 ms per
        // datagram takes); one camera line after every 150 of them.
        int sent = 0;
        for (int i = 0; i < 1200; ++i) {
            send_line(flood, "127.0.0.1", "flood_junk = \"" + std::to_string(i) + "\"");
            if (i % 150 == 75)
                send_line(s, "127.0.0.1", std::string(keys[sent]) + " = \"5" + std::to_string(sent) + "\""), ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(2000));
        }
        wait_for(
            [&] {
                for (int k = 0; k < 8; ++k)
                    if (!has("/data/image.conf", std::string(keys[k]) + " = \"5" + std::to_string(k) + "\""))
                        return false;
                return true;
            },
            15);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    int written = 0;
    for (int k = 0; k < 8; ++k)
        written += has("/data/image.conf", std::string(keys[k]) + " = \"5" + std::to_string(k) + "\"") ? 1 : 0;
    EXPECT_EQ(written, 8);
}

} // namespace
