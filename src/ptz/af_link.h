// The link to the autofocus program (/home/autofocus), which drives zoom, focus and iris:
// the messages sent to it (UDP 127.0.0.1:6789, one fresh socket per message), the events it
// sends back (127.0.0.1:7000, read by rx_from_af on the command receive thread), the lens
// block it publishes in /dev/sm_af_zoom_focus_value, and what its events set off.
//
// Every message starts with 'w' (a setting) or 'r' (a request) and the message type; the
// payload follows, little-endian.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

#define AF_COMMAND_PORT 6789
#define AF_EVENT_MAX 256

// The lens command record: copied whole into every lens command (w 0); a status report
// (r 0) comes back in the same layout.
struct lens_command_t {
    uint8_t mode;         // lens_command_mode
    uint8_t focus_speed;
    uint8_t zoom_speed;
    uint8_t focus_dir;    // 1 far, 0 near
    uint8_t zoom_dir;     // 1 tele, 0 wide, 4 and 5 further drives
    uint8_t reserved[3];
    uint16_t zoom_target; // zoom point
    uint16_t focus_target;
    uint8_t lens_move;    // in a status report: 0 stopped, else moving
    uint8_t autofocus_en; // 0 manual, 1 auto, 3 one-push
    uint8_t af_sensitivity; // 1..4
    uint8_t af_region;      // 0..3
    uint16_t reserved2;
};
static_assert(sizeof(lens_command_t) == 18, "the record goes on the wire as it is");

enum lens_command_mode {
    LENS_MODE_ZOOM_DRIVE = 0,
    LENS_MODE_ZOOM_DIRECT = 1,
    LENS_MODE_ZOOM_DRIVE_LOCKED = 2,  // manual focus locked
    LENS_MODE_ZOOM_DIRECT_LOCKED = 3, // manual focus locked
    LENS_MODE_FOCUS_DRIVE = 4,
    LENS_MODE_FOCUS_DIRECT = 5,
    LENS_MODE_ZOOM_FOCUS_DIRECT = 7,
    LENS_MODE_FOCUS_MODE = 8,
    LENS_MODE_STOP = 9,
    LENS_MODE_AF_SENSITIVITY = 10,
    LENS_MODE_AF_REGION = 11,
    LENS_MODE_PT_MOVING = 14,
    LENS_MODE_PT_STOPPED = 15,
};

// The lens block the autofocus program keeps current; mapped read-only.
struct lens_parameter_t {
    uint16_t now_zoom_point, now_focus_point, max_zoom_point, max_focus_point;
    uint16_t min_zoom_point, min_focus_point, reserved, max_ezoom_point;
};
static_assert(sizeof(lens_parameter_t) == 16, "the layout of the shared lens file");

// Message types (byte 1). The 'w' types carry settings, the 'r' types requests and reports.
enum {
    AF_W_LENS_COMMAND = 0,    // lens_command_t
    AF_W_LENS_PARAMETER = 1,  // lens_parameter_t (limits, highest digital-zoom point last)
    AF_W_IRIS = 2,            // auto-iris enable, F-number
    AF_W_CALIBRATION = 3,     // calibration enable, 0
    AF_W_IR_CUT = 4,          // IR-cut mode
    AF_W_DZOOM_STEP = 11,     // event: uint16 digital-zoom step
    AF_W_CLOSE_AF = 12,       // 1
    AF_W_DZOOM_SWITCH = 13,   // uint16 1
    AF_W_LED = 16,            // colour in the low nibble, state in the high nibble
    AF_W_FOCUS_RANGE = 18,    // enable, far, near
    AF_W_AUTO_IRIS = 20,      // the 6-byte iris command of the auto-iris loop
    AF_W_VIDEO_RESTART = 21,  // int32 video-input frame rate
    AF_W_AF_STATIC_CONFIG = 100, // event: the AF statistics configuration
};
enum {
    AF_R_STATUS = 0,     // lens status (18 bytes in the command-record layout)
    AF_R_POSITION = 1,   // event: uint16 zoom point, uint16 focus point
    AF_R_IRIS = 2,       // payload byte 1: iris position
    AF_R_CALIBRATION = 3, // payload byte 1: non-zero while calibrating
    AF_R_VERSION = 5,    // mode, big, little
    AF_R_ERROR_STATE = 6, // payload byte 0: 1 OK, 2 zoom, 3 focus, 4 zoom and focus error
    AF_R_AF_STATIC = 99, // event: asks for AF statistics (datagram length - 2 bytes)
};

// ---- messages to the autofocus program ----
// Sends 'w' type and the payload, whose length the type fixes: 0, or -1 ("Error mode" for a
// type without a payload length, "socket error", "Send UDP Error").
int send_lens_main(int type, const void *payload);
int send_for_receive_af_stop_state(void);     // r 0: asks for a status report
int send_for_iris_number(void);               // r 2
int send_for_receive_lens_calibration(void);  // r 3
int send_for_receive_af_version(void);        // r 5
int send_for_receive_af_error_state(void);    // r 6
int send_for_tally_led_control(uint8_t led);  // w 16
int send_for_focus_range_control(uint8_t enable, uint8_t far, uint8_t near); // w 18
int send_for_video_restart(int32_t vi_fps);  // w 21
// The answer to r 99: the statistics record raw, without a header.
int send_for_get_af_static(const void *record, int length);
// The lens iris callback of the auto-iris loop: sends its 6-byte iris command as w 20.
void set_auto_iris(const void *param);

// ---- events from the autofocus program ----
// Reads and handles one event datagram from the event socket: 0, or -1 on a read error.
int rx_from_af(int fd);
// Called by the processing thread on every pass: while the media runs and the first lens stop
// has not come, asks the autofocus program for its status once a second, and finishes the
// start-up without it once the autofocus start-up time has passed.
void lens_init_watch(long long now_us);

// ---- the lens block ----
// Maps /dev/sm_af_zoom_focus_value once (16 bytes, read-only, shared) and returns the same
// pointer ever after; null while the file cannot be mapped (the next call tries again).
const lens_parameter_t *get_lens_parameter(void);
// The lens block when it is mapped already, else null; never waits.
const lens_parameter_t *get_lens_parameter_if_mapped(void);
int lensPara_get_now_zoom_point(void);  // -1 when the block is not mapped
int lensPara_get_now_focus_point(void); // -1 when the block is not mapped
int lensPara_get_max_zoom_point(void);  // -1 when the block is not mapped
// Unmaps the block, so the next reader maps the file of the current device root (tests).
void lens_parameter_unmap(void);

// ---- link state ----
struct af_version_t {
    uint8_t mode, big, little;
};
void set_af_version(uint8_t mode, uint8_t big, uint8_t little);
af_version_t get_af_version(void);
int get_lens_iris_value(void); // 12 minus the iris position last reported
lens_command_t get_lens_status(void); // the last status report
int get_af_ok_flag(void);      // 1 once the program reported its error state as OK
// A lens calibration: while the flag is set the command receivers drop every frame. The
// factory lens handlers set it with the pending flag (and, for a network request, save the
// requester); the calibration end answers the requester and clears both.
int get_lens_calibration_flag(void);
void set_lens_calibration_flag(int flag);
int get_lens_calibration_pending(void);
void set_lens_calibration_pending(int flag);
void set_lens_calibration_requester(const net_reply_content_t *content);
// 1: the calibration end re-applies the exposure mode saved before it.
void set_exposure_restore_flag(int flag);
// The AF statistics configuration the program sent first (254 bytes), or null before it.
const uint8_t *get_af_static_saved(void);
// Test hooks: the link state as at start (flags, version, saved configuration); the port
// the messages go to (AF_COMMAND_PORT), so parallel tests each listen on a port of their own.
void af_link_reset(void);
void af_link_set_command_port(int port);
