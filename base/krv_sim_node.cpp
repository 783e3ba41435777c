/*
 * Gives simulated device code its files under the device root: timestamped event logs, number
 * files with a fallback, texts replaced whole, and nodes opened as regular files. The descriptor
 * set remembers what its guarded open handed out. The watch groups files by folder; a version
 * query drains the queued inotify events, renews lost watches and returns a counter that callers
 * compare with their last one.
 */
#include "krv_sim_node.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

void sim_node_event(const char *log, const std::string &what)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%ld.%06ld ", (long)ts.tv_sec, ts.tv_nsec / 1000);
    std::string line = stamp + what + "\n";
    int fd = open(krv_sim_file(log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // A single write on an O_APPEND descriptor keeps the line in one piece when several threads or
    // processes log at once.
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

int sim_node_open(const char *path, int flags)
{
    const std::string &root = krv_root();
    std::string p = path ? path : "";
    // The slash belongs to the comparison: with root /tmp/r, /tmp/r/dev/x passes but /tmp/r2/x
    // gets EPERM.
    if (p.compare(0, root.size() + 1, root + "/") != 0) {
        errno = EPERM;
        return -1;
    }
    // Just the access mode is passed on, so a caller's O_CREAT or O_TRUNC neither creates nor
    // empties a node.
    int fd = open(p.c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

long sim_node_read_int(const std::string &name, long fallback)
{
    FILE *f = fopen(krv_sim_file(name).c_str(), "r");
    if (!f)
        return fallback;
    long v = 0;
    if (fscanf(f, "%ld", &v) != 1)
        v = fallback;
    fclose(f);
    return v;
}

int sim_node_write_text(const std::string &name, const std::string &text)
{
    std::string file = krv_sim_file(name);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // Kept in the target's folder so that rename swaps it in atomically; the thread id keeps
    // concurrent writers off each other's temporary file.
    std::string tmp = file + ".tmp." + std::to_string(gettid());
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return -1;
    bool ok = fputs(text.c_str(), f) >= 0;
    // fclose stands first so it runs even after a failed fputs; its flush may be where a full disk
    // shows.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int sim_node_fds::open(const char *path, int flags)
{
    int fd = sim_node_open(path, flags);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lk(mutex_);
        fds_.insert(fd);
    }
    return fd;
}

bool sim_node_fds::has(int fd)
{
    std::lock_guard<std::mutex> lk(mutex_);
    return fds_.count(fd) != 0;
}

int sim_node_fds::close(int fd)
{
    {
        // Forgotten before closing: a closed number can be reused at once by another thread's
        // open, and erasing it afterwards would drop that new node.
        std::lock_guard<std::mutex> lk(mutex_);
        fds_.erase(fd);
    }
    return ::close(fd);
}

sim_file_watch::~sim_file_watch()
{
    stop();
}

void sim_file_watch::stop()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    for (folder &f : folders_)
        f.wd = -1;
}

void sim_file_watch::watch(const std::vector<std::string> &files)
{
    std::lock_guard<std::mutex> lk(mutex_);
    stop();
    folders_.clear();
    for (const std::string &file : files) {
        size_t slash = file.rfind('/');
        // "/a/b" gives folder "/a" and name "b", "/b" gives "/", and a bare "b" gives ".".
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
        std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        auto it = std::find_if(folders_.begin(), folders_.end(), [&](const folder &f) { return f.path == dir; });
        if (it == folders_.end())
            it = folders_.insert(folders_.end(), folder{dir, {}, -1});
        it->names.insert(name);
    }
    // Anything learned about the former set of files is now out of date.
    version_++;
}

unsigned long sim_file_watch::version()
{
    // Writes to a file's contents are not among these, but sim_node_write_text still counts, since
    // its rename raises IN_MOVED_TO.
    const uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    std::lock_guard<std::mutex> lk(mutex_);
    bool changed = false;
    if (fd_ >= 0) {
        alignas(struct inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const struct inotify_event *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
                at += (ssize_t)(sizeof *ev + ev->len);
                auto it = std::find_if(folders_.begin(), folders_.end(), [&](const folder &f) { return f.wd == ev->wd; });
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW) || it == folders_.end()) {
                    // The folder went away or moved, or events were lost: the folders are
                    // watched again by path.
                    changed = true;
                    if (it != folders_.end()) {
                        inotify_rm_watch(fd_, it->wd);
                        it->wd = -1;
                    }
                } else if (ev->len && it->names.count(ev->name)) {
                    changed = true;
                }
            }
        }
    }
    bool blind = false;
    for (folder &f : folders_) {
        if (f.wd >= 0)
            continue;
        // A folder that cannot be watched keeps wd -1, so each call tries it again and raises the
        // version until it succeeds.
        if (fd_ < 0)
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        f.wd = fd_ < 0 ? -1 : inotify_add_watch(fd_, f.path.c_str(), kChanges | IN_ONLYDIR);
        // What was learned before the watch began may be out of date.
        changed = true;
        blind = blind || f.wd < 0;
    }
    if (changed || blind)
        version_++;
    return version_;
}
