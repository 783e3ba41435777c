// The GB/T 28181 client's view of the camera: the clock set from the platform's time, the
// catalog facts, the recording list, the device status, and the PTZ commands sent as VISCA
// frames over the command loopback, as the camera's other programs send theirs.
#include "gb28181/gb_client.h"

#include "config/parse_config.h"
#include "krv_clock.h"
#include "krv_log.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// Stays -1 until send_ptz_cmd_init has a socket; send_ptz_frame tests it before it sends.
std::atomic<int> g_ptz_sock{-1};
sockaddr_in g_ptz_dest;

// Cuts the text to size - 1 bytes and always ends it with a NUL. src is printed with %s, so it
// must not be null: callers replace a null name first.
void Copy(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// The senders pass sizeof of these arrays as the frame length, so they must stay arrays and not
// become pointers. Each frame ends in 0xFF, the VISCA terminator.
const unsigned char kUp[] = {0x88, 0x01, 0x06, 0x01, 0x01, 0xCD, 0x03, 0x01, 0xFF};
const unsigned char kDown[] = {0x88, 0x01, 0x06, 0x01, 0x00, 0xCD, 0x03, 0x02, 0xFF};
const unsigned char kLeft[] = {0x88, 0x01, 0x06, 0x01, 0xAB, 0x00, 0x01, 0x03, 0xFF};
const unsigned char kRight[] = {0x88, 0x01, 0x06, 0x01, 0xAB, 0x00, 0x02, 0x03, 0xFF};
const unsigned char kTele[] = {0x88, 0x01, 0x04, 0x07, 0x2A, 0xFF};
const unsigned char kWide[] = {0x88, 0x01, 0x04, 0x07, 0x3A, 0xFF};
const unsigned char kPtStop[] = {0x88, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF};
const unsigned char kZoomStop[] = {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF};
} // namespace

// A null time changes nothing and still returns 0, while Interface_SetDataTime refuses null with
// -1 before it calls here.
int CommonFun_SetDataTime(const DateTime_t *t, void *)
{
    if (!t)
        return 0;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%d-%d-%d %d:%d:%d\n", t->year, t->month, t->day, t->hour, t->minute,
               t->second);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // struct tm counts years from 1900 and months from 0: 2024-3-5 is stored as 124, 2, 5.
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    tm.tm_isdst = 0;
    time_t when = krv_mktime(&tm);
    // A clock that cannot be set is only logged. The result stays 0, and Interface_SetDataTime
    // restarts its timers all the same.
    if (krv_set_wall_clock(when) != 0)
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "settimeofday\n");
    return 0;
}

int Interface_SetDataTime(const DateTime_t *t)
{
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Interface_SetDataTime\n");
    if (!t)
        return -1;
    int rc = CommonFun_SetDataTime(t, nullptr);
    // One reading serves all three stamps, so they start equal. It comes from the monotonic clock,
    // which the wall clock step just made does not move.
    long now = gb_now_sec();
    time_sync_server_sec = now;
    time_last_keepalive_sec = now;
    time_print_sec = now;
    // The registration countdown is set 240 short of the expiry: 3600 gives 3360. The keep-alive
    // countdown takes its full period.
    lefttime_reg = (int)g_running_param.nRegisterExpiry - 240;
    lefttime_Keepalive = (int)g_running_param.nKeepAlive;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "time_sync_server_sec=%ld lefttime_reg=%d lefttime_Keepalive=%d\n", now,
               lefttime_reg.load(), lefttime_Keepalive.load());
    return rc;
}

int CommonFun_GetDevCatalog(const ServerParameter_t *, DevCatalogInfo_t *out)
{
    if (!out)
        return -1;
    const char *name = get_gbdevice_name();
    const char *model = get_gbdevice_model();
    // A null or empty name or model falls back to a fixed text, which also keeps null away from
    // Copy. Names longer than 49 bytes are cut.
    Copy(out->name, sizeof out->name, name && *name ? name : "IPC");
    Copy(out->model, sizeof out->model, model && *model ? model : "HD Camera");
    Copy(out->manufacturer, sizeof out->manufacturer, "KRV");
    Copy(out->firmware, sizeof out->firmware, "v1.0.0");
    return 0;
}

int CommonFun_QueryRecordLog(const RecordInfoItem_t *query, RecordInfoList_t *list)
{
    if (!query || !list) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s %d: null argument\n", __func__, __LINE__);
        return -1;
    }
    // count is both the caller's request and the result: 25 comes back as 10, 4 stays 4. The items
    // array must have room for the capped number, and a count of zero or less fills nothing.
    if (list->count > 10)
        list->count = 10;
    // Without an array only the capped count is handed back, and that is a success.
    if (!list->items)
        return 0;
    for (int i = 0; i < list->count; i++) {
        RecordInfoItem_t &e = list->items[i];
        e.StartTime = {2014, 11, 16, 1, 20, 30};
        e.EndTime = {2014, 11, 17, 1, 20, 30};
        Copy(e.FilePath, sizeof e.FilePath, "44010000001310000007");
        snprintf(e.Address, sizeof e.Address, "Address %d", i);
        Copy(e.RecorderID, sizeof e.RecorderID, "44010000001310000007");
        Copy(e.Name, sizeof e.Name, "Camera 1");
    }
    return 0;
}

int Interface_QueryRecordLog(const RecordInfoItem_t *query, RecordInfoList_t *list)
{
    if (!query || !list) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s %d: null argument\n", __func__, __LINE__);
        return -1;
    }
    return CommonFun_QueryRecordLog(query, list);
}

int CommonFun_GetDevStatus(DevStatus_t *)
{
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "CommonFun_GetDevStatus\n");
    return -1;
}

int Interface_GetDevStatus(DevStatus_t *)
{
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Interface_GetDevStatus\n");
    return CommonFun_GetDevStatus(nullptr);
}

void send_ptz_cmd_init(void)
{
    // A restart keeps the sender of the first start: port 1261 stays ours.
    if (g_ptz_sock >= 0)
        return;
    // If no socket can be had, g_ptz_sock is still -1 and a later call tries again.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(1261);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind is only logged and the socket is kept: the kernel then picks a source port at
    // the first send, so frames still leave, but not from 1261.
    if (bind(s, (sockaddr *)&local, sizeof local) != 0) {
        printf("%s %d %s() bind error\n", __FILE_NAME__, __LINE__, "send_ptz_cmd_init");
        fflush(stdout);
    }
    memset(&g_ptz_dest, 0, sizeof g_ptz_dest);
    g_ptz_dest.sin_family = AF_INET;
    g_ptz_dest.sin_port = htons(1259);
    g_ptz_dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stored last, because senders on other threads take a descriptor of 0 or more as the sign
    // that g_ptz_dest is filled in.
    g_ptz_sock = s;
}

// Returns the bytes sent, 9 for a pan or tilt frame, or -1 when the socket is not open or the send
// fails. The ptz_ functions drop this result.
int send_ptz_frame(const unsigned char *frame, int len)
{
    int s = g_ptz_sock;
    if (s < 0)
        return -1;
    return (int)sendto(s, frame, (size_t)len, 0, (const sockaddr *)&g_ptz_dest, sizeof g_ptz_dest);
}

// Both arguments are ignored here and in the functions below: the frames are constants, so a
// caller's speed has no effect.
void ptz_up(int, int) { send_ptz_frame(kUp, sizeof kUp); }
void ptz_down(int, int) { send_ptz_frame(kDown, sizeof kDown); }
void ptz_left(int, int) { send_ptz_frame(kLeft, sizeof kLeft); }
void ptz_right(int, int) { send_ptz_frame(kRight, sizeof kRight); }
void ptz_zoom_tele(int, int) { send_ptz_frame(kTele, sizeof kTele); }
void ptz_zoom_wide(int, int) { send_ptz_frame(kWide, sizeof kWide); }
// The diagonal commands have no frame of their own: nothing is sent.
void ptz_left_up(int, int) {}
void ptz_left_down(int, int) {}
void ptz_right_up(int, int) {}
void ptz_right_down(int, int) {}

// Pan/tilt and zoom have separate stop frames, and nothing here records which one is moving, so
// both are sent.
void ptz_stop(void)
{
    send_ptz_frame(kPtStop, sizeof kPtStop);
    send_ptz_frame(kZoomStop, sizeof kZoomStop);
}
