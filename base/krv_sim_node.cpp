#include "krv_sim_node.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

int sim_node_open(const char *path, int flags)
{
    const std::string &root = krv_root();
    std::string p = path ? path : "";
    if (p.compare(0, root.size() + 1, root + "/") != 0) {
        errno = EPERM;
        return -1;
    }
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
    std::string tmp = file + ".tmp." + std::to_string(gettid());
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return -1;
    bool ok = fputs(text.c_str(), f) >= 0;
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
        std::lock_guard<std::mutex> lk(mutex_);
        fds_.erase(fd);
    }
    return ::close(fd);
}
