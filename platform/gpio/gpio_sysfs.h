// Writes to the kernel's sysfs GPIO and PWM attribute files.
//
// On the product a plain open() and write(). In simulation the sysfs trees are folders under
// the device root ($KRV_ROOT/sys/class/gpio with its file "export", and
// $KRV_ROOT/sys/class/pwm/pwmchip0 with its "export"), and this stand-in plays the kernel's
// part of them:
//   - writing N to gpio/export creates gpio/gpioN/ with "direction" ("in") and "value" ("0");
//     writing it again fails with EBUSY, as for a pin already exported;
//   - writing "out" to a direction file also sets the pin's value to 0, as the kernel does;
//   - a value file keeps "1" for any non-zero number written, else "0";
//   - writing N to pwmchip0/export creates pwmN/ with "period", "enable" and "duty_cycle" ("0");
//   - every write, successful or not, appends "<time> <device path> <text>" (or
//     "... failed: <error>") to $KRV_ROOT/sim/sysfs.log, so tests see the order and timing of
//     the levels.
// Reads need no stand-in: the attribute files are plain files a reader opens as on the product.
#pragma once

// Writes `text` (a mapped device path) as one write. 0; -1 when the file cannot be opened;
// -2 when the write fails. errno tells why.
int gpio_sysfs_write(const char *path, const char *text);
