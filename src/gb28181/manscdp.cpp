// MANSCDP over SIP MESSAGE: routing by the body's root element, the 200 OK, the answers to the
// five queries, the controls (reboot, guard, alarm reset, PTZ), the configuration answer and
// the Broadcast notification.
#include "gb28181/gb_client.h"

#include "krv_clock.h"
#include "krv_log.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Turns the XML bodies of the platform's SIP MESSAGE requests into device actions and XML answers.
// The root element picks a handler, which first sends a 200 OK for the incoming request and then,
// where a result is due, sends a new MESSAGE with its own Call-ID and records it as pending. The
// guard flag in g_stuChannelInfo[0] links two paths: a control sets it and the status query
// reports it. The two globals below keep the last broadcast's Call-ID and source beyond the
// handler's return. Answers use fixed size limits, and the record query uses a static buffer, so
// the handlers belong on one thread.
char g_cBroadcastCallId[128];
// SourceID of the latest Broadcast notification, held to 127 characters and overwritten by the
// next one.
char g_cBroadcastSourceId[128];

namespace
{
// Picks the Via treatment and header order in SendOk. Query and control rewrite the rport inside
// the Via; the other two append ";rport" to it.
enum OkForm { OK_QUERY, OK_CONTROL, OK_RESPONSE, OK_BROADCAST };

// The fields the handlers need from a body. The buffers start zeroed, so they are valid strings
// before anything is read; cmd holds 50 characters and its NUL.
struct Request {
    char cmd[51] = {0};
    long sn = -1;
    char device[128] = {0};
};

void ReadRequest(const char *body, Request *r)
{
    Xml_GetElement(body, "<CmdType>", r->cmd, sizeof r->cmd);
    r->sn = Xml_GetIntElement(body, "<SN>");
    Xml_GetElement(body, "<DeviceID>", r->device, sizeof r->device);
}

// Unpadded lower-case hex of one random number, drawn afresh at each call; it serves as tag,
// branch suffix and Call-ID.
std::string Hex() { return [] { char b[16]; snprintf(b, sizeof b, "%x", Gb28181_Rand()); return std::string(b); }(); }

// Cuts the text to the buffer size less one, as the fixed buffers of the answers do.
std::string Cut(std::string s, size_t size)
{
    // A size of 1024 leaves at most 1023 characters. The size must be at least 1, because 0 less
    // one wraps to the largest size_t and nothing would be cut.
    if (s.size() > size - 1)
        s.resize(size - 1);
    return s;
}

// Returns what Gb28181_SendMsg returns, which the callers read as 0 for success. The whole message
// goes to the log first, so no secret may be put into a message text.
int Send(int sock, const ServerParameter_t *p, const std::string &msg)
{
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send buf = %s\n", msg.c_str());
    return Gb28181_SendMsg(sock, p, msg.data(), (int)msg.size());
}

// Builds the 200 OK from the request's own Via, From, To, Call-ID and CSeq, which is how the
// sender matches it to its request. The To line gets a fresh tag.
int SendOk(int sock, const ServerParameter_t *p, const SipHead_t *h, OkForm form)
{
    std::string via;
    if (form == OK_QUERY || form == OK_CONTROL) {
        char v[1024];
        snprintf(v, sizeof v, "%s", h->cVia);
        // With port 5060 this is "rport=5060", 10 characters, so the check below keeps 160 bytes
        // spare and a Via of up to 863 characters is rewritten. A longer one goes back unchanged.
        std::string rport = "rport=" + std::to_string(p->nSIPServerPort);
        // The longer text must fit: rport is replaced only while room is left.
        if (strlen(v) + 16 * rport.size() < sizeof v)
            Str_Replace(v, "rport", rport.c_str());
        via = v;
    } else {
        via = std::string(h->cVia) + ";rport";
    }
    // The request's other Via lines follow the top one unchanged, so the answer finds its way
    // back through every proxy the request came through.
    std::string V = "Via: " + via + "\r\n" + h->cViaRest;
    std::string F = std::string("From: ") + h->cFromUri + ";tag=" + h->cFromTag + "\r\n";
    std::string T = std::string("To: ") + h->cToUri + ";tag=" + Hex() + "\r\n";
    std::string C = std::string("Call-ID: ") + h->CallID + "\r\n";
    std::string S = std::string("CSeq: ") + h->cCSeq + "\r\n";
    std::string m;
    switch (form) {
    case OK_QUERY:
        m = V + F + T + C + S + "User-Agent: IP Camera\r\n";
        break;
    case OK_CONTROL:
    case OK_BROADCAST:
        m = V + F + T + C + S + "Max-Forwards: 70\r\n";
        break;
    case OK_RESPONSE:
        m = V + S + C + F + T + "Max-Forwards: 70\r\n";
        break;
    }
    // The limit grows by the length of the extra Via lines, so a request that came through many
    // proxies does not lose its last headers to the cut.
    m = Cut("SIP/2.0 200 OK\r\n" + m + "Content-Length: 0\r\n\r\n", 1024 + strlen(h->cViaRest));
    return Send(sock, p, m);
}

// Selects the header order and the source of the CSeq in ReplyMessage; the body is built
// separately by the caller.
enum ReplyKind { R_CATALOG, R_DEVICEINFO, R_DEVICESTATUS, R_RECORDINFO, R_CONFIGDOWNLOAD, R_CONTROL };

// Builds a new request from camera to platform, not a SIP response, hence its own Via, tag and
// Call-ID. The link to the query is the SN inside the body. Callers trim the body beforehand,
// because Content-Length is taken from it here.
std::string ReplyMessage(const ServerParameter_t *p, ReplyKind kind, const std::string &call_id,
                         const char *query_cseq, const std::string &body, size_t size)
{
    std::string m = std::string("MESSAGE sip:") + p->cSIPServerID + "@" + p->cSIPServerDomainname + " SIP/2.0\r\n";
    // The Via names the camera's own address and local port. The branch starts with z9hG4bK, the
    // prefix SIP requires, and the random part makes a new transaction.
    m += std::string("Via: SIP/2.0/") + (p->nSIPProtocol ? "TCP " : "UDP ") + p->cDeviceIP + ":" +
         std::to_string(p->nLocalPort) + ";rport;branch=z9hG4bK" + Hex() + "\r\n";
    m += std::string("From: <sip:") + p->cDeviceID + "@" + p->cSIPServerDomainname + ">;tag=" + Hex() + "\r\n";
    m += std::string("To: <sip:") + p->cSIPServerID + "@" + p->cSIPServerDomainname + ">\r\n";
    m += "Call-ID: " + call_id + "\r\n";
    std::string len = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string ct = "Content-Type: Application/MANSCDP+xml\r\n", mf = "Max-Forwards: 70\r\n";
    std::string rnd = std::to_string(Gb28181_Rand() % 100) + " MESSAGE";
    // The CSeq differs by kind: the catalog has a fixed 20, status and records use a random number
    // below 100, and the others repeat the CSeq of the request being answered.
    switch (kind) {
    case R_CATALOG:
        m += "CSeq: 20 MESSAGE\r\n" + ct + mf + "User-Agent: IP Camera\r\n" + len;
        break;
    case R_DEVICEINFO:
        m += std::string("CSeq: ") + query_cseq + "\r\n" + ct + mf + "User-Agent: IP Camera\r\n" + len;
        break;
    case R_DEVICESTATUS:
    case R_RECORDINFO:
        m += "CSeq: " + rnd + "\r\n" + mf + ct + len;
        break;
    case R_CONFIGDOWNLOAD:
    case R_CONTROL:
        m += std::string("CSeq: ") + query_cseq + "\r\n" + mf + ct + len;
        break;
    }
    return Cut(m + "\r\n" + body, size);
}

// Sends first and records afterwards, so a failed send returns -1 and leaves no pending entry.
// call_id must be the one written into msg, or the entry would not describe the message sent.
int SendReply(int sock, const ServerParameter_t *p, const std::string &msg, const std::string &call_id)
{
    if (Send(sock, p, msg) != 0)
        return -1;
    PendingRequest_t e;
    // Fields not set below, such as the data area, go into the pending list as zeros.
    memset(&e, 0, sizeof e);
    e.sock = sock;
    snprintf(e.CallID, sizeof e.CallID, "%s", call_id.c_str());
    snprintf(e.cDeviceIP, sizeof e.cDeviceIP, "%s", p->cDeviceIP);
    snprintf(e.Method, sizeof e.Method, "MESSAGE");
    PendingReq_Add(&e);
    return 0;
}

// Opens the Response element and leaves it open; the caller must append the closing tag. The sn is
// the one read from the request, and eol lets a body keep one line ending throughout.
std::string Head(const char *cmd, long sn, const char *device, const char *eol)
{
    return std::string("<?xml version=\"1.0\"?>") + eol + "<Response>" + eol + "<CmdType>" + cmd + "</CmdType>" +
           eol + "<SN>" + std::to_string(sn) + "</SN>" + eol + "<DeviceID>" + device + "</DeviceID>" + eol;
}

// Lists the camera itself as the single channel, so SumNum and Num are fixed at 1 and the item
// repeats the DeviceID of the head.
std::string CatalogBody(const ServerParameter_t *p, long sn)
{
    DevCatalogInfo_t c;
    // Zeroed first, so a field the catalog call does not fill is printed as an empty string.
    memset(&c, 0, sizeof c);
    CommonFun_GetDevCatalog(p, &c);
    std::string b = Head("Catalog", sn, p->cDeviceID, "\r\n");
    b += "<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n";
    b += std::string("<DeviceID>") + p->cDeviceID + "</DeviceID>\r\n";
    b += std::string("<Name>") + c.name + "</Name>\r\n";
    b += std::string("<Manufacturer>") + c.manufacturer + "</Manufacturer>\r\n";
    b += std::string("<Model>") + c.model + "</Model>\r\n";
    b += "<Owner>Owner</Owner>\r\n<CivilCode>CivilCode</CivilCode>\r\n<Address>Address</Address>\r\n"
         "<Parental>0</Parental>\r\n<SafetyWay>0</SafetyWay>\r\n<RegisterWay>1</RegisterWay>\r\n"
         "<Secrecy>0</Secrecy>\r\n<Status>ON</Status>\r\n</Item>\r\n</DeviceList>\r\n</Response>\r\n";
    return b;
}

// Takes name, maker, model and firmware from the same catalog record as CatalogBody, but ends its
// lines with a bare newline, which is why Head gets "\n" here.
std::string DeviceInfoBody(const ServerParameter_t *p, long sn)
{
    DevCatalogInfo_t c;
    memset(&c, 0, sizeof c);
    CommonFun_GetDevCatalog(p, &c);
    std::string b = Head("DeviceInfo", sn, p->cDeviceID, "\n");
    b += std::string("<DeviceName>") + c.name + "</DeviceName>\n<Result>OK</Result>\n<DeviceType>NVR</DeviceType>\n";
    b += std::string("<Manufacturer>") + c.manufacturer + "</Manufacturer>\n";
    b += std::string("<Model>") + c.model + "</Model>\n";
    b += std::string("<Firmware>") + c.firmware + "</Firmware>\n";
    b += "<MaxCamera>1</MaxCamera>\n<MaxAlarm>0</MaxAlarm>\n<Channel>1</Channel>\n<Port>80</Port>\n</Response>\n";
    return b;
}

std::string DeviceStatusBody(const ServerParameter_t *p, long sn)
{
    Interface_GetDevStatus(nullptr);
    // Local time without a zone suffix, for example 2024-05-01T08:30:00.
    time_t now = krv_wall_clock();
    struct tm tm;
    localtime_r(&now, &tm);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string b = Head("DeviceStatus", sn, p->cDeviceID, "\r\n");
    b += "<Result>OK</Result>\r\n<Online>ONLINE</Online>\r\n<Status>OK</Status>\r\n<Encode>ON</Encode>\r\n"
         "<Record>OFF</Record>\r\n";
    b += std::string("<DeviceTime>") + when + "</DeviceTime>\r\n";
    b += "<Alarmstatus Num = \"1\">\r\n<Item>\r\n";
    b += std::string("<DeviceID>") + p->cDeviceAlarmId + "</DeviceID>\r\n";
    // Reports the flag that SetGuard and ResetGuard change in ResponseProc_MESSAGE_Control, so a
    // guard command shows up in the next status answer.
    b += std::string("<DutyStatus>") + (g_stuChannelInfo[0].bIsListen ? "ONDUTY" : "OFFDUTY") + "</DutyStatus>\r\n";
    b += "</Item>\r\n</Alarmstatus>\r\n</Response>";
    return b;
}

// Fills *t from text such as 2024-05-01T08:30:00, keeping the full year and a month counted from
// 1. The record is zeroed first, so a missing element gives all zeros and a date without a time
// leaves hour, minute and second at 0.
void ReadTime(const char *body, const char *tag, DateTime_t *t)
{
    char v[51] = {0};
    memset(t, 0, sizeof *t);
    if (Xml_GetElement(body, tag, v, sizeof v) > 0)
        sscanf(v, "%d-%d-%dT%d:%d:%d", &t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second);
}

// Turns the query's time range, path, address, recorder and type into a filter, then prints one
// Item for each record found.
std::string RecordInfoBody(const ServerParameter_t *p, long sn, const char *body)
{
    RecordInfoItem_t q;
    memset(&q, 0, sizeof q);
    ReadTime(body, "<StartTime>", &q.StartTime);
    ReadTime(body, "<EndTime>", &q.EndTime);
    Xml_GetElement(body, "<FilePath>", q.FilePath, sizeof q.FilePath);
    Xml_GetElement(body, "<Address>", q.Address, sizeof q.Address);
    Xml_GetElement(body, "<RecorderID>", q.RecorderID, sizeof q.RecorderID);
    char type[51] = {0};
    Xml_GetElement(body, "<Type>", type, sizeof type);
    q.Type = RecordType_FromStr(type);
    static RecordInfoItem_t items[10]; // main-loop thread only; too large for its stack budget
    // The array is static, so the last query's records must be wiped before it is used again.
    memset(items, 0, sizeof items);
    // The count goes in as the capacity, 10, and is read back as the number of records found. It
    // must not exceed 10, since the loop below indexes items by it.
    RecordInfoList_t list = {10, items};
    Interface_QueryRecordLog(&q, &list);
    std::string b = Head("RecordInfo", sn, p->cDeviceID, "\r\n");
    b += "<Name>IPC</Name>\r\n<SumNum>" + std::to_string(list.count) + "</SumNum>\r\n";
    b += "<RecordList Num=\"" + std::to_string(list.count) + "\">\r\n";
    for (int i = 0; i < list.count; i++) {
        const RecordInfoItem_t &e = items[i];
        char st[50] = {0}, en[50] = {0};
        DateTime_To_Str(&e.StartTime, st, sizeof st);
        DateTime_To_Str(&e.EndTime, en, sizeof en);
        b += std::string("<Item>\r\n<DeviceID>") + p->cDeviceID + "</DeviceID>\r\n<Name>" + e.Name +
             "</Name>\r\n<FilePath>" + e.FilePath + "</FilePath>\r\n<Address>" + e.Address +
             "</Address>\r\n<StartTime>" + st + "</StartTime>\r\n<EndTime>" + en + "</EndTime>\r\n<RecorderID>" +
             e.RecorderID + "</RecorderID>\r\n</Item>\r\n";
    }
    b += "</RecordList>\r\n</Response>\r\n";
    return Cut(b, 4096);
}

// Reports the running registration settings. The device password is in the same parameter record
// and must stay out of this body, since Send logs the full text.
std::string ConfigDownloadBody(const ServerParameter_t *p, long sn)
{
    std::string b = Head("ConfigDownload", sn, p->cDeviceID, "\r\n");
    b += "<Result>OK</Result>\r\n<BasicParam>\r\n<Name>IP DOME</Name>\r\n";
    b += std::string("<DeviceID>") + p->cDeviceID + "</DeviceID>\r\n";
    b += std::string("<SIPServerIP>") + p->cSIPServerIP + "</SIPServerIP>\r\n";
    b += "<SIPServerPort>" + std::to_string(p->nSIPServerPort) + "</SIPServerPort>\r\n";
    b += std::string("<DomainName>") + p->cSIPServerDomainname + "</DomainName>\r\n";
    b += "<Expiration>" + std::to_string(p->nRegisterExpiry) + "</Expiration>\r\n";
    b += "<HeartBeatInterval>" + std::to_string(p->nKeepAlive) + "</HeartBeatInterval>\r\n";
    b += "<HeartBeatCount>3</HeartBeatCount>\r\n</BasicParam>\r\n</Response>\r\n";
    return b;
}

// Tests whether cmd starts with word, ignoring case: "catalog" and "CatalogX" both match
// "Catalog". An empty cmd matches none of the words used here, so a body without a CmdType falls
// through.
bool Keyword(const char *cmd, const char *word) { return strncasecmp(cmd, word, strlen(word)) == 0; }

// Decodes a PTZ command given as hex text, two characters per byte. In A50F01021F0000D6,
// characters 7 and 8 are "02", turn left, and characters 9 and 10 are "1F", so ptz_left gets speed
// 31.
void DecodePtz(const char *cmd)
{
    // Eight characters are the least that hold the whole instruction code at positions 7 and 8.
    if (strlen(cmd) < 8)
        return;
    // Positions count from 1, hence the less one. The copy checks no length, so the caller must
    // know the characters exist, and count may be at most 2 to leave room for the NUL.
    auto speed = [cmd](int from, int count) {
        char s[3] = {0};
        memcpy(s, cmd + from - 1, (size_t)count);
        return (int)HexStr_To_UInt(s);
    };
    struct Op {
        const char *code, *name;
        void (*fn)(int, int);
        int from, count;
    };
    // Each row gives code, log name, action, and the position and width of its speed digits.
    // Diagonal codes combine the single directions, so 0A is up (08) with left (02), and they take
    // the vertical speed. Zoom has a single hex digit, 0 to 15.
    static const Op ops[] = {
        {"01", "turn right", ptz_right, 9, 2},     {"02", "turn left", ptz_left, 9, 2},
        {"04", "turn down", ptz_down, 11, 2},      {"08", "turn up", ptz_up, 11, 2},
        {"10", "tele", ptz_zoom_tele, 13, 1},      {"20", "wide", ptz_zoom_wide, 13, 1},
        {"0A", "turn left up", ptz_left_up, 11, 2}, {"06", "turn left down", ptz_left_down, 11, 2},
        {"09", "turn right up", ptz_right_up, 11, 2}, {"05", "turn right down", ptz_right_down, 11, 2},
    };
    const char *ins = cmd + 6;
    // Stop is handled ahead of the table because it carries no speed.
    if (strncmp(ins, "00", 2) == 0) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "stop control\n");
        ptz_stop();
        return;
    }
    // The first matching row acts and ends the function. A code outside the table moves nothing.
    for (const Op &o : ops) {
        if (strncmp(ins, o.code, 2) != 0)
            continue;
        // Characters past the end of a short command count as none.
        int s = (int)strlen(cmd) >= o.from + o.count - 1 ? speed(o.from, o.count) : 0;
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%s speed is %d\n", o.name, s);
        o.fn(s, 0);
        return;
    }
}

std::string ControlBody(const char *cmd, long sn, const char *device)
{
    return Head(cmd, sn, device, "\r\n") + "<Result>OK</Result>\r\n</Response>\r\n";
}
} // namespace

// Routes by searching the body text for the root tag; Str_Contains gives 0 when the tag is found.
// The chosen handler parses the body again and sends its own 200 OK, so none may be sent here
// before the call. Returns -4 for an empty body.
int ResponseProc_MESSAGE(int sock, ServerParameter_t *p, SipHead_t *h, sockaddr_in *addr, int addr_len)
{
    if (!h->pBody || !h->pBody[0]) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "extend data is null!!\n");
        return -4;
    }
    Request r;
    ReadRequest(h->pBody, &r);
    if (Str_Contains(h->pBody, "<Query>") == 0)
        return ResponseProc_MESSAGE_Query(sock, p, h, addr, addr_len);
    if (Str_Contains(h->pBody, "<Control>") == 0)
        return ResponseProc_MESSAGE_Control(sock, p, h, addr, addr_len);
    // The platform's answer to an earlier message of the camera. It gets a 200 OK and no further
    // MESSAGE, which would otherwise start an endless exchange.
    if (Str_Contains(h->pBody, "<Response>") == 0) {
        int rc = SendOk(sock, p, h, OK_RESPONSE);
        if (Keyword(r.cmd, "Alarm"))
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "response alarm\n");
        return rc == 0 ? 0 : -1;
    }
    if (Str_Contains(h->pBody, "<Notify>") == 0 && Keyword(r.cmd, "Broadcast")) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "notify broadcast\n");
        return ResponseProc_MESSAGE_Notify(sock, p, h, addr, addr_len);
    }
    return 0;
}

// Sends the 200 OK, then the answer as a separate MESSAGE. Returns -4 for an empty body and -1
// when either send fails. A CmdType not listed has had its 200 OK by then, so it ends with 0 and
// no answer.
int ResponseProc_MESSAGE_Query(int sock, ServerParameter_t *p, SipHead_t *h, sockaddr_in *, int)
{
    if (!h->pBody || !h->pBody[0]) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "extend data is null!!\n");
        return -4;
    }
    // Made once and passed to both ReplyMessage and SendReply, so the pending entry carries the
    // Call-ID that was sent.
    std::string call_id = Hex();
    Request r;
    ReadRequest(h->pBody, &r);
    if (SendOk(sock, p, h, OK_QUERY) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send query 200 OK failed\n");
        return -1;
    }
    // Spaces the 200 OK and the answer 10 ms apart; the calling thread is blocked meanwhile.
    usleep(10 * 1000);
    std::string body;
    ReplyKind kind;
    if (Keyword(r.cmd, "Catalog")) {
        kind = R_CATALOG;
        body = Cut(CatalogBody(p, r.sn), 1024);
    } else if (Keyword(r.cmd, "DeviceInfo")) {
        kind = R_DEVICEINFO;
        body = Cut(DeviceInfoBody(p, r.sn), 1024);
    } else if (Keyword(r.cmd, "DeviceStatus")) {
        kind = R_DEVICESTATUS;
        body = Cut(DeviceStatusBody(p, r.sn), 1024);
    } else if (Keyword(r.cmd, "RecordInfo")) {
        kind = R_RECORDINFO;
        // Already cut to 4095 characters inside RecordInfoBody, a larger limit than the other
        // answers have because it may list ten records.
        body = RecordInfoBody(p, r.sn, h->pBody);
    } else if (Keyword(r.cmd, "ConfigDownload")) {
        kind = R_CONFIGDOWNLOAD;
        body = Cut(ConfigDownloadBody(p, r.sn), 1024);
    } else {
        return 0;
    }
    std::string msg = ReplyMessage(p, kind, call_id, h->cCSeq, body, 4096);
    if (SendReply(sock, p, msg, call_id) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send query answer failed\n");
        return -1;
    }
    return 0;
}

// Sends the 200 OK before acting, so the platform has its reply even when the command ends the
// session. A guard command and DeviceConfig then get a result MESSAGE; reboot and PTZ return
// without one.
int ResponseProc_MESSAGE_Control(int sock, ServerParameter_t *p, SipHead_t *h, sockaddr_in *, int)
{
    if (!h->pBody || !h->pBody[0]) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "extend data is null!!\n");
        return -4;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "control body:%s\n", h->pBody);
    std::string call_id = Hex() + "@" + p->cDeviceIP;
    Request r;
    ReadRequest(h->pBody, &r);
    if (SendOk(sock, p, h, OK_CONTROL) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send control 200 OK failed\n");
        return -1;
    }
    usleep(10 * 1000);
    const char *body = h->pBody;
    std::string reply;
    if (Keyword(r.cmd, "DeviceControl")) {
        char v[51] = {0};
        // The elements are tried in a fixed order and the first one with a value decides, so a
        // body holding both a reboot and a PTZ command is treated as a reboot.
        if (Xml_GetElement(body, "<TeleBoot>", v, sizeof v) > 0) {
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "Reboot dev\n");
            // What happens at this point is a request to log out; the handler returns at once and
            // sends no result.
            Gb28181_RequestLogout();
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "E_SENDCMDTYPE_LOGOUT\n");
            return 0;
        }
        if (Xml_GetElement(body, "<GuardCmd>", v, sizeof v) > 0) {
            // The comparison runs over the length of the received value, so a shortened form
            // matches too: "Set" counts as SetGuard and "Reset" as ResetGuard. A longer text such
            // as "SetGuardX" matches neither.
            size_t n = strlen(v);
            if (strncasecmp(v, "SetGuard", n) == 0 && n <= 8) {
                g_stuChannelInfo[0].bIsListen = 1;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "SetGuard\n");
            } else if (strncasecmp(v, "ResetGuard", n) == 0 && n <= 10) {
                g_stuChannelInfo[0].bIsListen = 0;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "ResetGuard\n");
            }
            reply = ReplyMessage(p, R_CONTROL, call_id, h->cCSeq, Cut(ControlBody("DeviceControl", r.sn, p->cDeviceID), 1024), 1024);
        } else if (Xml_GetElement(body, "<AlarmCmd>", v, sizeof v) > 0) {
            size_t n = strlen(v);
            if (strncasecmp(v, "ResetAlarm", n) == 0 && n <= 10)
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "ResetAlarm\n");
            return 0;
        } else if (Xml_GetElement(body, "<PTZCmd>", v, sizeof v) > 0) {
            char cmd[32] = {0};
            // Keeps at most 31 characters; the last position DecodePtz reads is 13.
            snprintf(cmd, sizeof cmd, "%s", v);
            DecodePtz(cmd);
            return 0;
        } else {
            return 0;
        }
    } else if (Keyword(r.cmd, "DeviceConfig")) {
        // Returns the DeviceID named in the request, whereas the DeviceControl answer above uses
        // the camera's own.
        reply = ReplyMessage(p, R_CONTROL, call_id, h->cCSeq, Cut(ControlBody("DeviceConfig", r.sn, r.device), 1024), 1024);
    } else {
        return 0;
    }
    if (SendReply(sock, p, reply, call_id) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send control answer failed\n");
        return -1;
    }
    return 0;
}

// Accepts an audio broadcast: a 200 OK, then a Broadcast result sent as a new MESSAGE. An empty
// body gives -2 here, and a failed send gives -1.
int ResponseProc_MESSAGE_Notify(int sock, ServerParameter_t *p, SipHead_t *h, sockaddr_in *, int)
{
    if (!h->pBody || !h->pBody[0])
        return -2;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "notify body:%s\n", h->pBody);
    // The same string goes into the message, the broadcast global and the pending entry, so a
    // later reply can be tied to this broadcast by any of them.
    std::string call_id = Hex() + "@" + p->cDeviceIP;
    Request r;
    ReadRequest(h->pBody, &r);
    char target[128] = {0}, source[128] = {0};
    Xml_GetElement(h->pBody, "<TargetID>", target, sizeof target);
    Xml_GetElement(h->pBody, "<SourceID>", source, sizeof source);
    if (SendOk(sock, p, h, OK_BROADCAST) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send broadcast 200 OK failed\n");
        return -1;
    }
    if (!Keyword(r.cmd, "Broadcast"))
        return 0;
    // The result names the TargetID of the notification as its DeviceID, not the camera's
    // configured ID.
    std::string body = Head("Broadcast", r.sn, target, "\r\n") + "<Result>OK</Result>\r\n</Response>\r\n";
    std::string m = std::string("MESSAGE sip:") + p->cSIPServerID + "@" + p->cSIPServerIP + ":" +
                    std::to_string(p->nSIPServerPort) + " SIP/2.0\r\n";
    m += std::string("Via: SIP/2.0/") + (p->nSIPProtocol ? "TCP " : "UDP ") + p->cDeviceIP + ":" +
         std::to_string(p->nLocalPort) + ";rport;branch=z9hG4bK" + Hex() + "\r\n";
    // This request runs the opposite way to the notification, so its To address becomes the From
    // here and its From address becomes the To.
    m += std::string("From: ") + h->cToUri + ";tag=" + std::to_string(Gb28181_Rand()) + "\r\n";
    m += std::string("To: ") + h->cFromUri + "\r\n";
    m += "Call-ID: " + call_id + "\r\n";
    m += std::string("CSeq: ") + h->cCSeq + "\r\n";
    m += "Max-Forwards: 70\r\nContent-Type: Application/MANSCDP+xml\r\n";
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    m = Cut(m, 1024);
    // Both globals are stored before the send, so they are in place by the time the platform can
    // react to the answer. A failed send leaves them set.
    snprintf(g_cBroadcastCallId, sizeof g_cBroadcastCallId, "%s", call_id.c_str());
    snprintf(g_cBroadcastSourceId, sizeof g_cBroadcastSourceId, "%s", source);
    if (SendReply(sock, p, m, call_id) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send broadcast answer failed\n");
        return -1;
    }
    return 0;
}
