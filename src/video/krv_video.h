// The video settings model: the accessors through which camcored reads and changes the
// encoder settings of the main (0) and sub (1) stream, the audio values the stream senders
// need, the video-format codes, the RTSP port and a few flags of the USB device side. The
// values live in g_media_config (parse_config.h). A setter only stores: nothing reaches the
// running encoder until a live change or a restart applies it.
//
// Per-stream accessors take the stream index first. Since the index can come from outside
// (an RTSP path, a network command), an index other than 0 or 1 is refused: getters and
// setters return -1 and nothing is read or stored.
#pragma once
#include <cstdint>

#define KRV_VIDEO_STREAMS 2

// ---- per-stream encoder settings ----
int set_bitrate(int i, int kbps); // kbit/s: below 64 -> 64, above 1024000 -> 102400
int get_bitrate(int i);
int set_framerate(int i, int fps); // 0 or less -> 1
int get_framerate(int i);
int set_gop(int i, int n); // above 1200 -> 1200, 0 or less -> 1
int get_gop(int i);
int set_qfactor(int i, int q); // 100 or more -> 99, 0 or less -> 1
int get_qfactor(int i);
int set_rcMode(int i, int mode); // 0, 1 or 2 stored; returns the mode now stored
int get_rcMode(int i);
int get_cbr(int i); // 1 for CBR, else 0
// The profile level (one for both streams; the index is ignored): 0 becomes main (1);
// 1, 2, 3 stored; others ignored. Returns 0.
int set_encode_level(int i, int level);
int get_encode_level(void);
// USB/VISCA encode type 0 raw, 1 MJPEG, 2 H.264, 4 H.265 to the payload type 269, 1002, 96,
// 265; other codes change nothing. Returns 0.
int set_config_enType(int i, int code);
int get_config_enType(int i);
int get_encode_type(int i);
int get_encode_type_str(int i, char *buf); // "H265" for 265, else "H264"
int get_config_size(int i);
int get_stream_pic_size(int i, int *width, int *height);
int get_videosize_str(int i, char *buf); // "<width>-<height>"

// ---- size and format tables ----
// Width and height of a picture-size code into out (the first height with norm 1 (PAL)):
// 0, or -1 with 720 x 408 for a code without size.
int getPicSize(int norm, int code, int out[2]);
// Preview size and frame rate of a video-format code: 0, or -1 with 1920 x 1080 and 30.
int getPrevSize(int format, int out[2]);
int get_format_frame_rate(int format, int *fps);
int get_format_preview_size(int *width, int *height, int *fps);

// ---- output, audio and RTSP values ----
int get_hdmi_sdi(void);
int set_hdmi_sdi(int mode);
int get_audio_switch_flag(void);
int set_audio_switch_flag(int value); // returns 0
int get_audio_type(void);             // 37 AAC, 19 G.711 A-law
int get_audio_samplerate(void);       // one of the six rates, else 0
int get_audio_samplerate_str(int i, char *buf); // the buffer stays unchanged for other rates
int get_audio_bitrate_kbps(void);               // 16, 32, 64, 96 or 128, else 0
int get_input_volume_l(void);
int get_aac_sdp_config_str(int i, char *buf); // "1210" 44.1 kHz, "1190" 48 kHz, "1410" 16 kHz
void set_rtsp_port(int32_t port);             // only 554 or 1025..65535 are stored
int get_rtsp_listen_port(void);
int get_rtsp_auth_en(void);

// ---- video-format codes and flags ----
int set_video_format_for_stm32(int32_t code); // the code reported to the microcontroller
int get_video_format_for_stm32(void);
int set_cur_video_format(int32_t code); // the code of /data/video.conf
int get_cur_video_format(void);
int get_backup_format(void);
int set_backup_format(int code);
int get_video_reset_flag(void);
int set_video_reset_flag(int flag);
int get_sdi_rate_3g_flag(void);
void set_sdi_rate_3g_flag(int flag); // by the video start and restart
int get_media_started(void);
void set_media_started(int flag); // 1 once the first video start succeeded
int get_usb_stream_enable(void);
int set_usb_stream_enable(int enable);
int get_usb_sub_stream_enable(void);
int set_usb_sub_stream_enable(int enable);
int get_usb_encode_type(void); // 0 raw, 1 MJPEG, 2 H.264, 4 H.265
int set_usb_encode_type(int type);
int get_usb_sub_encode_type(void);
int set_usb_sub_encode_type(int type);
// Copies the live bit rate, rate control, GOP and frame rate of both streams into the
// last-applied copies (after every successful video start or restart).
void save_applied_encode_settings(void);

// ---- settings-sync writers (one 32-byte `key = "value"` datagram per line) ----
int sync_web_framerate_gop(void);
int sync_web_format(int code);
int sync_web_size(int flag);
int sync_web_vi_framerate(void);
int sync_web_protocol(int i);
int sync_frameRate_format(int code);

// ---- accounts, text helpers, version and model ----
// The user account and the restricted second account of /data/passwd.conf into 64-byte
// zero-filled buffers (at most 63 characters each): 0, or -1.
int get_username_userpasswd(char *name, char *passwd);
int get_guestname_guestpasswd(char *name, char *passwd);
void str_url_decode(char *s);
void str_url_encode(char *s); // the buffer must have room for the longer text
int get_soc_version_major(void);
int get_soc_version_minor(void);
int get_soc_version_patch(void);
int save_soc_version_file(void); // "/home/version_file": SOC 2.0.80
int get_device_model(char *buf); // "M27"
int get_custom_code(char *buf);  // the build's customer code
int reset_net_conf_by_file(void);

// ---- hooks of the SDK and control servers that do nothing ----
int get_imagegrade(void);       // 0
int get_resolution_code(void);  // -1
int set_cbr(int i, int value);  // 0
int set_imagegrade(int i, int value);
int set_stream_resolution(int i, int value);
int apply_stream_config(int i);
int get_pic_size_str(int code, char *buf);
const char *pic_size_name(int code); // "PIC_HD1080"..., null for an unknown code
int net_set_encode_type(int value);
int set_freeze(void);
void set_unfreeze(void);
void krv_vo_on(void);
// A bring-up with a fixed plan (input 3840x2160 at 30 frames/s, 10-bit); always 0. No caller.
int krv_video_test_start(void);

// Test hook: the built-in codes and flags again (the settings record has its own reset).
void krv_video_settings_reset(void);
