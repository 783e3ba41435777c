// Seam: the serial VISCA interpreter's frames to the pan-tilt microcontroller and the USB
// bridge controller, until that subsystem is built. Each call is logged; no frame is sent.
#pragma once

// Asks the pan-tilt microcontroller to reboot (81 01 04 00 04 FF on its line).
void soc_send_arm_reboot_cmd_func(void);

// Asks the USB bridge controller to reconnect (81 0A 01 0A 11 FF on the USB-side line); 0.
int soc_send_usb_reconnection_cmd_func(void);
