/*
 * Passes HDMI requests to the driver, or in simulation answers them from the monitor's files and
 * logs the notices. Simulated descriptors come from a shared set, and a request on one not opened
 * here fails with EBADF before it is looked at.
 */
#include "krv_mw_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace {

sim_node_fds g_sim_nodes;

int sim_ioctl(int fd, unsigned long request, void *arg)
{
    if (!g_sim_nodes.has(fd)) {
        errno = EBADF;
        return -1;
    }
    switch (request) {
    case KRV_MW_REQ_GET_FORMAT:
    case KRV_MW_REQ_GET_CONNECT:
        // Only the two reading requests use the pointer, so a null one is refused here but
        // accepted by the others, as the ready notice passes 0.
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        // The format code is handed over as read, while the connection state is reduced to 0 or 1.
        if (request == KRV_MW_REQ_GET_FORMAT)
            *(int32_t *)arg = (int32_t)sim_node_read_int("hdmi/format", 0);
        else
            *(int32_t *)arg = sim_node_read_int("hdmi/connected", 0) ? 1 : 0;
        return 0;
    case KRV_MW_REQ_SET_READY:
        sim_node_event("hdmi.log", "ready");
        return 0;
    case KRV_MW_REQ_DRIVER:
        sim_node_event("hdmi.log", "request 17");
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

int krv_mw_dev_open(const char *path)
{
    if (!krv_simulation())
        return open(path, O_RDWR | O_CLOEXEC);
    return g_sim_nodes.open(path, O_RDWR);
}

int krv_mw_dev_ioctl(int fd, unsigned long request, void *arg)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

int krv_mw_dev_close(int fd)
{
    if (krv_simulation())
        return g_sim_nodes.close(fd);
    return close(fd);
}
