// PTZ bookkeeping shared by the command paths: the stored pan-tilt-zoom-focus positions in
// /data/ptzposition.dat, the return-sink list through which a network requester waits for an
// answer the microcontroller gives later, the maximum pan and tilt speeds the microcontroller
// reports, and the conversion between the VISCA zoom scale and the lens's zoom points.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// One stored position: 20 bytes, five little-endian int32, as in the file.
struct ptz_position_t {
    int32_t enable;     // 1 when the record holds a position
    int32_t h_target;   // pan, in the microcontroller's 16-bit position units
    int32_t v_target;   // tilt
    int32_t zoom_value; // lens zoom point
    int32_t focus;      // focus point, -1 for auto focus
};
static_assert(sizeof(ptz_position_t) == 20, "ptz_position_t is a file record");

#define PTZ_POSITION_PATH "/data/ptzposition.dat"
#define PTZ_POSITION_COUNT 255 // records 0..254, 5100 bytes

// Opens the file once (created when missing, synchronous writes) and loads the whole table;
// a short file leaves the rest empty. 0, or -1 when it cannot be opened.
int load_ptz_file(void);
// Stores record n (enable 1) and saves the whole file: 0, or -1 for n outside 0..254.
int ptz_position_set(int n, int h_target, int v_target, int zoom_value, int focus);
// Empties record n and saves: 0, or -1 for n outside 0..254.
int ptz_position_reset(int n);
// Rewrites the whole 5100-byte image from offset 0: 0, or -1.
int ptz_position_save(void);
// Test hook: closes the file and forgets the table, as at process start.
void ptz_position_test_reset(void);

// The return-sink list: pending network answers (at most indexes 1..10) in arrival order.
struct ptz_return_sink_t {
    ptz_return_sink_t *prev;
    ptz_return_sink_t *next;
    int32_t index;
    net_reply_content_t content; // its ptz_return_type says what it waits for
};

void ptz_return_list_init(void);
// Keeps a copy of the context at the tail: its index (last index + 1, 1 for an empty list),
// or 0 when that index would be above 10 or no memory was left.
int ptz_create_return_sink(const net_reply_content_t *content);
// Copies the context of the first entry with that index into *out: 1, or 0 when none.
int ptz_get_content_from_index(int index, net_reply_content_t *out);
void ptz_del_return_sink_from_index(int index);
// Takes the oldest entry whose pending kind is `type` out of the list into *out: 1, or 0
// when no entry of that kind waits.
int ptz_take_oldest_content_of_type(int type, net_reply_content_t *out);
// Node look-ups (the node stays owned by the list; use it on the processing thread only).
ptz_return_sink_t *ptz_get_return_sink_from_index(int index);
ptz_return_sink_t *ptz_get_return_sink_from_head(void); // the first node, or null
int ptz_list_length(void);
int ptz_list_last_index(void); // 0 for an empty list
// List events; each drops (unlinks and frees, answering nothing) the entries it settles.
int ptz_return_list_pos_to_break_process(void);      // drops kind 4; 0 when a kind 5 stays
int ptz_return_list_zoom_focus_break_process(void);  // drops kinds 1..3; 0 when a kind 5 stays
int ptz_return_list_preset_break_process(void);      // drops kinds 1..5
int ptz_return_list_af_stop_process(void);           // lens stopped
int ptz_return_list_ptz_stop_process(int index);     // pan-tilt stopped, up to that index

// Maximum speeds: 24 and 20 until the microcontroller reports its own.
void send_pt_max_speed_query(void); // 81 09 06 21 FF to the microcontroller
void set_pan_tilt_speed(int pan, int tilt);
int get_max_pan_speed(void);
int get_max_tilt_speed(void);

// VISCA zoom positions 0..0x4000 against lens zoom points 0..max zoom point. Without the
// lens block both give 0.
uint16_t Transfer_Zoom_V2U(uint16_t v);
uint16_t Transfer_Zoom_U2V(uint16_t u);
