// The board's watchdog device (/dev/watchdog and its standard ioctls).
//
// On the product these are open(), ioctl() and close() on the device. In simulation
// (KRV_ROOT set) no device is touched: the device node is stood in by the regular file
// $KRV_ROOT/dev/watchdog (its absence makes the open fail, as on a board without the
// driver), and every operation appends a timestamped line to $KRV_ROOT/sim/watchdog.log:
//
//   <seconds since the epoch, 6 decimals> open | timeout=<N> | keepalive | disablecard |
//                                          enablecard | close
//
// Knobs of the simulated driver, files under $KRV_ROOT/sim/:
//   watchdog.max_timeout   a number: the longest timeout the driver accepts; a longer
//                          request is cut down to it and reported back (default 60 s, which
//                          is also the timeout in force right after the open)
//   watchdog.fail_keepalive  present: keep-alives fail with EIO
#pragma once
#include <linux/watchdog.h>

// Opens the watchdog device (a mapped device path) write-only: a descriptor, or -1 with errno.
int wdt_dev_open(const char *path);

// One of WDIOC_GETTIMEOUT, WDIOC_SETTIMEOUT (arg in: the wish, out: the timeout in force),
// WDIOC_KEEPALIVE (arg unused) and WDIOC_SETOPTIONS (arg: WDIOS_DISABLECARD or
// WDIOS_ENABLECARD). 0, or -1 with errno (ENOTTY for any other request).
int wdt_dev_ioctl(int fd, unsigned long request, int *arg);

// Closes a descriptor of wdt_dev_open(): 0, or -1 with errno.
int wdt_dev_close(int fd);
