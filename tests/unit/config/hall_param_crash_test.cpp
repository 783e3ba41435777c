// The hall-parameter files survive a kill of the settings-sync receiver while it rewrites
// them: the test runs this program again under strace, which kills it at the n-th call of one
// kind; the program sees KRV_HALL_CRASH_TEXT and writes the calibration before gtest starts.
#include "config/send_web_sync_by_udp.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct hall_crash_child {
    hall_crash_child()
    {
        const char *text = getenv("KRV_HALL_CRASH_TEXT");
        if (!text)
            return;
        write_hall_param(text);
        _exit(0);
    }
} g_hall_crash_child;

bool strace_works()
{
    return system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

bool run_killed_at(const std::string &syscall, int n, const std::string &text)
{
    setenv("KRV_HALL_CRASH_TEXT", text.c_str(), 1);
    std::string cmd = "strace -f -qq -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                      ":signal=SIGKILL:when=" + std::to_string(n) + " /proc/" + std::to_string(getpid()) +
                      "/exe >/dev/null 2>&1";
    int st = system(cmd.c_str());
    unsetenv("KRV_HALL_CRASH_TEXT");
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The number of calls of `syscall` this program makes in child mode before the rewrite
// starts (loading its libraries), found by a run whose text changes nothing.
int calls_before_rewrite(const std::string &syscall, const std::string &dir)
{
    std::string out = dir + "/strace.out";
    setenv("KRV_HALL_CRASH_TEXT", "no hall word", 1);
    std::string cmd = "strace -f -qq -o " + out + " -e trace=" + syscall + " /proc/" + std::to_string(getpid()) +
                      "/exe >/dev/null 2>&1";
    int st = system(cmd.c_str());
    unsetenv("KRV_HALL_CRASH_TEXT");
    if (!WIFEXITED(st))
        return 0;
    std::string text = krv_read_file(out);
    int n = 0;
    for (size_t p = 0; (p = text.find(syscall + "(", p)) != std::string::npos; p += syscall.size())
        ++n;
    unlink(out.c_str());
    return n;
}

} // namespace

TEST(HallParamCrash, KillWhileWritingKeepsEachFileWhole)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is not available or may not trace here";
    KrvTestRoot root;
    const std::string af = root.path("/data/af_data.dat"), iris = root.path("/data/iris_data.dat");
    const std::string old_af = "z1 1\nz2 2\nz3 3\nz4 4\n", old_iris = "i1 1\ni2 2\n";
    const std::string new_af = "z1 10\nz2 20\nz3 30\nz4 40\n", new_iris = "i1 5\ni2 6\ni3 7\n";
    const std::string msg = "SET_HALL_PARAM:" + new_af + new_iris;
    for (const char *sc : {"openat", "write", "fsync", "close", "rename"}) {
        bool finished = false;
        int first = calls_before_rewrite(sc, root.dir()) - 2;
        for (int n = first < 1 ? 1 : first; n <= first + 40 && !finished; ++n) {
            krv_write_file(af, old_af);
            krv_write_file(iris, old_iris);
            finished = run_killed_at(sc, n, msg);
            std::string a = krv_read_file(af), i = krv_read_file(iris);
            EXPECT_TRUE(a == old_af || a == new_af) << "killed at " << sc << " #" << n << ": af_data.dat " << a;
            EXPECT_TRUE(i == old_iris || i == new_iris) << "killed at " << sc << " #" << n << ": iris_data.dat " << i;
            if (finished) {
                EXPECT_EQ(a, new_af);
                EXPECT_EQ(i, new_iris);
            }
        }
        EXPECT_TRUE(finished) << sc << " still killed after 40 calls";
    }
}
