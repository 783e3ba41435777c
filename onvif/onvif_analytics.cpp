// The one cell motion detector of the analytics service (module "MyCellMotionModule", rule
// "MyMotionDetectorRule"), media SetVideoAnalyticsConfiguration, and the device IO answers.
// Writers decode what the client sends into the device layer's motion and alarm records.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Serves the ONVIF calls that read and change cell motion detection, of which the device has one
// rule and one module with fixed names. Read calls build their answers in request memory from the
// device's motion record and from constants. Write calls load that record into a local copy,
// overwrite the active cells or the sensitivity from the client's item lists, and hand it to
// apply, which derives the enable flag and stores the result. The supported-rules and
// supported-modules answers describe the same items and share one motion message.
const char kCellLayout[] = "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation><tt:Translate x=\"-1.0\" "
                           "y=\"-1.0\" /><tt:Scale x=\"0.00625\" y=\"0.00834\" /></tt:Transformation></tt:CellLayout>";

namespace {
// The count n yields one contiguous zeroed block, which the size-plus-pointer arrays of the gSOAP
// structures need. Fields a caller leaves unset therefore read as null or 0.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

int fault(struct soap *soap, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", subsub, reason);
}

// The cell text of an ActiveCells item into the record's 18 row words.
void decode_cells(const char *text, camera_motion_detection_t &m)
{
    // Zeroed because the text may unpack to fewer than 50 bytes; the cells it does not reach then
    // count as inactive.
    unsigned char stream[ONVIF_CELL_BYTES] = {0};
    getdecells(text, stream);
    uint64_t rows[ONVIF_CELL_ROWS] = {0};
    int last = 0;
    // 18 rows of 22 cells take 396 of the stream's 400 bits; passing 18 as the row capacity keeps
    // the last 4 from being written past rows.
    cell_bits_to_rows(stream, ONVIF_CELL_BYTES, rows, ONVIF_CELL_ROWS, &last);
    // The whole map is replaced, so cells that were active before and are missing from the text go
    // inactive.
    memcpy(m.u64Rows, rows, sizeof m.u64Rows);
}

// A client's sensitivity value (0..100 in steps of 10) as the record's level 0..10.
uint8_t sensitivity_level(const char *value)
{
    long v = strtol(value, nullptr, 10); // saturates instead of overflowing
    // Integer division drops the units and the remainder by 11 keeps the level within 0..10: 50
    // gives 5, 55 also 5, 100 gives 10, and 110 wraps to 0. Text without a leading number reads as
    // 0, which apply takes as detection off.
    return static_cast<uint8_t>(static_cast<uint8_t>(static_cast<unsigned long>(v / 10)) % 11);
}

// The last step of every write call. Sensitivity alone decides whether detection runs: level 0
// turns it off and any other level turns it on, whatever ucEnable held before. The caller must
// pass a motion record it has first read from the device, since the whole record is written back.
void apply(camera_motion_detection_t &m, const camera_alarm_property_t &current)
{
    if (m.ucSensitivity == 0) {
        m.ucEnable = 0;
    } else {
        m.ucEnable = 1;
        // A copy, so the caller's record stays as it was; apart from the schedule, the alarm
        // fields are written with whatever the caller passed in.
        camera_alarm_property_t p = current;
        // Each of the seven entries becomes 0:00:00 to 23:59:59, so switching detection on also
        // replaces any narrower schedule.
        for (int d = 0; d < 7; ++d)
            p.stSchedule[d] = {0, 0, 0, 23, 59, 59};
        CameraSetAlarmPropertyEx(&p);
    }
    // Only set here, not cleared: turning detection off leaves the link flag as it was read.
    if (m.ucEnable == 1)
        m.ucAlarmLink = 1;
    CameraSetMotionDetectionEx(&m);
}

void item(struct soap *soap, _tt__ItemList_SimpleItem &it, const char *name, const char *value)
{
    it.Name = soap_strdup(soap, name);
    it.Value = soap_strdup(soap, value);
}
} // namespace

// The ActiveCells text of a motion record (at most 72 characters).
char *motion_active_cells(struct soap *soap, camera_motion_detection_t &m)
{
    unsigned char stream[ONVIF_CELL_BYTES] = {0};
    int count = 0;
    cell_rows_to_bits(m.u64Rows, ONVIF_CELL_ROWS, stream, &count);
    char *text = static_cast<char *>(sdk_soap_malloc(soap, 128));
    if (text)
        getencells(stream, text);
    return text;
}

int GetRules(struct soap *soap, struct _tan__GetRules *req, struct _tan__GetRulesResponse *resp)
{
    TRACE_ENTRY();
    camera_motion_detection_t m;
    memset(&m, 0, sizeof m);
    CameraGetMotionDetectionEx(&m);
    // Only the token's presence is tested, not its value. Without one the call succeeds and leaves
    // the response as it came.
    if (!req || !req->ConfigurationToken)
        return SOAP_OK;
    auto *rule = alloc<tt__Config>(soap);
    auto *params = alloc<tt__ItemList>(soap);
    auto *items = alloc<_tt__ItemList_SimpleItem>(soap, 4);
    char *cells = motion_active_cells(soap, m);
    // One test after all allocations is enough: whatever was obtained before a failure is released
    // with the request.
    if (!rule || !params || !items || !cells)
        return SOAP_EOM;
    rule->Name = soap_strdup(soap, "MyMotionDetectorRule");
    rule->Type = soap_strdup(soap, "tt:CellMotionDetector");
    // These three values are constants; ModifyRules and SetVideoAnalyticsConfiguration ignore them
    // when a client sends others in a rule.
    item(soap, items[0], "MinCount", "5");
    item(soap, items[1], "AlarmOnDelay", "100");
    item(soap, items[2], "AlarmOffDelay", "100");
    items[3].Name = soap_strdup(soap, "ActiveCells");
    items[3].Value = cells;
    params->__sizeSimpleItem = 4;
    params->SimpleItem = items;
    rule->Parameters = params;
    resp->__sizeRule = 1;
    resp->Rule = rule;
    return SOAP_OK;
}

int GetAnalyticsModules(struct soap *soap, tt__Config *module)
{
    TRACE_ENTRY();
    auto *params = alloc<tt__ItemList>(soap);
    auto *simple = alloc<_tt__ItemList_SimpleItem>(soap);
    auto *element = alloc<_tt__ItemList_ElementItem>(soap);
    if (!params || !simple || !element)
        return SOAP_EOM;
    module->Name = soap_strdup(soap, "MyCellMotionModule");
    module->Type = soap_strdup(soap, "tt:CellMotionEngine");
    item(soap, *simple, "Sensitivity", "0");
    element->Name = soap_strdup(soap, "Layout");
    // The layout is a ready XML fragment. Its 22 columns and 18 rows must agree with
    // ONVIF_CELL_COLUMNS and ONVIF_CELL_ROWS, because clients read ActiveCells by this grid.
    element->__any = soap_strdup(soap, kCellLayout);
    params->__sizeSimpleItem = 1;
    params->SimpleItem = simple;
    params->__sizeElementItem = 1;
    params->ElementItem = element;
    module->Parameters = params;
    return SOAP_OK;
}

int SetVideoAnalyticsConfiguration(struct soap *, struct _trt__SetVideoAnalyticsConfiguration *req)
{
    camera_motion_detection_t m;
    memset(&m, 0, sizeof m);
    CameraGetMotionDetectionEx(&m);
    if (!req || !req->Configuration)
        return SOAP_OK;
    // Becomes true as soon as one module or rule carries a parameter list, even when none of its
    // items is usable; apply then stores the record as read, with the enable flag derived again.
    bool given = false;
    const tt__VideoAnalyticsConfiguration *c = req->Configuration;
    if (const tt__AnalyticsEngineConfiguration *e = c->AnalyticsEngineConfiguration) {
        for (int i = 0; i < e->__sizeAnalyticsModule; ++i) {
            const tt__ItemList *p = e->AnalyticsModule[i].Parameters;
            if (!p)
                continue;
            given = true;
            // Any simple item of a module counts as the sensitivity; the last one wins.
            for (int j = 0; j < p->__sizeSimpleItem; ++j)
                if (p->SimpleItem[j].Value)
                    m.ucSensitivity = sensitivity_level(p->SimpleItem[j].Value);
        }
    }
    if (const tt__RuleEngineConfiguration *r = c->RuleEngineConfiguration) {
        for (int i = 0; i < r->__sizeRule; ++i) {
            const tt__ItemList *p = r->Rule[i].Parameters;
            if (!p)
                continue;
            given = true;
            // The name only has to contain ActiveCells, in that letter case. With several matches
            // the last one stands, since each decode replaces the whole map.
            for (int j = 0; j < p->__sizeSimpleItem; ++j)
                if (p->SimpleItem[j].Value && p->SimpleItem[j].Name && strstr(p->SimpleItem[j].Name, "ActiveCells"))
                    decode_cells(p->SimpleItem[j].Value, m);
        }
    }
    if (!given)
        return SOAP_OK;
    camera_alarm_property_t none;
    memset(&none, 0, sizeof none);
    apply(m, none);
    return SOAP_OK;
}

int ModifyRules(struct soap *soap, struct _tan__ModifyRules *req)
{
    TRACE_ENTRY();
    camera_motion_detection_t m;
    memset(&m, 0, sizeof m);
    CameraGetMotionDetectionEx(&m);
    // Only the first rule of the request is looked at; an absent request and an empty list both
    // end in the fault below.
    const tt__Config *rule = req && req->__sizeRule > 0 ? &req->Rule[0] : nullptr;
    if (!rule || !rule->Name || strcmp(rule->Name, "MyMotionDetectorRule") != 0)
        return fault(soap, "ter:NoType", "The requested AnalyticsModule name does not exist. ");
    // Parameters are optional: without an ActiveCells item the cell map keeps the values just
    // read, and the record is still stored.
    if (const tt__ItemList *p = rule->Parameters)
        for (int j = 0; j < p->__sizeSimpleItem; ++j)
            if (p->SimpleItem[j].Value && p->SimpleItem[j].Name && strstr(p->SimpleItem[j].Name, "ActiveCells"))
                decode_cells(p->SimpleItem[j].Value, m);
    camera_alarm_property_t none;
    memset(&none, 0, sizeof none);
    apply(m, none);
    return SOAP_OK;
}

int ModifyAnalyticsModules(struct soap *soap, struct _tan__ModifyAnalyticsModules *req)
{
    TRACE_ENTRY();
    camera_motion_detection_t m;
    memset(&m, 0, sizeof m);
    CameraGetMotionDetectionEx(&m);
    camera_alarm_property_t current, defaults;
    memset(&current, 0, sizeof current);
    memset(&defaults, 0, sizeof defaults);
    // The present alarm settings go to apply as its starting point, so a change of sensitivity
    // alters only their schedule.
    CameraGetAlarmPropertyEx(&current, &defaults);
    const tt__Config *module = req && req->__sizeAnalyticsModule > 0 ? &req->AnalyticsModule[0] : nullptr;
    const char *name = module ? module->Name : nullptr;
    const char *type = module ? module->Type : nullptr;
    // Either a configuration token or a module name containing MyCellMotion is enough. A request
    // with a token passes here whatever the module is called.
    if ((!req || !req->ConfigurationToken) && !(name && strstr(name, "MyCellMotion")))
        return fault(soap, "ter:NoEntity", "No such ConfigurationToken on the device .");
    // The type is null when the request has no module, so this test also guarantees that module
    // can be dereferenced below.
    if (!type || strcmp(type, "tt:CellMotionEngine") != 0)
        return fault(soap, "ter:NoType", "The requested AnalyticsModule Type does not exist. ");
    // Unlike SetVideoAnalyticsConfiguration, this accepts only items whose name contains
    // Sensitivity; without one the level just read is kept.
    if (const tt__ItemList *p = module->Parameters)
        for (int j = 0; j < p->__sizeSimpleItem; ++j)
            if (p->SimpleItem[j].Value && p->SimpleItem[j].Name && strstr(p->SimpleItem[j].Name, "Sensitivity"))
                m.ucSensitivity = sensitivity_level(p->SimpleItem[j].Value);
    apply(m, current);
    return SOAP_OK;
}

int TmdGetServiceCapabilities(struct soap *soap, tmd__Capabilities *c)
{
    TRACE_ENTRY();
    int *ones = alloc<int>(soap, 5);
    if (!ones)
        return SOAP_EOM;
    for (int i = 0; i < 5; ++i)
        ones[i] = 1;
    c->VideoSources = &ones[0];
    c->VideoOutputs = &ones[1];
    c->AudioSources = &ones[2];
    c->AudioOutputs = &ones[3];
    c->RelayOutputs = &ones[4];
    return SOAP_OK;
}

int TmdGetVideoSources(struct soap *soap, struct _tmd__GetVideoSourcesResponse *resp)
{
    TRACE_ENTRY();
    char **tokens = alloc<char *>(soap);
    if (!tokens)
        return SOAP_EOM;
    tokens[0] = soap_strdup(soap, "VideoStream");
    resp->__sizeToken = 1;
    resp->Token = tokens;
    return SOAP_OK;
}

// ---- descriptions of the one rule and the one module

namespace {
void describe(struct soap *soap, _tt__ItemListDescription_SimpleItemDescription &d, const char *name, const char *type)
{
    d.Name = soap_strdup(soap, name);
    d.Type = soap_strdup(soap, type);
}

// The motion message both descriptions carry.
_tt__ConfigDescription_Messages *motion_message(struct soap *soap)
{
    auto *m = alloc<_tt__ConfigDescription_Messages>(soap);
    auto *src = alloc<tt__ItemListDescription>(soap);
    auto *data = alloc<tt__ItemListDescription>(soap);
    auto *items = alloc<_tt__ItemListDescription_SimpleItemDescription>(soap, 4);
    auto *prop = alloc<bool>(soap);
    if (!m || !src || !data || !items || !prop)
        return nullptr;
    describe(soap, items[0], "VideoSourceConfigurationToken", "tt:ReferenceToken");
    describe(soap, items[1], "VideoAnalyticsConfigurationToken", "tt:ReferenceToken");
    describe(soap, items[2], "Rule", "xs:string");
    describe(soap, items[3], "IsMotion", "xs:boolean");
    // One array serves both lists: entries 0 to 2 name the source and entry 3, IsMotion, is the
    // data. Adding a source item means moving the start of the data part as well.
    src->__sizeSimpleItemDescription = 3;
    src->SimpleItemDescription = items;
    data->__sizeSimpleItemDescription = 1;
    data->SimpleItemDescription = &items[3];
    *prop = true;
    m->IsProperty = prop;
    m->Source = src;
    m->Data = data;
    m->ParentTopic = soap_strdup(soap, "tns1:RuleEngine/CellMotionDetector/Motion");
    return m;
}

int no_analytics_config(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig ",
                          "The requested configuration does not exist. ");
}

// A missing token is accepted; a given one must match the only configuration's token, in any
// letter case.
bool analytics_token_ok(const char *token) { return !token || strcasecmp(token, "VideoAnalyticsToken") == 0; }
} // namespace

int GetSupportedRules(struct soap *soap, const char *token, tt__SupportedRules *r)
{
    TRACE_ENTRY();
    if (!r)
        return -1;
    if (!analytics_token_ok(token))
        return no_analytics_config(soap);
    auto *loc = alloc<char *>(soap);
    auto *d = alloc<tt__ConfigDescription>(soap);
    auto *params = alloc<tt__ItemListDescription>(soap);
    auto *items = alloc<_tt__ItemListDescription_SimpleItemDescription>(soap, 4);
    auto *msg = motion_message(soap);
    if (!loc || !d || !params || !items || !msg)
        return SOAP_EOM;
    *loc = soap_strdup(soap, "http://www.w3.org/2001/XMLSchema");
    // The names and their order mirror the four items GetRules returns; a parameter added there
    // needs its description here.
    describe(soap, items[0], "MinCount", "xs:integer");
    describe(soap, items[1], "AlarmOnDelay", "xs:integer");
    describe(soap, items[2], "AlarmOffDelay", "xs:integer");
    describe(soap, items[3], "ActiveCells", "xs:base64Binary");
    params->__sizeSimpleItemDescription = 4;
    params->SimpleItemDescription = items;
    d->Name = soap_strdup(soap, "tt:CellMotionDetector");
    d->Parameters = params;
    d->__sizeMessages = 1;
    d->Messages = msg;
    r->__sizeRuleContentSchemaLocation = 1;
    r->RuleContentSchemaLocation = loc;
    r->__sizeRuleDescription = 1;
    r->RuleDescription = d;
    return SOAP_OK;
}

int GetSupportedAnalyticsModules(struct soap *soap, const char *token, tt__SupportedAnalyticsModules *r)
{
    TRACE_ENTRY();
    if (!r)
        return -1;
    if (!analytics_token_ok(token))
        return no_analytics_config(soap);
    auto *loc = alloc<char *>(soap);
    auto *d = alloc<tt__ConfigDescription>(soap);
    auto *params = alloc<tt__ItemListDescription>(soap);
    auto *simple = alloc<_tt__ItemListDescription_SimpleItemDescription>(soap);
    auto *element = alloc<_tt__ItemListDescription_ElementItemDescription>(soap);
    auto *msg = motion_message(soap);
    if (!loc || !d || !params || !simple || !element || !msg)
        return SOAP_EOM;
    *loc = soap_strdup(soap, "http://www.w3.org/2001/XMLSchema");
    // Sensitivity is a simple item and Layout an element item, as GetAnalyticsModules returns
    // them, so each goes into its own list with its own count.
    describe(soap, *simple, "Sensitivity", "xs:integer");
    element->Name = soap_strdup(soap, "Layout");
    element->Type = soap_strdup(soap, "tt:CellLayout");
    params->__sizeSimpleItemDescription = 1;
    params->SimpleItemDescription = simple;
    params->__sizeElementItemDescription = 1;
    params->ElementItemDescription = element;
    d->Name = soap_strdup(soap, "tt:CellMotionEngine");
    d->Parameters = params;
    d->__sizeMessages = 1;
    d->Messages = msg;
    r->__sizeAnalyticsModuleContentSchemaLocation = 1;
    r->AnalyticsModuleContentSchemaLocation = loc;
    r->__sizeAnalyticsModuleDescription = 1;
    r->AnalyticsModuleDescription = d;
    return SOAP_OK;
}
