// PTZ nodes, presets and tours: GetNodes and GetNode from the node record, the preset
// operations on the preset table (whose frames tell camcored to store, recall or clear its
// presets), and the preset-tour answers, which go to the device layer's cruise-line calls and
// have no effect on the camera.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_param.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Longest preset name or token SetPreset accepts. With the ending zero it fills the 128 bytes of
// answer_text exactly, so an accepted text is answered uncut.
constexpr size_t kPresetTextMax = 127;

// Room for n objects of T from sdk_soap_malloc, with no constructor run. The count is passed on
// unchanged, so n = 0 asks for zero bytes and a null result need not mean that memory ran out;
// put_list allows for that.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

// The gSOAP structures hold their ranges by pointer, so each axis gets an object of its own. Null
// is returned when there is no memory, and put_list turns that into a failure.
tt__FloatRange *range(struct soap *soap, float lo, float hi)
{
    auto *r = alloc<tt__FloatRange>(soap);
    if (r) {
        r->Min = lo;
        r->Max = hi;
    }
    return r;
}

// One space list of the node record, as the record holds it.
template <class Out, class In> bool put_list(struct soap *soap, const In &list, int *size, Out **out)
{
    *size = list.s32__size;
    *out = alloc<Out>(soap, list.s32__size);
    // For an empty list a null array is a valid result. Only a null for a list with entries counts
    // as out of memory.
    if (!*out && list.s32__size)
        return false;
    for (int i = 0; i < list.s32__size; ++i) {
        (*out)[i].URI = soap_strdup(soap, list.stSpace[i].aszURI);
        (*out)[i].XRange = range(soap, list.stSpace[i].stXRange.f32Min, list.stSpace[i].stXRange.f32Max);
        if (!(*out)[i].URI || !(*out)[i].XRange)
            return false;
        // Zoom lists have one axis, and their record entries have no stYRange. The test is made at
        // compile time for each list type, so the YRange lines are built only for pan/tilt lists;
        // a plain if would not compile for the zoom ones.
        if constexpr (requires { list.stSpace[i].stYRange; }) {
            (*out)[i].YRange = range(soap, list.stSpace[i].stYRange.f32Min, list.stSpace[i].stYRange.f32Max);
            if (!(*out)[i].YRange)
                return false;
        }
    }
    return true;
}

// The node's spaces, the same in GetNodes and GetNode.
tt__PTZSpaces *node_spaces(struct soap *soap)
{
    // The first node record serves every node, whatever index or token the caller is answering
    // for.
    const onvif_ptz_spaces_t &s = g_stPTZNode.stPTZNode[0].stSupportedPTZSpaces;
    auto *sp = alloc<tt__PTZSpaces>(soap);
    if (!sp)
        return nullptr;
    // Each call fills a size and array pair in sp. The && chain stops at the first list that
    // fails, and the half-filled structure is then dropped by returning null, so callers need only
    // one check.
    const bool ok =
        put_list(soap, s.stAbsolutePanTiltPositionSpace, &sp->__sizeAbsolutePanTiltPositionSpace,
                 &sp->AbsolutePanTiltPositionSpace) &&
        put_list(soap, s.stAbsoluteZoomPositionSpace, &sp->__sizeAbsoluteZoomPositionSpace,
                 &sp->AbsoluteZoomPositionSpace) &&
        put_list(soap, s.stRelativePanTiltTranslationSpace, &sp->__sizeRelativePanTiltTranslationSpace,
                 &sp->RelativePanTiltTranslationSpace) &&
        put_list(soap, s.stRelativeZoomTranslationSpace, &sp->__sizeRelativeZoomTranslationSpace,
                 &sp->RelativeZoomTranslationSpace) &&
        put_list(soap, s.stContinuousPanTiltVelocitySpace, &sp->__sizeContinuousPanTiltVelocitySpace,
                 &sp->ContinuousPanTiltVelocitySpace) &&
        put_list(soap, s.stContinuousZoomVelocitySpace, &sp->__sizeContinuousZoomVelocitySpace,
                 &sp->ContinuousZoomVelocitySpace) &&
        put_list(soap, s.stPanTiltSpeedSpace, &sp->__sizePanTiltSpeedSpace, &sp->PanTiltSpeedSpace) &&
        put_list(soap, s.stZoomSpeedSpace, &sp->__sizeZoomSpeedSpace, &sp->ZoomSpeedSpace);
    return ok ? sp : nullptr;
}

// Sends the fault for an unknown profile and hands back its code, so that a handler can leave with
// "return no_profile(soap)". The tour calls use it when onvif_profile_index gives a negative
// index.
int no_profile(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                          "The requested profile token ProfileToken does not exist. ");
}

// The value of a text of digits only; a value beyond 32 bits gives INT_MAX.
long digits_value(const char *text)
{
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would be taken for an overflow here.
    errno = 0;
    unsigned long long v = strtoull(text, nullptr, 10);
    // Saturating instead of wrapping keeps the callers' range checks honest: "4294967297" becomes
    // 2147483647 and is refused, where a cut to 32 bits would give 1 and pass.
    return (errno == ERANGE || v > 0x7FFFFFFFull) ? long(INT_MAX) : long(v);
}

// The value of the leading sign and digits of a text, 0 without digits; saturated to 32 bits.
long leading_value(const char *text)
{
    // "12abc" gives 12, "-3" gives -3 and "abc" gives 0. strtoll itself saturates at the 64-bit
    // limits, so the two comparisons below also cover longer digit strings and errno is not
    // needed.
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return long(v);
}

// Copies a text into a 128-byte answer buffer, cutting it after 127 characters. A null text
// becomes an empty string, so a null result means only that memory ran out.
char *answer_text(struct soap *soap, const char *text)
{
    char *out = static_cast<char *>(sdk_soap_malloc(soap, 128));
    if (out)
        snprintf(out, 128, "%s", text ? text : "");
    return out;
}
} // namespace

// Logs the tour index from the second query byte, or -1 without a query, and returns 0. The line
// argument is not written, so a caller sees whatever it put there; both callers pass a zeroed
// structure for that reason.
int CameraGetCruiseLineProperty(const unsigned char *query2, cruise_line_t *)
{
    TRACE_T("CameraGetCruiseLineProperty %d\n\n", query2 ? query2[1] : -1);
    return 0;
}

// Logs the tour number and returns 0. The points ModifyPresetTour filled in are neither kept nor
// sent on.
int CameraSetCruiseLineProperty(const cruise_line_t *line)
{
    TRACE_T("CameraSetCruiseLineProperty tour %d\n\n", line ? line->tour : -1);
    return 0;
}

// Builds one node for each of the CameraGetConfigNum configurations. The response is filled only
// after all nodes are complete, so an early SOAP_EOM leaves it untouched.
int GetNodes(struct soap *soap, struct _tptz__GetNodesResponse *resp)
{
    TRACE_ENTRY();
    const int n = CameraGetConfigNum();
    auto *nodes = alloc<tt__PTZNode>(soap, n);
    if (!nodes)
        return SOAP_EOM;
    for (int i = 0; i < n; ++i) {
        char token[32];
        // Tokens go up in steps of two: i = 0, 1, 2 gives onvif_ptz_0, onvif_ptz_2, onvif_ptz_4.
        // The "onvif_ptz" part must stay, because GetNode recognises a node by it.
        snprintf(token, sizeof token, "onvif_ptz_%d", 2 * i);
        tt__PTZNode &node = nodes[i];
        // Token and name share one string, so changing one in place would change the other.
        node.token = node.Name = soap_strdup(soap, token);
        node.SupportedPTZSpaces = node_spaces(soap);
        if (!node.token || !node.SupportedPTZSpaces)
            return SOAP_EOM;
        node.MaximumNumberOfPresets = 128;
        node.HomeSupported = true;
    }
    resp->__sizePTZNode = n;
    resp->PTZNode = nodes;
    return SOAP_OK;
}

// Answers for any token that contains "onvif_ptz" and echoes that token as the node's token and
// name. The number behind it is not compared with the configuration count.
int GetNode(struct soap *soap, struct _tptz__GetNode *req, struct tt__PTZNode **out)
{
    TRACE_ENTRY();
    const char *token = req ? req->NodeToken : nullptr;
    if (!token || !strstr(token, "onvif_ptz"))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoEntity",
                              "No such PTZNode on the device .");
    auto *node = alloc<tt__PTZNode>(soap);
    // AuxiliaryCommands is an array of string pointers, here with a single element, so the pointer
    // itself needs room besides the text.
    auto *aux = alloc<char *>(soap);
    auto *fixed = alloc<bool>(soap);
    if (!node || !aux || !fixed)
        return SOAP_EOM;
    node->token = node->Name = soap_strdup(soap, token);
    node->SupportedPTZSpaces = node_spaces(soap);
    if (!node->SupportedPTZSpaces)
        return SOAP_EOM;
    node->MaximumNumberOfPresets = 128;
    node->HomeSupported = true;
    aux[0] = soap_strdup(soap, "Wiper|Off");
    node->__sizeAuxiliaryCommands = 1;
    node->AuxiliaryCommands = aux;
    *fixed = false;
    // gSOAP holds an optional element by pointer and leaves it out when the pointer is null. The
    // false value therefore needs its own storage to appear in the answer.
    node->FixedHomePosition = fixed;
    *out = node;
    return SOAP_OK;
}

// Fills the answer from the preset table by asking for index 0, 1, 2 and so on until the lookup
// fails. Without a profile token it reports success and leaves the response as it was.
int nvt__tptz__GetPresets(struct soap *soap, struct _tptz__GetPresets *req, struct _tptz__GetPresetsResponse *resp)
{
    TRACE_ENTRY();
    if (!req || !req->ProfileToken)
        return SOAP_OK;
    auto *list = alloc<tt__PTZPreset>(soap, 128);
    if (!list)
        return SOAP_EOM;
    for (int j = 0; j < 128; ++j) {
        onvif_preset_copy_t e;
        if (!onvif_preset_index_found2(j, &e))
            break;
        // Position, pan/tilt and zoom are separate objects, because the gSOAP types link them by
        // pointer. They are made anew for each preset so that entries do not share coordinates.
        auto *pos = alloc<tt__PTZVector>(soap);
        auto *pt = alloc<tt__Vector2D>(soap);
        auto *z = alloc<tt__Vector1D>(soap);
        if (!pos || !pt || !z)
            return SOAP_EOM;
        // The camera's raw VISCA positions, without a space.
        pt->x = e.pan;
        pt->y = e.tilt;
        z->x = e.zoom;
        pos->PanTilt = pt;
        pos->Zoom = z;
        list[j].Name = soap_strdup(soap, e.preset_name);
        list[j].token = soap_strdup(soap, e.preset_token);
        list[j].PTZPosition = pos;
    }
    resp->__sizePreset = 128;
    resp->Preset = list;
    return SOAP_OK;
}

// Chooses token and name for a new or changed preset, stores it with pending positions, then asks
// the camera where it stands. The cases are a given token, a name of digits, another name, and
// neither, where the first free number is taken.
int nvt__tptz__SetPreset(struct soap *soap, struct _tptz__SetPreset *req, char **token_out)
{
    TRACE_ENTRY();
    if (!req || !token_out)
        return SOAP_FAULT;
    const char *token = req->PresetToken, *name = req->PresetName;
    // Names and tokens are kept whole or refused: the table holds 127 characters of each.
    if (name && strlen(name) > kPresetTextMax)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidPresetName",
                              "The PresetName is either too long or contains invalid characters. ");
    if (token && strlen(token) > kPresetTextMax)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoToken",
                              "The requested preset token does not exist. ");
    // Wide enough for each number printed below: digits_value stops at 2147483647, which has ten
    // digits.
    char number[16];
    char *answer = nullptr;
    int stored = 0;
    // Every store waits for the camera's positions.
    auto store = [](const char *t, const char *n) {
        // A zero result means that nothing was stored; the single check after the cases relies on
        // this, so each case must set stored.
        return onvif_preset_set2(t, n, ONVIF_POSITION_PENDING, ONVIF_POSITION_PENDING, ONVIF_POSITION_PENDING);
    };
    if (token) {
        // A numeric token is brought to its plain form: "007" is read as 7 and both stored and
        // answered as "7". Numbers above ONVIF_PRESET_NUMBER_MAX are refused before the table is
        // touched.
        if (onvif_token_is_number(token)) {
            const long n = digits_value(token);
            if (n > ONVIF_PRESET_NUMBER_MAX)
                return SOAP_IOB;
            snprintf(number, sizeof number, "%ld", n);
            answer = answer_text(soap, number);
            stored = store(number, number);
        } else {
            // Only the number at the front of the token is range-checked. "Preset1" has none,
            // counts as 0 and passes, while "-5x" gives -5 and is refused.
            const long n = leading_value(token);
            if (n < 0 || n > ONVIF_PRESET_NUMBER_MAX)
                return SOAP_IOB;
            stored = store(token, name);
            answer = answer_text(soap, name);
        }
    } else if (name && onvif_token_is_number(name)) {
        const long n = digits_value(name);
        // The limit matches the 128 presets that GetNodes and GetNode announce.
        if (n > 128)
            return SOAP_IOB;
        snprintf(number, sizeof number, "%ld", n);
        answer = answer_text(soap, number);
        stored = store(nullptr, name);
    } else if (name) {
        stored = store(nullptr, name);
        answer = answer_text(soap, name);
    } else {
        // Takes the lowest number from 1 to 128 that is not enabled: with 1 and 2 in use, slot
        // becomes 3 and the preset gets "3" as token and name. The loop ends as soon as slot is
        // set.
        int slot = -1;
        for (int i = 1; i <= 128 && slot < 0; ++i)
            if (onvif_preset_enabled(i) == 0)
                slot = i;
        if (slot < 0)
            return SOAP_FAULT;
        snprintf(number, sizeof number, "%d", slot);
        answer = answer_text(soap, number);
        stored = store(number, number);
    }
    // A full table stores nothing: no token is answered for it.
    if (!stored)
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyPresets",
                              "The maximum number of presets is reached. ");
    if (!answer)
        return SOAP_EOM;
    // The replies complete the entry just stored.
    static const unsigned char zoom_inquiry[5] = {0x88, 0x09, 0x04, 0x47, 0xFF};
    static const unsigned char pt_inquiry[5] = {0x88, 0x09, 0x06, 0x12, 0xFF};
    // Sent only after the store has succeeded and the answer exists, so a refused request causes
    // no inquiry and no reply can arrive before the entry that waits for it.
    send_ptz_cmd(zoom_inquiry, sizeof zoom_inquiry);
    send_ptz_cmd(pt_inquiry, sizeof pt_inquiry);
    *token_out = answer;
    return SOAP_OK;
}

// The recall itself happens inside the condition: onvif_preset_recall2 does the work, and its zero
// result is turned into the fault.
int nvt__tptz__GotoPreset(struct soap *soap, struct _tptz__GotoPreset *req)
{
    TRACE_ENTRY();
    // A token that names no preset (no entry carries it, or a number beyond the recallable
    // ones) recalls nothing and says so.
    if (!req || !onvif_preset_recall2(req->PresetToken))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoToken",
                              "The requested preset token does not exist. ");
    return SOAP_OK;
}

// Unlike GotoPreset, a failed clear is reported as a plain SOAP_FAULT, without a subcode or text
// of its own.
int nvt__tptz__RemovePreset(struct soap *, struct _tptz__RemovePreset *req)
{
    TRACE_ENTRY();
    if (!req || !req->PresetToken)
        return SOAP_FAULT;
    return onvif_preset_clear(req->PresetToken) ? SOAP_OK : SOAP_FAULT;
}

// Lists five tours with the tokens "1" to "5", each idle. Spots would come from the cruise line,
// but the getter leaves the zeroed line as it is, so no tour gets spots.
int GetPresetTours(struct soap *soap, struct _tptz__GetPresetTours *req, struct _tptz__GetPresetToursResponse *resp)
{
    TRACE_ENTRY();
    if (!req || onvif_profile_index(req->ProfileToken) < 0)
        return no_profile(soap);
    auto *tours = alloc<tt__PresetTour>(soap, 5);
    if (!tours)
        return SOAP_EOM;
    for (int i = 0; i < 5; ++i) {
        char token[16];
        snprintf(token, sizeof token, "%d", i + 1);
        tt__PresetTour &t = tours[i];
        t.token = soap_strdup(soap, token);
        t.Status = alloc<tt__PTZPresetTourStatus>(soap);
        if (!t.token || !t.Status)
            return SOAP_EOM;
        t.Status->State = tt__PTZPresetTourState__Idle;
        t.AutoStart = true;
        // Tokens count from 1 and the query from 0: the tour with token "3" is asked for as 2.
        const unsigned char query[2] = {0, static_cast<unsigned char>(i)};
        cruise_line_t line = {};
        CameraGetCruiseLineProperty(query, &line);
        int spots = 0;
        // Counts the unbroken run of present points from the start, at most five. Points present
        // as 1, 1, 0, 1 give 2, so a point behind a gap is not listed.
        while (spots < 5 && line.point[spots].present)
            ++spots;
        if (spots) {
            t.TourSpot = alloc<tt__PTZPresetTourSpot>(soap, spots);
            if (!t.TourSpot)
                return SOAP_EOM;
            for (int s = 0; s < spots; ++s) {
                auto *d = alloc<tt__PTZPresetTourPresetDetail>(soap);
                if (!d)
                    return SOAP_EOM;
                char preset[16];
                snprintf(preset, sizeof preset, "preset%d", line.point[s].index);
                d->PresetToken = soap_strdup(soap, preset);
                t.TourSpot[s].PresetDetail = d;
            }
            t.__sizeTourSpot = spots;
        }
    }
    resp->__sizePresetTour = 5;
    resp->PresetTour = tours;
    return SOAP_OK;
}

// Nothing is created: every request gets the token "0", which lies outside the "1" to "5" listed
// by GetPresetTours.
int CreatePresetTour(struct soap *soap, struct _tptz__CreatePresetTour *, char **token_out)
{
    TRACE_ENTRY();
    *token_out = soap_strdup(soap, "0");
    return *token_out ? SOAP_OK : SOAP_EOM;
}

// Turns the requested tour into a cruise line and passes it to CameraSetCruiseLineProperty. A
// request without a tour is accepted and does nothing.
int ModifyPresetTour(struct soap *soap, struct _tptz__ModifyPresetTour *req)
{
    TRACE_ENTRY();
    if (!req || onvif_profile_index(req->ProfileToken) < 0)
        return no_profile(soap);
    const tt__PresetTour *tour = req->PresetTour;
    if (!tour)
        return SOAP_OK;
    // Undoes the shift made in GetPresetTours: token "3" becomes index 2. A tour without a token
    // is taken as index 0.
    const int number = tour->token ? int(leading_value(tour->token)) - 1 : 0;
    const unsigned char query[2] = {0, static_cast<unsigned char>(number)};
    cruise_line_t line = {};
    CameraGetCruiseLineProperty(query, &line);
    // Set after the getter call, so that whatever the getter might write into the line cannot
    // replace the requested tour.
    line.tour = number;
    // The spot count comes from the request, so it is capped at 32 entries.
    for (int s = 0; s < tour->__sizeTourSpot && s < 32; ++s) {
        const tt__PTZPresetTourSpot &spot = tour->TourSpot[s];
        if (spot.PresetDetail) {
            line.point[s].present = 1;
            line.point[s].index = s;
            line.point[s].action = PTZ_CMD_TOUR_START;
        }
        if (spot.StayTime) {
            const int secs = duration_to_seconds(spot.StayTime);
            // Only a positive duration is taken over; otherwise stay_seconds keeps the value the
            // line already had.
            if (secs > 0)
                line.point[s].stay_seconds = secs;
            TRACE_T("spot %d stay %d s\n\n", s, secs);
        }
    }
    CameraSetCruiseLineProperty(&line);
    return SOAP_OK;
}

int OperatePresetTour(struct soap *soap, struct _tptz__OperatePresetTour *req)
{
    TRACE_ENTRY();
    if (!req || onvif_profile_index(req->ProfileToken) < 0)
        return no_profile(soap);
    ptz_device_command_t cmd = {};
    // Without a tour token the channel is 0. Otherwise it is the leading number of the token,
    // limited to the int range by leading_value, so the cast loses nothing.
    cmd.channel = req->PresetTourToken ? int(leading_value(req->PresetTourToken)) : 0;
    // Start and Stop have commands of their own; any other operation is passed on as command 0.
    // The result of CameraPtzControl is not looked at, so the answer is SOAP_OK in each case.
    cmd.command = req->Operation == tt__PTZPresetTourOperation__Start  ? PTZ_CMD_TOUR_START
                  : req->Operation == tt__PTZPresetTourOperation__Stop ? PTZ_CMD_TOUR_STOP
                                                                       : 0;
    CameraPtzControl(&cmd);
    return SOAP_OK;
}

// Only logs whether data came with the request and reports success. The "Wiper|Off" command
// announced by GetNode ends here as well.
int SendAuxiliaryCommand(struct soap *, struct _tptz__SendAuxiliaryCommand *req)
{
    TRACE_T("SendAuxiliaryCommand %s\n\n", req && req->AuxiliaryData ? "with data" : "without data");
    return SOAP_OK;
}
