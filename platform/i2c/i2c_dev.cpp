#include "i2c_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"
#include "oled_panel_model.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kOledAddress = 0x3C;

std::mutex g_sim_mutex;
std::map<int, int> g_sim_bound; // open simulated descriptors and their slave address (-1 none)

// What the bus knows of the device root's files: the knobs and the node files opened so far
// (a descriptor each, or -1 and the open's errno), kept while none of these files is created,
// removed or renamed. The panel driver opens the bus for every transaction it sends.
struct sim_files {
    std::string root;
    std::vector<std::string> watched;
    sim_file_watch watch;
    unsigned long version = 0;
    long long checked_ms = 0; // when the watch was last asked
    bool trace = false;
    bool absent = false;
    std::map<std::pair<std::string, int>, std::pair<int, int>> nodes;
};

bool sim_knob(const char *name)
{
    struct stat st{};
    return stat(krv_sim_file(name).c_str(), &st) == 0;
}

long long coarse_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The files as they are now, with `node` (a path, or null) among those watched; the caller
// holds g_sim_mutex. An open asks the watch every time, so a change made before it is always
// seen; a write on an open descriptor (right after the open, as the driver sends) only when
// the last look is older than 50 ms. Never destroyed: threads still use the bus while the
// process leaves through exit().
sim_files &current_files(const char *node, bool on_open)
{
    static sim_files *files = new sim_files;
    sim_files &f = *files;
    const std::string &root = krv_root();
    bool rewatch = false;
    if (f.root != root) {
        f.root = root;
        f.watched = {krv_sim_file("i2c.trace"), krv_sim_file("oled.absent")};
        rewatch = true;
    }
    if (node && std::find(f.watched.begin(), f.watched.end(), node) == f.watched.end()) {
        f.watched.push_back(node);
        rewatch = true;
    }
    if (rewatch)
        f.watch.watch(f.watched);
    long long now = coarse_ms();
    if (!rewatch && !on_open && now - f.checked_ms < 50)
        return f;
    f.checked_ms = now;
    unsigned long v = f.watch.version();
    if (v != f.version) {
        f.version = v;
        for (auto &n : f.nodes)
            if (n.second.first >= 0)
                close(n.second.first);
        f.nodes.clear();
        f.trace = sim_knob("i2c.trace");
        f.absent = sim_knob("oled.absent");
    }
    return f;
}

int sim_open(const char *path, int flags)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    const std::string p = path ? path : "";
    const std::string &root = krv_root();
    if (p.compare(0, root.size() + 1, root + "/") != 0)
        return sim_node_open(p.c_str(), flags & O_ACCMODE); // refused: nothing to keep
    sim_files &f = current_files(p.c_str(), true);
    auto key = std::make_pair(p, flags & O_ACCMODE);
    auto it = f.nodes.find(key);
    if (it == f.nodes.end()) {
        int node = sim_node_open(p.c_str(), flags & O_ACCMODE);
        it = f.nodes.emplace(key, std::make_pair(node, node < 0 ? errno : 0)).first;
    }
    if (it->second.first < 0) {
        errno = it->second.second;
        return -1;
    }
    // Each open gets a descriptor of its own, as a device node gives.
    int fd = fcntl(it->second.first, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    g_sim_bound[fd] = -1;
    return fd;
}

int sim_ioctl(int fd, unsigned long request, unsigned long arg)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_bound.find(fd);
    if (it == g_sim_bound.end()) {
        errno = EBADF;
        return -1;
    }
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE) {
        errno = ENOTTY;
        return -1;
    }
    if (arg > 0x7F) {
        errno = EINVAL;
        return -1;
    }
    it->second = (int)arg;
    return 0;
}

void sim_trace(int addr, const uint8_t *bytes, size_t len)
{
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", addr & 0xFF);
    std::string line = hex;
    for (size_t i = 0; i < len; i++) {
        snprintf(hex, sizeof hex, " %02x", bytes[i]);
        line += hex;
    }
    line += "\n";
    int fd = open(krv_sim_file("i2c.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

ssize_t sim_write(int fd, const void *buf, size_t len)
{
    int addr;
    bool trace, absent;
    {
        std::lock_guard<std::mutex> lk(g_sim_mutex);
        auto it = g_sim_bound.find(fd);
        if (it == g_sim_bound.end()) {
            errno = EBADF;
            return -1;
        }
        addr = it->second;
        sim_files &f = current_files(nullptr, false);
        trace = f.trace;
        absent = f.absent;
    }
    if (trace)
        sim_trace(addr, static_cast<const uint8_t *>(buf), len);
    if (addr != kOledAddress || absent) {
        errno = EREMOTEIO; // nobody acknowledges the address
        return -1;
    }
    oled_model_write(static_cast<const uint8_t *>(buf), len);
    return (ssize_t)len;
}

int sim_close(int fd)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    if (g_sim_bound.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return close(fd);
}

} // namespace

int i2c_dev_open(const char *path, int flags)
{
    if (krv_simulation())
        return sim_open(path, flags);
    return open(path, flags | O_CLOEXEC);
}

int i2c_dev_ioctl(int fd, unsigned long request, unsigned long arg)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

ssize_t i2c_dev_write(int fd, const void *buf, size_t len)
{
    if (krv_simulation())
        return sim_write(fd, buf, len);
    return write(fd, buf, len);
}

int i2c_dev_close(int fd)
{
    if (krv_simulation())
        return sim_close(fd);
    return close(fd);
}
