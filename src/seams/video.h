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

// Supervision loop.
int restart_rtmp_links(void);

// Thread bodies of the snapshot and HDMI-connection threads (log and return).
void *snap_main(void *arg);
void *hdmi_connect_main(void *arg);

// The snapshot request of the snapshot thread: set to 1 to ask for a JPEG of the sub
// stream in /dev/jpeg/snapshot.jpg; the thread sets it back to 0 once the file is written.
// There is no snapshot thread in this build: a request is refused at once, get_snap_request
// answers -1 (neither pending nor written) and callers must not take whatever file lies at
// /dev/jpeg/snapshot.jpg for a new picture.
void set_snap_request(int value);
int get_snap_request(void);
// Test hook standing for the snapshot thread: with a JPEG file given, each request copies it
// to /dev/jpeg/snapshot.jpg and is answered 0 (written); nullptr refuses requests again.
void seam_snapshot_source(const char *jpeg_path);

// Built for real: the video restart and the microcontroller messages of the pipeline.
#include "video/krv_video_restart.h"
