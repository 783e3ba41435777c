/*
 * Passes open, ioctl and close on to the system, or in simulation plays the driver by logging each
 * request. Simulated descriptors come from g_sim_fds, and a request on one it does not know ends
 * with EBADF before sim_ioctl sees it.
 */
#include "nfc_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

sim_node_fds g_sim_fds;

int sim_ioctl(unsigned long request, void *arg)
{
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    char line[192];
    if (request == NFC_REQ_STREAM0_FRAME || request == NFC_REQ_STREAM1_FRAME) {
        nfc_frame_record rec;
        memcpy(&rec, arg, sizeof rec);
        // 32 bytes take 64 digits, plus the terminator.
        char hex[65];
        const uint8_t *b = (const uint8_t *)arg;
        for (int i = 0; i < 32; i++)
            snprintf(hex + 2 * i, 3, "%02x", b[i]);
        snprintf(line, sizeof line, "req=%lu size=%u offset=%u mjpeg=%u record=%s", request, rec.size,
                 rec.offset, rec.mjpeg, hex);
    } else if (request == NFC_REQ_PACKET_SIZE || (request >= NFC_REQ_FORMAT && request <= NFC_REQ_FPS_OTHER &&
                                                  request != 33)) {
        // Of the numbers 30 to 35 only 33 does not come here; it ends in ENOTTY below and leaves
        // no log line.
        uint32_t v;
        memcpy(&v, arg, sizeof v);
        snprintf(line, sizeof line, "req=%lu value=0x%08x", request, v);
    } else {
        errno = ENOTTY;
        return -1;
    }
    // Logged before the failure knob is read, so a request made to fail still appears in the log.
    sim_node_event("nfc.log", line);
    if (sim_node_read_int("nfc.fail", -1) == (long)request) {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

int nfc_dev_open(const char *path)
{
    if (krv_simulation())
        return g_sim_fds.open(path, O_RDWR);
    return open(path, O_RDWR | O_CLOEXEC);
}

int nfc_dev_ioctl(int fd, unsigned long request, void *arg)
{
    if (krv_simulation()) {
        if (!g_sim_fds.has(fd)) {
            errno = EBADF;
            return -1;
        }
        return sim_ioctl(request, arg);
    }
    return ioctl(fd, request, arg);
}

int nfc_dev_close(int fd)
{
    if (krv_simulation())
        return g_sim_fds.close(fd);
    return close(fd);
}
