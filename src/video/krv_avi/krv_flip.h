// Picture flips: horizontal and vertical flips through the input mirror pattern (or the
// encoder streams' format on board type 3), the flip state the inquiries answer from, the
// pending mirror that survives a restart, and a flip of the video outputs.
#pragma once

int krv_h_flip(int value); // 2 flip on, 3 flip off: 0 or -1
int krv_v_flip(int value);
// The horizontal and vertical flip states (1 flipped): 0 or -1; on board type 3 it returns 0
// and writes nothing.
int krv_get_flip_state(int *h, int *v);
int krv_get_vin_mirror_mode(void); // the driver's mirror pattern, or -1
int krv_set_vin_mirror_mode(int pattern); // applied at the next input set-up; returns 0
// The horizontal flip bit last written to the streams (board type 3), and its vertical
// counterpart (never set), as the snapshot writer mirrors its rows by them.
unsigned krv_get_stream_hflip_state(void);
unsigned krv_get_stream_vflip_state(void);
// Offered but called by no part of the system.
int krv_vo_flip(int mode, int value);
