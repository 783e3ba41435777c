// The SoC's hardware watchdog, fed from a thread of its own once media have started, and
// the forced reboot of the whole device.
#pragma once
#include <cstdint>

// Starts the keep-alive thread unless /home/raze_disable_wdt_flag exists.
void wdt_start(void);

// Body of the keep-alive thread "wdt_main": a 10 s timeout fed every 5 s until wdt_stop().
void *wdt_main(void *arg);

// Opens /dev/watchdog write-only: the descriptor, or -1.
int32_t amb_wdt_init(void);

// Sets the watchdog timeout; logs the value the driver took. 0, or -1 when refused.
int32_t wdt_time_set(int32_t seconds);

// Disables the watchdog and ends the keep-alive thread (after its current sleep).
void wdt_stop(void);

// Reboots the device after `seconds` (negative counts as 0), telling the USB bridge and
// the pan-tilt microcontroller first. Never returns; in simulation the reboot is only
// recorded and the process ends.
[[noreturn]] void wdt_reboot_func(int32_t seconds);

// Sets a 2 s timeout, then disables the watchdog.
void wdt_disable_soon(void);

// The watchdog descriptor, or -1.
int32_t get_wdt_fd(void);

void set_test_mode(int32_t mode);
int32_t get_test_mode(void);

// Mean power of PCM samples: the sum of the squared magnitudes over 225 times the count
// (0 for no samples).
int32_t pcm_mean_power(const int16_t *samples, int32_t count);

// The picture count of the video input driver's "RecvPic" table; -1 when it cannot be read.
int32_t get_intcnt(void);
