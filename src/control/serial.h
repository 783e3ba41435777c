// Serial lines of the camera: a device opened as a raw 8-bit line (8N1, no flow control)
// at one of six speeds.
#pragma once
#include <cstdint>

// Baud levels: 0 2400, 1 4800, 2 9600, 3 19200, 4 38400, 5 115200; any other 9600.

// Opens the line (a device path such as "/dev/ttyS2") raw at the level's speed: the
// descriptor, or -1.
int32_t uartinit(const char *path, int32_t level);

// Sets input and output speed of an open line from the level and discards pending input:
// 0, or -1 when the line refuses.
int32_t serial_set_baud(int32_t fd, int32_t level);

// Closes a line (or any descriptor).
void uart_fd_close(int32_t fd);
