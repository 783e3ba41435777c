// The one way the programs run outside programs: an argument vector, never a shell line,
// so no outside input is ever parsed by a shell.
//
// In simulation (KRV_ROOT set) only programs present in $KRV_ROOT/bin/ run (tools named by
// a system path such as /usr/sbin/i2cset are looked up there by their base name), plus
// programs that live under the device root itself (/home/onvifd, /home/autofocus...).
// Anything else is logged as not run and reported as failed, so a test can never reboot the
// machine, set its clock or kill its processes. Every request is appended to
// $KRV_ROOT/sim/cmd.log as "<command text>\t<outcome>".
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct krv_cmd_opt {
    const char *cwd = nullptr;         // working directory (a device path, mapped)
    std::string *output = nullptr;     // when set: the program's standard output is captured here
    const char *stdout_path = nullptr; // when set: standard output goes to this file (mapped)
    bool background = false;           // do not wait; the program is detached
    pid_t *pid_out = nullptr;          // with background: the child's pid (caller reaps it)
    // When set (not with background): the program's standard input. It is handed over whole
    // before any output is read, so with `output` keep one of them small.
    const std::string *input = nullptr;
};

// Runs argv[0] with the arguments. Arguments that are device paths (/data, /dev, /home,
// /mnt, /sys, /etc...) are mapped under the device root. Returns the exit status (0-255;
// 128 + signal number for a program killed by a signal), 0 for a started background
// program, -1 when the program could not be run or is not allowed.
int krv_cmd_run(const std::vector<std::string> &argv, const krv_cmd_opt &opt = {});

// The command as text, arguments joined by blanks, as it is logged.
std::string krv_cmd_text(const std::vector<std::string> &argv);

// The program file that krv_cmd_run would execute for argv0, or "" when it is not allowed
// or not found.
std::string krv_cmd_resolve(const std::string &argv0);

// Maps one argument when it names a device path.
std::string krv_cmd_map_arg(const std::string &arg);
