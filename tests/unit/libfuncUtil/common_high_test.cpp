/*
 * Checks the helpers for files, configuration lines, commands, processes, threads and time that
 * callers reach through the common_high table. Functions are given device paths such as /data/x,
 * and the test looks at the same file through root.path, which maps it into the test's own
 * directory. Commands run only after the test has allowed their program, and /sim/cmd.log shows
 * what was asked for. Tests that start a process or thread also end and collect it themselves.
 */
#include "krv_cmd.h"
#include "krv_test_root.h"
#include "util_common_high_cmd.h"
#include "util_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <future>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const util_common_high_ops_t *high() { return pUtilFunc->common_high; }

static_assert(sizeof(util_common_high_ops_t) == 20 * sizeof(void *));
// Slot numbers count from 0. A member added, removed or moved across one of these slots stops the
// build here instead of making callers call the wrong function.
static_assert(offsetof(util_common_high_ops_t, Func_readFileShellCmds_malloc) == 1 * sizeof(void *));
static_assert(offsetof(util_common_high_ops_t, Func_find_pid) == 13 * sizeof(void *));

class CommonHigh : public ::testing::Test {
protected:
    // The log also names commands that were refused by the runner, marked "not run", so an empty
    // log means that nothing got that far.
    std::string cmdlog() { return krv_read_file(root.path("/sim/cmd.log")); }
    // gtest builds the fixture anew for each test, so files, allowed programs and logs are not
    // carried over.
    KrvTestRoot root;
};

// Waits up to `ms` for `cond`.
template <class F> bool wait_for(F cond, int ms = 5000)
{
    // The steady clock keeps the deadline right even if the system time is set during the wait.
    // The condition is tested before the deadline, so it is tried at least once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reaps a child within a deadline; the wait status, or -1 when it did not end.
int reap(pid_t pid, int ms = 5000)
{
    int st = -1;
    // With WNOHANG waitpid returns 0 while the child runs and its id once it has ended. That
    // collects the child, so a second reap of the same id would wait out the deadline and return
    // -1.
    bool ended = wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms);
    return ended ? st : -1;
}

} // namespace

TEST_F(CommonHigh, ReadFileShellCmdsSkipsCommentsAndBlankLines)
{
    krv_write_file(root.path("/data/cmds.sh"), "# a comment\n  ls -l  \nx\n\necho 1\n");
    util_strList_t list{};
    ASSERT_EQ(high()->Func_readFileShellCmds_malloc("/data/cmds.sh", &list, 5), 0);
    // The count is the number of entries asked for, 5, not the 3 commands found. Users must skip
    // the entries whose string is null.
    ASSERT_EQ(list.count, 5);
    const std::pair<const char *, int32_t> want[] = {{"ls -l", 5}, {"x", 1}, {"echo 1", 6}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(list.strList[i].string, want[i].first);
        EXPECT_EQ(list.strList[i].len, want[i].second);
    }
    for (int i = 3; i < 5; ++i) {
        EXPECT_EQ(list.strList[i].string, nullptr);
        EXPECT_EQ(list.strList[i].len, 0);
    }
    // Free gets the full count, including the entries that were never filled.
    pUtilFunc->common_base->Func_strList_free(list.strList, list.count);

    util_strList_t missing{};
    EXPECT_EQ(high()->Func_readFileShellCmds_malloc("/data/none.sh", &missing, 2), -1);
    // The list is released after a failed read too. Should its array be null, the call merely
    // returns -1.
    pUtilFunc->common_base->Func_strList_free(missing.strList, missing.count);
}

TEST_F(CommonHigh, IsTextExistStrCountsLineStarts)
{
    krv_write_file(root.path("/data/t.txt"), "abc\nabd\nabc\n");
    struct Case {
        const char *str;
        // size is the number of characters compared and max_num the count at which to stop: -1
        // means no limit, 0 finds nothing, and -2 is refused. Sizes 0 and 1025 are refused as
        // well. "bc" gives 0 because it occurs only inside lines.
        int32_t size, max_num, want;
    } cases[] = {
        {"ab", 2, -1, 3}, {"ab", 2, 2, 2}, {"ab", 2, 0, 0},    {"abc", 3, -1, 2}, {"abc", 5, -1, 0}, // size past the text
        {"bc", 2, -1, 0}, {"ab", 0, -1, -1}, {"ab", 1025, -1, -1}, {"ab", 2, -2, -1},
    };
    for (const auto &c : cases) {
        // Opened anew for each case, since a search moves the read position and the next one would
        // start at the end.
        FILE *fp = fopen(root.path("/data/t.txt").c_str(), "r");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(high()->Func_isTextExistStr(fp, c.str, c.size, c.max_num), c.want)
            << c.str << " size " << c.size << " max " << c.max_num;
        fclose(fp);
    }
    EXPECT_EQ(high()->Func_isTextExistStr(nullptr, "ab", 2, -1), -1);
    // A last line without line feed counts too.
    krv_write_file(root.path("/data/u.txt"), "x\nab");
    EXPECT_EQ(high()->Func_isTextExistStr_file("/data/u.txt", "ab", 2), 1);
    EXPECT_EQ(high()->Func_isTextExistStr_file("/data/none.txt", "ab", 2), -1);
}

TEST_F(CommonHigh, SmallFileReads)
{
    krv_write_file(root.path("/data/five"), "12345");
    krv_write_file(root.path("/data/int"), "42\n");
    krv_write_file(root.path("/data/long"), "abcdefghij");
    krv_write_file(root.path("/data/lines"), "ab\ncd\n");
    EXPECT_EQ(high()->Func_file_statSize("/data/five"), 5);
    EXPECT_EQ(high()->Func_file_size("/data/five"), 5);
    // A missing file has size 0, just like an empty one, so the size can't tell whether a file
    // exists.
    EXPECT_EQ(high()->Func_file_statSize("/data/none"), 0);
    EXPECT_EQ(high()->Func_file_size("/data/none"), 0);

    int32_t v = 0;
    EXPECT_EQ(high()->Func_readFileInt("/data/int", &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(high()->Func_readFileInt("/data/none", &v), -1);

    char buf[8];
    // The buffer of 8 holds 7 characters and the terminator, and the rest of the line is dropped.
    // The result is the text length, without the line feed that the next case leaves out.
    EXPECT_EQ(high()->Func_readFileLine("/data/long", buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(high()->Func_readFileLine("/data/lines", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(high()->Func_readFileLine("/data/none", buf, sizeof buf), -1);
}

TEST_F(CommonHigh, DirIsEmptyIgnoresDotEntries)
{
    mkdir(root.path("/data/empty").c_str(), 0755);
    krv_write_file(root.path("/data/full/f"), "x");
    EXPECT_EQ(high()->Func_dir_isEmpty("/data/empty"), 1);
    EXPECT_EQ(high()->Func_dir_isEmpty("/data/full"), 0);
    EXPECT_EQ(high()->Func_dir_isEmpty("/data/none"), -1);
    // A missing or null directory gives -1, which a plain truth test would take for "empty".
    // Callers need to compare with 1.
    EXPECT_EQ(high()->Func_dir_isEmpty(nullptr), -1);
}

TEST_F(CommonHigh, DeleteFileListCountsOnlyRealFailures)
{
    krv_write_file(root.path("/data/file"), "x");
    krv_write_file(root.path("/data/dir/sub/f"), "y");
    // A pipe is neither a regular file nor a directory, so it is left in place and counted as the
    // one failure.
    mkfifo(root.path("/data/fifo").c_str(), 0644);
    // Each entry is a fixed field of 256 bytes. Missing and empty names only give a warning and
    // are not counted, and the directory goes together with its contents.
    char entries[5][256] = {"/data/missing", "/data/file", "/data/dir", "", "/data/fifo"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(high()->Func_deleteFileList(entries, 5), 1); // only the pipe
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("warning: index:0: file: /data/missing is NULL or no exist"));
    EXPECT_THAT(out, HasSubstr("remove file: /data/file succeed"));
    EXPECT_FALSE(krv_file_exists(root.path("/data/file")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/dir")));
    EXPECT_TRUE(krv_file_exists(root.path("/data/fifo")));
}

TEST_F(CommonHigh, UpdateLineConfReplacesEveryLineHoldingThePattern)
{
    const std::string path = root.path("/data/port.conf");
    krv_write_file(path, "httpport = \"80\"\nrtspport = \"554\"\nname = \"cam\"\nptzport = \"1259\"");
    // The pattern may stand anywhere in the line and the whole line is replaced, so "port" also
    // hits httpport and rtspport and their names are lost. The last line had no line feed and gets
    // one.
    EXPECT_EQ(high()->Func_update_line_conf("/data/port.conf", "port", "port = \"1\""), 0);
    EXPECT_EQ(krv_read_file(path), "port = \"1\"\nport = \"1\"\nname = \"cam\"\nport = \"1\"\n");
}

TEST_F(CommonHigh, UpdateLineConfKeyForms)
{
    const std::string path = root.path("/data/param.conf");
    // rtmp_url2 is there to show that these two forms match the whole key and not its beginning.
    // The indented bright line shows that blanks before a key are ignored, and the rewritten line
    // loses them.
    const std::string orig = "rtmp_url = \"a\"\nrtmp_url2 = \"b\"\n  bright=3\nkeep = \"x\"\n";
    struct Case {
        int32_t (*run)(const char *path);
        int32_t ret;
        std::string want;
    } cases[] = {
        {[](const char *p) { return high()->Func_update_line_conf_str(p, "rtmp_url", "rtmp://h/l", "%s = \"%s\""); },
         0, "rtmp_url = \"rtmp://h/l\"\nrtmp_url2 = \"b\"\n  bright=3\nkeep = \"x\"\n"},
        {[](const char *p) { return high()->Func_update_line_conf_int(p, "bright", 7, "%s=%d"); }, 0,
         "rtmp_url = \"a\"\nrtmp_url2 = \"b\"\nbright=7\nkeep = \"x\"\n"},
        {[](const char *p) { return high()->Func_update_line_conf_int(p, "bright", -2, "%s = \"%d\""); }, 0,
         "rtmp_url = \"a\"\nrtmp_url2 = \"b\"\nbright = \"-2\"\nkeep = \"x\"\n"},
        // A key that is not in the file leaves the contents as they were.
        {[](const char *p) { return high()->Func_update_line_conf_str(p, "absent", "1", "%s = \"%s\""); }, 0, orig},
        // Wrong forms and line breaks are refused and leave the file alone.
        {[](const char *p) { return high()->Func_update_line_conf_str(p, "keep", "1", "%s=%s"); }, -1, orig},
        {[](const char *p) { return high()->Func_update_line_conf_int(p, "bright", 1, "%s=%x"); }, -1, orig},
        {[](const char *p) { return high()->Func_update_line_conf_str(p, "keep", "1\nroot = \"0\"", "%s = \"%s\""); },
         -1, orig},
        {[](const char *) { return high()->Func_update_line_conf_str("/data/none.conf", "k", "1", "%s = \"%s\""); },
         -1, orig},
    };
    for (const auto &c : cases) {
        // Each case starts from the original text, so one case's change can't hide the failure of
        // another.
        krv_write_file(path, orig);
        EXPECT_EQ(c.run("/data/param.conf"), c.ret);
        EXPECT_EQ(krv_read_file(path), c.want);
    }
    // A failed update must not leave a new file behind.
    EXPECT_FALSE(krv_file_exists(root.path("/data/none.conf")));
}

// The same one check as every line writer: the network file takes its fields' values only, the
// quoted files no escape.
TEST_F(CommonHigh, UpdateLineConfRefusesLinesItsReadersCannotTakeBack)
{
    const std::string net = "dhcp=0\nmacaddr=00:11:22:33:44:55\n";
    krv_write_file(root.path("/data/net.conf"), net);
    // The field takes 0 or 1 as used here, so 2 is refused although it is a proper number. The
    // later update to 1 shows that the key itself can be changed.
    EXPECT_EQ(high()->Func_update_line_conf_int("/data/net.conf", "dhcp", 2, "%s=%d"), -1);
    // The plain form, which is given a complete line, passes through the same check, so it is no
    // way around it.
    EXPECT_EQ(high()->Func_update_line_conf("/data/net.conf", "macaddr", "macaddr=00:11 22 $(reboot)$"), -1);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), net);
    EXPECT_EQ(high()->Func_update_line_conf_int("/data/net.conf", "dhcp", 1, "%s=%d"), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=1\nmacaddr=00:11:22:33:44:55\n");
    krv_write_file(root.path("/data/overlay.conf"), "text_osd_str_1 = \"a\"\n");
    // The C++ literal is one backslash after the a. Written between quotes it would escape the
    // closing one, and the quote in the next case would end the value early.
    EXPECT_EQ(high()->Func_update_line_conf_str("/data/overlay.conf", "text_osd_str_1", "a\\", "%s = \"%s\""), -1);
    EXPECT_EQ(high()->Func_update_line_conf_str("/data/overlay.conf", "text_osd_str_1", "x\"y", "%s = \"%s\""), -1);
    EXPECT_EQ(krv_read_file(root.path("/data/overlay.conf")), "text_osd_str_1 = \"a\"\n");
}

TEST_F(CommonHigh, UpdateLineConfWaitsForTheFileLock)
{
    const std::string path = root.path("/data/image.conf");
    krv_write_file(path, "bright = \"7\"\n");
    // flock needs no write access even for an exclusive lock. The lock belongs to this open file,
    // so it also blocks another open of the same file within this process.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        high()->Func_update_line_conf_str("/data/image.conf", "bright", "9", "%s = \"%s\"");
        done = true;
    });
    // A negative condition needs some time to pass: the writer must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    // The contents must be unchanged as well: the writer has to take the lock before it writes,
    // not merely before it returns.
    EXPECT_EQ(krv_read_file(path), "bright = \"7\"\n");
    flock(fd, LOCK_UN);
    EXPECT_TRUE(wait_for([&] { return done.load(); }));
    // The join must come after the unlock, since the writer can't finish while this thread holds
    // the lock.
    writer.join();
    close(fd);
    EXPECT_EQ(krv_read_file(path), "bright = \"9\"\n");
}

TEST_F(CommonHigh, CommandTextsAreSplitIntoWordsWithoutAShell)
{
    root.allow("/usr/bin/printf");
    char buf[64];
    // printf repeats its format for each remaining argument, so each word appears in its own
    // brackets and wrong splitting is visible. Four words of 3 characters give 4 * 5, and the
    // empty last word adds 2, which makes 22.
    EXPECT_EQ(high()->Func_popen_cmd_result("printf '[%s]' 'a b' \"c d\" e\\ f \"x\\\"y\" ''", buf, sizeof buf), 22);
    EXPECT_STREQ(buf, "[a b][c d][e f][x\"y][]");
}

TEST_F(CommonHigh, CommandTextsNeedingAShellAreRefused)
{
    // echo is allowed so that a refusal can only come from the form of the text and not from the
    // program being forbidden.
    root.allow("/bin/echo");
    const char *refused[] = {
        "echo a; reboot",  "echo $(id)",      "echo `id`",        "echo a | cat", "echo a > /dev/x",
        "echo a && true",  "echo *",          "echo \"$HOME\"",   "echo 'open",   "echo \"open",
        "echo ~",          "echo a & ",       "echo a\nreboot",   "",             "   ",
    };
    for (const char *cmd : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(high()->Func_pox_system(cmd), -1) << cmd;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("DBG_ERR:")) << cmd;
    }
    // Not even a "not run" entry appears, so these texts are turned down before they reach the
    // command runner.
    EXPECT_EQ(cmdlog(), ""); // nothing was run
    std::vector<std::string> argv;
    char bad = 0;
    EXPECT_EQ(util_cmd_split("echo a;b", argv, &bad), -1);
    EXPECT_EQ(bad, ';');
    // Inside single quotes everything is literal.
    EXPECT_EQ(util_cmd_split("sed -i 's/^a=.*$/b;c/' /data/x", argv, &bad), 0);
    EXPECT_EQ(argv, (std::vector<std::string>{"sed", "-i", "s/^a=.*$/b;c/", "/data/x"}));
}

TEST_F(CommonHigh, CommandsRunThroughTheCommandRunner)
{
    root.allow("/bin/true");
    root.allow("/bin/false");
    root.allow("/bin/echo");
    EXPECT_EQ(high()->Func_pox_system("true"), 0);
    // A program that ran gives its own exit status, while -1 stands for a command that was not
    // run.
    EXPECT_EQ(high()->Func_pox_system("false"), 1);
    EXPECT_EQ(high()->Func_pox_system("reboot -f"), -1);
    EXPECT_THAT(cmdlog(), HasSubstr("reboot -f\tnot run\n"));
    EXPECT_EQ(high()->Func_popen_cmd("echo hi"), 0);
    EXPECT_EQ(high()->Func_popen_cmd("killall x"), -1);

    char buf[8];
    // Three bytes asked for and three stored, with no room for a terminator, so the result is
    // compared by length and not as a C string.
    EXPECT_EQ(high()->Func_popen_cmd_result("echo hello", buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(high()->Func_popen_cmd_result("echo hi /dev/x", buf, sizeof buf), 8);
    // /dev/x is replaced by its place under the test root. The buffer of 8 takes "hi " and the
    // first 5 characters of that longer path.
    EXPECT_EQ(std::string(buf, 8), "hi " + root.dir().substr(0, 5)); // device paths are mapped
    testing::internal::CaptureStderr();
    // No output counts as a failure here, even though the command itself succeeds.
    EXPECT_EQ(high()->Func_popen_cmd_result("true", buf, sizeof buf), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fread  failed"));
}

TEST_F(CommonHigh, FindAndKillAStandInUnderTheRoot)
{
    // The root directory's own name is part of the process name, so test runs side by side don't
    // find each other's process.
    const std::string name = "krv_standin_" + std::filesystem::path(root.dir()).filename().string();
    std::filesystem::copy_file("/bin/sleep", root.path("/home/" + name));
    chmod(root.path("/home/" + name).c_str(), 0755);
    EXPECT_EQ(high()->Func_find_pid(name.c_str()), 0);

    pid_t pid = 0;
    krv_cmd_opt opt;
    opt.background = true;
    opt.pid_out = &pid;
    ASSERT_EQ(krv_cmd_run({"/home/" + name, "30"}, opt), 0);
    ASSERT_GT(pid, 0);
    // The new process carries this command line only once it has started the program, so the
    // search is repeated until it shows up.
    EXPECT_TRUE(wait_for([&] { return high()->Func_find_pid(name.c_str()) == pid; }));
    testing::internal::CaptureStdout();
    high()->Func_kill_pid(name.c_str(), "-TERM");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("kill pid: " + std::to_string(pid) + " ret:0"));
    // The child has to be collected before the next search, as an ended child stays in the process
    // list until its parent waits for it.
    int st = reap(pid);
    ASSERT_NE(st, -1);
    // WTERMSIG has a meaning only when the process was ended by a signal, so this is checked
    // first.
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);

    testing::internal::CaptureStderr();
    high()->Func_kill_pid(name.c_str(), "9");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not found " + name + " pid"));
}

// The process search tells "none runs" from "cannot tell": out of descriptors it cannot read
// the process list, and says so rather than "not running" (a supervisor would start another).
TEST_F(CommonHigh, ProcessLookupOutOfDescriptorsCannotTell)
{
    const std::string name = "krv_nosuch_" + std::filesystem::path(root.dir()).filename().string();
    // Starts at 1 so that the 0 expected below must have been written by the lookup.
    pid_t pid = 1;
    EXPECT_EQ(util_proc_lookup(name.c_str(), &pid), 0);
    EXPECT_EQ(pid, 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    // Only the soft limit is lowered, so it can be raised again without special rights. The 256
    // keeps the loop that uses up the descriptors short.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fds.push_back(fd);
    // Both results are stored and checked only after the descriptors are closed and the limit is
    // restored, since reporting a failure may itself need to open something.
    const int lookup = util_proc_lookup(name.c_str(), &pid);
    const pid_t found = util_proc_find(name.c_str());
    for (int fd : fds)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(lookup, -1);
    // util_proc_find returns 0 here as well, so code that must tell "cannot tell" from "none runs"
    // needs util_proc_lookup.
    EXPECT_EQ(found, 0);
}

// A process that was not started under the device root (the host's, or another simulated
// camera's) is neither found nor signalled, whatever its command line says.
TEST_F(CommonHigh, HostProcessesAreNeverSignalledInSimulation)
{
    const std::string name = "krv_hostlike_" + std::filesystem::path(root.dir()).filename().string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char *const no_env[] = {nullptr};
        // The first argument after the path becomes the program's own name, so the command line
        // holds the searched name although the program is sleep. The empty environment keeps the
        // test's settings from reaching the child.
        execle("/bin/sleep", name.c_str(), "30", (char *)nullptr, no_env);
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // must not run twice.
        _exit(127);
    }
    // Until exec has happened the child still shows the test program's command line. Searching
    // earlier would find nothing for the wrong reason.
    EXPECT_TRUE(wait_for([&] {
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return args.find(name) != std::string::npos;
    }));
    EXPECT_EQ(high()->Func_find_pid(name.c_str()), 0);
    EXPECT_FALSE(util_proc_signal_allowed(pid));
    testing::internal::CaptureStderr();
    high()->Func_kill_pid(name.c_str(), "KILL");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not found " + name + " pid"));
    int st = 0;
    // waitpid with WNOHANG returns 0 only for a child that is still running, which proves that no
    // signal ended it.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0); // still running
    kill(pid, SIGKILL);                       // our own child, by its id
    EXPECT_NE(reap(pid), -1);
}

TEST(CommonHighSignals, SignalTexts)
{
    // A leading dash, the SIG prefix and the letter case don't matter. Null and empty text mean
    // SIGTERM, while unknown names, numbers out of range and trailing characters give -1.
    const std::pair<const char *, int> cases[] = {{"9", 9},          {"-9", 9},        {"TERM", SIGTERM},
                                                  {"-SIGKILL", 9},   {"sigusr1", SIGUSR1}, {"-HUP", SIGHUP},
                                                  {"BOGUS", -1},     {"-999", -1},     {"9x", -1},
                                                  {nullptr, SIGTERM}, {"", SIGTERM}};
    for (const auto &[text, want] : cases)
        EXPECT_EQ(util_signal_from_text(text), want) << (text ? text : "(null)");
}

TEST(CommonHighThreads, SetThreadCpu)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    // Takes the first CPU this process may use, as CPU 0 can be excluded, for example in a
    // container. A running thread has at least one, so the loop ends.
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;
    std::promise<void> stop;
    // The thread waits on the promise so that its handle stays valid while the calls below use it.
    std::thread t([f = stop.get_future()]() mutable { f.wait(); });
    EXPECT_EQ(high()->Func_setThreadCPU(t.native_handle(), cpu), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(high()->Func_setThreadCPU(t.native_handle(), 1024), EINVAL); // empty set
    // The error number is printed in hexadecimal: EINVAL is 22 on Linux, which is 0x16.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("pthread_setaffinity_np Error:16"));
    // Must come before the join, which would otherwise wait for a thread that never ends.
    stop.set_value();
    t.join();
}

TEST(CommonHighTime, LocalTime)
{
    struct tm tm{};
    // -1 is outside the valid range, so a call that leaves the microseconds unset is noticed.
    int32_t usec = -1;
    EXPECT_EQ(high()->Func_get_local_time(&tm, &usec), 0);
    EXPECT_GE(usec, 0);
    EXPECT_LT(usec, 1000000);
    // tm_year counts from 1900, so 120 means 2020. The check depends on the host clock being set
    // to that year or later.
    EXPECT_GE(tm.tm_year, 120);
    EXPECT_EQ(high()->Func_get_local_time(&tm, nullptr), -1);
    EXPECT_EQ(high()->Func_get_local_time_r(nullptr), -1);
}
