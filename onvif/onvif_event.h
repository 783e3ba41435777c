// The event service of onvifd: the subscription table inside the settings record, the push
// delivery to subscribers and the event operations clients call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct soap;
struct _tev__GetEventPropertiesResponse;
struct _tev__CreatePullPointSubscription;
struct _tev__CreatePullPointSubscriptionResponse;
struct _tev__PullMessagesResponse;
struct _wsnt__Subscribe;
struct _wsnt__SubscribeResponse;
struct _wsnt__Renew;
struct _wsnt__RenewResponse;
struct _wsnt__Notify;

extern int32_t alive_subscribe;
extern int32_t event_thread_running;
// Set by CreateRecordingJob, reported once and cleared by PullMessages.
extern int32_t recording_job_event_pending;

// ---- subscription table and delivery
int GetNewEventIndex(int type);
int AddSubscribe(struct soap *soap, int slot, const char *address, uint64_t terminalTime, int type);
int ModifySubscribe(struct soap *soap, uint64_t terminalTime, int slot);
int RemoveSubscribe(struct soap *soap);
int CleanupOldSubscribe();
int SyncTime(int64_t shift);
int EventCallbackFunc(int EventSource, int value);
int EventSend(uint64_t handle, const char *ClientAddr, int EventSource, int value);
int event_send_img_too_dark(uint64_t handle, const char *ClientAddr, int EventSource, int value);
int ParseHttpAddr(const char *address, char *host, uint16_t *port, char *path);
int EventNetworkSend(const char *host, uint16_t port, const char *data, int length);
int SendNotify(struct soap *soap, const char *address, const char *topic, const char *sourceName,
               const char *sourceValue, const char *dataName, const char *dataValue);
int Start_Event_Respone();
int Start_Once_Event_Respone();
// The present time of the event service, in seconds since the epoch: the camera's UTC as
// GetSystemDateAndTime reports it (its clock holds local time). Every time the service answers
// or pushes, and every subscription's end, is on this clock.
time_t onvif_event_utc();
// The same clock as looked up at most 10 ms ago, for the cleanup's millisecond passes.
time_t onvif_event_utc_recent();
// Widths of the parts ParseHttpAddr writes: host, port text and path hold at most 63, 31
// and 63 characters; longer parts are refused.
constexpr size_t EVENT_HOST_SIZE = 64;
constexpr size_t EVENT_PORT_SIZE = 32;
constexpr size_t EVENT_PATH_SIZE = 64;
// The raw notification POST (head and body) for a consumer address at a given time.
std::string event_raw_request(const char *host, uint16_t port, const char *path, const char *ClientAddr,
                              time_t now);
// A test hook: when set, deliveries call it in place of EventSend.
extern int (*g_event_send_hook)(uint64_t handle, const char *ClientAddr, int EventSource, int value);

// ---- operations
int GetEventProperties(struct soap *soap, struct _tev__GetEventPropertiesResponse *resp);
int CreatePullPointSubscription(struct soap *soap, struct _tev__CreatePullPointSubscription *req,
                                struct _tev__CreatePullPointSubscriptionResponse *resp);
int Subscribe(struct soap *soap, struct _wsnt__Subscribe *req, struct _wsnt__SubscribeResponse *resp);
int Renew(struct soap *soap, struct _wsnt__Renew *req, struct _wsnt__RenewResponse *resp);
int Unsubscribe(struct soap *soap);
int PullMessages(struct soap *soap, struct _tev__PullMessagesResponse *resp);
int SetSynchronizationPoint(struct soap *soap);
int Notify(struct soap *soap, struct _wsnt__Notify *req);
int is_valid_filter(const char *text, size_t len);
int64_t calendar_to_epoch(int year, int month, int day, int hour, int minute, int second);
// The lifetime in seconds of an InitialTerminationTime text with "PT" (number from the third
// character, unit from the last); `five_minutes` tells whether the number was 5 with unit M.
int32_t event_lifetime(const char *text, bool *five_minutes);
