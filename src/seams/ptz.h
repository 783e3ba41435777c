// Seam: the serial VISCA interpreter, PTZ and lens, until that subsystem is built.
#pragma once

// Asks the pan-tilt microcontroller to reboot (81 01 04 00 04 FF on its line).
void soc_send_arm_reboot_cmd_func(void);
// Asks the USB bridge controller to reconnect (81 0A 01 0A 11 FF on the USB-side line); 0.
int soc_send_usb_reconnection_cmd_func(void);

void get_preset_info(void); // loads /data/preset_info.dat
void load_ptz_file(void);   // loads /data/ptzposition.dat
int get_audio_track_en(void);
// Pan-tilt position reports at `rate` per second (0 off) for FreeD: 81 0A 11 78 01 <rate> FF to
// the microcontroller; "off" is not sent while FreeD output is enabled.
void set_ptz_position_report(int rate);

// ---- What the command system uses of the serial interpreter, PTZ and tracking. The serial
// table is empty; reply_message writes the codes that put bytes on the microcontroller's
// line; the rest logs or keeps a value.
#include <cstdint>

typedef int visca_serial_handler_t(uint8_t *frame, uint32_t gap, int index);
struct visca_serial_cmd_entry_t {
    const uint8_t *pattern;
    visca_serial_handler_t *handler;
    uint32_t length;
};
const visca_serial_cmd_entry_t *get_visca_cmd_table(void);
int get_visca_cmd_table_size(void);
void reply_message(int code, int index); // 1 90 4y FF, 2 90 5y FF, 7 90 40 FF, 8 90 50 FF
int visca_video_version_format_func(uint8_t *frame); // starts the media with byte 4, once
void send_pt_max_speed_query(void);                  // 81 09 06 21 FF to the microcontroller
void ptz_return_list_init(void);
int rx_from_person_track_udp(int fd);   // one tracker frame (read and dropped)
void *poslimt_main(void *arg);          // the position-limit thread (returns at once)
void send_ptz_position_from_freed(void);
int get_track_on_flag(void); // 0 never, 1 tracking, 2 locked, 3 off
void set_track_on_flag(int state);
int get_track_return_armed_flag(void);
// 1 video on, 0 standby. In simulation /dev/standby_all_off_flag, which the standby
// command creates, also means standby.
int get_video_on_state(void);
void set_video_on_state(int state);
void set_soc_error_bits(int bits);
int get_soc_error_word(void);
#include "lens_control.h" // the lens link and lens control are built
int Transfer_Zoom_U2V(int zoom_point);            // lens zoom point to VISCA 0..0x4000
void set_pt_status_flag(int flag);
int get_pt_status_flag(void);

// The USB-side handlers the USB command threads call (each logs its call).
void write_zoom_uart2usb(void);
void write_focus_uart2usb(void);
int visca_control_ptz_func(uint8_t *frame);
int visca_usb_cmd_set_usb_version_info_func(uint8_t *frame);
visca_serial_handler_t visca_resolution_set_func, visca_resolution_sub_set_func, visca_framerate_set_func,
    visca_bitrate_set_func, visca_gop_set_func, visca_encode_set_func, visca_encode_sub_set_func,
    visca_mjpeg_qfactor_func, visca_usb_stream_status_func, visca_usb_stream_sub_status_func,
    visca_usb_set_fpga_packet_size_func, visca_usb_set_fpga_yuy2_frame_func, visca_usb_run_hid_upgrade_func,
    visca_usb_query_soc_version_func, visca_usb_camera_status_func, visca_usb_wb_mode_func,
    visca_usb_brightness_to_func, visca_usb_sharpness_to_func, visca_usb_contrast_to_func,
    visca_usb_gamma_to_func, visca_usb_hue_to_func, visca_usb_backlight_func, visca_usb_antiflicker_func,
    visca_usb_color_gain_to_func, visca_usb_focus_mode_func, visca_usb_focus_to_func, visca_usb_focus_func,
    visca_usb_zoom_to_func, visca_usb_zoom_func, visca_usb_exposure_mode_func, visca_usb_shutter_to_func,
    visca_usb_iris_to_func, visca_usb_me_gain_to_func, visca_usb_color_temperature_direct_func;
// The USB audio (UAC) enable flag.
void set_usb_audio_enable(int32_t enable);
int get_usb_audio_enable(void);
