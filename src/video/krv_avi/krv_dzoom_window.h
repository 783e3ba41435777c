// Digital zoom and PTZ window: the main source buffer (channel 0, buffer 0) takes a window
// of the sensor picture as its input and the driver scales it up to the buffer size. Each
// change reads the buffer's video-proc record, sets its input window, writes it and applies
// it to channel 0. No lock: the callers pause nothing, a change is one read-modify-write.
//
// A failed driver request prints its name with the system error text and the function
// returns -1.
#pragma once
#include <cstdint>

// The zoom of the digital-zoom thread: `step` pixels are taken off the width of the input
// W x H (the sensor's active picture when in_w or in_h is 0, else in_w x in_h placed at
// off_x, off_y); the height keeps the aspect ratio and the window stays centred, width and
// height even. Step 0 is the whole input. 0 or -1.
int krv_digital_zoom_by_step(uint32_t step, uint32_t in_w, uint32_t in_h, uint32_t off_x, uint32_t off_y);

// Zoom by the ratio num / den (stored, then applied through the next function). 0 or -1.
int krv_digital_ptz(uint32_t num, uint32_t den);
// Applies the stored ratio to the main buffer's window. 0 or -1.
int krv_digital_ptz_for_main_buffer(void);
// Zoom by index: 2x at index 40, the buffer's scaling limits respected. 0 also when
// nothing changes, -1 on a failed request.
int zoom_for_main(int index);
// Makes the window symmetric in the input W x H: width = W - 2x, height = H - 2y.
void dptz_adjust_window(uint32_t *x, uint32_t *y, uint32_t *width, uint32_t *height, uint32_t W, uint32_t H);

// The video source of a channel: the first byte of its system-resource entry, or -1.
int get_chan_vsrc_byte(int chan);
