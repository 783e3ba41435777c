/*
 * Routes board GPIO requests to the driver, or in simulation to one small file per pin plus an
 * event log. Simulated descriptors are tracked in one shared set, so requests and watches accept
 * only those opened here. A watch has its own descriptor, separate from the device's, and must be
 * ended separately.
 */
#include "krv_gpio_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

namespace {

const uint32_t kResetButtonPin = 108;

sim_node_fds g_sim_nodes;

std::string pin_file(uint32_t pin)
{
    return "gpio/" + std::to_string(pin);
}

int sim_ioctl(int fd, unsigned long request, uint32_t *word)
{
    if (!g_sim_nodes.has(fd)) {
        errno = EBADF;
        return -1;
    }
    if (!word) {
        errno = EFAULT;
        return -1;
    }
    // The same word carries the pin in and the result out, so the pin is copied before the word is
    // overwritten.
    uint32_t pin = *word;
    switch (request) {
    // Any non-zero number in the pin's file reads as 1; without a file, pin 108 gives 1 and pin 5
    // gives 0.
    case KRV_GPIO_REQ_GET:
        *word = sim_node_read_int(pin_file(pin), pin == kResetButtonPin ? 1 : 0) ? 1 : 0;
        return 0;
    case KRV_GPIO_REQ_PREPARE:
        sim_node_event("gpio.log", std::to_string(pin) + " prepare");
        *word = 0;
        return 0;
    case KRV_GPIO_REQ_SET_HIGH:
    case KRV_GPIO_REQ_SET_LOW: {
        bool high = request == KRV_GPIO_REQ_SET_HIGH;
        sim_node_write_text(pin_file(pin), high ? "1\n" : "0\n");
        sim_node_event("gpio.log", std::to_string(pin) + (high ? " high" : " low"));
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

int krv_gpio_dev_open(const char *path)
{
    if (!krv_simulation())
        return open(path, O_RDWR | O_CLOEXEC);
    return g_sim_nodes.open(path, O_RDWR);
}

int krv_gpio_dev_ioctl(int fd, unsigned long request, uint32_t *word)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, word);
    return ioctl(fd, request, word);
}

int krv_gpio_dev_close(int fd)
{
    if (krv_simulation())
        return g_sim_nodes.close(fd);
    return close(fd);
}

int krv_gpio_dev_watch(int fd, uint32_t pin)
{
    if (!krv_simulation() || !g_sim_nodes.has(fd)) {
        // ENOTSUP tells the caller to fall back to polling, while EBADF means an unknown
        // descriptor.
        errno = krv_simulation() ? EBADF : ENOTSUP;
        return -1;
    }
    (void)pin; // the folder of the pin files is watched: a pin's file may not exist yet
    std::string folder = krv_sim_file("gpio");
    // The results are ignored because the folders usually exist already; if one cannot be made,
    // adding the watch below fails and reports it.
    mkdir(krv_sim_file("").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0)
        return -1;
    if (inotify_add_watch(in, folder.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO) < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    return in;
}

void krv_gpio_dev_watch_clear(int watch_fd)
{
    // The loop ends when the queue is empty, which works only because the watch was created
    // non-blocking; otherwise the last read would wait for the next change.
    alignas(struct inotify_event) char buf[4096];
    while (read(watch_fd, buf, sizeof buf) > 0) {
    }
}

// Accepts the -1 of a failed watch, so callers can close without checking.
void krv_gpio_dev_watch_close(int watch_fd)
{
    if (watch_fd >= 0)
        close(watch_fd);
}
