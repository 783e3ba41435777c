// Imaging service queries: GetImagingSettings from the video source's imaging record and the
// autofocus parameter file, and GetMoveOptions (continuous focus only).
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>

namespace {
// Room is sized from T alone and no constructor runs. Every caller tests the result for null
// before using it.
template <class T> T *alloc(struct soap *soap) { return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T))); }

// The optional numbers in the reply are pointers, so each value needs its own copy in the
// request's memory. Null means the allocation failed, never that the value is zero.
float *fval(struct soap *soap, float v)
{
    float *p = alloc<float>(soap);
    if (p)
        *p = v;
    return p;
}

int no_source(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSource",
                          "The requested VideoSource does not exist. ");
}
} // namespace

// The reply is built completely before *out is set, so a fault or SOAP_EOM leaves the caller's
// pointer as it was.
int GetImagingSettings(struct soap *soap, const char *token, tt__ImagingSettings20 **out)
{
    TRACE_ENTRY();
    // Any token that contains "VideoStream" passes, for example "VideoStream_1"; whichever it is,
    // the values come from entry 0.
    if (!token || !strstr(token, "VideoStream"))
        return no_source(soap);
    // What the camera holds, which VISCA and the web change too, not only what onvifd last set.
    onvif_imaging_refresh();
    const onvif_imaging_settings_t &im = g_stVideoSources.stVideoSource[0].stImaging;
    auto *s = alloc<tt__ImagingSettings20>(soap);
    if (!s)
        return SOAP_EOM;
    // Brightness, saturation, contrast and sharpness pass through the device layer as bytes,
    // so fractions are dropped.
    unsigned char img[33] = {0};
    // The first four bytes are brightness, saturation, contrast and sharpness, the order
    // CameraSetImageConfig takes them in.
    CameraGetImageConfig(img);
    if (!(s->Brightness = fval(soap, img[0])) || !(s->ColorSaturation = fval(soap, img[1])) ||
        !(s->Contrast = fval(soap, img[2])) || !(s->Sharpness = fval(soap, img[3])))
        return SOAP_EOM;
    auto *blc = s->BacklightCompensation = alloc<tt__BacklightCompensation20>(soap);
    auto *focus = s->Focus = alloc<tt__FocusConfiguration20>(soap);
    auto *exp = s->Exposure = alloc<tt__Exposure20>(soap);
    auto *wdr = s->WideDynamicRange = alloc<tt__WideDynamicRange20>(soap);
    auto *wb = s->WhiteBalance = alloc<tt__WhiteBalance20>(soap);
    // One test covers all five blocks, so it has to stay ahead of the first write through them.
    if (!blc || !focus || !exp || !wdr || !wb)
        return SOAP_EOM;
    blc->Mode = tt__BacklightCompensationMode(im.s32BacklightCompensationMode);
    int32_t mode = 0; // stays AUTO when the autofocus record cannot be read
    CameraGetFocusMode(&mode);
    // Here 1 means manual, while the autofocus field that SetImagingSettings writes uses 1 for
    // automatic; the two numbers must not be interchanged.
    focus->AutoFocusMode = mode == 1 ? tt__AutoFocusMode__MANUAL : tt__AutoFocusMode__AUTO;
    exp->Mode = tt__ExposureMode(im.s32ExposureMode);
    exp->MinGain = fval(soap, im.f32MinGain);
    exp->MaxGain = fval(soap, im.f32MaxGain);
    exp->MinIris = fval(soap, im.f32MinIris);
    exp->MaxIris = fval(soap, im.f32MaxIris);
    exp->Gain = fval(soap, im.f32Gain);
    exp->Iris = fval(soap, im.f32Iris);
    wdr->Mode = tt__WideDynamicMode(im.s32WideDynamicRangeMode);
    wdr->Level = fval(soap, im.f32WideDynamicRangeLevel);
    wb->Mode = tt__WhiteBalanceMode(im.s32WhiteBalanceMode);
    wb->CrGain = fval(soap, im.f32CrGain);
    wb->CbGain = fval(soap, im.f32CbGain);
    // These are pointer tests: a gain of 0.0 passes, and only a failed allocation ends the
    // request.
    if (!exp->MinGain || !exp->MaxGain || !exp->MinIris || !exp->MaxIris || !exp->Gain || !exp->Iris ||
        !wdr->Level || !wb->CrGain || !wb->CbGain)
        return SOAP_EOM;
    *out = s;
    return SOAP_OK;
}

int ImgGetMoveOptions(struct soap *soap, const char *token, tt__MoveOptions20 **out)
{
    TRACE_ENTRY();
    // The match is exact here, so "VideoStream_1", which GetImagingSettings accepts, gets the
    // NoSource fault.
    if (!token || strcmp(token, "VideoStream") != 0)
        return no_source(soap);
    auto *o = alloc<tt__MoveOptions20>(soap);
    auto *c = alloc<tt__ContinuousFocusOptions>(soap);
    auto *r = alloc<tt__FloatRange>(soap);
    if (!o || !c || !r)
        return SOAP_EOM;
    r->Min = -1.0f;
    r->Max = 1.0f;
    c->Speed = r;
    o->Continuous = c;
    *out = o;
    return SOAP_OK;
}
