// The implementations of the media, media2, PTZ-configuration, imaging-query, analytics and
// device IO operations that the entry layer calls.
#pragma once
#include "soapStub.h"

// media profile composition
int AddVideoSrcToProfile(struct soap *soap, const char *profile, const char *config);
// Profile token comes first and configuration token second, the reverse of the option getters
// further down; both are const char *, so swapped arguments still compile. For example,
// "secondVideoStream_Encoder_Token" is the second table entry, so the profile's encoder index
// becomes 1. An unknown profile is reported before an unknown configuration, and either fault
// leaves the profile as it was.
int AddVideoEncToProfile(struct soap *soap, const char *profile, const char *config);
// There is a single audio source configuration: "AudioStream_Config_Token", compared without
// regard to case, stores index 0, and any other token gives a NoConfig fault.
int AddAudioSrcToProfile(struct soap *soap, const char *profile, const char *config);
int AddAudioEncToProfile(struct soap *soap, const char *profile, const char *config);
// Matches on a part of the token: whatever contains "onvif_ptz_" in exactly this case is accepted
// and stored as index 0, so the rest of the token does not select anything.
int AddPtzToProfile(struct soap *soap, const char *profile, const char *config);
// Needs the whole token "VideoAnalyticsToken", in any case. It sets a different profile field from
// the one a media2 reference of type Analytics sets, so the two services do not see each other's
// attachment through the same index.
int AddVideoAnalyticsToProfile(struct soap *soap, const char *profile, const char *config);
// The token must contain lower-case "metadata"; one spelled "Metadata" is refused with a NoConfig
// fault.
int AddMetadataToProfile(struct soap *soap, const char *profile, const char *config);
// The remove calls write -1 into the profile's index without looking at the old value, so
// detaching something that is not attached succeeds and is saved as well. The one failure they
// raise themselves is an unknown or null profile token.
int RemoveVideoSrcFromProfile(struct soap *soap, const char *profile);
int RemoveAudioSrcFromProfile(struct soap *soap, const char *profile);
int RemoveVideoEncFromProfile(struct soap *soap, const char *profile);
int RemoveAudioEncFromProfile(struct soap *soap, const char *profile);
int RemovePtzFromProfile(struct soap *soap, const char *profile);
int RemoveMetadataFromProfile(struct soap *soap, const char *profile);
// Takes neither a soap context nor a profile: the result is a device-wide state in
// EventSourceState, not a profile attachment, and it is not saved with the settings. The return
// value is 0 for every token, null included.
int AddAudioOutputConfiguration(const char *config_token);
int RemoveAudioOutputConfiguration();
int AddAudioDecoderConfiguration();
int RemoveAudioDecoderConfiguration();
// Works through the references in order, so when two name the same kind the later one wins. A
// reference whose Type is not recognised is skipped without a fault. A null request returns -1
// with no fault raised.
int Tr2AddConfiguration(struct soap *soap, struct _tr2__AddConfiguration *req);
// Goes by the Type of each reference and ignores its token. A Type containing "All" detaches all
// ten kinds of the profile.
int Tr2RemoveConfiguration(struct soap *soap, struct _tr2__RemoveConfiguration *req);
// Name comes before token here, while GetProfile takes token before name; the compiler cannot tell
// them apart. A null token is allowed and the name then serves as token too, but a null name
// returns -1 without a fault.
int CreateProfile(struct soap *soap, const char *name, const char *token);
// Refuses a profile whose fixed flag is 1. Deleting empties the slot in place, so the other
// profiles keep their slot numbers.
int DeleteProfile(struct soap *soap, const char *token);
// The request's Name becomes both the name and the token of the new profile, so a later
// DeleteProfile has to be given that name.
int Tr2CreateProfile(struct soap *soap, struct _tr2__CreateProfile *req);
int Tr2DeleteProfile(struct soap *soap, const char *token);

// PTZ configurations
int GetPtzConfigs(struct soap *soap, void *req, int *size, tt__PTZConfiguration **out);
// With a single pointer the structure must exist before the call; the function can fill it but
// cannot hand back another one. The getters with a double pointer, such as GetImagingSettings, can
// set the caller's pointer instead.
int GetPtzConfig(struct soap *soap, const char *token, tt__PTZConfiguration *c);
int GetProfilePtzConfig(struct soap *soap, const char *token, tt__PTZConfiguration *c);
int GetPtzConfigOptions(struct soap *soap, const char *token, tt__PTZConfigurationOptions *o);
int SetPtzConfig(struct soap *soap, struct _tptz__SetConfiguration *req);

// imaging
int GetImagingSettings(struct soap *soap, const char *token, tt__ImagingSettings20 **out);
int ImgGetMoveOptions(struct soap *soap, const char *token, tt__MoveOptions20 **out);

// analytics and device IO
int GetRules(struct soap *soap, struct _tan__GetRules *req, struct _tan__GetRulesResponse *resp);
int GetAnalyticsModules(struct soap *soap, tt__Config *module);
int SetVideoAnalyticsConfiguration(struct soap *soap, struct _trt__SetVideoAnalyticsConfiguration *req);
int ModifyRules(struct soap *soap, struct _tan__ModifyRules *req);
// Like ModifyRules it has no response parameter, so the return value and the soap context are the
// ways to report an outcome.
int ModifyAnalyticsModules(struct soap *soap, struct _tan__ModifyAnalyticsModules *req);
int TmdGetServiceCapabilities(struct soap *soap, tmd__Capabilities *c);
int TmdGetVideoSources(struct soap *soap, struct _tmd__GetVideoSourcesResponse *resp);

// media sources, options, source and audio configurations
int GetVideoSources(struct soap *soap, struct _trt__GetVideoSourcesResponse *resp);
int GetAudioSources(struct soap *soap, struct _trt__GetAudioSourcesResponse *resp);
int GetAudioOutputs(struct soap *soap, struct _trt__GetAudioOutputsResponse *resp);
// Configuration token first, then profile token, as in the other option getters that take both.
// The Add…ToProfile calls use the opposite order, and a mix-up compiles silently.
int GetVideoEncoderConfigOptions(struct soap *soap, const char *config, const char *profile,
                                 tt__VideoEncoderConfigurationOptions **out);
int GetVideoConfigOptions(struct soap *soap, const char *config, const char *profile,
                          tt__VideoSourceConfigurationOptions **out);
int Tr2GetVideoConfigOptions(struct soap *soap, const char *config, const char *profile,
                             tt__VideoSourceConfigurationOptions **out);
int GetAudioEncoderOptions(struct soap *soap, const char *config, const char *profile,
                           tt__AudioEncoderConfigurationOptions **out);
int GetAudioConfigOptions(struct soap *soap, const char *config, const char *profile,
                          tt__AudioSourceConfigurationOptions **out);
int GetVideoConfig(struct soap *soap, const char *token, tt__VideoSourceConfiguration *c);
// The count goes in by value, so the function cannot report a different one; the caller has to
// settle the number and provide the array before calling.
int GetVideoConfigs(struct soap *soap, int n, tt__VideoSourceConfiguration *list);
int SetVideoConfig(struct soap *soap, struct _trt__SetVideoSourceConfiguration *req);
// Gets the bare configuration where the media version above gets the whole request, so other
// request fields are out of its reach. The audio source pair below is split the same way.
int Tr2SetVideoConfig(struct soap *soap, tt__VideoSourceConfiguration *c);
int GetAudioConfig(struct soap *soap, const char *token, tt__AudioSourceConfiguration *c);
int GetAudioConfigs(struct soap *soap, int n, tt__AudioSourceConfiguration *list);
int SetAudioConfig(struct soap *soap, struct _trt__SetAudioSourceConfiguration *req);
int Tr2SetAudioConfig(struct soap *soap, tt__AudioSourceConfiguration *c);
int SetAudioEncoderConfig(struct soap *soap, struct _trt__SetAudioEncoderConfiguration *req);
// Both the count and the list pointer are passed by address, so the function can report how many
// entries it supplies, unlike the getters that take n by value.
int GetAudioDecoderConfigurations(struct soap *soap, void *req, int *size, tt__AudioDecoderConfiguration **out);
// The compatible list of a profile: the same one configuration, the request not examined.
int GetCompatibleAudioDecoderConfigurations(struct soap *soap, void *req, int *size,
                                            tt__AudioDecoderConfiguration **out);

// media profiles and configuration getters
int GetVideoEncoderConfig(struct soap *soap, const char *token, tt__VideoEncoderConfiguration *c);
int GetVideoEncoderConfigs(struct soap *soap, int n, tt__VideoEncoderConfiguration *list);
int GetAudioEncoderConfig(struct soap *soap, const char *token, tt__AudioEncoderConfiguration *c);
int GetAudioEncoderConfigs(struct soap *soap, tt__AudioEncoderConfiguration *c);
int GetAudioDecoderConfiguration(struct soap *soap, struct _trt__GetAudioDecoderConfigurationResponse *resp);
int GetVideoAnalyticsConfig(struct soap *soap, tt__VideoAnalyticsConfiguration *c);
int GetVideoAnalyticsConfigs(struct soap *soap, int n, tt__VideoAnalyticsConfiguration *list);
int GetMetadataConfig(struct soap *soap, tt__MetadataConfiguration *c);
// The media service's metadata configuration list: nothing filled, an empty list.
int GetMetadataConfigs(struct soap *soap, struct _trt__GetMetadataConfigurationsResponse *resp);
// media2 GetMetadataConfigurations: the one configuration element the entry prepared, filled.
int tr2_GetMetadataConfigurations(struct soap *soap, tt__MetadataConfiguration *c);
int GetCompatibleMetadataCfs(struct soap *soap, struct _trt__GetCompatibleMetadataConfigurationsResponse *resp);
int GetMetadataConfigurationOptions(struct soap *soap, const char *token, tt__MetadataConfigurationOptions **out);
int SetMetadataConfig(struct soap *soap, tt__MetadataConfiguration *c);
// The spelling of this name is part of what callers link against; change it together with the
// definition and every call, or the program does not link.
int SetAudioOutpuConfig(struct soap *soap, tt__AudioOutputConfiguration *c);
int GetAudioOutputConfig(struct soap *soap, const char *token, struct _trt__GetAudioOutputConfigurationResponse *resp);
int GetAudioOutputConfigs(struct soap *soap, int *size, tt__AudioOutputConfiguration **out);
int GetCompatibleAudioOutputConfigurations(struct soap *soap, int *size, tt__AudioOutputConfiguration **out);
int GetAudioOutputConfigurationOptions(struct soap *soap, const char *config, const char *profile,
                                       tt__AudioOutputConfigurationOptions **out);
// Token first, then name, the reverse of CreateProfile.
int GetProfile(struct soap *soap, const char *token, const char *name, tt__Profile *p);
int GetProfiles(struct soap *soap, struct _trt__GetProfilesResponse *resp);
// No capacity is passed, so the function cannot check the room behind tokens. The profile table
// has ten slots, which is the number to size for.
int listed_profiles(const char **tokens);

// media2
int GetVideoEncoder2Config(struct soap *soap, const char *token, tt__VideoEncoder2Configuration *c);
int GetVideoEncoder2Configs(struct soap *soap, int n, tt__VideoEncoder2Configuration *list);
int GetAudioEncoder2Config(struct soap *soap, const char *token, tt__AudioEncoder2Configuration *c);
int GetAudioEncoder2Configs(struct soap *soap, tt__AudioEncoder2Configuration *c);
int Tr2GetAudioOutputConfig(struct soap *soap, tt__AudioOutputConfiguration *c, const char *name);
int Tr2GetAudioOutputConfigs(struct soap *soap, struct _tr2__GetAudioOutputConfigurations *req,
                             struct _tr2__GetAudioOutputConfigurationsResponse *resp);
int Tr2AudioDecoderConfig(struct soap *soap, tt__AudioDecoderConfiguration *c);
int Tr2GetAudioDecoderConfigurations(struct soap *soap, struct _tr2__GetAudioDecoderConfigurations *req,
                                     struct _tr2__GetAudioDecoderConfigurationsResponse *resp);
// The types array and its length ntypes belong together; the length cannot be derived from the
// pointer.
int Tr2GetProfile(struct soap *soap, const char *token, int ntypes, char **types, tr2__MediaProfile *p);
int Tr2GetProfiles(struct soap *soap, struct _tr2__GetProfiles *req, struct _tr2__GetProfilesResponse *resp);
int Tr2SetVideoEncoder2Config(struct soap *soap, tt__VideoEncoder2Configuration *c);
int Tr2SetAudioEncoderConfig(struct soap *soap, tt__AudioEncoder2Configuration *c);
int Tr2SetAudioOutpuConfig(struct soap *soap, tt__AudioOutputConfiguration *c);
int Tr2SetMetadataConfig(struct soap *soap, tt__MetadataConfiguration *c);
// The void pointers switch off type checking for both arguments: the compiler accepts a pointer to
// any structure here, so the caller must make sure of the right request and response.
int tr2_SetAudioDecoderConfiguration(struct soap *soap, void *req, void *resp);
int Tr2GetVideoSourceModes(struct soap *soap, struct _tr2__GetVideoSourceModesResponse *resp);
int Tr2GetVideoEncoderConfigOptions(struct soap *soap, const char *config, const char *profile,
                                    struct _tr2__GetVideoEncoderConfigurationOptionsResponse *resp);
int Tr2GetAudioEncoderOptions(struct soap *soap, const char *config, const char *profile,
                              struct _tr2__GetAudioEncoderConfigurationOptionsResponse *resp);
int Tr2GetAudioConfigOptions(struct soap *soap, const char *config, const char *profile,
                             tt__AudioSourceConfigurationOptions **out);
int Tr2GetMetadataConfigurationOptions(struct soap *soap, const char *config, tt__MetadataConfigurationOptions **out);
int Tr2GetAudioOutputConfigurationOptions(struct soap *soap, const char *config, const char *profile,
                                          tt__AudioOutputConfigurationOptions **out);
int Tr2GetAudioDecoderConfigurationOptions(struct soap *soap,
                                           struct _tr2__GetAudioDecoderConfigurationOptionsResponse *resp);

// OSDs and the analytics descriptions
int GetOSDs(struct soap *soap, const char *token, tt__OSDConfiguration *osd);
int GetOSDOptions(struct soap *soap, const char *token, tt__OSDConfigurationOptions **out);
// The configuration is passed as a pointer to a pointer, so a call needs the address of the
// caller's pointer, unlike GetOSDs, which takes the structure itself.
int CreateOSD(struct soap *soap, tt__OSDConfiguration **osd, struct _tr2__CreateOSDResponse *resp);
int DeleteOSD(struct soap *soap, struct _tr2__DeleteOSD *req, struct _tr2__DeleteOSDResponse *resp);
int GetSupportedRules(struct soap *soap, const char *token, tt__SupportedRules *r);
int GetSupportedAnalyticsModules(struct soap *soap, const char *token, tt__SupportedAnalyticsModules *r);
