// The position-limit thread: while tracking runs it keeps the head inside the configured pan
// range (tracking area, stage edges) by the four move-allowed flags the tracking drive
// handler checks, and in hybrid mode hops between the areas of presets 193 and 194 or drives
// to an area's edge. Also the tracking speed by zoom and the conversion of a tracking
// rectangle on the picture into angle limits.
#include "ptz/mcu_link.h"
#include "ptz/person_track/person_track.h"

#include "config/kvstore/kv_store.h"
#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/ptz_preset.h"
#include "ptz/ptz_return.h"
#include "ptz/visca.h"
#include "ptz/visca_ptz.h"
#include "video/krv_video.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define LOG_TAG "POSLIM"
#define HYBRID_MARGIN 5.0f
// The longest wait for the head to reach preset 193 or 194 (scaled in simulation).
#define HYBRID_PRESET_LIMIT_MS 30000
#define LENS_MAP_TRIES 3

namespace {

// 1 while a drive to an area's edge is pending. hybrid_inside stores the angle before raising the
// flag, so whoever sees the flag also finds the matching angle.
std::atomic<int> g_edge_flag{0};
std::atomic<float> g_edge_angle{0.0f};
// True until the current edge drive has been sent, so that poslimt_step, which runs over and over
// during the drive, sends the frame once.
bool g_first_edge_move = true;
std::atomic<uint8_t> g_speed{0};

// The speed tables rise monotonically; the points between the known ones are filled in
// straight lines.
struct anchor {
    int index;
    float speed;
};

void fill_table(float *table, int count, const anchor *anchors, int n)
{
    // Neighbouring anchors share an end point, which is written twice with the same value. Indexes
    // must strictly rise, or the division is by zero, and must run from 0 to count - 1 to leave no
    // gaps. In the 24 step table, entry 3 becomes 1.72 + 12.28 * 3 / 6 = 7.86.
    for (int a = 0; a + 1 < n; ++a) {
        const anchor &lo = anchors[a], &hi = anchors[a + 1];
        for (int i = lo.index; i <= hi.index && i < count; ++i)
            table[i] = lo.speed + (hi.speed - lo.speed) * (float)(i - lo.index) / (float)(hi.index - lo.index);
    }
}

const float *speed_table(int steps)
{
    static float t96[96], t48[48], t24[24];
    static bool filled = false;
    if (!filled) {
        static const anchor a96[] = {{0, 1.13f}, {24, 7.37f}, {25, 7.88f}, {48, 25.11f}, {95, 47.2f}};
        static const anchor a48[] = {{0, 1.13f}, {12, 7.37f}, {24, 25.11f}, {47, 46.99f}};
        static const anchor a24[] = {{0, 1.72f}, {6, 14.0f}, {12, 50.0f}, {23, 92.59f}};
        fill_table(t96, 96, a96, 5);
        fill_table(t48, 48, a48, 4);
        fill_table(t24, 24, a24, 4);
        filled = true;
    }
    return steps == 96 ? t96 : steps == 24 ? t24 : t48;
}

// (threshold, magnification) pairs of the lens; every threshold is 0 on this product.
float magnification(int z)
{
    static float mags[38];
    static bool filled = false;
    if (!filled) {
        static const float head[] = {1.0f, 1.2f, 1.4f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f};
        int k = 0;
        for (float m : head)
            mags[k++] = m;
        for (int i = 21; i <= 35; ++i)
            mags[k++] = (float)i / 10.0f;
        for (int i = 37; i <= 49; i += 2)
            mags[k++] = (float)i / 10.0f;
        for (int i = 5; i <= 12 && k < 38; ++i)
            mags[k++] = (float)i;
        filled = true;
    }
    float m = 0.0f;
    // With zero thresholds, a zoom of 0 or less stops at once and returns 0, while any positive
    // zoom runs through the table and returns its last entry, 12.
    for (int i = 0; i < 38; ++i) {
        if (0 >= z)
            break;
        m = mags[i];
    }
    return m;
}

bool near(float a, float b, float d) { return fabsf(a - b) <= d; }

void set_flags(int left, int right, int up, int down)
{
    set_pan_left_allowed(left);
    set_pan_right_allowed(right);
    set_tilt_up_allowed(up);
    set_tilt_down_allowed(down);
}

// Angles in degrees that grow to the left, so left is the larger number. A pan of 10 with a 60
// degree lens gives left 40 and right -20.
struct area_t {
    float left, right, pan;
};

area_t preset_area(int preset)
{
    float fov = get_zoom_fov(get_preset_zoom(preset));
    float pan = (float)get_preset_pan_angle(preset);
    return {pan + fov / 2, pan - fov / 2, pan};
}

// Decides for a camera standing at preset area x: 0 to stay, the other preset's number when that
// area continues on the side the person is leaving by, or -1 after recording an edge drive. With
// left 40 and right -20 the person counts as inside from -15 to 35. The area must be at least 10
// degrees wide for such an inside to exist.
int hybrid_inside(const area_t &x, float person, int other_left, int other_right, int other)
{
    if (person <= x.left - HYBRID_MARGIN && person >= x.right + HYBRID_MARGIN) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "in area!\n");
        return 0;
    }
    if (person > x.left - HYBRID_MARGIN) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "left hit wall\n");
        if (other_left)
            return other;
        g_edge_angle = x.left;
        g_edge_flag = 1;
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "right hit wall\n");
    if (other_right)
        return other;
    g_edge_angle = x.right;
    g_edge_flag = 1;
    return -1;
}

// Blocks the calling thread, polling every 50 ms, until the pan is within 2 degrees of the preset.
// The steady clock keeps the limit unaffected by changes to the system time.
void wait_for_preset_angle(int preset)
{
    float target = (float)get_preset_pan_angle(preset);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(krv_delay_scaled_ms(HYBRID_PRESET_LIMIT_MS));
    while (!near(get_pt_pan_angle(), target, 2.0f)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "preset %d not reached (pan %f), not waiting longer\n", preset,
                       get_pt_pan_angle());
            return;
        }
        usleep(50 * 1000);
    }
}

} // namespace

// Returns 193 or 194 to call that preset, 0 to hold still, and -1 to leave the choice to
// g_edge_flag: poslimt_step then allows tracking if the flag is 0. It may raise that flag itself
// through hybrid_inside.
int check_hybrid_angel_tmp(int edge_flag, float a)
{
    if (near(a, 500.0f, 1.0f))
        return 0;
    // No new decision is made while an edge drive is pending; otherwise a preset call could cut
    // into the drive.
    if (edge_flag == 1)
        return -1;
    // The face angle is positive to the right but pan grows to the left, hence the subtraction: a
    // camera at 10 with the person 12 degrees right puts the person at -2.
    float person = a - get_face_angle();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "angle: %f, person_angle: %f\n", a, person);
    int fa = get_preset_flag(193), fb = get_preset_flag(194);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset_manager.info[193].flag %d,  cur_preset_manager.info[194].flag %d\n", fa,
               fb);
    if (fa == 1 && fb == 1) {
        area_t A = preset_area(193), B = preset_area(194);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "193 mid[%d] l [%f] r [%f]\n", (int)A.pan, A.left, A.right);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "194 mid[%d] l [%f] r [%f]\n", (int)B.pan, B.left, B.right);
        // 1 means area 193's left edge lies within 194, so 194 continues on the left; 2 is the
        // same on the right. 0 means neither edge does, and leaving by either side then drives to
        // the edge. For example, 40 to -20 against 10 to -50 gives 2.
        int order = 0;
        if (A.left > B.right && A.left < B.left)
            order = 1;
        else if (A.right > B.right && A.right < B.left)
            order = 2;
        if (near(a, A.pan, 2.0f)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera satus in area 193\n");
            // The two conditions are swapped in the call for 194, because if 194 lies to the left
            // of 193, then 193 lies to the right of 194.
            return hybrid_inside(A, person, order == 1, order == 2, 194);
        }
        if (near(a, B.pan, 2.0f)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera satus in area 194\n");
            return hybrid_inside(B, person, order == 2, order == 1, 193);
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera satus out area\n");
        // Away from both preset pans it is the camera's own angle that counts, not the person's.
        // Where the areas overlap, 193 wins because it is tested first.
        if (a <= A.left - HYBRID_MARGIN && a >= A.right + HYBRID_MARGIN) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "out to area!193\n");
            return 193;
        }
        if (a <= B.left - HYBRID_MARGIN && a >= B.right + HYBRID_MARGIN) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "out to area!194\n");
            return 194;
        }
        return -1;
    }
    if (fa == 1 || fb == 1) {
        int preset = fa == 1 ? 193 : 194;
        area_t X = preset_area(preset);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "angle: %f, area_left: %f, area_right: %f\n", a, X.left, X.right);
        if (near(a, X.pan, 2.0f)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera status in area!\n");
            // With a single preset there is nowhere to hop to, so both neighbour flags are 0 and
            // the result is 0 or -1.
            return hybrid_inside(X, person, 0, 0, 0);
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera status in track!\n");
        if (a <= X.left - HYBRID_MARGIN && a >= X.right + HYBRID_MARGIN) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "out in area!\n");
            return preset;
        }
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "no preset is setted\n");
    return -1;
}

int turn_to_edge(float angle)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter to edge!\n");
    // The fraction of the angle is cut off first: -20.5 becomes -20, then -288 units.
    int position = (int)lroundf((float)(int)angle * 14.4f);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value: %d\n", position);
    // Half the tracking speed: 95 / 2 = 47 at the wide end and 24 / 2 = 12 when zoomed in.
    uint8_t speed = (uint8_t)(calc_track_speed_by_zoom(96) / 2);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "######### speed: %d\n", speed);
    uint16_t v = (uint16_t)(int16_t)position;
    uint8_t frame[10] = {0x81, 0x0A, 0x11, 0x87, speed, 0, 0, 0, 0, 0xFF};
    if (position != 0) {
        // The position goes out one hex digit per byte, led by a sign digit. -288 is 0xFEE0 and is
        // sent as 0F 0E 0E 00. Only the low 12 bits follow the sign, so the position has to stay
        // within -4096 to 4095, about 284 degrees either way.
        frame[5] = position < 0 ? 0x0F : 0x00;
        frame[6] = v >> 8 & 0x0F;
        frame[7] = v >> 4 & 0x0F;
        frame[8] = v & 0x0F;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca to edge\n");
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
    waiting_pt_stop_status(100);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "to edge, leave!\n");
    return 0;
}

// Returns an index into the speed table for 96, 48 or 24 steps; other step counts are taken as 48.
int calc_track_speed_by_zoom(int steps)
{
    if (steps != 96 && steps != 24)
        steps = 48;
    // The lens block is mapped by the autofocus program; a program that never maps it must
    // not hold the tracking threads: after a few tries the wide end is taken.
    int z = -1;
    for (int i = 0; i < LENS_MAP_TRIES && z < 0; ++i) {
        const lens_parameter_t *lens = get_lens_parameter();
        if (lens)
            z = lens->now_zoom_point;
    }
    if (z < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lens block not mapped, speed taken at the wide end\n");
        z = 0;
    }
    float m = magnification(z);
    const float *s = speed_table(steps);
    int result;
    if (m == 2.0f) {
        result = steps;
    } else if (m <= 0.0f) {
        result = steps - 1; // no magnification: every entry is below the target
    } else {
        // The top speed is scaled down by the magnification relative to 2, and the last entry
        // below that target is chosen. At magnification 12 with 96 steps the target is 47.2 / 6 =
        // 7.87; entry 24 is 7.37 and entry 25 is 7.88, so the result is 24.
        float target = s[steps - 1] / (m / 2.0f);
        result = 0;
        for (int i = 0; i < steps && s[i] < target; ++i)
            result = i;
    }
    g_speed = (uint8_t)result;
    return g_speed;
}

void from_centerpos_to_areapos(void)
{
    track_area_t *area = get_track_area();
    float p = get_cur_horizontal_angle(), t = get_cur_vertical_angle();
    const double pi = 3.14159265;
    int zoom = lensPara_get_now_zoom_point();
    float hfov = get_zoom_fov(zoom < 0 ? 0 : zoom);
    double tan_h = tan(hfov / 2 * pi / 180);
    // The rectangle uses a scale with 5000 at the picture centre. d is the distance at which 5000
    // units span half the lens angle: for 60 degrees it is 8660, so x = 2500 lies 16.1 degrees
    // left of centre.
    double d = 5000 / tan_h;
    auto side = [&](int v, double dist) { return atan(fabs((double)v - 5000) / dist) * 180 / pi; };
    // Here angles grow to the right, the reverse of preset_area, so left comes out below right, as
    // mode 3 in poslimt_step expects of its limits.
    double left = area->left_up_x <= 5000 ? p - side(area->left_up_x, d) : p + side(area->left_up_x, d);
    double right = area->right_down_x <= 5000 ? p - side(area->right_down_x, d) : p + side(area->right_down_x, d);
    // The vertical half angle is fixed at 30 degrees and does not follow the zoom.
    double dv = 5000 / tan(30 * pi / 180);
    double up = area->left_up_y <= 5000 ? t + side(area->left_up_y, dv) : t - side(area->left_up_y, dv);
    double down = area->right_down_y <= 5000 ? t + side(area->right_down_y, dv) : t - side(area->right_down_y, dv);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "horizontal_field_angle=%f, horizontal_tan_angle=%f, horizontal_l=%f\n", hfov,
               tan_h, left);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "horizontal_r=%f, vertical_u=%f, vertical_d=%f\n", right, up, down);
    const struct {
        const char *key;
        double value;
    } lines[] = {{"tracking.area.centorpoint.p", p}, {"tracking.area.centorpoint.t", t},
                 {"tracking.area.left", left},       {"tracking.area.right", right},
                 {"tracking.area.up", up},           {"tracking.area.down", down}};
    for (const auto &l : lines) {
        char key[64], line[128];
        // Ending the key in " =" keeps tracking.area.left from being a prefix of
        // tracking.area.left_up_x.
        snprintf(key, sizeof key, "%s =", l.key);
        snprintf(line, sizeof line, "%s = \"%f\"", l.key, l.value);
        update_conf_2(TRACK_CONF_PATH, key, line);
    }
}

int parse_poslim_conf(void)
{
    usleep(50 * 1000);
    if (access(krv_cpath(TRACK_CONF_PATH), F_OK) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "track.conf is lost\n");
        return -1;
    }
    char text[4096] = {0};
    int size = 0;
    read_file(TRACK_CONF_PATH, text, &size);
    kv_store_t *store = kv_store_new();
    if (store)
        kv_store_parse_text(store, nullptr, text);
    // A missing key or store yields an empty text, so strcmp and atoi never get a null pointer and
    // a missing number reads as 0. The returned text belongs to the store and must be used before
    // kv_store_free.
    auto value = [&](const char *key) {
        const char *v = store ? kv_store_get(store, key) : nullptr;
        return v ? v : "";
    };
    track_area_t *area = get_track_area();
    int zoom = lensPara_get_now_zoom_point();
    area->limit_zoom_point = zoom;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "now_zoom=%d\n", zoom);
    // Unless the area is enabled, the rectangle keeps its earlier values; get_track_conf runs in
    // both cases.
    if (strcmp(value("tracking.area.enable"), "1") == 0) {
        area->left_up_x = atoi(value("tracking.area.left_up_x"));
        area->left_up_y = atoi(value("tracking.area.left_up_y"));
        area->right_down_x = atoi(value("tracking.area.right_down_x"));
        area->right_down_y = atoi(value("tracking.area.right_down_y"));
        track_area_set(area->area_enable, atoi(value("tracking.area.enable")));
        mcu_inquiry_forward(MCU_INQUIRY_OWN, nullptr);
        int size2[2] = {0, 0};
        getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[0], size2);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current resolution width:%d heigh:%d\n", size2[0], size2[1]);
    }
    if (store)
        kv_store_free(store);
    get_track_conf();
    return 0;
}

// One pass of the limit logic. It can block for a long time in mode 7, where it waits for a called
// preset to be reached.
void poslimt_step(void)
{
    track_area_t *area = get_track_area();
    float a = get_pt_pan_angle();
    if (track_area_get(area->track) != 1) {
        set_flags(0, 0, 0, 0);
        set_pt_angles_unknown();
        g_edge_flag = 0;
        return;
    }
    int mode = track_area_get(area->track_mode);
    if (mode == 6) {
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "cur_horizontal_angle: %f\n", a);
        float l = track_area_get(area->stage_left), r = track_area_get(area->stage_right);
        // An angle exactly on a limit matches none of the branches and leaves the flags as they
        // were; the same holds in mode 3.
        if (l < a && a < r) {
            set_pan_left_allowed(1);
            set_pan_right_allowed(1);
        } else if (a < l) {
            // The flags mirror those of mode 3: below the lower limit only left stays open here
            // and only right there, so the two branches cannot share code.
            set_pan_left_allowed(1);
            set_pan_right_allowed(0);
        } else if (a > r) {
            set_pan_left_allowed(0);
            set_pan_right_allowed(1);
        }
    } else if (mode == 3 && track_area_get(area->area_enable) == 1) {
        float l = track_area_get(area->area_left), r = track_area_get(area->area_right);
        if (l < a && a < r) {
            set_pan_left_allowed(1);
            set_pan_right_allowed(1);
        } else if (a < l) {
            set_pan_left_allowed(0);
            set_pan_right_allowed(1);
        } else if (a > r) {
            set_pan_left_allowed(1);
            set_pan_right_allowed(0);
        }
    } else if (mode == 7) {
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "before cur_horizontal_angle: %f， flag: %d\n", a, g_edge_flag.load());
        int r = check_hybrid_angel_tmp(g_edge_flag, a);
        // The flag is read again because the check above may just have raised it, which starts the
        // drive in this same pass.
        if (g_edge_flag == 1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "start to edge, edge_angle: %f\n", g_edge_angle.load());
            if (g_first_edge_move) {
                g_first_edge_move = false;
                turn_to_edge(g_edge_angle);
            }
            int busy = pt_move_flag();
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "before pt_move_flag: %d\n", busy);
            // Once the head stands still the drive is over. With the flag back at 0 and r at -1,
            // the code below reopens all four directions in this pass.
            if (busy == 0) {
                g_edge_flag = 0;
                g_first_edge_move = true;
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "to edge process end!\n");
            }
        }
        if (r == 193 || r == 194) {
            // Movement is barred before the preset call so that tracking does not pull the head
            // away while it travels.
            set_flags(0, 0, 0, 0);
            call_preset_position(r);
            wait_for_preset_angle(r);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "===========================call preset %d\n", r);
        } else if (r == 0) {
            set_flags(0, 0, 0, 0);
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "===========================keep stay in area!\n");
        } else if (g_edge_flag == 0 && r == -1) {
            set_flags(1, 1, 1, 1);
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "=========================== tracking\n");
        }
    } else {
        set_flags(1, 1, 1, 1);
    }
}

void *poslimt_main(void *)
{
    pthread_setname_np(pthread_self(), "poslimt_main");
    krv_delay_s(25);
    {
        track_area_t *area = get_track_area();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "people_in_area_statust track=%d  track_mode=%d area_mode=%d:\n",
                   track_area_get(area->track), track_area_get(area->track_mode), track_area_get(area->area_enable));
    }
    set_tilt_up_allowed(1);
    set_tilt_down_allowed(1);
    for (;;) {
        // Sampled before the pause; poslimt_step reads the setting again, so tracking switched on
        // during that second takes effect in the same round.
        bool off = track_area_get(get_track_area()->track) != 1;
        if (off)
            krv_delay_s(1);
        poslimt_step();
        if (!off)
            usleep(50 * 1000);
    }
    return nullptr;
}

int get_hybrid_edge_flag(void) { return g_edge_flag; }
float get_hybrid_edge_angle(void) { return g_edge_angle; }
void set_hybrid_edge_flag(int flag)
{
    g_edge_flag = flag;
    // Rearmed whatever the flag, so that setting 1 makes the next mode 7 pass send a fresh drive
    // to the last stored edge angle.
    g_first_edge_move = true;
}
