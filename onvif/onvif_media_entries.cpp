// Entries of the media, media2, PTZ-configuration, imaging-query, analytics and device IO
// operations declared in onvif_service.h: the entry layer's common steps (log line,
// UsernameToken check unless open, Security element removed), the responses the entry
// prepares, then the implementation.
#include "dbgout.h"
#include "onvif_file_mng.h"
#include "onvif_common.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>

namespace {
// Takes room for n elements from the soap context. No constructor runs, so the callers rely on the
// memory arriving zeroed: a field that is not filled later reads as 0 or null. The result can be
// null and has to be tested, and n must not be negative.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

// Log line and authentication of a forwarded entry; non-zero ends the entry with that result.
int begin(struct soap *soap, int line, const char *fn, bool open = false)
{
    // The log line is written before the check, so a request that fails authentication still
    // leaves a trace.
    onvif_entry_line(line, fn);
    // With open set, the request passes without a UsernameToken; __tmd__GetServiceCapabilities is
    // the one entry here that asks for this.
    return onvif_entry_auth(soap, open);
}

// A prepared single element: allocated zeroed, linked into the response, then filled.
template <class T, class F> int single(struct soap *soap, T **slot, F fill)
{
    // If the allocation fails, the slot in the response is left as it was and the entry ends with
    // SOAP_EOM. Otherwise the element is linked before it is filled, and the result of fill
    // becomes the result of the whole entry.
    T *e = alloc<T>(soap);
    if (!e)
        return SOAP_EOM;
    *slot = e;
    return fill(e);
}

// A prepared list of n zeroed elements.
template <class T, class F> int list(struct soap *soap, int n, int *size, T **slot, F fill)
{
    // Size and pointer are set together and only after the allocation has succeeded, so the
    // response never announces elements it does not have. Fill receives the same n that was
    // allocated and must not write beyond it.
    T *e = alloc<T>(soap, n);
    if (!e)
        return SOAP_EOM;
    *size = n;
    *slot = e;
    return fill(n, e);
}

// Reads the second byte of the property record. CameraGetAudioProperty writes that byte alone, so
// the array is zeroed first to give the other five a defined value. As long as it writes a
// constant 1, this function is true and the two audio encoder option entries never take their
// not_supported branch.
bool audio_enabled()
{
    unsigned char prop[6] = {0};
    CameraGetAudioProperty(prop);
    return prop[1] != 0;
}

// Builds the fault in the soap context and returns its code, so an entry can end with a plain
// return of this call.
int not_supported(struct soap *soap)
{
    return soap_receiver_fault_subcode(soap, "ter:ActionNotSupported", "Optional Action Not Implemented ",
                                       "The requested action is optional and is not implemented by the device.");
}
} // namespace

// A macro rather than a function, because __LINE__ and __func__ must be those of the entry and
// because the return has to leave the entry itself. It expects a variable named soap in scope.
// __VA_OPT__ adds the comma only when an argument is given: BEGIN() leaves open at false,
// BEGIN(true) sets it. The do-while makes it behave as one statement.
#define BEGIN(...)                                                                                                     \
    do {                                                                                                               \
        if (int r_ = begin(soap, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__))                                       \
            return r_;                                                                                                 \
    } while (0)

// ---- media: sources and profiles

int __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *, struct _trt__GetVideoSourcesResponse *resp)
{
    BEGIN();
    // The whole response goes to the implementation, which sets up its own list. Entries that use
    // single or list instead hand over elements already allocated.
    return GetVideoSources(soap, resp);
}

int __trt__GetAudioSources(struct soap *soap, struct _trt__GetAudioSources *, struct _trt__GetAudioSourcesResponse *resp)
{
    BEGIN();
    // This entry logs twice. The second line comes after BEGIN, so it appears only for requests
    // that passed authentication.
    onvif_entry_second_line(__LINE__, __func__);
    return GetAudioSources(soap, resp);
}

int __trt__GetAudioOutputs(struct soap *soap, struct _trt__GetAudioOutputs *, struct _trt__GetAudioOutputsResponse *resp)
{
    BEGIN();
    return GetAudioOutputs(soap, resp);
}

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *, struct _trt__GetProfilesResponse *resp)
{
    // BEGIN is not used here since it would run the authentication a second time, ahead of the
    // check inside GetProfiles. Only its log line is repeated by hand.
    onvif_entry_line(__LINE__, __func__);
    return GetProfiles(soap, resp); // checks the UsernameToken itself
}

int __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *req, struct _trt__GetProfileResponse *resp)
{
    BEGIN();
    // The lambda captures by reference, which works because single calls it before returning; req
    // and soap are still alive then. The same holds for the other lambdas passed to single and
    // list.
    return single(soap, &resp->Profile, [&](tt__Profile *p) { return GetProfile(soap, req->ProfileToken, nullptr, p); });
}

int __trt__CreateProfile(struct soap *soap, struct _trt__CreateProfile *req, struct _trt__CreateProfileResponse *resp)
{
    BEGIN();
    // Three outcomes are told apart: ONVIF_NOT_SAVED ends the entry with that fault, any other
    // failure is only traced, and success goes on. The last two give the client the same answer.
    const int r = CreateProfile(soap, req->Name, req->Token);
    // A profile that could not be saved is not there: that fault is answered.
    if (r == ONVIF_NOT_SAVED)
        return r;
    if (r != SOAP_OK)
        TRACE_T("create profile failed\n");
    // The answer names the requested profile whatever else happened: that fault is not sent.
    soap->error = SOAP_OK;
    // The answer is built from the request, not read back from the stored profile. Only name and
    // token are filled; the configuration pointers stay null.
    auto *p = alloc<tt__Profile>(soap);
    if (!p)
        return SOAP_EOM;
    p->Name = soap_strdup(soap, req->Name);
    // Without a token in the request the name takes its place: a profile named Door with no token
    // is answered with the token Door. CreateProfile gets the original null token and has to apply
    // the same fallback for later lookups to match.
    p->token = soap_strdup(soap, req->Token ? req->Token : req->Name);
    resp->Profile = p;
    return SOAP_OK;
}

// The response type has no use here, as with the other entries that only change something: the
// returned code alone tells the client whether it worked.
int __trt__DeleteProfile(struct soap *soap, struct _trt__DeleteProfile *req, struct _trt__DeleteProfileResponse *)
{
    BEGIN();
    return DeleteProfile(soap, req->ProfileToken);
}

// Generates one entry per configuration kind. Kind is pasted into the function name and both
// message types, so it must be spelled as in the generated SOAP header: PTZ yields
// __trt__AddPTZConfiguration. The implementation's own name is free and is therefore passed
// separately.
#define ADD_ENTRY(Kind, impl)                                                                                          \
    int __trt__Add##Kind##Configuration(struct soap *soap, struct _trt__Add##Kind##Configuration *req,                 \
                                        struct _trt__Add##Kind##ConfigurationResponse *)                               \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        return impl(soap, req->ProfileToken, req->ConfigurationToken);                                                 \
    }
// The counterpart for removal. No configuration token is passed on, so the profile token and the
// choice of implementation together decide what is removed.
#define REMOVE_ENTRY(Kind, impl)                                                                                       \
    int __trt__Remove##Kind##Configuration(struct soap *soap, struct _trt__Remove##Kind##Configuration *req,           \
                                           struct _trt__Remove##Kind##ConfigurationResponse *)                         \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        return impl(soap, req->ProfileToken);                                                                          \
    }
// __LINE__ inside a macro is the line of its use, so each of these entries logs a line number of
// its own, along with its generated function name.
ADD_ENTRY(VideoSource, AddVideoSrcToProfile)
ADD_ENTRY(VideoEncoder, AddVideoEncToProfile)
ADD_ENTRY(AudioSource, AddAudioSrcToProfile)
ADD_ENTRY(AudioEncoder, AddAudioEncToProfile)
ADD_ENTRY(PTZ, AddPtzToProfile)
ADD_ENTRY(VideoAnalytics, AddVideoAnalyticsToProfile)
ADD_ENTRY(Metadata, AddMetadataToProfile)
REMOVE_ENTRY(VideoSource, RemoveVideoSrcFromProfile)
REMOVE_ENTRY(VideoEncoder, RemoveVideoEncFromProfile)
REMOVE_ENTRY(AudioSource, RemoveAudioSrcFromProfile)
REMOVE_ENTRY(AudioEncoder, RemoveAudioEncFromProfile)
REMOVE_ENTRY(PTZ, RemovePtzFromProfile)
REMOVE_ENTRY(Metadata, RemoveMetadataFromProfile)

int __trt__AddAudioOutputConfiguration(struct soap *soap, struct _trt__AddAudioOutputConfiguration *req,
                                       struct _trt__AddAudioOutputConfigurationResponse *)
{
    BEGIN();
    // Only the configuration token is handed over. The profile token is not, and without the soap
    // context the implementation can answer with no more than a result code.
    return AddAudioOutputConfiguration(req->ConfigurationToken);
}
int __trt__RemoveAudioOutputConfiguration(struct soap *soap, struct _trt__RemoveAudioOutputConfiguration *,
                                          struct _trt__RemoveAudioOutputConfigurationResponse *)
{
    BEGIN();
    // Nothing from the request is passed, so the outcome cannot depend on the profile named in it.
    // The two audio decoder entries that follow work the same way.
    return RemoveAudioOutputConfiguration();
}
int __trt__AddAudioDecoderConfiguration(struct soap *soap, struct _trt__AddAudioDecoderConfiguration *,
                                        struct _trt__AddAudioDecoderConfigurationResponse *)
{
    BEGIN();
    return AddAudioDecoderConfiguration();
}
int __trt__RemoveAudioDecoderConfiguration(struct soap *soap, struct _trt__RemoveAudioDecoderConfiguration *,
                                           struct _trt__RemoveAudioDecoderConfigurationResponse *)
{
    BEGIN();
    return RemoveAudioDecoderConfiguration();
}

// ---- media: configurations

#define LIST_ENTRY(Op, T, n, call)                                                                                     \
    int __trt__##Op(struct soap *soap, struct _trt__##Op *, struct _trt__##Op##Response *resp)                         \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        return list(soap, n, &resp->__sizeConfigurations, &resp->Configurations, [&](int count, T *e) {                \
            (void)count;                                                                                               \
            return call;                                                                                               \
        });                                                                                                            \
    }
// The last macro argument is an expression pasted into a lambda, so it may use the names soap,
// count and e that the macro provides. The number before it is the count of elements prepared and
// announced: 2 for the video encoders gives two zeroed elements and a size of 2. The request is
// not available to it, so the Compatible variants answer just like the plain ones, whatever
// profile was asked for.
LIST_ENTRY(GetVideoSourceConfigurations, tt__VideoSourceConfiguration, 1, GetVideoConfigs(soap, count, e))
LIST_ENTRY(GetCompatibleVideoSourceConfigurations, tt__VideoSourceConfiguration, 1, GetVideoConfigs(soap, count, e))
LIST_ENTRY(GetVideoEncoderConfigurations, tt__VideoEncoderConfiguration, 2, GetVideoEncoderConfigs(soap, count, e))
LIST_ENTRY(GetCompatibleVideoEncoderConfigurations, tt__VideoEncoderConfiguration, 2,
           GetVideoEncoderConfigs(soap, count, e))
LIST_ENTRY(GetAudioSourceConfigurations, tt__AudioSourceConfiguration, 1, GetAudioConfigs(soap, count, e))
LIST_ENTRY(GetCompatibleAudioSourceConfigurations, tt__AudioSourceConfiguration, 1, GetAudioConfigs(soap, count, e))
LIST_ENTRY(GetAudioEncoderConfigurations, tt__AudioEncoderConfiguration, 1, GetAudioEncoderConfigs(soap, e))
LIST_ENTRY(GetCompatibleAudioEncoderConfigurations, tt__AudioEncoderConfiguration, 1, GetAudioEncoderConfigs(soap, e))
LIST_ENTRY(GetVideoAnalyticsConfigurations, tt__VideoAnalyticsConfiguration, 2,
           GetVideoAnalyticsConfigs(soap, count, e))

int __trt__GetCompatibleVideoAnalyticsConfigurations(struct soap *soap,
                                                     struct _trt__GetCompatibleVideoAnalyticsConfigurations *,
                                                     struct _trt__GetCompatibleVideoAnalyticsConfigurationsResponse *resp)
{
    if (int r = onvif_entry_auth(soap, false)) // this entry writes no log line
        return r;
    // Written out by hand because LIST_ENTRY would bring in the log line through BEGIN. The two
    // prepared elements match the count used by GetVideoAnalyticsConfigurations above.
    return list(soap, 2, &resp->__sizeConfigurations, &resp->Configurations,
                [&](int n, tt__VideoAnalyticsConfiguration *e) { return GetVideoAnalyticsConfigs(soap, n, e); });
}

// Like LIST_ENTRY, but for one element linked to resp->Configuration, and with req available to
// the pasted call. The cast to void keeps the compiler quiet for the calls that do not look at the
// request.
#define SINGLE_ENTRY(Op, T, call)                                                                                      \
    int __trt__##Op(struct soap *soap, struct _trt__##Op *req, struct _trt__##Op##Response *resp)                      \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        (void)req;                                                                                                     \
        return single(soap, &resp->Configuration, [&](T *e) { return call; });                                         \
    }
// Where a call takes the ConfigurationToken, the implementation decides whether that token exists,
// and its fault is returned unchanged. The analytics and metadata calls take no token, so they
// give the same configuration for whatever token was sent.
SINGLE_ENTRY(GetVideoSourceConfiguration, tt__VideoSourceConfiguration, GetVideoConfig(soap, req->ConfigurationToken, e))
SINGLE_ENTRY(GetVideoEncoderConfiguration, tt__VideoEncoderConfiguration,
             GetVideoEncoderConfig(soap, req->ConfigurationToken, e))
SINGLE_ENTRY(GetAudioSourceConfiguration, tt__AudioSourceConfiguration, GetAudioConfig(soap, req->ConfigurationToken, e))
SINGLE_ENTRY(GetAudioEncoderConfiguration, tt__AudioEncoderConfiguration,
             GetAudioEncoderConfig(soap, req->ConfigurationToken, e))
SINGLE_ENTRY(GetVideoAnalyticsConfiguration, tt__VideoAnalyticsConfiguration, GetVideoAnalyticsConfig(soap, e))
SINGLE_ENTRY(GetMetadataConfiguration, tt__MetadataConfiguration, GetMetadataConfig(soap, e))

int __trt__GetMetadataConfigurations(struct soap *soap, struct _trt__GetMetadataConfigurations *,
                                     struct _trt__GetMetadataConfigurationsResponse *resp)
{
    BEGIN();
    // No list is prepared here: size and elements are both left to the implementation, which
    // receives the whole response.
    return GetMetadataConfigs(soap, resp);
}

int __trt__GetCompatibleMetadataConfigurations(struct soap *soap, struct _trt__GetCompatibleMetadataConfigurations *,
                                               struct _trt__GetCompatibleMetadataConfigurationsResponse *resp)
{
    BEGIN();
    // Goes to a different implementation than the plain metadata list above, so a change to one of
    // the two answers does not carry over to the other.
    return GetCompatibleMetadataCfs(soap, resp);
}

int __trt__GetAudioDecoderConfigurations(struct soap *soap, struct _trt__GetAudioDecoderConfigurations *req,
                                         struct _trt__GetAudioDecoderConfigurationsResponse *resp)
{
    BEGIN();
    // The addresses of the size and of the list pointer are passed, so the implementation
    // allocates the list and must set both fields to agree.
    return GetAudioDecoderConfigurations(soap, req, &resp->__sizeConfigurations, &resp->Configurations);
}

int __trt__GetCompatibleAudioDecoderConfigurations(struct soap *soap,
                                                   struct _trt__GetCompatibleAudioDecoderConfigurations *req,
                                                   struct _trt__GetCompatibleAudioDecoderConfigurationsResponse *resp)
{
    BEGIN();
    return GetCompatibleAudioDecoderConfigurations(soap, req, &resp->__sizeConfigurations, &resp->Configurations);
}

int __trt__GetAudioDecoderConfiguration(struct soap *soap, struct _trt__GetAudioDecoderConfiguration *,
                                        struct _trt__GetAudioDecoderConfigurationResponse *resp)
{
    BEGIN();
    // The token in the request is not looked at; the implementation sees only the response it has
    // to fill.
    return GetAudioDecoderConfiguration(soap, resp);
}

int __trt__GetAudioOutputConfiguration(struct soap *soap, struct _trt__GetAudioOutputConfiguration *req,
                                       struct _trt__GetAudioOutputConfigurationResponse *resp)
{
    BEGIN();
    // Here the token is passed along with the whole response, so checking the token and allocating
    // the configuration both fall to GetAudioOutputConfig.
    return GetAudioOutputConfig(soap, req->ConfigurationToken, resp);
}

int __trt__GetAudioOutputConfigurations(struct soap *soap, struct _trt__GetAudioOutputConfigurations *,
                                        struct _trt__GetAudioOutputConfigurationsResponse *resp)
{
    BEGIN();
    return GetAudioOutputConfigs(soap, &resp->__sizeConfigurations, &resp->Configurations);
}

int __trt__GetCompatibleAudioOutputConfigurations(struct soap *soap,
                                                  struct _trt__GetCompatibleAudioOutputConfigurations *,
                                                  struct _trt__GetCompatibleAudioOutputConfigurationsResponse *resp)
{
    BEGIN();
    // The profile token of the request is not passed on, so the answer is the same for every
    // profile.
    return GetCompatibleAudioOutputConfigurations(soap, &resp->__sizeConfigurations, &resp->Configurations);
}

int __trt__SetVideoSourceConfiguration(struct soap *soap, struct _trt__SetVideoSourceConfiguration *req,
                                       struct _trt__SetVideoSourceConfigurationResponse *)
{
    BEGIN();
    // The complete request is passed, so the implementation can read the other fields beside the
    // configuration itself. The audio source and audio encoder setters below do the same.
    return SetVideoConfig(soap, req);
}

int __trt__SetAudioSourceConfiguration(struct soap *soap, struct _trt__SetAudioSourceConfiguration *req,
                                       struct _trt__SetAudioSourceConfigurationResponse *)
{
    BEGIN();
    return SetAudioConfig(soap, req);
}

int __trt__SetAudioEncoderConfiguration(struct soap *soap, struct _trt__SetAudioEncoderConfiguration *req,
                                        struct _trt__SetAudioEncoderConfigurationResponse *)
{
    BEGIN();
    return SetAudioEncoderConfig(soap, req);
}

int __trt__SetVideoAnalyticsConfiguration(struct soap *soap, struct _trt__SetVideoAnalyticsConfiguration *req,
                                          struct _trt__SetVideoAnalyticsConfigurationResponse *)
{
    if (int r = onvif_entry_auth(soap, false)) // this entry writes no log line
        return r;
    // Authentication is called directly instead of through BEGIN, since BEGIN would also log; the
    // check itself is the same as in the other setters.
    return SetVideoAnalyticsConfiguration(soap, req);
}

int __trt__SetMetadataConfiguration(struct soap *soap, struct _trt__SetMetadataConfiguration *req,
                                    struct _trt__SetMetadataConfigurationResponse *)
{
    BEGIN();
    // Only the configuration is passed on, so other fields of the request have no effect. The
    // audio output setter below works in the same way.
    return SetMetadataConfig(soap, req->Configuration);
}

int __trt__SetAudioOutputConfiguration(struct soap *soap, struct _trt__SetAudioOutputConfiguration *req,
                                       struct _trt__SetAudioOutputConfigurationResponse *)
{
    BEGIN();
    return SetAudioOutpuConfig(soap, req->Configuration);
}

// ---- media: option sets

#define OPTIONS_ENTRY(Op, call)                                                                                        \
    int __trt__##Op(struct soap *soap, struct _trt__##Op *req, struct _trt__##Op##Response *resp)                      \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        return call(soap, req->ConfigurationToken, req->ProfileToken, &resp->Options);                                 \
    }
// All four implementations must share one parameter order: configuration token first, profile
// token second, then the address of the Options pointer. Nothing is allocated beforehand, so the
// implementation has to create the option set. If both tokens have the same type, swapping them
// would still compile.
OPTIONS_ENTRY(GetVideoEncoderConfigurationOptions, GetVideoEncoderConfigOptions)
OPTIONS_ENTRY(GetVideoSourceConfigurationOptions, GetVideoConfigOptions)
OPTIONS_ENTRY(GetAudioSourceConfigurationOptions, GetAudioConfigOptions)
OPTIONS_ENTRY(GetAudioOutputConfigurationOptions, GetAudioOutputConfigurationOptions)

int __trt__GetAudioEncoderConfigurationOptions(struct soap *soap, struct _trt__GetAudioEncoderConfigurationOptions *req,
                                               struct _trt__GetAudioEncoderConfigurationOptionsResponse *resp)
{
    BEGIN();
    // The test follows BEGIN, so a client that is not authenticated gets the authentication result
    // and learns nothing about the audio state.
    if (!audio_enabled())
        return not_supported(soap);
    return GetAudioEncoderOptions(soap, req->ConfigurationToken, req->ProfileToken, &resp->Options);
}

int __trt__GetMetadataConfigurationOptions(struct soap *soap, struct _trt__GetMetadataConfigurationOptions *req,
                                           struct _trt__GetMetadataConfigurationOptionsResponse *resp)
{
    BEGIN();
    // The profile token is not passed, so these options depend on the configuration token at most.
    return GetMetadataConfigurationOptions(soap, req->ConfigurationToken, &resp->Options);
}

// ---- PTZ configurations

int __tptz__GetConfigurations(struct soap *soap, struct _tptz__GetConfigurations *req,
                              struct _tptz__GetConfigurationsResponse *resp)
{
    BEGIN();
    return GetPtzConfigs(soap, req, &resp->__sizePTZConfiguration, &resp->PTZConfiguration);
}

int __tptz__GetCompatibleConfigurations(struct soap *soap, struct _tptz__GetCompatibleConfigurations *req,
                                        struct _tptz__GetCompatibleConfigurationsResponse *resp)
{
    BEGIN();
    // The same implementation serves GetConfigurations and GetCompatibleConfigurations. The two
    // request types differ, so its request parameter has to accept both; keep that in mind when
    // changing its signature.
    return GetPtzConfigs(soap, req, &resp->__sizePTZConfiguration, &resp->PTZConfiguration);
}

int __tptz__GetConfiguration(struct soap *soap, struct _tptz__GetConfiguration *req,
                             struct _tptz__GetConfigurationResponse *resp)
{
    BEGIN();
    // One zeroed configuration is prepared and linked first; GetPtzConfig then looks up the token
    // and fills it. If it returns a fault, that code ends the entry.
    return single(soap, &resp->PTZConfiguration,
                  [&](tt__PTZConfiguration *c) { return GetPtzConfig(soap, req->PTZConfigurationToken, c); });
}

int __tptz__GetConfigurationOptions(struct soap *soap, struct _tptz__GetConfigurationOptions *req,
                                    struct _tptz__GetConfigurationOptionsResponse *resp)
{
    BEGIN();
    // Follows the pattern of the configuration query above, with the option set as the prepared
    // element.
    return single(soap, &resp->PTZConfigurationOptions, [&](tt__PTZConfigurationOptions *o) {
        return GetPtzConfigOptions(soap, req->ConfigurationToken, o);
    });
}

int __tptz__SetConfiguration(struct soap *soap, struct _tptz__SetConfiguration *req,
                             struct _tptz__SetConfigurationResponse *)
{
    BEGIN();
    return SetPtzConfig(soap, req);
}

// ---- imaging

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *req,
                               struct _timg__GetImagingSettingsResponse *resp)
{
    BEGIN();
    // The implementation gets the address of the pointer, not an element, so it allocates the
    // settings itself once it has looked at the source token.
    return GetImagingSettings(soap, req->VideoSourceToken, &resp->ImagingSettings);
}

int __timg__GetMoveOptions(struct soap *soap, struct _timg__GetMoveOptions *req, struct _timg__GetMoveOptionsResponse *resp)
{
    BEGIN();
    // As with the imaging settings, the option set is created by the implementation and not
    // prepared here.
    return ImgGetMoveOptions(soap, req->VideoSourceToken, &resp->MoveOptions);
}

// ---- analytics and device IO

int __tan__GetRules(struct soap *soap, struct _tan__GetRules *req, struct _tan__GetRulesResponse *resp)
{
    BEGIN();
    return GetRules(soap, req, resp);
}

int __tan__GetAnalyticsModules(struct soap *soap, struct _tan__GetAnalyticsModules *,
                               struct _tan__GetAnalyticsModulesResponse *resp)
{
    BEGIN();
    // One module is announced in every answer. The request is not looked at, so the configuration
    // token in it makes no difference.
    return list(soap, 1, &resp->__sizeAnalyticsModule, &resp->AnalyticsModule,
                [&](int, tt__Config *m) { return GetAnalyticsModules(soap, m); });
}

int __tan__ModifyRules(struct soap *soap, struct _tan__ModifyRules *req, struct _tan__ModifyRulesResponse *)
{
    BEGIN();
    // Request and soap context are all the implementation gets; the rule changes are read from the
    // request, and the returned code is the whole answer. ModifyAnalyticsModules below follows the
    // same scheme.
    return ModifyRules(soap, req);
}

int __tan__ModifyAnalyticsModules(struct soap *soap, struct _tan__ModifyAnalyticsModules *req,
                                  struct _tan__ModifyAnalyticsModulesResponse *)
{
    BEGIN();
    return ModifyAnalyticsModules(soap, req);
}

int __tmd__GetServiceCapabilities(struct soap *soap, struct _tmd__GetServiceCapabilities *,
                                  struct _tmd__GetServiceCapabilitiesResponse *resp)
{
    // The true argument opens this entry, so a client can ask for the capabilities before it has
    // any credentials.
    BEGIN(true);
    return single(soap, &resp->Capabilities, [&](tmd__Capabilities *c) { return TmdGetServiceCapabilities(soap, c); });
}

int __tmd__GetVideoSources(struct soap *soap, struct _tmd__GetVideoSources *, struct _tmd__GetVideoSourcesResponse *resp)
{
    BEGIN();
    // Device IO has its own message types for video sources, hence a separate implementation from
    // the media GetVideoSources above.
    return TmdGetVideoSources(soap, resp);
}

// ---- media2

int __tr2__CreateProfile(struct soap *soap, struct _tr2__CreateProfile *req, struct _tr2__CreateProfileResponse *resp)
{
    BEGIN();
    // Only ONVIF_NOT_SAVED is singled out; any other result is dropped without a trace line, where
    // the media CreateProfile entry writes one.
    if (Tr2CreateProfile(soap, req) == ONVIF_NOT_SAVED)
        return ONVIF_NOT_SAVED; // a profile that could not be saved is not there
    soap->error = SOAP_OK; // answered with the requested name whatever else happened
    // The requested name is returned as the token. Clients send it back in later media2 requests,
    // so Tr2CreateProfile has to store the profile under that same token.
    resp->Token = soap_strdup(soap, req->Name);
    return SOAP_OK;
}

int __tr2__DeleteProfile(struct soap *soap, struct _tr2__DeleteProfile *req, struct _tr2__DeleteProfileResponse *)
{
    BEGIN();
    // The media2 request calls this field Token, where the media one says ProfileToken.
    return Tr2DeleteProfile(soap, req->Token);
}

int __tr2__GetProfiles(struct soap *soap, struct _tr2__GetProfiles *req, struct _tr2__GetProfilesResponse *resp)
{
    BEGIN();
    return Tr2GetProfiles(soap, req, resp);
}

int __tr2__AddConfiguration(struct soap *soap, struct _tr2__AddConfiguration *req, struct _tr2__AddConfigurationResponse *)
{
    BEGIN();
    // The implementation reads profile token and configurations from the request itself, so one
    // entry covers what the media service splits into one operation per kind. Removal below is
    // built the same way.
    return Tr2AddConfiguration(soap, req);
}

int __tr2__RemoveConfiguration(struct soap *soap, struct _tr2__RemoveConfiguration *req,
                               struct _tr2__RemoveConfigurationResponse *)
{
    BEGIN();
    return Tr2RemoveConfiguration(soap, req);
}

int __tr2__GetVideoSourceConfigurations(struct soap *soap, struct _tr2__GetVideoSourceConfigurations *req,
                                        struct _tr2__GetVideoSourceConfigurationsResponse *resp)
{
    BEGIN();
    // A missing token asks for the whole list and passes. A token that is present must contain the
    // text Token, in this spelling; an empty one does not and gets the fault. The token only gates
    // the request: GetVideoConfigs is not given it, so each accepted request gets the same single
    // configuration.
    if (req->ConfigurationToken && !strstr(req->ConfigurationToken, "Token"))
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                              "The requested configuration does not exist");
    return list(soap, 1, &resp->__sizeConfigurations, &resp->Configurations,
                [&](int n, tt__VideoSourceConfiguration *e) { return GetVideoConfigs(soap, n, e); });
}

int __tr2__GetVideoEncoderConfigurations(struct soap *soap, struct _tr2__GetVideoEncoderConfigurations *req,
                                         struct _tr2__GetVideoEncoderConfigurationsResponse *resp)
{
    BEGIN();
    const char *token = req->ConfigurationToken;
    // A token that is set and not empty asks for one configuration, which GetVideoEncoder2Config
    // looks up. Unlike in the video source query above, an empty token counts as no token here and
    // leads to the full list.
    if (token && token[0])
        return list(soap, 1, &resp->__sizeConfigurations, &resp->Configurations,
                    [&](int, tt__VideoEncoder2Configuration *e) { return GetVideoEncoder2Config(soap, token, e); });
    // The element count comes from the device layer and is read once; list allocates that many and
    // passes the same number to the fill function, so the two cannot drift apart.
    return list(soap, CameraGetConfigNum(), &resp->__sizeConfigurations, &resp->Configurations,
                [&](int n, tt__VideoEncoder2Configuration *e) { return GetVideoEncoder2Configs(soap, n, e); });
}

int __tr2__GetAudioSourceConfigurations(struct soap *soap, struct _tr2__GetAudioSourceConfigurations *req,
                                        struct _tr2__GetAudioSourceConfigurationsResponse *resp)
{
    BEGIN();
    // Same gate as for the video sources, but with a longer text that must occur in the token and
    // with code 400 instead of 500. An empty token is refused here as well.
    if (req->ConfigurationToken && !strstr(req->ConfigurationToken, "AudioStream_Config_Token"))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", "test Invalid token");
    return list(soap, 1, &resp->__sizeConfigurations, &resp->Configurations,
                [&](int n, tt__AudioSourceConfiguration *e) { return GetAudioConfigs(soap, n, e); });
}

int __tr2__GetAudioEncoderConfigurations(struct soap *soap, struct _tr2__GetAudioEncoderConfigurations *,
                                         struct _tr2__GetAudioEncoderConfigurationsResponse *resp)
{
    BEGIN();
    // One element of the media2 encoder type is prepared. This type differs from the media one, so
    // GetAudioEncoderConfigs cannot be reused.
    return list(soap, 1, &resp->__sizeConfigurations, &resp->Configurations,
                [&](int, tt__AudioEncoder2Configuration *e) { return GetAudioEncoder2Configs(soap, e); });
}

// Media2 and media share one metadata configuration: both end in GetMetadataConfig, so a change
// there shows in both services. The function stands outside the unnamed namespace and can be
// linked from elsewhere.
int tr2_GetMetadataConfigurations(struct soap *soap, tt__MetadataConfiguration *c)
{
    return GetMetadataConfig(soap, c);
}

int __tr2__GetMetadataConfigurations(struct soap *soap, struct _tr2__GetMetadataConfigurations *,
                                     struct _tr2__GetMetadataConfigurationsResponse *resp)
{
    BEGIN();
    // The size is fixed at 1 because the wrapper above fills a single element.
    return list(soap, 1, &resp->__sizeConfigurations, &resp->Configurations,
                [&](int, tt__MetadataConfiguration *e) { return tr2_GetMetadataConfigurations(soap, e); });
}

int __tr2__GetAudioOutputConfigurations(struct soap *soap, struct _tr2__GetAudioOutputConfigurations *req,
                                        struct _tr2__GetAudioOutputConfigurationsResponse *resp)
{
    BEGIN();
    // Request and response go over whole, so filtering by token and allocating the list are both
    // up to the implementation. The audio decoder query below does the same.
    return Tr2GetAudioOutputConfigs(soap, req, resp);
}

int __tr2__GetAudioDecoderConfigurations(struct soap *soap, struct _tr2__GetAudioDecoderConfigurations *req,
                                         struct _tr2__GetAudioDecoderConfigurationsResponse *resp)
{
    BEGIN();
    return Tr2GetAudioDecoderConfigurations(soap, req, resp);
}

// Pastes Kind into the entry name and the message types, as the media macros do. Here the whole
// call is an argument rather than just a function name, because the setters do not all take the
// same parameters; it may use soap and req.
#define TR2_SET_ENTRY(Kind, call)                                                                                      \
    int __tr2__Set##Kind##Configuration(struct soap *soap, struct _tr2__Set##Kind##Configuration *req,                 \
                                        struct _tr2__Set##Kind##ConfigurationResponse *)                               \
    {                                                                                                                  \
        BEGIN();                                                                                                       \
        return call;                                                                                                   \
    }
// Each of these passes only the Configuration of the request, except AudioDecoder, whose setter
// takes the whole request and a null third argument.
TR2_SET_ENTRY(VideoSource, Tr2SetVideoConfig(soap, req->Configuration))
TR2_SET_ENTRY(VideoEncoder, Tr2SetVideoEncoder2Config(soap, req->Configuration))
TR2_SET_ENTRY(AudioSource, Tr2SetAudioConfig(soap, req->Configuration))
TR2_SET_ENTRY(AudioEncoder, Tr2SetAudioEncoderConfig(soap, req->Configuration))
TR2_SET_ENTRY(Metadata, Tr2SetMetadataConfig(soap, req->Configuration))
TR2_SET_ENTRY(AudioOutput, Tr2SetAudioOutpuConfig(soap, req->Configuration))
TR2_SET_ENTRY(AudioDecoder, tr2_SetAudioDecoderConfiguration(soap, req, nullptr))

int __tr2__GetVideoEncoderConfigurationOptions(struct soap *soap, struct _tr2__GetVideoEncoderConfigurationOptions *req,
                                               struct _tr2__GetVideoEncoderConfigurationOptionsResponse *resp)
{
    BEGIN();
    // This implementation gets the whole response, whereas the video source options below get the
    // address of Options; the two signatures are not interchangeable.
    return Tr2GetVideoEncoderConfigOptions(soap, req->ConfigurationToken, req->ProfileToken, resp);
}

int __tr2__GetVideoSourceConfigurationOptions(struct soap *soap, struct _tr2__GetVideoSourceConfigurationOptions *req,
                                              struct _tr2__GetVideoSourceConfigurationOptionsResponse *resp)
{
    BEGIN();
    return Tr2GetVideoConfigOptions(soap, req->ConfigurationToken, req->ProfileToken, &resp->Options);
}

int __tr2__GetAudioEncoderConfigurationOptions(struct soap *soap, struct _tr2__GetAudioEncoderConfigurationOptions *req,
                                               struct _tr2__GetAudioEncoderConfigurationOptionsResponse *resp)
{
    BEGIN();
    // Same gate as in the media service, so both services agree on whether audio encoder options
    // exist.
    if (!audio_enabled())
        return not_supported(soap);
    return Tr2GetAudioEncoderOptions(soap, req->ConfigurationToken, req->ProfileToken, resp);
}

int __tr2__GetAudioSourceConfigurationOptions(struct soap *soap, struct _tr2__GetAudioSourceConfigurationOptions *req,
                                              struct _tr2__GetAudioSourceConfigurationOptionsResponse *resp)
{
    BEGIN();
    // Tokens are passed in the same order as in OPTIONS_ENTRY, configuration first and profile
    // second, and the option set is again allocated by the implementation.
    return Tr2GetAudioConfigOptions(soap, req->ConfigurationToken, req->ProfileToken, &resp->Options);
}

int __tr2__GetMetadataConfigurationOptions(struct soap *soap, struct _tr2__GetMetadataConfigurationOptions *req,
                                           struct _tr2__GetMetadataConfigurationOptionsResponse *resp)
{
    BEGIN();
    // As in the media service, the profile token plays no part in the metadata options.
    return Tr2GetMetadataConfigurationOptions(soap, req->ConfigurationToken, &resp->Options);
}

int __tr2__GetAudioOutputConfigurationOptions(struct soap *soap, struct _tr2__GetAudioOutputConfigurationOptions *req,
                                              struct _tr2__GetAudioOutputConfigurationOptionsResponse *resp)
{
    BEGIN();
    return Tr2GetAudioOutputConfigurationOptions(soap, req->ConfigurationToken, req->ProfileToken, &resp->Options);
}

int __tr2__GetAudioDecoderConfigurationOptions(struct soap *soap, struct _tr2__GetAudioDecoderConfigurationOptions *,
                                               struct _tr2__GetAudioDecoderConfigurationOptionsResponse *resp)
{
    BEGIN();
    // Neither token of the request is passed, so the decoder options are the same for every
    // configuration and profile.
    return Tr2GetAudioDecoderConfigurationOptions(soap, resp);
}

int __tr2__GetVideoSourceModes(struct soap *soap, struct _tr2__GetVideoSourceModes *,
                               struct _tr2__GetVideoSourceModesResponse *resp)
{
    BEGIN();
    // The request is ignored, so the modes are reported without regard to the video source token
    // in it.
    return Tr2GetVideoSourceModes(soap, resp);
}

// Declared by hand here and defined in onvif_media_device.cpp, so the two must be changed
// together. If the parameter types differ, C++ takes this as another overload and the build fails
// only at link time.
int new__trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *req, struct _trt__GetStreamUriResponse *resp);

int __trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *req, struct _trt__GetStreamUriResponse *resp)
{
    // Logged without BEGIN for the same reason as __trt__GetProfiles: the called function runs
    // wsse_verify and removes the Security header itself.
    onvif_entry_line(__LINE__, __func__);
    return new__trt__GetStreamUri(soap, req, resp); // checks the UsernameToken itself
}

// ---- OSDs and the analytics descriptions

int __trt__GetOSDs(struct soap *soap, struct _trt__GetOSDs *req, struct _trt__GetOSDsResponse *resp)
{
    BEGIN();
    // The answer announces one OSD. GetOSDs receives the configuration token and must fill that
    // element or return a fault, because the size is already 1 when it runs.
    return list(soap, 1, &resp->__sizeOSDs, &resp->OSDs,
                [&](int, tt__OSDConfiguration *o) { return GetOSDs(soap, req->ConfigurationToken, o); });
}

int __tr2__GetOSDs(struct soap *soap, struct _tr2__GetOSDs *req, struct _tr2__GetOSDsResponse *resp)
{
    BEGIN();
    // Calls the same GetOSDs as the media entry, since both services use the same OSD element
    // type; only the request and response types around it differ.
    return list(soap, 1, &resp->__sizeOSDs, &resp->OSDs,
                [&](int, tt__OSDConfiguration *o) { return GetOSDs(soap, req->ConfigurationToken, o); });
}

int __tr2__GetOSDOptions(struct soap *soap, struct _tr2__GetOSDOptions *req, struct _tr2__GetOSDOptionsResponse *resp)
{
    BEGIN();
    // The address of the OSDOptions pointer is passed, so the implementation allocates the
    // options.
    return GetOSDOptions(soap, req->ConfigurationToken, &resp->OSDOptions);
}

int __tr2__CreateOSD(struct soap *soap, struct _tr2__CreateOSD *req, struct _tr2__CreateOSDResponse *resp)
{
    BEGIN();
    // The response goes along because creating an OSD, unlike the setters, has something to report
    // back to the client.
    return CreateOSD(soap, &req->OSD, resp);
}

int __tr2__DeleteOSD(struct soap *soap, struct _tr2__DeleteOSD *req, struct _tr2__DeleteOSDResponse *resp)
{
    BEGIN();
    return DeleteOSD(soap, req, resp);
}

int __tan__GetSupportedRules(struct soap *soap, struct _tan__GetSupportedRules *req,
                             struct _tan__GetSupportedRulesResponse *resp)
{
    BEGIN();
    // The zeroed rule description is linked into the response first; GetSupportedRules then fills
    // it for the given configuration token, and its result ends the entry.
    return single(soap, &resp->SupportedRules,
                  [&](tt__SupportedRules *r) { return GetSupportedRules(soap, req->ConfigurationToken, r); });
}

int __tan__GetSupportedAnalyticsModules(struct soap *soap, struct _tan__GetSupportedAnalyticsModules *req,
                                        struct _tan__GetSupportedAnalyticsModulesResponse *resp)
{
    BEGIN();
    // Same scheme as for the supported rules, with the module description as the prepared element.
    return single(soap, &resp->SupportedAnalyticsModules, [&](tt__SupportedAnalyticsModules *r) {
        return GetSupportedAnalyticsModules(soap, req->ConfigurationToken, r);
    });
}
