// The system handlers of the serial table and the state holders and senders beside them: video
// power, HDMI/DVI, USB audio, digital-zoom limit, white-balance tuning copies, the reboot and
// connection messages to the two controllers; the encoder and USB stream handlers with the
// restart lock; the microcontroller's housekeeping messages (type, run information, language,
// SDI level, tally); the menu-key, network and settings handlers.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// ---- video power, outputs, controllers ----
int get_video_on_state(void); // 1 video on, 0 standby
void set_video_on_state(int state);
// 81 01 04 00 02 FF (on = 1) or 81 01 04 00 03 FF to the USB-side line: 0.
int soc_send_usb_connection_cmd_func(int on);
// 81 0A 01 0A 11 FF to the USB-side line: 0.
int soc_send_usb_reconnection_cmd_func(void);
// 81 01 04 00 04 FF to the microcontroller's line.
void soc_send_arm_reboot_cmd_func(void);
// HDMI transmitter on (1) or off (0) through devmem, by the video-format code: 0.
int mpp_hdmi_op_enable_func(int enable);
void set_hdmi_dvi_mode(int mode); // 1 HDMI; other values DVI unless the DVI lock is set
int get_hdmi_dvi_mode(void);
void set_hdmi_dvi_lock_flag(int flag); // set by the media start for formats 18, 19 and 21
int osd_rgain_truning_func(int value);
int osd_bgain_turning_func(int value);
// The white-balance modes in which the red and blue tuning apply: auto (0), one push (3) and
// colour temperature (0x20).
bool white_balance_mode_tunes(int mode);
void set_usb_audio_enable(int32_t enable);
int get_usb_audio_enable(void);
void set_digital_zoom_limit_point(int point);
int get_digital_zoom_limit_point(void);
// The USB command thread's colour-temperature command 81 01 04 20 0p 0q FF: 3.
int visca_usb_color_temperature_direct_func(uint8_t *frame);
// The customer code of /home/device_model_file (between "." and "]", from index 12) into out
// (32 bytes, zero-filled by the caller).
void get_cstcode(char *out);
// The package version of /home/upgrade.pkg: 0 and major/minor, or -1 when it cannot be read
// (both 0).
int read_package_version(int *major, int *minor);
// The version text of a package tail (the last "<major.minor>"): the same results.
int parse_package_version(const char *tail, int length, int *major, int *minor);
// Parses a device-model line into the customer code (the rule of get_cstcode).
void parse_cstcode(const char *line, int length, char *out);

// ---- encoder, USB stream, tracking after a restart ----
int fit_format_to_frame_rate(int code);
void restart_tracking(void);
// Held by every pipeline restart of the serial and USB-side handlers: the processing thread
// and the USB command thread never restart at the same time.
void serial_restart_lock(void);
void serial_restart_unlock(void);

// ---- microcontroller messages, language, SDI, tally ----
void set_soc_error_bits(int bits);
int get_soc_error_word(void);
uint8_t get_arm_mcu_type(void);
void show_arm_soc_error_num(void);
const uint8_t *get_run_info_message(void); // 14 bytes
void soc_set_arm_language(void);
// The menu language again, for a microcontroller that restarted and lost it.
void resend_arm_language(void);
int mpp_set_sdi_levelA_or_levelB_func(int value, int format);
int save_default_language_conf(int language);
int visca_usb_cmd_set_usb_version_info_func(uint8_t *frame);

// ---- menu keys, network, settings ----
// The network requester of the last tracking-mode inquiry (kept by the network handler).
void set_track_mode_requester(const net_reply_content_t *content);

// Tests: the state of this group as at process start.
void visca_system_test_reset(void);
void mcu_messages_test_reset(void);
