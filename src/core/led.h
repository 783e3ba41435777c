// Tally and status lamps on the two-colour lamp of the board, and the reset-button watcher
// with the factory restore it runs (also on the web interface's full-reset requests).
#pragma once
#include <cstdint>

// Tally settings other subsystems consult.
void tally_led_set_enable(int32_t enable); // 1 the tally lamp may be lit, 0 not
int32_t tally_led_get_enable(void);
void tally_led_set_mode(int32_t mode); // 1 flash, 2 on, 3 off, 4 autofocus-done flash
int32_t tally_led_get_mode(void);
void tally_led_set_color(int32_t colour); // 0 or 1

// The status-lamp mode: 1 flash, 2 on, 3 off.
void led_set_mode(int32_t mode);
int32_t led_get_mode(void);

// 1 after a restore that keeps the network settings: the network-reset command then reboots
// without rewriting them.
int32_t get_restore_keep_net_flag(void);
void set_restore_keep_net_flag(int32_t flag);

// The lamp for a state: 2 lights colour 0 or (any other colour) colour 1, any other state is off.
void led_lamp_set(int32_t state, int32_t colour);

// Starts the reset-button watcher restore_main (at the first media start).
void tally_led_start(void);
// Starts the status-lamp worker led_main.
void led_start(void);

// Wakes the reset-button watcher at once: a web full-reset request was stored.
void restore_main_wake(void);

// Thread bodies: the reset-button watcher, the tally-lamp worker and the status-lamp worker.
void *restore_main(void *arg);
void *tally_led_main(void *arg);
void *led_main(void *arg);

// The factory restore: removes and copies files, switches USB audio and sshd off, restores
// the factory configuration and tells the motor microcontroller to reset. reset_network 1
// also resets the network settings (through the microcontroller's network-reset command),
// 0 keeps them. Returns 0.
int32_t do_somethings_before_restore_func(int32_t reset_network);

// Test hooks: ends the watcher and the lamp workers (waiting for them) and brings every value
// back to its start value.
void led_test_reset(void);
// One poll of the watcher's counting: updates the low count for `level` and
// *previous_level, and returns 1 when the button restore is due (tests feed levels directly).
int32_t restore_button_poll(int32_t level, int32_t *previous_level);
// How many levels the watcher has read since the last reset, so a test waits for the watcher
// to have seen a press or release instead of guessing its pace.
int64_t restore_button_poll_count(void);
