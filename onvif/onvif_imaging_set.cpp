// Imaging SetImagingSettings and GetOptions: each changed imaging value becomes a VISCA frame
// for camcored and, for exposure mode, shutter, gain, backlight, DRC and focus mode, a field of
// the parameter base. The server's copy of the values is video source entry 0, refreshed from
// the parameter base where the camera keeps them (VISCA and the web change them there too).
#include "dbgout.h"
#include "krv_image_modes.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_server.h"
#include "para_sem_sm_misc.h"
#include "soapH.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <unistd.h>
#include <vector>

namespace {
// Exposure times of the shutter indexes 0..16, in seconds.
const float kShutter[17] = {0.0333f, 0.0166f, 0.0111f, 0.01f,     0.008f,  0.0055f,   0.004f,   0.002857f, 0.002f,
                            0.001379f, 0.001f, 0.000667f, 0.0005f, 0.000333f, 0.00025f, 0.000166f, 0.0001f};

// How long the camera may take to acknowledge and complete one setting, and one frame that puts
// an old value back.
constexpr int kAnswerWaitMs = 2000;
constexpr int kUndoWaitMs = 500;

using frame_t = std::vector<unsigned char>;

// A value as one byte: the number cut toward zero, its low byte.
unsigned char value_byte(float v)
{
    return static_cast<unsigned char>(v > -2147483648.0f && v < 2147483648.0f ? static_cast<uint32_t>(int32_t(v)) : 0);
}

// An eight-bit value sent as two nibbles: 88 01 04 cc 00 00 0p 0q FF.
frame_t nibble_frame(unsigned char cmd, unsigned v, unsigned char head = 0x88)
{
    return {head, 0x01, 0x04, cmd, 0x00, 0x00, static_cast<unsigned char>((v >> 4) & 0x0F),
            static_cast<unsigned char>(v & 0x0F), 0xFF};
}

int settings_invalid(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid",
                          "The requested SettingsInvalid. ");
}

int not_applied(struct soap *soap)
{
    return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:Action", "ter:SettingsNotApplied",
                          "The camera could not apply the settings. ");
}

// A present value must be a finite number inside its announced range.
bool acceptable(const float *v, const onvif_float_range_t &r)
{
    return !v || (std::isfinite(*v) && *v >= r.f32Min && *v <= r.f32Max);
}

bool acceptable_mode(int mode) { return mode == 0 || mode == 1; }

// The whole request against the options GetOptions announces (and the backlight level range of
// the options record): any value outside, or not a number, refuses the request before anything
// is sent or stored.
bool request_acceptable(const tt__ImagingSettings20 &in, const onvif_imaging_options_t &o)
{
    if (!acceptable(in.Brightness, o.stBrightness) || !acceptable(in.ColorSaturation, o.stColorSaturation) ||
        !acceptable(in.Contrast, o.stContrast) || !acceptable(in.Sharpness, o.stSharpness))
        return false;
    if (const tt__BacklightCompensation20 *b = in.BacklightCompensation)
        if (!acceptable_mode(int(b->Mode)) || !acceptable(b->Level, o.stBacklightCompensationLevel))
            return false;
    if (const tt__Exposure20 *e = in.Exposure) {
        if (!acceptable_mode(int(e->Mode)) || !acceptable(e->MinGain, o.stMinGain) ||
            !acceptable(e->MaxGain, o.stMaxGain) || !acceptable(e->MinIris, o.stMinIris) ||
            !acceptable(e->MaxIris, o.stMaxIris) || !acceptable(e->Gain, o.stGain) || !acceptable(e->Iris, o.stIris))
            return false;
        // Exposure times have no announced range: a time is a positive number.
        for (const float *t : {e->MinExposureTime, e->MaxExposureTime, e->ExposureTime})
            if (t && !(std::isfinite(*t) && *t > 0))
                return false;
    }
    if (in.Focus && !acceptable_mode(int(in.Focus->AutoFocusMode)))
        return false;
    if (const tt__WideDynamicRange20 *w = in.WideDynamicRange)
        if (!acceptable_mode(int(w->Mode)) || !acceptable(w->Level, o.stWideDynamicRangeLevel))
            return false;
    if (const tt__WhiteBalance20 *wb = in.WhiteBalance)
        if (!acceptable_mode(int(wb->Mode)) || !acceptable(wb->CrGain, o.stYrGain) ||
            !acceptable(wb->CbGain, o.stYbGain))
            return false;
    return true;
}

// One parameter-base field a step writes: its accessors and the new value.
struct field_write {
    int (*set)(int);
    int (*get)();
    int value;
};

// One step of a request: the parameter-base fields it writes, then the frame it sends (whose
// acknowledge and completion the camera must give), and the frames that put back what it
// changed when a later step fails.
struct step {
    std::vector<field_write> fields;
    frame_t frame;
    std::vector<frame_t> undo;
    int pause_ms = 0;
};

// Field writes applied; each remembers the old value to put back.
struct applied_field {
    int (*set)(int);
    int old;
};

// Each frame that puts a value back is waited for too, so that its answer is not taken for the
// answer of a later command.
void put_back(const std::vector<step> &done, std::vector<applied_field> &fields)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it)
        for (const frame_t &f : it->undo)
            if (send_ptz_cmd_confirmed(f.data(), int(f.size()), kUndoWaitMs) != 0)
                TRACE_T("imaging: an old value could not be put back\n\n");
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        it->set(it->old);
}

// Runs the steps in order; on the first the camera refuses, puts back those already done.
bool run_steps(const std::vector<step> &steps)
{
    std::vector<step> done;
    std::vector<applied_field> fields;
    for (const step &s : steps) {
        for (const field_write &f : s.fields) {
            const int old = f.get();
            if (f.set(f.value) != 0) {
                TRACE_T("imaging: a parameter-base field could not be written\n\n");
                put_back(done, fields);
                return false;
            }
            if (old >= 0)
                fields.push_back({f.set, old});
        }
        done.push_back(s);
        if (send_ptz_cmd_confirmed(s.frame.data(), int(s.frame.size()), kAnswerWaitMs) != 0) {
            TRACE_T("imaging: the camera refused or did not answer a setting\n\n");
            put_back(done, fields);
            return false;
        }
        if (s.pause_ms)
            usleep(useconds_t(s.pause_ms) * 1000);
    }
    return true;
}

frame_t exposure_mode_frame(int mode)
{
    if (mode == tt__ExposureMode__MANUAL)
        return {0x88, 0x01, 0x04, 0x39, 0x03, 0xFF};
    const int base = get_krv_exposure_mode();
    return {0x88, 0x01, 0x04, 0x39, static_cast<unsigned char>(base == 1 ? 0x0A : base == 2 ? 0x0B : 0x00), 0xFF};
}

frame_t iris_frame(float v)
{
    const int n = v >= 12 ? 12 : v <= 0 ? 0 : int(v);
    return nibble_frame(0x4B, unsigned(12 - n));
}

int get_autofocus() { return get_krv_autofocus_mode(); }
int set_autofocus(int v) { return set_krv_autofocus_mode(v); }
} // namespace

// The values the camera holds, where the parameter base has them, replace onvifd's copy: VISCA
// and the web change brightness, saturation, contrast, sharpness, manual gain, backlight and
// the exposure and white-balance modes there too. A class file that cannot be read leaves the
// copy as it is.
void onvif_imaging_refresh()
{
    onvif_imaging_settings_t &st = g_stVideoSources.stVideoSource[0].stImaging;
    const struct {
        int (*get)();
        float *value;
    } plain[] = {{get_krv_luminance, &st.f32Brightness},
                 {get_krv_contrast, &st.f32Contrast},
                 {get_krv_sharpness, &st.f32Sharpness},
                 {get_krv_saturation, &st.f32ColorSaturation},
                 {get_krv_manual_gain, &st.f32Gain}};
    for (const auto &p : plain) {
        const int v = p.get();
        if (v >= 0)
            *p.value = float(v);
    }
    const int backlight = get_krv_backlight();
    if (backlight == 0 || backlight == 1)
        st.s32BacklightCompensationMode = backlight;
    // The modes are the camera's once it stored a mode other than the one last seen there: a
    // mode onvifd set stands until the camera stores one (camcored keeps the VISCA code onvifd
    // sent; a camera side that stores nothing leaves onvifd's copy as it was set).
    static int seen_ae = -1, seen_wb = -1;
    const int ae = get_krv_exposure_mode();
    if (ae >= 0 && ae != seen_ae) {
        st.s32ExposureMode = krv_ae_mode_onvif(ae);
        seen_ae = ae;
    }
    const int wb = get_krv_wb_mode();
    if (wb >= 0 && wb != seen_wb) {
        st.s32WhiteBalanceMode = krv_wb_mode_onvif(wb);
        seen_wb = wb;
    }
}

// The shutter index of an exposure time.
int onvif_shutter_index(float t)
{
    if (t >= kShutter[0])
        return 0;
    if (t <= kShutter[16])
        return 16;
    int i = 0;
    for (; i <= 16; i += 2)
        if (t >= kShutter[i])
            break;
    if (i == 0)
        return 0;
    if (i > 16)
        return 16;
    return t > (kShutter[i - 1] + kShutter[i]) / 2 ? i - 1 : i;
}

// The request is checked whole first; then every change is planned as steps from the values
// the camera holds, and run: each frame must be acknowledged and completed by the camera. When
// one is refused (camcored could not store or apply it) the steps already done are put back,
// onvifd's copy is left as it was and the request answers a fault. Only when every step went
// through does the copy take the new values.
int nvt__timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                                  struct _timg__SetImagingSettingsResponse *)
{
    TRACE_ENTRY();
    onvif_video_source_t &src = g_stVideoSources.stVideoSource[0];
    if (!req || !req->VideoSourceToken || strcmp(req->VideoSourceToken, src.asztoken) != 0 || !req->ImagingSettings)
        return SOAP_FAULT;
    const tt__ImagingSettings20 *in = req->ImagingSettings;
    if (!request_acceptable(*in, g_stImagingOptions))
        return settings_invalid(soap);
    onvif_imaging_refresh();
    const onvif_imaging_settings_t old = src.stImaging;
    onvif_imaging_settings_t st = old; // the copy as it is once every step went through
    std::vector<step> steps;

    // Brightness, colour saturation, contrast, sharpness: one byte each.
    const struct {
        float *value;
        float *stored;
        float previous;
        unsigned char cmd;
    } plain[] = {{in->Brightness, &st.f32Brightness, old.f32Brightness, 0xA1},
                 {in->ColorSaturation, &st.f32ColorSaturation, old.f32ColorSaturation, 0x49},
                 {in->Contrast, &st.f32Contrast, old.f32Contrast, 0xA2},
                 {in->Sharpness, &st.f32Sharpness, old.f32Sharpness, 0x42}};
    for (const auto &p : plain) {
        if (!p.value || *p.value == *p.stored)
            continue;
        *p.stored = *p.value;
        step s;
        s.frame = {0x88, 0x01, 0x04, p.cmd, 0x00, 0x00, 0x00, value_byte(*p.value), 0xFF};
        s.undo.push_back({0x88, 0x01, 0x04, p.cmd, 0x00, 0x00, 0x00, value_byte(p.previous), 0xFF});
        steps.push_back(s);
    }

    if (const tt__Exposure20 *ex = in->Exposure) {
        bool force = false;
        if (int(ex->Mode) != st.s32ExposureMode) {
            st.s32ExposureMode = int(ex->Mode);
            step s;
            s.fields.push_back({set_krv_exposure_mode_priority, get_krv_exposure_mode_priority, st.s32ExposureMode});
            s.frame = exposure_mode_frame(st.s32ExposureMode);
            s.undo.push_back(exposure_mode_frame(old.s32ExposureMode));
            steps.push_back(s);
            force = ex->Mode == tt__ExposureMode__MANUAL;
        }
        auto store = [](const float *v, float &stored) {
            if (v)
                stored = *v;
        };
        store(ex->MinExposureTime, st.f32MinExposureTime);
        store(ex->MaxExposureTime, st.f32MaxExposureTime);
        store(ex->MinGain, st.f32MinGain);
        store(ex->MaxGain, st.f32MaxGain);
        store(ex->MinIris, st.f32MinIris);
        store(ex->MaxIris, st.f32MaxIris);
        if (ex->ExposureTime && (force || *ex->ExposureTime != st.f32ExposureTime)) {
            st.f32ExposureTime = *ex->ExposureTime;
            const int index = onvif_shutter_index(*ex->ExposureTime);
            step s;
            s.fields.push_back({set_krv_shutter, get_krv_shutter, index});
            s.frame = nibble_frame(0x4A, unsigned(index));
            s.undo.push_back(nibble_frame(0x4A, unsigned(onvif_shutter_index(old.f32ExposureTime))));
            steps.push_back(s);
        }
        if (ex->Gain && (force || *ex->Gain != st.f32Gain)) {
            st.f32Gain = *ex->Gain;
            const int n = whole_number(*ex->Gain);
            step s;
            s.fields.push_back({set_krv_manual_gain, get_krv_manual_gain, n});
            s.frame = nibble_frame(0x4C, unsigned(n) & 0xFF);
            s.undo.push_back(nibble_frame(0x4C, unsigned(whole_number(old.f32Gain)) & 0xFF));
            steps.push_back(s);
        }
        if (ex->Iris && (force || *ex->Iris != st.f32Iris)) {
            st.f32Iris = *ex->Iris;
            step s;
            s.frame = iris_frame(*ex->Iris);
            s.undo.push_back(iris_frame(old.f32Iris));
            steps.push_back(s);
        }
    }

    if (const tt__FocusConfiguration20 *f = in->Focus) {
        const int base = get_krv_autofocus_mode();
        const frame_t manual = {0x88, 0x01, 0x04, 0x38, 0x03, 0xFF}, automatic = {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF};
        if (base == 1 && f->AutoFocusMode == tt__AutoFocusMode__MANUAL) {
            step s;
            s.fields.push_back({set_autofocus, get_autofocus, 0});
            s.frame = manual;
            s.undo.push_back(automatic);
            steps.push_back(s);
            st.s32AutoFocusMode = tt__AutoFocusMode__MANUAL;
        } else if (base != 1 && f->AutoFocusMode == tt__AutoFocusMode__AUTO) {
            step s;
            s.fields.push_back({set_autofocus, get_autofocus, 1});
            s.frame = automatic;
            s.undo.push_back(manual);
            steps.push_back(s);
            st.s32AutoFocusMode = tt__AutoFocusMode__AUTO;
        }
    }

    if (const tt__BacklightCompensation20 *b = in->BacklightCompensation) {
        if (int(b->Mode) != st.s32BacklightCompensationMode) {
            st.s32BacklightCompensationMode = int(b->Mode);
            const frame_t off = {0x88, 0x01, 0x04, 0x33, 0x03, 0xFF}, on = {0x88, 0x01, 0x04, 0x33, 0x02, 0xFF};
            step s;
            const bool to_on = b->Mode == tt__BacklightCompensationMode__ON;
            s.fields.push_back({set_krv_backlight, get_krv_backlight, to_on ? 1 : 0});
            s.frame = to_on ? on : off;
            s.undo.push_back(to_on ? off : on);
            steps.push_back(s);
        }
    }

    if (const tt__WideDynamicRange20 *w = in->WideDynamicRange) {
        st.s32WideDynamicRangeMode = int(w->Mode);
        if (w->Level && *w->Level != st.f32WideDynamicRangeLevel) {
            st.f32WideDynamicRangeLevel = *w->Level;
            // Levels up to 8 are the camera's DRC steps; higher levels are kept only.
            if (*w->Level <= 8) {
                const int d = int(*w->Level);
                step s;
                s.fields.push_back({set_krv_drc, get_krv_drc, d});
                s.frame = {0x88, 0x0A, 0x01, 0x15, static_cast<unsigned char>(d), 0xFF};
                const int previous = get_krv_drc();
                if (previous >= 0 && previous <= 8)
                    s.undo.push_back({0x88, 0x0A, 0x01, 0x15, static_cast<unsigned char>(previous), 0xFF});
                steps.push_back(s);
            }
        }
    }

    if (const tt__WhiteBalance20 *wb = in->WhiteBalance) {
        // The frames that set a white balance mode and its gains, for the request and for
        // putting the old values back.
        auto wb_steps = [](int mode, const float *cr, const float *cb, std::vector<step> &out) {
            step s;
            if (mode == tt__WhiteBalanceMode__AUTO) {
                s.frame = {0x81, 0x01, 0x04, 0x35, 0x00, 0xFF};
                out.push_back(s);
                if (cr)
                    out.push_back({{}, {0x81, 0x0A, 0x01, 0x12, value_byte(*cr), 0xFF}, {}, 0});
                if (cb)
                    out.push_back({{}, {0x81, 0x0A, 0x01, 0x13, value_byte(*cb), 0xFF}, {}, 0});
            } else {
                s.frame = {0x81, 0x01, 0x04, 0x35, 0x05, 0xFF};
                s.pause_ms = 10;
                out.push_back(s);
                if (cr)
                    out.push_back({{}, nibble_frame(0x43, value_byte(*cr), 0x81), {}, 0});
                if (cb)
                    out.push_back({{}, nibble_frame(0x44, value_byte(*cb), 0x81), {}, 0});
            }
        };
        std::vector<step> back;
        wb_steps(old.s32WhiteBalanceMode, &old.f32CrGain, &old.f32CbGain, back);
        std::vector<step> wb_new;
        wb_steps(int(wb->Mode), wb->CrGain, wb->CbGain, wb_new);
        // Putting back the white balance is the whole old setting, done once after its first
        // frame went out.
        for (const step &b : back)
            wb_new.front().undo.push_back(b.frame);
        steps.insert(steps.end(), wb_new.begin(), wb_new.end());
        st.s32WhiteBalanceMode = int(wb->Mode);
        if (wb->CrGain)
            st.f32CrGain = *wb->CrGain;
        if (wb->CbGain)
            st.f32CbGain = *wb->CbGain;
    }

    if (!run_steps(steps))
        return not_applied(soap);
    src.stImaging = st;
    return SOAP_OK;
}

namespace {
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

tt__FloatRange *range(struct soap *soap, const onvif_float_range_t &r)
{
    auto *f = alloc<tt__FloatRange>(soap);
    if (f) {
        f->Min = r.f32Min;
        f->Max = r.f32Max;
    }
    return f;
}

template <class E> E *modes(struct soap *soap, const onvif_mode_list_t &m, int *size)
{
    auto *e = alloc<E>(soap, m.s32__size > 0 ? m.s32__size : 1);
    if (!e)
        return nullptr;
    for (int i = 0; i < m.s32__size && i < 3; ++i)
        e[i] = static_cast<E>(m.s32Mode[i]);
    *size = m.s32__size;
    return e;
}
} // namespace

int nvt__timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req, struct _timg__GetOptionsResponse *resp)
{
    TRACE_ENTRY();
    if (!req || !req->VideoSourceToken || strcmp(req->VideoSourceToken, g_stVideoSources.stVideoSource[0].asztoken) != 0)
        return SOAP_FAULT;
    const onvif_imaging_options_t &o = g_stImagingOptions;
    auto *io = alloc<tt__ImagingOptions20>(soap);
    auto *bl = alloc<tt__BacklightCompensationOptions20>(soap);
    auto *ex = alloc<tt__ExposureOptions20>(soap);
    auto *fo = alloc<tt__FocusOptions20>(soap);
    auto *wd = alloc<tt__WideDynamicRangeOptions20>(soap);
    auto *wb = alloc<tt__WhiteBalanceOptions20>(soap);
    if (!io || !bl || !ex || !fo || !wd || !wb)
        return SOAP_EOM;
    bl->Mode = modes<tt__BacklightCompensationMode>(soap, o.stBacklightCompensationMode, &bl->__sizeMode);
    io->BacklightCompensation = bl;
    io->Brightness = range(soap, o.stBrightness);
    io->ColorSaturation = range(soap, o.stColorSaturation);
    io->Contrast = range(soap, o.stContrast);
    ex->Mode = modes<tt__ExposureMode>(soap, o.stExposureMode, &ex->__sizeMode);
    ex->MinGain = range(soap, o.stMinGain);
    ex->MaxGain = range(soap, o.stMaxGain);
    ex->MinIris = range(soap, o.stMinIris);
    ex->MaxIris = range(soap, o.stMaxIris);
    ex->Gain = range(soap, o.stGain);
    ex->Iris = range(soap, o.stIris);
    io->Exposure = ex;
    fo->AutoFocusModes = modes<tt__AutoFocusMode>(soap, o.stAutoFocusMode, &fo->__sizeAutoFocusModes);
    io->Focus = fo;
    io->Sharpness = range(soap, o.stSharpness);
    wd->Mode = modes<tt__WideDynamicMode>(soap, o.stWideDynamicRangeMode, &wd->__sizeMode);
    wd->Level = range(soap, o.stWideDynamicRangeLevel);
    io->WideDynamicRange = wd;
    wb->Mode = modes<tt__WhiteBalanceMode>(soap, o.stWhiteBalanceMode, &wb->__sizeMode);
    wb->YrGain = range(soap, o.stYrGain);
    wb->YbGain = range(soap, o.stYbGain);
    io->WhiteBalance = wb;
    if (!bl->Mode || !io->Brightness || !io->ColorSaturation || !io->Contrast || !ex->Mode || !ex->MinGain ||
        !ex->MaxGain || !ex->MinIris || !ex->MaxIris || !ex->Gain || !ex->Iris || !fo->AutoFocusModes ||
        !io->Sharpness || !wd->Mode || !wd->Level || !wb->Mode || !wb->YrGain || !wb->YbGain)
        return SOAP_EOM;
    resp->ImagingOptions = io;
    return SOAP_OK;
}

// The reverse of CameraGetImageConfig: brightness, colour saturation, contrast and sharpness
// from four unsigned bytes; nothing is sent.
void CameraSetImageConfig(const unsigned char *buf)
{
    onvif_imaging_settings_t &im = g_stVideoSources.stVideoSource[0].stImaging;
    im.f32Brightness = buf[0];
    im.f32ColorSaturation = buf[1];
    im.f32Contrast = buf[2];
    im.f32Sharpness = buf[3];
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                               struct _timg__SetImagingSettingsResponse *resp)
{
    onvif_entry_line(__LINE__, __func__);
    if (int r = onvif_entry_auth(soap, false))
        return r;
    return nvt__timg__SetImagingSettings(soap, req, resp);
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req, struct _timg__GetOptionsResponse *resp)
{
    onvif_entry_line(__LINE__, __func__);
    if (int r = onvif_entry_auth(soap, false))
        return r;
    return nvt__timg__GetOptions(soap, req, resp);
}
