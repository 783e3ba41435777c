// The SDI serializer of the SDI output: its registers, written over SPI, programmed for the
// current output format in one of the two 3G-SDI mappings (level A or level B). Its control
// lines are driven by the line sequences of raze_gpio.h.
#pragma once
#include <cstdint>

#define SDI_SPI_DEVICE "/dev/spidev2.0"

// Opens and configures the SPI device (mode 3, 8 bits, 2 MHz): 0 also when already open;
// -1 when it cannot be opened; the failing request's result when a setting fails (the device
// then stays open).
int32_t sdi_spi_init(void);
// Closes the device: 0, or -1 when it was not open.
int32_t sdi_spi_close(void);

// One register write frame: 0, or -1 when the transfer fails. The address keeps 15 bits.
int32_t sdi_write_register(uint32_t address, uint16_t value);
// One register read frame: the 16-bit value, or 0xFFFFFFFF when the transfer fails.
uint32_t sdi_read_register(uint32_t address);

// Program the serializer for `video_format_code` in the level-B or the level-A mapping;
// a format without a row writes nothing. Both return 0.
int32_t set_sdi_3g_levelB(int32_t video_format_code);
int32_t set_sdi_levelA(int32_t video_format_code);

// The last level programmed: 1 after a level-B programming of a listed format, 0 otherwise.
int32_t get_sdi_3g_levelB(void);
