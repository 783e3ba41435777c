// What later changes of onvifd build (discovery, events, the home-position
// store and the forwarded operations without an implementation yet), called through these
// stand-ins until then. They live in onvif_seams.cpp alone.
#pragma once
#include <cstdint>

struct soap;
struct SubscribeData;

int Onvif_Start_Search();
int Start_Event_Respone();
int nvt_send_bye();
// The event module works on the subscription table inside the settings record from then on.
void onvif_event_set_table(SubscribeData *table);
int SyncTime(int64_t shift);
int CleanupOldSubscribe();
// A forwarded operation whose implementation is not built yet: answers not supported.
int onvif_forwarded_seam(struct soap *soap, const char *prefix, const char *name);
