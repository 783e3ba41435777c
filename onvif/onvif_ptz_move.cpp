// PTZ movement and status: ContinuousMove, AbsoluteMove, RelativeMove, Stop, GetStatus, the
// home position, and the imaging service's focus Move, Stop and GetStatus. Each turns the
// request's generic-space values into VISCA frames for camcored's command loopback; none waits
// for the camera's acknowledgement. GetStatus alone waits (at most 1 s) for the position reply
// that the reply thread receives.
#include "dbgout.h"
#include "krv_clock.h"
#include "onvif_common.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <thread>

namespace {
const char kPtPositionSpace[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
const char kZoomPositionSpace[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";
constexpr double kDegreePerStep = 0.069;

// The speed pairs of the last AbsoluteMove and RelativeMove that carried one; only the SOAP
// service thread uses them.
float g_abs_speed_x, g_abs_speed_y, g_rel_speed_x, g_rel_speed_y;

// Movement as GetStatus tells it: a pan-tilt or zoom drive started by ContinuousMove and not
// stopped yet, and the last position GetStatus read (a position that changed since a recent
// reading is moving). The operations run one at a time under the dispatch lock.
constexpr long long kRecentReadingMs = 3000;
// How long SetHomePosition waits for the two position replies, and how often it looks.
constexpr int kHomeReplyWaitMs = 2000, kHomeReplyStepMs = 10;
long long g_pt_drive_ms, g_zoom_drive_ms; // when the running drive started; 0: none
struct reading {
    bool have = false;
    int32_t pan = 0, tilt = 0;
    float zoom = 0;
    long long at_ms = 0;
} g_last_reading;

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The pauses give the camera time between frames; with nothing leaving the process (fuzzing)
// there is nothing to wait for.
void pause_ms(int ms)
{
    if (!g_onvif_offline)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Truncation toward zero to 32 bits; a value no 32-bit integer holds saturates (NaN gives 0).
int32_t trunc32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

void send_frame(const unsigned char *f, int n) { send_ptz_cmd(f, n); }

void send_pan_tilt_stop()
{
    static const unsigned char f[9] = {0x88, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF};
    send_frame(f, sizeof f);
}

void send_zoom_stop()
{
    static const unsigned char f[6] = {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF};
    send_frame(f, sizeof f);
}

void send_zoom_position(int32_t z16)
{
    unsigned char f[9] = {0x88, 0x01, 0x04, 0x47, 0, 0, 0, 0, 0xFF};
    onvif_put_nibbles(f + 4, z16);
    send_frame(f, sizeof f);
}

void send_pan_tilt_move(unsigned char kind, unsigned char vv, unsigned char ww, int32_t pan, int32_t tilt)
{
    unsigned char f[15] = {0x88, 0x01, 0x06, kind, vv, ww, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    onvif_put_nibbles(f + 6, pan);
    onvif_put_nibbles(f + 10, tilt);
    send_frame(f, sizeof f);
}

// A range of one of the node's spaces; the node record's own when it is filled, else the
// numbers the node announces at start.
template <class List> onvif_float_range_t node_x(const List &l, float lo, float hi)
{
    return l.s32__size > 0 ? l.stSpace[0].stXRange : onvif_float_range_t{lo, hi};
}
onvif_float_range_t node_y(const onvif_space2d_list_t &l, float lo, float hi)
{
    return l.s32__size > 0 ? l.stSpace[0].stYRange : onvif_float_range_t{lo, hi};
}
const onvif_ptz_spaces_t &node_spaces() { return g_stPTZNode.stPTZNode[0].stSupportedPTZSpaces; }

bool inside(float v, const onvif_float_range_t &r) { return std::isfinite(v) && v >= r.f32Min && v <= r.f32Max; }

float clamp_into(float v, const onvif_float_range_t &r)
{
    return v < r.f32Min ? r.f32Min : v > r.f32Max ? r.f32Max : v;
}

// A speed byte of a drive or move frame: the speed (clamped into the node's space by the
// caller) scaled by the camera's maximum and kept inside what a VISCA data byte carries, so a
// frame never holds a terminator or command byte inside it.
constexpr int32_t kViscaByteMax = 0x7F;
unsigned char speed_byte(float v, int32_t max_speed)
{
    const int32_t top = max_speed < 0 ? 0 : max_speed > kViscaByteMax ? kViscaByteMax : max_speed;
    int32_t b = onvif_speed_byte(v, top);
    if (b < 0)
        b = -b;
    return static_cast<unsigned char>(b > top ? top : b);
}

// The pan-tilt speed of a move: the request's, clamped into the node's speed space, or the
// configuration's default speed when the request has none. A speed that is not a number is
// refused (false).
bool move_speed(const tt__PTZSpeed *speed, float &x, float &y)
{
    const onvif_float_range_t r = node_x(node_spaces().stPanTiltSpeedSpace, 0.0f, 1.0f);
    if (!speed || !speed->PanTilt) {
        const onvif_ptz_speed_t &d = g_stPTZConfiguration.stPTZConfiguration[0].stDefaultPTZSpeed;
        x = clamp_into(d.f32PanTiltX, r);
        y = clamp_into(d.f32PanTiltY, r);
        return true;
    }
    if (!std::isfinite(speed->PanTilt->x) || !std::isfinite(speed->PanTilt->y))
        return false;
    x = clamp_into(speed->PanTilt->x, r);
    y = clamp_into(speed->PanTilt->y, r);
    return true;
}

int invalid_speed(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidSpeed",
                          "The requested speed is out of bounds.");
}

int source_index(const char *token, int count)
{
    static const char *const kSources[] = {"VideoStream", "secondVideoStream", "thirdVideoStream"};
    if (!token)
        return -1;
    for (int i = 0; i < count; ++i)
        if (strcasecmp(token, kSources[i]) == 0)
            return i;
    return -1;
}

int no_source(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSource",
                          "The requested VideoSource does not exist. ");
}

template <class T> T *alloc(struct soap *soap)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T)));
}
} // namespace

int32_t onvif_pan_steps(float x) { return trunc32(double(x * 170.0f) / kDegreePerStep); }
int32_t onvif_tilt_steps(float y) { return trunc32(double(y * 30.0f) / kDegreePerStep); }
int32_t onvif_zoom_steps(float z) { return trunc32(double(z * 16384.0f)); }
int32_t onvif_speed_byte(float v, int32_t max_speed) { return trunc32(double(v * float(max_speed))); }

int CameraPtzControl(const ptz_device_command_t *cmd)
{
    TRACE_T("CameraPtzControl channel %d command %d value %d\n\n", cmd ? cmd->channel : -1,
            cmd ? cmd->command : -1, cmd ? cmd->value : -1);
    return 0;
}

int CameraGetPtzPosition(ptz_device_position_t *)
{
    TRACE_T("CameraGetPtzPosition\n\n");
    return 0;
}

int nvt__tptz__ContinuousMove(struct soap *soap, struct _tptz__ContinuousMove *req)
{
    TRACE_ENTRY();
    if (!req)
        return SOAP_FAULT;
    float vx = 0, vy = 0, vz = 0;
    if (req->Velocity && req->Velocity->PanTilt) {
        vx = req->Velocity->PanTilt->x;
        vy = req->Velocity->PanTilt->y;
    }
    if (req->Velocity && req->Velocity->Zoom)
        vz = req->Velocity->Zoom->x;
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity",
                              "The requested velocity is out of bounds.");
    // Velocities beyond the node's velocity space drive at its limit.
    const onvif_ptz_spaces_t &sp = node_spaces();
    vx = clamp_into(vx, node_x(sp.stContinuousPanTiltVelocitySpace, -1.0f, 1.0f));
    vy = clamp_into(vy, node_y(sp.stContinuousPanTiltVelocitySpace, -1.0f, 1.0f));
    vz = clamp_into(vz, node_x(sp.stContinuousZoomVelocitySpace, -1.0f, 1.0f));
    if (vz != 0) {
        int s = std::abs(trunc32(double(7.0f * vz)));
        if (s > 7)
            s = 7;
        const unsigned char b = static_cast<unsigned char>(((vz > 0) ? 0x20 : 0x30) + s);
        const unsigned char f[6] = {0x88, 0x01, 0x04, 0x07, b, 0xFF};
        send_frame(f, sizeof f);
    }
    if (vx != 0 || vy != 0) {
        unsigned char vv = speed_byte(vx, g_max_pan_speed), ww = speed_byte(vy, g_max_tilt_speed);
        unsigned char p = 0x03, t = 0x03;
        if (vx > 0)
            p = 0x02;
        else if (vx < 0)
            p = 0x01;
        if (vy > 0)
            t = 0x01;
        else if (vy < 0)
            t = 0x02;
        if (vx == 0)
            vv = vy > 0 ? 0x01 : 0x00; // the camera's table for a pure tilt
        if (vy == 0)
            ww = 0x00;
        const unsigned char f[9] = {0x88, 0x01, 0x06, 0x01, vv, ww, p, t, 0xFF};
        send_frame(f, sizeof f);
    }
    if (vx == 0 && vy == 0 && vz == 0) {
        send_pan_tilt_stop();
        send_zoom_stop();
    }
    const long long now = monotonic_ms();
    g_pt_drive_ms = (vx != 0 || vy != 0) ? now : 0;
    g_zoom_drive_ms = vz != 0 ? now : 0;
    return SOAP_OK;
}

int nvt__tptz__AbsoluteMove(struct soap *soap, struct _tptz__AbsoluteMove *req)
{
    TRACE_ENTRY();
    if (!req)
        return SOAP_FAULT;
    const tt__Vector2D *pt = req->Position ? req->Position->PanTilt : nullptr;
    const tt__Vector1D *zoom = req->Position ? req->Position->Zoom : nullptr;
    // A position outside the node's position spaces, or not a number, moves nothing.
    const onvif_ptz_spaces_t &sp = node_spaces();
    if ((pt && (!inside(pt->x, node_x(sp.stAbsolutePanTiltPositionSpace, -1.0f, 1.0f)) ||
                !inside(pt->y, node_y(sp.stAbsolutePanTiltPositionSpace, -1.0f, 3.0f)))) ||
        (zoom && !inside(zoom->x, node_x(sp.stAbsoluteZoomPositionSpace, 0.0f, 1.0f))))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidPosition",
                              "The requested position is out of bounds .");
    if (!move_speed(req->Speed, g_abs_speed_x, g_abs_speed_y))
        return invalid_speed(soap);
    const int32_t p = pt ? onvif_pan_steps(pt->x) : 0, t = pt ? onvif_tilt_steps(pt->y) : 0;
    const int32_t z16 = zoom ? onvif_zoom_steps(zoom->x) : 0;
    if (zoom) {
        send_zoom_position(z16);
        pause_ms(100);
    }
    if (pt)
        send_pan_tilt_move(0x02, speed_byte(g_abs_speed_x, g_max_pan_speed),
                           speed_byte(g_abs_speed_y, g_max_tilt_speed), p, t);
    pause_ms(10);
    return SOAP_OK;
}

int nvt__tptz__RelativeMove(struct soap *soap, struct _tptz__RelativeMove *req)
{
    TRACE_ENTRY();
    if (!req)
        return SOAP_FAULT;
    const tt__PTZVector *tr = req->Translation;
    // A translation outside the node's translation spaces, or not a number, moves nothing.
    const onvif_ptz_spaces_t &sp = node_spaces();
    if (tr && ((tr->PanTilt && (!inside(tr->PanTilt->x, node_x(sp.stRelativePanTiltTranslationSpace, -1.0f, 1.0f)) ||
                                !inside(tr->PanTilt->y, node_y(sp.stRelativePanTiltTranslationSpace, -1.0f, 3.0f)))) ||
               (tr->Zoom && !inside(tr->Zoom->x, node_x(sp.stRelativeZoomTranslationSpace, -1.0f, 1.0f)))))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTranslation",
                              "The requested translation is out of bounds.");
    if (!move_speed(req->Speed, g_rel_speed_x, g_rel_speed_y))
        return invalid_speed(soap);
    nvt__tptz__Getptz_now_state();
    float x = 0, y = 0, target = 0;
    if (tr && tr->PanTilt) {
        x = tr->PanTilt->x;
        y = tr->PanTilt->y;
    }
    if (tr && tr->Zoom) {
        target = zoom_ratio - tr->Zoom->x;
        if (target > 1.0f)
            target = 1.0f;
        if (target < 0.0f)
            target = 0.0f;
    }
    if (tr) {
        send_pan_tilt_move(0x03, speed_byte(g_rel_speed_x, g_max_pan_speed),
                           speed_byte(g_rel_speed_y, g_max_tilt_speed), onvif_pan_steps(x), onvif_tilt_steps(y));
        pause_ms(100);
    }
    if (tr && tr->Zoom) {
        send_zoom_position(onvif_zoom_steps(target));
        pause_ms(100);
    }
    return SOAP_OK;
}

int nvt__tptz__Stop(struct soap *, struct _tptz__Stop *)
{
    TRACE_ENTRY();
    send_pan_tilt_stop();
    send_zoom_stop();
    g_pt_drive_ms = g_zoom_drive_ms = 0;
    return SOAP_OK;
}

int nvt__tptz__GetStatus(struct soap *soap, struct _tptz__GetStatus *req, struct tt__PTZStatus **status)
{
    TRACE_ENTRY();
    nvt__tptz__Getptz_now_state();
    if (!get_lens_parameter())
        TRACE_T("no lens map: zoom set to 0\n\n");
    const float z = zoom_ratio;
    if (!req || !req->ProfileToken)
        return SOAP_OK;
    auto *st = alloc<tt__PTZStatus>(soap);
    auto *pos = alloc<tt__PTZVector>(soap);
    auto *pt = alloc<tt__Vector2D>(soap);
    auto *zv = alloc<tt__Vector1D>(soap);
    auto *ms = alloc<tt__PTZMoveStatus>(soap);
    auto *ms_pt = alloc<tt__MoveStatus>(soap);
    auto *ms_z = alloc<tt__MoveStatus>(soap);
    if (!st || !pos || !pt || !zv || !ms || !ms_pt || !ms_z)
        return SOAP_EOM;

    static const unsigned char inquiry[5] = {0x88, 0x09, 0x06, 0x12, 0xFF};
    int32_t pan, tilt;
    pthread_mutex_lock(&g_ptz_status_mutex);
    // Sent while the mutex is held: the reply thread's signal cannot come before the wait.
    const uint32_t seen = g_pan_tilt_replies;
    send_frame(inquiry, sizeof inquiry);
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 1;
    while (g_pan_tilt_replies == seen && !g_onvif_offline) {
        if (pthread_cond_clockwait(&g_ptz_status_cond, &g_ptz_status_mutex, CLOCK_MONOTONIC, &until) != 0)
            break;
    }
    pan = g_pan_position;
    tilt = g_tilt_position;
    pthread_mutex_unlock(&g_ptz_status_mutex);

    pt->x = float(double(pan) * kDegreePerStep / 170.0);
    pt->y = float(double(tilt) * kDegreePerStep / 30.0);
    pt->space = soap_strdup(soap, kPtPositionSpace);
    zv->x = z;
    zv->space = soap_strdup(soap, kZoomPositionSpace);
    pos->PanTilt = pt;
    pos->Zoom = zv;
    // MOVING while a drive runs that no reading has yet shown at rest, or while the position
    // changes between two readings close in time.
    const long long now = monotonic_ms();
    const reading &last = g_last_reading;
    const bool recent = last.have && now - last.at_ms <= kRecentReadingMs;
    const bool pt_changed = recent && (pan != last.pan || tilt != last.tilt);
    const bool zoom_changed = recent && z != last.zoom;
    const bool pt_moving = pt_changed || (g_pt_drive_ms && (!last.have || last.at_ms < g_pt_drive_ms));
    const bool zoom_moving = zoom_changed || (g_zoom_drive_ms && (!last.have || last.at_ms < g_zoom_drive_ms));
    g_last_reading = {true, pan, tilt, z, now};
    *ms_pt = pt_moving ? tt__MoveStatus__MOVING : tt__MoveStatus__IDLE;
    *ms_z = zoom_moving ? tt__MoveStatus__MOVING : tt__MoveStatus__IDLE;
    ms->PanTilt = ms_pt;
    ms->Zoom = ms_z;
    st->Position = pos;
    st->MoveStatus = ms;
    st->UtcTime = onvif_reported_utc(); // the UTC GetSystemDateAndTime reports
    *status = st;
    return SOAP_OK;
}

int SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *req)
{
    TRACE_ENTRY();
    if (!req || onvif_profile_index(req->ProfileToken) < 0)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                              "The requested profile token ProfileToken does not exist. ");
    return nvt__tptz__SetHomePosition(soap, req);
}

// The home is set from the camera's next two position replies, which the reply reader writes
// into the home file. The answer waits for them (a bounded time): a home that could not be
// written is put back as it was and answered with a fault. Replies that come later still set it.
int nvt__tptz__SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *)
{
    pthread_mutex_lock(&position_store_lock);
    const onvif_home_position_t before = g_home_position;
    const uint32_t failures = g_home_save_failures;
    g_home_zoom_pending = 1;
    g_home_pan_tilt_pending = 1;
    pthread_mutex_unlock(&position_store_lock);
    static const unsigned char zoom_inquiry[5] = {0x88, 0x09, 0x04, 0x47, 0xFF};
    static const unsigned char pt_inquiry[5] = {0x88, 0x09, 0x06, 0x12, 0xFF};
    send_frame(zoom_inquiry, sizeof zoom_inquiry);
    send_frame(pt_inquiry, sizeof pt_inquiry);
    bool failed = false;
    for (int waited = 0; waited < kHomeReplyWaitMs && !g_onvif_offline; waited += kHomeReplyStepMs) {
        pthread_mutex_lock(&position_store_lock);
        const bool answered = !g_home_zoom_pending && !g_home_pan_tilt_pending;
        failed = g_home_save_failures != failures;
        pthread_mutex_unlock(&position_store_lock);
        if (answered)
            break;
        pause_ms(kHomeReplyStepMs);
    }
    if (!failed)
        return SOAP_OK;
    pthread_mutex_lock(&position_store_lock);
    g_home_zoom_pending = g_home_pan_tilt_pending = 0;
    g_home_position = before;
    save_home_position(); // the half that was written, if any, goes back too
    pthread_mutex_unlock(&position_store_lock);
    return onvif_not_saved(soap);
}

int nvt__tptz__GotoHomePosition(struct soap *, struct _tptz__GotoHomePosition *req)
{
    TRACE_ENTRY();
    if (!req)
        return SOAP_OK;
    pthread_mutex_lock(&position_store_lock);
    const bool set = g_home_position.pan != -1 && g_home_position.tilt != -1;
    pthread_mutex_unlock(&position_store_lock);
    if (set) {
        goto_home_position();
        return SOAP_OK;
    }
    // No home stored: autofocus on, the camera's own centre, zoom fully wide.
    static const unsigned char af[6] = {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF};
    static const unsigned char centre[15] = {0x88, 0x01, 0x06, 0x02, 0x64, 0x50, 0x07, 0x0F,
                                             0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0xFF};
    static const unsigned char wide[9] = {0x88, 0x01, 0x04, 0x47, 0x00, 0x00, 0x00, 0x00, 0xFF};
    send_frame(af, sizeof af);
    send_frame(centre, sizeof centre);
    pause_ms(300);
    send_frame(wide, sizeof wide);
    pause_ms(100);
    return SOAP_OK;
}

int ImgMove(struct soap *soap, struct _timg__Move *req)
{
    TRACE_ENTRY();
    const int src = source_index(req ? req->VideoSourceToken : nullptr, 3);
    if (src < 0)
        return no_source(soap);
    ptz_device_position_t pos = {0, 0, 0, 0};
    CameraGetPtzPosition(&pos);
    const tt__FocusMove *f = req->Focus;
    if (!f)
        return SOAP_OK;
    if (f->Relative)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoRelative",
                              "The requested Relative does not exist. ");
    if (f->Absolute)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoAbsolute",
                              "The requested Absolute does not exist. ");
    if (!f->Continuous)
        return SOAP_OK;
    const float speed = f->Continuous->Speed;
    if (!std::isfinite(speed) || speed > 1.0f || speed < -1.0f)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSpeed",
                              "The requested Speed does not exist. ");
    char text[64];
    snprintf(text, sizeof text, "%f", double(speed));
    TRACE_T("focus speed %s\n\n", text);
    // The camera moves the focus at its own fixed speed: only the direction is used.
    const bool near = strchr(text, '-') != nullptr;
    ptz_device_command_t cmd = {};
    cmd.channel = src + 1;
    cmd.command = near ? PTZ_CMD_FOCUS_NEAR : PTZ_CMD_FOCUS_FAR;
    CameraPtzControl(&cmd);
    const unsigned char frame[6] = {0x81, 0x01, 0x04, 0x08, static_cast<unsigned char>(near ? 0x03 : 0x02), 0xFF};
    send_frame(frame, sizeof frame);
    return SOAP_OK;
}

int ImgStop(struct soap *soap, struct _timg__Stop *req)
{
    TRACE_ENTRY();
    const int src = source_index(req ? req->VideoSourceToken : nullptr, 3);
    if (src < 0)
        return no_source(soap);
    ptz_device_command_t cmd = {};
    cmd.channel = src + 1;
    cmd.command = PTZ_CMD_FOCUS_STOP;
    CameraPtzControl(&cmd);
    static const unsigned char frame[6] = {0x81, 0x01, 0x04, 0x08, 0x00, 0xFF};
    send_frame(frame, sizeof frame);
    return SOAP_OK;
}

int ImgGetStatus(struct soap *soap, struct _timg__GetStatus *req, struct tt__ImagingStatus20 **status)
{
    TRACE_ENTRY();
    if (source_index(req ? req->VideoSourceToken : nullptr, 1) < 0)
        return no_source(soap);
    ptz_device_position_t pos = {0, 0, 0, 0};
    CameraGetPtzPosition(&pos);
    auto *st = alloc<tt__ImagingStatus20>(soap);
    auto *fs = alloc<tt__FocusStatus20>(soap);
    if (!st || !fs)
        return SOAP_EOM;
    fs->Position = float(pos.focus) / 100.0f;
    fs->MoveStatus = tt__MoveStatus__IDLE;
    st->FocusStatus20 = fs;
    *status = st;
    return SOAP_OK;
}
