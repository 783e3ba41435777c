#include "krv_cmd.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char **environ;

namespace {

std::mutex g_cmdlog_mutex;

bool has_prefix(const std::string &s, const char *p)
{
    size_t n = strlen(p);
    return s.compare(0, n, p) == 0 && (s.size() == n || s[n] == '/');
}

// Folders of the device that a command line may name; they live under the root.
const char *const kDevicePrefixes[] = {"/data", "/dev", "/home", "/mnt", "/sys", "/etc", "/proc/ambarella",
                                       "/proc/umap", "/media"};
// Folders of the operating system's own tools.
const char *const kSystemPrefixes[] = {"/bin", "/sbin", "/usr", "/lib"};

bool is_device_arg(const std::string &a)
{
    for (const char *p : kDevicePrefixes)
        if (has_prefix(a, p))
            return true;
    return false;
}

bool is_executable(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void log_request(const std::string &text, const std::string &outcome)
{
    std::string file = krv_sim_file("cmd.log");
    if (file.empty())
        return;
    std::string line = text + "\t" + outcome + "\n";
    std::lock_guard<std::mutex> lk(g_cmdlog_mutex);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

std::string base_name(const std::string &p)
{
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The caller's environment, with $KRV_ROOT/bin first in PATH in simulation.
std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    std::string path_entry;
    bool have_path = false;
    for (char **e = environ; e && *e; ++e) {
        if (strncmp(*e, "PATH=", 5) == 0) {
            have_path = true;
            path_entry = *e;
            continue;
        }
        env.emplace_back(*e);
    }
    if (krv_simulation()) {
        std::string old = have_path ? path_entry.substr(5) : "";
        path_entry = "PATH=" + krv_root() + "/bin" + (have_path ? ":" + old : "");
        have_path = true;
    }
    if (have_path)
        env.push_back(path_entry);
    return env;
}

// The program file a bare name stands for, searched in the PATH of env as the shell does
// ("" when none is executable).
std::string search_path(const std::string &name, const std::vector<std::string> &env)
{
    std::string path = "/bin:/usr/bin";
    for (const auto &e : env)
        if (e.compare(0, 5, "PATH=") == 0)
            path = e.substr(5);
    for (size_t pos = 0;;) {
        size_t colon = path.find(':', pos);
        std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable(cand))
            return cand;
        if (colon == std::string::npos)
            return "";
        pos = colon + 1;
    }
}

} // namespace

std::string krv_cmd_map_arg(const std::string &arg)
{
    return is_device_arg(arg) ? krv_path(arg) : arg;
}

std::string krv_cmd_text(const std::vector<std::string> &argv)
{
    std::string t;
    for (const auto &a : argv) {
        if (!t.empty())
            t += ' ';
        t += a;
    }
    return t;
}

std::string krv_cmd_resolve(const std::string &argv0)
{
    if (argv0.empty())
        return "";
    if (!krv_simulation()) {
        // The product: a bare name is found through PATH by execvp.
        return argv0;
    }
    bool system_tool = argv0.find('/') == std::string::npos;
    for (const char *p : kSystemPrefixes)
        if (has_prefix(argv0, p))
            system_tool = true;
    std::string prog;
    if (system_tool)
        prog = krv_root() + "/bin/" + base_name(argv0);
    else if (argv0[0] == '/')
        prog = krv_path(argv0);
    else
        return ""; // relative paths are resolved against cwd by the caller's opt.cwd
    return is_executable(prog) ? prog : "";
}

namespace {

// A program started in a session of its own and left to run: the intermediate child ends at
// once, so the program is reparented and never becomes the caller's zombie. 0 once started.
pid_t spawn_detached(const std::string &prog, std::vector<char *> &cargv, std::vector<char *> &cenv,
                     const std::string &cwd, const std::string &out_path)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    if (fork() != 0)
        _exit(0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(127);
    if (!out_path.empty()) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2(fd, 1);
    }
    close_range(3, ~0U, 0);
    execve(prog.c_str(), cargv.data(), cenv.data());
    _exit(127);
}

} // namespace

int krv_cmd_run(const std::vector<std::string> &argv, const krv_cmd_opt &opt)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    const std::string text = krv_cmd_text(argv);

    std::string cwd = opt.cwd ? krv_path(opt.cwd) : "";
    std::string prog;
    if (argv[0].rfind("./", 0) == 0 && !cwd.empty()) {
        // "cd /home/lighttpd/sbin && ./lighttpd": a program of the device's own folder.
        prog = cwd + "/" + argv[0].substr(2);
        if (!is_executable(prog))
            prog.clear();
    } else {
        prog = krv_cmd_resolve(argv[0]);
    }
    if (prog.empty()) {
        log_request(text, "not run");
        krv_syslog(LOG_WARNING, "command not run (not available here): %s", text.c_str());
        return -1;
    }

    std::vector<std::string> args;
    args.reserve(argv.size());
    args.push_back(argv[0]);
    for (size_t i = 1; i < argv.size(); ++i)
        args.push_back(krv_cmd_map_arg(argv[i]));
    std::vector<char *> cargv;
    for (auto &a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // The child's environment and program path are built here, before fork: between fork and
    // exec a many-threaded process may only make async-signal-safe calls (setenv, malloc or a
    // PATH search could wait for a lock some other thread held at the fork).
    std::vector<std::string> env = child_environment();
    std::vector<char *> cenv;
    cenv.reserve(env.size() + 1);
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (prog.find('/') == std::string::npos) {
        prog = search_path(prog, env);
        if (prog.empty()) {
            log_request(text, "not run");
            krv_syslog(LOG_WARNING, "command not run (not found): %s", text.c_str());
            return -1;
        }
    }
    std::string out_path = opt.stdout_path ? krv_path(opt.stdout_path) : "";

    int pipefd[2] = {-1, -1};
    if (opt.output && !opt.background && pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;

    // Standard input from the caller's bytes: a socket pair rather than a pipe, so that a
    // program that ends without reading them cannot end the caller with SIGPIPE.
    int insock[2] = {-1, -1};
    if (opt.input && !opt.background && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, insock) != 0) {
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        return -1;
    }

    const bool detach = opt.background && !opt.pid_out;
    pid_t pid = detach ? spawn_detached(prog, cargv, cenv, cwd, out_path) : -1;
    int spawn_error = 0;
    if (!detach) {
        // posix_spawn shares the caller's memory until the exec instead of copying its page
        // tables as fork does: a large process (and one built with a sanitizer most of all)
        // that runs commands often would otherwise stall every thread on copy-on-write faults.
        if (insock[1] >= 0)
            shutdown(insock[1], SHUT_WR);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (insock[1] >= 0)
            posix_spawn_file_actions_adddup2(&fa, insock[1], 0);
        if (pipefd[1] >= 0)
            posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        else if (!out_path.empty())
            posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Serial lines, sockets and device descriptors of the caller stay with the caller.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        spawn_error = posix_spawn(&pid, prog.c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (spawn_error != 0)
            pid = -1;
    }
    if (pid < 0) {
        for (int fd : {pipefd[0], pipefd[1], insock[0], insock[1]})
            if (fd >= 0)
                close(fd);
        if (detach || spawn_error == EAGAIN || spawn_error == ENOMEM) {
            log_request(text, "not run: fork failed");
            return -1;
        }
        // The program could not be started (no such folder, not executable): what a shell
        // reports for it.
        log_request(text, "ran 127");
        return 127;
    }

    if (insock[0] >= 0) {
        close(insock[1]);
        const std::string &in = *opt.input;
        for (size_t done = 0; done < in.size();) {
            ssize_t n = send(insock[0], in.data() + done, in.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the program stopped reading
            done += (size_t)n;
        }
        close(insock[0]);
    }

    if (opt.background) {
        if (detach) {
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
        if (opt.pid_out)
            *opt.pid_out = pid;
        log_request(text, "started");
        return 0;
    }

    if (pipefd[1] >= 0) {
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                opt.output->append(buf, (size_t)n);
        close(pipefd[0]);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            log_request(text, "ran: lost");
            return -1;
        }
    }
    int rc = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    log_request(text, "ran " + std::to_string(rc));
    return rc;
}
