// The persistent ONVIF settings record: one fixed-size record in memory, saved whole to
// /data/onvif.cfg, rebuilt from its defaults at every start.
#pragma once
#include <cstdint>
#include <ctime>

struct onvif_scope_t {
    int32_t kind; // 0 Fixed, 1 Configurable
    char text[256];
};

struct onvif_profile_t {
    char name[64];
    int32_t video_source;
    int32_t audio_source;
    int32_t video_encoder;
    int32_t audio_encoder;
    int32_t ptz;
    int32_t metadata;
    int32_t video_analytics;
    int32_t analytics;
    int32_t audio_output;
    int32_t audio_decoder;
    char reserved[40];
    char token[64];
    int32_t fixed;
    int32_t padding;
    char reserved2[8];
};

// One event subscription (the event service owns its fields). A free slot is all zeros.
struct SubscribeData {
    uint64_t SoapHandle;    // the context of the request that made a type-0 subscription; never read
    int32_t Used;           // 1 in use, 0 free
    int32_t Index;          // the slot's own number
    uint64_t ClientIP;      // type 0: the subscriber's IPv4 address (host order); never read
    char ClientAddr[256];   // consumer address, "CreatePullPointSubscription" for a pull point
    uint64_t TerminalTime;  // seconds since 1970 UTC
    uint32_t SubscribeType; // 0 push, 1 pull point, 2 push asked for five minutes
    uint32_t EventStatus[5];
};
static_assert(sizeof(SubscribeData) == 312);
static_assert(__builtin_offsetof(SubscribeData, ClientAddr) == 24);
static_assert(__builtin_offsetof(SubscribeData, TerminalTime) == 280);
static_assert(__builtin_offsetof(SubscribeData, EventStatus) == 292);

struct OnvifSysInfo {
    onvif_scope_t scopes[20];
    onvif_profile_t profile[10];
    char names[6][64];
    int32_t encoding_interval;
    int32_t quality;
    int32_t discovery_mode; // 0 Discoverable, 1 NonDiscoverable
    int32_t reserved;
    SubscribeData subscribe[10];
};
static_assert(sizeof(onvif_scope_t) == 260);
static_assert(sizeof(onvif_profile_t) == 224);
static_assert(sizeof(OnvifSysInfo) == 10960);
static_assert(__builtin_offsetof(OnvifSysInfo, profile) == 5200);
static_assert(__builtin_offsetof(OnvifSysInfo, discovery_mode) == 7832);
static_assert(__builtin_offsetof(OnvifSysInfo, subscribe) == 7840);

extern OnvifSysInfo g_OnvifSysInfo;

int GetOnvifSysInfoDefault(OnvifSysInfo *info);
int Onvif_FileMngInit(OnvifSysInfo *info);
int Onvif_ReadGlobal(OnvifSysInfo *info);
// Saves the whole record to /data/onvif.cfg; 0, or -1 when it could not be written (the old
// file then stays as it was).
int Onvif_WriteGlobal(const OnvifSysInfo *info);
int Onvif_WriteGlobal();
// The fault of a setter whose change could not be saved (the setter puts its change back);
// its status is ONVIF_NOT_SAVED.
constexpr int ONVIF_NOT_SAVED = 500;
int onvif_not_saved(struct soap *soap);
// The record as a setter found it, all but the event subscriptions (which the event thread
// changes on its own): kept before a change, put back when the change cannot be saved.
struct onvif_settings_before {
    unsigned char bytes[__builtin_offsetof(OnvifSysInfo, subscribe)];
};
void onvif_settings_keep(onvif_settings_before *before);
// Saves the record: SOAP_OK, or the record's settings put back as they were and the fault that
// says the setting could not be saved.
int onvif_settings_save(struct soap *soap, const onvif_settings_before &before);
int InitConfigService();
int Onvif_Config_Init();
void Nvt_Congig_Init();
// The shift the cleanup thread hands SyncTime when the clock moved from `last` to `now` by more
// than 10 s either way (the jump less 2 s), else 0.
int64_t onvif_clock_jump(time_t last, time_t now);
// The lock of the subscription table.
int Onvif_SubscribeLock();
int Onvif_SubscribeUnLock();
