/*
 * Answers the OTP requests from a regular file in simulation and hands them to the real ioctl
 * otherwise. The helpers return 0 or an error number, and otp_ioctl alone turns that into -1 with
 * errno.
 */
#include "otp_dev.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

off_t slot_offset(uint32_t slot)
{
    // Slot 5, the last, starts at 16 + 5 * 32 = 176 and ends at 208.
    return OTP_UNIQUE_ID_SIZE + (off_t)slot * OTP_USR_SLOT_SIZE;
}

// Reads len bytes at off; what lies past the end of the file reads as zero.
int sim_read(int fd, void *buf, size_t len, off_t off)
{
    // Cleared first, because a short pread leaves the rest of the buffer as it was.
    memset(buf, 0, len);
    ssize_t n = pread(fd, buf, len, off);
    return n < 0 ? errno : 0;
}

int sim_write(int fd, const void *buf, size_t len, off_t off)
{
    ssize_t n = pwrite(fd, buf, len, off);
    if (n < 0)
        return errno;
    return (size_t)n == len ? 0 : EIO;
}

int sim_request(int fd, unsigned long request, void *arg)
{
    if (!arg)
        return EFAULT;
    switch (request) {
    case OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID:
        return sim_read(fd, static_cast<otp_unique_id *>(arg)->id, OTP_UNIQUE_ID_SIZE, 0);
    case OTP_IOC_QUERY_USR_SLOT_G0: {
        otp_usr_slot *s = static_cast<otp_usr_slot *>(arg);
        // Only the low byte selects the slot; the higher bits are ignored on a read.
        uint32_t slot = s->word & 0xFF;
        if (slot >= OTP_USR_SLOTS)
            return EINVAL;
        return sim_read(fd, s->data, OTP_USR_SLOT_SIZE, slot_offset(slot));
    }
    case OTP_IOC_WRITE_USR_SLOT_G0: {
        const otp_usr_slot *s = static_cast<const otp_usr_slot *>(arg);
        uint32_t slot = s->word & 0xFF;
        // Both program bits are required: the word 0x602 writes slot 2, while 0x202 is refused.
        if (slot >= OTP_USR_SLOTS || (s->word & OTP_USR_SLOT_PROGRAM_BITS) != OTP_USR_SLOT_PROGRAM_BITS)
            return EINVAL;
        return sim_write(fd, s->data, OTP_USR_SLOT_SIZE, slot_offset(slot));
    }
    default:
        return ENOTTY;
    }
}

} // namespace

int otp_ioctl(int fd, unsigned long request, void *arg)
{
    if (!krv_simulation())
        return ioctl(fd, request, arg);
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        errno = EBADF;
        return -1;
    }
    int err = sim_request(fd, request, arg);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}
