/*
 * Runs commands through krv_cmd_run under a simulated root and checks both its result and the
 * traces left there. A program runs only if the test allowed it or placed it under the root;
 * device paths in its arguments are mapped into the root. The result is the program's exit status,
 * or -1 if nothing ran.
 */
#include "krv_cmd.h"
#include "krv_path.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {
// A stand-in program under the root that records its arguments.
void make_recorder(const KrvTestRoot &root, const std::string &device_path)
{
    std::string p = root.path(device_path);
    // Exit status 3 can be mistaken neither for success nor for the runner's own -1.
    krv_write_file(p, "#!/bin/sh\necho \"$0 $*\" >> \"$KRV_ROOT/sim/recorder.log\"\nexit 3\n");
    chmod(p.c_str(), 0755);
}
} // namespace

// The commands that would harm the host are refused in simulation: nothing runs, the
// request is logged as not run and reported as failed.
TEST(KrvCmd, DangerousCommandsRunNothingInSimulation)
{
    KrvTestRoot root;
    // Full paths are refused just like bare names, and so are a program missing under the root and
    // a relative path.
    const std::vector<std::vector<std::string>> cmds = {
        {"reboot", "-f"},
        {"date", "-s", "2021-10-22 11:24:03"},
        {"killall", "x"},
        {"/usr/sbin/i2cset", "-y", "0", "0x18", "0x00", "0x01"},
        {"/sbin/reboot", "-f"},
        {"/home/not_installed"},
        {"relative/prog"},
    };
    for (const auto &c : cmds)
        EXPECT_EQ(krv_cmd_run(c), -1) << krv_cmd_text(c);
    std::string log = krv_read_file(root.path("/sim/cmd.log"));
    EXPECT_THAT(log, HasSubstr("reboot -f\tnot run\n"));
    EXPECT_THAT(log, HasSubstr("date -s 2021-10-22 11:24:03\tnot run\n"));
    EXPECT_THAT(log, HasSubstr("killall x\tnot run\n"));
    EXPECT_THAT(log, HasSubstr("/usr/sbin/i2cset -y 0 0x18 0x00 0x01\tnot run\n"));
}

TEST(KrvCmd, RunsAllowedProgramsWithDevicePathsMapped)
{
    KrvTestRoot root;
    root.allow("/bin/cp");
    krv_write_file(root.path("/home/conf_backup/audio.conf"), "ain = \"1\"\n");
    EXPECT_EQ(krv_cmd_run({"cp", "/home/conf_backup/audio.conf", "/data/"}), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/audio.conf")), "ain = \"1\"\n");
    // The log keeps the text as the program wrote it, not the mapped paths.
    EXPECT_THAT(krv_read_file(root.path("/sim/cmd.log")), HasSubstr("cp /home/conf_backup/audio.conf /data/\tran 0\n"));
}

TEST(KrvCmd, SystemPathToolsAreLookedUpByBaseName)
{
    KrvTestRoot root;
    root.allow("/bin/echo");
    std::string out;
    krv_cmd_opt opt;
    opt.output = &out;
    EXPECT_EQ(krv_cmd_run({"/bin/echo", "hello", "/dev/x"}, opt), 0);
    // Only the argument that is a device path gets the root put before it; "hello" passes
    // unchanged.
    EXPECT_EQ(out, "hello " + root.dir() + "/dev/x\n");
}

TEST(KrvCmd, ProgramsUnderTheRootRunWithExitStatus)
{
    KrvTestRoot root;
    make_recorder(root, "/home/ntp_client");
    EXPECT_EQ(krv_cmd_run({"/home/ntp_client", "pool.example", "8"}), 3);
    EXPECT_THAT(krv_read_file(root.path("/sim/recorder.log")), HasSubstr("ntp_client pool.example 8"));
}

TEST(KrvCmd, WorkingDirectoryAndDotSlashProgram)
{
    KrvTestRoot root;
    make_recorder(root, "/home/lighttpd/sbin/lighttpd");
    krv_cmd_opt opt;
    opt.cwd = "/home/lighttpd/sbin";
    // "./lighttpd" is found from the working directory, itself a device path that is mapped. The
    // relative config path reaches the program as written.
    EXPECT_EQ(krv_cmd_run({"./lighttpd", "-f", "../config/lighttpd.conf"}, opt), 3);
    EXPECT_THAT(krv_read_file(root.path("/sim/recorder.log")), HasSubstr("/home/lighttpd/sbin/lighttpd -f ../config/lighttpd.conf"));
}

TEST(KrvCmd, BackgroundWithPidAndStdoutFile)
{
    KrvTestRoot root;
    root.allow("/bin/echo");
    pid_t pid = 0;
    krv_cmd_opt opt;
    opt.background = true;
    opt.pid_out = &pid;
    opt.stdout_path = "/dev/echo.out";
    // In the background, 0 means that the program was started, not that it succeeded.
    ASSERT_EQ(krv_cmd_run({"echo", "bg"}, opt), 0);
    ASSERT_GT(pid, 0);
    int st = 0;
    // The caller has to reap the child. Waiting also makes sure that the output file is complete
    // before it is read.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(krv_read_file(root.path("/dev/echo.out")), "bg\n");
}

TEST(KrvCmd, EmptyArgvFails)
{
    KrvTestRoot root;
    // An empty list and an empty program name both fail.
    EXPECT_EQ(krv_cmd_run({}), -1);
    EXPECT_EQ(krv_cmd_run({""}), -1);
}
