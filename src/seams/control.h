// Seam: the control channels and the network command interpreter, until that subsystem is
// built. communication_init creates the command queues, opens the command socket of UDP 1259
// and the two serial lines, and runs a receive thread that queues what arrives; nothing
// processes the queued frames yet.
#pragma once
#include <cstdint>

void communication_init(void);
int get_stm32_fd(void);           // the pan-tilt microcontroller's line /dev/ttyS2 (0 before it opens)
int get_usb_side_fd(void);        // the USB-side line /dev/ttyS3 (0 before it opens)
int get_udp_command_socket(void); // the UDP socket bound to port 1259 (-1 before)
int get_lens_init_flag(void);
int get_ip_osd_request_flag(void);
void show_saved_osd_page(void);
int set_osd_menu_show_flag(int flag);
// The IPv4 address of interface `ifname` as dotted text into buf (16 bytes at least): 0, or
// -1 with buf untouched when no socket can be opened or the interface has no address.
int get_net_ipaddr(const char *ifname, char *buf);
// The pending full-reset request of the web interface: 0 none, 1 with the network settings
// (81 01 04 A0 20 FF), 2 keeping them (81 01 04 A0 1F FF).
int get_web_full_reset_mode(void);
void set_web_full_reset_mode(int32_t mode);
// Test hook: the descriptor get_stm32_fd() reports (a pseudo-terminal in a test).
void seam_control_set_stm32_fd(int fd);
// The number of frames the receive thread has queued so far (all channels).
int seam_control_received_frames(void);

// Settings of the control channels that the network configuration reader hands over. Each
// setter keeps or refuses the value as the command interpreter will; the getters give the
// value in force.
void set_http_port(int32_t port);       // any value
void set_tcp_ptzport(int32_t port);     // 1025 to 65535
void set_udp_port(int32_t port);        // 1025 to 65535
void set_visca_address(int32_t addr);   // 1 to 8; logs "visca_address:%d"
void set_pelco_d_address(int32_t addr); // below 256; logs "pelco_d_address:%d"
void set_pelco_p_address(int32_t addr); // below 32; logs "pelco_p_address:%d"
int get_http_port(void);
int get_tcp_ptzport(void);
int get_udp_port(void);
int get_visca_address(void);
int get_pelco_d_address(void);
int get_pelco_p_address(void);

// Test hook: the built-in values again.
void seam_control_reset(void);
