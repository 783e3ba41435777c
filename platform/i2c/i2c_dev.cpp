#include "i2c_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"
#include "oled_panel_model.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

const int kOledAddress = 0x3C;

std::mutex g_sim_mutex;
std::map<int, int> g_sim_bound; // open simulated descriptors and their slave address (-1 none)

int sim_open(const char *path, int flags)
{
    int fd = sim_node_open(path, (flags & O_ACCMODE));
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> lk(g_sim_mutex);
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

bool sim_knob(const char *name)
{
    struct stat st{};
    return stat(krv_sim_file(name).c_str(), &st) == 0;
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
    {
        std::lock_guard<std::mutex> lk(g_sim_mutex);
        auto it = g_sim_bound.find(fd);
        if (it == g_sim_bound.end()) {
            errno = EBADF;
            return -1;
        }
        addr = it->second;
    }
    if (sim_knob("i2c.trace"))
        sim_trace(addr, static_cast<const uint8_t *>(buf), len);
    if (addr != kOledAddress || sim_knob("oled.absent")) {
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
