// The lens control operations over the autofocus link's records.
#include "ptz/lens_control.h"

#include "krv_log.h"
#include "sample_parameter_base_accessor.h"
#include "image/image_service.h"
#include "image/krv_osd.h"

#include <atomic>
#include <mutex>

// Turns each lens operation into one message on the autofocus link. Most operations set the mode
// and a few fields of one shared command record, while iris, calibration and lens limits each have
// a record of their own. Filling and sending happen under one lock, so two threads cannot mix
// their fields in a message. The focus mode, camera iris and manual-focus lock are kept beside the
// records as atomics, and some operations also write their value to the parameter base after the
// send.
#define LOG_TAG "LENS"

namespace {

// The operations run on the processing thread, the network handlers, the USB control thread
// and the tracking threads: one lock keeps each fill-and-send of a record whole.
std::mutex g_lock;
lens_command_t g_cmd;
lens_parameter_t g_lens_para;
uint8_t g_iris[2];        // auto-iris enable, F-number
uint8_t g_calibration[2]; // enable, 0

// Atomic because the getters and the lock flag's setter use them without taking g_lock.
std::atomic<int> g_focus_mode{0};
std::atomic<int> g_cam_iris{0};
std::atomic<int> g_lock_mfocus{0};

// Sends the command record (lock held).
int send_command(void)
{
    // The link reads the shared record through this pointer, so the caller's lock has to last
    // until the call returns.
    return send_lens_main(AF_W_LENS_COMMAND, &g_cmd);
}

const lens_parameter_t *lens_block_or_log(void)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
    return lens;
}

} // namespace

int zoom_speed(int direction, int speed)
{
    // Direction 2 maps to 1 and 3 to 0, while 4 and 5 map to themselves. Entries 0 and 1 only fill
    // the index; the range check below must keep matching the table's length.
    static const uint8_t kZoomDir[] = {0, 0, 1, 0, 4, 5}; // by direction 2..5
    std::lock_guard<std::mutex> hold(g_lock);
    if (direction == 0) {
        // Only the mode changes, so speed and direction of the last drive stay in the record.
        g_cmd.mode = LENS_MODE_STOP;
    } else if (direction >= 2 && direction <= 5) {
        g_cmd.mode = g_lock_mfocus ? LENS_MODE_ZOOM_DRIVE_LOCKED : LENS_MODE_ZOOM_DRIVE;
        g_cmd.zoom_speed = (uint8_t)speed;
        g_cmd.zoom_dir = kZoomDir[direction];
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Zoom para error \n");
        return -1;
    }
    return send_command();
}

int zoom_to_speed(int point, int speed)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Zoom position:%d, speed:%d\n", point, speed);
    const lens_parameter_t *lens = lens_block_or_log();
    if (!lens)
        return -1;
    // One reading serves both the limit test and the clamping. With a maximum of 1000, a move to
    // 1200 from 1000 sends only the status request, but from 900 it sends target 1000.
    int now = lens->now_zoom_point, min = lens->min_zoom_point, max = lens->max_zoom_point;
    // Nothing would move: only a status report, which answers the caller's pending reply.
    if ((now == max && point >= max) || (now == min && point <= min))
        return send_for_receive_af_stop_state();
    if (point > max)
        point = max;
    if (point < min)
        point = min;
    std::lock_guard<std::mutex> hold(g_lock);
    g_cmd.mode = g_lock_mfocus ? LENS_MODE_ZOOM_DIRECT_LOCKED : LENS_MODE_ZOOM_DIRECT;
    g_cmd.zoom_target = (uint16_t)point;
    g_cmd.zoom_speed = (uint8_t)speed;
    return send_command();
}

int focus_mode(int mode)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "focus mode:%d\n", mode);
    // The replaced mode is also the one kept and stored below, so releasing the lock later does
    // not bring back the mode that was asked for.
    if (g_lock_mfocus) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "###lock mfocus\n");
        mode = 0;
    }
    int ret;
    {
        // The inner block frees the lock before the parameter base is written, so other lens
        // commands do not wait for that.
        std::lock_guard<std::mutex> hold(g_lock);
        g_cmd.mode = LENS_MODE_FOCUS_MODE;
        g_cmd.autofocus_en = (uint8_t)mode;
        ret = send_command();
    }
    g_focus_mode = mode;
    set_krv_camera_setup_autofocus_mode(mode);
    set_krv_eptz_focus_auto_mode(mode);
    return ret;
}

int focus_speed(int direction, int speed)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (direction == 0) {
        g_cmd.mode = LENS_MODE_STOP;
    } else if (direction == 2 || direction == 3) {
        g_cmd.mode = LENS_MODE_FOCUS_DRIVE;
        // Directions 2 and 3 become 1 and 0, as in the zoom table.
        g_cmd.focus_dir = direction == 2 ? 1 : 0;
        g_cmd.focus_speed = (uint8_t)speed;
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "focus para error \n");
        return -1;
    }
    return send_command();
}

int focus_to_speed(int point, int speed)
{
    // Only the presence of the lens block matters here; its limits are not applied to the point.
    if (!lens_block_or_log())
        return -1;
    int ret;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_cmd.mode = LENS_MODE_FOCUS_DIRECT;
        g_cmd.focus_target = (uint16_t)point;
        g_cmd.focus_speed = (uint8_t)speed;
        ret = send_command();
    }
    set_krv_eptz_focus_value(point);
    return ret;
}

// The two speed parameters hide the functions of the same names inside this body.
int zoom_to_focus_to_speed(int zoom_point, int focus_point, int zoom_speed, int focus_speed)
{
    const lens_parameter_t *lens = lens_block_or_log();
    if (!lens)
        return -1;
    if (zoom_point < lens->min_zoom_point)
        zoom_point = lens->min_zoom_point;
    std::lock_guard<std::mutex> hold(g_lock);
    g_cmd.mode = LENS_MODE_ZOOM_FOCUS_DIRECT;
    g_cmd.zoom_target = (uint16_t)zoom_point;
    g_cmd.zoom_speed = (uint8_t)zoom_speed;
    g_cmd.focus_target = (uint16_t)focus_point;
    g_cmd.focus_speed = (uint8_t)focus_speed;
    return send_command();
}

int af_sensitivity(int value)
{
    int ret;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_cmd.mode = LENS_MODE_AF_SENSITIVITY;
        g_cmd.af_sensitivity = (uint8_t)value;
        ret = send_command();
    }
    set_krv_menu_ptz_focus_sensitivity(value);
    return ret;
}

int af_region(int value)
{
    int ret;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_cmd.mode = LENS_MODE_AF_REGION;
        g_cmd.af_region = (uint8_t)value;
        ret = send_command();
    }
    set_krv_menu_ptz_focus_region(value);
    return ret;
}

int lens_pt_status_notice(int code)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The code goes out as the mode itself, unchecked, with the other fields as they were.
    g_cmd.mode = (uint8_t)code;
    return send_command();
}

int iris_mode(int enable)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Both bytes are sent each time, so this repeats the last F-number: iris_to(4) followed by
    // iris_mode(1) sends 1, 4.
    g_iris[0] = (uint8_t)enable;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "iris to:%d, auto_en:%d\n", g_iris[1], g_iris[0]);
    return send_lens_main(AF_W_IRIS, g_iris);
}

int iris_to(int f_number)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_iris[1] = (uint8_t)f_number;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "iris to:%d, auto_en:%d\n", g_iris[1], g_iris[0]);
    return send_lens_main(AF_W_IRIS, g_iris);
}

int isp_iris(int iris)
{
    int exposure = krv_get_exposure_mode();
    if (exposure != 3 && exposure != 11) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ISP unfit\n");
        return 2;
    }
    // The cap keeps 12 - iris from going below zero: 15 becomes 12 and sends F-number 0, while 3
    // sends 9.
    if (iris > 12)
        iris = 12;
    g_cam_iris = iris;
    set_krv_exposure_iris(iris);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter:cam_iris:%d\n", iris);
    // iris_to takes g_lock, which is not recursive, so this function must not hold it here.
    iris_to(12 - iris);
    return 0;
}

int calibration_enable(int enable)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_calibration[0] = (uint8_t)enable;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens_calibration_t_en:%d\n", g_calibration[0]);
    return send_lens_main(AF_W_CALIBRATION, g_calibration);
}

int digital_zoom_limit(const lens_parameter_t *lens_parameter)
{
    if (!lens_parameter)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    // The limits are copied whole, so the caller's structure is not needed by later calls.
    g_lens_para = *lens_parameter;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens_para.max_ezoom_point:%d\n", g_lens_para.max_ezoom_point);
    return send_lens_main(AF_W_LENS_PARAMETER, &g_lens_para);
}

int af_range_limit(int enable, int far, int near)
{
    // No shared record is filled here, hence no lock.
    return send_for_focus_range_control((uint8_t)enable, (uint8_t)far, (uint8_t)near);
}

int lens_led_control(int colour, int state)
{
    if (colour < 0 || colour > 1 || state < 0 || state > 4) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "led error!!!,id:%d   status:%d\n", colour, state);
        return -1;
    }
    // The colour sits in the low four bits and the state above them: colour 1 with state 3 gives
    // 0x31. The check above keeps the result within a byte.
    send_for_tally_led_control((uint8_t)(colour | state << 4));
    return 0;
}

void focus_mode_load(void)
{
    // This only sets the kept mode and sends nothing. It has to run before focus_mode_apply, which
    // would otherwise send the initial 0.
    int mode = get_krv_camera_setup_autofocus_mode();
    if (mode != 0 && mode != 1 && mode != 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "stored focus mode %d unknown, auto focus\n", mode);
        mode = 1;
    }
    g_focus_mode = mode;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "focus mode loaded:%d\n", mode);
}

int focus_mode_apply(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_cmd.mode = LENS_MODE_FOCUS_MODE;
    g_cmd.autofocus_en = (uint8_t)g_focus_mode.load();
    return send_command();
}

int get_focus_mode(void) { return g_focus_mode; }
int get_cam_iris(void) { return g_cam_iris; }
void set_lock_mfocus_flag(int flag) { g_lock_mfocus = flag; }
int get_lock_mfocus_flag(void) { return g_lock_mfocus; }

lens_command_t get_lens_command_record(void)
{
    // The copy is made under the lock, so it cannot show a half-filled record.
    std::lock_guard<std::mutex> hold(g_lock);
    return g_cmd;
}

void lens_control_reset(void)
{
    // Only memory is cleared: nothing is sent, and values in the parameter base stay.
    std::lock_guard<std::mutex> hold(g_lock);
    g_cmd = lens_command_t{};
    g_lens_para = lens_parameter_t{};
    g_iris[0] = g_iris[1] = 0;
    g_calibration[0] = g_calibration[1] = 0;
    g_focus_mode = 0;
    g_cam_iris = 0;
    g_lock_mfocus = 0;
}
