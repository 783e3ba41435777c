#include "seams/lens.h"

#include "krv_log.h"
#include "seams/ptz.h"

#include <atomic>

#define SEAM "seam"

namespace {
std::atomic<int> g_focus_mode{1};

int logged(const char *name, int a = 0, int b = 0, int c = 0, int d = 0)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "lens: %s %d %d %d %d\n", name, a, b, c, d);
    return 0;
}

template <typename F> int lens_field(F field)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, SEAM, "error: lens_parameter point is NULL!!\n");
        return -1;
    }
    return field(*lens);
}
} // namespace

int zoom_speed(int direction, int speed) { return logged("zoom_speed", direction, speed); }
int zoom_to_speed(int zoom_point, int speed) { return logged("zoom_to_speed", zoom_point, speed); }
int focus_mode(int mode)
{
    g_focus_mode = mode;
    return logged("focus_mode", mode);
}
int focus_speed(int direction, int speed) { return logged("focus_speed", direction, speed); }
int focus_to_speed(int focus_point, int speed) { return logged("focus_to_speed", focus_point, speed); }
int zoom_to_focus_to_speed(int zoom_point, int focus_point, int zoom_speed, int focus_speed)
{
    return logged("zoom_to_focus_to_speed", zoom_point, focus_point, zoom_speed, focus_speed);
}
int af_sensitivity(int value) { return logged("af_sensitivity", value); }
int af_region(int value) { return logged("af_region", value); }
int af_range_limit(int enable, int far, int near) { return logged("af_range_limit", enable, far, near); }
int get_focus_mode(void) { return g_focus_mode; }
int lens_pt_status_notice(int code) { return logged("pt_status_notice", code); }
int send_for_receive_af_stop_state(void) { return logged("send_for_receive_af_stop_state"); }
void save_af_range_limit(int enable, int far, int near) { logged("save_af_range_limit", enable, far, near); }

int lensPara_get_now_zoom_point(void)
{
    return lens_field([](const lens_parameter_t &l) { return (int)l.now_zoom_point; });
}
int lensPara_get_now_focus_point(void)
{
    return lens_field([](const lens_parameter_t &l) { return (int)l.now_focus_point; });
}
int lensPara_get_max_zoom_point(void)
{
    return lens_field([](const lens_parameter_t &l) { return (int)l.max_zoom_point; });
}
