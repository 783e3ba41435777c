// Lens control: one operation per kind of lens change. Each updates the lens records of the
// autofocus link and sends one message to the autofocus program; every command handler
// (network, serial, USB, tracking) moves the lens only through these.
//
// The lens commands fill some fields of the one lens command record and send it whole; the
// other fields keep what earlier commands left there. Results: 0 sent, -1 nothing sent.
#pragma once
#include "ptz/af_link.h"

// Zoom drive: direction 0 stop (mode 9 only), 2 tele, 3 wide, 4 and 5 the further drives.
int zoom_speed(int direction, int speed);
// Zoom to a zoom point, clamped to the lens limits. At a limit already, a move further out
// sends only a status request, whose report completes the caller's pending reply.
int zoom_to_speed(int point, int speed);
// Focus mode 0 manual, 1 auto, 3 one-push (manual while manual focus is locked); kept and
// stored in the parameter base.
int focus_mode(int mode);
// Focus drive: direction 0 stop (mode 9 only), 2 far, 3 near.
int focus_speed(int direction, int speed);
int focus_to_speed(int point, int speed); // stored in the parameter base; not clamped
// Zoom and focus together; a zoom point below the lens minimum is raised to it.
int zoom_to_focus_to_speed(int zoom_point, int focus_point, int zoom_speed, int focus_speed);
int af_sensitivity(int value); // 1..4, stored in the parameter base
int af_region(int value);      // 0..3, stored in the parameter base
// The pan-tilt head's state for the autofocus: LENS_MODE_PT_MOVING or LENS_MODE_PT_STOPPED.
int lens_pt_status_notice(int code);

int iris_mode(int enable); // auto-iris on or off (w 2)
int iris_to(int f_number); // (w 2)
// The camera iris 0..12 (F-number 12 - iris), only in manual (3) or iris-priority (11)
// exposure: 0, or 2 ("ISP unfit") in every other exposure mode.
int isp_iris(int iris);
int calibration_enable(int enable); // (w 3)
// The lens limits with the highest digital-zoom point in the last field (w 1).
int digital_zoom_limit(const lens_parameter_t *lens_parameter);
int af_range_limit(int enable, int far, int near); // (w 18)
// The lens-board lamp: colour 0 or 1, state 0..4 (w 16); -1 for anything else.
int lens_led_control(int colour, int state);

int get_focus_mode(void);
// At start-up: the focus mode kept in memory is the one last stored in the parameter base
// (auto when the stored value is none of 0, 1 and 3).
void focus_mode_load(void);
// Tells the autofocus program the kept focus mode (w 0, mode 8) without storing it again;
// sent once the program has come up, so the lens works in the mode the camera reports.
int focus_mode_apply(void);
int get_cam_iris(void);
// The manual-focus lock: while 1, zoom commands use the locked codes and every focus mode
// becomes manual.
void set_lock_mfocus_flag(int flag);
int get_lock_mfocus_flag(void);
// The lens command record as last sent (tests).
lens_command_t get_lens_command_record(void);
// Test hook: the records and kept values as at start.
void lens_control_reset(void);
