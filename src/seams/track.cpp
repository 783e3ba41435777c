/*
 * Stands in for tracking: the configuration calls log and answer 0, while enable_track answers -1
 * because nothing is switched. The pan and tilt positions and four switches are real state, held
 * in atomics so that setters and getters can run on different threads. The angle functions derive
 * degrees from the stored positions on each call, so they follow the latest value set.
 */
#include "seams/track.h"

#include "krv_log.h"

#include <atomic>
#include <cmath>

#define SEAM "seam"

namespace {
std::atomic<int16_t> g_pan_position{0};
// Tilt starts at 270, not 0, so before a position is set both tilt angle functions answer 19: 270
// / 14.4 is 18.75, rounded up, and 270 / 14 is 19 after truncation.
std::atomic<int16_t> g_tilt_position{270};

int16_t rounded_degrees(int16_t position)
{
    // Adding 0.5 and taking the floor rounds to the nearest degree for negative positions too:
    // -100 gives about -6.94, then -6.44, then -7. A plain cast would cut that to -6.
    return (int16_t)std::floor(position / 14.4f + 0.5f);
}
} // namespace

int get_track_conf(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "get_track_conf (tracking not built)\n");
    return 0;
}

int return_preset_position(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "return_preset_position (tracking not built)\n");
    return 0;
}

int Is_open_track(void)
{
    return 0;
}

int parse_track_conf(int report)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "parse_track_conf %d (tracking not built)\n", report);
    return 0;
}

void from_centerpos_to_areapos(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "from_centerpos_to_areapos (tracking not built)\n");
}

float get_zoom_fov(int zoom_point)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "get_zoom_fov %d\n", zoom_point);
    return 60.0f;
}

void set_pan_position(int16_t value) { g_pan_position = value; }
void set_tilt_position(int16_t value) { g_tilt_position = value; }
int16_t visca_hpos2angle(void) { return rounded_degrees(g_pan_position); }
int16_t visca_vpos2angle(void) { return rounded_degrees(g_tilt_position); }
// This pair divides by 14 in integers, not by 14.4, so it drifts from the rounded pair as
// positions grow: 1440 gives 102 here and 100 there.
int16_t hpos_to_degree(void) { return (int16_t)(g_pan_position / 14); }
int16_t vpos_to_degree(void) { return (int16_t)(g_tilt_position / 14); }

namespace {
// Each flag is atomic by itself only; a reader of two flags can see one updated and the other not
// yet.
std::atomic<int> g_target_select{0}, g_person_track{0}, g_switch_display{0}, g_people_track{0};
}

void send_conf_to_AI(void) { KRV_SYSLOG(LOG_INFO, SEAM, "send_conf_to_AI (tracking not built)\n"); }

int enable_track(uint8_t state)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "enable_track 0x%02x (tracking not built)\n", state);
    return -1;
}

void set_target_select_flag(int flag) { g_target_select = flag; }
int get_target_select_flag(void) { return g_target_select; }
void set_person_track_flag(int flag) { g_person_track = flag; }
int get_person_track_flag(void) { return g_person_track; }
void set_switch_display_flag(int flag) { g_switch_display = flag; }
int get_switch_display_flag(void) { return g_switch_display; }
void set_people_track_flag(int flag) { g_people_track = flag; }
int get_people_track_flag(void) { return g_people_track; }

int parse_poslim_conf(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "parse_poslim_conf (tracking not built)\n");
    return 0;
}
