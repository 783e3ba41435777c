// Service control of the GB/T 28181 client: whether it runs, its parameter record from the
// network settings, and the supervisor thread that starts, stops and restarts it.
#include "gb28181/gb28181_service.h"

#include "gb28181/gb_client.h"
#include "gb28181/sip_regstate.h"

#include "config/parse_config.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "gb28181/gb_media.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

// Zeroed by Server_Init_Resources before the first start; Server_Start then writes the device ID
// into entry 0 as its channel ID.
ChannelInfo_t g_stuChannelInfo[GB_CHANNELS];
// The record of the current run. It differs from g_config_param in cSIPServerIP, which holds the
// resolved numeric address here, and changed settings reach it only through the next Server_Start.
ServerParameter_t g_running_param;
// Set by Server_Start for one run; Gb28181_Destroy_All puts it back to -1 before the descriptor
// itself is closed.
std::atomic<int> g_FdEpoll{-1};
std::atomic<int> g_SipSock{-1};
std::atomic<int> g_eSendCmdType{E_SENDCMDTYPE_REGISTER};
// Set to 1 by Gb28181_RequestLogout and cleared by the next Server_Start.
std::atomic<int> g_nNeedLogout{0};
// 1 from the beginning of Server_Start until Server_Stop clears it; a 0 ends both kinds of
// gb_sleep early.
std::atomic<int> g_gb_running{0};

namespace
{
ServerParameter_t g_config_param; // the configured record, rewritten by start and restart
std::mutex g_config_lock;         // the supervisor copies it under this lock
// What is wanted: 0 stopped, 1 running, 2 restart. start_gb28181 and restart_gb28181 write it, and
// the supervisor turns a 2 into 1 when it serves the restart.
std::atomic<int> g_gb28181_action{0};
// Written by the supervisor alone: 1 once it has begun a start, 0 once it has begun a stop.
// Comparing it with the action decides what the next pass does.
std::atomic<int> g_gb28181_status{0};
// Guarded by g_supervisor_lock and never cleared, because the supervisor's loop does not end.
bool g_supervisor_created = false;
std::mutex g_supervisor_lock;

// Held while a flag that ends a sleep is changed, although the flags are atomic: a change between
// a sleeper's test and its wait would otherwise lose the wake-up, and the sleep would run its full
// time.
std::mutex g_sleep_lock;
// Carries the epoll descriptor from Gb28181_Destroy_All to the end of Server_Stop, where it is
// closed after the joins; -1 when there is nothing to close.
int g_epoll_to_close = -1; // supervisor thread only
std::condition_variable g_sleep_cv;

// The client threads of one start; joined at the stop.
struct ClientThreads {
    std::thread recreat, mainloop, reg, listen_first, listen_second;
};
ClientThreads g_threads;

// A null source gives an empty string, and one of `size` characters or more is cut to size - 1, so
// the field always ends in a zero byte.
void CopyText(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// SetServerParam calls this after resolving the server, so the address logged is the numeric one
// in use, not the configured host name.
void LogParam(const ServerParameter_t *p)
{
    // Every field but the password.
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cDeviceIP = %s\n", p->cDeviceIP);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerIP = %s\n", p->cSIPServerIP);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSIPServerPort = %u\n", p->nSIPServerPort);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerID = %s\n", p->cSIPServerID);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerDomainname = %s\n", p->cSIPServerDomainname);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cDeviceID = %s\n", p->cDeviceID);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nLocalPort = %u\n", p->nLocalPort);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nKeepAlive = %u\n", p->nKeepAlive);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nRegisterExpiry = %u\n", p->nRegisterExpiry);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cDeviceAlarmId = %s\n", p->cDeviceAlarmId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSIPProtocol = %u\n", p->nSIPProtocol);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nRegisterInterval = %u\n", p->nRegisterInterval);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nMaxKeepAliveExpireCnt = %u\n", p->nMaxKeepAliveExpireCnt);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cMainChannelId = %s\n", p->cMainChannelId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSubChanneId = %s\n", p->cSubChanneId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nMainStreamChannelId = %u\n", p->nMainStreamChannelId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSubStreamChanneId = %u\n", p->nSubStreamChanneId);
}

void Krv_28181_InitServer(void) { Server_Init_Resources(); }

void Krv_28181_StartServer(void)
{
    ServerParameter_t p;
    {
        // The lock covers the copy alone. Server_Start resolves a host name and may block for
        // long, which must not hold up a caller storing new settings.
        std::lock_guard<std::mutex> lock(g_config_lock);
        p = g_config_param;
    }
    Server_Start(&p);
    memset(&p, 0, sizeof p); // the password does not linger on the stack
}

void Krv_28181_StopServer(void) { Server_Stop(); }

// The supervisor compares the wanted action with the status once per pass and acts on a
// difference. Starts and stops both run on this thread, one after the other, so a stop has joined
// the old client threads before the next start creates new ones.
void *Krv_28181_Server_Access(void *)
{
    pthread_setname_np(pthread_self(), "28181_access");
    Krv_28181_InitServer();
    for (;;) {
        int action = g_gb28181_action;
        int status = g_gb28181_status;
        if (action == 1 && status == 0) {
            g_gb28181_status = 1;
            Krv_28181_StartServer();
        } else if (action == 0 && status == 1) {
            g_gb28181_status = 0;
            // The logout request comes before the stop because Server_Stop takes the SIP socket
            // away. It wakes threads in gb_sleep_until_logout, and the delay gives them time to
            // act while the socket is still there.
            Gb28181_RequestLogout();
            krv_delay_s(2);
            Krv_28181_StopServer();
        } else if (action == 2) {
            if (status == 1) {
                // A running audio session is ended with a BYE first, with a short pause for it to
                // go out before the logout begins.
                if (Gb28181_AudioReceiving()) {
                    Send_BYE();
                    usleep(100 * 1000);
                }
                Gb28181_RequestLogout();
                krv_delay_s(2);
                Krv_28181_StopServer();
                krv_delay_s(2);
            }
            g_gb28181_status = 1;
            // Stored before the start, so no restart is lost: one requested earlier has already
            // written its record, which Krv_28181_StartServer copies below; one requested later
            // stores 2 again and is served on the next pass.
            g_gb28181_action = 1;
            Krv_28181_StartServer();
        }
        krv_delay_s(1);
    }
    return nullptr;
}

// Creates the supervisor once per process; 0, or -1 when it cannot be created.
int EnsureSupervisor(bool *created_now)
{
    // Held over both the test and the creation, so two callers at once cannot create two
    // supervisors. *created_now is true for the one call that made it.
    std::lock_guard<std::mutex> lock(g_supervisor_lock);
    *created_now = false;
    if (g_supervisor_created)
        return 0;
    pthread_t tid;
    if (pthread_create(&tid, nullptr, Krv_28181_Server_Access, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "create Krv_28181_Server_Access failed\n");
        return -1;
    }
    // Nobody joins this thread, as its loop has no exit.
    pthread_detach(tid);
    g_supervisor_created = true;
    *created_now = true;
    return 0;
}

// The record is built in a local first: when a setting is missing, g_config_param keeps its
// previous content. The lock is held for the copy alone.
int FillConfigured(void)
{
    ServerParameter_t p;
    if (Krv_28181_ServerPara_Init(&p) == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "Krv_28181_ServerPara_Init failed\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_config_lock);
    g_config_param = p;
    return 0;
}
} // namespace

// A disabled client also returns 0, and no supervisor is made for it. Only the call that creates
// the supervisor asks for a start; a later call refreshes the configured record and leaves a
// running client as it is.
int start_gb28181(void)
{
    const char *en = g_media_config.gConfig_sipserver_en;
    if (!en || atoi(en) != 1)
        return 0;
    if (FillConfigured() == -1)
        return -1;
    bool created;
    if (EnsureSupervisor(&created) == -1)
        return -1;
    if (created)
        g_gb28181_action = 1;
    return 0;
}

// The new record is stored before the action changes, since the supervisor may act on the action
// at once and must then find the new settings.
void restart_gb28181(void)
{
    const char *en = g_media_config.gConfig_sipserver_en;
    if (!en)
        return;
    if (FillConfigured() == -1)
        return;
    // With no supervisor yet, this just keeps the initial 0; otherwise the supervisor logs out and
    // stops the client on a coming pass.
    if (atoi(en) != 1) {
        g_gb28181_action = 0;
        return;
    }
    bool created;
    if (EnsureSupervisor(&created) == -1)
        return;
    // A supervisor made just now has no client to stop, so 1 is enough. An existing one gets 2,
    // which also starts a stopped client, because the stop steps are skipped while the status is
    // 0.
    g_gb28181_action = created ? 1 : 2;
}

int Krv_28181_ServerPara_Init(ServerParameter_t *p)
{
    const media_config_t &C = g_media_config;
    if (!p)
        return -1;
    // Null means a missing setting and is refused; an empty string passes. The main and sub
    // channel IDs are not required: CopyText turns a null one into an empty field.
    if (!C.gConfig_sipserver_ipaddr || !C.gConfig_sipserver_domainname || !C.gConfig_sipserver_id ||
        !C.gConfig_sipdevice_ipc_id || !C.gConfig_sipdevice_ipc_pw || !C.gConfig_sipserver_port ||
        !C.gConfig_sipdevice_reg_expiry || !C.gConfig_sipdevice_ipc_alarm_id) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "Init ServerParameter failed\n");
        return -1;
    }
    // Fields not filled below, such as cDeviceIP, therefore read as empty or 0.
    memset(p, 0, sizeof *p);
    CopyText(p->cSIPServerIP, sizeof p->cSIPServerIP, C.gConfig_sipserver_ipaddr);
    p->nSIPServerPort = (uint32_t)atoi(C.gConfig_sipserver_port);
    CopyText(p->cSIPServerDomainname, sizeof p->cSIPServerDomainname, C.gConfig_sipserver_domainname);
    CopyText(p->cSIPServerID, sizeof p->cSIPServerID, C.gConfig_sipserver_id);
    CopyText(p->cDeviceID, sizeof p->cDeviceID, C.gConfig_sipdevice_ipc_id);
    CopyText(p->cDevicePwd, sizeof p->cDevicePwd, C.gConfig_sipdevice_ipc_pw);
    CopyText(p->cDeviceAlarmId, sizeof p->cDeviceAlarmId, C.gConfig_sipdevice_ipc_alarm_id);
    // The keep-alive and register intervals, the local port and the keep-alive miss count are
    // fixed here, not taken from the settings.
    p->nKeepAlive = 60;
    p->nRegisterExpiry = (uint32_t)atoi(C.gConfig_sipdevice_reg_expiry);
    p->nLocalPort = 5060;
    p->nSIPProtocol = (uint32_t)C.gConfig_sip_protocol;
    p->nRegisterInterval = 60;
    p->nMaxKeepAliveExpireCnt = 3;
    CopyText(p->cMainChannelId, sizeof p->cMainChannelId, C.gConfig_sip_main_channel_id);
    CopyText(p->cSubChanneId, sizeof p->cSubChanneId, C.gConfig_sip_sub_channel_id);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerIP = %s\n", p->cSIPServerIP);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSIPServerPort = %u\n", p->nSIPServerPort);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerDomainname = %s\n", p->cSIPServerDomainname);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSIPServerID = %s\n", p->cSIPServerID);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cDeviceID = %s\n", p->cDeviceID);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cDeviceAlarmId = %s\n", p->cDeviceAlarmId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nKeepAlive = %u\n", p->nKeepAlive);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nRegisterExpiry = %u\n", p->nRegisterExpiry);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nLocalPort = %u\n", p->nLocalPort);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSIPProtocol = %u\n", p->nSIPProtocol);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cMainChannelId = %s\n", p->cMainChannelId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSubChanneId = %s\n", p->cSubChanneId);

    char code[32] = {0};
    get_custom_code(code);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "customCode = %s\n", code);
    // A custom code containing "S2" or "T2" allows main stream channel 0; with other codes a main
    // channel of 0 becomes 1 further down.
    bool special = strstr(code, "S2") || strstr(code, "T2");

    const char *ch = C.gConfig_sip_stream_channels;
    // Without a channel list the main stream is 0 on a special device and 1 elsewhere, and the sub
    // stream is 0. A null list returns early, before the log line that would print it with %s.
    if (!ch || !*ch) {
        p->nMainStreamChannelId = special ? 0 : 1;
        p->nSubStreamChanneId = 0;
        if (!ch)
            return 0;
    } else if (const char *comma = strchr(ch, ',')) {
        // "2,1" gives main 2 and sub 1. At most 9 characters are copied, so the last byte of
        // `first` stays the terminator.
        char first[10] = {0};
        size_t n = (size_t)(comma - ch);
        memcpy(first, ch, n < 9 ? n : 9);
        p->nMainStreamChannelId = (uint32_t)atoi(first);
        p->nSubStreamChanneId = (uint32_t)atoi(comma + 1);
        // The same number twice, as in "3,3", leaves main 3 and sub 0.
        if (p->nMainStreamChannelId == p->nSubStreamChanneId)
            p->nSubStreamChanneId = 0;
    } else {
        p->nMainStreamChannelId = (uint32_t)atoi(ch);
        p->nSubStreamChanneId = 0;
    }
    if (!special && p->nMainStreamChannelId == 0)
        p->nMainStreamChannelId = 1;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "gConfig_sip_stream_channels = %s mainID:%d subID:%d\n", ch,
               (int)p->nMainStreamChannelId, (int)p->nSubStreamChanneId);
    return 0;
}

// Takes a name or a numeric address and writes the first result that converts to text, IPv4 or
// IPv6. The lookup blocks the caller; `out` is untouched on failure.
int hostname_to_ip(const char *host, char *out, int out_size)
{
    if (!host || !out || out_size <= 0)
        return -1;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "getaddrinfo: %s\n", gai_strerror(rc));
        return -1;
    }
    char text[1024] = {0};
    bool found = false;
    for (addrinfo *a = res; a; a = a->ai_next) {
        // NI_NUMERICHOST formats the address as digits, with no reverse lookup, and works for both
        // address families.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    if (!found) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "hostname to ip failed\n");
        return -1;
    }
    // An address that does not fit with its terminator is refused, not cut: SetServerParam's 20
    // bytes take 19 characters, enough for any dotted IPv4 address (15) but not for a long IPv6
    // one.
    if ((int)strlen(text) >= out_size) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "len too short\n");
        return -1;
    }
    snprintf(out, (size_t)out_size, "%s", text);
    return 0;
}

// Gives the first IPv4 address of an interface whose name contains `ifname`; the match is not
// exact, so "eth0" also accepts "eth0.5".
int get_netif_ip2(const char *ifname, char *out, int out_size)
{
    if (!ifname || !out || out_size <= 0)
        return -1;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    char text[INET_ADDRSTRLEN] = {0};
    bool found = false;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr that must be
        // tested before its family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
            continue;
        if (!strstr(i->ifa_name, ifname))
            continue;
        inet_ntop(AF_INET, &((sockaddr_in *)i->ifa_addr)->sin_addr, text, sizeof text);
        found = true;
        break;
    }
    freeifaddrs(list);
    if (!found) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "get netif ip failed\n");
        return -1;
    }
    if ((int)strlen(text) + 1 > out_size) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "len too short\n");
        return -1;
    }
    snprintf(out, (size_t)out_size, "%s", text);
    return 0;
}

int Gb28181_Get_DeviceIP(char *out, int out_size) { return get_netif_ip2("eth0", out, out_size); }

// Copies the whole record, then replaces the server's host name with its numeric address. When the
// lookup fails, dst already holds the copy with the unresolved name.
int SetServerParam(ServerParameter_t *dst, const ServerParameter_t *src)
{
    if (!dst || !src)
        return -1;
    *dst = *src;
    char ip[20] = {0};
    if (hostname_to_ip(src->cSIPServerIP, ip, sizeof ip) == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "hostname_to_ip failed!!\n");
        return -1;
    }
    memset(dst->cSIPServerIP, 0, sizeof dst->cSIPServerIP);
    snprintf(dst->cSIPServerIP, sizeof dst->cSIPServerIP, "%s", ip);
    LogParam(dst);
    return 0;
}

// Sleeps for the scaled time, 0.5 s being 500 ms before scaling, but returns as soon as the client
// is stopped. A logout request does not end it; gb_sleep_until_logout is for waits that must react
// to one.
void gb_sleep(double seconds)
{
    unsigned ms = krv_delay_scaled_ms((unsigned)(seconds * 1000));
    std::unique_lock<std::mutex> lock(g_sleep_lock);
    g_sleep_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_gb_running == 0; });
}

void gb_sleep_until_logout(double seconds)
{
    unsigned ms = krv_delay_scaled_ms((unsigned)(seconds * 1000));
    std::unique_lock<std::mutex> lock(g_sleep_lock);
    g_sleep_cv.wait_for(lock, std::chrono::milliseconds(ms),
                        [] { return g_gb_running == 0 || g_nNeedLogout == 1; });
}

void Gb28181_RequestLogout(void)
{
    {
        std::lock_guard<std::mutex> lock(g_sleep_lock);
        g_nNeedLogout = 1;
    }
    g_sleep_cv.notify_all();
}

// The monotonic clock keeps intervals right when the wall clock is set. The result is divided by
// the delay scale, so at a scale of 0.5 ten real seconds count as twenty; only differences between
// two calls have a meaning.
long gb_now_sec(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    double ms = (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
    return (long)(ms / 1000.0 / krv_delay_scale());
}

int Server_Start(const ServerParameter_t *param)
{
    // Set before the threads exist: with the flag still 0, their gb_sleep calls would return at
    // once.
    g_gb_running = 1;
    g_eSendCmdType = E_SENDCMDTYPE_REGISTER;
    g_nNeedLogout = 0;
    if (!param) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "pServerParameter = NULL\n");
        return -1;
    }
    if (SetServerParam(&g_running_param, param) == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "SetServerParam faild\n");
        return -1;
    }
    // Linux ignores the size but requires it to be above 0.
    int ep = epoll_create(10);
    if (ep < 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "epoll_create failed\n");
        return -1;
    }
    g_FdEpoll = ep;
    send_ptz_cmd_init();
    snprintf(g_stuChannelInfo[0].cChannelId, sizeof g_stuChannelInfo[0].cChannelId, "%s",
             g_running_param.cDeviceID);
    // The media listeners are joined at the stop like the other client threads, so the next
    // start finds their ports free.
    try {
        // std::thread reports a failed creation by throwing std::system_error, which would end the
        // process if it were not caught here.
        g_threads.recreat = std::thread([] { sip_socket_abnormal_recreat(nullptr); });
        g_threads.mainloop = std::thread([] { T_MainLoop(nullptr); });
        g_threads.reg = std::thread([] { T_Register(nullptr); });
        g_threads.listen_first = std::thread([] { ser_tcp_conn_active_process(nullptr); });
        g_threads.listen_second = std::thread([] { second_ser_tcp_conn_active_process(nullptr); });
    } catch (const std::system_error &) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "create client thread failed\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "client threads started: sip_socket_abnormal_recreat T_MainLoop T_Register "
                                     "ser_tcp_conn_active_process second_ser_tcp_conn_active_process\n");
    return 0;
}

// The order matters: clear the flag, wake the sleepers, take the sockets away, join, then close
// the epoll descriptor. It must not be called from a client thread, which would have to join
// itself. Threads that were never started are skipped by the joinable test.
void Server_Stop(void)
{
    {
        std::lock_guard<std::mutex> lock(g_sleep_lock);
        g_gb_running = 0;
    }
    g_sleep_cv.notify_all();
    Gb28181_Destroy_All();
    // The threads notice the closed descriptors and the cleared flag within one pass.
    for (std::thread *t : {&g_threads.recreat, &g_threads.mainloop, &g_threads.reg, &g_threads.listen_first,
                           &g_threads.listen_second})
        if (t->joinable())
            t->join();
    if (g_epoll_to_close >= 0) {
        close(g_epoll_to_close);
        g_epoll_to_close = -1;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "client threads ended\n");
}

void Gb28181_Destroy_All(void)
{
    int ep = g_FdEpoll;
    // Runs while the descriptor is still open, since the SIP socket has to be taken off it.
    Gb28181_Server_Reset(ep);
    if (ep != -1) {
        // The main loop may be waiting on it: the descriptor is closed once the client's
        // threads have ended (Server_Stop), so no thread ever waits on a reused number.
        g_FdEpoll = -1;
        g_epoll_to_close = ep;
    }
}

// Drops the SIP socket, stops the media and sets the registration back to none, leaving the epoll
// descriptor open for the caller. A negative descriptor ends the call before any of this.
void Gb28181_Server_Reset(int epoll_fd)
{
    if (epoll_fd < 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "g_FdEpoll < 0, server reset failed\n");
        return;
    }
    Epoll_Clear_SipSock(epoll_fd, &g_SipSock);
    StopSendMedia(0, 2);
    Gb28181_Set_RegisterState(REG_NONE);
}

// Run by the supervisor before its first start, when no client thread exists yet that could be
// using the channel and session tables cleared here.
void Server_Init_Resources(void)
{
    memset(g_stuChannelInfo, 0, sizeof g_stuChannelInfo);
    pthread_mutex_lock(&pending_request_lock);
    if (pending_request_list) {
        for (citerator it = cvector_first(pending_request_list); it != cvector_past_end(pending_request_list);
             it = cvector_step(pending_request_list, it)) {
            PendingRequest_t e;
            cvector_copy_out(pending_request_list, it, &e);
            // Extra is memory owned by the list entry, and e is only a copy of that entry; it has
            // to be freed before the list goes, or the pointer is lost. A null Extra is harmless
            // to free.
            free(e.Extra);
        }
        cvector_free(pending_request_list);
        pending_request_list = nullptr;
    }
    pthread_mutex_unlock(&pending_request_lock);
    PendingReq_Init();
    memset(media_session_table, 0, sizeof media_session_table);
}

int Gb28181_Get_StreamFps(int stream) { return get_framerate(stream); }

int Gb28181_Get_StreamEncType(int stream)
{
    // The encoder setting uses 96 for H.264 and 265 for H.265, mapped to 0 and 1; any other value
    // gives -1.
    int t = get_config_enType(stream);
    return t == 96 ? 0 : t == 265 ? 1 : -1;
}
