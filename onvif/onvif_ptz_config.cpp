// PTZ configurations: fixed contents on the generic ONVIF spaces, tokens "onvif_ptz_%d".
// Nothing is stored and nothing reaches the camera.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>

namespace {
const char kPtPosition[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
const char kZoomPosition[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";
const char kPtTranslation[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
const char kZoomTranslation[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace";
const char kPtVelocity[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
const char kZoomVelocity[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
const char kPtSpeed[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
// The last part really begins with "Zoom", unlike the pan/tilt speed URI. Clients compare these
// texts exactly, so do not align the two.
const char kZoomSpeed[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace";

// Allocates n elements through the soap context without running constructors. The result can be
// null and its members are unset until the caller fills them.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

// Returns null when the allocation fails; callers store the result as it is.
tt__FloatRange *range(struct soap *soap, float lo, float hi)
{
    auto *r = alloc<tt__FloatRange>(soap);
    if (r) {
        r->Min = lo;
        r->Max = hi;
    }
    return r;
}

int no_config(struct soap *soap, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", reason);
}

// Builds one complete configuration for any token. The contents do not depend on the token, which
// only supplies the texts for name, token and node token.
int fill_config(struct soap *soap, const char *token, tt__PTZConfiguration *c)
{
    // Must come first: it resets the whole struct and would wipe any field set before it.
    soap_default_tt__PTZConfiguration(soap, c);
    // All three members point to the same string, so altering the text through one would change
    // the others.
    c->Name = c->token = c->NodeToken = soap_strdup(soap, token);
    c->UseCount = 2;
    c->DefaultAbsolutePantTiltPositionSpace = soap_strdup(soap, kPtPosition);
    c->DefaultAbsoluteZoomPositionSpace = soap_strdup(soap, kZoomPosition);
    c->DefaultRelativePanTiltTranslationSpace = soap_strdup(soap, kPtTranslation);
    c->DefaultRelativeZoomTranslationSpace = soap_strdup(soap, kZoomTranslation);
    c->DefaultContinuousPanTiltVelocitySpace = soap_strdup(soap, kPtVelocity);
    c->DefaultContinuousZoomVelocitySpace = soap_strdup(soap, kZoomVelocity);
    c->DefaultPTZTimeout = soap_strdup(soap, "PT15S");
    // All parts are allocated before any is filled, so that a single null test covers them and no
    // pointer is used before it.
    auto *speed = c->DefaultPTZSpeed = alloc<tt__PTZSpeed>(soap);
    auto *pt = alloc<tt__Vector2D>(soap);
    auto *zoom = alloc<tt__Vector1D>(soap);
    auto *ptl = c->PanTiltLimits = alloc<tt__PanTiltLimits>(soap);
    auto *zl = c->ZoomLimits = alloc<tt__ZoomLimits>(soap);
    auto *ptr = alloc<tt__Space2DDescription>(soap);
    auto *zr = alloc<tt__Space1DDescription>(soap);
    if (!speed || !pt || !zoom || !ptl || !zl || !ptr || !zr)
        return SOAP_EOM;
    pt->x = pt->y = 1.0f;
    pt->space = soap_strdup(soap, kPtSpeed);
    zoom->x = 1.0f;
    zoom->space = soap_strdup(soap, kZoomSpeed);
    speed->PanTilt = pt;
    speed->Zoom = zoom;
    // The limits span the full generic position range, -1 to 1 on each axis, and so restrict
    // nothing within that space.
    ptr->URI = soap_strdup(soap, kPtPosition);
    ptr->XRange = range(soap, -1.0f, 1.0f);
    ptr->YRange = range(soap, -1.0f, 1.0f);
    zr->URI = soap_strdup(soap, kZoomPosition);
    zr->XRange = range(soap, -1.0f, 1.0f);
    ptl->Range = ptr;
    zl->Range = zr;
    return SOAP_OK;
}

// One space of the options, from a list of the options record; y_max < -1 keeps the record's.
template <class Out, class In> int put_spaces(struct soap *soap, const In &list, int *size, Out **out, float y_max)
{
    *size = list.s32__size;
    *out = alloc<Out>(soap, list.s32__size);
    // A null result counts as an error only if there was something to allocate; an empty list
    // yields size 0 and succeeds.
    if (!*out && list.s32__size)
        return SOAP_EOM;
    for (int i = 0; i < list.s32__size; ++i) {
        (*out)[i].URI = soap_strdup(soap, list.stSpace[i].aszURI);
        (*out)[i].XRange = range(soap, list.stSpace[i].stXRange.f32Min, list.stSpace[i].stXRange.f32Max);
        // Decided at compile time: the 1D types have no stYRange, so the branch disappears and
        // y_max is ignored. For 2D lists a y_max of 1.0 replaces the record's maximum, while -2.0
        // lets the record's value through.
        if constexpr (requires { list.stSpace[i].stYRange; })
            (*out)[i].YRange = range(soap, list.stSpace[i].stYRange.f32Min,
                                     y_max < -1.0f ? list.stSpace[i].stYRange.f32Max : y_max);
    }
    return SOAP_OK;
}
} // namespace

// Builds one configuration per camera configuration. The size and list are handed out only after
// every entry is filled, so an error leaves both outputs untouched.
int GetPtzConfigs(struct soap *soap, void *, int *size, tt__PTZConfiguration **out)
{
    TRACE_ENTRY();
    const int n = CameraGetConfigNum();
    auto *list = alloc<tt__PTZConfiguration>(soap, n);
    if (!list)
        return SOAP_EOM;
    for (int i = 0; i < n; ++i) {
        char token[32];
        // Only even numbers are used: three configurations get the tokens onvif_ptz_0, onvif_ptz_2
        // and onvif_ptz_4. Code that derives an index from a token has to halve the number.
        snprintf(token, sizeof token, "onvif_ptz_%d", 2 * i);
        if (fill_config(soap, token, &list[i]))
            return SOAP_EOM;
    }
    *size = n;
    *out = list;
    return SOAP_OK;
}

// Recognises a token by the text it contains and does not look it up in the list from
// GetPtzConfigs. The reply echoes the token it was given.
int GetPtzConfig(struct soap *soap, const char *token, tt__PTZConfiguration *c)
{
    TRACE_ENTRY();
    if (!token || (!strstr(token, "onvif_ptz_") && !strstr(token, "testName")))
        return no_config(soap, "The requested configuration does not exist. ");
    return fill_config(soap, token, c);
}

// Forwards unchanged, so a configuration read through a profile is identical to one read directly.
int GetProfilePtzConfig(struct soap *soap, const char *token, tt__PTZConfiguration *c)
{
    return GetPtzConfig(soap, token, c);
}

// Takes the spaces from g_stPTZConfigurationOptions, which init_param must have filled. Tokens
// with "testName", which GetPtzConfig accepts, are refused here.
int GetPtzConfigOptions(struct soap *soap, const char *token, tt__PTZConfigurationOptions *o)
{
    TRACE_ENTRY();
    if (!token || !strstr(token, "onvif_ptz_"))
        return no_config(soap, "The requested configuration does not exist.");
    const onvif_ptz_spaces_t &s = g_stPTZConfigurationOptions.stSpaces;
    // Attached to the reply before the null test, so after SOAP_EOM the reply may be half built
    // and only the return value counts.
    auto *sp = o->Spaces = alloc<tt__PTZSpaces>(soap);
    auto *to = o->PTZTimeout = alloc<tt__DurationRange>(soap);
    if (!sp || !to)
        return SOAP_EOM;
    // The Y maxima of the absolute and relative pan/tilt spaces answer 1.0 whatever the record holds.
    if (put_spaces(soap, s.stAbsolutePanTiltPositionSpace, &sp->__sizeAbsolutePanTiltPositionSpace,
                   &sp->AbsolutePanTiltPositionSpace, 1.0f) ||
        put_spaces(soap, s.stAbsoluteZoomPositionSpace, &sp->__sizeAbsoluteZoomPositionSpace,
                   &sp->AbsoluteZoomPositionSpace, 0) ||
        put_spaces(soap, s.stRelativePanTiltTranslationSpace, &sp->__sizeRelativePanTiltTranslationSpace,
                   &sp->RelativePanTiltTranslationSpace, 1.0f) ||
        put_spaces(soap, s.stRelativeZoomTranslationSpace, &sp->__sizeRelativeZoomTranslationSpace,
                   &sp->RelativeZoomTranslationSpace, 0) ||
        put_spaces(soap, s.stContinuousPanTiltVelocitySpace, &sp->__sizeContinuousPanTiltVelocitySpace,
                   &sp->ContinuousPanTiltVelocitySpace, -2.0f) ||
        put_spaces(soap, s.stContinuousZoomVelocitySpace, &sp->__sizeContinuousZoomVelocitySpace,
                   &sp->ContinuousZoomVelocitySpace, 0) ||
        put_spaces(soap, s.stPanTiltSpeedSpace, &sp->__sizePanTiltSpeedSpace, &sp->PanTiltSpeedSpace, 0) ||
        put_spaces(soap, s.stZoomSpeedSpace, &sp->__sizeZoomSpeedSpace, &sp->ZoomSpeedSpace, 0))
        return SOAP_EOM;
    // Equal ends leave 15 seconds as the one timeout on offer, matching DefaultPTZTimeout in
    // fill_config. Change them together.
    to->Min = soap_strdup(soap, "PT15S");
    to->Max = soap_strdup(soap, "PT15S");
    return SOAP_OK;
}

// Only checks the token and acknowledges. The values in the request are dropped, and a later
// GetPtzConfig returns the same fixed contents as before.
int SetPtzConfig(struct soap *soap, struct _tptz__SetConfiguration *req)
{
    TRACE_ENTRY();
    // A missing request or configuration leads to the same fault as an unknown token.
    const char *token = req && req->PTZConfiguration ? req->PTZConfiguration->token : nullptr;
    if (!token || !strstr(token, "onvif_ptz_"))
        return no_config(soap, "The configuration does not exist. ");
    return SOAP_OK;
}
