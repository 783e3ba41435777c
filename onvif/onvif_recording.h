// The recording search, replay and recording control operations under their own names; the
// service entries log, check the caller and hand the request over.
#pragma once

// Declares the handlers of three ONVIF services with nothing but incomplete types, so an includer
// can pass the pointers on without the generated gSOAP headers; code that reads a request or fills
// a response needs soapH.h as well. Each handler takes the gSOAP context, the parsed request and
// the response to fill. On contexts set up with onvif_dispatch_hooks, operations run under one
// process-wide lock, so a handler that blocks holds up the others.
struct soap;
struct _tse__GetServiceCapabilities;
struct _tse__GetServiceCapabilitiesResponse;
struct _tse__GetRecordingSummary;
struct _tse__GetRecordingSummaryResponse;
struct _tse__FindRecordings;
struct _tse__FindRecordingsResponse;
struct _tse__GetRecordingSearchResults;
struct _tse__GetRecordingSearchResultsResponse;
struct _tse__EndSearch;
struct _tse__EndSearchResponse;
struct _tse__GetRecordingInformation;
struct _tse__GetRecordingInformationResponse;
// The prefix is the service's XML namespace, which keeps the three GetServiceCapabilities message
// pairs apart as distinct types.
struct _trp__GetServiceCapabilities;
struct _trp__GetServiceCapabilitiesResponse;
struct _trc__GetServiceCapabilities;
struct _trc__GetServiceCapabilitiesResponse;
struct _trc__GetRecordings;
struct _trc__GetRecordingsResponse;
struct _trc__SetRecordingConfiguration;
struct _trc__SetRecordingConfigurationResponse;
struct _trc__GetRecordingConfiguration;
struct _trc__GetRecordingConfigurationResponse;
struct _trc__GetRecordingOptions;
struct _trc__GetRecordingOptionsResponse;
struct _trc__GetTrackConfiguration;
struct _trc__GetTrackConfigurationResponse;
struct _trc__CreateRecordingJob;
struct _trc__CreateRecordingJobResponse;
struct _trc__DeleteRecordingJob;
struct _trc__DeleteRecordingJobResponse;
struct _trc__GetRecordingJobs;
struct _trc__GetRecordingJobsResponse;
struct _trc__GetRecordingJobConfiguration;
struct _trc__GetRecordingJobConfigurationResponse;
struct _trc__GetRecordingJobState;
struct _trc__GetRecordingJobStateResponse;

// ---- search
int tse_GetServiceCapabilities(struct soap *soap, struct _tse__GetServiceCapabilities *req,
                               struct _tse__GetServiceCapabilitiesResponse *resp);
int tse_GetRecordingSummary(struct soap *soap, struct _tse__GetRecordingSummary *req,
                            struct _tse__GetRecordingSummaryResponse *resp);
// In ONVIF a search spans several requests: this one answers with a search token, which
// GetRecordingSearchResults and EndSearch then name.
int tse_FindRecordings(struct soap *soap, struct _tse__FindRecordings *req, struct _tse__FindRecordingsResponse *resp);
// Can be called repeatedly for one token, since a client may collect the results in portions.
int tse_GetRecordingSearchResults(struct soap *soap, struct _tse__GetRecordingSearchResults *req,
                                  struct _tse__GetRecordingSearchResultsResponse *resp);
int tse_EndSearch(struct soap *soap, struct _tse__EndSearch *req, struct _tse__EndSearchResponse *resp);
int tse_GetRecordingInformation(struct soap *soap, struct _tse__GetRecordingInformation *req,
                                struct _tse__GetRecordingInformationResponse *resp);

// ---- replay
int trp_GetServiceCapabilities(struct soap *soap, struct _trp__GetServiceCapabilities *req,
                               struct _trp__GetServiceCapabilitiesResponse *resp);

// ---- recording control
int trc_GetServiceCapabilities(struct soap *soap, struct _trc__GetServiceCapabilities *req,
                               struct _trc__GetServiceCapabilitiesResponse *resp);
// Whatever the response points to must outlive the call, because gSOAP serialises it after the
// handler has returned. The dispatch lock goes at the first piece sent, so the rest of a long
// answer may be written while another operation runs.
int GetRecordings(struct soap *soap, struct _trc__GetRecordings *req, struct _trc__GetRecordingsResponse *resp);
// These functions have C++ linkage: a definition whose parameter types differ from the declaration
// is a separate overload, and the mistake shows up only when linking.
int SetRecordingConfiguration(struct soap *soap, struct _trc__SetRecordingConfiguration *req,
                              struct _trc__SetRecordingConfigurationResponse *resp);
int GetRecordingConfiguration(struct soap *soap, struct _trc__GetRecordingConfiguration *req,
                              struct _trc__GetRecordingConfigurationResponse *resp);
int GetRecordingOptions(struct soap *soap, struct _trc__GetRecordingOptions *req,
                        struct _trc__GetRecordingOptionsResponse *resp);
// A track is named by two tokens, the recording's and its own.
int GetTrackConfiguration(struct soap *soap, struct _trc__GetTrackConfiguration *req,
                          struct _trc__GetTrackConfigurationResponse *resp);
// The job token in this answer is what the delete, configuration and state operations below take.
int CreateRecordingJob(struct soap *soap, struct _trc__CreateRecordingJob *req,
                       struct _trc__CreateRecordingJobResponse *resp);
int DeleteRecordingJob(struct soap *soap, struct _trc__DeleteRecordingJob *req,
                       struct _trc__DeleteRecordingJobResponse *resp);
int GetRecordingJobs(struct soap *soap, struct _trc__GetRecordingJobs *req, struct _trc__GetRecordingJobsResponse *resp);
int GetRecordingJobConfiguration(struct soap *soap, struct _trc__GetRecordingJobConfiguration *req,
                                 struct _trc__GetRecordingJobConfigurationResponse *resp);
int GetRecordingJobState(struct soap *soap, struct _trc__GetRecordingJobState *req,
                         struct _trc__GetRecordingJobStateResponse *resp);
