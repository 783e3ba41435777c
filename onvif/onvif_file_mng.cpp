/*
 * Keeps the ONVIF settings record in memory and as a raw byte image on disk. Start-up builds the
 * defaults, writes them, reads them back into g_OnvifSysInfo, makes sure a PTZ scope is present,
 * and then starts the thread that expires subscriptions. A later change takes a snapshot, edits
 * the record and saves it; a failed save puts the snapshot back and answers with a SOAP fault. The
 * profile and audio names of the in-memory tables are copied over the record in a separate step,
 * which has to come after start-up because start-up clears the record.
 */
#include "onvif_file_mng.h"

#include "dbgout.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "onvif_param.h"
#include "onvif_media.h"
#include "onvif_event.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The record is cleared, copied, written and read as plain bytes, so it must hold no pointers or
// objects such as std::string. Its memory layout is also the file format.
OnvifSysInfo g_OnvifSysInfo;

namespace {
const char kCfg[] = "/data/onvif.cfg";

// The MAC address of the network device as six upper-case hexadecimal pairs.
std::string mac_text()
{
    // Six pairs, five colons and the terminator make 18 bytes. The zero address stays if the
    // socket or the ioctl fails.
    char out[18] = "00:00:00:00:00:00";
    // The datagram socket only gives the ioctl a descriptor to work on; nothing is sent through
    // it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        snprintf(ifr.ifr_name, IFNAMSIZ, "%s", Onvif_GetNetDevname());
        if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
            const unsigned char *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
            snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        }
        close(fd);
    }
    return out;
}

// The slot is not range-checked, so callers must pass a valid index. Text longer than the field is
// cut.
void set_scope(OnvifSysInfo *info, int slot, int kind, const std::string &text)
{
    info->scopes[slot].kind = kind;
    snprintf(info->scopes[slot].text, sizeof info->scopes[slot].text, "%s", text.c_str());
}

void set_profile(onvif_profile_t &p, const char *name, const char *token, std::initializer_list<int32_t> idx,
                 int fixed)
{
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.token, sizeof p.token, "%s", token);
    // The list is written through a pointer that starts at video_source, so its order is the
    // declaration order of the int32_t fields from there on. Reordering those fields in the struct
    // silently changes what every list means. For secondStream, the third field gets 1.
    int32_t *f = &p.video_source;
    for (int32_t v : idx)
        *f++ = v;
    p.fixed = fixed;
}
} // namespace

int GetOnvifSysInfoDefault(OnvifSysInfo *info)
{
    if (!info) {
        Onvif_DbgPrint("%s %s %d pOnvifSysInfoDefault == NULL\n", ONVIF_SRC_FILE, __func__, __LINE__);
        return -1;
    }
    // Clearing everything first leaves any scope slot not filled below with an empty text, which
    // is how InitConfigService recognises a free slot.
    memset(info, 0, sizeof *info);
    set_profile(info->profile[0], "mainStream", "mainStream_Profile_Token", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
    set_profile(info->profile[1], "secondStream", "secondStream_Profile_Token", {0, 0, 1, 0, 0, -1, -1, -1, -1, -1},
                1);
    set_profile(info->profile[2], "thirdStream", "thirdStream_Profile_Token", {0, 0, 2, 0, 0, -1, -1, -1, -1, -1}, 1);
    for (int i = 3; i < 10; i++)
        set_profile(info->profile[i], "", "", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0);
    static const char *const names[6] = {"VideoStream",       "VideoStream", "VideoStream",
                                         "secondVideoStream", "AudioStream", "AudioStream"};
    for (int i = 0; i < 6; i++)
        snprintf(info->names[i], sizeof info->names[i], "%s", names[i]);
    info->encoding_interval = 1;
    info->quality = 95;
    info->discovery_mode = 0;
    set_scope(info, 0, 0, "onvif://www.onvif.org/type/network_video_transmitter");
    set_scope(info, 1, 0, "onvif://www.onvif.org/type/video_encoder");
    set_scope(info, 2, 0, "onvif://www.onvif.org/type/audio_encoder");
    // The manufacturer, and the name and location below, are read from their globals at this
    // moment, so those must be filled before the defaults are built.
    set_scope(info, 3, 0, std::string("onvif://www.onvif.org/manufacturer/") + tg_stDevice_Info.aszManufacturer);
    set_scope(info, 4, 0, "onvif://www.onvif.org/type/ptz");
    set_scope(info, 5, 0, "onvif://www.onvif.org/Profile/Streaming");
    set_scope(info, 6, 0, "onvif://www.onvif.org/hardware/IPCamera");
    set_scope(info, 7, 1, std::string("onvif://www.onvif.org/name/") + g_stHostnameInfo.aszName);
    set_scope(info, 8, 1, std::string("onvif://www.onvif.org/location/") + g_location);
    set_scope(info, 9, 1, "onvif://www.onvif.org/R1A2D3/capability/smartmotion");
    set_scope(info, 10, 1, "onvif://www.onvif.org/R1A2D3/mac/" + mac_text());
    return 0;
}

// Returns 0 only after a complete read. If the file is missing or has another size, info is left
// untouched; after a short read it may be partly overwritten.
int Onvif_ReadGlobal(OnvifSysInfo *info)
{
    if (!info) {
        TRACE_T("%s %s %d: Buffer = NULL!\n\n", ONVIF_SRC_FILE, __func__, __LINE__);
        return -1;
    }
    FILE *f = fopen(krv_cpath(kCfg), "rb");
    if (!f) {
        TRACE_T("%s %s %d: Can't open %s\n\n", ONVIF_SRC_FILE, __func__, __LINE__, kCfg);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size != off_t(sizeof(OnvifSysInfo))) {
        TRACE_T("%s %s %d: filelen != sizeof(OnvifSysInfo)\n\n", ONVIF_SRC_FILE, __func__, __LINE__);
        fclose(f);
        return -1;
    }
    size_t n = fread(info, 1, sizeof *info, f);
    fclose(f);
    if (n != sizeof *info) {
        TRACE_T("%s %s %d: File %s read length is not equal to sizeof(OnvifSysInfo)\n\n", ONVIF_SRC_FILE, __func__,
                __LINE__, kCfg);
        return -1;
    }
    TRACE_T("---leave\n\n");
    return 0;
}

// Saves the whole record; the file is replaced in one step, so a reader or a crash never
// finds half a record.
int Onvif_WriteGlobal(const OnvifSysInfo *info)
{
    // The explicit length matters: the record contains zero bytes, at which a plain C-string
    // constructor would stop.
    std::string bytes(reinterpret_cast<const char *>(info), sizeof *info);
    if (krv_file_write_whole(kCfg, bytes) != 0) {
        Onvif_DbgPrint("%s %s %d: Can't create %s\n", ONVIF_SRC_FILE, __func__, __LINE__, kCfg);
        return -1;
    }
    return 0;
}

int Onvif_WriteGlobal() { return Onvif_WriteGlobal(&g_OnvifSysInfo); }

// Call this before the first field is changed, since onvif_settings_save restores exactly these
// bytes.
void onvif_settings_keep(onvif_settings_before *before)
{
    memcpy(before->bytes, &g_OnvifSysInfo, sizeof before->bytes);
}

int onvif_settings_save(struct soap *soap, const onvif_settings_before &before)
{
    if (Onvif_WriteGlobal() == 0)
        return SOAP_OK;
    // The whole record goes back, not just the edited field, so memory does not keep a setting the
    // client is told was not saved.
    memcpy(static_cast<void *>(&g_OnvifSysInfo), before.bytes, sizeof before.bytes);
    return onvif_not_saved(soap);
}

int onvif_not_saved(struct soap *soap)
{
    return nvt_soap_fault(soap, ONVIF_NOT_SAVED, "SOAP-ENV:Receiver", "ter:Action", "ter:NotSaved",
                          "The setting could not be saved. ");
}

int Onvif_FileMngInit(OnvifSysInfo *info)
{
    TRACE_T("Current function name: %s\n\n", __func__);
    if (!info) {
        Onvif_DbgPrint("%s %s %d: Buffer = NULL!\n", ONVIF_SRC_FILE, __func__, __LINE__);
        return -1;
    }
    // A record of another size than the service's is damaged: it is named in the log with
    // what replaces it (the record is written with the defaults at every start).
    struct stat st;
    // The size has to be checked before the defaults are written, because that write replaces the
    // evidence. A file that does not exist yet gives no warning.
    if (stat(krv_cpath(kCfg), &st) == 0 && st.st_size != off_t(sizeof(OnvifSysInfo)))
        krv_syslog(LOG_WARNING, "onvifd: %s was damaged (%lld bytes, not %zu): replaced by the ONVIF defaults\n", kCfg,
                   (long long)st.st_size, sizeof(OnvifSysInfo));
    auto defaults = std::make_unique<OnvifSysInfo>();
    GetOnvifSysInfoDefault(defaults.get());
    Onvif_WriteGlobal(defaults.get());
    return Onvif_ReadGlobal(info);
}

namespace {
pthread_mutex_t g_subscribe_mutex = PTHREAD_MUTEX_INITIALIZER;

// Expires subscriptions and, after a jump of the camera's clock (or of its zone), shifts their
// ends by the jump.
void *cleanup_thread(void *)
{
    // Starting from the current time means the first pass sees no jump.
    time_t last = onvif_event_utc_recent();
    for (;;) {
        const time_t now = onvif_event_utc_recent();
        const int64_t shift = onvif_clock_jump(last, now);
        // The ends must be shifted before the cleanup runs. Otherwise a clock set one hour ahead
        // would make subscriptions with minutes left look expired.
        if (shift)
            SyncTime(shift);
        last = now;
        CleanupOldSubscribe();
        usleep(1000);
    }
    return nullptr;
}

// One cleanup thread per process, however often the configuration service starts.
void start_cleanup_thread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_t t;
        // The thread loops forever and nobody joins it, so it is detached. A failed start is only
        // logged, and call_once still counts as done, so later calls do not retry.
        if (pthread_create(&t, nullptr, cleanup_thread, nullptr) == 0)
            pthread_detach(t);
        else
            Onvif_DbgPrint("cleanup thread not started\n");
    });
}
} // namespace

// The return value is that of loading the record; the scope, preset and thread steps do not change
// it.
int InitConfigService()
{
    TRACE_T("\n\n");
    memset(&g_OnvifSysInfo, 0, sizeof g_OnvifSysInfo);
    int r = Onvif_FileMngInit(&g_OnvifSysInfo);
    bool have_ptz = false;
    for (const auto &s : g_OnvifSysInfo.scopes)
        have_ptz = have_ptz || strstr(s.text, "type/ptz");
    // The defaults already carry this scope in slot 4, so this acts when loading left the record
    // without it. After a failed open, for instance, the record is still all zeros and slot 0
    // takes the scope. With no free slot nothing is added.
    if (!have_ptz) {
        for (auto &s : g_OnvifSysInfo.scopes)
            if (!s.text[0]) {
                s.kind = 0;
                snprintf(s.text, sizeof s.text, "onvif://www.onvif.org/type/ptz");
                Onvif_WriteGlobal();
                break;
            }
    }
    if (InitPresetList() == 0)
        TRACE_T("InitPreset ok!!!!\n\n");
    start_cleanup_thread();
    return r;
}

int64_t onvif_clock_jump(time_t last, time_t now)
{
    // The difference is taken on the low 32 bits and read as signed, so a 32-bit counter wrapping
    // from 4294967295 to 0 counts as one second forward, not a huge jump back.
    const int32_t d = int32_t(uint32_t(uint64_t(now)) - uint32_t(uint64_t(last)));
    // Steps of up to 10 seconds either way are normal running and give 0. From 1000 to 1010 the
    // result is 0, from 1000 to 4600 it is 3598, and from 1000 to 400 it is -602.
    if (d > 10 || d < -10)
        return int64_t(now) - int64_t(last) - 2;
    return 0;
}

// Returns 0 when the lock is held, otherwise the pthread error code, in which case the caller must
// not unlock. The mutex is not recursive, so a thread already holding it must not call this again.
int Onvif_SubscribeLock()
{
    int ret = pthread_mutex_lock(&g_subscribe_mutex);
    if (ret != 0)
        Onvif_DbgPrint("ret = %d linux_mutex = %p\n", ret, static_cast<void *>(&g_subscribe_mutex));
    return ret;
}

int Onvif_SubscribeUnLock() { return pthread_mutex_unlock(&g_subscribe_mutex); }

int Onvif_Config_Init()
{
    TRACE_T("\n\n");
    return InitConfigService();
}

// Run this after Onvif_Config_Init, which would otherwise overwrite the copied values. Profiles
// beyond the table's size keep their defaults, as do the fields not copied here.
void Nvt_Congig_Init()
{
    TRACE_T("\n\n");
    // The built-in profiles of the in-memory table; the record is not saved here, the file
    // keeps the defaults until the next change.
    for (int n = 0; n < g_stProfiles.s32__sizeProfiles && n < 10; n++) {
        const onvif_media_profile_t &src = g_stProfiles.stProfile[n];
        onvif_profile_t &dst = g_OnvifSysInfo.profile[n];
        onvif_copy_text(dst.name, sizeof dst.name, src.aszName);
        onvif_copy_text(dst.token, sizeof dst.token, src.asztoken);
        dst.fixed = src.s32fixed;
        dst.video_source = src.s32VideoSourceIndex;
        dst.audio_source = src.s32AudioSourceIndex;
        dst.video_encoder = src.s32VideoEncoderIndex;
        dst.audio_encoder = src.s32AudioEncoderIndex;
    }
    // Name slots 4 and 5 both default to "AudioStream"; they take the names of the first audio
    // source and the first audio encoder configuration.
    onvif_copy_text(g_OnvifSysInfo.names[4], sizeof g_OnvifSysInfo.names[4],
                    g_stAudioSourceConfigurations.stAudioSourceCfg[0].aszName);
    onvif_copy_text(g_OnvifSysInfo.names[5], sizeof g_OnvifSysInfo.names[5],
                    g_stAudioEncoderConfigurations.stAudioEncoderCfg[0].aszName);
}
