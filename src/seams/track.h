// Seam: the tracking configuration, the field-of-view table and the position angles, and the
// tracking area limits, as the PTZ handlers and the start-up exchange use them, until
// tracking is built. Each logs its call; the position store keeps its values.
#pragma once
#include <cstdint>

int get_track_conf(void);            // re-reads /data/track.conf (logs only)
int return_preset_position(void);    // back to the tracking start position (logs only)
int Is_open_track(void);             // 1 when tracking starts at power-on: never yet
int parse_track_conf(int report);    // reloads and applies the tracking set-up (logs only)
void from_centerpos_to_areapos(void); // recomputes the tracking area's angle limits (logs only)
float get_zoom_fov(int zoom_point);  // horizontal field of view: the wide end's 60 degrees

// The last reported pan and tilt positions and their whole degrees.
void set_pan_position(int16_t value);
void set_tilt_position(int16_t value);
int16_t visca_hpos2angle(void); // rounded
int16_t visca_vpos2angle(void);
int16_t hpos_to_degree(void); // truncated
int16_t vpos_to_degree(void);

// The person-tracking switches the network handlers use. The flags keep their values; the
// tracker is not built, so nothing is sent to it.
void send_conf_to_AI(void);                 // logs only
int enable_track(uint8_t state);            // 0x82 on, 0x83 off: logs, -1 (nothing switched)
void set_target_select_flag(int flag);
int get_target_select_flag(void);
void set_person_track_flag(int flag);
int get_person_track_flag(void);
void set_switch_display_flag(int flag);
int get_switch_display_flag(void);
void set_people_track_flag(int flag);
int get_people_track_flag(void);
int parse_poslim_conf(void);                // re-reads the position limits: logs only
