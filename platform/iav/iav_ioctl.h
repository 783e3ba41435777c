// The one way camcored sends a request to the video driver.
//
// On the product this is ioctl() on the descriptor of /dev/iav. In simulation (KRV_ROOT set)
// the device node is stood in by the regular file $KRV_ROOT/dev/iav (tools/sim/krvroot.py
// creates it; its absence makes the open fail as on a board without the driver) and the
// requests go to the in-process driver of iavsim.h. The descriptor must still be an open
// descriptor of that file: a closed one gives EBADF, any other file ENOTTY, as ioctl() would.
#pragma once
#include "iav_api.h"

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
