// A rewrite killed at any system call leaves the old file or the new one, whole. The test runs
// this program again under strace, which kills it at the n-th call of one kind; the program
// sees KRV_FILE_CRASH_MODE and does one rewrite before gtest starts.
#include "krv_file.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const SET_FILES[] = {"/data/a.conf", "/data/b.conf", "/data/c.conf"};

// Rewrites the three files of the set with `text` as one step; 0 when done.
int rewrite_three(const std::string &text)
{
    std::vector<krv_file_edit> edits;
    for (const char *f : SET_FILES)
        edits.push_back({f, [&text](const std::string &, std::string &out) {
                             out = text;
                             return true;
                         }});
    return krv_file_rewrite_set(edits) == 0 ? 0 : 1;
}

struct crash_child {
    crash_child()
    {
        const char *mode = getenv("KRV_FILE_CRASH_MODE");
        if (!mode)
            return;
        const char *path = getenv("KRV_FILE_CRASH_PATH");
        std::string text = getenv("KRV_FILE_CRASH_TEXT") ? getenv("KRV_FILE_CRASH_TEXT") : "";
        int r = 1;
        if (strcmp(mode, "rewrite") == 0)
            r = krv_file_rewrite_locked(path, [&](const std::string &, std::string &out) {
                    out = text;
                    return true;
                }) == KRV_REWRITE_WRITTEN
                    ? 0
                    : 1;
        else if (strcmp(mode, "set") == 0)
            r = rewrite_three(text);
        else
            r = krv_file_write_whole(path, text) == 0 ? 0 : 1;
        _exit(r);
    }
} g_crash_child;

bool strace_works()
{
    return system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Runs this program in child mode under strace, killed at the n-th call of `syscall`;
// true when the rewrite ran to its end (no n-th call happened before it finished).
bool run_killed_at(const std::string &mode, const std::string &syscall, int n, const std::string &text)
{
    setenv("KRV_FILE_CRASH_MODE", mode.c_str(), 1);
    setenv("KRV_FILE_CRASH_PATH", "/data/test.conf", 1);
    setenv("KRV_FILE_CRASH_TEXT", text.c_str(), 1);
    std::string cmd = "strace -f -qq -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                      ":signal=SIGKILL:when=" + std::to_string(n) + " /proc/" + std::to_string(getpid()) +
                      "/exe >/dev/null 2>&1";
    int st = system(cmd.c_str());
    unsetenv("KRV_FILE_CRASH_MODE");
    unsetenv("KRV_FILE_CRASH_PATH");
    unsetenv("KRV_FILE_CRASH_TEXT");
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

} // namespace

TEST(KrvFileCrash, KillAtEveryStepLeavesOldOrNewFileWhole)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is not available or may not trace here";
    KrvTestRoot root;
    const std::string path = root.path("/data/test.conf");
    // The new text is shorter than the old, so a rewrite in place would leave the old tail.
    const std::string old_text = repeat("old_key = \"1111111111\"\n", 60);
    const std::string new_text = repeat("new = \"2\"\n", 5);
    for (const char *mode : {"rewrite", "whole"}) {
        for (const char *sc : {"openat", "write", "pwrite64", "ftruncate", "fsync", "fchmod", "close", "rename"}) {
            bool finished = false;
            for (int n = 1; n <= 40 && !finished; ++n) {
                krv_write_file(path, old_text);
                finished = run_killed_at(mode, sc, n, new_text);
                std::string now = krv_read_file(path);
                EXPECT_TRUE(now == old_text || now == new_text)
                    << mode << " killed at " << sc << " #" << n << " left " << now.size() << " bytes";
                if (finished) {
                    EXPECT_EQ(now, new_text) << mode << " " << sc;
                }
            }
            EXPECT_TRUE(finished) << mode << " " << sc << " still killed after 40 calls";
        }
    }
    // A missing file is created whole by the whole-file writer.
    unlink(path.c_str());
    EXPECT_TRUE(run_killed_at("whole", "rename", 2, new_text));
    EXPECT_EQ(krv_read_file(path), new_text);
}

// Names in a folder that begin with a dot: what a killed writer could leave behind.
std::vector<std::string> dot_files(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (d != nullptr)
        if (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        } else {
            closedir(d);
            break;
        }
    return out;
}

// Three files rewritten as one step and killed at any call: after the start-up completion the
// three hold all the old texts or all the new ones, and nothing is left beside them.
TEST(KrvFileCrash, SetKilledAtEveryStepEndsAllOldOrAllNew)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is not available or may not trace here";
    KrvTestRoot root;
    const std::string old_text = repeat("old_key = \"1111111111\"\n", 20);
    const std::string new_text = repeat("new = \"2\"\n", 3);
    bool saw_mix_before_completion = false;
    for (const char *sc : {"openat", "write", "fsync", "close", "rename", "unlink"}) {
        bool finished = false;
        for (int n = 1; n <= 40 && !finished; ++n) {
            for (const char *f : SET_FILES)
                krv_write_file(root.path(f), old_text);
            finished = run_killed_at("set", sc, n, new_text);
            std::string first = krv_read_file(root.path(SET_FILES[0]));
            for (const char *f : SET_FILES)
                if (krv_read_file(root.path(f)) != first)
                    saw_mix_before_completion = true;
            EXPECT_GE(krv_file_finish_commit("/data"), 0);
            std::string now[3];
            for (int i = 0; i < 3; i++)
                now[i] = krv_read_file(root.path(SET_FILES[i]));
            bool all_old = now[0] == old_text && now[1] == old_text && now[2] == old_text;
            bool all_new = now[0] == new_text && now[1] == new_text && now[2] == new_text;
            EXPECT_TRUE(all_old || all_new) << "killed at " << sc << " #" << n;
            if (finished) {
                EXPECT_TRUE(all_new) << sc;
            }
            EXPECT_EQ(dot_files(root.path("/data")), std::vector<std::string>{}) << "killed at " << sc << " #" << n;
        }
        EXPECT_TRUE(finished) << sc << " still killed after 40 calls";
    }
    // A kill between the renames did leave a mix for the completion to finish.
    EXPECT_TRUE(saw_mix_before_completion);
}

namespace {

// True when /proc/locks shows a flock of this process waiting for another one.
bool flock_waiter_seen()
{
    std::string locks = krv_read_file("/proc/locks"), me = " " + std::to_string(getpid()) + " ";
    size_t pos = 0;
    while ((pos = locks.find("-> FLOCK", pos)) != std::string::npos) {
        size_t end = locks.find('\n', pos);
        if (locks.substr(pos, end - pos).find(me) != std::string::npos)
            return true;
        pos = end;
    }
    return false;
}

} // namespace

// The start-up completion waits for a writer that is between its new file and the rename,
// instead of removing the file it is about to rename: that writer's save is not lost.
TEST(KrvFileCrash, CompletionWaitsForARunningWriter)
{
    KrvTestRoot root;
    krv_write_file(root.path("/data/a.conf"), "old\n");
    // A writer's state: the folder's lock held shared, its new file written beside the old.
    int dfd = open(root.path("/data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    ASSERT_EQ(flock(dfd, LOCK_SH), 0);
    const std::string aside = root.path("/data/.a.conf.Ab12Cd");
    krv_write_file(aside, "new\n");
    int removed = -2;
    std::thread completion([&removed] { removed = krv_file_finish_commit("/data"); });
    bool waiting = false;
    for (int i = 0; i < 1000 && !(waiting = flock_waiter_seen()); i++)
        usleep(10 * 1000);
    EXPECT_TRUE(waiting) << "the completion did not wait for the folder's lock";
    EXPECT_EQ(rename(aside.c_str(), root.path("/data/a.conf").c_str()), 0) << strerror(errno);
    flock(dfd, LOCK_UN);
    close(dfd);
    completion.join();
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(krv_read_file(root.path("/data/a.conf")), "new\n");
}
