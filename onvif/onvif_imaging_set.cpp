// Imaging SetImagingSettings and GetOptions: each changed imaging value becomes a VISCA frame
// for camcored and, for exposure mode, shutter, gain, backlight, DRC and focus mode, a field of
// the parameter base. The server's own copy of the values is video source entry 0.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_server.h"
#include "para_sem_sm_misc.h"
#include "soapH.h"

#include <cstring>
#include <initializer_list>
#include <unistd.h>
#include <vector>

namespace {
// Exposure times of the shutter indexes 0..16, in seconds.
const float kShutter[17] = {0.0333f, 0.0166f, 0.0111f, 0.01f,     0.008f,  0.0055f,   0.004f,   0.002857f, 0.002f,
                            0.001379f, 0.001f, 0.000667f, 0.0005f, 0.000333f, 0.00025f, 0.000166f, 0.0001f};

void send_frame(std::initializer_list<unsigned char> bytes)
{
    std::vector<unsigned char> f(bytes);
    send_ptz_cmd(f.data(), int(f.size()));
}

// A value as one byte: the number cut toward zero, its low byte.
unsigned char value_byte(float v)
{
    return static_cast<unsigned char>(v > -2147483648.0f && v < 2147483648.0f ? static_cast<uint32_t>(int32_t(v)) : 0);
}

// An eight-bit value sent as two nibbles: 88 01 04 cc 00 00 0p 0q FF.
void send_nibbles(unsigned char cmd, unsigned v, unsigned char head = 0x88, unsigned char group = 0x04)
{
    send_frame({head, 0x01, group, cmd, 0x00, 0x00, static_cast<unsigned char>((v >> 4) & 0x0F),
                static_cast<unsigned char>(v & 0x0F), 0xFF});
}

int settings_invalid(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid",
                          "The requested SettingsInvalid. ");
}

bool in_range(float v, const onvif_float_range_t &r) { return v >= r.f32Min && v <= r.f32Max; }
} // namespace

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

int nvt__timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                                  struct _timg__SetImagingSettingsResponse *)
{
    TRACE_ENTRY();
    onvif_video_source_t &src = g_stVideoSources.stVideoSource[0];
    if (!req || !req->VideoSourceToken || strcmp(req->VideoSourceToken, src.asztoken) != 0 || !req->ImagingSettings)
        return SOAP_FAULT;
    const tt__ImagingSettings20 *in = req->ImagingSettings;
    onvif_imaging_settings_t &st = src.stImaging;
    const onvif_imaging_options_t &opt = g_stImagingOptions;

    // Brightness, colour saturation, contrast, sharpness: one byte each.
    const struct {
        float *value;
        float *stored;
        const onvif_float_range_t *range;
        unsigned char cmd;
    } plain[] = {{in->Brightness, &st.f32Brightness, &opt.stBrightness, 0xA1},
                 {in->ColorSaturation, &st.f32ColorSaturation, &opt.stColorSaturation, 0x49},
                 {in->Contrast, &st.f32Contrast, &opt.stContrast, 0xA2},
                 {in->Sharpness, &st.f32Sharpness, &opt.stSharpness, 0x42}};
    for (const auto &p : plain) {
        if (!p.value)
            continue;
        if (!in_range(*p.value, *p.range))
            return settings_invalid(soap);
        if (*p.value != *p.stored) {
            *p.stored = *p.value;
            send_frame({0x88, 0x01, 0x04, p.cmd, 0x00, 0x00, 0x00, value_byte(*p.value), 0xFF});
        }
    }

    if (const tt__Exposure20 *ex = in->Exposure) {
        bool force = false;
        if (int(ex->Mode) != st.s32ExposureMode) {
            st.s32ExposureMode = int(ex->Mode);
            set_krv_exposure_mode_priority(st.s32ExposureMode);
            if (ex->Mode == tt__ExposureMode__MANUAL) {
                send_frame({0x88, 0x01, 0x04, 0x39, 0x03, 0xFF});
                force = true;
            } else {
                const int base = get_krv_exposure_mode();
                const unsigned char v = base == 1 ? 0x0A : base == 2 ? 0x0B : 0x00;
                send_frame({0x88, 0x01, 0x04, 0x39, v, 0xFF});
            }
        }
        auto store = [](const float *v, float &stored) {
            if (v && *v != stored)
                stored = *v;
        };
        store(ex->MinExposureTime, st.f32MinExposureTime);
        store(ex->MaxExposureTime, st.f32MaxExposureTime);
        store(ex->MinGain, st.f32MinGain);
        if (ex->MaxGain && *ex->MaxGain > 100)
            return settings_invalid(soap);
        store(ex->MaxGain, st.f32MaxGain);
        store(ex->MinIris, st.f32MinIris);
        store(ex->MaxIris, st.f32MaxIris);
        if (ex->ExposureTime && (force || *ex->ExposureTime != st.f32ExposureTime)) {
            st.f32ExposureTime = *ex->ExposureTime;
            const int index = onvif_shutter_index(*ex->ExposureTime);
            set_krv_shutter(index);
            send_nibbles(0x4A, unsigned(index));
        }
        if (ex->Gain && (force || *ex->Gain != st.f32Gain)) {
            st.f32Gain = *ex->Gain;
            const int n = whole_number(*ex->Gain);
            set_krv_manual_gain(n);
            send_nibbles(0x4C, unsigned(n) & 0xFF);
        }
        if (ex->Iris && (force || *ex->Iris != st.f32Iris)) {
            st.f32Iris = *ex->Iris;
            const int n = *ex->Iris >= 12 ? 12 : *ex->Iris <= 0 ? 0 : int(*ex->Iris);
            send_nibbles(0x4B, unsigned(12 - n));
        }
    }

    if (const tt__FocusConfiguration20 *f = in->Focus) {
        const int base = get_krv_autofocus_mode();
        if (base == 1 && f->AutoFocusMode == tt__AutoFocusMode__MANUAL) {
            set_krv_autofocus_mode(0);
            send_frame({0x88, 0x01, 0x04, 0x38, 0x03, 0xFF});
            st.s32AutoFocusMode = tt__AutoFocusMode__MANUAL;
        } else if (base != 1 && f->AutoFocusMode == tt__AutoFocusMode__AUTO) {
            set_krv_autofocus_mode(1);
            send_frame({0x88, 0x01, 0x04, 0x38, 0x02, 0xFF});
            st.s32AutoFocusMode = tt__AutoFocusMode__AUTO;
        }
    }

    if (const tt__BacklightCompensation20 *b = in->BacklightCompensation) {
        if (int(b->Mode) != st.s32BacklightCompensationMode) {
            st.s32BacklightCompensationMode = int(b->Mode);
            if (b->Mode == tt__BacklightCompensationMode__OFF) {
                set_krv_backlight(0);
                send_frame({0x88, 0x01, 0x04, 0x33, 0x03, 0xFF});
            } else if (b->Mode == tt__BacklightCompensationMode__ON) {
                set_krv_backlight(1);
                send_frame({0x88, 0x01, 0x04, 0x33, 0x02, 0xFF});
            }
        }
    }

    if (const tt__WideDynamicRange20 *w = in->WideDynamicRange) {
        if (int(w->Mode) != st.s32WideDynamicRangeMode)
            st.s32WideDynamicRangeMode = int(w->Mode);
        if (w->Level && *w->Level != st.f32WideDynamicRangeLevel) {
            st.f32WideDynamicRangeLevel = *w->Level;
            if (*w->Level >= 0 && *w->Level <= 8) {
                const int d = int(*w->Level);
                set_krv_drc(d);
                send_frame({0x88, 0x0A, 0x01, 0x15, static_cast<unsigned char>(d), 0xFF});
            }
        }
    }

    if (const tt__WhiteBalance20 *wb = in->WhiteBalance) {
        if (wb->Mode == tt__WhiteBalanceMode__AUTO) {
            send_frame({0x81, 0x01, 0x04, 0x35, 0x00, 0xFF});
            st.s32WhiteBalanceMode = tt__WhiteBalanceMode__AUTO;
            if (wb->CrGain) {
                st.f32CrGain = *wb->CrGain;
                send_frame({0x81, 0x0A, 0x01, 0x12, value_byte(*wb->CrGain), 0xFF});
            }
            if (wb->CbGain) {
                st.f32CbGain = *wb->CbGain;
                send_frame({0x81, 0x0A, 0x01, 0x13, value_byte(*wb->CbGain), 0xFF});
            }
        } else {
            send_frame({0x81, 0x01, 0x04, 0x35, 0x05, 0xFF});
            usleep(10 * 1000);
            if (wb->CrGain) {
                st.f32CrGain = *wb->CrGain;
                send_nibbles(0x43, value_byte(*wb->CrGain), 0x81);
            }
            if (wb->CbGain) {
                st.f32CbGain = *wb->CbGain;
                send_nibbles(0x44, value_byte(*wb->CbGain), 0x81);
            }
            st.s32WhiteBalanceMode = tt__WhiteBalanceMode__MANUAL;
        }
    }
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
