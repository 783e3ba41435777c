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

// What the command system uses of the video side.
int amb_media_Start(int video_format_code); // first media start: 0; later calls -1
int get_media_started(void);                // 1 once the media start ran
void send_hdmi_sdi_to_arm(void);            // logs its call (once per run)
int get_vi_warning_flag(void);              // 0: no part sets it
void set_af_static(const uint8_t *config);  // logs its call
int get_soc_version_major(void);            // 2
