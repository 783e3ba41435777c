// Registration of the GB/T 28181 client: the registration thread deciding when to REGISTER,
// keep alive or log out, the texts sent by the main loop, and the answers to REGISTER (a 401
// is answered with the digest REGISTER).
#include "gb28181/gb_client.h"
#include "gb28181/sip_register.h"
#include "gb28181/sip_regstate.h"

#include "krv_log.h"
#include "gb28181/gb_media.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

char g_cKeepaliveCallId[128];
std::atomic<int> g_nKeepaliveExpireCnt{0};
std::atomic<int> g_isEasyCVR{0};
std::atomic<long> time_sync_server_sec{0}, time_last_keepalive_sec{0}, time_print_sec{0};
// Countdowns for the log line; T_Register decides by the time stamps, not by these.
std::atomic<int> lefttime_reg{0}, lefttime_Keepalive{0};

namespace
{
// Both are used on the main-loop thread only (every send and every answer runs there).
char g_register_callid[128];
// Rises with each REGISTER, plain or digest, under one Call-ID; a logout starts it again at 1 with
// a new Call-ID.
int g_register_cseq = 1;
int g_keepalive_sn = 1;

void NewCallId(char *out, size_t size) { snprintf(out, size, "%x", Gb28181_Rand()); }
} // namespace

// Loops until the client stops, and in each pass sees to the socket first, then to a wanted
// logout, then to the registration state. It only asks for messages through Gb28181_RequestSend;
// the state changes when ResponseProc_Register handles the answer, which is why the sleeps after a
// request leave time for one.
void *T_Register(void *)
{
    pthread_setname_np(pthread_self(), "T_Register");
    int attempts = 0;
    ServerParameter_t *p = &g_running_param;
    while (g_FdEpoll >= 0 && g_gb_running) {
        if (!Gb28181_SipSockOpen()) {
            gb_sleep_until_logout(1);
            continue;
        }
        if (g_nNeedLogout == 1) {
            Gb28181_RequestSend(E_SENDCMDTYPE_LOGOUT);
            gb_sleep(2);
            // A refusal sets this state just as a 200 does, so a refused logout also ends here;
            // with no answer the logout is asked again about every 2 seconds.
            if (Gb28181_Get_RegisterState() == REG_UNREGISTERED) {
                g_nNeedLogout = 0;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "logout done, T_Register thread exit\n");
                // Nothing more is sent; the thread ends with the client's other threads at its
                // stop, which joins them, instead of lying finished and unjoined until then.
                while (g_FdEpoll >= 0 && g_gb_running)
                    gb_sleep(1);
                return nullptr;
            }
            continue;
        }
        int state = Gb28181_Get_RegisterState();
        if (state == REG_REGISTERED) {
            attempts = 0;
            long now = gb_now_sec();
            if (now - time_print_sec > 3) {
                long elapsed = now - time_print_sec;
                lefttime_reg -= (int)elapsed;
                lefttime_Keepalive -= (int)elapsed;
                time_print_sec = now;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "lefttime_reg=%d lefttime_Keepalive=%d\n", lefttime_reg.load(),
                           lefttime_Keepalive.load());
            }
            if (now - time_last_keepalive_sec >= (long)p->nKeepAlive) {
                // Stamped before sending, so a closed socket costs a full interval and counts as a
                // miss too.
                time_last_keepalive_sec = now;
                lefttime_Keepalive = (int)p->nKeepAlive;
                if (Gb28181_SipSockOpen())
                    Gb28181_RequestSend(E_SENDCMDTYPE_KEEPALIVE);
                g_nKeepaliveExpireCnt += 1;
                if (g_nNeedLogout == 1)
                    continue;
                gb_sleep_until_logout(2);
                // With a maximum of 3, the third count without a clearing in between leads to the
                // reset; a successful registration clears it.
                if (g_nKeepaliveExpireCnt >= (int)p->nMaxKeepAliveExpireCnt) {
                    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "Keepalive message %d times without response, need register\n",
                               g_nKeepaliveExpireCnt.load());
                    Gb28181_Server_Reset(g_FdEpoll);
                }
            }
            // Compared without sign: an expiry below 240 s never triggers the re-REGISTER.
            if ((unsigned long)(now - time_sync_server_sec) >= (unsigned long)(p->nRegisterExpiry - 240u)) {
                // With an expiry of 3600 the renewal falls due 3360 seconds after
                // time_sync_server_sec.
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "reached expiry time, send register msg\n");
                if (g_nNeedLogout == 1)
                    continue;
                if (Gb28181_SipSockOpen())
                    Gb28181_RequestSend(E_SENDCMDTYPE_REGISTER);
                gb_sleep_until_logout(2);
            }
            gb_sleep_until_logout(1);
            continue;
        }
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "unregister or register no response, send register msg\n");
        Gb28181_RequestSend(E_SENDCMDTYPE_REGISTER);
        gb_sleep_until_logout(2);
        // The answer to this REGISTER has usually come by now: a refusal waits the interval.
        if (Gb28181_Get_RegisterState() == REG_UNREGISTERED) {
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "unregister, wait for %u second to register again!!\n",
                       p->nRegisterInterval);
            // The 2 seconds already slept count toward the interval: 60 gives 58 more.
            gb_sleep_until_logout((double)p->nRegisterInterval - 2);
            continue;
        }
        gb_sleep_until_logout(2);
        // Not refused, so either registered or still unanswered. Being registered clears the count
        // on the next pass; silence lets eleven tries, about 4 seconds apart, go by before the
        // long pause.
        if (++attempts >= 11) {
            attempts = 0;
            gb_sleep_until_logout((double)p->nRegisterInterval - 2);
        }
    }
    if (g_FdEpoll < 0)
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "g_FdEpoll < 0, T_Register thread exit!!\n");
    return nullptr;
}

// A nonzero flag registers; zero logs out, which in SIP is a REGISTER with Expires 0. The pending
// entry is added only after a successful send, so a failed one leaves nothing waiting.
int RequestProc_Register(int sock, ServerParameter_t *p, sockaddr_in *, int, int flag)
{
    unsigned expires;
    if (flag) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "register\n");
        expires = p->nRegisterExpiry;
    } else {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "unregister\n");
        expires = 0;
        g_register_cseq = 1;
        NewCallId(g_register_callid, sizeof g_register_callid);
    }
    // Empty only until the first REGISTER is built; after a logout the next registration goes on
    // with the logout's Call-ID and CSeq.
    if (!g_register_callid[0])
        NewCallId(g_register_callid, sizeof g_register_callid);
    char buf[1024];
    int len = Sip_BuildRegister(buf, sizeof buf, p, g_register_callid, g_register_cseq++, expires);
    if (len < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send register data:%s\n", buf);
    if (Gb28181_SendMsg(sock, p, buf, len) != 0)
        return -1;
    PendingRequest_t e;
    memset(&e, 0, sizeof e);
    e.sock = sock;
    snprintf(e.CallID, sizeof e.CallID, "%s", g_register_callid);
    snprintf(e.cDeviceIP, sizeof e.cDeviceIP, "%s", p->cDeviceIP);
    snprintf(e.Method, sizeof e.Method, "REGISTER");
    // Both kinds are confirmed by a plain 200; this tells ResponseProc_Register which one it was.
    e.IsRegister = flag ? 1 : 0;
    PendingReq_Add(&e);
    return 0;
}

int RequestProc_Keepalive(int sock, ServerParameter_t *p, sockaddr_in *, int)
{
    // A fresh Call-ID makes each keepalive a request of its own, since its CSeq is always 20.
    NewCallId(g_cKeepaliveCallId, sizeof g_cKeepaliveCallId);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "keepalive Call-ID %s\n", g_cKeepaliveCallId);
    char tag[16];
    NewCallId(tag, sizeof tag);
    char buf[1024];
    int len = Sip_BuildKeepalive(buf, sizeof buf, p, g_cKeepaliveCallId, g_keepalive_sn++, tag);
    if (len < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send keepalive data:%s\n", buf);
    return Gb28181_SendMsg(sock, p, buf, len) == 0 ? 0 : -1;
}

// Takes the pending entry of the Call-ID; without one the answer is ignored with -3. A 200 settles
// the state by what was asked, a 401 leaves the state alone and keeps the exchange open, and other
// statuses end as unregistered.
int ResponseProc_Register(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *, int)
{
    PendingRequest_t e;
    if (!PendingReq_Take(head->CallID, &e))
        return -3;
    int status = 0;
    // "SIP/2.0 401 Unauthorized" gives 401; an unreadable line leaves 0 and falls to the failure
    // branch.
    sscanf(head->cFirstLine, "%*s %d", &status);
    if (status == 200 && e.IsRegister) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "register suc\n");
        if (head->cUserAgent[0])
            g_isEasyCVR = strstr(head->cUserAgent, "Easy SIP Server") ? 1 : 0;
        Gb28181_Set_RegisterState(REG_REGISTERED);
        DateTime_t t;
        Sip_ParseRegisterDate(head->cDate[0] ? head->cDate : nullptr, &t);
        Interface_SetDataTime(&t);
        g_nKeepaliveExpireCnt = 0;
    } else if (status == 200) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "unRegister suc\n");
        Gb28181_ClearMediaState();
        Gb28181_Set_RegisterState(REG_UNREGISTERED);
        g_isEasyCVR = 0;
    } else if (status == 401) {
        char buf[2048];
        // The digest REGISTER keeps the Call-ID and takes the next CSeq; a challenged logout must
        // stay at expiry 0, or it would register again.
        int len = Sip_BuildDigestRegister(buf, sizeof buf, p, head->cWWWAuthenticate, head->CallID,
                                          g_register_cseq++, e.IsRegister ? p->nRegisterExpiry : 0);
        if (len < 0)
            return -1;
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send register data:%s\n", buf);
        if (Gb28181_SendMsg(sock, p, buf, len) != 0)
            return -1;
        // Put back so that the answer to the digest REGISTER, under the same Call-ID, finds its
        // entry and IsRegister.
        PendingReq_Add(&e);
    } else {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "nState = %d, register failed!!\n", status);
        Gb28181_Set_RegisterState(REG_UNREGISTERED);
    }
    return 0;
}
