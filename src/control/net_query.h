// The camera's own network settings as the operator and the controllers see them: the eth0
// address, netmask, gateway and hardware address read from the running system, the
// network-info page drawn on the picture at the microcontroller's request and hidden again
// six seconds later, and the network-information message for the microcontroller.
#pragma once
#include <cstdint>

#define NET_INFO_TEXT_SIZE 20

// Fills the address, gateway, netmask and hardware-address texts from `ifconfig` and the
// routing table: 1 when address and netmask were found, -1 otherwise.
int get_net_info(void);
// The default gateway as dotted text into buffer (at least 20 bytes; empty without a default
// route): 0.
int get_gateway(char *buffer);
// The dotted IPv4 address of an interface into buffer (at least 16 bytes): 0, or -1.
int get_net_ipaddr(const char *interface, char *buffer);
// The three texts (20 bytes each, "Error" after a failed query): the result of get_net_info.
int get_net_info_func(char *ipaddr, char *gateway, char *netmask);

// Serial handlers: 81 0B 01 16 FF draws the network-info page; 81 09 11 17 FF answers the
// network-information message. Both return 0 (no reply).
int visca_net_info_query_func(uint8_t *frame, uint32_t gap, int index);
int visca_net_infor_query_func(uint8_t *frame, uint32_t gap, int index);

// Called on every pass of the processing thread: hides the page 6 s after it was drawn.
void show_net_query_timer(void);
// A page of the microcontroller's own replaces the network-info page: the timer stops.
void stop_net_query_timer(void);
// Test hook: whether the page timer runs.
int net_query_timer_on(void);
