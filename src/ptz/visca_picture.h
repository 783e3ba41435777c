// The picture state the serial colour and picture commands keep for the whole camera: the
// image-reset flag, the picture freeze and the white-balance mode last asked for on the
// microcontroller's line.
#pragma once

// 1 while a settings reset runs (0xFF at start, 0 after a reset); only its low byte is kept.
// The gamma, video-restart, encode and output commands skip their restart while it is 1.
int get_image_reset_flag(void);
void set_image_reset_flag(int flag);

// 1 while the picture is frozen, 0 live (0 at start). set_freeze_state returns 0.
int get_freeze_state(void);
int set_freeze_state(int state);

// The white-balance mode of the last 81 01 04 35 pp FF from the microcontroller's line, also
// one the image service refused (0 at start). The colour tunings apply only while it is 0, 3
// or 32.
int get_last_wb_mode(void);

// Test hook: the values at process start.
void visca_picture_test_reset(void);
