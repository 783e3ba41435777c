// Device-file interface of the USB gadget driver. Every open, ioctl, wait and mapping of the
// gadget library goes through these calls. Nodes that the simulated driver serves
// (ugadget_sim.h) are answered in process; any other path goes to the kernel unchanged.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

int ugd_open(const char *path, int flags);
// The request's result, or -1 with errno.
int ugd_ioctl(int fd, unsigned long request, void *arg);
// 1 when an event is pending (exception condition), 0 on time-out, -1 on error.
int ugd_wait_exception(int fd, int timeout_ms);
// 1 when a buffer can be dequeued, 0 on time-out, -1 on error.
int ugd_wait_writable(int fd, int timeout_ms);
void *ugd_mmap(int fd, size_t length, off_t offset);
int ugd_munmap(void *addr, size_t length);
int ugd_close(int fd);

// ALSA name of the PCM of gadget sound card `card`: "plughw:<card>,0" on the product. In
// simulation a PCM name written into $KRV_ROOT/sim/uac_pcm (alsa-lib's "null", a "file:"
// PCM...) stands in for the card, since a PC has no gadget sound card.
std::string ugd_pcm_name(int card);
