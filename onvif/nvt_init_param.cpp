// The in-memory device state of onvifd and init_param, which fills it once at start from the
// options, the configuration files, the parameter base and camcored's inquiry answers.
#include "dbgout.h"
#include "krv_delay.h"
#include "krv_image_modes.h"
#include "krv_path.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "para_sem_sm_misc.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// get_net_info fills the g_net_ fields straight from the system, and get_net_info_func then copies
// them into buffers its caller names. init_param uses the g_local_ fields for that, so the rest of
// the start works on one snapshot even if the g_net_ fields are refreshed later.
char g_net_ipaddr[20];
char g_net_netmask[20];
char g_net_gateway[40];
char g_net_hwaddr[32];
// Both g_local_ fields are handed to get_net_info_func, which assumes a width of 24 for whatever
// it fills. Making them narrower without changing the constant there would let the copy run past
// their end.
char g_local_ipaddr[24];
char g_local_mac[24];
char g_pure_mac[24];
char g_default_gateway[20];
uint32_t soap_wsdd_InstanceId;

// Lists in these structures carry their own entry count in an s32__size field. The fill code
// clears a list structure, sets the count and then writes exactly that many entries, so count and
// entries have to be changed together.
onvif_device_info_t tg_stDevice_Info;
onvif_hostname_info_t g_stHostnameInfo;
onvif_ntp_info_t g_stNTPInfo;
onvif_network_interfaces_t g_stNetworkInterfaces;
onvif_network_protocols_t g_stNetworkProtocols;
onvif_system_date_time_t g_stSystemDateTime;
onvif_users_t g_stUsers;
// Used sparsely: init_param fills entries 0, 1, 4 and 5, and the other four stay all zero with an
// empty URI.
onvif_media_uri_t g_stMediaUri[8];
onvif_imaging_options_t g_stImagingOptions;
onvif_video_sources_t g_stVideoSources;
onvif_video_source_configurations_t g_stVideoSourceConfigurations;
onvif_video_encoder_configurations_t g_stVideoEncoderConfigurations;
onvif_audio_sources_t g_stAudioSources;
onvif_audio_source_configurations_t g_stAudioSourceConfigurations;
onvif_audio_encoder_configurations_t g_stAudioEncoderConfigurations;
onvif_audio_encoder_options_t g_stAudioEncoderOptions;
onvif_ptz_nodes_t g_stPTZNode;
onvif_ptz_configurations_t g_stPTZConfiguration;
onvif_ptz_configuration_options_t g_stPTZConfigurationOptions;
onvif_absolute_move_t g_stAbsoluteMove;
onvif_relative_move_t g_stRelativeMove;
onvif_continuous_move_t g_stContinuousMove;
onvif_ptz_status_t g_stPtzStatus;
onvif_media_profiles_t g_stProfiles;

namespace {
// Bounded copy into a fixed text field: at most the width less one, always terminated.
template <size_t N> void put(char (&dst)[N], const char *src) { onvif_copy_text(dst, N, src); }

// Common front part of the space URIs. The suffixes below are joined to it by space_uri, so they
// must not start with a slash.
const char kTptz[] = "http://www.onvif.org/ver10/tptz/";
const char kPtPosition[] = "PanTiltSpaces/PositionGenericSpace";
const char kZoomPosition[] = "ZoomSpaces/PositionGenericSpace";
const char kPtTranslation[] = "PanTiltSpaces/TranslationGenericSpace";
const char kZoomTranslation[] = "ZoomSpaces/TranslationGenericSpace";
const char kPtVelocity[] = "PanTiltSpaces/VelocityGenericSpace";
const char kZoomVelocity[] = "ZoomSpaces/VelocityGenericSpace";
const char kPtSpeed[] = "PanTiltSpaces/GenericSpeedSpace";
const char kZoomSpeed[] = "ZoomSpaces/ZoomGenericSpeedSpace";

// The width is taken from the destination array, so a URI that is too long is cut and still
// terminated instead of overrunning the field.
template <size_t N> void space_uri(char (&dst)[N], const char *suffix) { snprintf(dst, N, "%s%s", kTptz, suffix); }

// Describes one two-axis space as a list with a single entry. Nothing beyond that entry is
// written, so the caller must have cleared the enclosing structure first, as ptz_state does.
void space2d(onvif_space2d_list_t &l, const char *suffix, float x0, float x1, float y0, float y1)
{
    l.s32__size = 1;
    space_uri(l.stSpace[0].aszURI, suffix);
    l.stSpace[0].stXRange = {x0, x1};
    l.stSpace[0].stYRange = {y0, y1};
}

// One-axis counterpart of space2d, used for zoom and for the speeds, with the same need for a
// cleared structure.
void space1d(onvif_space1d_list_t &l, const char *suffix, float x0, float x1)
{
    l.s32__size = 1;
    space_uri(l.stSpace[0].aszURI, suffix);
    l.stSpace[0].stXRange = {x0, x1};
}

// Serves both the PTZ node and the configuration options, so the two always advertise identical
// spaces and ranges. A range changed here reaches both, but the pan/tilt and zoom limits in
// ptz_state are separate literals and must be kept in step by hand.
void ptz_spaces(onvif_ptz_spaces_t &s)
{
    // The second axis runs from -1 to 3 for absolute positions and relative translations, while
    // the velocity space below keeps it within -1 to 1.
    space2d(s.stAbsolutePanTiltPositionSpace, kPtPosition, -1.0f, 1.0f, -1.0f, 3.0f);
    space1d(s.stAbsoluteZoomPositionSpace, kZoomPosition, 0.0f, 1.0f);
    space2d(s.stRelativePanTiltTranslationSpace, kPtTranslation, -1.0f, 1.0f, -1.0f, 3.0f);
    space1d(s.stRelativeZoomTranslationSpace, kZoomTranslation, -1.0f, 1.0f);
    space2d(s.stContinuousPanTiltVelocitySpace, kPtVelocity, -1.0f, 1.0f, -1.0f, 1.0f);
    space1d(s.stContinuousZoomVelocitySpace, kZoomVelocity, -1.0f, 1.0f);
    space1d(s.stPanTiltSpeedSpace, kPtSpeed, 0.0f, 1.0f);
    space1d(s.stZoomSpeedSpace, kZoomSpeed, 0.0f, 1.0f);
}

// Fills a position, translation, speed or velocity alike; the two suffixes alone tell which kind
// of space the numbers belong to.
void ptz_vector(onvif_ptz_vector_t &v, float x, float y, const char *pt_suffix, float z, const char *zoom_suffix)
{
    v.stPanTilt.f32x = x;
    v.stPanTilt.f32y = y;
    space_uri(v.stPanTilt.aszSpace, pt_suffix);
    v.stZoom.f32x = z;
    space_uri(v.stZoom.aszSpace, zoom_suffix);
}

// Replaces the list's content, since the count restarts at 0 and doubles as the write index: {0,
// 1, 2} ends with a count of 3. There is no bound check, so the values passed must fit into
// s32Mode; the longest list used here has three.
void modes(onvif_mode_list_t &l, std::initializer_list<int32_t> values)
{
    l.s32__size = 0;
    for (int32_t v : values)
        l.s32Mode[l.s32__size++] = v;
}

// Clears the whole structure first, so it can be applied to a reused entry without leaving old
// address text behind.
void multicast(onvif_multicast_t &m, const char *addr, int port)
{
    memset(&m, 0, sizeof m);
    m.s32Type = 0;
    put(m.aszIPv4Address, addr);
    m.s32Port = port;
    m.s32TTL = 5;
    m.s32AutoStart = 0;
}

// Works only for requests that answer with an IPv4 socket address, such as the interface address
// or its netmask. The caller keeps ownership of the socket, which stays open on success and on
// failure.
int ioctl_ipv4(int fd, unsigned long req, char *out, size_t size)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
    if (ioctl(fd, req, &ifr) < 0)
        return -1;
    // The netmask answer occupies the same union storage as ifr_addr, so this one cast serves both
    // requests.
    const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
    // inet_ntop fails when the text does not fit; 16 bytes are enough for the longest dotted
    // address with its terminator.
    return inet_ntop(AF_INET, &sin->sin_addr, out, socklen_t(size)) ? 0 : -1;
}

// Only the exposure mode reflects the running camera, converted from the device's own numbering.
// The other values are fixed starting points, and fields not named here keep what the caller left,
// which is zero in init_param.
void imaging_defaults(onvif_imaging_settings_t &im)
{
    im.s32BacklightCompensationMode = 1;
    im.f32BacklightCompensationLevel = 4.0f;
    im.f32Brightness = 7.0f;
    im.f32ColorSaturation = 4.0f;
    im.f32Contrast = 7.0f;
    im.s32ExposureMode = krv_ae_mode_onvif(get_krv_exposure_mode());
    im.s32ExposurePriority = 1;
    im.stWindow = {14.0f, 17.0f, 16.0f, 15.0f};
    im.f32MinExposureTime = 5.0f;
    im.f32MaxExposureTime = 11.0f;
    im.f32MinGain = 12.0f;
    im.f32MaxGain = 9.0f;
    im.f32MinIris = 0.0f;
    im.f32MaxIris = 12.0f;
    im.f32ExposureTime = 8.0f;
    im.f32Gain = 6.0f;
    im.f32Iris = 7.0f;
    im.s32AutoFocusMode = 1;
    im.f32DefaultSpeed = 8.0f;
    im.f32NearLimit = 0.0f;
    im.f32FarLimit = 0.0f;
    im.s32IrCutFilter = 1;
    im.f32Sharpness = 2.0f;
    im.s32WideDynamicRangeMode = 1;
    im.f32WideDynamicRangeLevel = 23.0f;
    im.s32WhiteBalanceMode = 1;
    im.f32CrGain = 60.0f;
    im.f32CbGain = 70.0f;
}

// The ranges are constants and do not depend on the earlier steps of init_param. Modes are given
// as lists of permitted values, levels as minimum and maximum.
void imaging_options()
{
    onvif_imaging_options_t &o = g_stImagingOptions;
    memset(&o, 0, sizeof o);
    modes(o.stBacklightCompensationMode, {0, 1});
    o.stBacklightCompensationLevel = {1.0f, 100.0f};
    o.stBrightness = {0.0f, 14.0f};
    o.stColorSaturation = {0.0f, 14.0f};
    o.stContrast = {0.0f, 14.0f};
    modes(o.stExposureMode, {0, 1});
    modes(o.stExposurePriority, {0, 1});
    o.stMinExposureTime = {1.0f, 100.0f};
    o.stMaxExposureTime = {1.0f, 100.0f};
    o.stMinGain = {1.0f, 100.0f};
    o.stMaxGain = {1.0f, 100.0f};
    o.stMinIris = {0.0f, 12.0f};
    o.stMaxIris = {0.0f, 12.0f};
    o.stExposureTime = {0.0001f, 0.033f};
    o.stGain = {0.0f, 7.0f};
    o.stIris = {0.0f, 12.0f};
    modes(o.stAutoFocusMode, {0, 1});
    o.stDefaultSpeed = {1.0f, 16.0f};
    o.stNearLimit = {-1.0f, 1.0f};
    o.stFarLimit = {-1.0f, 1.0f};
    modes(o.stIrCutFilterMode, {0, 1, 2});
    o.stSharpness = {0.0f, 15.0f};
    modes(o.stWideDynamicRangeMode, {0, 1});
    o.stWideDynamicRangeLevel = {1.0f, 100.0f};
    modes(o.stWhiteBalanceMode, {0, 1});
    o.stYrGain = {0.0f, 254.0f};
    o.stYbGain = {0.0f, 254.0f};
}

// Builds the PTZ structures from constants alone, so it needs no network or stream data. It must
// still run before the profiles are made, because profile copies the PTZ configuration into each
// of them.
void ptz_state()
{
    // Node.
    memset(&g_stPTZNode, 0, sizeof g_stPTZNode);
    g_stPTZNode.s32__sizePTZNode = 1;
    onvif_ptz_node_t &n = g_stPTZNode.stPTZNode[0];
    put(n.asztoken, "ptznode_token_0");
    put(n.aszName, "Node_1");
    ptz_spaces(n.stSupportedPTZSpaces);
    n.s32MaximumNumberOfPresets = 254;
    n.s32HomeSupported = 1;
    n.s32__sizeAuxiliaryCommands = 1;
    put(n.aszAuxiliaryCommands[0], "test");

    // Configuration.
    memset(&g_stPTZConfiguration, 0, sizeof g_stPTZConfiguration);
    g_stPTZConfiguration.s32__sizePTZConfiguration = 1;
    onvif_ptz_configuration_t &c = g_stPTZConfiguration.stPTZConfiguration[0];
    put(c.aszName, "PTZConfigurations_0");
    // Both profiles built at the end of init_param take this configuration, hence two uses.
    c.s32UseCount = 2;
    put(c.asztoken, "PTZCfgToken_0");
    // Must stay equal to the token given to the node above: it is the link from this configuration
    // to its node.
    put(c.aszNodeToken, "ptznode_token_0");
    // The default spaces come from the same suffix constants as ptz_spaces, so each default names
    // a space that the node also lists.
    space_uri(c.aszDefaultAbsolutePantTiltPositionSpace, kPtPosition);
    space_uri(c.aszDefaultAbsoluteZoomPositionSpace, kZoomPosition);
    space_uri(c.aszDefaultRelativePanTiltTranslationSpace, kPtTranslation);
    space_uri(c.aszDefaultRelativeZoomTranslationSpace, kZoomTranslation);
    space_uri(c.aszDefaultContinuousPanTiltVelocitySpace, kPtVelocity);
    space_uri(c.aszDefaultContinuousZoomVelocitySpace, kZoomVelocity);
    c.stDefaultPTZSpeed.f32PanTiltX = 0.5f;
    c.stDefaultPTZSpeed.f32PanTiltY = 0.5f;
    space_uri(c.stDefaultPTZSpeed.aszPanTiltSpace, kPtSpeed);
    c.stDefaultPTZSpeed.f32ZoomX = 0.5f;
    space_uri(c.stDefaultPTZSpeed.aszZoomSpace, kZoomSpeed);
    put(c.aszDefaultPTZTimeout, "PT0S");
    put(c.stPanTiltLimits.aszURI, "http://www.onvif.org/ver20/ptz/wsdl");
    c.stPanTiltLimits.stXRange = {-1.0f, 1.0f};
    c.stPanTiltLimits.stYRange = {-1.0f, 3.0f};
    put(c.stZoomLimits.aszURI, "http://www.onvif.org/ver20/ptz/wsdl");
    c.stZoomLimits.stXRange = {0.0f, 1.0f};

    // Configuration options.
    memset(&g_stPTZConfigurationOptions, 0, sizeof g_stPTZConfigurationOptions);
    ptz_spaces(g_stPTZConfigurationOptions.stSpaces);
    put(g_stPTZConfigurationOptions.aszPTZTimeoutMin, "PT0S");
    put(g_stPTZConfigurationOptions.aszPTZTimeoutMax, "PT10S");

    // The last move requests.
    memset(&g_stAbsoluteMove, 0, sizeof g_stAbsoluteMove);
    put(g_stAbsoluteMove.aszProfileToken, "Ptz_AbsoluteMove_token");
    ptz_vector(g_stAbsoluteMove.stPosition, 0.0f, 0.0f, kPtPosition, 0.5f, kZoomPosition);
    ptz_vector(g_stAbsoluteMove.stSpeed, 0.5f, 0.5f, kPtSpeed, 0.5f, kZoomSpeed);
    memset(&g_stRelativeMove, 0, sizeof g_stRelativeMove);
    put(g_stRelativeMove.aszProfileToken, "Ptz_RelativeMove_token");
    ptz_vector(g_stRelativeMove.stTranslation, 0.0f, 0.0f, kPtPosition, 0.0f, kZoomPosition);
    ptz_vector(g_stRelativeMove.stSpeed, 0.5f, 0.5f, kPtTranslation, 0.5f, kZoomTranslation);
    memset(&g_stContinuousMove, 0, sizeof g_stContinuousMove);
    put(g_stContinuousMove.aszProfileToken, "Ptz_ContinuousMove_token");
    ptz_vector(g_stContinuousMove.stVelocity, -0.5f, 0.5f, kPtVelocity, -0.5f, kZoomVelocity);
    put(g_stContinuousMove.aszTimeout, "5");

    // Status.
    memset(&g_stPtzStatus, 0, sizeof g_stPtzStatus);
    g_stPtzStatus.stPosition.stPanTilt.f32x = 0.0f;
    g_stPtzStatus.stPosition.stPanTilt.f32y = 0.0f;
    put(g_stPtzStatus.stPosition.stPanTilt.aszSpace, "PtzAbsoluteMove_Position_PanTilt_space");
    g_stPtzStatus.stPosition.stZoom.f32x = 0.5f;
    put(g_stPtzStatus.stPosition.stZoom.aszSpace, "PtzAbsoluteMove_Position_Zoom_space");
    g_stPtzStatus.stMoveStatus = {0, 0};
    put(g_stPtzStatus.aszError, "NoError");
    put(g_stPtzStatus.aszUtcTime, "1970-01-02T11:41:28Z");
}

// Waits for a stream's size answer: up to 10 one-second passes, asking again in the sixth.
void size_wait(onvif_video_encoder_configuration_t &e, const int32_t &received, const int32_t &width,
               const int32_t &height, unsigned char selector)
{
    // The arguments are references to the globals, so every pass looks at their current value
    // rather than at a copy from the time of the call. After ten passes without an answer the
    // function returns silently and width and height stay as they were, which is 0 after the
    // clearing in video_encoder.
    for (int i = 0; i < 10; i++) {
        if (received == 1) {
            e.s32Width = width;
            e.s32Height = height;
            return;
        }
        // Reached once, after about five seconds without an answer. The frame differs between the
        // streams only in the selector byte, 0x00 for the main and 0x10 for the second one. The
        // loop then has five passes left to see the reply.
        if (i == 5) {
            const unsigned char f[8] = {0x88, 0x19, 0x06, 0x55, 0xAA, 0x00, selector, 0xFF};
            send_ptz_cmd(f, sizeof f);
            usleep(10 * 1000);
        }
        krv_delay_s(1);
    }
}

// Index 0 is the main stream and any other index is treated as the second. The call blocks while
// size_wait polls, so with no answers at all the two streams together hold up the start for about
// 20 seconds.
void video_encoder(int index)
{
    onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[index];
    memset(&e, 0, sizeof e);
    const bool main = index == 0;
    put(e.aszname, main ? "mainVideoStream" : "secondVideoStream");
    e.s32UseCount = 1;
    put(e.asztoken, main ? "mainVideoStream_Encoder_Token" : "secondVideoStream_Encoder_Token");
    if (main) {
        usleep(500 * 1000);
        TRACE_P("g_video_encoding:%d\n\n", g_video_encoding);
        // The entry was just cleared, so the current value passed in is 0. For the main stream an
        // unknown codec becomes 2 regardless; in the branch below it is this 0 that an unknown
        // codec leaves in place.
        e.s32Encoding = onvif_encoding_from_codec(g_video_encoding, true, e.s32Encoding);
        size_wait(e, g_video_resolution_received, g_video_resolution_width, g_video_resolution_height, 0x00);
        // Quality, frame rate, bitrate and GOP length are read after the size wait, so values that
        // arrive during the wait are still picked up. Moving these lines above it would lose them.
        e.f32Quality = float(g_video_qfactor);
        e.s32FrameRateLimit = g_video_framerate;
        e.s32BitrateLimit = g_video_bitrate;
        e.s32Mpeg4GovLength = 0;
        e.s32H264GovLength = g_video_gop;
    } else {
        e.s32Encoding = onvif_encoding_from_codec(g_sub_video_encoding, false, e.s32Encoding);
        size_wait(e, g_sub_video_resolution_received, g_sub_video_resolution_width, g_sub_video_resolution_height,
                  0x10);
        e.f32Quality = 70.0f;
        e.s32FrameRateLimit = g_sub_video_framerate;
        e.s32BitrateLimit = g_sub_video_bitrate;
        e.s32Mpeg4GovLength = 25;
        e.s32H264GovLength = g_sub_video_gop;
    }
    e.s32EncodingInterval = 1;
    e.s32Mpeg4Profile = 0;
    // Both streams report the profile held in g_video_profile.
    e.s32H264Profile = g_video_profile;
    multicast(e.stMulticast, "224.1.2.3", 6688);
    put(e.aszSessionTimeout, "PT0S");
}

// Needs g_local_ipaddr, the audio bitrate and the sample rate to be in place already, because it
// copies them. It must in turn run before profile, which copies the source and encoder entries
// made here.
void audio_state()
{
    memset(&g_stAudioSources, 0, sizeof g_stAudioSources);
    g_stAudioSources.s32__sizeAudioSources = 1;
    put(g_stAudioSources.stAudioSource[0].asztoken, "AudioSourceToken_0");
    g_stAudioSources.stAudioSource[0].s32Channels = 2;

    memset(&g_stAudioSourceConfigurations, 0, sizeof g_stAudioSourceConfigurations);
    g_stAudioSourceConfigurations.s32__sizeAudioSourceConfigurations = 1;
    onvif_audio_source_configuration_t &s = g_stAudioSourceConfigurations.stAudioSourceCfg[0];
    put(s.aszName, "AudioStream");
    s.s32UseCount = 2;
    put(s.asztoken, "AudioStream_Config_Token");
    put(s.aszSourceToken, "AudioStream");

    memset(&g_stAudioEncoderConfigurations, 0, sizeof g_stAudioEncoderConfigurations);
    g_stAudioEncoderConfigurations.s32__sizeAudioEncoderConfigurations = 1;
    onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    put(a.aszName, "AudioStream");
    a.s32UseCount = 2;
    put(a.asztoken, "AudioStream_Encoder_Token");
    const int type = get_audio_encode_type();
    // Types 1 and 2 are the two G.711 variants and are reported alike. Everything else takes the
    // AAC branch, including 0 for another or absent format and -1 for an unreadable audio.conf.
    if (type == 1 || type == 2) {
        a.s32Encoding = 0; // G.711
        a.s32Bitrate = 16;
        a.s32SampleRate = 48;
    } else {
        a.s32Encoding = 2; // AAC
        a.s32Bitrate = g_audio_bitrate;
        a.s32SampleRate = g_audio_samplerate;
    }
    multicast(a.stMulticast, g_local_ipaddr, 554);
    put(a.aszSessionTimeout, "PT0S");

    memset(&g_stAudioEncoderOptions, 0, sizeof g_stAudioEncoderOptions);
    // Both encodings are offered whichever one is configured, each with exactly one bitrate and
    // one sample rate. The G.711 numbers repeat those of the configuration above, so a change to
    // one belongs in the other as well.
    g_stAudioEncoderOptions.s32__sizeOptions = 2;
    onvif_audio_encoder_option_t &aac = g_stAudioEncoderOptions.stOptions[0];
    aac.s32Encoding = 2;
    aac.s32__sizeBitrateList = 1;
    aac.s32BitrateList[0] = g_audio_bitrate;
    aac.s32__sizeSampleRateList = 1;
    aac.s32SampleRateList[0] = g_audio_samplerate;
    onvif_audio_encoder_option_t &g711 = g_stAudioEncoderOptions.stOptions[1];
    g711.s32Encoding = 0;
    g711.s32__sizeBitrateList = 1;
    g711.s32BitrateList[0] = 16;
    g711.s32__sizeSampleRateList = 1;
    g711.s32SampleRateList[0] = 48;
}

// The configurations are copied by value, so a later change to a g_st configuration does not show
// in the profile unless it is copied again. The index fields record which entries the copies came
// from. Only the video encoder differs between the two profiles.
void profile(int n, const char *name, const char *token, int encoder)
{
    onvif_media_profile_t &p = g_stProfiles.stProfile[n];
    put(p.aszName, name);
    put(p.asztoken, token);
    p.s32fixed = 1;
    p.stVideoSourceCfg = g_stVideoSourceConfigurations.stVideoSourceCfg[0];
    p.stAudioSourceCfg = g_stAudioSourceConfigurations.stAudioSourceCfg[0];
    p.stVideoEncoderCfg = g_stVideoEncoderConfigurations.stVideoEncoderCfg[encoder];
    p.stAudioEncoderCfg = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    p.stPTZCfg = g_stPTZConfiguration.stPTZConfiguration[0];
    p.s32VideoSourceIndex = 0;
    p.s32AudioSourceIndex = 0;
    p.s32VideoEncoderIndex = encoder;
    p.s32AudioEncoderIndex = 0;
}
} // namespace

// A null source gives an empty string, and a size of 0 leaves the destination untouched. With size
// 4, "abcdef" becomes "abc" plus the terminator. Bytes after the terminator are not cleared.
void onvif_copy_text(char *dst, size_t size, const char *src)
{
    if (!size)
        return;
    size_t i = 0;
    // The room for the terminator is checked before the next character is read, so the source is
    // never read beyond what can be stored.
    for (; src && i + 1 < size && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// Translates the device's codec number: 1 gives 0, 2 gives 2 and 3 gives 3. An unknown codec such
// as 7 falls back to 2 for the main stream, whereas the second stream keeps the encoding it
// already had.
int32_t onvif_encoding_from_codec(int codec, bool main, int32_t current)
{
    switch (codec) {
    case 2:
        return 2;
    case 1:
        return 0;
    case 3:
        return 3;
    default:
        return main ? 2 : current;
    }
}

// Takes the text from its first digit onward, so "version 1.2.3" followed by a line end yields
// "1.2.3". The input needs no terminator because len bounds each read, but a zero byte ends it
// early. Text without a digit gives an empty result.
void onvif_firmware_from_text(const char *text, size_t len, char *out, size_t out_size)
{
    if (!out_size)
        return;
    out[0] = 0;
    size_t i = 0;
    // The cast matters: isdigit is undefined for negative values, which a plain char above 0x7F
    // can be.
    while (i < len && text[i] && !isdigit((unsigned char)text[i]))
        i++;
    size_t n = 0;
    while (i < len && text[i] && n + 1 < out_size)
        out[n++] = text[i++];
    // The file's line end (and any blank after the version) is not part of it.
    while (n && isspace((unsigned char)out[n - 1]))
        n--;
    // n is at most out_size - 1 here, since the copy loop holds back one byte, so the terminator
    // always fits.
    out[n] = 0;
}

// The interface's MAC, address and netmask are asked of the system directly (the product's
// tool text differs between tool versions); the gateway comes from the routing table.
int get_net_info()
{
    // Returns 1 on success and -1 on failure, not the usual 0. The fields are written one after
    // another, so a failure midway leaves the earlier ones new and the later ones with their
    // previous content. Each early return has to close the socket itself.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        TRACE_T("find \"HWADDR \" failed\n\n");
        close(fd);
        return -1;
    }
    // Read as unsigned bytes so that a value such as 0xAB prints as "AB"; a signed char would be
    // sign-extended and print eight digits.
    const unsigned char *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    snprintf(g_net_hwaddr, sizeof g_net_hwaddr, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
             m[5]);
    if (ioctl_ipv4(fd, SIOCGIFADDR, g_net_ipaddr, sizeof g_net_ipaddr) < 0) {
        TRACE_T("find \"ipaddr\" failed\n\n");
        close(fd);
        return -1;
    }
    // A missing gateway is not an error, since an interface can work without one. g_net_gateway
    // then keeps its previous text and the netmask is still read.
    if (get_gateway(g_net_gateway) < 0)
        TRACE_T("get_gateway failed\n\n");
    if (ioctl_ipv4(fd, SIOCGIFNETMASK, g_net_netmask, sizeof g_net_netmask) < 0) {
        TRACE_T("find \"mask\" failed\n\n");
        close(fd);
        return -1;
    }
    close(fd);
    return 1;
}

// Each output may be null when the caller does not want it; the others must hold 24 bytes. If the
// query fails, the three shared fields are overwritten with the word "Error", and callers receive
// that text instead of a return code. The netmask is not touched by this.
void get_net_info_func(char *ipaddr, char *gateway, char *mac)
{
    if (get_net_info() != 1) {
        put(g_net_ipaddr, "Error");
        put(g_net_gateway, "Error");
        put(g_net_hwaddr, "Error");
    }
    if (ipaddr) {
        onvif_copy_text(ipaddr, 24, g_net_ipaddr);
        TRACE_T("ip: %s\n\n", ipaddr);
    }
    if (gateway) {
        onvif_copy_text(gateway, 24, g_net_gateway);
        TRACE_T("gateway: %s\n\n", gateway);
    }
    if (mac) {
        onvif_copy_text(mac, 24, g_net_hwaddr);
        TRACE_T("mac: %s\n\n", mac);
    }
    TRACE_P("leave\n\n");
}

// Accepts a routing table line only when all four leading fields parse and the route is both up
// (0x1) and through a gateway (0x2): flags 0003 qualify, 0001 for a directly attached network does
// not. The interface and destination are parsed but not compared. *gateway is written only on
// success.
int net_search_gateway2(const char *line, unsigned long *gateway)
{
    char iface[64];
    unsigned long dest = 0, gw = 0;
    unsigned int flags = 0;
    // The width of 63 leaves room for the terminator in iface.
    if (sscanf(line, "%63s\t%08lX\t%08lX\t%8X\t", iface, &dest, &gw, &flags) != 4)
        return -1;
    if ((flags & 0x1) && (flags & 0x2)) {
        *gateway = gw;
        return 0;
    }
    return -1;
}

// Writes the gateway of the first matching route and returns 0. On -1 the buffer is left alone, so
// its old content survives. The caller must provide at least 16 bytes, as no size is passed.
int get_gateway(char *gateway)
{
    FILE *f = fopen("/proc/net/route", "r"); // /proc is never mapped
    if (!f)
        return -1;
    char line[130];
    int r = -1;
    // The first line holds the column titles and is read only to be skipped.
    if (fgets(line, sizeof line, f)) {
        unsigned long gw = 0;
        while (fgets(line, sizeof line, f)) {
            if (net_search_gateway2(line, &gw) == 0) {
                // The table shows the address as a number whose lowest byte is the first part on a
                // little-endian machine. For 0101A8C0 the bytes therefore come out as 192, 168, 1
                // and 1.
                sprintf(gateway, "%d.%d.%d.%d", int(gw & 0xff), int((gw >> 8) & 0xff), int((gw >> 16) & 0xff),
                        int((gw >> 24) & 0xff));
                r = 0;
                break;
            }
        }
    }
    fclose(f);
    return r;
}

int ipv4_str2prefixlen(const char *netmask)
{
    unsigned char b[4] = {0, 0, 0, 0};
    if (netmask)
        sscanf(netmask, "%hhu.%hhu.%hhu.%hhu", &b[0], &b[1], &b[2], &b[3]);
    uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    int n = 0;
    while (n < 32 && (v & (0x80000000u >> n)))
        n++;
    return n;
}

// Refreshes the shared network fields as a side effect. If the query fails, the length is worked
// out from the last netmask read, or is 0 if there has been none.
int get_ipv4_mask_prefixlen()
{
    get_net_info();
    return ipv4_str2prefixlen(g_net_netmask);
}

// Expects the key at the very start of the line, directly followed by the equals sign, with an
// unquoted number after it. A missing file, a missing key and a value that is not a number all
// give 0.
int get_dhcp_on_off()
{
    FILE *f = fopen(krv_cpath("/data/net.conf"), "r");
    if (!f) {
        TRACE_P("/data/net.conf %s\n\n", strerror(errno));
        return 0;
    }
    char line[1024];
    int ret = 0;
    while (fgets(line, sizeof line, f)) {
        // A key set twice counts with its last line, as every other reader of the file takes it.
        if (isalpha((unsigned char)line[0]) && strncmp(line, "dhcp=", 5) == 0) {
            ret = atoi(line + 5);
            TRACE_P("ret:%d\n\n", ret);
        }
    }
    fclose(f);
    return ret;
}

// Lower-cases the address and drops the colons, so "00:1A:2B" becomes "001a2b". The work is done
// on a local copy, so source and destination may be the same buffer. The destination needs room
// for the result and its terminator, and the return value is 0 even for null arguments.
int get_pure_mac(const char *src, char *dst)
{
    if (!src || !dst)
        return 0;
    char temp[64];
    snprintf(temp, sizeof temp, "%s", src);
    for (char *p = temp; *p; p++)
        *p = char(tolower((unsigned char)*p));
    TRACE_P("temp_mac:%s\n\n", temp);
    char *o = dst;
    for (const char *p = temp; *p; p++)
        if (*p != ':')
            *o++ = *p;
    *o = 0;
    TRACE_P("p_dst:%s\n\n", dst);
    return 0;
}

// Takes over g_hostname as it is at the time of the call, so that has to be set beforehand.
void set_krv_host_name()
{
    memset(g_stHostnameInfo.aszName, 0, sizeof g_stHostnameInfo.aszName);
    put(g_stHostnameInfo.aszName, g_hostname);
}

// Shifts in four bits per hex digit, so of the twelve digits only the last eight remain:
// "11:22:33:44:55:66" gives 0x33445566. The same MAC yields the same id at every start, and an
// empty text gives 0.
uint32_t mac_to_instanceid()
{
    TRACE_T("\n\n");
    uint32_t v = 0;
    for (const char *p = g_local_mac; *p; p++) {
        if (*p == ':')
            continue;
        if (!isxdigit((unsigned char)*p))
            continue;
        // For letters the offset from 'a' is raised by 10, so 'B' and 'b' both give 11.
        const int d = isdigit((unsigned char)*p) ? *p - '0' : tolower((unsigned char)*p) - 'a' + 10;
        v = (v << 4) | uint32_t(d);
    }
    return v;
}

// The order of the steps matters. The address and MAC from step 1 feed the NTP lists, the instance
// id, the audio multicast entry and the stream URIs, and the profiles in step 16 copy what steps
// 11 to 15 built. It can block for many seconds in step 12 while it waits for the stream sizes.
void init_param()
{
    TRACE_T("\n\n");
    // 1. Network information, host name.
    get_net_info_func(g_local_ipaddr, nullptr, g_local_mac);
    get_pure_mac(g_local_mac, g_pure_mac);
    set_krv_host_name();
    g_stHostnameInfo.s32FromDHCP = 0;

    // 2. NTP: both lists hold the device address.
    memset(&g_stNTPInfo, 0, sizeof g_stNTPInfo);
    g_stNTPInfo.s32FromDHCP = 0;
    g_stNTPInfo.s32__sizeNTPFromDHCP = 1;
    g_stNTPInfo.stNTPFromDHCP[0].s32Type = 0;
    put(g_stNTPInfo.stNTPFromDHCP[0].aszIPv4Address, g_local_ipaddr);
    g_stNTPInfo.s32__sizeNTPManual = 1;
    g_stNTPInfo.stNTPManual[0].s32Type = 0;
    put(g_stNTPInfo.stNTPManual[0].aszIPv4Address, g_local_ipaddr);

    // 3. Discovery instance id.
    soap_wsdd_InstanceId = mac_to_instanceid();
    TRACE_T("soap_wsdd_InstanceId = %08x\n\n", soap_wsdd_InstanceId);

    // 4. Network interface.
    onvif_network_interfaces_t &ni = g_stNetworkInterfaces;
    memset(&ni, 0, sizeof ni);
    ni.s32__sizeNetworkInterfaces = 1;
    ni.s32Enabled = 1;
    ni.s32MTU = 1500;
    ni.stAdminSettings = {1, 5, 0};
    ni.stOperSettings = {1, 5, 0};
    ni.s32InterfaceType = 0;
    ni.s32IPv4Enabled = 1;
    ni.s32__sizeManual = 1;
    // Only the exact value 1 turns this on; any other number in the file counts as off.
    ni.s32DHCP = get_dhcp_on_off() == 1 ? 1 : 0;

    // 5. Network protocols.
    memset(&g_stNetworkProtocols, 0, sizeof g_stNetworkProtocols);
    g_stNetworkProtocols.s32__sizeNetworkProtocols = 2;
    // The last member is the port. The web port is read from the file at this moment, while the
    // RTSP port comes from g_rtsp_port, the same variable the stream URIs use.
    g_stNetworkProtocols.stNetworkProtocols[0] = {0, 1, 1, get_web_port()};
    g_stNetworkProtocols.stNetworkProtocols[1] = {2, 1, 1, g_rtsp_port};

    // 6. Default gateway.
    get_gateway(g_default_gateway);

    // 7. Device information.
    memset(tg_stDevice_Info.aszFirmwareVersion, 0, sizeof tg_stDevice_Info.aszFirmwareVersion);
    if (FILE *f = fopen(krv_cpath("/home/version_file"), "r")) {
        // One byte more than is read, so the text is terminated for the trace even when the file
        // fills all 32.
        char tmp_arr[33] = {0};
        size_t n = fread(tmp_arr, 1, 32, f);
        TRACE_P("tmp_arr:%s\n\n", tmp_arr);
        onvif_firmware_from_text(tmp_arr, n, tg_stDevice_Info.aszFirmwareVersion,
                                 sizeof tg_stDevice_Info.aszFirmwareVersion);
        TRACE_P("tg_stDevice_Info.aszFirmwareVersion:%s %d\n\n", tg_stDevice_Info.aszFirmwareVersion,
                int(strlen(tg_stDevice_Info.aszFirmwareVersion)));
        fclose(f);
    } else {
        // Used only when the file cannot be opened; a file that opens but holds no digit leaves
        // the version empty.
        put(tg_stDevice_Info.aszFirmwareVersion, "W38.J2");
    }
    put(tg_stDevice_Info.aszHardwareId, "002");
    put(tg_stDevice_Info.aszManufacturer, g_manufacturer);
    put(tg_stDevice_Info.aszModel, g_model);
    put(tg_stDevice_Info.aszSerialNumber, "0123456789");

    // 8. Date and time.
    memset(&g_stSystemDateTime, 0, sizeof g_stSystemDateTime);
    g_stSystemDateTime.s32DateTimeType = 0;
    g_stSystemDateTime.s32DaylightSavings = 1;
    put(g_stSystemDateTime.aszTZ, "UTC+08:00");

    // 9. Users: the web account.
    memset(&g_stUsers, 0, sizeof g_stUsers);
    g_stUsers.s32__sizeUser = 1;
    // The account reader copies the characters without a terminator, so the clearing of g_stUsers
    // above is what ends both strings. It also means that an unreadable account leaves them empty.
    get_username(g_stUsers.stUser[0].aszUsername, sizeof g_stUsers.stUser[0].aszUsername);
    get_userpasswd(g_stUsers.stUser[0].aszPassword, sizeof g_stUsers.stUser[0].aszPassword);
    g_stUsers.stUser[0].s32UserLevel = 0;

    // 10. Video source with its imaging settings.
    memset(&g_stVideoSources, 0, sizeof g_stVideoSources);
    g_stVideoSources.s32__sizeVideoSources = 1;
    onvif_video_source_t &vs = g_stVideoSources.stVideoSource[0];
    put(vs.asztoken, "VideoStream");
    vs.f32Framerate = 30.0f;
    vs.s32Width = g_video_resolution_width;
    vs.s32Height = g_video_resolution_height;
    imaging_defaults(vs.stImaging);

    // 11. Video source configuration (fixed bounds).
    memset(&g_stVideoSourceConfigurations, 0, sizeof g_stVideoSourceConfigurations);
    g_stVideoSourceConfigurations.s32__sizeVideoSourceConfigurations = 1;
    onvif_video_source_configuration_t &vc = g_stVideoSourceConfigurations.stVideoSourceCfg[0];
    put(vc.asztoken, "VideoSourceCfgToken_0");
    put(vc.aszName, "VideoSourceCfg0");
    // Both profiles take this one source configuration, as with the PTZ and audio ones.
    vc.s32UseCount = 2;
    put(vc.aszSourceToken, "VideoSourceToken_0");
    vc.stBounds = {0, 0, 1920, 1080};

    // 12. Video encoder configurations of the main and second stream.
    memset(&g_stVideoEncoderConfigurations, 0, sizeof g_stVideoEncoderConfigurations);
    g_stVideoEncoderConfigurations.s32__size = 2;
    video_encoder(0);
    video_encoder(1);

    // 13. Audio.
    audio_state();

    // 14. Stream URIs.
    memset(g_stMediaUri, 0, sizeof g_stMediaUri);
    // The entry numbers are explicit because the table has gaps: the multicast pair sits at 4 and
    // 5, not right after the two plain streams.
    static const struct {
        int entry;
        const char *path;
    } uris[] = {{0, "stream1"}, {1, "stream2"}, {4, "multicast1"}, {5, "multicast2"}};
    for (const auto &u : uris) {
        onvif_media_uri_t &m = g_stMediaUri[u.entry];
        snprintf(m.aszUri, sizeof m.aszUri, "rtsp://%s:%d/%s", g_local_ipaddr, g_rtsp_port, u.path);
        m.s32InvalidAfterConnect = 0;
        m.s32InvalidAfterReboot = 0;
        put(m.aszTimeout, "PT0S");
    }

    // 15. PTZ node, configuration, options, move requests and status.
    ptz_state();

    // 16. Profiles, with copies of the configurations as they are now.
    memset(&g_stProfiles, 0, sizeof g_stProfiles);
    // Has to match the number of profile calls below. Both stream entries are finished by now, so
    // the copies carry the sizes and rates found in step 12.
    g_stProfiles.s32__sizeProfiles = 2;
    profile(0, "mainStream", "mainStream_Profile_Token", 0);
    profile(1, "secondStream", "secondStream_Profile_Token", 1);

    // 17. Imaging option ranges.
    imaging_options();
}
