// Seam: services of the video pipeline that the configuration readers, the start-up, the
// supervision loop, the stop and the supervision threads call, until the video subsystem is
// built. Each keeps the value it is given or logs its call, as the callers need.
#pragma once
#include <cstdint>

// Built for real: the settings model and the IAV device access. Their headers come in here
// for the callers that still include only this seam header.
#include "video/krv_dzoom.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/krv_video_osd.h"

// Built for real: the media start and the frame pump.
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

// Built for real: the snapshot and HDMI output threads and the snapshot request.
#include "video/mpp_hal_snap.h"

// Built for real: the video restart and the microcontroller messages of the pipeline.
#include "video/krv_video_restart.h"

// The lens-distortion correction thread is not built: the request to apply its settings again
// after a restart is logged and kept for tests.
void set_ldc_refresh_flag(int flag);
int get_ldc_refresh_flag(void);
