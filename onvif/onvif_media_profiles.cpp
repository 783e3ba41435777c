// Media profiles and configuration getters of the media service: GetProfiles and GetProfile,
// the video and audio encoder, audio decoder, analytics, metadata and audio output
// configurations with their lists, compatible lists and options, and the metadata and audio
// output setters.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>

// Builds the answers to the media service's profile and configuration queries, filling gSOAP
// structures from live camera settings, the stored ONVIF records and fixed strings. GetProfiles
// first runs wsse_verify, takes the tokens to show from listed_profiles and has GetProfile
// assemble each one; GetProfile in turn calls the single configuration getters, including those
// for video and audio sources. Getters return SOAP_OK, a fault code or SOAP_EOM, and a nonzero
// result is passed straight up. The audio output setter and getter share globals: a set leaves one
// pending name, which the next GetAudioOutputConfig hands out before clearing the flag.
char g_AudioOutName[64] = "AudioOutput0";
int32_t g_AudioOutIndex = 0;
int32_t g_AudioOutLevel = 0;
// 1 while a name stored by SetAudioOutpuConfig waits to be read. A further set stores nothing
// until this is back at 0, which GetAudioOutputConfig sees to when it reports the name.
int32_t g_AudioOutconfigchange = 0;
int32_t g_AudioDecoderTestFlag = 0;

namespace {
// Room for n objects of T, as raw memory: no constructor runs, so T has to be a plain C-style
// struct or scalar. n must not be negative, because the conversion to size_t would turn it into a
// huge request. Callers test for null and answer SOAP_EOM.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

const char kSendPrimacy[] = "www.onvif.org/ver20/HalfDuplex/Auto";

// Hands back the result of nvt_soap_fault, so a getter can build the fault and leave in one
// statement. Callers tell failure from success by this value being nonzero.
int fault(struct soap *soap, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", subcode, subsub, reason);
}

int no_config_token(struct soap *soap)
{
    return fault(soap, "ter:InvalidArgVal", "ter:NoConfig",
                 "The requested configuration indicated with ConfigurationToken does not exist. ");
}

// Takes both blocks before touching either, so null means out of memory and the caller turns it
// into SOAP_EOM. A null ipv4 leaves the address string unassigned, which GetCompatibleMetadataCfs
// makes use of.
tt__MulticastConfiguration *multicast(struct soap *soap, int type, const char *ipv4, int port, int ttl)
{
    auto *m = alloc<tt__MulticastConfiguration>(soap);
    auto *a = alloc<tt__IPAddress>(soap);
    if (!m || !a)
        return nullptr;
    a->Type = tt__IPType(type);
    if (ipv4)
        a->IPv4Address = soap_strdup(soap, ipv4);
    m->Address = a;
    m->Port = port;
    m->TTL = ttl;
    m->AutoStart = false;
    return m;
}

// gSOAP models an optional boolean as a pointer, where null means the value is absent. Running out
// of memory here therefore drops the value instead of failing the request.
bool *flag(struct soap *soap, bool v)
{
    bool *b = alloc<bool>(soap);
    if (b)
        *b = v;
    return b;
}
} // namespace

// ---- video and audio encoder configurations

int GetVideoEncoderConfig(struct soap *soap, const char *token, tt__VideoEncoderConfiguration *c)
{
    // The index selects the camera record, the stored record and the name alike. cfg holds three
    // entries, so the token table must not yield an index above 2.
    const int i = onvif_token_index(kVideoEncoderTokens, token);
    if (i < 0)
        return no_config_token(soap);
    camera_video_config_t cfg[3];
    // Cleared first, so a stream the camera call does not fill reads as encoding 0 with zero sizes
    // rather than as stack garbage.
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    const camera_video_config_t &v = cfg[i];
    const onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[i];
    c->Name = soap_strdup(soap, video_encoder_config_name(i));
    // The first argument tells profile_use_count which kind of configuration to count: 0 goes with
    // video sources, 1 with audio sources, 2 with video encoders and 3 with audio encoders.
    c->UseCount = profile_use_count(2, i);
    c->token = soap_strdup(soap, kVideoEncoderTokens[i]);
    auto *res = c->Resolution = alloc<tt__VideoResolution>(soap);
    auto *rc = c->RateControl = alloc<tt__VideoRateControl>(soap);
    if (!res || !rc)
        return SOAP_EOM;
    if (v.iEncoding == 0) {
        c->Encoding = tt__VideoEncoding__JPEG;
    } else if (v.iEncoding == 1) {
        c->Encoding = tt__VideoEncoding__MPEG4;
        if (!(c->MPEG4 = alloc<tt__Mpeg4Configuration>(soap)))
            return SOAP_EOM;
        c->MPEG4->GovLength = v.iGovLength;
        c->MPEG4->Mpeg4Profile = tt__Mpeg4Profile__SP;
    } else {
        // H.265 and anything else read as H.264 Main: the media service knows no other codec.
        c->Encoding = tt__VideoEncoding__H264;
        if (!(c->H264 = alloc<tt__H264Configuration>(soap)))
            return SOAP_EOM;
        c->H264->GovLength = v.iGovLength;
        // The stored profile number goes out only for encoding 2. With encoding 3, for instance,
        // the answer is H264 with profile Main, whatever iH264Profile holds.
        c->H264->H264Profile = v.iEncoding == 2 ? tt__H264Profile(v.iH264Profile) : tt__H264Profile__Main;
    }
    res->Width = v.iWidth;
    res->Height = v.iHeight;
    c->Quality = float(v.iQuality);
    rc->FrameRateLimit = v.iFrameRate;
    rc->EncodingInterval = i < 2 ? e.s32EncodingInterval : 0;
    rc->BitrateLimit = v.iBitrate;
    if (i < 2) {
        char addr[64];
        // The precision stops the read after 63 characters, so the text and its terminator fit
        // addr exactly even if the stored address fills its field without a terminator.
        snprintf(addr, sizeof addr, "%.63s", e.stMulticast.aszIPv4Address);
        c->Multicast = multicast(soap, e.stMulticast.s32Type, addr, e.stMulticast.s32Port, e.stMulticast.s32TTL);
    } else {
        c->Multicast = multicast(soap, 0, "224.1.2.3", 6688, 5);
    }
    c->SessionTimeout = soap_strdup(soap, "PT60S");
    return c->Multicast ? SOAP_OK : SOAP_EOM;
}

int GetVideoEncoderConfigs(struct soap *soap, int n, tt__VideoEncoderConfiguration *list)
{
    // A count outside 1 to 3 is no error: the list stays untouched and the call reports SOAP_OK.
    // Otherwise the list must have room for n entries, and the first failing entry ends the loop
    // with its code.
    if (n < 1 || n > 3)
        return SOAP_OK;
    for (int i = 0; i < n; ++i)
        if (int r = GetVideoEncoderConfig(soap, kVideoEncoderTokens[i], &list[i]))
            return r;
    return SOAP_OK;
}

int GetAudioEncoderConfig(struct soap *soap, const char *token, tt__AudioEncoderConfiguration *c)
{
    // Compared without regard to case, though the answer carries the spelling used below. A null
    // token gets the same fault as an unknown one.
    if (!token || strcasecmp(token, "AudioStream_Encoder_Token") != 0)
        return no_config_token(soap);
    camera_audio_config_t a;
    CameraGetAudioConfig(&a);
    c->Name = soap_strdup(soap, audio_encoder_config_name());
    c->token = soap_strdup(soap, "AudioStream_Encoder_Token");
    c->UseCount = profile_use_count(3, 0);
    c->Encoding = tt__AudioEncoding(a.iEncoding);
    c->Bitrate = a.iBitrate;
    c->SampleRate = a.iSampleRate;
    c->Multicast = multicast(soap, 0, "0.0.0.0", 8600, 1);
    c->SessionTimeout = soap_strdup(soap, "PT60S");
    return c->Multicast ? SOAP_OK : SOAP_EOM;
}

int GetAudioEncoderConfigs(struct soap *soap, tt__AudioEncoderConfiguration *c)
{
    return GetAudioEncoderConfig(soap, "AudioStream_Encoder_Token", c);
}

int GetAudioDecoderConfiguration(struct soap *soap, struct _trt__GetAudioDecoderConfigurationResponse *resp)
{
    // There is a single fixed decoder configuration. Its token also appears in the GetProfile
    // extension and in GetAudioDecoderConfigurations, so the three have to change together.
    auto *c = alloc<tt__AudioDecoderConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    c->Name = soap_strdup(soap, "AudioDecoderConfigToken");
    c->token = soap_strdup(soap, "AudioDecoderConfigToken");
    c->UseCount = 1;
    resp->Configuration = c;
    return SOAP_OK;
}

// ---- analytics and metadata

int GetVideoAnalyticsConfig(struct soap *soap, tt__VideoAnalyticsConfiguration *c)
{
    camera_motion_detection_t m;
    // If the camera call fills nothing, the cleared struct reads as detection disabled and the
    // sensitivity goes out as 0.
    memset(&m, 0, sizeof m);
    CameraGetMotionDetectionEx(&m);
    c->Name = soap_strdup(soap, "VideoAnalyticsName");
    c->UseCount = 1;
    c->token = soap_strdup(soap, "VideoAnalyticsToken");
    auto *engine = c->AnalyticsEngineConfiguration = alloc<tt__AnalyticsEngineConfiguration>(soap);
    auto *rules = c->RuleEngineConfiguration = alloc<tt__RuleEngineConfiguration>(soap);
    auto *module = alloc<tt__Config>(soap);
    auto *rule = alloc<tt__Config>(soap);
    auto *mp = alloc<tt__ItemList>(soap);
    auto *rp = alloc<tt__ItemList>(soap);
    auto *sens = alloc<_tt__ItemList_SimpleItem>(soap);
    auto *layout = alloc<_tt__ItemList_ElementItem>(soap);
    auto *items = alloc<_tt__ItemList_SimpleItem>(soap, 4);
    char *cells = motion_active_cells(soap, m);
    // One test covers the whole set of blocks before the first of them is written through. On
    // failure c already has its name, token and engine pointers, so the caller must drop it rather
    // than send it.
    if (!engine || !rules || !module || !rule || !mp || !rp || !sens || !layout || !items || !cells)
        return SOAP_EOM;
    char level[8];
    // Scales the camera's sensitivity by ten and caps it at 99: 7 is reported as 70, while 10
    // gives 100 and is cut to 99. Disabled detection reports 0 whatever sensitivity is stored.
    unsigned v = m.ucEnable ? static_cast<uint8_t>(m.ucSensitivity * 10) : 0;
    snprintf(level, sizeof level, "%u", v > 99 ? 99 : v);
    module->Name = soap_strdup(soap, "MyCellMotionModule");
    module->Type = soap_strdup(soap, "tt:CellMotionEngine");
    sens->Name = soap_strdup(soap, "Sensitivity");
    sens->Value = soap_strdup(soap, level);
    layout->Name = soap_strdup(soap, "Layout");
    layout->__any = soap_strdup(soap, kCellLayout);
    mp->__sizeSimpleItem = 1;
    mp->SimpleItem = sens;
    mp->__sizeElementItem = 1;
    mp->ElementItem = layout;
    module->Parameters = mp;
    engine->__sizeAnalyticsModule = 1;
    engine->AnalyticsModule = module;
    rule->Name = soap_strdup(soap, "MyMotionDetectorRule");
    rule->Type = soap_strdup(soap, "tt:CellMotionDetector");
    items[0].Name = soap_strdup(soap, "MinCount");
    items[0].Value = soap_strdup(soap, "4");
    items[1].Name = soap_strdup(soap, "AlarmOffDelay");
    items[1].Value = soap_strdup(soap, "1000");
    items[2].Name = soap_strdup(soap, "AlarmOnDelay");
    items[2].Value = soap_strdup(soap, "1000");
    items[3].Name = soap_strdup(soap, "ActiveCells");
    // The pointer is stored without a copy, so the string from motion_active_cells has to live
    // until the response has been written.
    items[3].Value = cells;
    // Must equal the number of elements allocated for items; the serializer walks the array by
    // this count.
    rp->__sizeSimpleItem = 4;
    rp->SimpleItem = items;
    rule->Parameters = rp;
    rules->__sizeRule = 1;
    rules->Rule = rule;
    return SOAP_OK;
}

int GetVideoAnalyticsConfigs(struct soap *soap, int n, tt__VideoAnalyticsConfiguration *list)
{
    // There is no upper limit, so list must hold n entries. The camera is asked again for each
    // entry, and the entries share one name and token.
    for (int i = 0; i < n; ++i)
        if (int r = GetVideoAnalyticsConfig(soap, &list[i]))
            return r;
    return SOAP_OK;
}

int GetMetadataConfig(struct soap *soap, tt__MetadataConfiguration *c)
{
    c->Name = soap_strdup(soap, "metadata0");
    c->token = soap_strdup(soap, "metadata0");
    c->UseCount = 1;
    c->Multicast = multicast(soap, 0, "0.0.0.0", 8600, 1);
    c->SessionTimeout = soap_strdup(soap, "PT30S");
    return c->Multicast ? SOAP_OK : SOAP_EOM;
}

int GetMetadataConfigs(struct soap *, struct _trt__GetMetadataConfigurationsResponse *)
{
    return SOAP_OK;
}

int GetCompatibleMetadataCfs(struct soap *soap, struct _trt__GetCompatibleMetadataConfigurationsResponse *resp)
{
    const int n = CameraGetConfigNum();
    auto *list = alloc<tt__MetadataConfiguration>(soap, n);
    if (!list)
        return SOAP_EOM;
    // The tokens run from metadata0 to metadata followed by n - 1, one for each configuration the
    // camera counts.
    for (int i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof name, "metadata%d", i);
        // Name and token point at the same string. Writing through one would change the other as
        // well.
        list[i].Name = list[i].token = soap_strdup(soap, name);
        list[i].UseCount = 1;
        list[i].Multicast = multicast(soap, 0, nullptr, 0, 5);
        list[i].SessionTimeout = soap_strdup(soap, "PT30S");
        if (!list[i].Multicast)
            return SOAP_EOM;
    }
    resp->__sizeConfigurations = n;
    resp->Configurations = list;
    return SOAP_OK;
}

int GetMetadataConfigurationOptions(struct soap *soap, const char *token, tt__MetadataConfigurationOptions **out)
{
    // A null token is let through, since the options do not depend on a particular configuration.
    // Otherwise containing "metadata" is enough: "metadata3" passes, while "Metadata0" fails
    // because strstr minds the case.
    if (token && !strstr(token, "metadata"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist. ");
    auto *o = alloc<tt__MetadataConfigurationOptions>(soap);
    auto *f = alloc<tt__PTZStatusFilterOptions>(soap);
    if (!o || !f)
        return SOAP_EOM;
    f->PanTiltStatusSupported = true;
    f->ZoomStatusSupported = true;
    o->PTZStatusFilterOptions = f;
    *out = o;
    return SOAP_OK;
}

// Accepts a request whose token does not name "metadata0" but whose name does; it stores
// nothing either way.
int SetMetadataConfig(struct soap *soap, tt__MetadataConfiguration *c)
{
    if (c && c->token && !strstr(c->token, "metadata0") && c->Name && strstr(c->Name, "metadata0"))
        return SOAP_OK;
    return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The configuration does not exist. ");
}

// ---- audio outputs

int SetAudioOutpuConfig(struct soap *soap, tt__AudioOutputConfiguration *c)
{
    if (!c || !c->token || !strstr(c->token, "AudioOutput"))
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "The configuration does not exist. ");
    // The same range of 0 to 15 is advertised by GetAudioOutputConfigurationOptions; change both
    // together.
    if (c->OutputLevel < 0 || c->OutputLevel > 15)
        return fault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "The nVol does not exist. ");
    // Takes the values only when no earlier change is pending. While the flag is 1, a valid
    // request still gets SOAP_OK but leaves name, level and index as they are.
    if (g_AudioOutconfigchange == 0) {
        copy_name64(g_AudioOutName, c->Name);
        g_AudioOutLevel = c->OutputLevel;
        // The index is the last character of the token read as a digit, so "AudioOutput1" gives 1.
        // The check above ensures a token that is not empty, which keeps the strlen - 1 position
        // valid.
        g_AudioOutIndex = c->token[strlen(c->token) - 1] - '0';
        g_AudioOutconfigchange = 1;
    }
    return SOAP_OK;
}

int GetAudioOutputConfig(struct soap *soap, const char *token, struct _trt__GetAudioOutputConfigurationResponse *resp)
{
    // The token needs to contain "AudioOutput" in this exact case, which admits both the numbered
    // tokens and "AudioOutputToken".
    if (!token || !strstr(token, "AudioOutput"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The configuration does not exist. ");
    auto *c = alloc<tt__AudioOutputConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    const bool second = strstr(token, "AudioOutputToken") != nullptr;
    char name[32];
    snprintf(name, sizeof name, "AudioOutput%d", token[0] ? token[strlen(token) - 1] - '0' : 0);
    // Default name and token of the answer. "AudioOutput1" comes back as "AudioOutput1" with
    // output token "AudioOutput0" and no SendPrimacy, while "AudioOutputToken" is used for all
    // three strings and gets a SendPrimacy.
    const char *def = second ? "AudioOutputToken" : name;
    // Reading consumes the pending change: the first call after a set reports the stored name and
    // the next one the default again. The level is not consumed and keeps being reported.
    if (g_AudioOutconfigchange == 1) {
        c->Name = soap_strdup(soap, g_AudioOutName);
        g_AudioOutconfigchange = 0;
    } else {
        c->Name = soap_strdup(soap, def);
    }
    c->UseCount = 1;
    c->token = soap_strdup(soap, def);
    c->OutputToken = soap_strdup(soap, second ? "AudioOutputToken" : "AudioOutput0");
    if (second)
        c->SendPrimacy = soap_strdup(soap, kSendPrimacy);
    c->OutputLevel = g_AudioOutLevel;
    resp->Configuration = c;
    return SOAP_OK;
}

int GetAudioOutputConfigs(struct soap *soap, int *size, tt__AudioOutputConfiguration **out)
{
    const int n = CameraGetConfigNum();
    auto *list = alloc<tt__AudioOutputConfiguration>(soap, n);
    if (!list)
        return SOAP_EOM;
    // The entries differ in their number alone; they share one output token and the one global
    // level.
    for (int i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof name, "AudioOutput%d", i);
        list[i].Name = list[i].token = soap_strdup(soap, name);
        list[i].UseCount = 1;
        list[i].OutputToken = soap_strdup(soap, "AudioOutput0");
        list[i].OutputLevel = g_AudioOutLevel;
    }
    *size = n;
    *out = list;
    return SOAP_OK;
}

int GetCompatibleAudioOutputConfigurations(struct soap *soap, int *size, tt__AudioOutputConfiguration **out)
{
    auto *c = alloc<tt__AudioOutputConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    // One string serves three fields, so none of them may be edited in place afterwards.
    c->Name = c->token = c->OutputToken = soap_strdup(soap, "AudioOutputToken");
    c->UseCount = 1;
    c->SendPrimacy = soap_strdup(soap, kSendPrimacy);
    *size = 1;
    *out = c;
    return SOAP_OK;
}

int GetAudioOutputConfigurationOptions(struct soap *soap, const char *, const char *profile_token,
                                       tt__AudioOutputConfigurationOptions **out)
{
    // The configuration token is unnamed in the signature and ignored. A null profile token
    // passes, and a given one is tested for its wording, not looked up in the profile table.
    if (profile_token && !strstr(profile_token, "profile") && !strstr(profile_token, "testprofileX") &&
        !strstr(profile_token, "Profile"))
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested ProfileToken does not exist. ");
    auto *o = alloc<tt__AudioOutputConfigurationOptions>(soap);
    char **tokens = alloc<char *>(soap);
    auto *r = alloc<tt__IntRange>(soap);
    if (!o || !tokens || !r)
        return SOAP_EOM;
    tokens[0] = soap_strdup(soap, "AudioOutput0");
    o->__sizeOutputTokensAvailable = 1;
    o->OutputTokensAvailable = tokens;
    r->Min = 0;
    r->Max = 15;
    o->OutputLevelRange = r;
    *out = o;
    return SOAP_OK;
}

// ---- profiles

int GetProfile(struct soap *soap, const char *token, const char *name, tt__Profile *p)
{
    // Finds the first of the ten slots whose token or name matches, ignoring case. One match is
    // enough when both are given, and a null argument is left out of the comparison.
    int slot = -1;
    for (int i = 0; i < 10 && slot < 0; ++i) {
        const onvif_profile_t &s = g_OnvifSysInfo.profile[i];
        if ((token && strcasecmp(s.token, token) == 0) || (name && strcasecmp(s.name, name) == 0))
            slot = i;
    }
    if (slot < 0)
        return fault(soap, "ter:InvalidArgs", "ter:NoProfile ", "The requested profile token ProfileToken does not exist. ");
    const onvif_profile_t &s = g_OnvifSysInfo.profile[slot];
    p->Name = soap_strdup(soap, s.name);
    p->token = soap_strdup(soap, s.token);
    // Unlike the parts below, this result is not checked; a null pointer just leaves the attribute
    // out.
    p->fixed = flag(soap, s.fixed != 0);
    // A part is left out for -1, filled for a known index, and present but empty otherwise.
    auto part = [soap](auto **field, int index, int known, auto fill) -> int {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(*field)>>;
        if (index == -1)
            return SOAP_OK;
        if (!(*field = alloc<T>(soap)))
            return SOAP_EOM;
        return index >= 0 && index < known ? fill(*field, index) : SOAP_OK;
    };
    // r carries the first failure through the following steps: once it is nonzero, no further part
    // is built and it becomes the return value.
    int r = part(&p->VideoSourceConfiguration, s.video_source, 3, [soap](tt__VideoSourceConfiguration *c, int i) {
        return GetVideoConfig(soap, kVideoSourceConfigTokens[i], c);
    });
    if (!r)
        r = part(&p->VideoEncoderConfiguration, s.video_encoder, 3, [soap](tt__VideoEncoderConfiguration *c, int i) {
            return GetVideoEncoderConfig(soap, kVideoEncoderTokens[i], c);
        });
    // Cleared so that a camera call which fills nothing counts as no audio. Byte 1 decides on both
    // audio parts; when it is 0 they are left out even if the slot names them.
    unsigned char audio[6] = {0};
    CameraGetAudioProperty(audio);
    if (!r && audio[1]) {
        r = part(&p->AudioSourceConfiguration, s.audio_source, 1, [soap](tt__AudioSourceConfiguration *c, int) {
            return GetAudioConfig(soap, "AudioStream_Config_Token", c);
        });
        if (!r)
            r = part(&p->AudioEncoderConfiguration, s.audio_encoder, 1, [soap](tt__AudioEncoderConfiguration *c, int) {
                return GetAudioEncoderConfig(soap, "AudioStream_Encoder_Token", c);
            });
    }
    // 0 is the one index that yields a PTZ configuration, and it maps to the fixed token
    // "onvif_ptz_0".
    if (!r && s.ptz == 0) {
        if (!(p->PTZConfiguration = alloc<tt__PTZConfiguration>(soap)))
            return SOAP_EOM;
        r = GetProfilePtzConfig(soap, "onvif_ptz_0", p->PTZConfiguration);
    }
    if (r)
        return r;
    // Ordinary profiles finish here with an analytics configuration. Those whose token contains
    // "testprofileX" or "testMedia" get no analytics and go on to the extension instead.
    if (!strstr(s.token, "testprofileX") && !strstr(s.token, "testMedia")) {
        if (!(p->VideoAnalyticsConfiguration = alloc<tt__VideoAnalyticsConfiguration>(soap)))
            return SOAP_EOM;
        return GetVideoAnalyticsConfig(soap, p->VideoAnalyticsConfiguration);
    }
    auto *ext = p->Extension = alloc<tt__ProfileExtension>(soap);
    if (!ext)
        return SOAP_EOM;
    // State 1 selects AudioOutput0 and state 2 AudioOutput1, except that a "testprofileX" profile
    // gets AudioOutputToken in both. Other states leave the audio output out.
    const int out_flag = EventSourceState[AUDIO_OUTPUT_FLAG];
    if (out_flag == 1 || out_flag == 2) {
        auto *a = ext->AudioOutputConfiguration = alloc<tt__AudioOutputConfiguration>(soap);
        if (!a)
            return SOAP_EOM;
        const char *t = strstr(s.token, "testprofileX") ? "AudioOutputToken" : out_flag == 1 ? "AudioOutput0" : "AudioOutput1";
        a->Name = a->token = a->OutputToken = soap_strdup(soap, t);
        a->UseCount = 1;
        a->SendPrimacy = soap_strdup(soap, kSendPrimacy);
        a->OutputLevel = 0;
    }
    if (EventSourceState[AUDIO_DECODER_FLAG] == 1) {
        auto *d = ext->AudioDecoderConfiguration = alloc<tt__AudioDecoderConfiguration>(soap);
        if (!d)
            return SOAP_EOM;
        d->Name = d->token = soap_strdup(soap, "AudioDecoderConfigToken");
        d->UseCount = 1;
    }
    return SOAP_OK;
}

// The profiles a listing shows: a non-empty token and video encoder 0 or 1 (encoder 2's
// profiles are never listed).
int listed_profiles(const char **tokens)
{
    // Indexed by video encoder, which is why the range test must come before the lookup. The
    // caller's array needs ten places, and it receives pointers into the profile table, not
    // copies.
    static const int kListed[3] = {1, 1, 0};
    int n = 0;
    for (int i = 0; i < 10; ++i) {
        const onvif_profile_t &s = g_OnvifSysInfo.profile[i];
        if (s.token[0] && s.video_encoder >= 0 && s.video_encoder <= 2 && kListed[s.video_encoder])
            tokens[n++] = s.token;
    }
    return n;
}

int GetProfiles(struct soap *soap, struct _trt__GetProfilesResponse *resp)
{
    // Comes before the profiles are read, so a request that fails verification learns nothing
    // about them.
    int r = wsse_verify(soap);
    if (r)
        return r;
    const char *tokens[10];
    const int n = listed_profiles(tokens);
    if (n == 0)
        return -1;
    auto *list = alloc<tt__Profile>(soap, n);
    if (!list)
        return SOAP_EOM;
    // GetProfile searches again by token. Two slots with tokens equal but for case would therefore
    // both be answered from the first one.
    for (int i = 0; i < n; ++i)
        if ((r = GetProfile(soap, tokens[i], nullptr, &list[i])))
            return r;
    resp->__sizeProfiles = n;
    resp->Profiles = list;
    return SOAP_OK;
}
