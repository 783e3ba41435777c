// Media2 profiles, configurations and option sets: GetProfiles, the encoder, audio output and
// decoder configurations, their setters (only the video encoder setter reaches the camera, as
// settings-sync lines and an encoder restart), the option sets and the video source mode.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>
#include <unistd.h>

namespace {
// Allocates n objects of T through sdk_soap_malloc. Callers here depend on the memory coming back
// zeroed: Tr2GetProfile tests configuration pointers it has not set, and the decoder option set
// sends lists whose sizes are not written. A negative n would turn into a huge size_t, so counts
// have to be checked before they get here.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

// Builds a Sender fault with HTTP status 400 and hands back the result, so that a refusing
// operation can return it directly. The fault also stays recorded in the soap context, which is
// why Tr2GetProfiles clears soap->error after lookups whose faults it ignores.
int fault(struct soap *soap, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", subcode, subsub, reason);
}

// Builds the Multicast element for both encoder kinds, which differ only in the ttl passed in: 128
// for video and 1 for audio. The result is null when either allocation fails, and callers turn
// that into SOAP_EOM.
tt__MulticastConfiguration *multicast(struct soap *soap, int ttl)
{
    auto *m = alloc<tt__MulticastConfiguration>(soap);
    auto *a = alloc<tt__IPAddress>(soap);
    if (!m || !a)
        return nullptr;
    a->Type = tt__IPType__IPv4;
    a->IPv4Address = soap_strdup(soap, "0.0.0.0");
    m->Address = a;
    m->Port = 8600;
    m->TTL = ttl;
    return m;
}

// The audio encodings as media2 names them, by tt:AudioEncoding ordinal.
const char *audio_encoding_name(int code)
{
    // An ordinal outside 0..2 gives an empty text rather than null, so the result can go straight
    // to soap_strdup or strcasecmp. Tr2SetAudioEncoderConfig has its own rule for such ordinals.
    switch (code) {
    case 0:
        return "PCMU";
    case 1:
        return "G726";
    case 2:
        return "MP4A-LATM";
    default:
        return "";
    }
}

// a / b rounded half up, at least 1; a divisor of 0 counts as 1.
int ratio_half_up(int a, int b)
{
    // Returning here keeps the integer division below from dividing by zero when the camera
    // reports a frame rate of 0.
    if (b == 0)
        return 1;
    const double q = double(a) / b;
    int n = a / b;
    // Quotients below one, zero and negative ones included, end up as 1, so a GOV length is never
    // rounded down to no frames at a non-zero rate. For example, 10 / 25 gives 1.
    if (q < 1)
        return 1;
    // The integer quotient n is already cut, so the difference is the fraction that was lost. For
    // 40 / 25, q is 1.6 and n is 1, and 0.6 rounds up to 2; for 30 / 25 the fraction 0.2 leaves 1.
    if (q - n >= 0.5)
        ++n;
    return n;
}

// A client's float as a whole number the way the camera takes it: cut toward zero; values
// outside the range of the target (or not numbers) count as 0 rather than overflow.
uint32_t whole_unsigned(float f) { return f >= 0.0f && f < 4294967296.0f ? uint32_t(f) : 0; }
// Converting a float that int cannot hold is undefined in C++, hence the test before the cast. NaN
// fails both comparisons and gives 0, while 29.97 gives 29.
int whole_int(float f) { return f > -2147483648.0f && f < 2147483648.0f ? int(f) : 0; }

// Finds the profile slot holding a token, ignoring letter case, or -1 if there is none. A null
// token matches nothing, and with duplicate tokens the lowest slot wins.
int profile_slot(const char *token)
{
    for (int i = 0; i < 10; ++i)
        if (token && strcasecmp(g_OnvifSysInfo.profile[i].token, token) == 0)
            return i;
    return -1;
}
} // namespace

// ---- configurations

int GetVideoEncoder2Config(struct soap *soap, const char *token, tt__VideoEncoder2Configuration *c)
{
    // The index found here serves the whole function: it picks the camera's stream record, the
    // name slot and the value counted in the profiles, so the three must keep the same order as
    // kVideoEncoderTokens.
    const int i = onvif_token_index(kVideoEncoderTokens, token);
    if (i < 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig",
                     "The requested configuration indicated with ConfigurationToken does not exist. ");
    camera_video_config_t cfg[3];
    // The result of CameraGetVideoConfig is not looked at, so the records are cleared first; a
    // stream the call leaves unfilled then reads as zeros instead of stack contents.
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    const camera_video_config_t &v = cfg[i];
    static const char *const kEncodings[] = {"JPEG", "MPV4-ES", "H264", "H265"};
    c->Name = soap_strdup(soap, video_encoder_config_name(i));
    c->UseCount = profile_use_count(2, i);
    c->token = soap_strdup(soap, kVideoEncoderTokens[i]);
    // The range test guards the table lookup: an encoding number outside 0..3 is reported as H264
    // instead of reading past kEncodings.
    c->Encoding = soap_strdup(soap, v.iEncoding >= 0 && v.iEncoding <= 3 ? kEncodings[v.iEncoding] : "H264");
    auto *res = c->Resolution = alloc<tt__VideoResolution2>(soap);
    auto *rc = c->RateControl = alloc<tt__VideoRateControl2>(soap);
    auto *cbr = alloc<bool>(soap);
    auto *gov = alloc<int>(soap);
    c->Multicast = multicast(soap, 128);
    // The pointers are checked together before the first write through them, so a failed
    // allocation ends in SOAP_EOM and not in a null write.
    if (!res || !rc || !cbr || !gov || !c->Multicast)
        return SOAP_EOM;
    res->Width = v.iWidth;
    res->Height = v.iHeight;
    rc->FrameRateLimit = float(v.iFrameRate);
    rc->BitrateLimit = v.iBitrate;
    *cbr = true;
    rc->ConstantBitRate = cbr;
    // The camera's quality is used only when it lies strictly between its limits; otherwise the
    // stored one stands in. With limits 1 and 100, 60 is reported as it is, while 100 gives way to
    // g_OnvifSysInfo.quality. That value is one for all streams.
    c->Quality = float(v.iQualityMin < v.iQuality && v.iQuality < v.iQualityMax ? v.iQuality
                                                                               : g_OnvifSysInfo.quality);
    *gov = v.iGovLength;
    // GovLength and ConstantBitRate are optional elements held by pointer, so their values need
    // allocated storage that lives until the reply is written, not locals.
    c->GovLength = gov;
    c->Profile = soap_strdup(soap, "Main");
    return SOAP_OK;
}

// Fills list with the first n encoder configurations in token order and stops at the first error.
// The caller must provide room for n entries. A count outside 1..3 returns SOAP_OK with list
// untouched, which also keeps the loop inside the token table.
int GetVideoEncoder2Configs(struct soap *soap, int n, tt__VideoEncoder2Configuration *list)
{
    if (n < 1 || n > 3)
        return SOAP_OK;
    for (int i = 0; i < n; ++i)
        if (int r = GetVideoEncoder2Config(soap, kVideoEncoderTokens[i], &list[i]))
            return r;
    return SOAP_OK;
}

// The stored audio rates are already kbit/s and kHz: they are reported as they are.
int GetAudioEncoder2Config(struct soap *soap, const char *token, tt__AudioEncoder2Configuration *c)
{
    // The token is compared without regard to letter case, and a null token is refused like an
    // unknown one.
    if (!token || strcasecmp(token, "AudioStream_Encoder_Token") != 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig",
                     "The requested configuration indicated with ConfigurationToken does not exist. ");
    camera_audio_config_t a;
    CameraGetAudioConfig(&a);
    c->Name = soap_strdup(soap, audio_encoder_config_name());
    c->token = soap_strdup(soap, "AudioStream_Encoder_Token");
    c->UseCount = profile_use_count(3, 0);
    c->Encoding = soap_strdup(soap, audio_encoding_name(a.iEncoding));
    c->Bitrate = a.iBitrate;
    c->SampleRate = a.iSampleRate;
    c->Multicast = multicast(soap, 1);
    return c->Multicast ? SOAP_OK : SOAP_EOM;
}

// There is a single audio encoder configuration, so the list form fills one entry by passing the
// fixed token, which the lookup accepts.
int GetAudioEncoder2Configs(struct soap *soap, tt__AudioEncoder2Configuration *c)
{
    return GetAudioEncoder2Config(soap, "AudioStream_Encoder_Token", c);
}

// Fills the one audio output configuration. The name comes from the caller: the list operation
// passes the fixed text, while Tr2GetProfile passes the name that Tr2SetAudioOutpuConfig stores.
// The level is the one kept by that setter.
int Tr2GetAudioOutputConfig(struct soap *soap, tt__AudioOutputConfiguration *c, const char *name)
{
    c->Name = soap_strdup(soap, name);
    c->UseCount = 2;
    // Both fields point to the same string, so changing one in place would change the other.
    c->token = c->OutputToken = soap_strdup(soap, "AudioOutput0");
    c->OutputLevel = g_AudioOutLevel;
    return SOAP_OK;
}

int Tr2GetAudioOutputConfigs(struct soap *soap, struct _tr2__GetAudioOutputConfigurations *req,
                             struct _tr2__GetAudioOutputConfigurationsResponse *resp)
{
    // A missing request or token means no filter. A token only has to contain "AudioOutput", with
    // exact letter case, and the single configuration is returned whichever such token was asked
    // for.
    if (req && req->ConfigurationToken && !strstr(req->ConfigurationToken, "AudioOutput"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist. ");
    auto *c = alloc<tt__AudioOutputConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    Tr2GetAudioOutputConfig(soap, c, "AudioOutput0");
    resp->__sizeConfigurations = 1;
    resp->Configurations = c;
    return SOAP_OK;
}

// Fills the one decoder configuration, which shares the token "AudioOutput0" with the audio
// output. Once tr2_SetAudioDecoderConfiguration has set the test flag to 1, the name reads
// "TestName1" and the use count drops from 1 to 0.
int Tr2AudioDecoderConfig(struct soap *soap, tt__AudioDecoderConfiguration *c)
{
    c->token = soap_strdup(soap, "AudioOutput0");
    const bool test = g_AudioDecoderTestFlag == 1;
    c->Name = soap_strdup(soap, test ? "TestName1" : g_AudioOutName);
    c->UseCount = test ? 0 : 1;
    return SOAP_OK;
}

int Tr2GetAudioDecoderConfigurations(struct soap *soap, struct _tr2__GetAudioDecoderConfigurations *req,
                                     struct _tr2__GetAudioDecoderConfigurationsResponse *resp)
{
    // Unlike the audio output lookup, this one wants the exact token, letter case included.
    if (req && req->ConfigurationToken && strcmp(req->ConfigurationToken, "AudioOutput0") != 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ", "The ConfigurationToken not config. ");
    auto *c = alloc<tt__AudioDecoderConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    Tr2AudioDecoderConfig(soap, c);
    resp->__sizeConfigurations = 1;
    resp->Configurations = c;
    return SOAP_OK;
}

// ---- profiles

int Tr2GetProfile(struct soap *soap, const char *token, int ntypes, char **types, tr2__MediaProfile *p)
{
    int slot = -1;
    // The slots are tried in order and the search ends at the first hit. Each slot is tested by
    // token first and then by name, so a name match in a low slot wins over a token match in a
    // later one.
    for (int i = 0; i < 10 && slot < 0; ++i) {
        const onvif_profile_t &s = g_OnvifSysInfo.profile[i];
        if (token && strcasecmp(s.token, token) == 0)
            slot = i;
        for (int t = 0; slot < 0 && t < ntypes; ++t)
            if (types[t] && strcasecmp(s.name, types[t]) == 0)
                slot = i;
    }
    if (slot < 0)
        return fault(soap, "ter:InvalidArgs", "ter:NoProfile ", "The requested profile token ProfileToken does not exist. ");
    const onvif_profile_t &s = g_OnvifSysInfo.profile[slot];
    p->Name = soap_strdup(soap, s.name);
    p->token = soap_strdup(soap, s.token);
    p->fixed = alloc<bool>(soap);
    auto *set = p->Configurations = alloc<tr2__ConfigurationSet>(soap);
    if (!p->fixed || !set)
        return SOAP_EOM;
    *p->fixed = s.fixed != 0;
    // Cleared first so that entry 1, which decides below whether audio output and decoder are
    // reported, is 0 unless the camera call sets it.
    unsigned char audio[6] = {0};
    CameraGetAudioProperty(audio);
    // A part is left out for -1, filled for a known index, present but empty otherwise.
    auto part = [soap](auto **field, int index, int known, auto fill) -> int {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(*field)>>;
        // A field that is already set is skipped, so a request naming both "All" and "VideoSource"
        // builds the video source once. This needs the pointers in the set to start as null.
        if (index == -1 || *field)
            return SOAP_OK;
        if (!(*field = alloc<T>(soap)))
            return SOAP_EOM;
        // The known count keeps the index inside the token tables that the fill functions read.
        // For a video source index of 5 with 3 known, the element is allocated but fill is not
        // called.
        return index >= 0 && index < known ? fill(*field, index) : SOAP_OK;
    };
    for (int t = 0; t < ntypes; ++t) {
        // A null entry becomes an empty text, which contains none of the words and so selects
        // nothing.
        const char *type = types[t] ? types[t] : "";
        const bool all = strstr(type, "All") != nullptr;
        // Words are found as substrings with exact letter case, so one entry may select several
        // parts. An entry containing "All" selects each part, though the two audio output parts
        // still depend on audio[1].
        auto wants = [&](const char *word) { return all || strstr(type, word); };
        int r = SOAP_OK;
        // The r tests chain the parts: after the first failure no further part is built, and the
        // error leaves the loop at the bottom.
        if (!r && wants("VideoSource"))
            r = part(&set->VideoSource, s.video_source, 3, [soap](tt__VideoSourceConfiguration *c, int i) {
                return GetVideoConfig(soap, kVideoSourceConfigTokens[i], c);
            });
        if (!r && wants("VideoEncoder"))
            r = part(&set->VideoEncoder, s.video_encoder, 3, [soap](tt__VideoEncoder2Configuration *c, int i) {
                return GetVideoEncoder2Config(soap, kVideoEncoderTokens[i], c);
            });
        if (!r && wants("AudioSource"))
            r = part(&set->AudioSource, s.audio_source, 1, [soap](tt__AudioSourceConfiguration *c, int) {
                return GetAudioConfig(soap, "AudioStream_Config_Token", c);
            });
        if (!r && wants("AudioEncoder"))
            r = part(&set->AudioEncoder, s.audio_encoder, 1, [soap](tt__AudioEncoder2Configuration *c, int) {
                return GetAudioEncoder2Config(soap, "AudioStream_Encoder_Token", c);
            });
        if (!r && wants("PTZ"))
            r = part(&set->PTZ, s.ptz, 1,
                     [soap](tt__PTZConfiguration *c, int) { return GetProfilePtzConfig(soap, "onvif_ptz_0", c); });
        if (!r && wants("Analytics"))
            r = part(&set->Analytics, s.analytics, 1,
                     [soap](tt__VideoAnalyticsConfiguration *c, int) { return GetVideoAnalyticsConfig(soap, c); });
        if (!r && wants("Metadata"))
            r = part(&set->Metadata, s.metadata, 1,
                     [soap](tt__MetadataConfiguration *c, int) { return GetMetadataConfig(soap, c); });
        // Audio output and decoder are left out altogether, even for "All", when the camera's
        // audio property entry 1 is zero.
        if (!r && audio[1] && wants("AudioOutput"))
            r = part(&set->AudioOutput, s.audio_output, 1, [soap](tt__AudioOutputConfiguration *c, int) {
                return Tr2GetAudioOutputConfig(soap, c, g_AudioOutName);
            });
        if (!r && audio[1] && wants("AudioDecoder"))
            r = part(&set->AudioDecoder, s.audio_decoder, 1,
                     [soap](tt__AudioDecoderConfiguration *c, int) { return Tr2AudioDecoderConfig(soap, c); });
        // Returning here leaves the parts already built in p. Tr2GetProfiles still sends such a
        // partly filled profile unless the error is SOAP_EOM.
        if (r)
            return r;
    }
    return SOAP_OK;
}

// Answers with the one requested profile or with those listed_profiles names. Each token goes
// through Tr2GetProfile, and only running out of memory ends the whole request.
int Tr2GetProfiles(struct soap *soap, struct _tr2__GetProfiles *req, struct _tr2__GetProfilesResponse *resp)
{
    TRACE_ENTRY();
    if (!req || !resp)
        return -1;
    // One entry for each of the ten profile slots; listed_profiles must not write more than that.
    const char *tokens[10];
    int n = 1;
    if (req->Token)
        tokens[0] = req->Token;
    else
        n = listed_profiles(tokens);
    if (n == 0)
        return -1;
    auto *list = alloc<tr2__MediaProfile>(soap, n);
    if (!list)
        return SOAP_EOM;
    // A requested token no slot has gives an empty profile, not a fault.
    for (int i = 0; i < n; ++i)
        if (Tr2GetProfile(soap, tokens[i], req->__sizeType, req->Type, &list[i]) == SOAP_EOM)
            return SOAP_EOM;
    soap->error = SOAP_OK; // a fault a lookup built is not sent
    resp->__sizeProfiles = n;
    resp->Profiles = list;
    return SOAP_OK;
}

// ---- setters

int Tr2SetVideoEncoder2Config(struct soap *soap, tt__VideoEncoder2Configuration *c)
{
    TRACE_ENTRY();
    if (!c)
        return -1;
    // The index serves as the camera's stream number in the setter calls below and also selects
    // the name slot.
    const int i = onvif_token_index(kVideoEncoderTokens, c->token);
    if (i < 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The configuration does not exist .");
    // Values the camera cannot hold refuse the request before anything is kept or sent.
    const bool size_bad = c->Resolution && (c->Resolution->Width < 1 || c->Resolution->Height < 1);
    const tt__VideoRateControl2 *rc = c->RateControl;
    // The isfinite test is needed because NaN compares false with everything and would pass the
    // range checks. Accepted are 1 to 60 frames per second and 32 to 204800 for the bit rate; a
    // request without RateControl skips these checks.
    const bool rate_bad = rc && (!std::isfinite(rc->FrameRateLimit) || rc->FrameRateLimit < 1 ||
                                 rc->FrameRateLimit > 60 || rc->BitrateLimit < 32 || rc->BitrateLimit > 204800);
    if (size_bad || rate_bad || !std::isfinite(c->Quality) || c->Quality < 0 || c->Quality > 100)
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify",
                     "The configuration parameters are not possible to set. ");
    copy_name64(video_encoder_config_name(i), c->Name);
    camera_video_config_t cfg[3];
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    // These are the settings from before the request. The comparisons below use them to decide
    // what to send, and they are not read again after the setters run.
    const camera_video_config_t &v = cfg[i];
    camera_resolution_list_t list;
    memset(&list, 0, sizeof list);
    CameraGetResolutionsAvailable(i, &list);
    const int width = c->Resolution ? c->Resolution->Width : 0;
    const int height = c->Resolution ? c->Resolution->Height : 0;
    if (height % 2)
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "The configuration parameters are not possible to set. ");
    int code = 0;
    const char *enc = c->Encoding ? c->Encoding : "";
    static const struct {
        const char *word;
        int code;
    } kCodes[] = {{"JPEG", 0}, {"H264", 2}, {"H265", 3}, {"MPV4-ES", 1}};
    // The encoding is matched as a substring, and the loop does not stop at a hit, so the last
    // matching table row wins. Text with none of the words leaves code at 0.
    for (const auto &k : kCodes)
        if (strstr(enc, k.word))
            code = k.code;
    const bool encoding_changed = code != v.iEncoding;
    // Fractions are cut, so 75.9 becomes 75. The cast to 8 bits loses nothing because the quality
    // was already limited to 0..100.
    const int quality = static_cast<uint8_t>(whole_unsigned(c->Quality));
    int bitrate = 0, fps = 0;
    if (c->RateControl) {
        bitrate = c->RateControl->BitrateLimit;
        fps = whole_int(c->RateControl->FrameRateLimit);
        // A rate above the stream's maximum is lowered instead of refused: asking for 60 on a
        // stream that reaches 25 gives 25.
        if (fps > v.iFrameRateMax)
            fps = v.iFrameRateMax;
    }
    int gov = c->GovLength ? *c->GovLength : 0;
    int profile = 0;
    const char *prof = c->Profile ? c->Profile : "";
    static const struct {
        const char *word;
        int code;
    } kProfiles[] = {{"Baseline", 2}, {"Main", 3}, {"Extended", 5}, {"High", 6}};
    for (const auto &k : kProfiles)
        if (strstr(prof, k.word))
            profile = k.code;
    // The request's rate was at least 1, so this is reached only when the camera reports a maximum
    // below 1. Nothing is sent to the camera then, and the encoder is not restarted.
    if (c->RateControl && fps < 1)
        return SOAP_OK;
    if (profile != 2)
        CameraSetVideoProfile(i, profile);
    if (width != v.iWidth || height != v.iHeight || quality != v.iQuality || encoding_changed) {
        for (int s = 0; s < 2; ++s) {
            if (s == i) {
                // Encoding, size and frame rate go out together, and only for a size the stream
                // offers.
                if (CheckResolutionsAvailableParam(i, width, height) == 0) {
                    CameraSetEncodingType(i, code);
                    CameraSetResolution2(i, width, height);
                    CameraSetFrameRate(i, fps);
                }
            } else if (CheckResolutionsAvailableParam(s, cfg[s].iWidth, cfg[s].iHeight) == 0) {
                // The other stream's lines go out again so the restart keeps its settings.
                CameraSetEncodingType(s, cfg[s].iEncoding);
                CameraSetResolution2(s, cfg[s].iWidth, cfg[s].iHeight);
                CameraSetFrameRate(i, fps);
            }
        }
        // The quality is kept in the settings record, not sent through a camera setter.
        // GetVideoEncoder2Config reports it whenever the camera's own value is not strictly within
        // its limits.
        g_OnvifSysInfo.quality = quality;
    }
    if (gov != 0 || gov < v.iGovLengthMin) {
        if (gov > v.iGovLengthMax)
            gov = v.iGovLengthMax;
        else if (gov != v.iGovLength)
            CameraSetGovLength(i, ratio_half_up(gov, v.iFrameRate) * v.iFrameRate);
    }
    if (c->RateControl && !(bitrate == v.iBitrate && fps == v.iFrameRate)) {
        // Keeps the key frame distance in seconds when the frame rate changes, starting from the
        // length read before the request. With 50 frames at 25 per second the ratio is 2, so a new
        // rate of 15 gives 30 frames.
        CameraSetGovLength(i, ratio_half_up(v.iGovLength, v.iFrameRate) * fps);
        CameraSetFrameRate(i, fps);
        // The first check allows 32 to 204800 for any stream; this one applies the stream's own
        // limits. A bit rate outside them is not sent, while the frame rate above still is.
        if (v.iBitrateMin <= bitrate && bitrate <= v.iBitrateMax)
            CameraSetBitRate(i, bitrate);
    }
    Onvif_WriteGlobal();
    usleep(20 * 1000);
    // The restart command follows the settings lines, after a short pause, because the encoder
    // must have them before it starts again. The call then blocks for another 1.5 seconds before
    // the client gets its answer.
    static const unsigned char kRestart[6] = {0x88, 0x0B, 0x01, 0x04, 0x10, 0xFF};
    send_ptz_cmd(kRestart, sizeof kRestart);
    usleep(1500 * 1000);
    return SOAP_OK;
}

// Accepts exactly the current encoding and rates, which it then leaves as they are.
int Tr2SetAudioEncoderConfig(struct soap *soap, tt__AudioEncoder2Configuration *c)
{
    TRACE_ENTRY();
    if (!c)
        return fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                     "The requested configuration indicated with ConfigurationToken does not exist. ");
    if (!c->token || strcasecmp(c->token, "AudioStream_Encoder_Token") != 0)
        return fault(soap, "ter:InvalidArgs", "ter:NoConfig ", "The configuration does not exist. ");
    copy_name64(audio_encoder_config_name(), c->Name);
    camera_audio_config_t a;
    CameraGetAudioConfig(&a);
    const char *enc = c->Encoding ? c->Encoding : "";
    const char *expected = audio_encoding_name(a.iEncoding);
    // For a known encoding the request must name it, ignoring letter case. For an ordinal outside
    // 0..2 the expected name is empty, so "MP4A-LATM" is what gets accepted instead.
    const bool encoding_ok = a.iEncoding >= 0 && a.iEncoding <= 2 ? strcasecmp(enc, expected) == 0
                                                                  : strcasecmp(enc, "MP4A-LATM") == 0;
    if (!encoding_ok || c->Bitrate != a.iBitrate || c->SampleRate != a.iSampleRate)
        return fault(soap, "ter:InvalidArgs", "ter:ConfigModify ", "The configuration parameters are not possible to set. ");
    return SOAP_OK;
}

int Tr2SetAudioOutpuConfig(struct soap *soap, tt__AudioOutputConfiguration *c)
{
    TRACE_ENTRY();
    const char *t = c ? c->token : nullptr;
    const size_t len = t ? strlen(t) : 0;
    // The output index is the last character of the token, so "AudioOutput0" gives 0. The length
    // test keeps an empty token from being read before its start and makes it -1, which is
    // refused.
    const int d = len ? t[len - 1] - '0' : -1;
    if (!t || !strstr(t, "AudioOutput") || d < 0 || d >= CameraGetConfigNum())
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "The configuration does not exist. ");
    copy_name64(g_AudioOutName, c->Name);
    g_AudioOutIndex = d;
    if (!c->OutputToken || !strstr(c->OutputToken, "AudioOutput"))
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "The configuration does not exist. ");
    // The accepted range matches the 0 to 15 that Tr2GetAudioOutputConfigurationOptions offers;
    // change the two together.
    if (c->OutputLevel < 0 || c->OutputLevel > 15)
        return fault(soap, "ter:InvalidArgVal", "ter:NoVol", "The nVol does not exist. ");
    g_AudioOutLevel = c->OutputLevel;
    return SOAP_OK;
}

int Tr2SetMetadataConfig(struct soap *, tt__MetadataConfiguration *) { return SOAP_OK; }

// Takes nothing from the request. It only raises the flag that makes Tr2AudioDecoderConfig report
// the test name and a use count of 0.
int tr2_SetAudioDecoderConfiguration(struct soap *, void *, void *)
{
    g_AudioDecoderTestFlag = 1;
    return SOAP_OK;
}

// ---- option sets and the video source mode

int Tr2GetVideoSourceModes(struct soap *soap, struct _tr2__GetVideoSourceModesResponse *resp)
{
    TRACE_ENTRY();
    camera_video_source_param_t p;
    CameraGetVideoSourceParam(&p, 0);
    auto *m = alloc<tr2__VideoSourceMode>(soap);
    auto *res = alloc<tt__VideoResolution2>(soap);
    auto *fps = alloc<float>(soap);
    auto *enabled = alloc<bool>(soap);
    if (!m || !res || !fps || !enabled)
        return SOAP_EOM;
    res->Width = p.iWidth;
    res->Height = p.iHeight;
    m->MaxResolution = res;
    m->Encodings = soap_strdup(soap, "H264 MJPEG H265");
    m->Reboot = false;
    char desc[48];
    // A source of 1920 by 1080 at 25 gives "1920*1080@25". Three ints of at most 11 characters,
    // two separators and the end mark need 36 bytes, so 48 holds any values.
    snprintf(desc, sizeof desc, "%d*%d@%d", p.iWidth, p.iHeight, p.iFrameRate);
    m->Description = soap_strdup(soap, desc);
    *fps = float(p.iFrameRate);
    m->MaxFramerate = fps;
    m->token = soap_strdup(soap, "VideoStream");
    *enabled = true;
    m->Enabled = enabled;
    resp->__sizeVideoSourceModes = 1;
    resp->VideoSourceModes = m;
    return SOAP_OK;
}

// Builds one option set for H264 and one for H265, both from the same stream's limits and sizes.
// The configuration token decides the stream when both tokens are given; with neither, stream 0 is
// used.
int Tr2GetVideoEncoderConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                                    struct _tr2__GetVideoEncoderConfigurationOptionsResponse *resp)
{
    TRACE_ENTRY();
    int s = 0;
    if (config_token) {
        s = onvif_token_index(kVideoEncoderTokens, config_token);
        if (s < 0)
            return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                         "The VideoEncoderConfiguration indicated by the ConfigurationToken does not exist. ");
    } else if (profile_token) {
        // A profile token other than the two named here selects stream 2; unlike an unknown
        // configuration token, it raises no fault.
        s = strcasecmp(profile_token, "mainStream_Profile_Token") == 0     ? 0
            : strcasecmp(profile_token, "secondStream_Profile_Token") == 0 ? 1
                                                                           : 2;
    }
    camera_video_config_t cfg[3];
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    const camera_video_config_t &v = cfg[s];
    camera_resolution_list_t list;
    memset(&list, 0, sizeof list);
    CameraGetResolutionsAvailable(s, &list);
    auto *opts = alloc<tt__VideoEncoder2ConfigurationOptions>(soap, 2);
    if (!opts)
        return SOAP_EOM;
    char gov[24], rates[64];
    snprintf(gov, sizeof gov, "1 %d", v.iGovLengthMax);
    const int f = v.iFrameRateMax;
    // The supported rates are the maximum and four fixed steps below it: a maximum of 25 gives "25
    // 23 20 17 15".
    snprintf(rates, sizeof rates, "%d %d %d %d %d", f, f - 2, f - 5, f - 8, f - 10);
    static const char *const kEncodings[2] = {"H264", "H265"};
    for (int k = 0; k < 2; ++k) {
        tt__VideoEncoder2ConfigurationOptions &o = opts[k];
        o.Encoding = soap_strdup(soap, kEncodings[k]);
        auto *q = o.QualityRange = alloc<tt__FloatRange>(soap);
        auto *br = o.BitrateRange = alloc<tt__IntRange>(soap);
        // At least one entry is requested so that an empty size list does not ask for zero bytes,
        // whose null result could be mistaken for a lack of memory.
        auto *res = alloc<tt__VideoResolution2>(soap, list.iCount > 0 ? list.iCount : 1);
        auto *cbr = alloc<bool>(soap);
        if (!q || !br || !res || !cbr)
            return SOAP_EOM;
        q->Min = 1.0f;
        q->Max = 100.0f;
        // The list holds ten sizes, so iCount must not exceed 10 or this loop reads past stRes.
        for (int i = 0; i < list.iCount; ++i) {
            res[i].Width = list.stRes[i].iWidth;
            res[i].Height = list.stRes[i].iHeight;
        }
        o.__sizeResolutionsAvailable = list.iCount;
        o.ResolutionsAvailable = res;
        br->Min = v.iBitrateMin;
        br->Max = v.iBitrateMax;
        o.GovLengthRange = soap_strdup(soap, gov);
        o.FrameRatesSupported = soap_strdup(soap, rates);
        o.ProfilesSupported = soap_strdup(soap, "Main");
        *cbr = true;
        o.ConstantBitRateSupported = cbr;
    }
    resp->__sizeOptions = 2;
    resp->Options = opts;
    return SOAP_OK;
}

// The stored rates are already kbit/s and kHz: offered as they are.
int Tr2GetAudioEncoderOptions(struct soap *soap, const char *config_token, const char *profile_token,
                              struct _tr2__GetAudioEncoderConfigurationOptionsResponse *resp)
{
    TRACE_ENTRY();
    if (config_token && strcasecmp(config_token, "AudioStream_Encoder_Token") != 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ", "The requested configuration does not exist. ");
    // The profile token is only checked for existence; the options are the same for each profile,
    // since there is one audio encoder.
    if (profile_token && profile_slot(profile_token) < 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoProfile ", "The requested profile token ProfileToken does not exist. ");
    camera_audio_config_t a;
    CameraGetAudioConfig(&a);
    auto *o = alloc<tt__AudioEncoder2ConfigurationOptions>(soap);
    auto *br = alloc<tt__IntList>(soap);
    auto *sr = alloc<tt__IntList>(soap);
    auto *items = alloc<int>(soap, 2);
    if (!o || !br || !sr || !items)
        return SOAP_EOM;
    o->Encoding = soap_strdup(soap, audio_encoding_name(a.iEncoding));
    // One two-entry array backs both lists: the bit rate list points at the first entry and the
    // sample rate list at the second, each with a size of 1. Adding a value to either list needs
    // separate storage.
    items[0] = a.iBitrate;
    items[1] = a.iSampleRate;
    br->__sizeItems = 1;
    br->Items = &items[0];
    sr->__sizeItems = 1;
    sr->Items = &items[1];
    o->BitrateList = br;
    o->SampleRateList = sr;
    resp->__sizeOptions = 1;
    resp->Options = o;
    return SOAP_OK;
}

int Tr2GetAudioConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                             tt__AudioSourceConfigurationOptions **out)
{
    TRACE_ENTRY();
    if (config_token && strcasecmp(config_token, "AudioStream_Config_Token") != 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ", "The requested configuration does not exist. ");
    if (profile_token && profile_slot(profile_token) < 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoProfile ", "The requested profile token ProfileToken does not exist. ");
    auto *o = alloc<tt__AudioSourceConfigurationOptions>(soap);
    // The reply takes an array of token strings, so even the single token needs an allocated array
    // of one pointer.
    char **t = alloc<char *>(soap);
    if (!o || !t)
        return SOAP_EOM;
    t[0] = soap_strdup(soap, "AudioStream");
    o->__sizeInputTokensAvailable = 1;
    o->InputTokensAvailable = t;
    *out = o;
    return SOAP_OK;
}

int Tr2GetMetadataConfigurationOptions(struct soap *soap, const char *config_token,
                                       tt__MetadataConfigurationOptions **out)
{
    TRACE_ENTRY();
    if (config_token && !strstr(config_token, "metadata"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist. ");
    auto *o = alloc<tt__MetadataConfigurationOptions>(soap);
    auto *f = alloc<tt__PTZStatusFilterOptions>(soap);
    // One block provides the three optional flags handed out below. None is written here, so they
    // read false only as long as alloc returns zeroed memory.
    auto *b = alloc<bool>(soap, 3);
    if (!o || !f || !b)
        return SOAP_EOM;
    f->PanTiltStatusSupported = false;
    f->ZoomStatusSupported = false;
    f->PanTiltPositionSupported = &b[0];
    f->ZoomPositionSupported = &b[1];
    o->PTZStatusFilterOptions = f;
    o->GeoLocation = &b[2];
    *out = o;
    return SOAP_OK;
}

int Tr2GetAudioOutputConfigurationOptions(struct soap *soap, const char *config_token, const char *profile_token,
                                          tt__AudioOutputConfigurationOptions **out)
{
    TRACE_ENTRY();
    if (config_token) {
        const size_t len = strlen(config_token);
        const int d = len ? config_token[len - 1] - '0' : -1;
        // The upper limit of 9 refuses a token that ends in a letter, such as 'A', which would
        // give 17. The camera's configuration count then limits the digit further.
        if (!strstr(config_token, "AudioOutput") || d < 0 || d > 9 || d >= CameraGetConfigNum())
            return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist. ");
    }
    // This is a loose check: any token containing "Profile" passes, and no slot is looked up as
    // the audio encoder options do.
    if (profile_token && !strstr(profile_token, "Profile"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested ProfileToken does not exist. ");
    auto *o = alloc<tt__AudioOutputConfigurationOptions>(soap);
    char **t = alloc<char *>(soap);
    auto *r = alloc<tt__IntRange>(soap);
    if (!o || !t || !r)
        return SOAP_EOM;
    t[0] = soap_strdup(soap, "AudioOutput0");
    o->__sizeOutputTokensAvailable = 1;
    o->OutputTokensAvailable = t;
    r->Min = 0;
    r->Max = 15;
    o->OutputLevelRange = r;
    *out = o;
    return SOAP_OK;
}

// The reply reuses the encoder option type for the decoder. PCMU is the one encoding offered, with
// no bit rates or sample rates listed.
int Tr2GetAudioDecoderConfigurationOptions(struct soap *soap,
                                           struct _tr2__GetAudioDecoderConfigurationOptionsResponse *resp)
{
    TRACE_ENTRY();
    auto *o = alloc<tt__AudioEncoder2ConfigurationOptions>(soap);
    auto *lists = alloc<tt__IntList>(soap, 2);
    if (!o || !lists)
        return SOAP_EOM;
    o->Encoding = soap_strdup(soap, "PCMU");
    o->BitrateList = &lists[0]; // both lists empty
    o->SampleRateList = &lists[1];
    resp->__sizeOptions = 1;
    resp->Options = o;
    return SOAP_OK;
}
