#include "krv_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Never destroyed: threads still map paths while the process leaves through exit().
std::mutex &root_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}
std::string &root_string()
{
    static std::string *s = new std::string;
    return *s;
}
bool g_root_read = false;
unsigned long g_root_generation = 0; // counts krv_path_reset() calls

void read_root_locked()
{
    const char *r = getenv("KRV_ROOT");
    root_string() = (r && *r) ? r : "";
    while (root_string().size() > 1 && root_string().back() == '/')
        root_string().pop_back();
    g_root_read = true;
}

bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The calling thread's copy of the root, and which setting of the root it is.
const std::string &root_copy(unsigned long &generation)
{
    thread_local std::string copy;
    std::lock_guard<std::mutex> lk(root_mutex());
    if (!g_root_read)
        read_root_locked();
    if (copy != root_string())
        copy = root_string();
    generation = g_root_generation;
    return copy;
}

} // namespace

// Each thread reads its own copy, taken under the lock: tests set a new root
// (krv_path_reset) while threads they started still map paths. The reference stays valid in
// the calling thread; its value is the root as of that thread's latest call.
const std::string &krv_root()
{
    unsigned long generation;
    return root_copy(generation);
}

void krv_path_reset()
{
    std::lock_guard<std::mutex> lk(root_mutex());
    read_root_locked();
    g_root_generation++;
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
    const std::string root = krv_root();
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

// The folder is made by each thread's first call for a root (a root set again by
// krv_path_reset() counts as new), not on every call: the stand-ins name their files here on
// every request.
std::string krv_sim_file(const std::string &name)
{
    thread_local std::string made_root;
    thread_local unsigned long made_generation = 0;
    unsigned long generation;
    const std::string &root = root_copy(generation);
    if (root.empty())
        return "";
    std::string dir = root + "/sim";
    if (made_root != root || made_generation != generation) {
        mkdir(dir.c_str(), 0755);
        made_root = root;
        made_generation = generation;
    }
    return dir + "/" + name;
}

// The host's namespace cannot always be read directly (pid 1 may be out of reach), so the
// ancestors are asked instead: when one of them that we can read lives in another network
// namespace, ours was made for us. When none can tell, the answer is no: callers then refuse
// to change interfaces, which is the safe side.
bool krv_in_private_netns()
{
    // The kernel's initial network namespace always has this inode number.
    static const ino_t kInitNetInode = 0xEFFFFFF9;
    struct stat self{};
    if (stat("/proc/self/ns/net", &self) != 0 || self.st_ino == kInitNetInode)
        return false;
    pid_t pid = getppid();
    for (int depth = 0; pid > 0 && depth < 64; ++depth) {
        std::string dir = "/proc/" + std::to_string(pid);
        struct stat ns{};
        if (stat((dir + "/ns/net").c_str(), &ns) == 0 && (ns.st_ino != self.st_ino || ns.st_dev != self.st_dev))
            return true;
        if (pid == 1)
            break;
        // The parent's pid is the fourth field of /proc/<pid>/stat, after the name in parentheses.
        FILE *f = fopen((dir + "/stat").c_str(), "r");
        if (!f)
            break;
        char buf[512];
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        const char *close_paren = strrchr(buf, ')');
        int ppid = 0;
        if (!close_paren || sscanf(close_paren + 1, " %*c %d", &ppid) != 1)
            break;
        pid = ppid;
    }
    return false;
}

bool krv_exists(const char *device_path)
{
    return access(krv_cpath(device_path), F_OK) == 0;
}

int krv_touch(const char *device_path)
{
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}
