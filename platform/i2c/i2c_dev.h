// The I2C bus device (i2c-dev: open, the slave-address ioctls, write, close).
//
// On the product these are the system calls on /dev/i2c-N. In simulation the device node is
// the regular file $KRV_ROOT/dev/i2c-0 (absent: the open fails) and the bus carries one
// device, the front-panel OLED controller at address 0x3C (oled_panel_model.h). A write to
// any other address, or to 0x3C while $KRV_ROOT/sim/oled.absent exists (the panel is not
// fitted), is not acknowledged and fails with EREMOTEIO. While $KRV_ROOT/sim/i2c.trace
// exists every write transaction is also appended to $KRV_ROOT/sim/i2c.log as
// "<address> <bytes>" in hexadecimal (e.g. "3c 00 af"), acknowledged or not.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Opens the bus (a mapped device path): a descriptor, or -1 with errno.
int i2c_dev_open(const char *path, int flags);

// I2C_SLAVE or I2C_SLAVE_FORCE with a 7-bit address: 0, or -1 with errno (ENOTTY for other
// requests, EINVAL for an address above 0x7F).
int i2c_dev_ioctl(int fd, unsigned long request, unsigned long arg);

// One write transaction to the bound address: the bytes written, or -1 with errno.
ssize_t i2c_dev_write(int fd, const void *buf, size_t len);

// Closes a descriptor of i2c_dev_open(): 0, or -1 with errno.
int i2c_dev_close(int fd);
