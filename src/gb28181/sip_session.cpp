// The live-video sessions of the GB/T 28181 client: the platform's INVITE is answered with the
// SDP of the media the camera serves, its ACK starts the media and a BYE stops a session.
// Every value copied out of an offer is bounded by the record it goes into; an item that does
// not fit is treated as absent.
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"
#include "gb28181/gb28181_service.h"

#include "krv_log.h"
#include "video/krv_video.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

std::atomic<int> g_nMainStreamChannelId{0}, g_nSubStreamChannelId{0};
std::atomic<int> g_fps{25}, g_fps_second{25};
std::atomic<int> media_recv_type{0};
InviteSdp_t IncomingInviteSDP;

namespace
{
const char kDefaultSsrc[2][12] = {"0100001001", "0100001002"};
const size_t kSectionMax = 255;
const size_t kMsgRoom = 1024;

const char *FindNoCase(const char *text, const char *key)
{
    size_t n = strlen(key);
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, key, n) == 0)
            return p;
    return nullptr;
}

// The n-th blank-separated word of a value (0 the first), bounded by `room`.
bool Word(const char *value, int n, char *out, size_t room)
{
    const char *p = value;
    for (int i = 0;; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            return false;
        size_t len = strcspn(p, " \t");
        if (i == n) {
            if (len + 1 > room)
                return false;
            memcpy(out, p, len);
            out[len] = '\0';
            return true;
        }
        p += len;
    }
}

int Send(int sock, ServerParameter_t *p, const std::string &msg)
{
    return Gb28181_SendMsg(sock, p, msg.data(), (int)msg.size());
}

// Appends one formatted line with its CR LF; the caller checks the room of the whole.
void Line(std::string &m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string &m, const char *fmt, ...)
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
}

// The live-video dialog as the camera, its answering side, keeps it so that it can end the
// dialog itself: the Call-ID, the platform's URI and tag (the INVITE's From), the camera's URI
// (its To, with the camera's fixed tag), the remote target (the INVITE's Contact, else its From
// URI) and the route set (the INVITE's Record-Route entries, in their order). The last INVITE
// answered is kept until its ACK makes it the live one; the live one goes with the session.
struct LiveDialog {
    char call_id[128];
    char from_uri[128];
    char from_tag[64];
    char to_uri[128];
    char target[128];
    char record_route[1024];
};
std::mutex g_dialog_lock;
LiveDialog g_answered_dialog, g_live_dialog;
std::atomic<int> g_live_end_asked{0};

void KeepAnsweredDialog(const SipHead_t *head)
{
    LiveDialog d{};
    snprintf(d.call_id, sizeof d.call_id, "%s", head->CallID);
    snprintf(d.from_uri, sizeof d.from_uri, "%s", head->cFromUri);
    snprintf(d.from_tag, sizeof d.from_tag, "%s", head->cFromTag);
    snprintf(d.to_uri, sizeof d.to_uri, "%s", head->cToUri);
    const char *lt = strchr(head->cContact, '<');
    const char *gt = lt ? strchr(lt, '>') : nullptr;
    if (gt && (size_t)(gt - lt - 1) < sizeof d.target)
        memcpy(d.target, lt + 1, (size_t)(gt - lt - 1));
    else
        snprintf(d.target, sizeof d.target, "%s", Str_SkipBlanks(head->cFromUri));
    // Without their own angle brackets the URIs are taken whole.
    if (d.target[0] == '<') {
        size_t n = strcspn(d.target + 1, ">");
        memmove(d.target, d.target + 1, n);
        d.target[n] = '\0';
    }
    snprintf(d.record_route, sizeof d.record_route, "%s", head->cRecordRoute);
    std::lock_guard<std::mutex> lock(g_dialog_lock);
    g_answered_dialog = d;
}

// The answered dialog of `call_id` becomes the live one (its ACK arrived).
void MakeDialogLive(const char *call_id)
{
    std::lock_guard<std::mutex> lock(g_dialog_lock);
    if (strcmp(g_answered_dialog.call_id, call_id) == 0)
        g_live_dialog = g_answered_dialog;
    else
        g_live_dialog = LiveDialog{};
}

void ForgetLiveDialog(const char *call_id)
{
    std::lock_guard<std::mutex> lock(g_dialog_lock);
    if (strcmp(g_live_dialog.call_id, call_id) == 0)
        g_live_dialog = LiveDialog{};
}

// The BYE of the live dialog: to its remote target, along its route set (the Record-Route
// entries as Route lines, in order, as the answering side keeps them), the camera's URI and
// tag in From and the platform's in To.
std::string LiveBye(const ServerParameter_t *p, const LiveDialog &d)
{
    std::string route;
    for (const char *line = d.record_route; *line;) {
        const char *eol = strstr(line, "\r\n");
        std::string text(line, eol ? (size_t)(eol - line) : strlen(line));
        line = eol ? eol + 2 : line + strlen(line);
        size_t colon = text.find(':');
        if (colon != std::string::npos)
            route += "Route:" + text.substr(colon + 1) + "\r\n";
    }
    std::string m;
    Line(m, "BYE %s SIP/2.0", d.target);
    Line(m, "%s", Sip_DeviceVia(p).c_str());
    m += route;
    Line(m, "From: %s;tag=949c43d7", d.to_uri);
    Line(m, "To: %s;tag=%s", d.from_uri, d.from_tag);
    Line(m, "Call-ID: %s", d.call_id);
    Line(m, "CSeq: 1 BYE");
    Line(m, "Max-Forwards: 70");
    Line(m, "Content-Length: 0\r\n");
    return m;
}

int CfgStream(int stream, std::atomic<int> &fps, int media)
{
    fps = Gb28181_Get_StreamFps(stream);
    int type = Gb28181_Get_StreamEncType(stream);
    {
        std::lock_guard<std::mutex> lock(g_media_lock[media]);
        g_stPsSender[media].nPsStreamType = type;
    }
    if (type == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "not h264 or h265!!!\n");
        return -1;
    }
    return 0;
}

// The f= line of encoder stream index `idx` for media m.
std::string FLine(int idx, int m)
{
    int type;
    {
        std::lock_guard<std::mutex> lock(g_media_lock[m]);
        type = g_stPsSender[m].nPsStreamType;
    }
    const char *codec = type == 1 ? "9" : "2";
    const char *audio = get_audio_switch_flag() == 1 ? "a/1/8/1" : "a///";
    char buf[96];
    snprintf(buf, sizeof buf, "f=v/%s/%d/%d/1/%d%s", codec, Gb28181_Get_ResolutionCode(idx), get_framerate(idx),
             get_bitrate(idx), audio);
    return buf;
}

// Fills the slots of the offer from the body; every section is kept to 255 characters.
void ParseOffer(const char *body, InviteSdp_t *sdp)
{
    std::string sections[3];
    const char *m1 = strstr(body, "m=");
    const char *m2 = m1 ? strstr(m1 + 2, "m=") : nullptr;
    sections[0].assign(body, m1 ? (size_t)(m1 - body) : strlen(body));
    if (m1)
        sections[1].assign(m1, m2 ? (size_t)(m2 - m1) : strlen(m1));
    if (m2)
        sections[2].assign(m2);
    for (std::string &s : sections)
        if (s.size() > kSectionMax)
            s.resize(kSectionMax);
    SDP_GetItem(sections[0].c_str(), 0, sdp->cPeerIP, sizeof sdp->cPeerIP);
    for (int j = 1; j <= 2; j++) {
        const char *desc = sections[j].c_str();
        if (sections[j].empty())
            break;
        sdp->nMediaCount++;
        char content[64] = {0};
        int slot = SDP_GetItem(desc, 7, content, sizeof content) > 0 ? 1 : 0;
        SdpMedia_t &md = sdp->m_media[slot];
        md.m_nEnable = 1;
        md.m_nType = slot == 1 ? 2 : 1;
        uint32_t port = 0;
        md.m_nPort = SDP_GetItem(desc, 1, &port, sizeof port) == 4 ? port : 0;
        if (SDP_GetItem(desc, 3, md.m_cSSRC, 11) <= 0)
            snprintf(md.m_cSSRC, sizeof md.m_cSSRC, "%s", kDefaultSsrc[slot]);
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "IncomingInviteSDP.m_media[%d].m_cSSRC = %s\n", slot, md.m_cSSRC);
        char mval[256] = {0};
        md.m_nTcp = SDP_GetItem(desc, 4, mval, sizeof mval) > 0 && strstr(mval, "TCP/RTP/AVP") ? 1 : 0;
        char setup[64] = {0};
        md.m_nSetupActive = SDP_GetItem(desc, 5, setup, sizeof setup) > 0 && strstr(setup, "active") ? 1 : 0;
        {
            std::lock_guard<std::mutex> lock(g_media_lock[slot]);
            memcpy(g_stPsSender[slot].cSSRC, md.m_cSSRC, sizeof md.m_cSSRC);
        }
        g_nMediaTcp[slot] = (int)md.m_nTcp;
        if (slot == 0)
            media_recv_type = (int)md.m_nTcp;
    }
    if (g_nMainStreamChannelId == 0 && sdp->m_media[0].m_nEnable) {
        sdp->m_media[0].m_nEnable = 0;
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nMainStreamChannelId config no match!!\n");
    }
    if (g_nSubStreamChannelId == 0 && sdp->m_media[1].m_nEnable) {
        sdp->m_media[1].m_nEnable = 0;
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "nSubStreamChanneId config no match!!\n");
    }
}

// The m= line and its setup line of one slot.
void MediaLines(std::string &sdp, const SdpMedia_t &md)
{
    bool served = md.m_nEnable != 0;
    int passive_port = md.m_nType == 2 ? 8414 : 8412, active_port = md.m_nType == 2 ? 8415 : 8413;
    if (md.m_nTcp) {
        int port = !served ? 0 : md.m_nSetupActive ? passive_port : active_port;
        Line(sdp, "m=video %d TCP/RTP/AVP 96", port);
        Line(sdp, "%s", md.m_nSetupActive ? "a=setup:passive" : "a=setup:active");
    } else {
        Line(sdp, "m=video %d RTP/AVP 96", served ? active_port : 0);
    }
}

std::string AnswerSdp(const ServerParameter_t *p, const InviteSdp_t *offer, bool special)
{
    std::string s;
    Line(s, "v=0");
    Line(s, "o=%s 0 0 IN IP4 %s", p->cDeviceID, p->cDeviceIP);
    Line(s, "s=play");
    Line(s, "c=IN IP4 %s", p->cDeviceIP);
    Line(s, "t=0 0");
    for (uint32_t j = 0; j < offer->nMediaCount && j < 2; j++) {
        const SdpMedia_t &md = offer->m_media[j];
        MediaLines(s, md);
        Line(s, "a=sendonly");
        Line(s, "a=rtpmap:96 PS/90000");
        Line(s, "a=username:%s", p->cDeviceID);
        bool main = md.m_nType == 1;
        if (special)
            Line(s, "%s", main ? "a=content:main" : "a=content:slides");
        int stream = main ? g_nMainStreamChannelId : g_nSubStreamChannelId;
        if (stream > 0) {
            Line(s, "%s", FLine(stream - 1, main ? 0 : 1).c_str());
            Line(s, "y=%s", md.m_cSSRC);
        }
    }
    return s;
}
} // namespace

int SDP_GetItem(const char *sdp, int item, void *out, int room)
{
    static const char *const keys[] = {"c=", "m=", "s=", "y=", "m=", "a=setup:", "a=content:m", "a=content:s"};
    if (!sdp || !out || item < 0 || item > 7 || room <= 0)
        return -1;
    const char *k = FindNoCase(sdp, keys[item]);
    if (!k)
        return -1;
    const char *v = k + strlen(keys[item]);
    const char *end = strstr(v, "\r\n");
    size_t len = end ? (size_t)(end - v) : strlen(v);
    if (len == 0)
        return -1;
    // The value's own copy, bounded: an item longer than any field it may go into is refused.
    char value[256];
    if (len >= sizeof value)
        return -1;
    memcpy(value, v, len);
    value[len] = '\0';
    char word[256];
    switch (item) {
    case 0:
        if (!Word(value, 2, word, sizeof word) || strlen(word) + 1 > (size_t)room)
            return -1;
        memcpy(out, word, strlen(word) + 1);
        return (int)strlen(word);
    case 1: {
        if (room < 4 || !Word(value, 1, word, sizeof word))
            return -1;
        char *e = nullptr;
        unsigned long port = strtoul(word, &e, 10);
        if (e == word)
            return -1;
        uint32_t u = (uint32_t)port;
        memcpy(out, &u, 4);
        return 4;
    }
    default:
        if (len + 1 > (size_t)room)
            return -1;
        memcpy(out, value, len + 1);
        return (int)len;
    }
}

int gb28181_cfg_stream_fps_enctype(int stream) { return CfgStream(stream, g_fps, 0); }

int gb28181_cfg_second_stream_fps_enctype(int stream) { return CfgStream(stream, g_fps_second, 1); }

int Gb28181_Get_ResolutionCode(int stream)
{
    switch (get_config_size(stream)) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 4:
        return 4;
    case 16:
        return 5;
    default:
        return 6;
    }
}

void Gb28181_ClearMediaState(void)
{
    g_nMainStreamChannelId = 0;
    g_nSubStreamChannelId = 0;
    Gb28181_ClearAudioReceiving();
}

int ResponseProc_INVITE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *, int)
{
    g_nMainStreamChannelId = (int)p->nMainStreamChannelId;
    g_nSubStreamChannelId = (int)p->nSubStreamChanneId;
    char channel[51] = {0};
    if (const char *at = strstr(head->cFirstLine, "INVITE sip:")) {
        const char *id = at + strlen("INVITE sip:");
        size_t n = strcspn(id, "@");
        if (id[n] == '@' && n <= 50)
            memcpy(channel, id, n);
    }
    if (channel[0] && strcmp(channel, p->cMainChannelId) == 0) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "server need main stream\n");
        g_nMainStreamChannelId = 1, g_nSubStreamChannelId = 0;
    } else if (channel[0] && strcmp(channel, p->cSubChanneId) == 0) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "server need sub stream\n");
        g_nMainStreamChannelId = 2, g_nSubStreamChannelId = 0;
    } else {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "channel all compare failed, default first stream\n");
    }
    if (g_nMainStreamChannelId > 0 && gb28181_cfg_stream_fps_enctype(g_nMainStreamChannelId - 1) == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "main configure fps and encode type failed!!\n");
        g_nMainStreamChannelId = 0;
    }
    if (g_nSubStreamChannelId > 0 && gb28181_cfg_second_stream_fps_enctype(g_nSubStreamChannelId - 1) == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "sub configure fps and encode type failed!!\n");
        g_nSubStreamChannelId = 0;
    }
    InviteSdp_t &offer = IncomingInviteSDP;
    memset(&offer, 0, sizeof offer);
    const char *body = head->pBody ? head->pBody : "";
    if (body[0])
        ParseOffer(body, &offer);
    char session[51] = {0};
    SDP_GetItem(body, 2, session, 50);
    char code[32] = {0};
    get_custom_code(code);
    bool special = strstr(code, "S2") || strstr(code, "T2");
    if (strncasecmp(session, "Play", 4) != 0)
        return 0;

    std::string sdp = AnswerSdp(p, &offer, special);
    std::string m;
    Line(m, "SIP/2.0 200 OK");
    Line(m, "Via: %s;received=%s", head->cVia, p->cSIPServerIP);
    m += head->cViaRest; // the Via lines below the top one, unchanged
    Line(m, "From: %s;tag=%s", head->cFromUri, head->cFromTag);
    Line(m, "To: %s;tag=949c43d7", head->cToUri);
    Line(m, "Call-ID: %s", head->CallID);
    Line(m, "CSeq: %s", head->cCSeq);
    // The proxies that record-routed the INVITE stay on the dialog's path: the platform takes
    // its route set from these lines and sends its ACK and BYE along it.
    m += head->cRecordRoute;
    Line(m, "Contact: <sip:%s@%s:%u>", p->cDeviceID, p->cDeviceIP, p->nLocalPort);
    Line(m, "Content-Type: application/sdp");
    Line(m, "Content-Length: %zu\r\n", sdp.size());
    m += sdp;
    // The Via and Record-Route lines copied from the request come on top of the answer's own
    // room.
    if (sdp.size() >= kMsgRoom ||
        m.size() >= kMsgRoom + strlen(head->cViaRest) + strlen(head->cRecordRoute)) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "invite answer does not fit, not sent\n");
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf=%s\n", m.c_str());
    if (Send(sock, p, m) == -1)
        return -1;
    PendingRequest_t e;
    memset(&e, 0, sizeof e);
    e.sock = sock;
    snprintf(e.CallID, sizeof e.CallID, "%s", head->CallID);
    snprintf(e.cDeviceIP, sizeof e.cDeviceIP, "%s", p->cDeviceIP);
    snprintf(e.Method, sizeof e.Method, "INVITE");
    memcpy(e.data, &offer, sizeof offer);
    e.Extra = strdup(body);
    PendingReq_Add(&e);
    KeepAnsweredDialog(head);
    return 0;
}

int ResponseProc_ACK(int, ServerParameter_t *, SipHead_t *head, sockaddr_in *, int)
{
    PendingRequest_t e;
    if (!PendingReq_Take(head->CallID, &e)) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "CallID not match..\n");
        return 0;
    }
    if (!e.Extra)
        return 0;
    const char *body = (const char *)e.Extra;
    InviteSdp_t offer;
    memcpy(&offer, e.data, sizeof offer);
    HostInfo_t h;
    memset(&h, 0, sizeof h);
    SDP_GetItem(body, 0, h.cPeerIP, sizeof h.cPeerIP);
    char session[51] = {0};
    SDP_GetItem(body, 2, session, 50);
    h.nFirstPort = offer.m_media[0].m_nEnable ? offer.m_media[0].m_nPort : 0;
    h.nSecondPort = offer.m_media[1].m_nEnable ? offer.m_media[1].m_nPort : 0;
    if (strncasecmp(session, "Play", 4) == 0) {
        snprintf(media_session_table[0].CallID, sizeof media_session_table[0].CallID, "%s", head->CallID);
        MakeDialogLive(head->CallID);
        StartSendMedia(0, &h, &offer);
    }
    free(e.Extra);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "end\n");
    return 0;
}

int ResponseProc_BYE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *, int)
{
    int index = -1;
    if (VideoState_Get_FromCallID(head->CallID, &index) && index >= 0) {
        StopSendMedia(index, 2);
        ForgetLiveDialog(head->CallID);
    } else
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "pVideoState==NULL\n");
    std::string m;
    Line(m, "SIP/2.0 200 OK");
    Line(m, "Via: %s", head->cVia);
    m += head->cViaRest;
    Line(m, "From: %s;tag=%s", head->cFromUri, head->cFromTag);
    Line(m, "To: %s;tag=949c43d7", head->cToUri);
    Line(m, "Call-ID: %s", head->CallID);
    Line(m, "CSeq: %s", head->cCSeq);
    Line(m, "Content-Length: 0\r\n");
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf = %s\n", m.c_str());
    int rc = Send(sock, p, m);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "ResponseProc_BYE END\n");
    return rc;
}

void Gb28181_AskLiveSessionEnd(void) { g_live_end_asked = 1; }

void Gb28181_EndLiveSessionIfAsked(void)
{
    if (!g_live_end_asked.exchange(0))
        return;
    std::lock_guard<std::recursive_mutex> sock_lock(gb_sock_lock());
    // The session that asked may have ended, and another begun, before this turn of the loop.
    if (!gb_media_codec_changed())
        return;
    StopSendMedia(0, 2);
    LiveDialog d;
    {
        std::lock_guard<std::mutex> lock(g_dialog_lock);
        d = g_live_dialog;
        g_live_dialog = LiveDialog{};
    }
    if (!d.call_id[0]) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "live session stopped, no dialog to end\n");
        return;
    }
    // A BYE of the platform for this Call-ID that crosses ours finds no session left.
    if (strcmp(media_session_table[0].CallID, d.call_id) == 0)
        media_session_table[0].CallID[0] = '\0';
    std::string m = LiveBye(&g_running_param, d);
    int sock = g_SipSock;
    if (m.size() >= kMsgRoom + strlen(d.record_route) || sock < 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "live session stopped, its BYE not sent\n");
        return;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf=%s\n", m.c_str());
    Gb28181_SendMsg(sock, &g_running_param, m.data(), (int)m.size());
}
