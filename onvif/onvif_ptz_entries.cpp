// Entries of the PTZ movement, status, home, node, preset and tour operations, the imaging
// focus operations and SetSystemDateAndTime: the entry layer's common steps (log line, the
// UsernameToken check, Security element removed), then the implementation. None of these is
// open: every one of them moves the camera, changes its state or reads it.
#include "dbgout.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"
#include "soapH.h"

namespace {
// Zero lets the entry go on to its implementation. Anything else is the SOAP result that the entry
// must return as it stands. The line and name come from the caller, so the log shows the operation
// and not this helper.
int begin(struct soap *soap, int line, const char *fn)
{
    onvif_entry_line(line, fn);
    return onvif_entry_auth(soap, false);
}
} // namespace

// A macro because __LINE__ and __func__ have to expand inside the entry and the return has to
// leave the entry itself. Keep it as the first statement: whatever stands above it runs before the
// token check.
#define ENTRY_BEGIN()                                                                                                  \
    if (int r_ = begin(soap, __LINE__, __func__))                                                                      \
    return r_

int __tds__SetSystemDateAndTime(struct soap *soap, struct _tds__SetSystemDateAndTime *req,
                                struct _tds__SetSystemDateAndTimeResponse *)
{
    ENTRY_BEGIN();
    return SetSystemDateAndTime(soap, req);
}

int __tptz__ContinuousMove(struct soap *soap, struct _tptz__ContinuousMove *req, struct _tptz__ContinuousMoveResponse *)
{
    ENTRY_BEGIN();
    // The velocity is clamped, not refused: with a node range of -1 to 1, zoom 3.0 becomes 1.0 and
    // drives at step 7, while 0.5 gives 3.5, cut to step 3. All three values at zero send the stop
    // frames.
    return nvt__tptz__ContinuousMove(soap, req);
}

int __tptz__AbsoluteMove(struct soap *soap, struct _tptz__AbsoluteMove *req, struct _tptz__AbsoluteMoveResponse *)
{
    ENTRY_BEGIN();
    // Position and speed are both checked before the first frame, so a fault means nothing moved.
    // Pan 0.5 becomes 85 degrees, and 85 / 0.069 is cut to 1231 steps.
    return nvt__tptz__AbsoluteMove(soap, req);
}

int __tptz__RelativeMove(struct soap *soap, struct _tptz__RelativeMove *req, struct _tptz__RelativeMoveResponse *)
{
    ENTRY_BEGIN();
    return nvt__tptz__RelativeMove(soap, req);
}

int __tptz__Stop(struct soap *soap, struct _tptz__Stop *req, struct _tptz__StopResponse *)
{
    ENTRY_BEGIN();
    // Also clears the drive start times, so a later GetStatus reports MOVING only if the position
    // still changes between readings.
    return nvt__tptz__Stop(soap, req);
}

int __tptz__GetStatus(struct soap *soap, struct _tptz__GetStatus *req, struct _tptz__GetStatusResponse *resp)
{
    ENTRY_BEGIN();
    // Can hold the service thread for up to a second. If no position reply comes by then, the last
    // known pan and tilt are reported.
    return nvt__tptz__GetStatus(soap, req, &resp->PTZStatus);
}

int __tptz__SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *req,
                            struct _tptz__SetHomePositionResponse *)
{
    ENTRY_BEGIN();
    // Goes through the variant that checks the profile token; the nvt__ function it calls does not
    // look at the request.
    return SetHomePosition(soap, req);
}

int __tptz__GotoHomePosition(struct soap *soap, struct _tptz__GotoHomePosition *req,
                             struct _tptz__GotoHomePositionResponse *)
{
    ENTRY_BEGIN();
    // A stored pan or tilt of -1 counts as no home, and the camera is then centred and zoomed
    // wide.
    return nvt__tptz__GotoHomePosition(soap, req);
}

int __tptz__GetNodes(struct soap *soap, struct _tptz__GetNodes *, struct _tptz__GetNodesResponse *resp)
{
    ENTRY_BEGIN();
    return GetNodes(soap, resp);
}

int __tptz__GetNode(struct soap *soap, struct _tptz__GetNode *req, struct _tptz__GetNodeResponse *resp)
{
    ENTRY_BEGIN();
    return GetNode(soap, req, &resp->PTZNode);
}

int __tptz__GetPresets(struct soap *soap, struct _tptz__GetPresets *req, struct _tptz__GetPresetsResponse *resp)
{
    ENTRY_BEGIN();
    return nvt__tptz__GetPresets(soap, req, resp);
}

int __tptz__SetPreset(struct soap *soap, struct _tptz__SetPreset *req, struct _tptz__SetPresetResponse *resp)
{
    ENTRY_BEGIN();
    // The implementation gets only the address of the token field and fills it in itself.
    return nvt__tptz__SetPreset(soap, req, &resp->PresetToken);
}

int __tptz__RemovePreset(struct soap *soap, struct _tptz__RemovePreset *req, struct _tptz__RemovePresetResponse *)
{
    ENTRY_BEGIN();
    return nvt__tptz__RemovePreset(soap, req);
}

int __tptz__GotoPreset(struct soap *soap, struct _tptz__GotoPreset *req, struct _tptz__GotoPresetResponse *)
{
    ENTRY_BEGIN();
    return nvt__tptz__GotoPreset(soap, req);
}

int __tptz__GetPresetTours(struct soap *soap, struct _tptz__GetPresetTours *req,
                           struct _tptz__GetPresetToursResponse *resp)
{
    ENTRY_BEGIN();
    return GetPresetTours(soap, req, resp);
}

int __tptz__CreatePresetTour(struct soap *soap, struct _tptz__CreatePresetTour *req,
                             struct _tptz__CreatePresetTourResponse *resp)
{
    ENTRY_BEGIN();
    return CreatePresetTour(soap, req, &resp->PresetTourToken);
}

int __tptz__ModifyPresetTour(struct soap *soap, struct _tptz__ModifyPresetTour *req,
                             struct _tptz__ModifyPresetTourResponse *)
{
    ENTRY_BEGIN();
    return ModifyPresetTour(soap, req);
}

int __tptz__OperatePresetTour(struct soap *soap, struct _tptz__OperatePresetTour *req,
                              struct _tptz__OperatePresetTourResponse *)
{
    ENTRY_BEGIN();
    return OperatePresetTour(soap, req);
}

int __tptz__SendAuxiliaryCommand(struct soap *soap, struct _tptz__SendAuxiliaryCommand *req,
                                 struct _tptz__SendAuxiliaryCommandResponse *)
{
    ENTRY_BEGIN();
    return SendAuxiliaryCommand(soap, req);
}

int __timg__Move(struct soap *soap, struct _timg__Move *req, struct _timg__MoveResponse *)
{
    ENTRY_BEGIN();
    // Only a continuous focus move is carried out; relative and absolute ones are answered with a
    // fault.
    return ImgMove(soap, req);
}

int __timg__Stop(struct soap *soap, struct _timg__Stop *req, struct _timg__StopResponse *)
{
    ENTRY_BEGIN();
    return ImgStop(soap, req);
}

int __timg__GetStatus(struct soap *soap, struct _timg__GetStatus *req, struct _timg__GetStatusResponse *resp)
{
    ENTRY_BEGIN();
    // Accepts the first video source name only, whereas focus Move and Stop take three.
    return ImgGetStatus(soap, req, &resp->Status);
}
