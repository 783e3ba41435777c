// The PTZ movement, status, home, node, preset and tour operations, the imaging focus moves
// and the system date and time operations, called by their entries (onvif_ptz_entries.cpp).
#pragma once
#include <cstdint>

struct soap;
struct _tptz__ContinuousMove;
struct _tptz__AbsoluteMove;
struct _tptz__RelativeMove;
struct _tptz__Stop;
struct _tptz__GetStatus;
struct tt__PTZStatus;
struct _tptz__SetHomePosition;
struct _tptz__GotoHomePosition;
struct _tptz__GetNodesResponse;
struct _tptz__GetNode;
struct tt__PTZNode;
struct _tptz__GetPresets;
struct _tptz__GetPresetsResponse;
struct _tptz__SetPreset;
struct _tptz__GotoPreset;
struct _tptz__RemovePreset;
struct _tptz__GetPresetTours;
struct _tptz__GetPresetToursResponse;
struct _tptz__CreatePresetTour;
struct _tptz__ModifyPresetTour;
struct _tptz__OperatePresetTour;
struct _tptz__SendAuxiliaryCommand;
struct _timg__Move;
struct _timg__Stop;
struct _timg__GetStatus;
struct tt__ImagingStatus20;
struct _tds__SetSystemDateAndTime;
struct _tds__GetSystemDateAndTimeResponse;

// ---- movement and status
int nvt__tptz__ContinuousMove(struct soap *soap, struct _tptz__ContinuousMove *req);
int nvt__tptz__AbsoluteMove(struct soap *soap, struct _tptz__AbsoluteMove *req);
int nvt__tptz__RelativeMove(struct soap *soap, struct _tptz__RelativeMove *req);
int nvt__tptz__Stop(struct soap *soap, struct _tptz__Stop *req);
int nvt__tptz__GetStatus(struct soap *soap, struct _tptz__GetStatus *req, struct tt__PTZStatus **status);
int SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *req);
int nvt__tptz__SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *req);
int nvt__tptz__GotoHomePosition(struct soap *soap, struct _tptz__GotoHomePosition *req);
int ImgMove(struct soap *soap, struct _timg__Move *req);
int ImgStop(struct soap *soap, struct _timg__Stop *req);
int ImgGetStatus(struct soap *soap, struct _timg__GetStatus *req, struct tt__ImagingStatus20 **status);

// The device layer's PTZ command and position records; both calls only log.
enum { PTZ_CMD_FOCUS_FAR = 11, PTZ_CMD_FOCUS_NEAR = 12, PTZ_CMD_FOCUS_STOP = 13, PTZ_CMD_TOUR_START = 25,
       PTZ_CMD_TOUR_STOP = 26 };
struct ptz_device_command_t {
    int32_t channel;
    int32_t command;
    int32_t value;
    int32_t reserved[5];
};
struct ptz_device_position_t {
    int32_t pan, tilt, zoom, focus; // hundredths of the generic values
};
int CameraPtzControl(const ptz_device_command_t *cmd);
int CameraGetPtzPosition(ptz_device_position_t *pos);

// The conversions of generic values to VISCA units (exposed for the unit tests).
int32_t onvif_pan_steps(float x);
int32_t onvif_tilt_steps(float y);
int32_t onvif_zoom_steps(float z);
int32_t onvif_speed_byte(float v, int32_t max_speed);

// ---- nodes, presets and tours
struct cruise_point_t {
    int32_t present;
    int32_t index;
    int32_t action;
    int32_t stay_seconds;
};
struct cruise_line_t {
    int32_t tour;
    cruise_point_t point[32];
};
int CameraGetCruiseLineProperty(const unsigned char *query2, cruise_line_t *line);
int CameraSetCruiseLineProperty(const cruise_line_t *line);
int GetNodes(struct soap *soap, struct _tptz__GetNodesResponse *resp);
int GetNode(struct soap *soap, struct _tptz__GetNode *req, struct tt__PTZNode **node);
int nvt__tptz__GetPresets(struct soap *soap, struct _tptz__GetPresets *req, struct _tptz__GetPresetsResponse *resp);
int nvt__tptz__SetPreset(struct soap *soap, struct _tptz__SetPreset *req, char **token_out);
int nvt__tptz__GotoPreset(struct soap *soap, struct _tptz__GotoPreset *req);
int nvt__tptz__RemovePreset(struct soap *soap, struct _tptz__RemovePreset *req);
int GetPresetTours(struct soap *soap, struct _tptz__GetPresetTours *req, struct _tptz__GetPresetToursResponse *resp);
int CreatePresetTour(struct soap *soap, struct _tptz__CreatePresetTour *req, char **token_out);
int ModifyPresetTour(struct soap *soap, struct _tptz__ModifyPresetTour *req);
int OperatePresetTour(struct soap *soap, struct _tptz__OperatePresetTour *req);
int SendAuxiliaryCommand(struct soap *soap, struct _tptz__SendAuxiliaryCommand *req);

// ---- time zones and system date and time
extern int32_t g_timezone_index;
extern int32_t gDaylight;
constexpr int ONVIF_TZ_REJECTED = 100;
int oset_timezone_Cst(const char *text);
int oset_timezone_Gmt_(const char *text);
int oset_timezone_Utc(const char *text);
int oset_timezone_others(const char *text);
// Writes the normalised UTC-family text of a zone text into out (empty when none matched).
void TZ_Str_to_Utc(const char *text, char *out, int size);
// The zone index 0..49 of a TZ text, or ONVIF_TZ_REJECTED: the family, then its rows.
int onvif_timezone_classify(const char *text);
// The reported zone text ("CST-8:00") and the NTP zone argument ("-8:00") of an index.
void onvif_timezone_text(int index, char *out, int size);
void onvif_timezone_ntp_arg(int index, char *out, int size);
struct camera_date_time_t {
    int32_t year, month, day, hour, minute, second;
};
struct camera_date_time_property_t {
    uint8_t mode; // 2 NTP
    uint8_t reserved[63];
};
void CameraSetNTPStart(int status, int zone_index);
void CameraSetDateTime(const camera_date_time_t *dt);
void CameraGetDateTimeProperty(camera_date_time_property_t *prop);
// The NTP server of a netport.conf line that holds "ntp_addr" (at most 127 characters).
void onvif_ntp_server_from_line(const char *line, char *out, int size);
int SetSystemDateAndTime(struct soap *soap, struct _tds__SetSystemDateAndTime *req);
int GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTimeResponse *resp);
