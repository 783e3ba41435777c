#include "krv_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_root_mutex;
std::string g_root;
bool g_root_read = false;

void read_root_locked()
{
    const char *r = getenv("KRV_ROOT");
    g_root = (r && *r) ? r : "";
    while (g_root.size() > 1 && g_root.back() == '/')
        g_root.pop_back();
    g_root_read = true;
}

bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

const std::string &krv_root()
{
    std::lock_guard<std::mutex> lk(g_root_mutex);
    if (!g_root_read)
        read_root_locked();
    return g_root;
}

void krv_path_reset()
{
    std::lock_guard<std::mutex> lk(g_root_mutex);
    read_root_locked();
}

bool krv_simulation()
{
    return !krv_root().empty();
}

bool krv_is_device_path(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // The kernel's own /proc is real in every namespace; the SoC driver's entries are not.
    if (starts_with(path, "/proc/") || path == "/proc")
        return starts_with(path, "/proc/ambarella") || starts_with(path, "/proc/umap");
    return true;
}

std::string krv_path(const std::string &path)
{
    const std::string &root = krv_root();
    if (root.empty() || !krv_is_device_path(path))
        return path;
    if (starts_with(path, root.c_str()) && (path.size() == root.size() || path[root.size()] == '/'))
        return path; // already mapped
    return root + path;
}

const char *krv_cpath(const char *path)
{
    thread_local std::string ring[8];
    thread_local unsigned next = 0;
    std::string &slot = ring[next++ % 8];
    slot = krv_path(path ? path : "");
    return slot.c_str();
}

std::string krv_sim_file(const std::string &name)
{
    const std::string &root = krv_root();
    if (root.empty())
        return "";
    std::string dir = root + "/sim";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

bool krv_in_private_netns()
{
    // The kernel's initial network namespace always has this inode number; checked first
    // because /proc/1/ns/net may be unreadable (no ptrace access to pid 1), which would
    // otherwise pass for a namespace of our own.
    static const ino_t kInitNetInode = 0xEFFFFFF9;
    struct stat self{}, init{};
    if (stat("/proc/self/ns/net", &self) != 0)
        return false;
    if (self.st_ino == kInitNetInode)
        return false;
    if (stat("/proc/1/ns/net", &init) != 0)
        return true; // pid 1 is not visible: we are not in the host's pid space either
    return self.st_ino != init.st_ino || self.st_dev != init.st_dev;
}
