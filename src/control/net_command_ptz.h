// What the network pan-tilt and preset handlers keep for others: the requesters of the
// position inquiries that the microcontroller's position answer settles, the OSD-menu key
// shared with the zoom drive, and the tracker stop.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// 1 while a pan-tilt-zoom inquiry waits for the microcontroller's position answer.
int get_pt_zoom_query_flag(void);
// Answers the waiting pan-tilt-zoom inquiry with the position and clears the flag: 0, or -1
// ("warning: not init") before any inquiry came.
int arm_send_pt_zoom_to_net_func(uint16_t pan, uint16_t tilt);
// The requester of the last plain position inquiry (all zero, which sends nothing, before).

// The last menu key sent while an OSD page of the microcontroller is shown (0xFF: none). A
// real drive sets it back to 0xFF.
uint8_t get_osd_menu_key_state(void);
void set_osd_menu_key_state(uint8_t key);

// 81 01 06 01 00 03 03 03 03 FF to the microcontroller: stops a tracker drive.
void send_track_pt_stop(void);

// Test hook: the values at process start.
void net_command_ptz_test_reset(void);
