// Automatic person tracking: the configuration in /data/track.conf and its reload, the
// field-of-view tables and position angles, the box receiver of the outside tracker, the
// switch on and off with the return to the start position, and the position-limit thread
// that keeps tracking drives inside their areas.
#pragma once
#include <cstdint>

#include "ptz/track_area.h"

#define TRACK_CONF_PATH "/data/track.conf"
#define TRACK_CONF_FACTORY "/home/conf_backup/track.conf"
#define TRACK_DISABLE_FLAG "/data/disable_track_fun_flag"
#define TRACK_NOTICE_PORT 8791 // the tracker's settings and notices
#define TRACK_BOX_PORT 11666   // box sets from the tracker
#define TRACK_CONF_SEND_MAX 4072

// ---- configuration ----
// Reads a whole file of at most 4095 bytes into buf (callers pass a zeroed 4096-byte
// buffer); *size gets its size. A missing file is copied from the factory copy and nothing
// is read (0); a file whose size cannot be read gives -1; 0 otherwise.
int read_file(const char *path, char *buf, int *size);
int get_track_conf(void);
int parse_track_conf(int report);
// A detached thread that runs parse_track_conf(1) once; 0, or -1 when it cannot start.
int parse_track_conf_thread(void);
int set_track_algorithm_mode(int mode);
int get_track_algorithm_mode(void);
void send_conf_to_AI(void);
int soc_track_setup_fun(const char *text, int length);
void soc_track_msg_send(const void *bytes, int length, int port);
int Is_open_track(void);
uint8_t get_def_preset(void);
void set_def_preset(uint8_t preset);
uint8_t get_cur_preset(void);
void set_cur_preset(uint8_t preset);
// Forgets the last applied switch and mode (as at process start): tests.
void track_conf_test_reset(void);

// ---- field of view and position angles ----
int zoom_angle_init(void);
int zoom_angle_init_vertical(void);
float get_fov_lut(int i);
float get_fov_lut_vertical(int i);
float get_zoom_fov(int zoom_point);
float get_face_angle(void);
void set_pan_position(int16_t value);
void set_tilt_position(int16_t value);
int16_t visca_hpos2angle(void); // rounded half up
int16_t visca_vpos2angle(void);
int16_t hpos_to_degree(void); // truncated toward zero
int16_t vpos_to_degree(void);

// ---- box receiver ----
struct tag_rect {
    int32_t left, right, top, bottom, area;
    float eye_point[4];
};
struct tag_bbox {
    int32_t version;
    int32_t num;
    int32_t currentIdx;
    int32_t idx_index[10];
    tag_rect rect[10];
    tag_rect head_rect[10];
    tag_rect face_rect[10];
};
struct tag_bbox_sh_mem {
    int32_t write;
    int32_t read;
    int32_t box_status;
    tag_bbox box_data;
};
struct track_info_t {
    int32_t state, left, top, right, bottom;
};
static_assert(sizeof(tag_rect) == 36, "tag_rect is 36 bytes on the wire");
static_assert(sizeof(tag_bbox) == 1132, "tag_bbox is the tracker's datagram");
static_assert(sizeof(tag_bbox_sh_mem) == 1144, "tag_bbox_sh_mem is the shared file");
static_assert(sizeof(track_info_t) == 20, "track_info_t is the mapped file");

int track_message_main_start(void);
// Copies a datagram into a set: at most 1132 bytes, a shorter one leaves zeros.
void track_bbox_from_datagram(tag_bbox *set, const void *data, int length);
// The published copy: persons left to right, empty entries last, currentIdx on the same
// person as before.
void track_bbox_order(tag_bbox *set);
// The rect with each coordinate clamped to -65536..65536, far outside the tracker's 640 x 360
// grid: the box arithmetic on it (x 6, differences and sums) cannot overflow, and values on
// the grid are unchanged.
tag_rect track_rect_clamped(const tag_rect &r);
int box_data_write_sh_mem(const tag_bbox *set);
void proc_box_data(void);
int draw_track_target_box(const tag_bbox *set);
int web_mouse_select_track_target(float px, float py);
tag_bbox get_track_bbox_data(void);
// Takes a set as if it had just been received (the thread's steps after the read).
void track_box_receive(const tag_bbox *set);
int get_person_num(void);
void set_person_track_flag(int v);
int get_person_track_flag(void);
void set_track_mode(int v);
int get_track_mode_flag(void);
void set_switch_display_flag(int v);
int get_switch_display_flag(void);
int get_track_debug_mode(void);
int get_track_mode(void);
void set_single_target_flag(int v);
int get_single_target_flag(void);
void set_box_status(int v);
void set_audio_track_en(int on);
int get_audio_track_en(void);
// Test hook: stores the audio-tracking value without switching the audio.
void seam_set_audio_track_en(int on);
void set_people_track_flag(int flag);
int get_people_track_flag(void);
// Forgets the received set, the display state and the last drawn box (tests).
void track_box_test_reset(void);

// ---- switch, stop and return ----
int enable_track(uint8_t code);
int switch_track_mode_dynamic(void);
int visca_trackmode_select_func(uint8_t *frame, uint32_t gap, int index);
int return_preset_position(void);
int call_preset_position(int preset);
int track_lock_single_target(void);
int rx_from_person_track_udp(int fd);
int get_track_on_flag(void); // 0 never, 1 tracking, 2 locked, 3 off
void set_track_on_flag(int state);
int get_track_status(void);
void set_track_status(int status);
void set_target_select_flag(int flag);
int get_target_select_flag(void);
int get_track_return_armed_flag(void);
void set_track_return_armed_flag(int flag);
// 1 when the tracking start found preset 187's pan angle above preset 186's.
int get_track_negative_direction(void);
// Waits while the pan-tilt busy line is high, polling every poll_ms, for at most limit_ms
// (scaled in simulation): 0 once it dropped, -1 when it gave up (logged with `who`).
int track_wait_pt_idle(int poll_ms, int limit_ms, const char *who);

// ---- position limits and hybrid areas ----
void *poslimt_main(void *arg);
int check_hybrid_angel_tmp(int edge_flag, float angle);
int turn_to_edge(float angle);
int calc_track_speed_by_zoom(int steps);
void from_centerpos_to_areapos(void);
int parse_poslim_conf(void);
// One pass of the thread's loop (without its sleep): tests.
void poslimt_step(void);
int get_hybrid_edge_flag(void);
float get_hybrid_edge_angle(void);
void set_hybrid_edge_flag(int flag);
