// Seam: the serial VISCA interpreter, PTZ and lens, until that subsystem is built.
#pragma once

// Asks the pan-tilt microcontroller to reboot (81 01 04 00 04 FF on its line).
void soc_send_arm_reboot_cmd_func(void);
// Asks the USB bridge controller to reconnect (81 0A 01 0A 11 FF on the USB-side line); 0.
int soc_send_usb_reconnection_cmd_func(void);

void get_preset_info(void); // loads /data/preset_info.dat
void load_ptz_file(void);   // loads /data/ptzposition.dat
int get_audio_track_en(void);
void set_auto_iris(int value); // the lens iris callback of the auto-iris control
// Pan-tilt position reports at `rate` per second (0 off) for FreeD: 81 0A 11 78 01 <rate> FF to
// the microcontroller; "off" is not sent while FreeD output is enabled.
void set_ptz_position_report(int rate);
