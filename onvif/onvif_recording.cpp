// Recording control, recording search and replay: the device keeps no ONVIF recordings, so
// the answers are fixed texts and the current time; one recording configuration can be stored
// in memory and is answered once. Nothing reaches camcored and nothing is written to a file.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_event.h"
#include "onvif_recording.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
// Shared by the recording configuration calls and GetTrackConfiguration, so that an unknown
// recording is reported with the same text by each.
const char kRecordingReason[] = "The RecordingToken does not reference an existing recording. ";

// The last accepted SetRecordingConfiguration, answered once by GetRecordingConfiguration.
struct stored_recording_t {
    // Raised by SetRecordingConfiguration once the texts are in place and lowered by the first
    // GetRecordingConfiguration that passes its token check. While it is false, the fixed
    // configuration is answered.
    bool waiting = false;
    // Tells an element that was absent from one that was sent empty, since both leave an empty
    // string in text. An absent source text is answered as a null pointer, an empty one as an
    // empty element.
    bool has[8] = {};
    std::string text[8]; // token, SourceId, Name, Location, Description, Address, Content, retention
} stored_recording_configuration;

// Counts below 1 are raised to 1, so a zero-byte request does not occur and callers can read null
// as out of memory. No constructor is run.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n > 0 ? n : 1)));
}

// A request text cut to the 127 characters of an answer buffer, copied as plain text.
char *copy127(struct soap *soap, const char *t)
{
    // Null stays null, so an element missing from the request is also missing from the answer
    // instead of appearing empty.
    if (!t)
        return nullptr;
    char *out = alloc<char>(soap, 128);
    if (out)
        snprintf(out, 128, "%.127s", t);
    return out;
}

// Logs the entry with the caller's line and function name, then returns the result of
// onvif_entry_auth. Zero means the request may go on; anything else is the code the operation has
// to return.
int begin(struct soap *soap, int line, const char *fn)
{
    onvif_entry_line(line, fn);
    return onvif_entry_auth(soap, false);
}
// This has to be a macro: __LINE__ and __func__ must expand inside the operation to name it in the
// log, and the return must leave the operation itself. The do/while wrapper makes it one statement
// that takes a semicolon.
#define BEGIN()                                                                                                     \
    do {                                                                                                            \
        if (int r_ = begin(soap, __LINE__, __func__))                                                               \
            return r_;                                                                                              \
    } while (0)

// Sends a sender fault with the InvalidToken subcode and returns its code, so a handler can return
// the call directly. The reason text is the only part that differs between callers.
int invalid_token(struct soap *soap, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidToken", reason);
}

// Builds a source description with its own copies of the five texts. Null means that the structure
// itself could not be allocated; fixed_configuration and the search results both check for it.
tt__RecordingSourceInformation *source(struct soap *soap, const char *id, const char *name, const char *location,
                                       const char *description, const char *address)
{
    auto *s = alloc<tt__RecordingSourceInformation>(soap);
    if (!s)
        return nullptr;
    s->SourceId = soap_strdup(soap, id);
    s->Name = soap_strdup(soap, name);
    s->Location = soap_strdup(soap, location);
    s->Description = soap_strdup(soap, description);
    s->Address = soap_strdup(soap, address);
    return s;
}

// The source texts of the recording control service. The search service passes different ones to
// source directly, so a change here does not reach its results.
tt__RecordingSourceInformation *service_source(struct soap *soap)
{
    return source(soap, "SourceId_1", "IpCamera_1", "Location", "Description of source",
                  "http://www.onvif.org/ver10/schema/Profile");
}

// The configuration answered while no stored one is waiting. GetRecordings uses it as well and
// does not look at the stored configuration, so its answer stays the same after a
// SetRecordingConfiguration. PT0S is the ISO 8601 form of a zero duration.
tt__RecordingConfiguration *fixed_configuration(struct soap *soap)
{
    auto *c = alloc<tt__RecordingConfiguration>(soap);
    if (!c)
        return nullptr;
    c->Source = service_source(soap);
    c->Content = soap_strdup(soap, "RecordContent");
    c->MaximumRetentionTime = soap_strdup(soap, "PT0S");
    return c->Source ? c : nullptr;
}

// The order matters: GetTrackConfiguration picks an entry by index, 0 for video, 1 for audio and 2
// for metadata. GetRecordings and CreateRecordingJob walk through all three and use the same
// tokens, so the tracks of a job match those of the recording.
const struct {
    const char *token;
    tt__TrackType type;
    const char *description;
} kServiceTracks[3] = {{"videotracktoken_1", tt__TrackType__Video, "VideoTrack"},
                       {"audiotracktoken_1", tt__TrackType__Audio, "AudioTrack"},
                       {"metadatatracktoken_1", tt__TrackType__Metadata, "MetadataTrack"}};
} // namespace

// ---- search service

int tse_GetServiceCapabilities(struct soap *soap, struct _tse__GetServiceCapabilities *,
                               struct _tse__GetServiceCapabilitiesResponse *resp)
{
    // The structure is handed out without any member being set here; only a failed allocation
    // makes the call fail.
    resp->Capabilities = alloc<tse__Capabilities>(soap);
    return resp->Capabilities ? SOAP_OK : SOAP_EOM;
}

// The operations come in pairs: the __tse__, __trp__ and __trc__ functions run the entry check and
// then call the plain function, which builds the answer. The plain one does no check of its own,
// so a new operation needs BEGIN in its prefixed function.
int __tse__GetServiceCapabilities(struct soap *soap, struct _tse__GetServiceCapabilities *req,
                                  struct _tse__GetServiceCapabilitiesResponse *resp)
{
    BEGIN();
    return tse_GetServiceCapabilities(soap, req, resp);
}

// Reports one recording whose first and last data times are the same moment, the reported time of
// the call. The span therefore has zero length and moves forward with each request.
int tse_GetRecordingSummary(struct soap *soap, struct _tse__GetRecordingSummary *,
                            struct _tse__GetRecordingSummaryResponse *resp)
{
    auto *s = alloc<tt__RecordingSummary>(soap);
    if (!s)
        return SOAP_EOM;
    s->DataFrom = s->DataUntil = onvif_reported_utc();
    s->NumberRecordings = 1;
    resp->Summary = s;
    return SOAP_OK;
}

int __tse__GetRecordingSummary(struct soap *soap, struct _tse__GetRecordingSummary *req,
                               struct _tse__GetRecordingSummaryResponse *resp)
{
    BEGIN();
    return tse_GetRecordingSummary(soap, req, resp);
}

// No search is started and the criteria are not read. Every caller gets the same token, which must
// keep matching the text tse_EndSearch looks for.
int tse_FindRecordings(struct soap *soap, struct _tse__FindRecordings *, struct _tse__FindRecordingsResponse *resp)
{
    resp->SearchToken = soap_strdup(soap, "RecordingSearchToken_0");
    return SOAP_OK;
}

int __tse__FindRecordings(struct soap *soap, struct _tse__FindRecordings *req,
                          struct _tse__FindRecordingsResponse *resp)
{
    BEGIN();
    return tse_FindRecordings(soap, req, resp);
}

// Returns the one fixed recording with its three tracks, whatever search token or limits the
// request carries. The state is already Completed, so a client has no reason to poll for more.
int tse_GetRecordingSearchResults(struct soap *soap, struct _tse__GetRecordingSearchResults *,
                                  struct _tse__GetRecordingSearchResultsResponse *resp)
{
    // Tokens of the search service, separate from those in kServiceTracks. They are sent to
    // clients exactly as spelled here, so a changed letter changes the interface.
    static const struct {
        const char *token;
        tt__TrackType type;
        const char *description;
    } kTracks[3] = {{"VideoTrackTocken_1", tt__TrackType__Video, "VideoTrack"},
                    {"AudioTrackTocken_1", tt__TrackType__Audio, "AudioTrack"},
                    {"MetadataTrackTocken_1", tt__TrackType__Metadata, "MetadataTrack"}};
    auto *list = alloc<tt__FindRecordingResultList>(soap);
    auto *info = alloc<tt__RecordingInformation>(soap);
    auto *tracks = alloc<tt__TrackInformation>(soap, 3);
    // The two times are linked by pointer and are read when the answer is written, after this
    // function has returned. They need storage of their own; the address of the local variable now
    // would no longer be valid by then.
    auto *earliest = alloc<time_t>(soap);
    auto *latest = alloc<time_t>(soap);
    if (!list || !info || !tracks || !earliest || !latest)
        return SOAP_EOM;
    // Read once, so that the recording's earliest and latest times and the data times of all three
    // tracks agree even if the clock moves on during the call.
    const time_t now = onvif_reported_utc();
    info->RecordingToken = soap_strdup(soap, "RecordingToken-1");
    info->Source = source(soap, "VideoSourceToken-01", "IPC Camera", "Location", "Description",
                          "http://recording.invalid/onvif/recording_service");
    if (!info->Source)
        return SOAP_EOM;
    *earliest = *latest = now;
    info->EarliestRecording = earliest;
    info->LatestRecording = latest;
    info->Content = soap_strdup(soap, "Record Content");
    // Each track gets the same start and end time, matching the recording's own zero-length span.
    for (int i = 0; i < 3; ++i) {
        tracks[i].TrackToken = soap_strdup(soap, kTracks[i].token);
        tracks[i].TrackType = kTracks[i].type;
        tracks[i].Description = soap_strdup(soap, kTracks[i].description);
        tracks[i].DataFrom = tracks[i].DataTo = now;
    }
    info->__sizeTrack = 3;
    info->Track = tracks;
    info->RecordingStatus = tt__RecordingStatus__Recording;
    list->SearchState = tt__SearchState__Completed;
    list->__sizeRecordingInformation = 1;
    list->RecordingInformation = info;
    resp->ResultList = list;
    return SOAP_OK;
}

int __tse__GetRecordingSearchResults(struct soap *soap, struct _tse__GetRecordingSearchResults *req,
                                     struct _tse__GetRecordingSearchResultsResponse *resp)
{
    BEGIN();
    return tse_GetRecordingSearchResults(soap, req, resp);
}

int tse_EndSearch(struct soap *soap, struct _tse__EndSearch *req, struct _tse__EndSearchResponse *)
{
    // The test looks for the token anywhere in the text, so "RecordingSearchToken_0" passes with
    // characters before or after it. A missing token gets the same fault as a wrong one. Since no
    // search is kept, a valid token has nothing to release.
    if (!req->SearchToken || !strstr(req->SearchToken, "RecordingSearchToken_0"))
        return invalid_token(soap, "The specified SearchToken is invalid. ");
    return SOAP_OK;
}

// A refused entry check returns before the token is looked at, so the token fault is seen only by
// requests that passed the check.
int __tse__EndSearch(struct soap *soap, struct _tse__EndSearch *req, struct _tse__EndSearchResponse *resp)
{
    BEGIN();
    return tse_EndSearch(soap, req, resp);
}

// Succeeds with the response left as it came in; the requested recording token is not examined.
int tse_GetRecordingInformation(struct soap *soap, struct _tse__GetRecordingInformation *,
                                struct _tse__GetRecordingInformationResponse *)
{
    return SOAP_OK;
}

int __tse__GetRecordingInformation(struct soap *soap, struct _tse__GetRecordingInformation *req,
                                   struct _tse__GetRecordingInformationResponse *resp)
{
    BEGIN();
    return tse_GetRecordingInformation(soap, req, resp);
}

// ---- replay service

int trp_GetServiceCapabilities(struct soap *soap, struct _trp__GetServiceCapabilities *,
                               struct _trp__GetServiceCapabilitiesResponse *resp)
{
    auto *c = alloc<trp__Capabilities>(soap);
    // The flag is an optional element held by pointer, so it needs its own storage; a null pointer
    // would leave the capability out instead of stating a value.
    auto *tcp = alloc<bool>(soap);
    if (!c || !tcp)
        return SOAP_EOM;
    c->SessionTimeoutRange = soap_strdup(soap, "1 60");
    *tcp = true;
    // gSOAP writes an underscore of an XML name as _USCORE, so this member stands for the name
    // RTP_RTSP_TCP.
    c->RTP_USCORERTSP_USCORETCP = tcp;
    resp->Capabilities = c;
    return SOAP_OK;
}

int __trp__GetServiceCapabilities(struct soap *soap, struct _trp__GetServiceCapabilities *req,
                                  struct _trp__GetServiceCapabilitiesResponse *resp)
{
    BEGIN();
    return trp_GetServiceCapabilities(soap, req, resp);
}

// ---- recording control service

int trc_GetServiceCapabilities(struct soap *soap, struct _trc__GetServiceCapabilities *,
                               struct _trc__GetServiceCapabilitiesResponse *resp)
{
    auto *c = alloc<trc__Capabilities>(soap);
    // One block holds three separate values. The capability members point into it, which saves two
    // allocations and two checks; each index must stay with its member: 0 for MaxRate, 1 for
    // MaxTotalRate, 2 for MaxRecordings.
    auto *rates = alloc<float>(soap, 3);
    auto *jobs = alloc<int>(soap);
    auto *flags = alloc<bool>(soap, 2);
    if (!c || !rates || !jobs || !flags)
        return SOAP_EOM;
    c->Encoding = soap_strdup(soap, "AAC H264 JPEG");
    rates[0] = 60000;
    rates[1] = 60000;
    rates[2] = 1;
    c->MaxRate = &rates[0];
    c->MaxTotalRate = &rates[1];
    c->MaxRecordings = &rates[2];
    *jobs = 1;
    c->MaxRecordingJobs = jobs;
    // The same pattern for the two flags: index 0 is Options, index 1 is MetadataRecording. The
    // false value is sent explicitly because its pointer is set.
    flags[0] = true;
    flags[1] = false;
    c->Options = &flags[0];
    c->MetadataRecording = &flags[1];
    resp->Capabilities = c;
    return SOAP_OK;
}

int __trc__GetServiceCapabilities(struct soap *soap, struct _trc__GetServiceCapabilities *req,
                                  struct _trc__GetServiceCapabilitiesResponse *resp)
{
    BEGIN();
    return trc_GetServiceCapabilities(soap, req, resp);
}

// Lists the one fixed recording with its three tracks. The item, the track list, its entries and
// their configurations are linked by pointer, so all four blocks are allocated and checked before
// any of them is filled.
int GetRecordings(struct soap *soap, struct _trc__GetRecordings *, struct _trc__GetRecordingsResponse *resp)
{
    auto *item = alloc<tt__GetRecordingsResponseItem>(soap);
    auto *tracks = alloc<tt__GetTracksResponseList>(soap);
    auto *list = alloc<tt__GetTracksResponseItem>(soap, 3);
    auto *configs = alloc<tt__TrackConfiguration>(soap, 3);
    if (!item || !tracks || !list || !configs)
        return SOAP_EOM;
    // This token must keep containing the texts that SetRecordingConfiguration,
    // GetRecordingConfiguration and GetTrackConfiguration search for, or a client could not use
    // what it was given here.
    item->RecordingToken = soap_strdup(soap, "OnvifRecordingToken_1");
    item->Configuration = fixed_configuration(soap);
    if (!item->Configuration)
        return SOAP_EOM;
    for (int i = 0; i < 3; ++i) {
        list[i].TrackToken = soap_strdup(soap, kServiceTracks[i].token);
        configs[i].TrackType = kServiceTracks[i].type;
        configs[i].Description = soap_strdup(soap, kServiceTracks[i].description);
        // The two arrays run in parallel: entry i of the list points to configuration i, so both
        // need the same length.
        list[i].Configuration = &configs[i];
    }
    tracks->__sizeTrack = 3;
    tracks->Track = list;
    item->Tracks = tracks;
    resp->__sizeRecordingItem = 1;
    resp->RecordingItem = item;
    return SOAP_OK;
}

int __trc__GetRecordings(struct soap *soap, struct _trc__GetRecordings *req, struct _trc__GetRecordingsResponse *resp)
{
    BEGIN();
    return GetRecordings(soap, req, resp);
}

// Keeps the texts of the request in memory for one later GetRecordingConfiguration. A missing
// token is a fault. A token without "OnvifRecordingToken" is answered with success but stores
// nothing, and a configuration already waiting stays as it is.
int SetRecordingConfiguration(struct soap *soap, struct _trc__SetRecordingConfiguration *req,
                              struct _trc__SetRecordingConfigurationResponse *)
{
    if (!req->RecordingToken)
        return invalid_token(soap, kRecordingReason);
    if (!strstr(req->RecordingToken, "OnvifRecordingToken"))
        return SOAP_OK;
    stored_recording_t &s = stored_recording_configuration;
    // Starts from an empty record so that nothing of an earlier request survives. If the first
    // request had a Location and the second has none, has[3] must be false again.
    s = stored_recording_t();
    const tt__RecordingConfiguration *c = req->RecordingConfiguration;
    // Configuration and source may each be missing. Their texts then become null below and count
    // as absent, and the request is still accepted.
    const tt__RecordingSourceInformation *src = c ? c->Source : nullptr;
    // The positions are the indexes GetRecordingConfiguration reads: 1 to 5 for the source texts
    // and 6 for Content. Moving an entry here means changing the numbers there.
    const char *texts[8] = {req->RecordingToken,
                            src ? src->SourceId : nullptr,
                            src ? src->Name : nullptr,
                            src ? src->Location : nullptr,
                            src ? src->Description : nullptr,
                            src ? src->Address : nullptr,
                            c ? c->Content : nullptr,
                            c ? c->MaximumRetentionTime : nullptr};
    for (int i = 0; i < 8; ++i)
        if (texts[i]) {
            s.has[i] = true;
            // Copying into std::string keeps the text after the request is gone. The cut matches
            // the limit of copy127, so a text of 200 characters is kept as its first 127, and a
            // shorter one is kept whole.
            s.text[i] = std::string(texts[i]).substr(0, 127);
        }
    // Raised after all texts are in place. A second accepted request before the next read simply
    // replaces the first; there is no queue.
    s.waiting = true;
    return SOAP_OK;
}

// The entry check comes first, so a refused request cannot replace a configuration that is still
// waiting.
int __trc__SetRecordingConfiguration(struct soap *soap, struct _trc__SetRecordingConfiguration *req,
                                     struct _trc__SetRecordingConfigurationResponse *resp)
{
    BEGIN();
    return SetRecordingConfiguration(soap, req, resp);
}

// Answers the stored configuration once, then goes back to the fixed one. After one Set, the first
// Get returns the client's texts and the second Get returns those of fixed_configuration.
int GetRecordingConfiguration(struct soap *soap, struct _trc__GetRecordingConfiguration *req,
                              struct _trc__GetRecordingConfigurationResponse *resp)
{
    // The token is checked before the stored record is touched, so a request with a wrong token
    // does not use up the waiting configuration.
    if (!req->RecordingToken || !strstr(req->RecordingToken, "OnvifRecordingToken_1"))
        return invalid_token(soap, kRecordingReason);
    stored_recording_t &s = stored_recording_configuration;
    if (!s.waiting) {
        resp->RecordingConfiguration = fixed_configuration(soap);
        return resp->RecordingConfiguration ? SOAP_OK : SOAP_EOM;
    }
    // Lowering the flag is what makes the stored answer a single one. The texts stay in the record
    // until the next accepted Set clears them, but they are no longer read.
    s.waiting = false;
    auto *c = alloc<tt__RecordingConfiguration>(soap);
    auto *src = alloc<tt__RecordingSourceInformation>(soap);
    if (!c || !src)
        return SOAP_EOM;
    // Gives a fresh copy of stored text i, or null if the request did not carry it. A copy is
    // needed because the record's strings are freed or overwritten when a later request resets it.
    auto text = [&](int i) { return s.has[i] ? copy127(soap, s.text[i].c_str()) : nullptr; };
    src->SourceId = text(1);
    src->Name = text(2);
    src->Location = text(3);
    src->Description = text(4);
    src->Address = text(5);
    c->Source = src;
    // Content is treated differently from the source texts: when it was absent, an empty string is
    // answered instead of a null pointer.
    c->Content = s.has[6] ? text(6) : soap_strdup(soap, "");
    c->MaximumRetentionTime = soap_strdup(soap, "PT0S");
    resp->RecordingConfiguration = c;
    return SOAP_OK;
}

// A request refused by BEGIN returns before the stored record is read, so it does not consume the
// waiting configuration.
int __trc__GetRecordingConfiguration(struct soap *soap, struct _trc__GetRecordingConfiguration *req,
                                     struct _trc__GetRecordingConfigurationResponse *resp)
{
    BEGIN();
    return GetRecordingConfiguration(soap, req, resp);
}

// Answers fixed limits without looking at the recording token. The spare counts do not go down
// when a job is created.
int GetRecordingOptions(struct soap *soap, struct _trc__GetRecordingOptions *,
                        struct _trc__GetRecordingOptionsResponse *resp)
{
    auto *o = alloc<tt__RecordingOptions>(soap);
    auto *job = alloc<tt__JobOptions>(soap);
    auto *track = alloc<tt__TrackOptions>(soap);
    // One block holds the five counters, and the option members point into it. n[0] is the spare
    // jobs; n[1] is the track total of 3, the sum of one video, one audio and one metadata track
    // in n[2] to n[4].
    auto *n = alloc<int>(soap, 5);
    if (!o || !job || !track || !n)
        return SOAP_EOM;
    n[0] = 1;
    n[1] = 3;
    n[2] = n[3] = n[4] = 1;
    job->Spare = &n[0];
    job->CompatibleSources = soap_strdup(soap, "Profile_1 Profile_2 Profile_3");
    track->SpareTotal = &n[1];
    track->SpareVideo = &n[2];
    track->SpareAudio = &n[3];
    track->SpareMetadata = &n[4];
    o->Job = job;
    o->Track = track;
    resp->Options = o;
    return SOAP_OK;
}

int __trc__GetRecordingOptions(struct soap *soap, struct _trc__GetRecordingOptions *req,
                               struct _trc__GetRecordingOptionsResponse *resp)
{
    BEGIN();
    return GetRecordingOptions(soap, req, resp);
}

// Finds the track by the kind of media named in its token, not by comparing whole tokens. If
// either token is missing, the call succeeds with the response left as it was; an unknown
// recording or track gets a fault.
int GetTrackConfiguration(struct soap *soap, struct _trc__GetTrackConfiguration *req,
                          struct _trc__GetTrackConfigurationResponse *resp)
{
    if (!req->RecordingToken || !req->TrackToken)
        return SOAP_OK;
    if (!strstr(req->RecordingToken, "OnvifRecordingToken"))
        return invalid_token(soap, kRecordingReason);
    const char *t = req->TrackToken;
    int k;
    // The words are tried in the order audio, video, metadata, and the first hit wins, so a token
    // naming both audio and video is taken as audio. Just two spellings of each word match:
    // "videotracktoken_1" gives k = 0, while "VIDEO" gets the fault.
    if (strstr(t, "Audio") || strstr(t, "audio"))
        k = 1;
    else if (strstr(t, "Video") || strstr(t, "video"))
        k = 0;
    else if (strstr(t, "Metadata") || strstr(t, "metadata"))
        k = 2;
    else
        return invalid_token(soap, "The TrackToken does not reference an existing track of the recording. ");
    auto *c = alloc<tt__TrackConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    // k is an index into kServiceTracks, so the numbers chosen above depend on the order of that
    // table.
    c->TrackType = kServiceTracks[k].type;
    c->Description = soap_strdup(soap, kServiceTracks[k].description);
    resp->TrackConfiguration = c;
    return SOAP_OK;
}

int __trc__GetTrackConfiguration(struct soap *soap, struct _trc__GetTrackConfiguration *req,
                                 struct _trc__GetTrackConfigurationResponse *resp)
{
    BEGIN();
    return GetTrackConfiguration(soap, req, resp);
}

// Answers a job built from the request but keeps nothing of it. Mode, priority and the first
// source's token are copied back, the recording token is always the fixed one, and a flag is
// raised for the event side.
int CreateRecordingJob(struct soap *soap, struct _trc__CreateRecordingJob *req,
                       struct _trc__CreateRecordingJobResponse *resp)
{
    // The configuration may be missing, so each use of it below tests the pointer first. Without
    // it the job gets an empty mode, priority 0 and no source.
    const tt__RecordingJobConfiguration *in = req->JobConfiguration;
    auto *c = alloc<tt__RecordingJobConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    c->RecordingToken = soap_strdup(soap, "OnvifRecordingToken_1");
    c->Mode = in && in->Mode ? copy127(soap, in->Mode) : soap_strdup(soap, "");
    c->Priority = in ? in->Priority : 0;
    // Only the first source is taken over: a request with three sources is answered with one. Both
    // the count and the pointer are tested before element 0 is read.
    if (in && in->__sizeSource > 0 && in->Source) {
        auto *src = alloc<tt__RecordingJobSource>(soap);
        auto *tracks = alloc<tt__RecordingJobTrack>(soap, 3);
        if (!src || !tracks)
            return SOAP_EOM;
        // The source token is optional. Without it the three tracks are still answered and
        // src->SourceToken is not set here.
        if (const tt__SourceReference *ref = in->Source[0].SourceToken) {
            auto *r = alloc<tt__SourceReference>(soap);
            if (!r)
                return SOAP_EOM;
            r->Token = copy127(soap, ref->Token);
            r->Type = copy127(soap, ref->Type);
            src->SourceToken = r;
        }
        // The tracks come from kServiceTracks, not from the request. Tag and destination share one
        // string, so each track is mapped to the recording track of the same name.
        for (int i = 0; i < 3; ++i)
            tracks[i].SourceTag = tracks[i].Destination = soap_strdup(soap, kServiceTracks[i].token);
        src->__sizeTracks = 3;
        src->Tracks = tracks;
        c->__sizeSource = 1;
        c->Source = src;
    }
    // Must keep containing "RecordingJobToken", the text job_check looks for, so that the token
    // given out here is accepted by the job queries.
    resp->JobToken = soap_strdup(soap, "RecordingJobToken_1");
    resp->JobConfiguration = c;
    // Raised last, when no failure can follow, so a job that ran out of memory announces nothing.
    // The flag is shared with code outside this function; the release order makes the writes
    // before it visible to a thread that reads the flag with acquire. It is a flag and not a
    // counter, so two jobs created before it is read leave a single mark.
    __atomic_store_n(&recording_job_event_pending, 1, __ATOMIC_RELEASE);
    return SOAP_OK;
}

// BEGIN comes before the body, so a refused request does not raise the event flag.
int __trc__CreateRecordingJob(struct soap *soap, struct _trc__CreateRecordingJob *req,
                              struct _trc__CreateRecordingJobResponse *resp)
{
    BEGIN();
    return CreateRecordingJob(soap, req, resp);
}

// No job is kept, so there is nothing to remove. The token is not checked and any request
// succeeds.
int DeleteRecordingJob(struct soap *soap, struct _trc__DeleteRecordingJob *, struct _trc__DeleteRecordingJobResponse *)
{
    return SOAP_OK;
}

int __trc__DeleteRecordingJob(struct soap *soap, struct _trc__DeleteRecordingJob *req,
                              struct _trc__DeleteRecordingJobResponse *resp)
{
    BEGIN();
    return DeleteRecordingJob(soap, req, resp);
}

// Succeeds without adding any job to the response, even after a CreateRecordingJob, because
// created jobs are not remembered.
int GetRecordingJobs(struct soap *soap, struct _trc__GetRecordingJobs *, struct _trc__GetRecordingJobsResponse *)
{
    return SOAP_OK;
}

int __trc__GetRecordingJobs(struct soap *soap, struct _trc__GetRecordingJobs *req,
                            struct _trc__GetRecordingJobsResponse *resp)
{
    BEGIN();
    return GetRecordingJobs(soap, req, resp);
}

namespace {
// Shared by the two job queries. The token is accepted if it contains "RecordingJobToken",
// whatever number follows, so passing does not prove that a job was created. A missing token gets
// the same fault as an unknown one.
int job_check(struct soap *soap, const char *token)
{
    if (!token || !strstr(token, "RecordingJobToken"))
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoRecordingJob",
                              "The JobToken does not reference an exiting job. ");
    return SOAP_OK;
}
} // namespace

// Only the token check decides the result. On success the response is left as it was, because no
// job configuration is stored that could be returned.
int GetRecordingJobConfiguration(struct soap *soap, struct _trc__GetRecordingJobConfiguration *req,
                                 struct _trc__GetRecordingJobConfigurationResponse *)
{
    return job_check(soap, req->JobToken);
}

int __trc__GetRecordingJobConfiguration(struct soap *soap, struct _trc__GetRecordingJobConfiguration *req,
                                        struct _trc__GetRecordingJobConfigurationResponse *resp)
{
    BEGIN();
    return GetRecordingJobConfiguration(soap, req, resp);
}

// Works like GetRecordingJobConfiguration: a fault for an unknown token, otherwise success without
// a state being filled in.
int GetRecordingJobState(struct soap *soap, struct _trc__GetRecordingJobState *req,
                         struct _trc__GetRecordingJobStateResponse *)
{
    return job_check(soap, req->JobToken);
}

int __trc__GetRecordingJobState(struct soap *soap, struct _trc__GetRecordingJobState *req,
                                struct _trc__GetRecordingJobStateResponse *resp)
{
    BEGIN();
    return GetRecordingJobState(soap, req, resp);
}
