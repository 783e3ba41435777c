// What the video power, output and format handlers of the network table keep beside their
// table rows: the web-video-all state, the H.264 QP setter, the freeze answer the serial
// freeze command gives to a waiting network requester, and the edit of the person tracker's
// start script.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// The web programs' "all video" switch: 1 (at start) on, 0 off. While it is 0 the flag file
// /dev/web_video_all_off_flag exists (kept by the video on/off command).
int get_web_video_all_state(void);
void set_web_video_all_state(int state);

// 81 0A 01 04 pp .. with byte 3 04 (main stream) or 06 (sub stream): the minimum QP from the
// nibbles of bytes 7 and 8, the maximum from bytes 9 and 10, both capped at 51 and the maximum
// raised to the minimum, set live as the I and P QP range. 3, or 4 for another byte 3.
int visca_h264Qp_parent_set_func(uint8_t *frame, net_reply_content_t *content);
int net_visca_h264Qp_set_func(uint8_t *frame, net_reply_content_t *content);

// The answer to the network freeze request that waits for the microcontroller, with the reply
// code the serial freeze command gives (3 or 5): 0 sent, -1 when no request waits.
int arm_send_freeze_to_net_func(int code);

// In the tracker's start script /home/vin_check.sh, the two one-digit arguments after 21259 on
// the tracker's command line become 0 and `output` (2 or 3). 0, or -1 when the script or the
// line is missing.
int set_person_track_output_arg(int output);

// Test hook: the state of this group as at process start.
void net_video_power_test_reset(void);
