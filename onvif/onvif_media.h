// The media, media2, PTZ-configuration, imaging-query and analytics operations of onvifd, and
// the device-layer records and camera functions they stand on.
#pragma once
#include <cstdint>

#include "onvif_param.h"

struct soap;

// ---- device layer (camera side of the operations)

// One encoder stream's settings as the device layer reports them.
struct camera_video_config_t {
    int32_t iFrameRateMin;
    int32_t iFrameRateMax;
    int32_t iFrameRate;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iQualityMin;
    int32_t iQualityMax;
    int32_t iQuality;
    int32_t iEncoding; // 0 JPEG, 1 MPEG4, 2 H264, 3 H265
    int32_t iBitrateMin;
    int32_t iBitrateMax;
    int32_t iBitrate;
    int32_t iReserved1;
    int32_t iGovLengthMin;
    int32_t iGovLengthMax;
    int32_t iGovLength;
    int32_t iReserved2;
    int32_t iH264Profile;
};

struct camera_resolution_t {
    int32_t iReserved;
    int32_t iWidth;
    int32_t iHeight;
};
struct camera_resolution_list_t {
    int32_t iCount;
    camera_resolution_t stRes[10];
};

// The video source's values as whole numbers.
struct camera_video_source_param_t {
    int32_t iFrameRate;
    int32_t iWidth;
    int32_t iHeight;
};

// {encoding, bit rate in kbit/s, sample rate in kHz}; encoding is the tt:AudioEncoding ordinal.
struct camera_audio_config_t {
    int32_t iEncoding;
    int32_t iBitrate;
    int32_t iSampleRate;
};

// Cell motion record: 22 columns by 18 rows, bit j of a row word is column j.
struct camera_motion_detection_t {
    uint8_t ucReserved;
    uint8_t ucEnable;
    uint8_t ucAlarmLink;
    uint8_t ucSensitivity; // 0..10, 0 turns detection off
    uint64_t u64Rows[18];
};

struct camera_alarm_schedule_t {
    uint8_t ucStartHour, ucStartMinute, ucStartSecond;
    uint8_t ucEndHour, ucEndMinute, ucEndSecond;
};
struct camera_alarm_property_t {
    uint8_t ucHead[4];
    camera_alarm_schedule_t stSchedule[8];
};

// Non-zero while the main stream may offer 3840x2160 (0xFF until a request looks).
extern uint8_t g_dial_uhd4k_state;

// A stored float cut toward zero; one no int32 holds counts as 0.
int32_t whole_number(float f);
int CameraGetVideoConfig(camera_video_config_t *configs);
void CameraGetResolutionsAvailable(int stream, camera_resolution_list_t *list);
camera_video_source_param_t *CameraGetVideoSourceParam(camera_video_source_param_t *p, int index);
camera_audio_config_t *get_aac_enc_opts(camera_audio_config_t *c);
camera_audio_config_t *get_g711_enc_opts(camera_audio_config_t *c);
void CameraGetAudioConfig(camera_audio_config_t *c);
void CameraSetAudioConfig(const camera_audio_config_t *c);
void CameraGetAudioProperty(unsigned char *prop6);
unsigned char *CameraGetImageConfig(unsigned char *buf);
// Takes the imaging values the camera holds in the parameter base into video source entry 0.
void onvif_imaging_refresh();
int CameraGetFocusMode(int32_t *mode);
void CameraGetMotionDetectionEx(camera_motion_detection_t *m);
void CameraSetMotionDetectionEx(const camera_motion_detection_t *m);
void CameraGetAlarmPropertyEx(camera_alarm_property_t *cur, camera_alarm_property_t *def);
void CameraSetAlarmPropertyEx(const camera_alarm_property_t *p);
void CameraSetEncodingType(int stream, int encoding);
void CameraSetResolution2(int stream, int width, int height);
void CameraSetVideoProfile(int stream, int profile);
void CameraSetGovLength(int stream, int frames);
void CameraSetFrameRate(int stream, int fps);
void CameraSetBitRate(int stream, int kbps);
int CameraGetConfigNum();
int CameraGetAudioNum();

// ---- shared by the operations

extern int32_t EventSourceState[10];
constexpr int AUDIO_DECODER_FLAG = 4; // EventSourceState entries of the media audio flags
constexpr int AUDIO_OUTPUT_FLAG = 5;

extern char g_AudioOutName[64];
extern int32_t g_AudioOutIndex;
extern int32_t g_AudioOutLevel;
extern int32_t g_AudioOutconfigchange;
extern int32_t g_AudioDecoderTestFlag;

// Fixed configuration tokens by index.
extern const char *const kVideoSourceConfigTokens[3];
extern const char *const kVideoEncoderTokens[3];
extern const char *const kVideoSourceTokens[3];
// Index of a token in a table of three, ignoring letter case; -1 for none.
int onvif_token_index(const char *const table[3], const char *token);
// Name slots of the settings record.
char *video_source_config_name(int index);
char *video_encoder_config_name(int index);
char *audio_source_config_name();
char *audio_encoder_config_name();
// Profile slots whose configuration index of the given kind (0..9) equals value.
int profile_use_count(int kind, int value);
int32_t *profile_index_field(int slot, int kind);
// Copies a text into a 64-byte field, cut at 63 characters.
void copy_name64(char *dst, const char *src);

// 0 when the size is offered for the stream, -1 otherwise.
int CheckResolutionsAvailableParam(int stream, int width, int height);

// The cell layout element of the motion module, and a motion record's ActiveCells text.
extern const char kCellLayout[];
char *motion_active_cells(struct soap *soap, camera_motion_detection_t &m);

// ---- OSDs and the preset list

extern int32_t g_osd_created;
// One slot of the in-memory PTZ preset list ("Nousd%d" marks a slot not in use).
struct onvif_preset_entry_t {
    char aszName[64];
    onvif_ptz_vector_t stPTZPosition;
    char asztoken[64];
};
extern onvif_preset_entry_t g_ptz_preset_list[128];
int InitPresetList();
