// The HDMI EDID device /dev/krv_mw.
//
// On the product these are open(), ioctl() and close() on the device, whose driver raises
// SIGIO at the descriptor's owner when the monitor changes. In simulation the device node is
// the regular file $KRV_ROOT/dev/krv_mw (absent: the open fails) and the monitor is files:
//   $KRV_ROOT/sim/hdmi/format     the EDID format code request 16 reports (0 when absent)
//   $KRV_ROOT/sim/hdmi/connected  1 while a sink is connected (0 when absent)
//   $KRV_ROOT/sim/hdmi.log        "<seconds since the epoch, 6 decimals> ready" for every
//                                 output-ready notice, "request 17" for the driver's own request
// The simulated driver raises no SIGIO.
#pragma once
#include <cstdint>

enum {
    KRV_MW_REQ_GET_FORMAT = 16,  // arg: int32 *, receives the EDID format code
    KRV_MW_REQ_DRIVER = 17,      // arg: the caller's pointer; meaning defined by the driver
    KRV_MW_REQ_SET_READY = 18,   // arg: the value 0; the output has been (re)initialised
    KRV_MW_REQ_GET_CONNECT = 19, // arg: int32 *, receives 1 while a sink is connected
};

// Opens the device (a mapped device path) read-write: a descriptor, or -1 with errno.
int krv_mw_dev_open(const char *path);

// One request: 0, or -1 with errno (ENOTTY for an unknown request).
int krv_mw_dev_ioctl(int fd, unsigned long request, void *arg);

// Closes a descriptor of krv_mw_dev_open(): 0, or -1 with errno.
int krv_mw_dev_close(int fd);
