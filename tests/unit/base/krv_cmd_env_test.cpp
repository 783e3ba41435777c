// The command runner's child makes no call between fork and exec that may wait for a lock
// another thread of the caller held at the fork: the environment is built before the fork.
#include "krv_cmd.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Status of a child that called an environment setter after the fork.
const int kEnvCallInChild = 86;
std::atomic<pid_t> g_parent{0};

bool in_forked_child()
{
    pid_t parent = g_parent.load();
    return parent != 0 && getpid() != parent;
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// These stand between the program and the C library for this test program: a child that
// reaches them before exec ends with a status the test recognises.
extern "C" int setenv(const char *name, const char *value, int overwrite)
{
    if (in_forked_child())
        _exit(kEnvCallInChild);
    return real<int (*)(const char *, const char *, int)>("setenv")(name, value, overwrite);
}

extern "C" int putenv(char *text)
{
    if (in_forked_child())
        _exit(kEnvCallInChild);
    return real<int (*)(char *)>("putenv")(text);
}

extern "C" int unsetenv(const char *name)
{
    if (in_forked_child())
        _exit(kEnvCallInChild);
    return real<int (*)(const char *)>("unsetenv")(name);
}

TEST(KrvCmdEnv, ChildGetsItsEnvironmentWithoutSettingItAfterFork)
{
    KrvTestRoot root;
    std::string prog = root.path("/home/envdump");
    krv_write_file(prog, "#!/bin/sh\necho \"PATH=$PATH\" > \"$KRV_ROOT/sim/env.txt\"\n"
                         "echo \"MARK=$KRV_CMD_ENV_MARK\" >> \"$KRV_ROOT/sim/env.txt\"\nexit 5\n");
    chmod(prog.c_str(), 0755);
    ASSERT_EQ(setenv("KRV_CMD_ENV_MARK", "kept", 1), 0);
    g_parent = getpid();
    int rc = krv_cmd_run({"/home/envdump"});
    std::string out;
    krv_cmd_opt opt;
    opt.output = &out;
    root.allow("/bin/echo");
    int rc_out = krv_cmd_run({"echo", "captured"}, opt);
    g_parent = 0;
    unsetenv("KRV_CMD_ENV_MARK");
    EXPECT_NE(rc, kEnvCallInChild) << "the child set its environment between fork and exec";
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(rc_out, 0);
    EXPECT_EQ(out, "captured\n");
    std::string env = krv_read_file(root.path("/sim/env.txt"));
    // The simulation's programs come first in PATH; the rest of the caller's environment stays.
    EXPECT_THAT(env, StartsWith("PATH=" + root.dir() + "/bin:"));
    EXPECT_THAT(env, HasSubstr("MARK=kept\n"));
}
