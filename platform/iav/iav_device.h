// The calls by which a program reaches the video driver (the request codes and records are
// those of iav_api.h).
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <type_traits>

// Opens and closes the device. In simulation a descriptor opened here is known to the
// stand-in, which then checks it without a system call (a mode enumeration sends over a
// million requests); descriptors opened otherwise are checked with fstat() each time.
int iav_open(const char *path, int flags);
int iav_close(int fd);

// A request whose argument is a record (in, out or both): 0, or -1 with errno.
int iav_ioctl(int fd, unsigned long request, void *arg);
// A request whose argument is a value (the stream mask of START/STOP/ABORT_ENCODE, 0 for
// ENABLE_PREVIEW): 0, or -1 with errno.
int iav_ioctl(int fd, unsigned long request, unsigned long value);
// A request with a record of `size` bytes. On the product the size goes nowhere (ioctl()
// passes only the address); in simulation the stand-in refuses (EINVAL) a record whose size
// is not the one the driver's interface gives for the request. 0: the size is not known.
int iav_ioctl_record(int fd, unsigned long request, void *arg, size_t size);

// The record's size of a typed argument: a pointer to a record or a record array (a byte
// array filled at the driver's offsets); 0 for an untyped or byte pointer, which tells no
// size.
template <typename A> constexpr size_t iav_arg_size()
{
    using D = std::remove_reference_t<A>;
    if constexpr (std::is_array_v<D>) {
        return sizeof(D);
    } else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_cv_t<std::remove_pointer_t<D>>;
        if constexpr (std::is_void_v<P> || sizeof(P) == 1)
            return 0;
        else
            return sizeof(P);
    } else {
        return 0;
    }
}

// Requests with a typed argument: records go with their size, numbers as values.
template <typename A> int iav_ioctl(int fd, unsigned long request, A &&arg)
{
    using D = std::decay_t<A>;
    if constexpr (std::is_pointer_v<D>)
        return iav_ioctl_record(fd, request, (void *)arg, iav_arg_size<A>());
    else if constexpr (std::is_null_pointer_v<D>)
        return iav_ioctl_record(fd, request, nullptr, 0);
    else
        return iav_ioctl(fd, request, (unsigned long)arg);
}

// Maps driver memory (the bitstream buffer at the address IAV_IOC_QUERY_MEMBLOCK gives):
// mmap(nullptr, length, prot, MAP_SHARED, fd, offset) on the product. In simulation the
// bitstream buffer of the stand-in, twice in a row; MAP_FAILED with errno on failure.
// Release with munmap().
void *iav_mmap(int fd, size_t length, int prot, off_t offset);

// The DSP event file (/proc/ambarella/vdsp_sync): open, poll and close. On the product these
// are the system calls. In simulation the file is a tick of the simulated DSP (every 33 ms):
// a poll reports the tick that came since the last one and consumes it, so a poll with
// timeout 0 drops a pending tick and the next one waits for the following tick.
int iav_vdsp_open(const char *path, int flags);
int iav_vdsp_poll(struct pollfd *fds, nfds_t count, int timeout_ms);
int iav_vdsp_close(int fd);
