// The in-memory device state of onvifd: the device's ONVIF view (device information, host
// name, NTP, network, date and time, users, stream URIs, media profiles with their video,
// audio and PTZ configurations, imaging settings and options). Every record is filled once by
// init_param at start; the operations read them and change fields in place. Nothing here is
// saved. Records follow the ONVIF schema types: a list is a count followed by a fixed array,
// texts are fixed NUL-terminated arrays, enumerations are their ONVIF ordinals.
#pragma once
#include <cstddef>
#include <cstdint>

// Capacity of the user array in onvif_users_t. The count there must never exceed it, because
// stUser has exactly this many slots and a loop over the count would run past the end.
constexpr int ONVIF_DEVMANAGE_MAX_USER_NUM = 10;

// ---- network information of the device
extern char g_net_ipaddr[20];
extern char g_net_netmask[20];
extern char g_net_gateway[40];
extern char g_net_hwaddr[32];
extern char g_local_ipaddr[24];
extern char g_local_mac[24];
extern char g_pure_mac[24];
extern char g_default_gateway[20];
// The WS-Discovery instance id, sent in Hello and Bye.
extern uint32_t soap_wsdd_InstanceId;

// ---- device information, host name, NTP
struct onvif_device_info_t {
    char aszManufacturer[256];
    char aszModel[256];
    char aszFirmwareVersion[32];
    char aszSerialNumber[32];
    char aszHardwareId[32];
};
extern onvif_device_info_t tg_stDevice_Info;

struct onvif_hostname_info_t {
    int32_t s32FromDHCP;
    char aszName[128];
};
extern onvif_hostname_info_t g_stHostnameInfo;

// A tagged record: s32Type decides which of the three texts counts. The texts are separate arrays
// and not a union, so read the type first, since the other two may hold anything left from earlier
// values.
struct onvif_network_host_t {
    int32_t s32Type; // 0 IPv4, 1 IPv6, 2 DNS
    char aszIPv4Address[16];
    char aszIPv6Address[128];
    char aszDNSname[128];
};
struct onvif_ntp_info_t {
    // Two independent lists follow, each with its own count. Each count must stay between 0 and 3,
    // the length of the array behind it.
    int32_t s32FromDHCP;
    int32_t s32__sizeNTPFromDHCP;
    onvif_network_host_t stNTPFromDHCP[3];
    int32_t s32__sizeNTPManual;
    onvif_network_host_t stNTPManual[3];
};
extern onvif_ntp_info_t g_stNTPInfo;

// ---- network interface and protocols
struct onvif_link_settings_t {
    int32_t s32AutoNegotiation;
    int32_t s32Speed;
    int32_t s32Duplex; // 0 Full, 1 Half
};
// In spite of the leading count there is one set of fields, so the record can describe a single
// interface. A count above 1 would have no second entry behind it.
struct onvif_network_interfaces_t {
    int32_t s32__sizeNetworkInterfaces;
    int32_t s32Enabled;
    int32_t s32MTU;
    // In ONVIF terms the admin settings are the configured link and the operational settings are
    // the link now in effect. They can differ, for example while auto-negotiation has settled on
    // another speed.
    onvif_link_settings_t stAdminSettings;
    onvif_link_settings_t stOperSettings;
    int32_t s32InterfaceType;
    int32_t s32IPv4Enabled;
    // A count of manual addresses only; no address array stands beside it in this record.
    int32_t s32__sizeManual;
    int32_t s32DHCP;
};
extern onvif_network_interfaces_t g_stNetworkInterfaces;

struct onvif_network_protocol_t {
    int32_t s32Name; // 0 HTTP, 1 HTTPS, 2 RTSP
    int32_t s32Enabled;
    // Like the interface record, this count goes with a single value: 1 means s32Port is present,
    // and there is no room for a second port.
    int32_t s32__sizePort;
    int32_t s32Port;
};
struct onvif_network_protocols_t {
    int32_t s32__sizeNetworkProtocols;
    // One slot for each protocol ordinal. An entry says which protocol it is through s32Name, so
    // look it up by that field and not by its position.
    onvif_network_protocol_t stNetworkProtocols[3];
};
extern onvif_network_protocols_t g_stNetworkProtocols;

// ---- date and time, users
struct onvif_system_date_time_t {
    int32_t s32DateTimeType; // 0 Manual, 1 NTP
    int32_t s32DaylightSavings;
    // ONVIF carries the time zone as a POSIX TZ string, so this is text with its own rules for
    // daylight saving and not an offset in hours.
    char aszTZ[64];
};
extern onvif_system_date_time_t g_stSystemDateTime;

// Both texts hold at most 31 characters and the terminator. Use onvif_copy_text with the size of
// the field when changing them.
struct onvif_user_t {
    char aszUsername[32];
    char aszPassword[32];
    int32_t s32UserLevel; // 0 Administrator
};
struct onvif_users_t {
    int32_t s32__sizeUser;
    onvif_user_t stUser[ONVIF_DEVMANAGE_MAX_USER_NUM];
};
extern onvif_users_t g_stUsers;

// ---- stream URIs
struct onvif_media_uri_t {
    char aszUri[128];
    int32_t s32InvalidAfterConnect;
    int32_t s32InvalidAfterReboot;
    // A duration in the XML Schema form, such as "PT15S" for 15 seconds. The field takes 15
    // characters and the terminator.
    char aszTimeout[16];
};
// This table has 8 records while onvif_media_profiles_t has room for 10 profiles, so an index that
// is valid for a profile must be checked again before it is used here.
extern onvif_media_uri_t g_stMediaUri[8];

// ---- imaging settings and options
struct onvif_float_range_t {
    float f32Min;
    float f32Max;
};
// The members stand in the schema's order: bottom, top, right, left. A brace initializer must
// follow it; values written as left, top, right, bottom would compile and land in the wrong edges.
struct onvif_rect_t {
    float f32bottom;
    float f32top;
    float f32right;
    float f32left;
};
// The nested groups of the ONVIF imaging settings are flattened into one record. Mode fields hold
// ordinals and the rest are values whose permitted ranges are kept apart in
// onvif_imaging_options_t.
struct onvif_imaging_settings_t {
    int32_t s32BacklightCompensationMode; // 0 OFF, 1 ON
    float f32BacklightCompensationLevel;
    float f32Brightness;
    float f32ColorSaturation;
    float f32Contrast;
    // The mode decides which of the fields below apply: AUTO works within the minimum and maximum
    // limits, while MANUAL uses the fixed exposure time, gain and iris.
    int32_t s32ExposureMode;     // 0 AUTO, 1 MANUAL
    int32_t s32ExposurePriority; // 0 LowNoise, 1 FrameRate
    onvif_rect_t stWindow;
    float f32MinExposureTime;
    float f32MaxExposureTime;
    float f32MinGain;
    float f32MaxGain;
    float f32MinIris;
    float f32MaxIris;
    float f32ExposureTime;
    float f32Gain;
    float f32Iris;
    int32_t s32AutoFocusMode; // 0 AUTO, 1 MANUAL
    float f32DefaultSpeed;
    float f32NearLimit;
    float f32FarLimit;
    // The ordinals run opposite to the ON/OFF modes of backlight compensation and wide dynamic
    // range. A zeroed record therefore means filter ON but backlight compensation OFF.
    int32_t s32IrCutFilter; // 0 ON, 1 OFF, 2 AUTO
    float f32Sharpness;
    int32_t s32WideDynamicRangeMode; // 0 OFF, 1 ON
    float f32WideDynamicRangeLevel;
    int32_t s32WhiteBalanceMode; // 0 AUTO, 1 MANUAL
    float f32CrGain;
    float f32CbGain;
};

// Modes offered for one setting, as ordinals. Only the first s32__size entries count. A device
// offering just MANUAL exposure would have size 1 and s32Mode[0] = 1. Three slots are enough for
// the longest list, the ON, OFF and AUTO of the infrared cut filter.
struct onvif_mode_list_t {
    int32_t s32__size;
    int32_t s32Mode[3];
};
// The counterpart of onvif_imaging_settings_t: a mode list for each mode field and a range for
// each value. A setting added there needs its range or list here too, or clients cannot learn what
// is allowed.
struct onvif_imaging_options_t {
    onvif_mode_list_t stBacklightCompensationMode;
    onvif_float_range_t stBacklightCompensationLevel;
    onvif_float_range_t stBrightness;
    onvif_float_range_t stColorSaturation;
    onvif_float_range_t stContrast;
    onvif_mode_list_t stExposureMode;
    onvif_mode_list_t stExposurePriority;
    onvif_float_range_t stMinExposureTime;
    onvif_float_range_t stMaxExposureTime;
    onvif_float_range_t stMinGain;
    onvif_float_range_t stMaxGain;
    onvif_float_range_t stMinIris;
    onvif_float_range_t stMaxIris;
    onvif_float_range_t stExposureTime;
    onvif_float_range_t stGain;
    onvif_float_range_t stIris;
    onvif_mode_list_t stAutoFocusMode;
    onvif_float_range_t stDefaultSpeed;
    onvif_float_range_t stNearLimit;
    onvif_float_range_t stFarLimit;
    onvif_mode_list_t stIrCutFilterMode;
    onvif_float_range_t stSharpness;
    onvif_mode_list_t stWideDynamicRangeMode;
    onvif_float_range_t stWideDynamicRangeLevel;
    onvif_mode_list_t stWhiteBalanceMode;
    // These two ranges bound f32CrGain and f32CbGain of the settings. The schema itself uses the
    // different names, so keep them.
    onvif_float_range_t stYrGain;
    onvif_float_range_t stYbGain;
};
extern onvif_imaging_options_t g_stImagingOptions;

// ---- video sources and configurations
struct onvif_video_source_t {
    char asztoken[128];
    float f32Framerate;
    int32_t s32Width;
    int32_t s32Height;
    // Settings belong to a source, whereas the options exist once in g_stImagingOptions and serve
    // every source.
    onvif_imaging_settings_t stImaging;
};
struct onvif_video_sources_t {
    int32_t s32__sizeVideoSources;
    onvif_video_source_t stVideoSource[1];
};
extern onvif_video_sources_t g_stVideoSources;

// Origin and size, unlike onvif_rect_t, which holds four edges. The right edge here is s32x +
// s32width.
struct onvif_int_rect_t {
    int32_t s32x;
    int32_t s32y;
    int32_t s32width;
    int32_t s32height;
};
struct onvif_video_source_configuration_t {
    char asztoken[128];
    char aszName[128];
    int32_t s32UseCount;
    // Refers to a video source by its token text, not by index. It has to match the asztoken of an
    // onvif_video_source_t, so changing one means changing the other.
    char aszSourceToken[128];
    onvif_int_rect_t stBounds;
};
struct onvif_video_source_configurations_t {
    int32_t s32__sizeVideoSourceConfigurations;
    onvif_video_source_configuration_t stVideoSourceCfg[1];
};
extern onvif_video_source_configurations_t g_stVideoSourceConfigurations;

// s32Type selects the address text to use, as in onvif_network_host_t, but there is no DNS choice
// here.
struct onvif_multicast_t {
    int32_t s32Type; // 0 IPv4, 1 IPv6
    char aszIPv4Address[16];
    char aszIPv6Address[128];
    int32_t s32Port;
    int32_t s32TTL;
    int32_t s32AutoStart;
};
// One record serves all encodings. The MPEG4 and H264 pairs of group length and profile both exist
// at all times and s32Encoding tells which pair applies; H265 has no pair of its own in this
// record.
struct onvif_video_encoder_configuration_t {
    char aszname[128];
    int32_t s32UseCount;
    char asztoken[128];
    int32_t s32Encoding; // 0 JPEG, 1 MPEG4, 2 H264, 3 H265
    int32_t s32Width;
    int32_t s32Height;
    float f32Quality;
    int32_t s32FrameRateLimit;
    // A divider on the frames: 1 encodes every frame, 2 every second frame. It acts together with
    // the frame rate limit.
    int32_t s32EncodingInterval;
    int32_t s32BitrateLimit;
    int32_t s32Mpeg4GovLength;
    int32_t s32Mpeg4Profile;
    int32_t s32H264GovLength;
    int32_t s32H264Profile;
    onvif_multicast_t stMulticast;
    char aszSessionTimeout[16];
};
struct onvif_video_encoder_configurations_t {
    int32_t s32__size;
    onvif_video_encoder_configuration_t stVideoEncoderCfg[4];
};
extern onvif_video_encoder_configurations_t g_stVideoEncoderConfigurations;

// ---- audio
struct onvif_audio_source_t {
    char asztoken[128];
    int32_t s32Channels;
};
struct onvif_audio_sources_t {
    int32_t s32__sizeAudioSources;
    onvif_audio_source_t stAudioSource[1];
};
extern onvif_audio_sources_t g_stAudioSources;

struct onvif_audio_source_configuration_t {
    char aszName[128];
    int32_t s32UseCount;
    char asztoken[128];
    char aszSourceToken[128];
};
struct onvif_audio_source_configurations_t {
    int32_t s32__sizeAudioSourceConfigurations;
    onvif_audio_source_configuration_t stAudioSourceCfg[1];
};
extern onvif_audio_source_configurations_t g_stAudioSourceConfigurations;

struct onvif_audio_encoder_configuration_t {
    char aszName[128];
    int32_t s32UseCount;
    char asztoken[128];
    int32_t s32Encoding; // 0 G711, 1 G726, 2 AAC
    // ONVIF gives the audio bitrate in kbit/s and the sample rate in kHz, so G711 at 8000 samples
    // per second is 64 and 8.
    int32_t s32Bitrate;
    int32_t s32SampleRate;
    onvif_multicast_t stMulticast;
    char aszSessionTimeout[16];
};
struct onvif_audio_encoder_configurations_t {
    int32_t s32__sizeAudioEncoderConfigurations;
    onvif_audio_encoder_configuration_t stAudioEncoderCfg[1];
};
extern onvif_audio_encoder_configurations_t g_stAudioEncoderConfigurations;

// The choices for one encoding. Both lists have four slots and their own counts, and entries
// beyond a count have no meaning.
struct onvif_audio_encoder_option_t {
    int32_t s32Encoding;
    int32_t s32__sizeBitrateList;
    int32_t s32BitrateList[4];
    int32_t s32__sizeSampleRateList;
    int32_t s32SampleRateList[4];
};
struct onvif_audio_encoder_options_t {
    int32_t s32__sizeOptions;
    onvif_audio_encoder_option_t stOptions[2];
};
extern onvif_audio_encoder_options_t g_stAudioEncoderOptions;

// ---- PTZ
struct onvif_space2d_t {
    char aszURI[128];
    onvif_float_range_t stXRange;
    onvif_float_range_t stYRange;
};
struct onvif_space1d_t {
    char aszURI[128];
    onvif_float_range_t stXRange;
};
// The 2D and 1D lists share the member names s32__size and stSpace on purpose of use: put_spaces
// in onvif_ptz_config.cpp is a template that reads either by these names and detects stYRange to
// tell them apart. Renaming a member in one list breaks that template.
struct onvif_space2d_list_t {
    int32_t s32__size;
    onvif_space2d_t stSpace[3];
};
struct onvif_space1d_list_t {
    int32_t s32__size;
    onvif_space1d_t stSpace[3];
};
// The eight space lists of a node and of the configuration options, in this order.
struct onvif_ptz_spaces_t {
    onvif_space2d_list_t stAbsolutePanTiltPositionSpace;
    onvif_space1d_list_t stAbsoluteZoomPositionSpace;
    onvif_space2d_list_t stRelativePanTiltTranslationSpace;
    onvif_space1d_list_t stRelativeZoomTranslationSpace;
    onvif_space2d_list_t stContinuousPanTiltVelocitySpace;
    onvif_space1d_list_t stContinuousZoomVelocitySpace;
    // Pan/tilt speed is a 1D list, unlike the other pan/tilt lists, because a speed is one
    // magnitude without a direction and needs no Y range.
    onvif_space1d_list_t stPanTiltSpeedSpace;
    onvif_space1d_list_t stZoomSpeedSpace;
};

struct onvif_ptz_node_t {
    char asztoken[128];
    char aszName[128];
    onvif_ptz_spaces_t stSupportedPTZSpaces;
    int32_t s32MaximumNumberOfPresets;
    int32_t s32HomeSupported;
    // At most 3, the number of command texts below.
    int32_t s32__sizeAuxiliaryCommands;
    char aszAuxiliaryCommands[3][128];
};
struct onvif_ptz_nodes_t {
    int32_t s32__sizePTZNode;
    onvif_ptz_node_t stPTZNode[3];
};
extern onvif_ptz_nodes_t g_stPTZNode;

struct onvif_ptz_speed_t {
    float f32PanTiltX;
    float f32PanTiltY;
    char aszPanTiltSpace[128];
    float f32ZoomX;
    char aszZoomSpace[128];
};
// Holds its default spaces as URI texts. Each should name a space that the node and the options
// also list, since clients match spaces by comparing the text.
struct onvif_ptz_configuration_t {
    char aszName[128];
    int32_t s32UseCount;
    char asztoken[128];
    char aszNodeToken[128];
    // The spelling "PantTilt" is that of the ONVIF schema, and the generated SOAP type has the
    // same member name, so it must not be corrected.
    char aszDefaultAbsolutePantTiltPositionSpace[128];
    char aszDefaultAbsoluteZoomPositionSpace[128];
    char aszDefaultRelativePanTiltTranslationSpace[128];
    char aszDefaultRelativeZoomTranslationSpace[128];
    char aszDefaultContinuousPanTiltVelocitySpace[128];
    char aszDefaultContinuousZoomVelocitySpace[128];
    onvif_ptz_speed_t stDefaultPTZSpeed;
    char aszDefaultPTZTimeout[16];
    // Limits are expressed as a space: the URI says in which coordinates the X and Y ranges are to
    // be read.
    onvif_space2d_t stPanTiltLimits;
    onvif_space1d_t stZoomLimits;
};
struct onvif_ptz_configurations_t {
    int32_t s32__sizePTZConfiguration;
    onvif_ptz_configuration_t stPTZConfiguration[1];
};
extern onvif_ptz_configurations_t g_stPTZConfiguration;

// GetPtzConfigOptions takes the spaces from here but answers both timeouts with a fixed "PT15S",
// so changing the two texts below does not change its reply.
struct onvif_ptz_configuration_options_t {
    onvif_ptz_spaces_t stSpaces;
    char aszPTZTimeoutMin[64];
    char aszPTZTimeoutMax[64];
};
extern onvif_ptz_configuration_options_t g_stPTZConfigurationOptions;

struct onvif_vector2d_t {
    float f32x;
    float f32y;
    char aszSpace[128];
};
struct onvif_vector1d_t {
    float f32x;
    char aszSpace[128];
};
struct onvif_ptz_vector_t {
    onvif_vector2d_t stPanTilt;
    onvif_vector1d_t stZoom;
};
// The three move records differ in their vector: a target position here, an offset in the relative
// move, and a velocity with a timeout in the continuous move. Only the first two carry a separate
// speed.
struct onvif_absolute_move_t {
    char aszProfileToken[128];
    onvif_ptz_vector_t stPosition;
    onvif_ptz_vector_t stSpeed;
};
struct onvif_relative_move_t {
    char aszProfileToken[128];
    onvif_ptz_vector_t stTranslation;
    onvif_ptz_vector_t stSpeed;
};
struct onvif_continuous_move_t {
    char aszProfileToken[128];
    onvif_ptz_vector_t stVelocity;
    char aszTimeout[64];
};
extern onvif_absolute_move_t g_stAbsoluteMove;
extern onvif_relative_move_t g_stRelativeMove;
extern onvif_continuous_move_t g_stContinuousMove;

struct onvif_ptz_move_status_t {
    int32_t s32PanTilt; // 0 IDLE
    int32_t s32Zoom;
};
struct onvif_ptz_status_t {
    onvif_ptz_vector_t stPosition;
    onvif_ptz_move_status_t stMoveStatus;
    char aszError[128];
    char aszUtcTime[32];
};
extern onvif_ptz_status_t g_stPtzStatus;

// ---- media profiles
struct onvif_media_profile_t {
    char aszName[128];
    char asztoken[128];
    int32_t s32fixed;
    // The profile holds full copies of its configurations, not pointers. A change to
    // g_stVideoEncoderConfigurations or one of the other tables does not show in a profile unless
    // it is written here as well.
    onvif_video_source_configuration_t stVideoSourceCfg;
    onvif_audio_source_configuration_t stAudioSourceCfg;
    onvif_video_encoder_configuration_t stVideoEncoderCfg;
    onvif_audio_encoder_configuration_t stAudioEncoderCfg;
    onvif_ptz_configuration_t stPTZCfg;
    int32_t s32VideoSourceIndex;
    int32_t s32AudioSourceIndex;
    int32_t s32VideoEncoderIndex;
    int32_t s32AudioEncoderIndex;
};
struct onvif_media_profiles_t {
    int32_t s32__sizeProfiles;
    // Room for 10 profiles; only the first s32__sizeProfiles of them are valid.
    onvif_media_profile_t stProfile[10];
};
extern onvif_media_profiles_t g_stProfiles;

// Bounded copy into a fixed text field: at most size - 1 characters, always terminated.
void onvif_copy_text(char *dst, size_t size, const char *src);

// ---- filling
void init_param();
int get_net_info();
// No buffer sizes are passed, so the function cannot check them. The caller must hand over arrays
// large enough for the texts, such as the globals declared above.
void get_net_info_func(char *ipaddr, char *gateway, char *mac);
int get_gateway(char *gateway);
int net_search_gateway2(const char *line, unsigned long *gateway);
int ipv4_str2prefixlen(const char *netmask);
int get_ipv4_mask_prefixlen();
int get_dhcp_on_off();
// The size of dst is not passed either; the caller answers for its length.
int get_pure_mac(const char *src, char *dst);
void set_krv_host_name();
uint32_t mac_to_instanceid();
// The encoding ordinal for a camera codec code; `main` selects the main stream's fallback.
int32_t onvif_encoding_from_codec(int codec, bool main, int32_t current);
// The firmware version taken from the first bytes of the version file's text.
void onvif_firmware_from_text(const char *text, size_t len, char *out, size_t out_size);
