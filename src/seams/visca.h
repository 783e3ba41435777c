// Seam: services of the serial handler groups not built yet (picture settings, system,
// language and tally) that the serial interpreter and the preset table use.
#pragma once

// The image-reset flag: 1 while a settings reset runs (0xFF at start, 0 after a reset).
int get_image_reset_flag(void);
void set_image_reset_flag(int flag);
// Sends the menu language to the microcontroller (logs only).
void soc_set_arm_language(void);
// Switches the HDMI output on (1) or off (0) (logs only).
int mpp_hdmi_op_enable_func(int enable);
