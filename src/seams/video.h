// Seam: services of the video pipeline that the configuration readers, the start-up, the
// supervision loop, the stop and the supervision threads call, until the video subsystem is
// built. Each keeps the value it is given or logs its call, as the callers need.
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

// Start-up, supervision loop, stop and supervision threads.
int krv_set_iav_custom_type(int type); // 0 to 7, else -1
int set_ndi_hx3_enable(int enable);
int get_show_flag(void);               // the effective video output, gConfig_show_flag
int restart_rtmp_links(void);
int digital_zoom_start(void);
void video_audio_exit(void);
int krv_open_iav(void);  // the shared IAV descriptor, or -1
int krv_close_iav(void); // 0, or -1
int get_iav_fd(void);    // the shared IAV descriptor (-1 when closed)
void set_iav_fd(int fd);
int get_af_stat_enable(void); // 1 once the image pipeline is up
int getPicSize(int norm, int size_index, int out[2]);

// NDI and media threads, as the re-readers of the web apply and the first media start use them.
int ndi_main_restart(void); // host name from the device name, NDI stopped and started again
// At the first media start: the SRT thread of gConfig_srt_mode when gConfig_srt_en is 1, then
// srt_last_applied_state from the two.
void start_media_thread(void);
int seam_ndi_restart_count(void); // test hook: ndi_main_restart calls so far

// The first media start: in this build the watchdog, the media threads and the NTP client
// (the pipeline itself is not built). A second call logs "already init amba media!" and
// gives -1.
int amb_media_Start(int video_format_code);

// The snapshot request of the snapshot thread: set to 1 to ask for a JPEG of the sub
// stream in /dev/jpeg/snapshot.jpg; the thread sets it back to 0 once the file is written.
void set_snap_request(int value);
int get_snap_request(void);
