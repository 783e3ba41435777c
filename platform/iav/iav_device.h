// The calls by which a program reaches the video driver, without the driver's request
// records: zindrel, which brings its own numbering of the requests, includes only this.
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstddef>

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
