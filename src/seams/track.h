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
