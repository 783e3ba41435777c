// Video restart: the whole pipeline brought up again for a video-format code (and, for the
// USB encode-set command, an explicit output mode), the fixed full plan, the stream entry of
// the encode-only restarts, the image re-apply after a restart and the fixed messages to the
// pan-tilt microcontroller.
#pragma once
#include "video/krv_avi/krv_avi_plan.h"

// Result of a restart refused because an image settings reset is running: nothing was
// changed; callers answer "cannot execute" (and must not take it for a done restart).
#define KRV_VIDEO_RESTART_BUSY 1

// 0 done, KRV_VIDEO_RESTART_BUSY refused during an image reset, -1 bring-up failed (the
// panel shows "Error"). mode: null, or "720p30", "1080p60", "1080p50", "1080p30", "720p60",
// "4mp30" (USB raw output) with the YUV picture size.
int KRV_VIDEO_RESTART(int code, const char *mode, int width, int height);
int KRV_VIDEO_FULL(void);
void fill_stream_para(stream_para_t *entry, int i, int buffer);
int set_isp_after_restart_video(void);
int send_format_to_arm(void);
int send_dvi_mode_to_arm(void);
int send_ptz_stop_cmd(void);
int send_hdmi_sdi_to_arm(void);

// Whether a restart can be asked for (always 1 now that it is built).
int krv_video_restart_available(void);

// Test hooks: the USB-forced flag, and the restart state as at process start.
int krv_video_restart_usb_forced(void);
void krv_video_restart_reset(void);
