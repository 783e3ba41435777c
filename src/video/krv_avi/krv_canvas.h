// The frame rate of one canvas of the running pipeline.
#pragma once

// Sets canvas `canvas` to `fps` frames per second (in thousandths when the driver runs
// high-precision rates). An index above the highest the resource allows is refused with a
// message; driver failures are printed. No result: the caller goes on either way.
void krv_set_canvas_framerate(int canvas, int fps);
