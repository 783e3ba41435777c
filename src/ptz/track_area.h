// The process-wide automatic-tracking record, filled from /data/track.conf by the tracking
// configuration and read by the network dispatcher, the processing thread and the tracking
// handlers. All fields are 32 bits, in this order.
#pragma once
#include <cstdint>

struct track_area_t {
    int32_t left_up_x, left_up_y, right_down_x, right_down_y; // tracking limit corners
    int32_t limit_zoom_point;                                 // lens zoom when the limits were read
    float area_left, area_right, area_up, area_down;          // tracking.area.*
    int32_t area_enable;
    float stage_left, stage_right; // stage.area.*
    int32_t track;                 // common.track: 1 tracking switched on
    int32_t track_power_on;        // power-on copy of common.track
    int32_t track_mode;            // 3 tracking, 4 region, 5 autoframe, 6 stage, 7 hybrid, 9 audio
    int32_t debug_mode;            // common.debug_mode
    int32_t osd_mode;              // common.osd_mode: overlay of the tracking pages
    int32_t auto_zoom, auto_tilt, return_preset_time, body_mode, body_thresh, preset;
    int32_t stop_direction; // 0 left, 1 median, 2 right
    int32_t top_control_thresh;
    int32_t region_preset;
};

// The record (zeroed at start).
track_area_t *get_track_area(void);

// The mode and the debug mode are set by the configuration reload and the commands while the
// box receiver thread and the other threads read them: those two fields are stored and read
// whole, through these.
inline int32_t track_area_get(const int32_t &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
inline void track_area_set(int32_t &field, int32_t value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}
