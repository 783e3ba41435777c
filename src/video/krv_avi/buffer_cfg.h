// Source-buffer and canvas configuration for a single channel.
#pragma once
#include "video/krv_avi/krv_iav_req.h"

// buf_cfg 1 (bring-up, driver idle): canvases of the configured buffers are rebuilt and
// written with the system resource, their video-proc bodies configured but not applied.
// buf_cfg 0 (real-time change, driver encoding): the bodies are configured and applied.
// 0, or -1 when a driver request fails.
int krv_set_buf_cfg_for_single_chan(int buf_cfg);
