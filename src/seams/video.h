// Seam: services of the video pipeline that the configuration readers, the start-up, the
// supervision loop, the stop and the supervision threads call, until the video subsystem is
// built. Each keeps the value it is given or logs its call, as the callers need.
#pragma once
#include <cstdint>

// Built for real: the settings model and the IAV device access. Their headers come in here
// for the callers that still include only this seam header.
#include "krv_dzoom.h"
#include "krv_iav_dev.h"
#include "krv_video.h"
#include "krv_video_osd.h"

// Start-up, supervision loop, stop and supervision threads.
int get_show_flag(void);               // the effective video output, gConfig_show_flag
int restart_rtmp_links(void);
void video_audio_exit(void);
// NDI and media threads, as the re-readers of the web apply and the first media start use them.
int ndi_main_restart(void); // host name from the device name, NDI stopped and started again
// At the first media start: the SRT thread of gConfig_srt_mode when gConfig_srt_en is 1, then
// srt_last_applied_state from the two.
void start_media_thread(void);
int seam_ndi_restart_count(void); // test hook: ndi_main_restart calls so far

// The first media start: in this build the watchdog, the media threads, the NTP client and
// the tally lamps with the reset-button watcher (the pipeline itself is not built). A second call logs "already init amba media!" and
// gives -1.
int amb_media_Start(int video_format_code);

// The snapshot request of the snapshot thread: set to 1 to ask for a JPEG of the sub
// stream in /dev/jpeg/snapshot.jpg; the thread sets it back to 0 once the file is written.
void set_snap_request(int value);
int get_snap_request(void);

// What the command system uses of the video side.
void send_hdmi_sdi_to_arm(void);            // logs its call (once per run)
void set_af_static(const uint8_t *config);  // logs its call

// A video-format change: the frame pump paused and resumed around a pipeline restart with
// the new input format (0, or -1 on failure).
void pause_VAencProc(void);
void resume_VAencProc(void);
int KRV_VIDEO_RESTART(int format);
