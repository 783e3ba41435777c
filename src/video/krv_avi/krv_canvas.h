// The frame rate of one canvas of the running pipeline.
#pragma once

// Sets canvas `canvas` to `fps` frames per second (in thousandths when the driver runs
// high-precision rates). An index above the highest the resource allows is refused with a
// message; driver failures are printed. No result: the caller goes on either way.
void krv_set_canvas_framerate(int canvas, int fps);

// Full set-up of the six source buffers of channel 0 from the source-buffer settings table
// (src_buf_cfg, buffers of cfg_changed_src_buf_map). With a non-zero resource mode the
// canvases of the system resource are rebuilt too (when the resource needs it) and the
// change is left unapplied. 0, or -1 when a driver request fails (printed).
int setup_source_buffers(int resource_mode);
