// The audio broadcast dialog of the GB/T 28181 client: after the platform confirmed the
// Broadcast response, the camera invites the broadcast source to send PCMA audio, opens the
// receive socket on the platform's 200, acknowledges it and later ends the dialog with BYE.
// The audio that arrives is not played; the socket is held for the dialog.
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"

#include "krv_log.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char g_cInviteCallID[128];
// Empty means there is no dialog to end. Send_BYE rebuilds the dialog's target, route, tags and
// Call-ID from this text, and the size leaves room for the longest ACK that passes the kMsgRoom
// check.
char g_cSavedAck[1025];
// -1 while no receive socket is open. StartRecvAudioMedia replaces the descriptor and closes the
// one before it.
std::atomic<int> g_fdAudioRecv{-1};

namespace
{
const size_t kMsgRoom = 1024;
// The receive flag and the saved ACK text: written on the SIP main loop, read by the
// supervisor before a restart.
std::mutex g_bcast_lock;
int g_audio_receiving;
sockaddr_in g_broadcast_peer;

bool Append(std::string &m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Adds one formatted line and its CRLF. A format that itself ends in CRLF therefore produces the
// blank line that closes a SIP header section, as the Content-Length lines do.
bool Append(std::string &m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (n >= 0)
        m.append(text, (size_t)n);
    free(text);
    m += "\r\n";
    return n >= 0;
}

// Used both for the SDP offer and for the bind, so the port announced to the source is the one
// that is opened.
int AudioPort(void) { return g_isEasyCVR ? 8410 : 8409; }

int Fail(int sock, const char *what)
{
    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s\n", what);
    if (sock >= 0)
        close(sock);
    return -1;
}
} // namespace

std::string Sip_DeviceVia(const ServerParameter_t *p)
{
    char buf[160];
    // The z9hG4bK prefix is what RFC 3261 requires of a branch, and the random part tells
    // transactions apart. The rport parameter asks for replies to the port the request came from.
    snprintf(buf, sizeof buf, "Via: SIP/2.0/%s %s:%u;rport;branch=z9hG4bK%0x", p->nSIPProtocol == 1 ? "TCP" : "UDP",
             p->cDeviceIP, p->nLocalPort, (unsigned)Gb28181_Rand());
    return buf;
}

// Sends the offer and files it as a pending request under its new Call-ID, so that the answer can
// be matched later. Returns 0 once the INVITE is sent, or -1 when it does not fit or the send
// fails.
int Send_INVITE(int sock, ServerParameter_t *p)
{
    snprintf(g_cInviteCallID, sizeof g_cInviteCallID, "%0x", (unsigned)Gb28181_Rand());
    char ssrc[12];
    {
        // g_cSSRC is filled in and copied under the lock, so the SDP below works on a private copy
        // and the lock is not held during the send.
        std::lock_guard<std::mutex> lock(g_media_lock[0]);
        if (!g_cSSRC[0]) {
            snprintf(g_cSSRC, sizeof g_cSSRC, "0100001001");
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "g_cSSRC = %s\n", g_cSSRC);
        }
        memcpy(ssrc, g_cSSRC, sizeof ssrc);
    }
    std::string sdp;
    Append(sdp, "v=0");
    Append(sdp, "o=%s 0 0 IN IP4 %s", p->cDeviceID, p->cDeviceIP);
    Append(sdp, "s=Play");
    Append(sdp, "c=IN IP4 %s", p->cDeviceIP);
    Append(sdp, "t=0 0");
    if (media_recv_type == 1) {
        Append(sdp, "m=audio %d TCP/RTP/AVP 8", AudioPort());
        // The active role means the camera opens the TCP connection, which is what
        // StartRecvAudioMedia does for the same media_recv_type.
        Append(sdp, "a=setup:active");
    } else {
        Append(sdp, "m=audio %d RTP/AVP 8", AudioPort());
    }
    Append(sdp, "a=rtpmap:8 PCMA/8000");
    Append(sdp, "a=recvonly");
    Append(sdp, "f=v////a/1/8/1");
    Append(sdp, "y=%s", ssrc);

    std::string m;
    Append(m, "INVITE sip:%s@%s:%u SIP/2.0", g_cBroadcastSourceId, p->cSIPServerIP, p->nSIPServerPort);
    Append(m, "%s", Sip_DeviceVia(p).c_str());
    Append(m, "Contact: <sip:%s@%s:%u>", p->cDeviceID, p->cDeviceIP, p->nLocalPort);
    Append(m, "From: <sip:%s@%s>;tag=%0x", p->cDeviceID, p->cSIPServerDomainname, (unsigned)Gb28181_Rand());
    Append(m, "To: <sip:%s@%s:%u>", g_cBroadcastSourceId, p->cSIPServerIP, p->nSIPServerPort);
    Append(m, "Call-ID: %s", g_cInviteCallID);
    Append(m, "CSeq: %d INVITE", 1);
    Append(m, "Max-Forwards: 70");
    Append(m, "User-Agent: IP Camera");
    Append(m, "Subject: %s:1,%s:1", g_cBroadcastSourceId, p->cDeviceID);
    Append(m, "Content-Type: application/sdp");
    // The SDP has to be finished before this line, since its byte count is announced here.
    Append(m, "Content-Length: %zu\r\n", sdp.size());
    if (sdp.size() >= kMsgRoom || m.size() >= kMsgRoom) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "broadcast invite does not fit, not sent\n");
        return -1;
    }
    m += sdp;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf=%s\n", m.c_str());
    // An INVITE that did not go out leaves no pending entry behind.
    if (Gb28181_SendMsg(sock, p, m.data(), (int)m.size()) == -1)
        return -1;
    PendingRequest_t e;
    memset(&e, 0, sizeof e);
    e.sock = sock;
    snprintf(e.CallID, sizeof e.CallID, "%s", g_cInviteCallID);
    snprintf(e.cDeviceIP, sizeof e.cDeviceIP, "%s", p->cDeviceIP);
    snprintf(e.Method, sizeof e.Method, "INVITE");
    // The list copies the record but not this text, so the block belongs to the entry until
    // PendingReq_Take hands it over or the entry is dropped.
    e.Extra = strdup(sdp.c_str());
    PendingReq_Add(&e);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Send_INVITE end\n");
    return 0;
}

// Ties the dialog to media session 1, opens the receive socket towards the address and port in the
// answer's SDP and then acknowledges. The return value is that of the ACK alone.
int ResponseProc_ResultForInvite(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *, int)
{
    snprintf(media_session_table[1].CallID, sizeof media_session_table[1].CallID, "%s", head->CallID);
    const char *body = head->pBody ? head->pBody : "";
    HostInfo_t h;
    memset(&h, 0, sizeof h);
    SDP_GetItem(body, 0, h.cPeerIP, sizeof h.cPeerIP);
    SDP_GetItem(body, 1, &h.nFirstPort, sizeof h.nFirstPort);
    char mval[50] = {0};
    SDP_GetItem(body, 4, mval, sizeof mval);
    char pt[16] = {0};
    // Takes the fourth word: "audio 8000 RTP/AVP 8" gives 8. It is only logged and decides
    // nothing.
    sscanf(mval, "%*s %*s %*s %15s", pt);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "cSDP_m_attr_audio = %s, payload type %s\n", mval, pt);
    // The ACK below goes out even if there is no audio item or the socket cannot be opened,
    // because a 200 to an INVITE is repeated until it is acknowledged.
    if (mval[0])
        StartRecvAudioMedia(1, &h);
    return Send_ACK(sock, p, head);
}

int Send_ACK(int sock, ServerParameter_t *p, SipHead_t *head)
{
    // A proxy that record-routed the INVITE takes the dialog's requests only along the route
    // set, addressed to the remote target (the 200's Contact) instead of to itself.
    char route[1024];
    if (!Sip_RouteSet(head->cRecordRoute, route, sizeof route)) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "route set does not fit, ack sent without it\n");
        route[0] = '\0';
    }
    char target[128] = {0};
    const char *lt = strchr(head->cContact, '<');
    // The text between the angle brackets is taken only if it leaves room for a terminator, which
    // the zeroed array supplies: "<sip:a@b:5060>;x" gives "sip:a@b:5060". Without a route the
    // request line falls back to the server address.
    if (route[0] && lt && strchr(lt, '>') && (size_t)(strchr(lt, '>') - lt - 1) < sizeof target)
        memcpy(target, lt + 1, (size_t)(strchr(lt, '>') - lt - 1));
    std::string m;
    if (target[0])
        Append(m, "ACK %s SIP/2.0", target);
    else
        Append(m, "ACK sip:%s@%s:%u SIP/2.0", g_cBroadcastSourceId, p->cSIPServerIP, p->nSIPServerPort);
    Append(m, "%s", Sip_DeviceVia(p).c_str());
    // The route lines already end in CRLF, so they are added as they are.
    m += route;
    Append(m, "Contact: <sip:%s@%s:%u>", p->cDeviceID, p->cDeviceIP, p->nLocalPort);
    Append(m, "From: %s;tag=%s", head->cFromUri, head->cFromTag);
    Append(m, "To: %s;tag=%s", head->cToUri, head->cToTag);
    Append(m, "Call-ID: %s", head->CallID);
    // The ACK must repeat the sequence number of the INVITE, which Send_INVITE fixes at 1.
    Append(m, "CSeq: %d ACK", 1);
    Append(m, "Max-Forwards: 70");
    Append(m, "Content-Length: 0\r\n");
    // Cleared only after the request line has used it. The BYE does not need it, as it takes its
    // target from the saved ACK.
    g_cBroadcastSourceId[0] = '\0';
    if (m.size() >= kMsgRoom) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "ack does not fit, not sent\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%s\n", m.c_str());
    {
        // Saved before the send and with the lock released again, so the network call does not
        // hold up the readers of the receive flag.
        std::lock_guard<std::mutex> lock(g_bcast_lock);
        snprintf(g_cSavedAck, sizeof g_cSavedAck, "%s", m.c_str());
    }
    return Gb28181_SendMsg(sock, p, m.data(), (int)m.size());
}

int Send_BYE(void)
{
    // This lock is held to the end and g_bcast_lock is taken inside it, so code that needs both
    // must take them in this order.
    std::lock_guard<std::recursive_mutex> sock_lock(gb_sock_lock());
    const ServerParameter_t *p = &g_running_param;
    SipHead_t ack;
    {
        std::lock_guard<std::mutex> lock(g_bcast_lock);
        if (!g_cSavedAck[0]) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "no broadcast dialog to end\n");
            return -1;
        }
        Sip_ParseHead(g_cSavedAck, &ack);
    }
    char target[128] = {0};
    // The second word of the saved request line, so "ACK sip:a@b SIP/2.0" gives "sip:a@b".
    sscanf(ack.cFirstLine, "%*s %127s", target);
    // The ACK went along the dialog's route set: so does the BYE.
    char route[1024];
    {
        std::lock_guard<std::mutex> lock(g_bcast_lock);
        Sip_HeaderLines(g_cSavedAck, "Route:", false, route, sizeof route);
    }
    std::string m;
    Append(m, "BYE %s SIP/2.0", target);
    Append(m, "%s", Sip_DeviceVia(p).c_str());
    m += route;
    Append(m, "From: %s;tag=%s", ack.cFromUri, ack.cFromTag);
    Append(m, "To: %s;tag=%s", ack.cToUri, ack.cToTag);
    Append(m, "Call-ID: %s", ack.CallID);
    Append(m, "CSeq: %d BYE", 1);
    Append(m, "Max-Forwards: 70");
    Append(m, "Content-Length: 0\r\n");
    // Releases only the body. The From, To and Call-ID texts are arrays inside the record and have
    // already been copied into the message.
    Sip_FreeHead(&ack);
    int sock = g_SipSock;
    bool sent = m.size() < kMsgRoom && sock >= 0;
    if (sent) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf=%s\n", m.c_str());
        // A TCP stream may accept the text in parts, so send_N repeats until all of it is gone.
        // Over UDP the message has to leave as one datagram, and a short count is a failure.
        if (p->nSIPProtocol == 1)
            sent = send_N(sock, m.data(), m.size()) == (ssize_t)m.size();
        else
            sent = send(sock, m.data(), m.size(), MSG_NOSIGNAL) == (ssize_t)m.size();
    }
    if (!sent) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s\n", p->nSIPProtocol == 1 ? "send failed" : "sendto failed");
        std::lock_guard<std::mutex> lock(g_bcast_lock);
        // After a failed send the dialog counts as gone, so another call reports that there is
        // nothing to end instead of trying again.
        g_cSavedAck[0] = '\0';
        return -1;
    }
    StopSendMedia(1, 0);
    return 0;
}

// Records the peer for the session, replaces any earlier receive socket and publishes the new one
// only when it is ready. On failure g_fdAudioRecv stays at -1 and the receive flag keeps its
// value.
int StartRecvAudioMedia(int session, const HostInfo_t *h)
{
    if (!h) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s pHostInfo == NULL\n", __func__);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%s, IP = %s, port = %u\n", __func__, h->cPeerIP, h->nFirstPort);
    sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)h->nFirstPort);
    inet_pton(AF_INET, h->cPeerIP, &peer.sin_addr);
    if (session >= 0 && session < GB_MEDIA_SESSIONS)
        media_session_table[session].first_peer = peer;
    // The descriptor is withdrawn before it is closed, so no other thread can pick up a number
    // that is already closed. The old socket must also go before the bind below, which uses the
    // same fixed port.
    int old = g_fdAudioRecv.exchange(-1);
    if (old >= 0)
        close(old);
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t)AudioPort());
    inet_pton(AF_INET, g_running_param.cDeviceIP, &local.sin_addr);
    int on = 1;
    int s;
    if (media_recv_type == 1) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Recv media by tcp, server tcp passive\n");
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s, create socket failed\n", __func__);
            return -1;
        }
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // With a zero linger time, close resets the connection and leaves no TIME_WAIT state, so
        // the fixed local port can be bound again for the next dialog.
        linger lg = {1, 0};
        if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "set SO_LINGER failed\n");
        // Binding before connecting makes the connection leave from the port announced in the SDP.
        if (bind(s, (sockaddr *)&local, sizeof local) != 0)
            return Fail(s, "failed bind");
        // Bounded like the media connects: the main loop must not hang on a silent peer.
        if (nonblockingConnect(s, &peer, 6) != 0)
            return Fail(s, "failed to connect");
        Socket_SetBlocking(s);
    } else {
        s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Recv media by udp g_fdAudioRecv=%d\n", s);
        if (s < 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s, create socket failed\n", __func__);
            return -1;
        }
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, (sockaddr *)&local, sizeof local) != 0)
            return Fail(s, "failed bind");
    }
    g_fdAudioRecv = s;
    std::lock_guard<std::mutex> lock(g_bcast_lock);
    g_audio_receiving = 1;
    g_broadcast_peer = peer;
    return 0;
}

int Gb28181_AudioReceiving(void)
{
    std::lock_guard<std::mutex> lock(g_bcast_lock);
    return g_audio_receiving;
}

// Forgets the dialog as well as the flag, so a later Send_BYE finds nothing to end. The socket
// itself is not closed here.
void Gb28181_StopAudioRecv(void)
{
    std::lock_guard<std::mutex> lock(g_bcast_lock);
    g_audio_receiving = 0;
    g_cSavedAck[0] = '\0';
}

// Drops the flag but keeps the saved ACK, so the dialog can still be ended with a BYE.
void Gb28181_ClearAudioReceiving(void)
{
    std::lock_guard<std::mutex> lock(g_bcast_lock);
    g_audio_receiving = 0;
}
