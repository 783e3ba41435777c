// The standard UVC controls of the camera terminal and the processing unit, mapped to the
// camera: the image service, the lens and autofocus link, the parameter base and, so that it
// and its menu stay in step, the pan-tilt and lens microcontroller (VISCA frames on its line).
// Setters answer 0, or 5 when the camera refused the change (the dispatcher then answers
// "Wrong state").
#include "ptz/mcu_link.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "image/image_service.h"
#include "krv_image_modes.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_return.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/person_track/person_track.h"
#include "usb/uvc_api_ctrl.h"
#include "uvc_api.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#define TAG "ucam"

namespace {

const int kFail = 5;

// The last UVC mode bit that was applied. 0 is none of the four modes, so the first valid request
// after start is carried out.
std::atomic<int> g_ae_mode_cache{0};
// Flipped by each exposure-time request; the old value decides whether that request is carried out
// (0) or skipped (1).
std::atomic<int> g_exposure_toggle{0};
// The last requested pan and tilt in arc seconds, which the getter reports while the head is still
// moving.
std::atomic<int32_t> g_pan_req{0}, g_tilt_req{0};

// Without an open line the frame is dropped silently, so a setter's result depends on the camera
// side alone.
void send_mcu(const uint8_t *frame, size_t n)
{
    int fd = get_stm32_fd();
    if (fd > 0) {
        ssize_t w = write(fd, frame, n);
        (void)w; // write errors are ignored: the camera took the change already
    }
}

// 81 01 04 XX 00 00 0p 0q FF with the value's low two nibbles.
void send_mcu_value(uint8_t xx, int value)
{
    // A value of 17 goes out as 01 01 and 11 as 00 0B. Higher bits are cut off, so only 0 to 255
    // survive the split.
    const uint8_t f[9] = {0x81, 0x01, 0x04, xx, 0x00, 0x00, (uint8_t)((value >> 4) & 0x0F),
                          (uint8_t)(value & 0x0F), 0xFF};
    send_mcu(f, sizeof f);
}

// One settings-sync line ("bright = " and the value in quotes) in a zero-filled 32-byte buffer.
void sync_line(const char *key, int value)
{
    char buf[32] = {};
    snprintf(buf, sizeof buf, "%s\"%d\"", key, value);
    // The full 32 bytes are sent, padding included, not just the text. The longest key used here,
    // with quotes and an 11-character number, still fits.
    send_web_sync_by_udp(buf, sizeof buf);
}

void put_attrs(void *group, int size, const int64_t values[4])
{
    // current, minimum, maximum, default, resolution: the last four are given here
    uint8_t *g = (uint8_t *)group;
    // The group is five slots of `size` bytes, and slot 0 (current) is left alone. With size 2 the
    // minimum starts at byte 2, the maximum at 4, the default at 6 and the resolution at 8, lowest
    // byte first.
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < size; i++)
            g[(w + 1) * size + i] = (uint8_t)((uint64_t)values[w] >> (8 * i));
}

void put_attrs_bytes(void *group, int size, const uint8_t *four_values)
{
    // For controls made of several fields, whose values cannot be written as one integer: the
    // caller lays out the four slots byte by byte and they land behind the current one.
    memcpy((uint8_t *)group + size, four_values, (size_t)(4 * size));
}

void put_cur(void *cur, int size, int64_t v)
{
    // UVC fields are little-endian, so 180 in two bytes becomes B4 00. Negative values keep their
    // two's complement form.
    for (int i = 0; i < size; i++)
        ((uint8_t *)cur)[i] = (uint8_t)((uint64_t)v >> (8 * i));
}

// The callers treat null as "nothing to report": they leave the host's buffer unchanged and still
// return 0.
const lens_parameter_t *lens_or_log()
{
    const lens_parameter_t *l = get_lens_parameter();
    if (!l)
        KRV_SYSLOG(LOG_ERR, TAG, "please check af is not start?or not the config file\n\n");
    return l;
}

// ---- exposure time and iris tables ----
struct pair_t {
    int a, b;
};
// Host times are in UVC units of 100 microseconds, so 10 means 1 ms and selects position 11. Only
// exact matches count; the setter falls back to position 5 for other positive times.
const pair_t kTimeToShutter[] = {{1, 17}, {2, 16}, {5, 13}, {10, 11}, {20, 9}, {39, 7}, {156, 2}, {312, 1}};
// Reverse of the table above, with position 5 added: a request for 80 is set as 5 and reads back
// as 78. Keep both tables in step, or a host will read back a time other than the listed one it
// set.
const pair_t kShutterToTime[] = {{1, 312}, {2, 156}, {5, 78}, {7, 39}, {9, 20}, {11, 10}, {13, 5}, {16, 2}, {17, 1}};

// Host iris values (f-number x 100) by VISCA iris position: {lowest, highest, position}.
const int kIrisRanges[][3] = {{971, 1100, 6}, {811, 970, 7},  {691, 810, 8},  {571, 690, 9},
                              {491, 570, 10}, {411, 490, 11}, {351, 410, 12}, {291, 350, 13},
                              {251, 290, 14}, {211, 250, 15}, {181, 210, 16}, {180, 180, 17}};

int iris_position(int value)
{
    // The ranges join without gaps from 180 to 1100, so 280 finds {251, 290} and gives 14. Values
    // outside them give 0.
    for (auto &r : kIrisRanges)
        if (value >= r[0] && value <= r[1])
            return r[2];
    return 0;
}

int write_iris_file(int value)
{
    int fd = open(krv_path("/data/krv_iris_for_uvc.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "fopen error\n\n");
        return -1;
    }
    if (flock(fd, LOCK_EX) != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "flock error\n\n");
        close(fd);
        return -1;
    }
    // The record is 56 bytes, zero except for the value at bytes 12 to 15, lowest byte first.
    // read_iris_file relies on the same offset.
    uint8_t rec[56] = {};
    const uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        rec[12 + i] = (uint8_t)(v >> (8 * i));
    ssize_t w = write(fd, rec, sizeof rec);
    (void)w;
    flock(fd, LOCK_UN);
    close(fd);
    return 0;
}

int read_iris_file()
{
    int fd = open(krv_path("/data/krv_iris_for_uvc.dat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 180;
    uint8_t rec[56] = {};
    flock(fd, LOCK_EX);
    ssize_t r = read(fd, rec, sizeof rec);
    flock(fd, LOCK_UN);
    close(fd);
    // The value ends at byte 15, so a shorter record cannot hold it and the default of 180 is
    // returned, as for a file that cannot be opened.
    if (r < 16)
        return 180;
    return (int32_t)((uint32_t)rec[12] | (uint32_t)rec[13] << 8 | (uint32_t)rec[14] << 16 | (uint32_t)rec[15] << 24);
}

int16_t pt_position(int32_t arcsec)
{
    // Works in tenths of a step: 275 gives t = 11, quotient 1 and a remainder, so 2; -275 gives
    // -2. The first division already drops anything below 25 arc seconds, so 260 gives t = 10 and
    // stays at 1.
    const int32_t t = arcsec / 25;
    int32_t pos = t / 10;
    if (t % 10 != 0)
        pos += t > 0 ? 1 : -1;
    return (int16_t)pos;
}

} // namespace

int uvc_iris_position(int value) { return iris_position(value); }
int16_t uvc_pantilt_position(int32_t arcsec) { return pt_position(arcsec); }

void uvc_api_ctrl_forget(void)
{
    g_ae_mode_cache = 0;
    g_exposure_toggle = 0;
    g_pan_req = g_tilt_req = 0;
}

// ================= camera terminal =================

int uvc_api_set_ct_ae_mode(uvc_dev_t *, int64_t v)
{
    const int mode = (int)v;
    // A repeated mode skips the camera calls and the frame, though not the pause at the end. The
    // UVC bits map as 1 to exposure 3 (manual), 2 to 0 (auto), 4 to 10 (shutter priority) and 8 to
    // 11 (aperture priority).
    if (mode != g_ae_mode_cache.load()) {
        int exposure = -1;
        if (mode == 8) {
            iris_mode(0);
            exposure = 11;
        } else if (mode == 4) {
            iris_mode(0);
            // Shutter priority pins the iris at step 12, the same step that the iris control
            // derives from a host value of 180.
            isp_iris(12);
            exposure = 10;
        } else if (mode == 2) {
            iris_mode(1);
            KRV_SYSLOG(LOG_INFO, TAG, "IRIS_AUTO\n\n");
            exposure = 0;
        } else if (mode == 1) {
            iris_mode(0);
            exposure = 3;
        }
        // An unknown mode leaves exposure at -1: nothing is sent, stored or cached, and the
        // request is still answered with 0.
        if (exposure >= 0) {
            krv_set_exposure_mode(exposure, get_iav_fd());
            if (mode == 1) {
                // Manual mode puts the stored manual gain back on the sensor; it is the gain that
                // uvc_api_set_pu_gain stores.
                const int gain = get_krv_exposure_manual_gain();
                krv_set_sensor_gain(get_iav_fd(), gain);
                KRV_SYSLOG(LOG_INFO, TAG, "manual gain %d\n", gain);
            }
            const uint8_t f[6] = {0x81, 0x01, 0x04, 0x39, (uint8_t)exposure, 0xFF};
            send_mcu(f, sizeof f);
            g_ae_mode_cache = mode;
            set_krv_exposure_exposure_mode(exposure);
        }
    }
    usleep(200 * 1000);
    KRV_SYSLOG(LOG_INFO, TAG, "get ae mode %d\n", mode);
    return 0;
}
int uvc_api_get_ct_ae_mode(uvc_dev_t *, void *cur)
{
    ((uint8_t *)cur)[0] = (uint8_t)krv_ae_mode_uvc(get_krv_exposure_exposure_mode());
    return 0;
}
int uvc_api_get_attrs_ct_ae_mode(uvc_dev_t *, void *g)
{
    // The resolution slot of this control is a bit map of the supported modes: 15 = 1 + 2 + 4 + 8.
    const int64_t v[4] = {1, 8, 2, 15};
    put_attrs(g, 1, v);
    return 0;
}

int uvc_api_set_ct_exposure_time_absolute(uvc_dev_t *, int64_t v)
{
    // fetch_xor returns the value before the flip, so the first request sees 0 and runs, and the
    // second sees 1 and is skipped. The flip precedes the range check, so a refused time uses up a
    // turn as well.
    if (g_exposure_toggle.fetch_xor(1) == 1)
        return 0; // every second request is a no-op
    const int t = (int)(int32_t)v;
    if (t <= 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "Para error\n\n");
        return kFail;
    }
    // Position 5 stands for times that the table does not list.
    int pos = 5;
    for (const pair_t &p : kTimeToShutter)
        if (p.a == t)
            pos = p.b;
    KRV_SYSLOG(LOG_INFO, TAG, "exposure time %d, shutter %d\n", t, pos);
    set_krv_exposure_shutter(pos);
    if (krv_set_auto_shutter_time(pos) < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "mw_set_shutter_time error\n\n");
        return kFail;
    }
    send_mcu_value(0x4A, pos);
    return 0;
}
int uvc_api_get_ct_exposure_time_absolute(uvc_dev_t *, void *cur)
{
    const int pos = get_krv_exposure_shutter();
    // A stored position that is missing from the table leaves the host's buffer unchanged.
    for (const pair_t &p : kShutterToTime)
        if (p.a == pos)
            put_cur(cur, 4, p.b);
    return 0;
}
int uvc_api_get_attrs_ct_exposure_time_absolute(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {1, 333, 80, 1};
    put_attrs(g, 4, v);
    return 0;
}

int uvc_api_set_ct_focus_absolute(uvc_dev_t *, int64_t v)
{
    // While autofocus is on a manual position is refused, before the lens or the microcontroller
    // gets anything.
    if (get_focus_mode() == 1) {
        KRV_SYSLOG(LOG_ERR, TAG, "Focus mode invalid\n\n");
        return kFail;
    }
    const int pos = (int)(v & 0xFFFF);
    focus_to_speed(pos, 7);
    // The position travels as four nibbles, highest first: 1675 is 0x068B and is sent as 00 06 08
    // 0B.
    const uint8_t f[9] = {0x81, 0x01, 0x04, 0x48, (uint8_t)((pos >> 12) & 0xF), (uint8_t)((pos >> 8) & 0xF),
                          (uint8_t)((pos >> 4) & 0xF), (uint8_t)(pos & 0xF), 0xFF};
    send_mcu(f, sizeof f);
    return 0;
}
int uvc_api_get_ct_focus_absolute(uvc_dev_t *, void *cur)
{
    // Until the lens is initialised no position is reported; the buffer keeps its content and the
    // answer is still 0.
    if (!get_lens_init_flag()) {
        KRV_SYSLOG(LOG_INFO, TAG, "NULL\n\n");
        return 0;
    }
    if (const lens_parameter_t *l = lens_or_log())
        put_cur(cur, 2, l->now_focus_point);
    return 0;
}
int uvc_api_get_attrs_ct_focus_absolute(uvc_dev_t *, void *g)
{
    if (const lens_parameter_t *l = lens_or_log()) {
        const int64_t v[4] = {0, l->max_focus_point, 1675, 1};
        put_attrs(g, 2, v);
    }
    return 0;
}

int uvc_api_set_ct_focus_relative(uvc_dev_t *, int64_t v)
{
    // The low byte is a signed direction and the next one the speed, so 0x05FF means direction -1
    // at speed 5. A direction other than -1, 0 or 1 is logged but moves nothing.
    const int dir = (int8_t)(v & 0xFF), speed = (int)((v >> 8) & 0xFF);
    if (dir == 0)
        focus_speed(0, 0);
    else if (dir == 1)
        focus_speed(3, speed);
    else if (dir == -1)
        focus_speed(2, speed);
    KRV_SYSLOG(LOG_INFO, TAG, "set FocusRelative: %d; Speed: %d\n", dir, speed);
    return 0;
}
int uvc_api_get_ct_focus_relative(uvc_dev_t *, void *) { return 0; }
int uvc_api_get_attrs_ct_focus_relative(uvc_dev_t *, void *g)
{
    // Pairs of direction and speed: minimum (0, 0), maximum (255, 7), default (0, 1), resolution
    // (1, 1).
    const uint8_t v[8] = {0, 0, 255, 7, 0, 1, 1, 1};
    put_attrs_bytes(g, 2, v);
    return 0;
}

int uvc_api_set_ct_focus_auto(uvc_dev_t *, int64_t v)
{
    focus_mode((int)v);
    // The VISCA focus mode is 02 for auto and 03 for manual; only the value 1 selects auto.
    const uint8_t f[6] = {0x81, 0x01, 0x04, 0x38, (uint8_t)(v == 1 ? 0x02 : 0x03), 0xFF};
    send_mcu(f, sizeof f);
    return 0;
}
int uvc_api_get_ct_focus_auto(uvc_dev_t *, void *cur)
{
    ((uint8_t *)cur)[0] = (uint8_t)get_focus_mode();
    return 0;
}
int uvc_api_get_attrs_ct_focus_auto(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 1, 1, 1};
    put_attrs(g, 1, v);
    return 0;
}

int uvc_api_set_ct_iris_absolute(uvc_dev_t *, int64_t v)
{
    const int value = (int)(v & 0xFFFF);
    int pos = iris_position(value);
    if (pos > 17)
        pos = 17;
    // Positions 6 to 17 become steps 1 to 12, and position 0 stays 0. A host value of 280 gives
    // position 14 and step 9.
    const int step = pos == 0 ? 0 : pos >= 6 ? pos - 5 : 0;
    isp_iris(step);
    const uint8_t f[9] = {0x81, 0x01, 0x04, 0x4B, 0x00, 0x00, 0x00, (uint8_t)(step & 0x0F), 0xFF};
    send_mcu(f, sizeof f);
    // Many host values share one position, so the host's own number is kept in the file and the
    // getter can return exactly what was set.
    write_iris_file(value);
    KRV_SYSLOG(LOG_INFO, TAG, "iris_absolute.wIrisAbsolute %d, iris_abs %d\n", value, pos);
    return 0;
}
int uvc_api_get_ct_iris_absolute(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, read_iris_file());
    return 0;
}
int uvc_api_get_attrs_ct_iris_absolute(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {180, 1200, 180, 0};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_ct_zoom_absolute(uvc_dev_t *, int64_t v)
{
    // Unlike absolute focus, this sends no frame on the microcontroller line; the lens call at
    // speed 7 is the whole effect.
    zoom_to_speed((int)(v & 0xFFFF), 7);
    return 0;
}
int uvc_api_get_ct_zoom_absolute(uvc_dev_t *, void *cur)
{
    if (!get_lens_init_flag()) {
        KRV_SYSLOG(LOG_INFO, TAG, "NULL\n\n");
        return 0;
    }
    if (const lens_parameter_t *l = lens_or_log())
        put_cur(cur, 2, l->now_zoom_point);
    return 0;
}
int uvc_api_get_attrs_ct_zoom_absolute(uvc_dev_t *, void *g)
{
    if (const lens_parameter_t *l = lens_or_log()) {
        const int64_t v[4] = {0, l->max_zoom_point, 0, 1};
        put_attrs(g, 2, v);
    }
    return 0;
}

int uvc_api_set_ct_zoom_relative(uvc_dev_t *, int64_t v)
{
    // Three packed bytes: signed direction, digital zoom flag, speed. 0x0400FF means direction -1
    // at speed 4. The digital byte is only logged.
    const int dir = (int8_t)(v & 0xFF), digital = (int)((v >> 8) & 0xFF), speed = (int)((v >> 16) & 0xFF);
    // The command numbers run the other way round than for focus: here 1 gives command 2 and -1
    // gives command 3.
    if (dir == 1)
        zoom_speed(2, speed);
    else if (dir == -1)
        zoom_speed(3, speed);
    else if (dir == 0)
        zoom_speed(0, 0);
    KRV_SYSLOG(LOG_INFO, TAG, "set relative zoom: %d, speed: %d, digital zoom: %d\n", dir, speed, digital);
    return 0;
}
int uvc_api_get_ct_zoom_relative(uvc_dev_t *, void *) { return 0; }
int uvc_api_get_attrs_ct_zoom_relative(uvc_dev_t *, void *g)
{
    // minimum (0,0,0), maximum (0,0,7), default (0,0,4), resolution (0,0,1)
    const uint8_t w[12] = {0, 0, 0, 0, 0, 7, 0, 0, 4, 0, 0, 1};
    put_attrs_bytes(g, 3, w);
    return 0;
}

int uvc_api_set_ct_pantilt_absolute(uvc_dev_t *, int64_t v)
{
    // Pan sits in the low 32 bits and tilt in the high 32 bits, both signed arc seconds.
    int32_t pan = (int32_t)(uint32_t)(v & 0xFFFFFFFF), tilt = (int32_t)(uint32_t)((uint64_t)v >> 32);
    // With a vertical flip value of 2 both axes are negated before the request is stored and sent.
    if (get_krv_image_flip_v() == 2) {
        pan = -pan;
        tilt = -tilt;
    }
    g_pan_req = pan;
    g_tilt_req = tilt;
    // The casts to 16 bits let a negative position be split into nibbles: -250 arc seconds is
    // position -1, or 0xFFFF, and goes out as 0F 0F 0F 0F. A pan of 275000 is 1100, or 0x044C, and
    // goes out as 00 04 04 0C.
    const uint16_t p = (uint16_t)pt_position(pan), t = (uint16_t)pt_position(tilt);
    const uint8_t f[15] = {0x81, 0x01, 0x06, 0x02, 0x18, 0x14,
                           (uint8_t)((p >> 12) & 0xF), (uint8_t)((p >> 8) & 0xF), (uint8_t)((p >> 4) & 0xF), (uint8_t)(p & 0xF),
                           (uint8_t)((t >> 12) & 0xF), (uint8_t)((t >> 8) & 0xF), (uint8_t)((t >> 4) & 0xF), (uint8_t)(t & 0xF),
                           0xFF};
    send_mcu(f, sizeof f);
    KRV_SYSLOG(LOG_INFO, TAG, "set pan absolute: %d; tilt absolute: %d\n", pan, tilt);
    return 0;
}
int uvc_api_get_ct_pantilt_absolute(uvc_dev_t *, void *cur)
{
    int32_t pan, tilt;
    // During a move the target is reported instead of a measured position, which also spares the
    // inquiry and its wait.
    if (pt_move_flag()) {
        pan = g_pan_req.load();
        tilt = g_tilt_req.load();
        KRV_SYSLOG(LOG_INFO, TAG, "moving...pan_abs:%d tilt_abs:%d\n", pan, tilt);
    } else {
        // The inquiry has to go out before the angles are read, and the 100 ms pause leaves time
        // for its answer. Angles in degrees times 3600 give arc seconds.
        mcu_inquiry_forward(MCU_INQUIRY_OWN, nullptr);
        usleep(100 * 1000);
        pan = visca_hpos2angle() * 3600;
        tilt = visca_vpos2angle() * 3600;
        KRV_SYSLOG(LOG_INFO, TAG, "not moving...pan_abs:%d tilt_abs:%d\n", pan, tilt);
    }
    put_cur(cur, 4, (uint32_t)pan);
    put_cur((uint8_t *)cur + 4, 4, (uint32_t)tilt);
    return 0;
}
int uvc_api_get_attrs_ct_pantilt_absolute(uvc_dev_t *, void *g)
{
    uint8_t v[32];
    // Pan and tilt alternate: minimum -170 and -30 degrees, maximum 170 and 90 degrees, default 0
    // and 0, resolution one arc second each.
    const int32_t vals[8] = {-612000, -108000, 612000, 324000, 0, 0, 1, 1};
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++)
            v[4 * i + b] = (uint8_t)((uint32_t)vals[i] >> (8 * b));
    put_attrs_bytes(g, 8, v);
    return 0;
}

int uvc_api_set_ct_pantilt_relative(uvc_dev_t *, int64_t v)
{
    const int pan_dir = (int8_t)(v & 0xFF), pan_speed = (int)((v >> 8) & 0xFF);
    const int tilt_dir = (int8_t)((v >> 16) & 0xFF), tilt_speed = (int)((v >> 24) & 0xFF);
    // VISCA codes 3 as stop, pan 1 as left and 2 as right, tilt 1 as up and 2 as down, so the two
    // axes map their signs in opposite ways. 0x0A010CFF is pan -1 at speed 12 and tilt 1 at speed
    // 10, sent as 0C 0A 01 01.
    const int p = pan_dir == 0 ? 3 : pan_dir == 1 ? 2 : pan_dir == -1 ? 1 : pan_dir;
    const int t = tilt_dir == 0 ? 3 : tilt_dir == 1 ? 1 : tilt_dir == -1 ? 2 : tilt_dir;
    const uint8_t f[9] = {0x81, 0x01, 0x06, 0x01, (uint8_t)pan_speed, (uint8_t)tilt_speed, (uint8_t)p, (uint8_t)t, 0xFF};
    send_mcu(f, sizeof f);
    KRV_SYSLOG(LOG_INFO, TAG, "set pan relative: %d, pan speed: %d, tilt relative: %d, tilt speed: %d\n", pan_dir,
               pan_speed, tilt_dir, tilt_speed);
    return 0;
}
int uvc_api_get_ct_pantilt_relative(uvc_dev_t *, void *)
{
    KRV_SYSLOG(LOG_INFO, TAG, "enter\n");
    return 0;
}
int uvc_api_get_attrs_ct_pantilt_relative(uvc_dev_t *, void *g)
{
    // Only the first 12 bytes are used: maximum speeds 24 and 20, default 16 and 16, steps of 1.
    // They move up by one slot behind the zero minimum.
    const uint8_t v[16] = {0, 24, 0, 20, 0, 16, 0, 16, 0, 1, 0, 1, 0, 0, 0, 0};
    // minimum (0,0,0,0) then maximum, default, resolution
    uint8_t w[16] = {0, 0, 0, 0};
    memcpy(w + 4, v, 12);
    put_attrs_bytes(g, 4, w);
    return 0;
}

// Accepted without effect.
#define CT_INERT(name)                                                        \
    int uvc_api_set_ct_##name(uvc_dev_t *, int64_t) { return 0; }            \
    int uvc_api_get_ct_##name(uvc_dev_t *, void *) { return 0; }             \
    int uvc_api_get_attrs_ct_##name(uvc_dev_t *, void *) { return 0; }
// These getters write nothing, so the caller's buffer keeps what it held.
CT_INERT(scanning_mode)
CT_INERT(ae_priority)
CT_INERT(exposure_time_relative)
CT_INERT(iris_relative)
CT_INERT(roll_absolute)
CT_INERT(roll_relative)
CT_INERT(privacy)

// ================= processing unit =================

int uvc_api_set_pu_backlight_compensation(uvc_dev_t *, int32_t v)
{
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Backlight mode:%d\n\n", v);
    // The parameter base uses the VISCA codes, 2 for on and 3 for off, while krv_set_backlight
    // takes the host's value itself.
    set_krv_exposure_backlight(v ? 2 : 3);
    if (krv_set_backlight(v) < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "mw_enable_backlight_compensation error\n\n");
        return kFail;
    }
    const uint8_t f[6] = {0x81, 0x01, 0x04, 0x33, (uint8_t)(v ? 0x02 : 0x03), 0xFF};
    send_mcu(f, sizeof f);
    return 0;
}
int uvc_api_get_pu_backlight_compensation(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, krv_get_backlight());
    return 0;
}
int uvc_api_get_attrs_pu_backlight_compensation(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 1, 0, 1};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_brightness(uvc_dev_t *, int32_t v)
{
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Brightness to:%d\n\n", v);
    // The frame and the sync line follow only after the camera has accepted the value, so a
    // refused change does not reach the menu.
    if (krv_set_brightness(v) == -1) {
        KRV_SYSLOG(LOG_ERR, TAG, "Mode error\n\n");
        return kFail;
    }
    send_mcu_value(0xA1, v);
    sync_line("bright = ", v);
    return 0;
}
int uvc_api_get_pu_brightness(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, krv_get_brightness());
    return 0;
}
int uvc_api_get_attrs_pu_brightness(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 14, 7, 1};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_contrast(uvc_dev_t *, int32_t v)
{
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Contrast to:%d\n\n", v);
    // Larger values are lowered to 14, the advertised maximum; the parameter base, the camera and
    // the frame all get the lowered level.
    const int level = v > 14 ? 14 : v;
    set_krv_image_contrast(level);
    if (krv_set_contrast(level) < 0) {
        printf("krv_set_contrast error\n");
        return kFail;
    }
    send_mcu_value(0xA2, level);
    sync_line("contrast = ", v);
    return 0;
}
int uvc_api_get_pu_contrast(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, krv_get_contrast());
    return 0;
}
int uvc_api_get_attrs_pu_contrast(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 14, 7, 1};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_gain(uvc_dev_t *, int32_t v)
{
    KRV_SYSLOG(LOG_INFO, TAG, "get commandValue: %d\n", v);
    // 3 is the exposure mode that AE mode 1 (manual) selects. In other modes the request is
    // refused before anything is stored.
    if (krv_get_exposure_mode() != 3)
        return kFail;
    set_krv_exposure_manual_gain(v);
    if (krv_set_sensor_gain(get_iav_fd(), v) < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "krv_set_sensor_gain error\n\n");
        return kFail;
    }
    send_mcu_value(0x4C, v);
    return 0;
}
int uvc_api_get_pu_gain(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, get_krv_exposure_manual_gain());
    return 0;
}
int uvc_api_get_attrs_pu_gain(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 15, 2, 1};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_power_line_frequency(uvc_dev_t *, int32_t v)
{
    set_krv_exposure_antiflicker(v);
    krv_set_anti_flicker(v);
    KRV_SYSLOG(LOG_INFO, TAG, "power line frequency %d\n", v);
    // The value goes out as one plain byte, not split into nibbles. UVC defines 0 as disabled, 1
    // as 50 Hz and 2 as 60 Hz.
    const uint8_t f[6] = {0x81, 0x01, 0x04, 0x23, (uint8_t)v, 0xFF};
    send_mcu(f, sizeof f);
    return 0;
}
int uvc_api_get_pu_power_line_frequency(uvc_dev_t *, void *cur)
{
    put_cur(cur, 1, get_krv_exposure_antiflicker());
    return 0;
}
int uvc_api_get_attrs_pu_power_line_frequency(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 2, 1, 1};
    put_attrs(g, 1, v);
    return 0;
}

int uvc_api_set_pu_hue(uvc_dev_t *, int32_t v)
{
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Hue to:%d \n\n", v);
    const int level = v > 15 ? 15 : v;
    set_krv_color_hue(level);
    // The level is capped before it is stored, so the parameter base, camera, frame and sync line
    // agree.
    if (krv_set_color_hue(level) == -1) {
        KRV_SYSLOG(LOG_ERR, TAG, "Mode error\n\n");
        return kFail;
    }
    send_mcu_value(0x4F, level);
    sync_line("hue = ", level);
    return 0;
}
int uvc_api_get_pu_hue(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, get_krv_color_hue());
    return 0;
}
int uvc_api_get_attrs_pu_hue(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 14, 7, 1};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_saturation(uvc_dev_t *, int32_t v)
{
    // The host scale of 60 to 200 in tens maps to levels 0 to 14: 100 gives 4, and so does 105.
    // Values outside the scale are clamped to the nearest end.
    int level = (v - 60) / 10;
    level = level < 0 ? 0 : level > 14 ? 14 : level;
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Color gain to:%d \n\n", level);
    set_krv_color_saturation(level);
    if (krv_set_saturation(level) == -1) {
        KRV_SYSLOG(LOG_ERR, TAG, "Mode error\n\n");
        return kFail;
    }
    send_mcu_value(0x49, level);
    sync_line("saturation = ", level);
    return 0;
}
int uvc_api_get_pu_saturation(uvc_dev_t *, void *cur)
{
    // Inverse of the setter's formula: level 4 reads back as 100, so a request of 105 returns as
    // 100.
    put_cur(cur, 2, get_krv_color_saturation() * 10 + 60);
    return 0;
}
int uvc_api_get_attrs_pu_saturation(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {60, 200, 100, 10};
    put_attrs(g, 2, v);
    return 0;
}

int uvc_api_set_pu_sharpness(uvc_dev_t *, int32_t v)
{
    // 11 is the advertised maximum, and the sync line carries the capped level too.
    const int level = v > 11 ? 11 : v;
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: Sharpness to:%d\n\n", level);
    set_krv_image_sharpness(level);
    if (krv_set_sharpness(level) < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "krv_set_sharpness error\n\n");
        return kFail;
    }
    send_mcu_value(0x42, level);
    sync_line("sharpness = ", level);
    return 0;
}
int uvc_api_get_pu_sharpness(uvc_dev_t *, void *cur)
{
    put_cur(cur, 2, krv_get_sharpness());
    return 0;
}
int uvc_api_get_attrs_pu_sharpness(uvc_dev_t *, void *g)
{
    const int64_t v[4] = {0, 11, 6, 1};
    put_attrs(g, 2, v);
    return 0;
}

#define PU_INERT(name)                                                        \
    int uvc_api_set_pu_##name(uvc_dev_t *, int32_t) { return 0; }            \
    int uvc_api_get_pu_##name(uvc_dev_t *, void *) { return 0; }             \
    int uvc_api_get_attrs_pu_##name(uvc_dev_t *, void *) { return 0; }
// The same pattern as the inert terminal controls, except that processing unit setters take a
// 32-bit value. The host gets success and the buffers stay unchanged.
PU_INERT(gamma)
PU_INERT(white_balance_temperature)
PU_INERT(white_balance_temperature_auto)
PU_INERT(white_balance_component)
PU_INERT(white_balance_component_auto)
PU_INERT(digital_multiplier)
PU_INERT(digital_multiplier_limit)
PU_INERT(hue_auto)
