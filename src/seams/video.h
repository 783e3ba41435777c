// Seam: services of the video pipeline that the configuration readers call, until the video
// subsystem is built. Each keeps the value it is given, as the readers need.
#pragma once
#include <cstdint>

// The video-format code reported to the microcontroller link; logs "video format %d".
int set_video_format_for_stm32(int32_t video_format_code);
int get_video_format_for_stm32(void);
// The video-format code of /data/video.conf found by the last comparison read.
int set_cur_video_format(int32_t video_format_code);
int get_cur_video_format(void);
// The RTSP listen port: taken when 554 or 1025 to 65535, else the previous port stays.
void set_rtsp_port(int32_t port);
int get_rtsp_listen_port(void);

// Test hook: the built-in values again.
void seam_video_reset(void);
