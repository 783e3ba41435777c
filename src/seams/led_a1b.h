// Seam: the status lamp, until the lamp module is built. The mode is only recorded.
#pragma once

// Sets the status-lamp mode (1 flash, 2 on, 3 off).
void led_set_mode(int mode);
