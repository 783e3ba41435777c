// Seam: the serial VISCA interpreter, PTZ and lens, until that subsystem is built.
#pragma once
#include <cstdint>

// Asks the pan-tilt microcontroller to reboot (81 01 04 00 04 FF on its line).
void soc_send_arm_reboot_cmd_func(void);
// Asks the USB bridge controller to reconnect (81 0A 01 0A 11 FF on the USB-side line); 0.
int soc_send_usb_reconnection_cmd_func(void);

void get_preset_info(void); // loads /data/preset_info.dat
void load_ptz_file(void);   // loads /data/ptzposition.dat
int get_audio_track_en(void);
void set_auto_iris(int value); // the lens iris callback of the auto-iris control
// Lights the lens-board tally lamp through the autofocus process: colour 0..1, state 0..4;
// 0, or -1 after "led error!!!,id:%d   status:%d".
int lens_led_control(int colour, int state);
// The USB audio (UAC) enable flag.
void set_usb_audio_enable(int32_t enable);
int get_usb_audio_enable(void);
