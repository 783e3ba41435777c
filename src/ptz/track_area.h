// The process-wide automatic-tracking record, filled from /data/track.conf by the tracking
// configuration and read by the network dispatcher, the processing thread and the tracking
// handlers. All fields are 32 bits, in this order.
#pragma once
#include <cstdint>
#include <type_traits>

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

// The fields that the configuration reload and the commands set while the box receiver, the
// position limit and the command threads read them (the switch, the mode, the debug mode,
// the tracking and stage areas) are stored and read whole, through these.
template <typename T> inline T track_area_get(const T &field)
{
    T value;
    __atomic_load(&field, &value, __ATOMIC_RELAXED);
    return value;
}
template <typename T> inline void track_area_set(T &field, std::type_identity_t<T> value)
{
    __atomic_store(&field, &value, __ATOMIC_RELAXED);
}
