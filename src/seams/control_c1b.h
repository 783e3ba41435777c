// Seam: settings of the control channels that the network configuration reader hands over,
// until the command interpreter is built. Each setter keeps or refuses the value as the
// command interpreter will; the getters give the value in force.
#pragma once
#include <cstdint>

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
void seam_control_c1b_reset(void);
