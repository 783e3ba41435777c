// Field of view of the lens by zoom point, the tracked person's angle from the picture
// centre, and the last reported pan and tilt positions in degrees.
#include "ptz/person_track/person_track.h"

#include "krv_log.h"
#include "ptz/af_link.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#define LOG_TAG "TRACK"

namespace {

constexpr float kPi = 3.1415f;
constexpr int kZoomSteps = 20;
constexpr float kWideFov = 60.0f;
constexpr float kWideFovVertical = 40.0f;

const int32_t kZoomPoints[28] = {0,    108,  216,  270,  405,  513,  621,  756,  864,  1026,
                                 1161, 1377, 1458, 1620, 1728, 1890, 2025, 2225, 2400, 2563,
                                 2806, 3016, 3282, 3488, 3773, 4182, 4488, 4860};
// One half angle per zoom point: 30 degrees at the wide end down to 3 at 4860.
float half_angle(int i) { return 30.0f - (float)i; }

// Both tables hold 30 entries but fill writes only the first 20, so get_fov_lut returns 0 for 20
// to 29, and for every index until the init call has run.
float g_fov_lut[30];
float g_fov_lut_vertical[30];

// Raw positions, 14.4 units to a degree in rounded. They are atomic so setters and readers on
// different threads need no lock.
std::atomic<int16_t> g_pan_position{0};
std::atomic<int16_t> g_tilt_position{270};
std::atomic<int32_t> g_pan_degree{0}, g_tilt_degree{0};

int fill(float wide, float *lut, const char *name)
{
    // Each step divides the tangent of the half angle, not the angle itself: with 60 degrees wide,
    // entry 0 is 60 and entry 1 is 2 * atan(0.577 / 2), about 32.2.
    float a = tanf(wide / 2 * kPi / 180);
    for (int i = 0; i < kZoomSteps; ++i) {
        lut[i] = 2 * atanf(a / (float)(i + 1)) * 180 / kPi;
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "%s[%d]= %f\n", name, i, lut[i]);
    }
    return kZoomSteps;
}

int16_t rounded(int16_t position)
{
    float degree = (float)position / 14.4f;
    // floorf after adding 0.5 sends halves upward for both signs: 36 is 2.5 degrees and gives 3,
    // while -36 gives -2.
    int16_t result = (int16_t)floorf(degree + 0.5f);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "get degree %d  temp_degree:%f\n", result, degree);
    return result;
}

int16_t truncated(int16_t position)
{
    // The product is formed in 32 bits, where even 32767 * 10000 fits. Both divisions cut toward
    // zero, so -20 gives -1.
    int32_t scaled = (int32_t)position * 10000 / 14;
    return (int16_t)(scaled / 10000);
}

} // namespace

int zoom_angle_init(void) { return fill(kWideFov, g_fov_lut, "fov_lut"); }
int zoom_angle_init_vertical(void) { return fill(kWideFovVertical, g_fov_lut_vertical, "fov_lut_vertical"); }
float get_fov_lut(int i) { return i >= 0 && i < 30 ? g_fov_lut[i] : 0.0f; }
float get_fov_lut_vertical(int i) { return i >= 0 && i < 30 ? g_fov_lut_vertical[i] : 0.0f; }

float get_zoom_fov(int zoom_point)
{
    // Takes the first point at or above the zoom, so values between two points use the narrower
    // angle: 300 stops at 405, index 4, and gives 52 degrees. Beyond 4860 the result stays at 6.
    for (int i = 0; i < 28; ++i)
        if (kZoomPoints[i] >= zoom_point)
            return 2 * half_angle(i);
    return 2 * half_angle(27);
}

float get_face_angle(void)
{
    int num = get_person_num();
    if (num == 0) {
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "No target in view\n");
        return 0.0f;
    }
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "person_num: %d\n", num);
    tag_bbox set = get_track_bbox_data();
    float offset = 0.0f;
    // A current index outside the ten entries names no person: no target to turn to.
    if (set.currentIdx < 0 || set.currentIdx > 9) {
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "lost target!\n");
    } else {
        const tag_rect r = track_rect_clamped(set.rect[set.currentIdx]);
        if (r.left == 0 && r.right == 0) {
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "lost target!\n");
        } else if (r.right * 6 > 3840 || r.left < 0 || r.top < 0 || r.bottom * 6 > 2160) {
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "box data beyond edge!\n");
        } else {
            // Box coordinates are a sixth of a 3840 wide picture, so this is the box centre minus
            // the picture centre. Left 400 and right 480 give 720, which at zoom 0 becomes about
            // 12.2 degrees; right of centre is positive.
            offset = (float)((r.right - r.left) * 3 + r.left * 6 - 1920);
        }
    }
    int zoom = lensPara_get_now_zoom_point();
    float fov = get_zoom_fov(zoom < 0 ? 0 : zoom);
    float focal = 1920.0f / tanf(fov / 2 / 180 * kPi);
    float angle = atanf((float)abs((int)offset) / focal) * 180 / kPi;
    return offset < 0 ? -angle : angle;
}

void set_pan_position(int16_t value) { g_pan_position = value; }
void set_tilt_position(int16_t value) { g_tilt_position = value; }

int16_t visca_hpos2angle(void)
{
    int16_t p = g_pan_position;
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "arr[6] %#x h_position %#x\n", ((uint16_t)p >> 12) & 0xF, (uint16_t)p);
    return rounded(p);
}

int16_t visca_vpos2angle(void) { return rounded(g_tilt_position); }

int16_t hpos_to_degree(void)
{
    g_pan_degree = truncated(g_pan_position);
    return (int16_t)g_pan_degree;
}

int16_t vpos_to_degree(void)
{
    g_tilt_degree = truncated(g_tilt_position);
    return (int16_t)g_tilt_degree;
}
