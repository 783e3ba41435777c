/*
 * Gives watchdog callers one interface that goes either to the real device or to a file-based
 * simulation. Each public function asks krv_simulation() and then makes the system call or runs
 * its sim_ counterpart. The simulation keeps a timeout for each open descriptor, reads its
 * settings from files and logs what was done.
 */
#include "wdt_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace {

const int kSimDefaultTimeout = 60;

std::mutex g_sim_mutex;
// An entry lives from sim_open() to sim_close(); a descriptor without one gets EBADF.
std::map<int, int> g_sim_timeouts; // open simulated descriptors and their timeout

void sim_event(const std::string &what)
{
    std::string file = krv_sim_file("watchdog.log");
    if (file.empty())
        return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char line[96];
    // Nanoseconds are cut to microseconds and padded: 1500000 ns prints as .001500.
    int n = snprintf(line, sizeof line, "%ld.%06ld %s\n", (long)ts.tv_sec, ts.tv_nsec / 1000, what.c_str());
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, n > 0 ? (size_t)n : 0);
    (void)w;
    close(fd);
}

// Read again on every use, so a test can change the limit while the device is open. A missing
// file, no number or a value below 1 gives 60.
int sim_max_timeout()
{
    FILE *f = fopen(krv_sim_file("watchdog.max_timeout").c_str(), "r");
    if (!f)
        return kSimDefaultTimeout;
    int v = 0;
    if (fscanf(f, "%d", &v) != 1 || v < 1)
        v = kSimDefaultTimeout;
    fclose(f);
    return v;
}

bool sim_exists(const char *name)
{
    struct stat st{};
    return stat(krv_sim_file(name).c_str(), &st) == 0;
}

// The device node of the simulation must be a regular file under the device root, so a
// test can never reach a real watchdog.
int sim_open(const char *path)
{
    int fd = sim_node_open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    int max = sim_max_timeout();
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // The starting timeout is 60 unless the limit is lower: a limit of 30 starts at 30.
    g_sim_timeouts[fd] = max < kSimDefaultTimeout ? max : kSimDefaultTimeout;
    sim_event("open");
    return fd;
}

int sim_ioctl(int fd, unsigned long request, int *arg)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_timeouts.find(fd);
    if (it == g_sim_timeouts.end()) {
        errno = EBADF;
        return -1;
    }
    // Only the keep-alive works without an argument; the other requests would dereference the null
    // pointer.
    if (request != WDIOC_KEEPALIVE && !arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case WDIOC_GETTIMEOUT:
        *arg = it->second;
        return 0;
    case WDIOC_SETTIMEOUT: {
        if (*arg < 1) {
            errno = EINVAL;
            return -1;
        }
        int max = sim_max_timeout();
        // A wish of 90 with a limit of 60 sets 60, and the caller reads 60 back through arg.
        it->second = *arg > max ? max : *arg;
        *arg = it->second;
        sim_event("timeout=" + std::to_string(it->second));
        return 0;
    }
    case WDIOC_KEEPALIVE:
        if (sim_exists("watchdog.fail_keepalive")) {
            errno = EIO;
            return -1;
        }
        sim_event("keepalive");
        return 0;
    case WDIOC_SETOPTIONS:
        // If both option bits are set, disabling wins.
        if (*arg & WDIOS_DISABLECARD) {
            sim_event("disablecard");
            return 0;
        }
        if (*arg & WDIOS_ENABLECARD) {
            sim_event("enablecard");
            return 0;
        }
        errno = EINVAL;
        return -1;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int sim_close(int fd)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // Erasing first means a second close fails with EBADF and never reaches close(), where the
    // number might already belong to another file.
    if (g_sim_timeouts.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    sim_event("close");
    return close(fd);
}

} // namespace

int wdt_dev_open(const char *path)
{
    if (krv_simulation())
        return sim_open(path);
    return open(path, O_WRONLY | O_CLOEXEC);
}

int wdt_dev_ioctl(int fd, unsigned long request, int *arg)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

int wdt_dev_close(int fd)
{
    if (krv_simulation())
        return sim_close(fd);
    return close(fd);
}
