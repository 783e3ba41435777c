// The one way camcored sends a request to the video driver.
//
// On the product this is ioctl() on the descriptor of /dev/iav. In simulation (KRV_ROOT set)
// the device node is stood in by the regular file $KRV_ROOT/dev/iav (tools/sim/krvroot.py
// creates it; its absence makes the open fail as on a board without the driver) and the
// requests go to the in-process driver of iavsim.h. The descriptor must still be an open
// descriptor of that file: a closed one gives EBADF, any other file ENOTTY, as ioctl() would.
#pragma once
#include "iav_api.h"

// A request whose argument is a record (in, out or both): 0, or -1 with errno.
int iav_ioctl(int fd, unsigned long request, void *arg);
// A request whose argument is a value (the stream mask of START/STOP/ABORT_ENCODE, 0 for
// ENABLE_PREVIEW): 0, or -1 with errno.
int iav_ioctl(int fd, unsigned long request, unsigned long value);
