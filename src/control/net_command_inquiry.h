// What the network version, status and block inquiries share with the rest of the camera:
// the microcontroller-type answer that comes later to a saved requester, the motor type, the
// package date and the builders of the block answers (the serial tracking inquiries send the
// same tracking blocks on the microcontroller's line).
#pragma once
#include "control/net_command.h"

#include <cstdint>

// The microcontroller reported its type: 90 50 tt FF to the network requester saved by the
// last type inquiry that had to ask it (nothing when none asked). From then on the type is
// known and the inquiry answers at once. 0.
int arm_send_mcu_type_to_net_func(uint8_t type);

// /data/motor_type: 2 when it says "motor_type=2" (and not "motor_type=1"), else 1.
int read_motor_type(void);

// The eight digits of the last line of /home/package_date (created with "20200924" when
// missing), each as its value (character minus '0'). Blank lines are passed over; a line
// shorter than eight characters gives 0 for the characters it lacks.
void read_package_date(uint8_t digits[8]);

// The 16-byte block answers 90 50 .. FF. The lens block needs the lens map: -1 (nothing
// built) while it is missing, else 0.
int build_lens_block(uint8_t out[16]);
void build_camera_block(uint8_t out[16]);
void build_other_block(uint8_t out[16]);
void build_enlargement_block(uint8_t out[16]);
// The tracking blocks from the tracking record as last read from /data/track.conf.
void build_track_standard_block(uint8_t out[18]);
void build_track_region_block(uint8_t out[8]);

// The second table entry of the menu inquiry (81 09 06 06 FF); the first always wins.
int net_visca_menu_show_query_cmd_func(uint8_t *frame, net_reply_content_t *content);

// Tests: no saved requester, the microcontroller type not known.
void net_inquiry_test_reset(void);
