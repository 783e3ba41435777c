#include "iav_ioctl.h"

#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "krv_path.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace {

// The identity of $KRV_ROOT/dev/iav, looked up again when the device root changes.
struct device_identity {
    std::string root;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Guards both g_identity and g_known. It is not recursive, so check_sim_descriptor() and forget()
// must be called without it held.
std::mutex g_identity_mutex;
device_identity g_identity;

// Descriptors opened through iav_open() on the device node of the current root.
struct known_fd {
    int fd = -1;
    std::string root;
};
// When all eight slots are taken, a further descriptor still works but is checked with fstat() on
// each request.
known_fd g_known[8];

// 0 when fd is an open descriptor of the simulated device node, else the errno an ioctl()
// would give.
int check_sim_descriptor(int fd)
{
    const std::string &root = krv_root();
    {
        std::lock_guard<std::mutex> lk(g_identity_mutex);
        for (const known_fd &k : g_known)
            if (k.fd == fd && fd >= 0 && k.root == root)
                return 0;
    }
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0)
        return EBADF;
    std::lock_guard<std::mutex> lk(g_identity_mutex);
    // A node that was found is kept until the root changes; a missing one is looked up again at
    // each check, so a node created later is noticed.
    if (!g_identity.exists || g_identity.root != root) {
        struct stat dev{};
        g_identity.root = root;
        g_identity.exists = stat(krv_cpath("/dev/iav"), &dev) == 0;
        g_identity.dev = dev.st_dev;
        g_identity.ino = dev.st_ino;
    }
    if (!g_identity.exists || st.st_dev != g_identity.dev || st.st_ino != g_identity.ino)
        return ENOTTY;
    return 0;
}

int request(int fd, unsigned long req, uintptr_t arg, size_t size)
{
    if (!krv_simulation())
        return ioctl(fd, req, arg);
    int err = check_sim_descriptor(fd);
    if (err) {
        errno = err;
        return -1;
    }
    return iavsim::dispatch(req, arg, size);
}

void forget(int fd)
{
    std::lock_guard<std::mutex> lk(g_identity_mutex);
    for (known_fd &k : g_known)
        if (k.fd == fd)
            k = known_fd{};
}

} // namespace

int iav_open(const char *path, int flags)
{
    int fd = open(path, flags);
    if (fd < 0 || !krv_simulation())
        return fd;
    // The number may have been closed with plain close() and reused. A stale entry would make the
    // check below succeed without looking at the file.
    forget(fd);
    if (check_sim_descriptor(fd) == 0) {
        std::lock_guard<std::mutex> lk(g_identity_mutex);
        for (known_fd &k : g_known) {
            if (k.fd < 0) {
                k.fd = fd;
                k.root = krv_root();
                break;
            }
        }
    }
    return fd;
}

int iav_close(int fd)
{
    // Forgetting comes before close(): once closed, the number can be reissued to another thread,
    // whose new entry would then be wiped.
    if (krv_simulation())
        forget(fd);
    return close(fd);
}

int iav_ioctl(int fd, unsigned long req, void *arg)
{
    return request(fd, req, reinterpret_cast<uintptr_t>(arg), 0);
}

int iav_ioctl(int fd, unsigned long req, unsigned long value)
{
    return request(fd, req, (uintptr_t)value, 0);
}

int iav_ioctl_record(int fd, unsigned long req, void *arg, size_t size)
{
    return request(fd, req, reinterpret_cast<uintptr_t>(arg), size);
}

void *iav_mmap(int fd, size_t length, int prot, off_t offset)
{
    if (!krv_simulation())
        return mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    int err = check_sim_descriptor(fd);
    if (err) {
        // mmap() reports ENODEV, not ENOTTY, for a file that cannot be mapped.
        errno = err == ENOTTY ? ENODEV : err;
        return MAP_FAILED;
    }
    bool handled = false;
    void *p = iavsim::phys_map(length, prot, offset, &handled);
    if (handled)
        return p;
    return iavsim::map_bsb(length, prot, offset);
}

namespace {

const long kDspTickNs = 33 * 1000 * 1000;

std::mutex g_vdsp_mutex;
int g_vdsp_fds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool is_vdsp(int fd)
{
    std::lock_guard<std::mutex> lk(g_vdsp_mutex);
    for (int f : g_vdsp_fds)
        if (f >= 0 && f == fd)
            return true;
    return false;
}

} // namespace

int iav_vdsp_open(const char *path, int flags)
{
    if (!krv_simulation())
        return open(path, flags);
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0)
        return -1;
    struct itimerspec t{};
    // A zero first expiry would leave the timer disarmed, whatever the interval.
    t.it_value.tv_nsec = kDspTickNs;
    t.it_interval.tv_nsec = kDspTickNs;
    timerfd_settime(fd, 0, &t, nullptr);
    std::lock_guard<std::mutex> lk(g_vdsp_mutex);
    for (int &f : g_vdsp_fds) {
        if (f < 0) {
            f = fd;
            return fd;
        }
    }
    close(fd);
    errno = EMFILE;
    return -1;
}

int iav_vdsp_poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    int n = poll(fds, count, timeout_ms);
    if (n > 0 && krv_simulation()) {
        for (nfds_t i = 0; i < count; i++) {
            if ((fds[i].revents & POLLIN) && is_vdsp(fds[i].fd)) {
                // Reading returns the expirations since the last read and resets them: after 100
                // ms without a poll, one read clears three ticks. Unread, the timer would stay
                // readable and later polls would return at once.
                uint64_t ticks = 0;
                if (read(fds[i].fd, &ticks, sizeof ticks) < 0)
                    ticks = 0;
            }
        }
    }
    return n;
}

int iav_vdsp_close(int fd)
{
    if (krv_simulation()) {
        std::lock_guard<std::mutex> lk(g_vdsp_mutex);
        for (int &f : g_vdsp_fds)
            if (f == fd)
                f = -1;
    }
    return close(fd);
}
