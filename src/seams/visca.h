// Seam: services of the serial handler groups not built yet (picture settings, system,
// language and tally) that the serial interpreter and the preset table use.
#pragma once

// The image-reset flag: 1 while a settings reset runs (0xFF at start, 0 after a reset).
int get_image_reset_flag(void);
void set_image_reset_flag(int flag);
// Built for real: the language message and the HDMI switch.
#include "ptz/visca_system.h"
