// The lens operations the command handlers use: each lens change is one message to the
// autofocus program, and the lens block it publishes gives the current zoom and focus points.
#pragma once

// Lens commands. Drive directions: 0 stop, 2 tele / far, 3 wide / near (zoom also 4, 5).
int zoom_speed(int direction, int speed);
int zoom_to_speed(int zoom_point, int speed);
int focus_mode(int mode); // 0 manual, 1 auto, 3 one-push
int focus_speed(int direction, int speed);
int focus_to_speed(int focus_point, int speed);
int zoom_to_focus_to_speed(int zoom_point, int focus_point, int zoom_speed, int focus_speed);
int af_sensitivity(int value); // 1..4
int af_region(int value);      // 0..3
int af_range_limit(int enable, int far, int near);
int get_focus_mode(void);
// The pan-tilt status notice to the autofocus program: 14 moving, 15 stopped.
int lens_pt_status_notice(int code);

// The autofocus link: a status request (answered by a lens status report), and the fields of
// the lens block (-1 while it is not mapped).
int send_for_receive_af_stop_state(void);
int lensPara_get_now_zoom_point(void);
int lensPara_get_now_focus_point(void);
int lensPara_get_max_zoom_point(void);
