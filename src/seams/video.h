// Seam: services of the video pipeline that the configuration readers, the start-up, the
// supervision loop, the stop and the supervision threads call, until the video subsystem is
// built. Each keeps the value it is given or logs its call, as the callers need.
#pragma once
#include <cstdint>

// Built for real: the settings model and the IAV device access. Their headers come in here
// for the callers that still include only this seam header.
#include "krv_iav_dev.h"
#include "krv_video.h"

// Start-up, supervision loop, stop and supervision threads.
int get_show_flag(void);               // the effective video output, gConfig_show_flag
int restart_rtmp_links(void);
int digital_zoom_start(void);
void video_audio_exit(void);
