// The command system of camcored: the command channels (UDP, TCP, VISCA over IP, the two
// serial lines), the receive threads that cut frames into the command queues, and the
// processing threads that empty the queues. Started once by communication_init.
#pragma once
#include <pthread.h>

#include <cstdint>

// Start-up: completion lists, the queues, the receive threads and the processing threads.
void communication_init(void);
int command_receive(void); // the MCU-line reader, the receive thread, the position-limit thread
// Ends the MCU-line reader and the receive thread and waits for them: called by the stop
// before it closes the channels, so that no thread reads a descriptor closed (and perhaps
// given again to another file) under it. 0.
int command_receive_stop(void);
int command_process(void); // the processing thread and the two USB-side threads
// Ends the threads command_process() started (waits up to 2 s); -1 when one is still busy.
int command_process_stop(void);
bool command_process_stopping(void);
void clear_queue(void);    // empties the MCU, TCP and UDP queues

// Descriptors of the channels; 0 before they are open.
int get_stm32_fd(void);   // the pan-tilt microcontroller's line /dev/ttyS2
int get_usb_uart_fd(void); // the USB-side controller's line /dev/ttyS3
int get_udp_command_socket(void); // UDP 1259

// Ports of the command channels, from netport.conf. The TCP and second UDP ports keep their
// old value unless 1024 < port <= 65535; the HTTP port is kept as given.
void set_http_port(int32_t port);
void set_tcp_ptzport(int32_t port);
void set_udp_port(int32_t port);
int get_http_port(void);
int get_tcp_ptzport(void);
int get_udp_port(void);

// Writes a frame to the MCU line and waits until it is sent, when status is 0 or 1; any
// other status is returned unchanged and nothing is written.
int stm32_write_checked(const uint8_t *frame, int length, int status);
// One datagram to the local host at the port, from a fresh socket; errors are not reported.
void send_udp_to_local_port(const void *data, int length, int port);

// Pan-tilt position from the MCU's reports, in degrees (500.0 until the first report), and
// the last report's eight data bytes for the FreeD output.
float pt_position_to_angle(int16_t value); // 14.4 units per degree
float get_pt_pan_angle(void);
float get_pt_tilt_angle(void);
void get_pt_position_report(uint8_t data[8]);
// Marks the stored report stale (first byte 0xFF) until the next report arrives.
void invalidate_pt_position_report(void);
// Both angles back to unknown (500.0), as while tracking is off.
void set_pt_angles_unknown(void);

// Directions the tracking drive may take (written by the position-limit thread).
int get_pan_left_allowed(void);
int get_pan_right_allowed(void);
int get_tilt_up_allowed(void);
int get_tilt_down_allowed(void);
void set_pan_left_allowed(int allowed);
void set_pan_right_allowed(int allowed);
void set_tilt_up_allowed(int allowed);
void set_tilt_down_allowed(int allowed);

// 1 once the autofocus program reported the first lens stop after the media start; until
// then UDP and TCP commands are dropped. Cleared when the processing thread starts.
int get_lens_init_flag(void);
void set_lens_init_flag(int flag);

// The digital-zoom step last reported by the autofocus program.
uint16_t get_dzoom_step(void);
void set_dzoom_step(uint16_t step);
// Applies the saved autofocus-statistics configuration again after a video restart.
void set_af_static_by_soc(void);

// On-screen pages sent by the MCU.
int get_osd_menu_show_flag(void); // 1 while a page covers the picture
int set_osd_menu_show_flag(int flag);
int get_ip_osd_request_flag(void); // 1 once the MCU sent its first IP page
void show_saved_osd_page(void);    // draws the saved page again
void show_osd_again(void);         // after the OSD was rebuilt: the saved page, or a clear OSD
// Writes /dev/arm_param_info for the web programs from the MCU's video-format code.
void update_web_about_arm_param_info(int format);
// 81 0A 04 05 02 FF to the MCU: the SoC has finished its start-up.
void uart_send_soc_init_finished_func(void);
// 82 0B 01 04 0F 12 vv 00 05 00 FF to the USB side (vv the major version).
void send_soc_version_to_usb(void);

// Serialises the image commands of the processing thread, the USB side and the autofocus link.
extern pthread_mutex_t image_cmd_mutex;
