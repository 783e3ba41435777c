/*
 * Routes each device call of the gadget library to the in-process driver or to the kernel. Opening
 * tries the simulated nodes first; later calls ask the simulated driver whether it owns the
 * descriptor or mapping, so no table is kept here and callers need not know which side answers.
 * The PCM name is found separately, a file taking precedence over the card number.
 */
#include "ugadget_dev.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "krv_path.h"

#include "ugadget_sim.h"

int ugd_open(const char *path, int flags)
{
    int fd = ugadget_sim::open_node(path);
    // Only ENOENT, no such simulated node, falls through to the kernel. Any other error is the
    // simulated driver's answer and keeps its errno.
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return ::open(path, flags);
}

int ugd_ioctl(int fd, unsigned long request, void *arg)
{
    if (ugadget_sim::owns(fd))
        return ugadget_sim::ioctl(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

static int wait_for(int fd, short what, int timeout_ms)
{
    struct pollfd p = {fd, what, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0)
        return r;
    return (p.revents & what) ? 1 : 0;
}

int ugd_wait_exception(int fd, int timeout_ms)
{
    if (ugadget_sim::owns(fd))
        return ugadget_sim::wait_exception(fd, timeout_ms);
    return wait_for(fd, POLLPRI, timeout_ms);
}

int ugd_wait_writable(int fd, int timeout_ms)
{
    if (ugadget_sim::owns(fd))
        return ugadget_sim::wait_writable(fd, timeout_ms);
    return wait_for(fd, POLLOUT, timeout_ms);
}

void *ugd_mmap(int fd, size_t length, off_t offset)
{
    if (ugadget_sim::owns(fd)) {
        void *p = ugadget_sim::mmap(fd, length, offset);
        // Callers can test for MAP_FAILED on both sides, as the simulated driver's null is
        // translated.
        return p ? p : MAP_FAILED;
    }
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

int ugd_munmap(void *addr, size_t length)
{
    if (ugadget_sim::owns_mapping(addr))
        return 0; // the simulated driver keeps its buffers until the next REQBUFS
    return ::munmap(addr, length);
}

int ugd_close(int fd)
{
    if (ugadget_sim::owns(fd))
        return ugadget_sim::close(fd);
    return ::close(fd);
}

// Uses the first line of the file without its line end. A missing or empty file gives the hardware
// name: card 1 becomes "plughw:1,0".
std::string ugd_pcm_name(int card)
{
    std::string sim = krv_sim_file("uac_pcm");
    if (!sim.empty()) {
        FILE *f = fopen(sim.c_str(), "r");
        if (f) {
            char line[256] = "";
            bool got = fgets(line, sizeof line, f) != nullptr;
            fclose(f);
            std::string name = got ? std::string(line) : std::string();
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            if (!name.empty())
                return name;
        }
    }
    return "plughw:" + std::to_string(card) + ",0";
}
