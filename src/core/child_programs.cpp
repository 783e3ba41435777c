// The programs camcored starts (the autofocus program, the web server, onvifd, the NTP
// client...) carry a mark in their environment: the process id of the camcored that started
// them. A stop ends every marked program, and a start ends those an earlier run left behind
// (a run killed outright cannot end them itself): a leftover autofocus program would hold the
// lens port, a leftover web server the web port, and the new run could start neither.
#include "core/child_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "krv_log.h"
#include "krv_path.h"

#define LOG_TAG "main"

namespace {

const char kMark[] = "KRV_CAMCORED_PID";

bool read_file(const std::string &path, std::string &out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return n == 0;
}

// The value of one NAME=value entry of a NUL-separated environment block, or null.
bool env_value(const std::string &env, const std::string &name, std::string &value)
{
    const std::string key = name + "=";
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, key.size(), key) == 0) {
            value = env.substr(at + key.size(), end - at - key.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

// State letter and parent of a process ('\0' when it is gone).
char proc_state(pid_t pid, pid_t *parent)
{
    std::string stat;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat))
        return '\0';
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 > stat.size())
        return '\0';
    char state = stat[close_paren + 2];
    if (parent)
        *parent = (pid_t)strtol(stat.c_str() + close_paren + 4, nullptr, 10);
    return state;
}

bool gone(pid_t pid)
{
    char s = proc_state(pid, nullptr);
    return s == '\0' || s == 'Z' || s == 'X';
}

std::set<pid_t> ancestors(void)
{
    std::set<pid_t> out;
    pid_t p = getppid();
    while (p > 1 && out.insert(p).second) {
        pid_t parent = 0;
        if (proc_state(p, &parent) == '\0')
            break;
        p = parent;
    }
    return out;
}

// Whether pid is a live camcored of this device root.
bool live_camcored(pid_t pid, const std::string &root_entry)
{
    if (pid <= 0 || gone(pid))
        return false;
    std::string comm, env;
    if (!read_file("/proc/" + std::to_string(pid) + "/comm", comm) || comm.rfind("camcored", 0) != 0)
        return false;
    if (root_entry.empty())
        return true;
    read_file("/proc/" + std::to_string(pid) + "/environ", env);
    std::string root;
    return env_value(env, "KRV_ROOT", root) && "KRV_ROOT=" + root == root_entry;
}

// The marked programs of this device root that are still running: all of them, or only those
// of runs other than this one that have ended.
std::vector<pid_t> marked_programs(bool earlier_only)
{
    std::vector<pid_t> out;
    const pid_t self = getpid();
    const std::set<pid_t> skip = ancestors();
    const std::string root_entry = krv_simulation() ? "KRV_ROOT=" + krv_root() : "";
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long v = strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || v <= 0)
            continue;
        const pid_t pid = (pid_t)v;
        if (pid == self || skip.count(pid) || gone(pid))
            continue;
        std::string env, mark, root;
        if (!read_file("/proc/" + std::to_string(pid) + "/environ", env) || !env_value(env, kMark, mark))
            continue;
        // In simulation only this device root's programs: another simulated camera on the
        // same machine keeps its own.
        if (!root_entry.empty() && !(env_value(env, "KRV_ROOT", root) && "KRV_ROOT=" + root == root_entry))
            continue;
        const pid_t owner = (pid_t)strtol(mark.c_str(), nullptr, 10);
        if (earlier_only && (owner == self || live_camcored(owner, root_entry)))
            continue;
        out.push_back(pid);
    }
    closedir(d);
    return out;
}

bool wait_all_gone(const std::vector<pid_t> &pids, int ms)
{
    for (int waited = 0;; waited += 20) {
        bool all = true;
        for (pid_t p : pids)
            all = all && gone(p);
        if (all)
            return true;
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string program_name(pid_t pid)
{
    std::string comm;
    read_file("/proc/" + std::to_string(pid) + "/comm", comm);
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

} // namespace

void child_programs_mark(void)
{
    setenv(kMark, std::to_string(getpid()).c_str(), 1);
}

int child_programs_end(bool earlier_only)
{
    int ended = 0;
    // A program that was forking when it was listed (a web server going into the background)
    // shows its child only at the next look: looked at again until nothing is left.
    for (int round = 0; round < 4; ++round) {
        std::vector<pid_t> pids = marked_programs(earlier_only);
        if (pids.empty())
            break;
        for (pid_t p : pids) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "ending %s (pid %d), started by %s\n", program_name(p).c_str(), (int)p,
                       earlier_only ? "an earlier run" : "this run");
            kill(p, SIGTERM);
        }
        if (!wait_all_gone(pids, 2000)) {
            for (pid_t p : pids)
                if (!gone(p)) {
                    KRV_SYSLOG(LOG_WARNING, LOG_TAG, "pid %d did not end on SIGTERM: killed\n", (int)p);
                    kill(p, SIGKILL);
                }
            wait_all_gone(pids, 2000);
        }
        ended += (int)pids.size();
    }
    return ended;
}
