// Media profile composition: create and delete profiles and attach or detach configurations
// (media Add/Remove…Configuration, media2 AddConfiguration and RemoveConfiguration), on the
// profile table of the settings record, saved after every successful change. Also the fixed
// configuration tokens, name slots and use counts the other media operations share.
#include "dbgout.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Entries 3 and 9 start at 0 and the rest at -1. The audio output and decoder operations below
// record their state here by flag index rather than in a profile slot.
int32_t EventSourceState[10] = {-1, -1, -1, 0, -1, -1, -1, -1, -1, 0};

// The position in the table is the index stored in a profile, so reordering entries would make
// saved profiles point at other streams. The encoder table below is bound in the same way.
const char *const kVideoSourceConfigTokens[3] = {"VideoStream_Config_Token", "secondVideoStream_Config_Token",
                                                 "thirdVideoStream_Config_Token"};
const char *const kVideoEncoderTokens[3] = {"mainVideoStream_Encoder_Token", "secondVideoStream_Encoder_Token",
                                            "thirdVideoStream_Encoder_Token"};
const char *const kVideoSourceTokens[3] = {"VideoStream", "secondVideoStream", "thirdVideoStream"};

// Returns the position of the token, ignoring case, or -1 for null or no match. For example,
// "SECONDVIDEOSTREAM" in kVideoSourceTokens gives 1. The whole token has to match, and the table
// must hold three non-null strings.
int onvif_token_index(const char *const table[3], const char *token)
{
    if (!token)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(table[i], token) == 0)
            return i;
    return -1;
}

// Name slots: 0, 1, 2 video source configurations; 2, 3, 4 video encoder configurations;
// 4 the audio source configuration; 5 the audio encoder configuration.
char *video_source_config_name(int index) { return g_OnvifSysInfo.names[index]; }
// Index 1 gives slot 3. The index is not checked here, so the caller must keep it in the range of
// the slots listed above.
char *video_encoder_config_name(int index) { return g_OnvifSysInfo.names[2 + index]; }
char *audio_source_config_name() { return g_OnvifSysInfo.names[4]; }
char *audio_encoder_config_name() { return g_OnvifSysInfo.names[5]; }

// The destination must have room for 64 bytes. At most 63 characters are copied and the result is
// terminated; a null source yields an empty string.
void copy_name64(char *dst, const char *src) { snprintf(dst, 64, "%s", src ? src : ""); }

// Treats the profile's index fields as an int32_t array starting at video_source, so kind 2
// reaches the third field. This holds only while the structure keeps these fields adjacent and in
// the order of the kind enum. Neither slot (0 to 9) nor kind (0 to 9) is checked.
int32_t *profile_index_field(int slot, int kind) { return &g_OnvifSysInfo.profile[slot].video_source + kind; }

// Scans all ten slots, free ones included, and adds 1 for every field equal to value. Deleting a
// profile sets kinds VSRC to VANA to -1, so a freed slot does not count towards a real index of
// those kinds.
int profile_use_count(int kind, int value)
{
    int n = 0;
    for (int i = 0; i < 10; ++i)
        n += *profile_index_field(i, kind) == value;
    return n;
}

// A constant, not derived from the token tables, which have three entries; config_index therefore
// does not use it as a limit.
int CameraGetConfigNum() { return 2; }
int CameraGetAudioNum() { return 1; }

namespace {
// The values are offsets for profile_index_field, so they must follow the field order of
// onvif_profile_t. The loops from VSRC to META, VANA or ADEC also rely on the numbers: a new kind
// placed in the middle would shift what they reset.
enum kind { VSRC = 0, ASRC = 1, VENC = 2, AENC = 3, PTZ = 4, META = 5, VANA = 6, ANA = 7, AOUT = 8, ADEC = 9 };

// The first slot whose token equals the given one, ignoring case (a free slot's empty token
// included); -1 for none.
int find_profile(const char *token)
{
    // strcasecmp must not be given a null pointer, so a request without a token is answered here
    // as not found.
    if (!token)
        return -1;
    for (int i = 0; i < 10; ++i)
        if (strcasecmp(g_OnvifSysInfo.profile[i].token, token) == 0)
            return i;
    return -1;
}

// Builds a sender fault with status 400 and passes on what nvt_soap_fault returns, so an operation
// can return the result directly as its own.
int fault(struct soap *soap, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", subcode, subsub, reason);
}

int no_profile(struct soap *soap)
{
    return fault(soap, "ter:InvalidArgVal", "ter:NoProfile ", "The requested profile token ProfileToken does not exist. ");
}

// The configuration fault of each kind for a token that names no configuration.
int no_config(struct soap *soap, int k)
{
    // The subcode varies with the kind: VENC, VANA and the default case use ter:InvalidArgs, the
    // others ter:InvalidArgVal. Clients can see these strings, so merging the cases would change
    // the replies.
    switch (k) {
    case VSRC:
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                     "The VideoSourceConfiguration indicated by the ConfigurationToken does not exist. ");
    case VENC:
        return fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                     "The VideoEncoderConfiguration indicated by the ConfigurationTokendoes not exist. ");
    case ASRC:
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                     "The AudioSourceConfiguration indicated by the ConfigurationToken does not exist. ");
    case AENC:
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                     "The AudioEncoderConfiguration indicated by the ConfigurationTokendoes not exist. ");
    case PTZ:
        return fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist.");
    case VANA:
        return fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                     "The MetadataConfiguration indicated by the ConfigurationToken does not exist. ");
    // META, ANA, AOUT and ADEC end up here.
    default:
        return fault(soap, "ter:InvalidArgs", "ter:NoConfig ", "The user indicated by the ConfigurationToken does not exist. ");
    }
}

// Case-sensitive, and false for a null string, which lets tr2_kind take a missing Type without a
// check of its own.
bool contains(const char *s, const char *word) { return s && strstr(s, word); }

// The configuration index a token names for a kind, -1 when it names none.
int config_index(int k, const char *token)
{
    if (!token)
        return -1;
    // Two styles of matching: the video, audio source, audio encoder and VANA tokens are compared
    // whole and without regard to case, the others by a case-sensitive part. So
    // "videoanalyticstoken" is accepted for VANA but not for ANA, which looks for "Analytics".
    // Kinds with a single configuration give 0.
    switch (k) {
    case VSRC:
        return onvif_token_index(kVideoSourceConfigTokens, token);
    case VENC:
        return onvif_token_index(kVideoEncoderTokens, token);
    case ASRC:
        return strcasecmp(token, "AudioStream_Config_Token") == 0 ? 0 : -1;
    case AENC:
        return strcasecmp(token, "AudioStream_Encoder_Token") == 0 ? 0 : -1;
    case PTZ:
        return contains(token, "onvif_ptz_") ? 0 : -1;
    case META:
        return contains(token, "metadata") ? 0 : -1;
    case VANA:
        return strcasecmp(token, "VideoAnalyticsToken") == 0 ? 0 : -1;
    case ANA:
        return contains(token, "Analytics") ? 0 : -1;
    // The decoder shares this test with the output, so a decoder reference too must have
    // "AudioOutput0" in its token.
    default: // audio output and decoder of media2
        return contains(token, "AudioOutput0") ? 0 : -1;
    }
}

// Shared body of the media Add operations: find the slot, turn the token into an index, store it,
// save. Both lookups come before the write, so a fault leaves the table untouched.
int media_add(struct soap *soap, int k, const char *profile_token, const char *config_token)
{
    onvif_settings_before before;
    // Has to run before the table is changed, because onvif_settings_save is handed this record as
    // the state before the operation. The other operations that change profiles follow the same
    // order.
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    int slot = find_profile(profile_token);
    if (slot < 0) {
        // The missing-profile reply is not uniform: VENC uses the subcode ter:InvalidArgs, and the
        // VSRC text lacks the trailing space of the others.
        if (k == VSRC)
            return fault(soap, "ter:InvalidArgVal", "ter:NoProfile ",
                         "The requested profile token ProfileToken does not exist.");
        if (k == VENC)
            return fault(soap, "ter:InvalidArgs", "ter:NoProfile ",
                         "The requested profile token ProfileToken does not exist. ");
        return no_profile(soap);
    }
    int index = config_index(k, config_token);
    if (index < 0)
        return no_config(soap, k);
    *profile_index_field(slot, k) = index;
    return onvif_settings_save(soap, before);
}

// Detaching is storing -1. Zero would not do, since 0 is the index of the first configuration. The
// configuration itself is not touched, just this profile's reference to it.
int media_remove(struct soap *soap, int k, const char *profile_token)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    int slot = find_profile(profile_token);
    if (slot < 0)
        return no_profile(soap);
    *profile_index_field(slot, k) = -1;
    return onvif_settings_save(soap, before);
}

// The kind a media2 configuration Type names: the first word it contains, in this order.
int tr2_kind(const char *type, bool removal)
{
    // Analytics maps to ANA, the media2 field, and not to VANA, which the media service sets. No
    // entry yields VANA, so media2 references cannot attach it.
    static const struct {
        const char *word;
        int add_kind;
    } kWords[] = {{"VideoSource", VSRC}, {"AudioSource", ASRC}, {"VideoEncoder", VENC},
                  {"AudioEncoder", AENC}, {"Analytics", ANA},    {"PTZ", PTZ},
                  {"Metadata", META},     {"AudioOutput", AOUT}, {"AudioDecoder", ADEC}};
    (void)removal;
    // A null or unknown Type falls through to -1, which the callers treat as a reference to skip.
    for (const auto &w : kWords)
        if (contains(type, w.word))
            return w.add_kind;
    return -1;
}

// Resets kinds VSRC to VANA, the fixed flag and the reserved bytes, but leaves name and token to
// the caller. The explicit -1 matters: in a slot filled with zeros every index would read as the
// first configuration being attached.
void clear_slot_head(onvif_profile_t &p)
{
    for (int k = VSRC; k <= VANA; ++k)
        (&p.video_source)[k] = -1;
    p.fixed = 0;
    memset(p.reserved2, 0, sizeof p.reserved2);
}
} // namespace

// These wrappers supply the kind and nothing else. Between them the Add versions cover kinds 0 to
// 6; ANA, AOUT and ADEC are reached through the media2 operations.
int AddVideoSrcToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, VSRC, p, c); }
int AddVideoEncToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, VENC, p, c); }
int AddAudioSrcToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, ASRC, p, c); }
int AddAudioEncToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, AENC, p, c); }
int AddPtzToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, PTZ, p, c); }
int AddVideoAnalyticsToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, VANA, p, c); }
int AddMetadataToProfile(struct soap *soap, const char *p, const char *c) { return media_add(soap, META, p, c); }
int RemoveVideoSrcFromProfile(struct soap *soap, const char *p) { return media_remove(soap, VSRC, p); }
int RemoveAudioSrcFromProfile(struct soap *soap, const char *p) { return media_remove(soap, ASRC, p); }
int RemoveVideoEncFromProfile(struct soap *soap, const char *p) { return media_remove(soap, VENC, p); }
int RemoveAudioEncFromProfile(struct soap *soap, const char *p) { return media_remove(soap, AENC, p); }
int RemovePtzFromProfile(struct soap *soap, const char *p) { return media_remove(soap, PTZ, p); }
int RemoveMetadataFromProfile(struct soap *soap, const char *p) { return media_remove(soap, META, p); }

// Stores 1 for a token containing "AudioOutput0" and 2 for any other, null included; the matching
// remove stores 0. A reader of the state can thus tell a recognised output from an unrecognised
// one.
int AddAudioOutputConfiguration(const char *config_token)
{
    EventSourceState[AUDIO_OUTPUT_FLAG] = contains(config_token, "AudioOutput0") ? 1 : 2;
    return 0;
}
int RemoveAudioOutputConfiguration()
{
    EventSourceState[AUDIO_OUTPUT_FLAG] = 0;
    return 0;
}
// There is no token to judge, so the decoder state is just 1 when added and 0 when removed.
int AddAudioDecoderConfiguration()
{
    EventSourceState[AUDIO_DECODER_FLAG] = 1;
    return 0;
}
int RemoveAudioDecoderConfiguration()
{
    EventSourceState[AUDIO_DECODER_FLAG] = 0;
    return 0;
}

int Tr2AddConfiguration(struct soap *soap, struct _tr2__AddConfiguration *req)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!req)
        return -1;
    int slot = find_profile(req->ProfileToken);
    if (slot < 0)
        return no_profile(soap);
    // An empty list changes nothing but still reaches the save and its result.
    for (int i = 0; i < req->__sizeConfiguration; ++i) {
        const tr2__ConfigurationRef &ref = req->Configuration[i];
        int k = tr2_kind(ref.Type, false);
        if (k < 0)
            continue;
        // The kind decides how the token is read, so a valid token under the wrong Type gives -1:
        // "VideoStream_Config_Token" with Type VideoEncoder ends in the encoder's NoConfig fault.
        int index = config_index(k, ref.Token);
        if (index < 0)
            return no_config(soap, k); // earlier references stay changed, unsaved
        *profile_index_field(slot, k) = index;
    }
    return onvif_settings_save(soap, before);
}

int Tr2RemoveConfiguration(struct soap *soap, struct _tr2__RemoveConfiguration *req)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!req)
        return -1;
    int slot = find_profile(req->ProfileToken);
    if (slot < 0)
        return no_profile(soap);
    for (int i = 0; i < req->__sizeConfiguration; ++i) {
        const char *type = req->Configuration[i].Type;
        // Tested before tr2_kind, whose word list has no "All" and would return -1, so that the
        // reference would be skipped. The loop runs to ADEC and so also clears VANA, ANA and both
        // audio kinds of media2.
        if (contains(type, "All")) {
            for (int k = VSRC; k <= ADEC; ++k)
                *profile_index_field(slot, k) = -1;
            continue;
        }
        int k = tr2_kind(type, true);
        // An unknown Type is passed over, and the operation still succeeds with the remaining
        // references.
        if (k >= 0)
            *profile_index_field(slot, k) = -1;
    }
    return onvif_settings_save(soap, before);
}

int CreateProfile(struct soap *soap, const char *name, const char *token)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!name)
        return -1;
    // The whole table is checked before a slot is chosen, since a duplicate may sit behind a free
    // slot. Names and tokens are compared without regard to case, so "Main" collides with "main".
    // The token is compared only when one is given.
    for (int i = 0; i < 10; ++i) {
        const onvif_profile_t &p = g_OnvifSysInfo.profile[i];
        if (strcasecmp(p.name, name) == 0 || (token && strcasecmp(p.token, token) == 0))
            return fault(soap, "ter:InvalidArgVal", "ter:ProfileExists",
                         "A profile with the token ProfileToken already exists. ");
    }
    for (int i = 0; i < 10; ++i) {
        onvif_profile_t &p = g_OnvifSysInfo.profile[i];
        // A slot is free when its name is empty; the token is not consulted. The lowest free slot
        // is taken.
        if (p.name[0])
            continue;
        copy_name64(p.name, name);
        copy_name64(p.token, token ? token : name);
        clear_slot_head(p); // the media2 analytics, audio output and decoder indexes stay
        return onvif_settings_save(soap, before);
    }
    // Reached when all ten slots have a name. This is a Receiver fault because the device is full,
    // not because the request is malformed.
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:MaxNVTProfiles",
                          "The maximum number of supported profiles has been reached. ");
}

int DeleteProfile(struct soap *soap, const char *token)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    int slot = find_profile(token);
    if (slot < 0)
        return fault(soap, "ter:InvalidArgVal", "ter:NoProfile",
                     "The requested profile token ProfileToken does not exist. ");
    onvif_profile_t &p = g_OnvifSysInfo.profile[slot];
    // Checked before anything is cleared, so a refused deletion leaves the profile complete.
    if (p.fixed == 1)
        return fault(soap, "ter:Action", "ter:DeletionOfFixedProfile", "The fixed Profile cannot be deleted. ");
    // Emptying the name is what frees the slot for CreateProfile, and emptying the token stops
    // find_profile from matching the old one.
    memset(p.name, 0, sizeof p.name);
    memset(p.token, 0, sizeof p.token);
    clear_slot_head(p);
    return onvif_settings_save(soap, before);
}

// ---- media2 CreateProfile and DeleteProfile

int Tr2CreateProfile(struct soap *soap, struct _tr2__CreateProfile *req)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!req)
        return -1;
    // Runs over all ten slots before any write, so a refused request leaves the table unchanged.
    for (int i = 0; i < 10; ++i) {
        const onvif_profile_t &p = g_OnvifSysInfo.profile[i];
        bool taken = req->Name && strcasecmp(p.name, req->Name) == 0;
        for (int j = 0; !taken && j < req->__sizeConfiguration; ++j)
            taken = req->Configuration[j].Token && strcasecmp(p.token, req->Configuration[j].Token) == 0;
        if (taken)
            return fault(soap, "ter:InvalidArgVal", "ter:ProfileExists",
                         "A profile with the token ProfileToken already exists. ");
    }
    int slot = -1;
    // The slot < 0 condition ends the search at the first free slot; otherwise a later one would
    // replace it.
    for (int i = 0; i < 10 && slot < 0; ++i)
        if (!g_OnvifSysInfo.profile[i].name[0])
            slot = i;
    if (slot < 0)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:MaxNVTProfiles",
                              "The maximum number of supported profiles has been reached. ");
    onvif_profile_t &p = g_OnvifSysInfo.profile[slot];
    if (req->Name) {
        copy_name64(p.name, req->Name);
        copy_name64(p.token, req->Name);
    }
    // With no references given, kinds VSRC to META are detached here. VANA is left out because it
    // is set to -1 below in either case.
    if (req->__sizeConfiguration == 0) {
        for (int k = VSRC; k <= META; ++k)
            *profile_index_field(slot, k) = -1;
    }
    for (int i = 0; i < req->__sizeConfiguration; ++i) {
        const tr2__ConfigurationRef &ref = req->Configuration[i];
        int k = tr2_kind(ref.Type, false);
        // An unrecognised Type does not stop the creation; the profile is made without that
        // reference.
        if (k < 0)
            continue;
        int index = config_index(k, ref.Token);
        if (index < 0)
            return no_config(soap, k);
        *profile_index_field(slot, k) = index;
    }
    // Done without a condition because no media2 Type maps to VANA, so the loop above cannot have
    // stored a value here. Clearing fixed makes the new profile deletable.
    p.video_analytics = -1;
    p.fixed = 0;
    memset(p.reserved2, 0, sizeof p.reserved2);
    return onvif_settings_save(soap, before);
}

// Same rules and faults as the media service, including the refusal to delete a fixed profile.
int Tr2DeleteProfile(struct soap *soap, const char *token) { return DeleteProfile(soap, token); }
