// Delayed completion replies: the reply contexts of network commands whose completion is
// due when a lens move or a pan-tilt move has ended, and the busy line of the pan-tilt head.
#pragma once
#include "control/net_reply.h"

#define PTZ_RETURN_SLOTS 8
#define PT_BUSY_GPIO 156 // high while the pan-tilt head moves

// A network preset set: its completion waits until the microcontroller reported the preset
// and the preset table holds it on disk (a pending kind of this table only).
#define KRV_PTZ_TYPE_PRESET_STORE 7

void ptz_return_workers_init(void);
// Registers a context (its ptz_return_type says what it waits for): 1, or 0 when full.
int ptz_return_creat(const net_reply_content_t *content);
// Registers a preset set of preset `preset` (kind KRV_PTZ_TYPE_PRESET_STORE): 1, or 0 when full.
int ptz_return_creat_preset_store(const net_reply_content_t *content, int preset);
// The preset table took preset `preset` (stored true) or could not keep it: the waiting sets
// of that preset get their completion, or "not executable".
void ptz_return_preset_stored(int preset, bool stored);
// The microcontroller's line reader lost the line (its far end hung up) or has it back.
void ptz_return_mcu_line_lost(void);
void ptz_return_mcu_line_back(void);
// A lens stop was reported: completes lens entries, and preset entries once the head is still.
int ptz_return_af_stop_process(void);
// The busy line fell: completes pan-tilt entries, and preset entries after the lens stop.
int ptz_return_pt_stop_process(void);
// Break rules of newer commands.
int ptz_return_preset_break_process(void);              // completes every entry of kind 1 to 6
int ptz_return_pos_to_break_process(void);              // kinds 4 and 5; 0 when a preset entry stays
int ptz_return_preset_break_process_clean_status(void); // frees preset entries unanswered
// A TCP client's slot closed: its pending completions can no longer reach it.
void ptz_return_drop_tcp_client(int fd, uint32_t generation);
int ptz_return_pending_count(void);
// Called on every pass of the processing thread: answers a preset or home entry once head
// and lens have been still for a while without completing it (the completion when something
// moved since it was registered, "not executable" when nothing did); answers "not executable"
// to a preset set whose report did not come, and to the pan-tilt, preset and home entries
// while the microcontroller's line is lost, since their stops cannot come.
void ptz_return_preset_watch(long long now_us);

int pt_move_flag(void);       // the busy line: 1 while the head moves
int pt_stop_edge_check(void); // 1 once per falling edge of the busy line
int waiting_pt_stop_status(int count); // polls the pan-tilt status every 100 ms: 0 stopped, -1 not

// Shared with the autofocus link: set after every lens stop, cleared before a preset recall.
int get_lens_stop_flag(void);
void set_lens_stop_flag(int flag);
// Pan-tilt stops seen since the last lens stop while a preset entry waits.
void set_preset_stop_count(int count);
