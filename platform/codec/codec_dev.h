// The audio codec drivers /dev/tlv and /dev/es8388: requests are plain numbers taking a
// pointer to an int32.
//
// On the product each call is open(O_RDWR), ioctl and close. In simulation (KRV_ROOT set) a
// device opens when its node exists under the device root, and every open, request and
// close is appended to $KRV_ROOT/sim/codec.log as "open <dev>", "ioctl <dev> 0x<req> <value>"
// and "close <dev>"; requests succeed unless $KRV_ROOT/sim/codec_fail holds their number.
#pragma once
#include <cstdint>

// A descriptor (>= 0), or -1.
int codec_open(const char *device);
// The driver's result (negative on failure).
int codec_ioctl(int fd, unsigned long request, int32_t *value);
void codec_close(int fd);
