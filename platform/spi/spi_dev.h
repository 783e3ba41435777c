// The SPI device of the SDI serializer (spidev and its standard ioctls).
//
// On the product these are open(), ioctl() and close() on the device. In simulation
// (KRV_ROOT set) the device node is the regular file $KRV_ROOT/dev/spidev2.0 (absent: the
// open fails, as on a board without the serializer) and the serializer is modelled in the
// process: a register map of 15-bit addresses to 16-bit values, programmed by 4-byte
// full-duplex frames:
//
//   write: byte 0 bit 7 clear, bytes 0-1 the address, bytes 2-3 the value (high byte first)
//   read:  byte 0 bit 7 set, bytes 0-1 the address; the value comes back in rx bytes 2-3
//
// Every request appends a timestamped line to $KRV_ROOT/sim/spi.log:
//
//   <seconds since the epoch, 6 decimals> open | close | mode=<m> | bits=<b> | speed=<hz> |
//                                          tx <4 hex bytes> rx <4 hex bytes> | <name> failed
//
// and the register map is kept in $KRV_ROOT/sim/spi_regs ("0x%04x 0x%04x" per written
// register, address order), so it survives from one programming call to the next.
//
// Knob, a file under $KRV_ROOT/sim/:
//   spi.fail_request   holds one request name (SPI_IOC_WR_MODE, SPI_IOC_WR_BITS_PER_WORD,
//                      SPI_IOC_RD_BITS_PER_WORD, SPI_IOC_WR_MAX_SPEED_HZ,
//                      SPI_IOC_RD_MAX_SPEED_HZ or SPI_IOC_MESSAGE): that request fails with EIO
#pragma once
#include <linux/spi/spidev.h>

#include <cstdint>
#include <map>

// Opens the SPI device (a mapped device path) with the open flags: a descriptor, or -1 with errno.
int spi_dev_open(const char *path, int flags);

// SPI_IOC_{WR,RD}_MODE, _BITS_PER_WORD (uint8_t *), _MAX_SPEED_HZ (uint32_t *) and
// SPI_IOC_MESSAGE(1) (struct spi_ioc_transfer *). The byte count for a message, 0 for the
// settings, or -1 with errno (ENOTTY for any other request).
int spi_dev_ioctl(int fd, unsigned long request, void *arg);

// Closes a descriptor of spi_dev_open(): 0, or -1 with errno.
int spi_dev_close(int fd);

// Simulation only: the serializer's registers as the model holds them (written ones only).
std::map<uint16_t, uint16_t> spi_sim_registers(void);
