// The OSD framebuffers /dev/fb0 and /dev/fb1 (8 bits per pixel through a colour map).
//
// On the product these are open(), ioctl(), mmap(), munmap() and close() on the devices. In
// simulation (KRV_ROOT set) the device node is stood in by the regular file
// $KRV_ROOT/dev/fb0 or fb1 (its absence makes the open fail, as without the driver), and the
// framebuffer itself is a memory file of this process:
// - the resolution is the one the driver was loaded with: "resolution=WxH" in
//   $KRV_ROOT/sim/fb_mode (the modprobe stand-in writes it), else 1280 x 720; 8 bits per
//   pixel, virtual resolution equal to the visible one, line length = width;
// - requests: FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO (kept), FBIOGET_FSCREENINFO,
//   FBIOPUTCMAP (kept, from its start entry), FBIOPAN_DISPLAY and FBIOBLANK (counted);
//   any other gives ENOTTY;
// - every pan writes the visible picture to $KRV_ROOT/sim/fb0.png (fb1.png), 8-bit indices
//   with the colour map as palette and its transparency.
// The memory keeps its content while the process runs, like the driver's.
#pragma once
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int fb_dev_open(const char *path, int flags);
int fb_dev_close(int fd);
// 0, or -1 with errno.
int fb_dev_ioctl(int fd, unsigned long request, void *arg);
int fb_dev_ioctl(int fd, unsigned long request, unsigned long value);
// The whole framebuffer memory from offset 0, writable and shared: MAP_FAILED with errno on
// failure. Released with munmap().
void *fb_dev_mmap(int fd, size_t length);

// ---- inspection of the simulated framebuffers (index 0 or 1) ----
struct fbsim_state {
    unsigned width = 0, height = 0, line_length = 0;
    unsigned pans = 0, blanks = 0, cmaps = 0;
    int last_blank = -1;
    bool open = false; // a descriptor is open
    std::vector<uint8_t> pixels;                   // line_length x height bytes
    uint16_t red[256], green[256], blue[256], transp[256]; // the colour map
};
fbsim_state fbsim_get(int index);
// Knob: the resolution of the next freshly made framebuffer (tests); 0 x 0 goes back to the
// fb_mode file or the default.
void fbsim_set_resolution(unsigned width, unsigned height);
// Forgets both framebuffers (memory, colour map, counts); open descriptors stay usable.
void fbsim_reset(void);
// Writes the framebuffer through its colour map as an RGB PNG, transparent entries over a
// grey checkerboard: 0, or -1.
int fbsim_write_png(int index, const std::string &path);
