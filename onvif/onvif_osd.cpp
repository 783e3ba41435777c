// The fixed date-and-time OSD of the media and media2 services (GetOSDs, GetOSDOptions,
// CreateOSD, DeleteOSD), and the in-memory list of 128 PTZ presets. No OSD is drawn:
// CreateOSD only switches which fixed answer GetOSDs gives.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// One flag for the whole process, not one per client: a CreateOSD from one caller changes what
// GetOSDs answers to every other.
int32_t g_osd_created = 0;
onvif_preset_entry_t g_ptz_preset_list[128];

namespace {
// Gets raw memory for n objects; no constructor runs, so fields must be assigned before use.
// Callers test the result for null, mostly in one check after a group of calls.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

const char kYCbCr[] = "http://www.onvif.org/ver10/colorspace/YCbCr";

// A null token counts as a match, so a request that names no configuration is accepted. An empty
// string is not null and fails the comparison, which ignores case.
bool osd_token_ok(const char *token) { return !token || strcasecmp(token, "VideoStream_Config_Token") == 0; }

int no_config(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig ",
                          "The requested configuration does not exist. ");
}

// Black in limited-range YCbCr: luma 16 is the darkest level and 128 is neutral chroma. Colorspace
// is left for the caller to set.
void osd_color(tt__Color &c)
{
    c.X = 16;
    c.Y = 128;
    c.Z = 128;
}

// Copies the strings into an array that carries no length or terminator, so the caller must set
// the matching __size field by hand. If the array can't be allocated, the loop copies nothing and
// null is returned.
char **texts(struct soap *soap, std::initializer_list<const char *> list)
{
    char **t = alloc<char *>(soap, int(list.size()));
    int i = 0;
    for (const char *s : list)
        if (t)
            t[i++] = soap_strdup(soap, s);
    return t;
}
} // namespace

// Fills the caller's osd in place. The first allocations are checked before any field is written,
// so a failure there leaves osd untouched.
int GetOSDs(struct soap *soap, const char *token, tt__OSDConfiguration *osd)
{
    TRACE_ENTRY();
    if (!osd_token_ok(token))
        return no_config(soap);
    // Read once, so token, position, font size and extension all come from the same variant even
    // if the flag changes during the call.
    const bool created = g_osd_created != 0;
    auto *pos = alloc<tt__OSDPosConfiguration>(soap);
    auto *vec = alloc<tt__Vector>(soap);
    auto *xy = alloc<float>(soap, 2);
    auto *text = alloc<tt__OSDTextConfiguration>(soap);
    auto *size = alloc<int>(soap);
    auto *color = alloc<tt__OSDColor>(soap);
    auto *c = alloc<tt__Color>(soap);
    if (!pos || !vec || !xy || !text || !size || !color || !c)
        return SOAP_EOM;
    osd->token = soap_strdup(soap, created ? "testOSD" : "OsdToken");
    osd->VideoSourceConfigurationToken = soap_strdup(soap, "VideoStream_Config_Token");
    osd->Type = tt__OSDType__Text;
    pos->Type = soap_strdup(soap, "Custom");
    xy[0] = -1.0f;
    // ONVIF positions run from -1 to 1 with y pointing up: (-1, -1) is the lower left corner, (-1,
    // 0) the left edge at mid-height.
    xy[1] = created ? -1.0f : 0.0f;
    vec->x = &xy[0];
    vec->y = &xy[1];
    pos->Pos = vec;
    osd->Position = pos;
    text->Type = soap_strdup(soap, "DateAndTime");
    text->DateFormat = soap_strdup(soap, "MM/dd/yyyy");
    text->TimeFormat = soap_strdup(soap, "HH:mm:ss");
    *size = created ? 12 : 32;
    // Both sizes, 12 and 32, must stay inside the 12 to 64 range that GetOSDOptions advertises.
    text->FontSize = size;
    osd_color(*c);
    c->Colorspace = soap_strdup(soap, kYCbCr);
    color->Color = c;
    text->FontColor = color;
    if (!created && !(text->Extension = alloc<tt__OSDTextConfigurationExtension>(soap)))
        return SOAP_EOM;
    osd->TextString = text;
    return SOAP_OK;
}

// Stores the result in *out only as the last step, so on a fault or SOAP_EOM the caller's pointer
// keeps its old value.
int GetOSDOptions(struct soap *soap, const char *token, tt__OSDConfigurationOptions **out)
{
    TRACE_ENTRY();
    if (!out)
        return -1;
    if (!osd_token_ok(token))
        return no_config(soap);
    auto *o = alloc<tt__OSDConfigurationOptions>(soap);
    auto *max = alloc<tt__MaximumNumberOfOSDs>(soap);
    // One block backs all five counters; the pointers set below index into it, so their order must
    // follow the values array.
    auto *counts = alloc<int>(soap, 5);
    auto *type = alloc<enum tt__OSDType>(soap);
    auto *t = alloc<tt__OSDTextOptions>(soap);
    auto *range = alloc<tt__IntRange>(soap);
    auto *fc = alloc<tt__OSDColorOptions>(soap);
    auto *co = alloc<tt__ColorOptions>(soap);
    auto *c = alloc<tt__Color>(soap);
    if (!o || !max || !counts || !type || !t || !range || !fc || !co || !c)
        return SOAP_EOM;
    max->Total = 9;
    const int values[5] = {0, 4, 1, 1, 1}; // Image, PlainText, Date, Time, DateAndTime
    memcpy(counts, values, sizeof values);
    max->Image = &counts[0];
    max->PlainText = &counts[1];
    max->Date = &counts[2];
    max->Time = &counts[3];
    max->DateAndTime = &counts[4];
    o->MaximumNumberOfOSDs = max;
    *type = tt__OSDType__Text;
    o->__sizeType = 1;
    o->Type = type;
    o->__sizePositionOption = 1;
    o->PositionOption = texts(soap, {"Custom"});
    // Must equal the number of strings passed to texts, here 4; a larger count would make readers
    // run past the array. The same holds for the other __size fields.
    t->__sizeType = 4;
    t->Type = texts(soap, {"Plain", "Date", "Time", "DateAndTime"});
    range->Min = 12;
    range->Max = 64;
    t->FontSizeRange = range;
    t->__sizeDateFormat = 6;
    t->DateFormat = texts(soap, {"MM/dd/yyyy", "dd/MM/yyyy", "yyyy/MM/dd", "yyyy-MM-dd", "hh:mm:ss tt", "HH:mm:ss"});
    t->__sizeTimeFormat = 1;
    t->TimeFormat = texts(soap, {"HH:mm:ss"});
    osd_color(*c);
    c->Colorspace = soap_strdup(soap, kYCbCr);
    co->__sizeColorList = 1;
    co->ColorList = c;
    fc->Color = co;
    t->FontColor = fc;
    o->TextOption = t;
    *out = o;
    return SOAP_OK;
}

// Tests only whether a configuration is present; its contents are never read.
int CreateOSD(struct soap *soap, tt__OSDConfiguration **osd, struct _tr2__CreateOSDResponse *resp)
{
    TRACE_ENTRY();
    if (!soap || !resp)
        return -1;
    if (osd && *osd)
        g_osd_created = 1;
    resp->OSDToken = soap_strdup(soap, "");
    return SOAP_OK;
}

int DeleteOSD(struct soap *soap, struct _tr2__DeleteOSD *, struct _tr2__DeleteOSDResponse *resp)
{
    TRACE_ENTRY();
    return soap && resp ? SOAP_OK : -1;
}

// Resets all 128 slots, dropping any presets stored before. Slot 5, for example, becomes name
// "Nousd5" with token "preset5".
int InitPresetList()
{
    TRACE_ENTRY();
    for (int i = 0; i < 128; ++i) {
        onvif_preset_entry_t &p = g_ptz_preset_list[i];
        memset(&p, 0, sizeof p);
        snprintf(p.aszName, sizeof p.aszName, "Nousd%d", i); // a preset slot not in use
        snprintf(p.asztoken, sizeof p.asztoken, "preset%d", i);
        // Must come after the memset, which would otherwise turn these -1 values back into 0, a
        // real position.
        p.stPTZPosition.stPanTilt.f32x = -1.0f;
        p.stPTZPosition.stPanTilt.f32y = -1.0f;
        p.stPTZPosition.stZoom.f32x = -1.0f;
    }
    return 0;
}
