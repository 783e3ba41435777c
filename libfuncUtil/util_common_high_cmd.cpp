#include "util_common_high_cmd.h"

#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

namespace {

// Characters that make a shell do more than split words; refused outside single quotes.
bool is_shell_special(char c)
{
    return strchr(";|&<>()$`*?[]{}~!#\n\r", c) != nullptr;
}

} // namespace

int util_cmd_split(const char *cmd, std::vector<std::string> &argv, char *bad)
{
    argv.clear();
    if (!cmd)
        return -1;
    std::string word;
    bool in_word = false;
    for (const char *p = cmd; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t') {
            if (in_word)
                argv.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            const char *end = strchr(p + 1, '\'');
            if (!end) {
                *bad = c;
                return -1;
            }
            word.append(p + 1, end);
            in_word = true;
            p = end;
        } else if (c == '"') {
            in_word = true;
            for (++p; *p != '"'; ++p) {
                if (!*p || *p == '$' || *p == '`') {
                    *bad = *p ? *p : '"';
                    return -1;
                }
                if (*p == '\\' && p[1] && strchr("\"\\", p[1]))
                    ++p;
                word += *p;
            }
        } else if (c == '\\') {
            if (!p[1] || p[1] == '\n') {
                *bad = c;
                return -1;
            }
            word += *++p;
            in_word = true;
        } else if (is_shell_special(c)) {
            *bad = c;
            return -1;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        argv.push_back(word);
    return 0;
}

int util_cmd_run_text(const char *cmd, std::string *output)
{
    std::vector<std::string> argv;
    char bad = 0;
    if (util_cmd_split(cmd, argv, &bad) != 0) {
        DBG_ERR("error: command needs a shell ('%c'), not run: %s\n", bad ? bad : '?', cmd ? cmd : "(null)");
        return -1;
    }
    if (argv.empty()) {
        DBG_ERR("error: empty command\n");
        return -1;
    }
    krv_cmd_opt opt;
    opt.output = output;
    return krv_cmd_run(argv, opt);
}

namespace {

// Reads /proc/<pid>/<name> whole: 0, 1 when the process is gone, -1 when it cannot be told
// (out of descriptors or memory, say).
int read_proc(pid_t pid, const char *name, std::string &out)
{
    out.clear();
    std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? 1 : -1;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int err = n < 0 ? errno : 0;
        close(fd);
        if (n == 0)
            return 0;
        return err == ESRCH ? 1 : -1;
    }
}

std::string read_proc_file(pid_t pid, const char *name)
{
    std::string out;
    read_proc(pid, name, out);
    return out;
}

// The command part of the process's ps line: its arguments joined by blanks, or the
// name in brackets for a process without arguments (kernel threads). Status as read_proc.
int proc_command(pid_t pid, std::string &command)
{
    std::string args;
    if (int r = read_proc(pid, "cmdline", args))
        return r;
    while (!args.empty() && args.back() == '\0')
        args.pop_back();
    if (args.empty()) {
        std::string comm;
        if (int r = read_proc(pid, "comm", comm))
            return r;
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        command = comm.empty() ? "" : "[" + comm + "]";
        return 0;
    }
    std::replace(args.begin(), args.end(), '\0', ' ');
    command = args;
    return 0;
}

// The process ids in /proc, ascending; false when the list cannot be read.
bool list_pids(std::vector<pid_t> &pids)
{
    pids.clear();
    DIR *d = opendir("/proc");
    if (!d)
        return false;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long v = strtol(e->d_name, &end, 10);
        if (end && *end == '\0' && v > 0)
            pids.push_back((pid_t)v);
    }
    const bool complete = errno == 0;
    closedir(d);
    std::sort(pids.begin(), pids.end());
    return complete;
}

bool under_root(const std::string &path)
{
    const std::string &root = krv_root();
    return !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// In simulation the device's processes are the ones started under this device root: they
// carry its KRV_ROOT in their environment. Processes of the host, or of another simulated
// camera on the same machine, are not the device's. 1 when it is the device's, 0 when not,
// -1 when its environment cannot be read.
int belongs_to_root(pid_t pid)
{
    if (!krv_simulation())
        return 1;
    const std::string want = "KRV_ROOT=" + krv_root();
    std::string env;
    if (int r = read_proc(pid, "environ", env))
        return r > 0 ? 0 : -1;
    size_t at = 0;
    while (at < env.size()) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, end - at, want) == 0)
            return 1;
        at = end + 1;
    }
    return 0;
}

} // namespace

int util_proc_lookup(const char *name, pid_t *found)
{
    *found = 0;
    if (!name || !*name)
        return 0;
    std::vector<pid_t> pids;
    bool unsure = !list_pids(pids);
    for (pid_t pid : pids) {
        std::string command;
        int r = proc_command(pid, command);
        if (r < 0)
            unsure = true;
        if (r || command.find(name) == std::string::npos)
            continue;
        r = belongs_to_root(pid);
        if (r > 0) {
            *found = pid;
            return 1;
        }
        if (r < 0)
            unsure = true;
    }
    return unsure ? -1 : 0;
}

pid_t util_proc_find(const char *name)
{
    pid_t pid;
    return util_proc_lookup(name, &pid) == 1 ? pid : 0;
}

bool util_proc_signal_allowed(pid_t pid)
{
    if (!krv_simulation())
        return true;
    if (belongs_to_root(pid) > 0)
        return true;
    char exe[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (under_root(exe))
            return true;
    }
    // A stand-in script: the interpreter runs it with the script's path as first argument.
    std::string args = read_proc_file(pid, "cmdline");
    std::vector<std::string> words;
    std::stringstream ss(args);
    for (std::string w; words.size() < 2 && std::getline(ss, w, '\0');)
        words.push_back(w);
    return std::any_of(words.begin(), words.end(), under_root);
}

int util_signal_from_text(const char *text)
{
    if (!text || !*text)
        return SIGTERM;
    if (*text == '-')
        ++text;
    if (isdigit((unsigned char)*text)) {
        char *end = nullptr;
        long v = strtol(text, &end, 10);
        return (*end == '\0' && v >= 0 && v < NSIG) ? (int)v : -1;
    }
    if (strncasecmp(text, "SIG", 3) == 0)
        text += 3;
    for (int s = 1; s < NSIG; ++s) {
        const char *abbrev = sigabbrev_np(s);
        if (abbrev && strcasecmp(abbrev, text) == 0)
            return s;
    }
    return -1;
}
