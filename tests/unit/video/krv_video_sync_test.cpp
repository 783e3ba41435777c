/*
 * Checks which settings lines the sync functions send as UDP datagrams to the local settings port.
 * Each call under test runs in a forked child with its own network namespace; the child receives
 * the datagrams itself and passes them to the parent through a pipe as text lines. The tests set
 * the shared settings in the parent before the fork, so the child starts with a copy of them. A
 * skip check follows the first capture, since namespaces may not be permitted where the tests run.
 */
#include "conf_test_util.h"
#include "video/krv_video.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

media_config_t &C = g_media_config;
// Exit status by which the child reports that its network could not be set up, distinct from the 0
// and 1 it uses otherwise.
const int kNoNamespace = 77;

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

int bind_sync_port()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6790);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (sockaddr *)&a, sizeof a) != 0)
        return -1;
    return s;
}

// The child's side: fn runs in a network namespace of its own (so parallel tests never
// see each other's datagrams); every datagram on the settings-sync port goes to the pipe as
// one line, "BADLEN" for a datagram that is not 32 bytes.
[[noreturn]] void child(int out, const std::function<void()> &fn)
{
    // A network namespace alone needs privileges. The second attempt creates a user namespace
    // along with it, which many systems allow to ordinary users.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        _exit(kNoNamespace);
    // The socket is bound before fn runs, so that the datagrams wait in its receive queue and can
    // be read after fn has returned.
    int s = loopback_up() ? bind_sync_port() : -1;
    if (s < 0)
        _exit(kNoNamespace);
    fn();
    // Larger than the 32 bytes expected, so an oversized datagram is seen with a wrong length and
    // not cut down to a valid one.
    char buf[64];
    ssize_t n;
    // Loopback datagrams are already queued when fn returns, so the loop empties the queue and
    // stops at once instead of waiting for more.
    while ((n = recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        // strnlen copes with text that fills all 32 bytes and has no terminator.
        std::string line = n == 32 ? std::string(buf, strnlen(buf, 32)) : "BADLEN";
        line += '\n';
        if (write(out, line.data(), line.size()) < 0)
            _exit(1);
    }
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // test process.
    _exit(0);
}

class VideoSync : public ConfTest {
protected:
    // The settings lines fn sends, in order.
    std::vector<std::string> lines(const std::function<void()> &fn)
    {
        int p[2];
        if (pipe(p) != 0)
            return {"pipe failed"};
        // Whatever fn changes in memory stays in the child; the parent learns of it through the
        // pipe.
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            child(p[1], fn);
        }
        // The parent has to drop its copy of the write end, or the read loop would never see end
        // of file.
        close(p[1]);
        std::string text;
        char buf[256];
        ssize_t n;
        // The pipe is drained before waitpid, so a child with much to write cannot block on a full
        // pipe while the parent waits for it.
        while ((n = ::read(p[0], buf, sizeof buf)) > 0)
            text.append(buf, (size_t)n);
        close(p[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
            no_namespace = true;
        std::vector<std::string> out;
        for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            out.push_back(text.substr(pos, nl - pos));
        return out;
    }
    void SetUp() override
    {
        ConfTest::SetUp();
        stm32_func_reset();
        // The baseline that the sync functions compare with. Tests pick settings that match or
        // differ from these values, and 6 is the format that counts as unchanged.
        write("/data/video.conf", "size_1 = \"PIC_HD1080\"\nfps_1 = \"30\"\nfps_2 = \"25\"\ngop_1 = \"30\"\n"
                                  "gop_2 = \"50\"\nvinorm = \"IMG_1080P30\"\n");
        set_video_format_for_stm32(6);
    }
    bool no_namespace = false;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// end the test body. It has to come after a lines() call, which sets the flag.
#define SKIP_WITHOUT_NAMESPACE()                                                                                       \
    if (no_namespace)                                                                                                  \
    GTEST_SKIP() << "no network namespace for the settings-sync port"

TEST_F(VideoSync, FrameRatesAndGopsThatDifferFromTheFile)
{
    // Against the file, 30 and 50 match fps_1 and gop_2, while 30 differs from fps_2 = 25 and 60
    // from gop_1 = 30, so two lines are sent.
    C.gConfig_frameRate[0] = 30, C.gConfig_frameRate[1] = 30;
    C.gConfig_frameInterval[0] = 60, C.gConfig_frameInterval[1] = 50;
    auto got = lines([] { sync_web_framerate_gop(); });
    SKIP_WITHOUT_NAMESPACE();
    EXPECT_THAT(got, ElementsAre("fps_2 = \"30\"", "gop_1 = \"60\""));
    C.gConfig_frameRate[1] = 25, C.gConfig_frameInterval[0] = 30;
    EXPECT_TRUE(lines([] { sync_web_framerate_gop(); }).empty()); // all equal: nothing
    EXPECT_THAT(syslog(), HasSubstr("changing fps 30,25"));
}

TEST_F(VideoSync, MainSize)
{
    C.gConfig_size[0] = 16;
    auto got = lines([] {
        sync_web_size(1); // callers pass 0; anything else does nothing
        sync_web_size(0);
    });
    SKIP_WITHOUT_NAMESPACE();
    EXPECT_THAT(got, ElementsAre("size_1 = \"PIC_HD720\""));
    // Code 33 produces no line for the main size, although it differs from the one in the file.
    C.gConfig_size[0] = 33;
    EXPECT_TRUE(lines([] { sync_web_size(0); }).empty());
    C.gConfig_size[0] = 22;
    EXPECT_THAT(lines([] { sync_web_size(0); }), ElementsAre("size_1 = \"PIC_UHD4K\""));
}

TEST_F(VideoSync, FormatNames)
{
    // The show flag can change the name of the same code: 19 is IMG_1080P60 with flag 0 and
    // IMG_4K_60 with flag 2. What counts as unchanged is the stored code, not the name in the
    // file: 9 sends IMG_1080P30 even though vinorm already holds it.
    struct format_case {
        int code, show;
        const char *want;
    } cases[] = {
        {6, 1, nullptr},        {19, 0, "vinorm = \"IMG_1080P60\""}, {19, 2, "vinorm = \"IMG_4K_60\""},
        {20, 1, "vinorm = \"IMG_4K_29_97\""}, {20, 0, "vinorm = \"IMG_1080P29_97\""}, {9, 1, "vinorm = \"IMG_1080P30\""},
        {25, 1, "vinorm = \"IMG_576P_50\""},  {40, 1, "vinorm = \"IMG_1080P30\""},
    };
    for (const format_case &c : cases) {
        C.gConfig_show_flag = c.show;
        int code = c.code;
        auto got = lines([code] { sync_web_format(code); });
        SKIP_WITHOUT_NAMESPACE();
        if (c.want)
            EXPECT_THAT(got, ElementsAre(c.want)) << c.code;
        else
            EXPECT_TRUE(got.empty()) << c.code;
    }
    EXPECT_THAT(syslog(), HasSubstr("format is the same ,not changing "));
}

TEST_F(VideoSync, InputRateAndProtocols)
{
    select_vi_fps(1);
    C.gConfig_enType[0] = 1002;
    // The quality factor goes out with the protocol when stream 0 is MJPEG. Stream 1 sends just
    // its protocol line, also for MJPEG, and index 2 sends nothing.
    C.gConfig_Qfactor[0] = 70;
    C.gConfig_enType[1] = 265;
    auto got = lines([] {
        sync_web_vi_framerate();
        sync_web_protocol(0);
        sync_web_protocol(1);
        sync_web_protocol(2);
    });
    SKIP_WITHOUT_NAMESPACE();
    EXPECT_THAT(got, ElementsAre("vi_framerate = \"50\"", "protocol_1 = \"MJPEG\"", "qfactor_1 = \"70\"",
                                 "protocol_2 = \"H265\""));
    C.gConfig_enType[1] = 1002;
    EXPECT_THAT(lines([] { sync_web_protocol(1); }), ElementsAre("protocol_2 = \"MJPEG\""));
}

TEST_F(VideoSync, FrameRatesOfAFormatFamily)
{
    // A new format sends all four lines, even where a value equals the one in the file. The first
    // GOP equals the new frame rate, while the second is raised to a larger step: 51 gives 100, 26
    // gives 50, 61 gives 120 and 31 gives 60. Code 9 instead sets everything to 30.
    struct family_case {
        int code;
        int fps0, fps1, gop0, gop1;
        std::vector<std::string> want;
    } cases[] = {
        {1, 30, 20, 60, 51, {"fps_1 = \"50\"", "fps_2 = \"25\"", "gop_1 = \"50\"", "gop_2 = \"100\""}},
        {17, 60, 60, 25, 26, {"fps_1 = \"25\"", "fps_2 = \"25\"", "gop_1 = \"25\"", "gop_2 = \"50\""}},
        {16, 60, 60, 30, 61, {"fps_1 = \"30\"", "fps_2 = \"30\"", "gop_1 = \"30\"", "gop_2 = \"120\""}},
        {9, 60, 60, 60, 60, {"fps_1 = \"30\"", "fps_2 = \"30\"", "gop_1 = \"30\"", "gop_2 = \"30\""}},
        {0, 60, 30, 60, 31, {"fps_1 = \"60\"", "fps_2 = \"30\"", "gop_1 = \"60\"", "gop_2 = \"60\""}},
        {6, 60, 60, 60, 60, {}}, // the current format: nothing
    };
    for (const family_case &c : cases) {
        C.gConfig_frameRate[0] = c.fps0, C.gConfig_frameRate[1] = c.fps1;
        C.gConfig_frameInterval[0] = c.gop0, C.gConfig_frameInterval[1] = c.gop1;
        // The lambda captures a plain copy of the code, which is all the child needs from the row.
        int code = c.code;
        auto got = lines([code] { sync_frameRate_format(code); });
        SKIP_WITHOUT_NAMESPACE();
        EXPECT_EQ(got, c.want) << c.code;
    }
    EXPECT_THAT(syslog(), HasSubstr("set default parm"));
}

} // namespace
