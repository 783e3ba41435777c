#include "util_common_high_cmd.h"

#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

std::string read_proc_file(pid_t pid, const char *name)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The command part of the process's ps line: its arguments joined by blanks, or the
// name in brackets for a process without arguments (kernel threads).
std::string proc_command(pid_t pid)
{
    std::string args = read_proc_file(pid, "cmdline");
    while (!args.empty() && args.back() == '\0')
        args.pop_back();
    if (args.empty()) {
        std::string comm = read_proc_file(pid, "comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        return comm.empty() ? "" : "[" + comm + "]";
    }
    std::replace(args.begin(), args.end(), '\0', ' ');
    return args;
}

std::vector<pid_t> list_pids()
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long v = strtol(e->d_name, &end, 10);
        if (end && *end == '\0' && v > 0)
            pids.push_back((pid_t)v);
    }
    closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool under_root(const std::string &path)
{
    const std::string &root = krv_root();
    return !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// In simulation the device's processes are the ones started under this device root: they
// carry its KRV_ROOT in their environment. Processes of the host, or of another simulated
// camera on the same machine, are not the device's.
bool belongs_to_root(pid_t pid)
{
    if (!krv_simulation())
        return true;
    const std::string want = "KRV_ROOT=" + krv_root();
    std::string env = read_proc_file(pid, "environ");
    size_t at = 0;
    while (at < env.size()) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, end - at, want) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

pid_t util_proc_find(const char *name)
{
    if (!name || !*name)
        return 0;
    for (pid_t pid : list_pids())
        if (proc_command(pid).find(name) != std::string::npos && belongs_to_root(pid))
            return pid;
    return 0;
}

bool util_proc_signal_allowed(pid_t pid)
{
    if (!krv_simulation())
        return true;
    if (belongs_to_root(pid))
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
