/*
 * Passes open, request and close calls to a codec driver or, in simulation, logs them and issues
 * no ioctl. A simulated open still opens a real node, and its descriptor is the key under which
 * requests and the close find the device name. One mutex guards that table and keeps log lines
 * whole.
 */
#include "codec_dev.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace
{

std::mutex g_mutex;
std::map<int, std::string> g_names; // simulation: descriptor -> device path

void journal(const std::string &line)
{
    std::ofstream out(krv_sim_file("codec.log"), std::ios::app);
    out << line << "\n";
}

bool sim_fails(unsigned long request)
{
    // Read again for each request, so the set of failing requests can change during a run. Base 0
    // accepts both 0x10 and 16.
    std::ifstream in(krv_sim_file("codec_fail"));
    std::string word;
    while (in >> word)
        if (std::stoul(word, nullptr, 0) == request)
            return true;
    return false;
}

} // namespace

int codec_open(const char *device)
{
    int fd = open(krv_cpath(device), O_RDWR | O_CLOEXEC);
    if (fd < 0 || !krv_simulation())
        return fd;
    std::lock_guard<std::mutex> lk(g_mutex);
    g_names[fd] = device;
    journal(std::string("open ") + device);
    return fd;
}

int codec_ioctl(int fd, unsigned long request, int32_t *value)
{
    if (!krv_simulation())
        return ioctl(fd, request, value);
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_names.find(fd);
    if (it == g_names.end())
        return -1;
    char line[160];
    snprintf(line, sizeof line, "ioctl %s 0x%lx %d", it->second.c_str(), request, value ? *value : 0);
    journal(line);
    return sim_fails(request) ? -1 : 0;
}

void codec_close(int fd)
{
    if (fd < 0)
        return;
    if (krv_simulation()) {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_names.find(fd);
        if (it != g_names.end()) {
            journal("close " + it->second);
            // Forgotten before the descriptor is closed, since the next open may get the same
            // number.
            g_names.erase(it);
        }
    }
    close(fd);
}
