// Internals of the GB/T 28181 client shared by its modules: the supervisor and parameters, the
// SIP transport and main loop, registration, the MANSCDP handlers and the camera interface.
#pragma once
#include "gb28181/gb_param.h"
#include "gb28181/sip_parse.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// ---- service control and parameters
enum SendCmdType {
    E_SENDCMDTYPE_REGISTER = 0,
    E_SENDCMDTYPE_KEEPALIVE = 1,
    E_SENDCMDTYPE_LOGOUT = 3,
};

struct ChannelInfo_t {
    char cChannelId[40];
    int bIsListen; // guard flag of entry 0
};
#define GB_CHANNELS 32
extern ChannelInfo_t g_stuChannelInfo[GB_CHANNELS];

extern ServerParameter_t g_running_param; // the running copy every handler reads
extern std::atomic<int> g_FdEpoll;        // -1 when stopped
extern std::atomic<int> g_SipSock;        // -1 when none
extern std::atomic<int> g_eSendCmdType;
extern std::atomic<int> g_nNeedLogout;
extern std::atomic<int> g_gb_running;

int Krv_28181_ServerPara_Init(ServerParameter_t *p);
int SetServerParam(ServerParameter_t *dst, const ServerParameter_t *src);
int hostname_to_ip(const char *host, char *out, int out_size);
int get_netif_ip2(const char *ifname, char *out, int out_size);
int Gb28181_Get_DeviceIP(char *out, int out_size);
int Server_Start(const ServerParameter_t *p);
void Server_Stop(void);
void Gb28181_Server_Reset(int epoll_fd);
void Gb28181_Destroy_All(void);
void Server_Init_Resources(void);

// Sleeps a nominal time (scaled in simulation, see krv_delay.h); a stop of the client wakes it.
void gb_sleep(double seconds);
// The same for the registration thread's waits, which a logout request also ends, so the
// logout goes out at once.
void gb_sleep_until_logout(double seconds);
// Asks the registration thread for the logout (g_nNeedLogout) and wakes it.
void Gb28181_RequestLogout(void);
// Seconds of the monotonic clock the client's timers count in; in simulation it runs faster
// by the same factor the waits are shortened by, so periods and waits stay in step.
long gb_now_sec(void);

// ---- SIP transport and main loop
int CreateUDPConnSocket(int local_port, const char *local_ip, const char *server_ip, int server_port);
int CreateTCPSocket(int local_port, const char *local_ip, const char *server_ip, int server_port, int nodelay);
int nonblockingConnect(int sock, const sockaddr_in *server, int timeout_s);
int Epoll_Creat_SipSock(int epoll_fd, ServerParameter_t *p);
void Epoll_Clear_SipSock(int epoll_fd, std::atomic<int> *sock);
int Epoll_Add_In(int epoll_fd, int sock);
int Epoll_Mod(int epoll_fd, int sock, uint32_t events);
int Epoll_Del(int epoll_fd, int sock);
int Socket_IsSocket(int fd);
int Socket_SetBlocking(int sock);
// Held while the SIP socket is opened, used or closed, so that no thread uses a descriptor
// another one closed (and the system may have handed out again).
std::recursive_mutex &gb_sock_lock(void);
// 1 when the SIP socket is open.
int Gb28181_SipSockOpen(void);
void *sip_socket_abnormal_recreat(void *);
void *T_MainLoop(void *);
int ProcessRequest(int sock);
int ResponseProc_Result(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
// Asks the main loop to send `type` at the next output report of the SIP socket.
void Gb28181_RequestSend(int type);
// One whole message on the SIP socket (TCP send_N, UDP send); 0, or -1 after logging.
int Gb28181_SendMsg(int sock, const ServerParameter_t *p, const char *buf, int len);

// ---- registration, keep-alive and logout
extern char g_cKeepaliveCallId[128];
extern std::atomic<int> g_nKeepaliveExpireCnt;
extern std::atomic<int> g_isEasyCVR;
extern std::atomic<long> time_sync_server_sec, time_last_keepalive_sec, time_print_sec;
extern std::atomic<int> lefttime_reg, lefttime_Keepalive;
void *T_Register(void *);
int RequestProc_Register(int sock, ServerParameter_t *p, sockaddr_in *addr, int addr_len, int flag);
int RequestProc_Keepalive(int sock, ServerParameter_t *p, sockaddr_in *addr, int addr_len);
int ResponseProc_Register(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);

// ---- MANSCDP
extern char g_cBroadcastCallId[128];
extern char g_cBroadcastSourceId[128];
int ResponseProc_MESSAGE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_MESSAGE_Query(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_MESSAGE_Control(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_MESSAGE_Notify(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);

// ---- camera interface and PTZ loopback
struct DevCatalogInfo_t {
    char name[50];
    char manufacturer[50];
    char model[50];
    char firmware[100];
};
struct RecordInfoItem_t {
    DateTime_t StartTime;
    DateTime_t EndTime;
    char FilePath[256];
    char Address[256];
    int32_t Type;
    char RecorderID[50];
    char Name[62];
};
struct RecordInfoList_t {
    int32_t count;
    RecordInfoItem_t *items;
};
struct DevStatus_t;
int Interface_SetDataTime(const DateTime_t *t);
int CommonFun_SetDataTime(const DateTime_t *t, void *unused);
int CommonFun_GetDevCatalog(const ServerParameter_t *p, DevCatalogInfo_t *out);
int Interface_QueryRecordLog(const RecordInfoItem_t *query, RecordInfoList_t *list);
int CommonFun_QueryRecordLog(const RecordInfoItem_t *query, RecordInfoList_t *list);
int Interface_GetDevStatus(DevStatus_t *status);
int CommonFun_GetDevStatus(DevStatus_t *status);
void send_ptz_cmd_init(void);
int send_ptz_frame(const unsigned char *frame, int len);
void ptz_up(int speed, int unused);
void ptz_down(int speed, int unused);
void ptz_left(int speed, int unused);
void ptz_right(int speed, int unused);
void ptz_zoom_tele(int speed, int unused);
void ptz_zoom_wide(int speed, int unused);
void ptz_left_up(int speed, int unused);
void ptz_left_down(int speed, int unused);
void ptz_right_up(int speed, int unused);
void ptz_right_down(int speed, int unused);
void ptz_stop(void);
