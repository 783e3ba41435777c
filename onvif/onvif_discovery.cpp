// WS-Discovery 2005/04 over SOAP 1.2 on UDP 3702 and the group 239.255.255.250: the Probe
// answer, the gSOAP Hello and Bye, the raw Hello and Bye datagrams, and the scope operations of
// the device service on the scope table of the settings record.
#include "onvif_discovery.h"

#include "dbgout.h"
#include "krv_delay.h"
#include "onvif_common.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

// Announces the device, answers Probes and edits the scope table, with shared helpers building the
// endpoint, service address and scope list for the messages. Scope edits run under g_scope_lock:
// they keep the old settings, change slots and save. AddScopes and RemoveScopes then announce the
// change through scope_hello, which must run after the lock is released because
// discovery_scope_list takes the same mutex. While g_onvif_offline is set, the senders here put
// nothing on the network. The counter below numbers the Bye messages of nvt_send_bye, starting at
// 0.
uint32_t soap_wsdd_MessageNumber = 0;

namespace {

// The scope table: changed by the device service's requests, read by discovery's answers.
std::mutex g_scope_lock;

const char kGroup[] = "239.255.255.250";
const int kPort = 3702;
// The last group of the UUID is left open; discovery_endpoint completes it with the twelve digits
// of the MAC address, so a device keeps the same endpoint as long as its MAC address stays.
const char kEndpointPrefix[] = "urn:uuid:39ade894-2df3-50b2-a205-";
// The prefixes are plain text inside the value, so a message that carries it must declare both tds
// and tdn. That is why match_namespaces lists them although no element of the answer may need
// them.
const char kTypes[] = "tds:Device tdn:NetworkVideoTransmitter";
// Repeats kGroup and kPort in the form gSOAP takes as an endpoint; the three must be changed
// together.
const char kUdpGroup[] = "soap.udp://239.255.255.250:3702";

// The namespace table of the gSOAP Bye context.
SOAP_NMAC struct Namespace bye_namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"tdn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The ProbeMatches answer declares only the prefixes it uses: an answer not much larger than
// the Probe gives a forged source address little to gain.
SOAP_NMAC struct Namespace match_namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"tdn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Mode 0 means discoverable. Probe and nvt_send_bye ask this; SayHello and the raw Hello and Bye
// do not.
bool discoverable() { return g_OnvifSysInfo.discovery_mode == 0; }

// The MAC address of the network device as six upper-case hexadecimal pairs.
std::string mac_text()
{
    // Starts as zeros, so a lookup that fills nothing in gives 00:00:00:00:00:00 and not stack
    // contents.
    unsigned char m[6] = {0, 0, 0, 0, 0, 0};
    net_get_hwaddr(Onvif_GetNetDevname(), m);
    // Six pairs, five colons and the NUL make exactly 18 bytes.
    char out[18];
    snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return out;
}

std::string device_ip()
{
    char ip[64] = "0.0.0.0";
    CameraGetIPAddr(Onvif_GetNetDevname(), ip);
    return ip;
}

// Cuts a text to at most max characters.
void cut(std::string &s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
}

// Blanks separate the entries of a scope list, so a name containing one would be read as two
// scopes. For example, "Gate 2.1" becomes "Gate_2_1".
std::string underscored(std::string s)
{
    for (char &c : s)
        if (c == ' ' || c == ',' || c == '.')
            c = '_';
    return s;
}

// Copies the text into the soap context, since callers pass temporaries. The other members of ref
// must already hold their defaults: they are not set here, and PortType stays as it was if its
// allocation fails.
void fill_endpoint(struct soap *soap, struct wsa__EndpointReferenceType *ref, const std::string &address)
{
    ref->Address = soap_strdup(soap, address.c_str());
    auto *port_type = static_cast<char **>(soap_malloc(soap, sizeof(char *)));
    if (port_type) {
        *port_type = soap_strdup(soap, "ttl");
        ref->PortType = port_type;
    }
}


// Sends one raw datagram to the group, when the socket is writable at once.
int send_raw(const std::string &text, const char *len_fmt, const char *ret_fmt)
{
    // Offline counts as success. Otherwise the result only says whether a socket could be opened:
    // -1 if not, and 0 even when the datagram was not sent. Each format must take exactly one int.
    if (g_onvif_offline)
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    printf(len_fmt, int(text.size()));
    struct pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t elen = sizeof err;
    // A timeout of 0 makes poll return at once, so a busy socket drops the datagram instead of
    // delaying the caller.
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 &&
        err == 0) {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, kGroup, &to.sin_addr);
        ssize_t r = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        printf(ret_fmt, int(r));
    }
    fflush(stdout);
    close(fd);
    return 0;
}
} // namespace

// Works byte by byte and passes everything but the five markup characters through, so UTF-8
// sequences survive. With quotes covered as well, the result fits both element text and attribute
// values: a&b becomes a&amp;b.
std::string xml_escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Keeps only the hexadecimal digits, in lower case, so the separators of the MAC text do not
// matter: 00:1A:2B:3C:4D:5E ends the address with 001a2b3c4d5e. A null or empty mac gives the bare
// prefix. The casts are needed because the ctype functions are undefined for negative char values.
std::string discovery_endpoint(const char *mac)
{
    std::string out = kEndpointPrefix;
    for (const char *p = mac ? mac : ""; *p; p++)
        if (isxdigit(static_cast<unsigned char>(*p)))
            out += char(tolower(static_cast<unsigned char>(*p)));
    return out;
}

std::string discovery_xaddrs(const char *ip, int port)
{
    char buf[128];
    if (port == 80)
        snprintf(buf, sizeof buf, "http://%s/onvif/device_service", ip);
    else
        snprintf(buf, sizeof buf, "http://%s:%d/onvif/device_service", ip, port);
    return buf;
}

// Joins the used slots, each followed by a blank, and cuts the result to max characters. Form 0
// takes the texts as stored, form 1 removes the first blank of each, and form 2 also puts the
// present host name and manufacturer in place of the stored ones. It takes g_scope_lock itself, so
// a caller must not hold it.
std::string discovery_scope_list(int form, size_t max)
{
    std::string out;
    std::lock_guard<std::mutex> hold(g_scope_lock);
    for (const onvif_scope_t &s : g_OnvifSysInfo.scopes) {
        std::string text(s.text, strnlen(s.text, sizeof s.text));
        if (text.empty())
            continue;
        // SetScopes stores its texts with a trailing blank; without this removal such an entry
        // would be followed by two blanks in the list.
        if (form != 0) {
            size_t sp = text.find(' ');
            if (sp != std::string::npos)
                text.erase(sp, 1);
        }
        if (form == 2 && text.find("onvif://www.onvif.org/name") != std::string::npos)
            text = "onvif://www.onvif.org/name/" + underscored(g_hostname);
        else if (form == 2 && text.find("onvif://www.onvif.org/manufacturer") != std::string::npos)
            text = "onvif://www.onvif.org/manufacturer/" + underscored(tg_stDevice_Info.aszManufacturer);
        out += text + " ";
    }
    cut(out, max);
    return out;
}

// Prepares a context that listens on the discovery port and joins the group. It returns -1 only if
// the port cannot be bound; the context is initialised by then, so the caller still has to release
// it.
int onvif_udp_context(struct soap *soap, bool ignore_ns, bool loop_off)
{
    const soap_mode mode = SOAP_IO_UDP | (ignore_ns ? SOAP_XML_IGNORENS : 0);
    // Must come first, because it resets the whole context and would wipe the settings made below.
    soap_init2(soap, mode, mode);
    soap_set_mode(soap, SOAP_C_UTFSTRING);
    soap_set_namespaces(soap, namespaces);
    onvif_guard_setup(soap);
    soap->recv_timeout = 5;
    soap->send_timeout = 5;
    // Has to be set before soap_bind, which applies it; it lets the port be bound while another
    // socket that also allows reuse holds it.
    soap->bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(soap_bind(soap, nullptr, kPort, 4096))) {
        soap_print_fault(soap, stderr);
        return -1;
    }
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    inet_pton(AF_INET, kGroup, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    // A failed join is only logged: the bound socket can still receive datagrams sent to the
    // device's own address.
    if (setsockopt(soap->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        if (!loop_off)
            TRACE_T("fault add to multicast\n\n");
        else
            Onvif_DbgPrint("setsockopt error! error code = %d,err string = %s\n", errno, strerror(errno));
    }
    if (loop_off) {
        // With the loop off, multicasts sent through this socket are not delivered back to
        // listeners on the device itself.
        unsigned char loop = 0;
        if (setsockopt(soap->master, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0)
            Onvif_DbgPrint("setsockopt error! error code = %d,err string = %s\n", errno, strerror(errno));
    }
    return 0;
}

// Announces the device up to five times, since UDP may lose a datagram. It waits a second after
// each one and so blocks its caller for about five seconds. A failed send is traced and the next
// round still runs; the result is the error state left in the context at the end.
int SayHello(struct soap *soap)
{
    const std::string mac = mac_text();
    TRACE_T(" HWID = %s\n\n", mac.c_str());
    TRACE_T(" HWID = %s\n\n", Onvif_GetNetDevname());
    const std::string address = discovery_endpoint(mac.c_str());
    TRACE_T("%s %d HWID = %s\n\n", __func__, __LINE__, address.c_str());
    struct wsdd__HelloType hello;
    soap_default_wsdd__HelloType(soap, &hello);
    fill_endpoint(soap, &hello.wsa__EndpointReference, address);
    hello.Types = soap_strdup(soap, kTypes);
    const std::string scopes = discovery_scope_list(0, 1023);
    hello.Scopes = soap_new_wsdd__ScopesType(soap);
    if (hello.Scopes) {
        soap_default_wsdd__ScopesType(soap, hello.Scopes);
        hello.Scopes->__item = soap_strdup(soap, scopes.c_str());
    }
    const std::string xaddrs = discovery_xaddrs(device_ip().c_str(), Onvif_GetServerPort());
    hello.XAddrs = soap_strdup(soap, xaddrs.c_str());
    hello.MetadataVersion = 1;
    // Drops any header left in the context by an earlier message, so that it is not sent with the
    // Hello.
    soap->header = nullptr;
    TRACE_T("%s %d strlen = %d,\n%s\n", __func__, __LINE__, int(scopes.size()), scopes.c_str());
    TRACE_T("%s\n", xaddrs.c_str());
    // The offline flag is read again in each round, so setting it ends the series early.
    for (int i = 0; i < 5 && !g_onvif_offline; i++) {
        if (soap_send___wsdd__Hello(soap, kUdpGroup, nullptr, &hello) != SOAP_OK) {
            const char *s = *soap_faultstring(soap);
            const char *d = *soap_faultdetail(soap);
            TRACE_T("Hello send failed: %d, %s, %s\n\n", soap->error, s ? s : "", d ? d : "");
        }
        krv_delay_s(1);
    }
    return soap->error;
}

// Silence is the normal answer to a Probe that does not concern this device: those paths return
// SOAP_OK without sending. A match is built completely first, then the header is turned into a
// reply header, and last the answer is sent under its own namespace table.
int Probe(struct soap *soap, struct wsdd__ProbeType *probe)
{
    if (!discoverable()) {
        soap->error = SOAP_STOP;
        // This releases the decoded Probe as well, so probe must not be touched after this point.
        soap_destroy(soap);
        soap_end(soap);
        return SOAP_STOP;
    }
    if (!probe || !probe->Types)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:InvalidOperation",
                              "The requested does not exist. ");
    // The searcher wants displays and this device is a transmitter, so it gets no answer.
    if (strstr(probe->Types, "NetworkVideoDisplay"))
        return SOAP_OK;

    // The reply header: the Probe's own, related to its MessageID.
    auto prepare_header = [soap]() {
        if (!soap->header) {
            soap->header = soap_new_SOAP_ENV__Header(soap);
            if (!soap->header)
                return;
        }
        // A 2004/08 header may have been read into the 2005/08 members, whose namespace table
        // row accepts that form too: the reply speaks 2004/08.
        SOAP_ENV__Header *h = soap->header;
        // The reply below relates to wsa__MessageID; without this move a Probe whose id was read
        // into the wsa5 member would get an answer with an empty relation, which the sender could
        // not match to its question.
        if (!h->wsa__MessageID) {
            h->wsa__MessageID = h->wsa5__MessageID;
            h->wsa5__MessageID = nullptr;
        }
        // Cleared so that the Probe's own destination and action do not go out again beside the
        // 2004/08 ones set below.
        h->wsa5__To = nullptr;
        h->wsa5__Action = nullptr;
        auto *rel = soap_new_wsa__Relationship(soap);
        if (rel) {
            soap_default_wsa__Relationship(soap, rel);
            rel->__item = soap->header->wsa__MessageID;
            soap->header->wsa__RelatesTo = rel;
        }
        soap->header->wsa__Action = soap_strdup(soap, "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
        soap->header->wsa__To = soap_strdup(soap, "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous");
    };

    const char *probe_scope = probe->Scopes ? probe->Scopes->__item : nullptr;
    // This one rule name is refused with a fault. Other MatchBy values are not looked at, and the
    // comparison further down is a substring search whatever they say.
    if (probe->Scopes && probe->Scopes->MatchBy && strcmp(probe->Scopes->MatchBy, "InvalidMatchRule") == 0) {
        prepare_header();
        usleep(2000);
        auto *code = soap_new_SOAP_ENV__Code(soap);
        auto *sub = soap_new_SOAP_ENV__Code(soap);
        auto *reason = soap_new_SOAP_ENV__Reason(soap);
        if (!code || !sub || !reason)
            return SOAP_EOM;
        code->SOAP_ENV__Value = soap_strdup(soap, "SOAP-ENV:Sender");
        code->SOAP_ENV__Subcode = sub;
        sub->SOAP_ENV__Value = soap_strdup(soap, "wsdd:MatchingRuleNotSupported");
        sub->SOAP_ENV__Subcode = nullptr;
        reason->SOAP_ENV__Text = soap_strdup(soap, "the matching rule specified is not supported.");
        if (g_onvif_offline)
            return SOAP_OK;
        if (soap_send_SOAP_ENV__Fault(soap, "http://", nullptr, nullptr, nullptr, nullptr, nullptr, code, reason,
                                      nullptr, nullptr, nullptr) == SOAP_OK)
            TRACE_T("soap_send_SOAP_ENV__Fault success\n\n");
        else
            TRACE_T("error:soap_send_SOAP_ENV__Fault failed\n");
        return soap->error;
    }

    struct wsdd__ProbeMatchType *match = soap_new_wsdd__ProbeMatchType(soap);
    if (!match)
        return SOAP_EOM;
    soap_default_wsdd__ProbeMatchType(soap, match);
    {
        char ifmac[24] = "";
        CameraGetMacAddr("eth0", ifmac);
        // Prefers the address of eth0 and falls back on the configured network device. The
        // temporary from mac_text lives until the end of the statement, long enough for its
        // characters to be copied.
        fill_endpoint(soap, &match->wsa__EndpointReference, discovery_endpoint(ifmac[0] ? ifmac : mac_text().c_str()));
    }
    match->Types = soap_strdup(soap, kTypes);
    match->XAddrs = soap_strdup(soap, discovery_xaddrs(device_ip().c_str(), Onvif_GetServerPort()).c_str());
    match->MetadataVersion = 1;
    std::string list;
    if (probe_scope && *probe_scope) {
        list = discovery_scope_list(1, 20479);
        static const char *const categories[] = {"onvif://www.onvif.org/type", "onvif://www.onvif.org/location",
                                                 "onvif://www.onvif.org/name", "onvif://www.onvif.org/hardware"};
        bool named = false;
        for (const char *c : categories)
            named = named || strstr(probe_scope, c);
        if (list.find(probe_scope) == std::string::npos && !named)
            return SOAP_OK;
    } else {
        // A Probe without scopes matches every device, so no comparison is needed and the list can
        // carry the present host name and manufacturer.
        list = discovery_scope_list(2, 20479);
    }
    // An empty scope table also means silence.
    if (list.empty())
        return SOAP_OK;
    match->Scopes = soap_new_wsdd__ScopesType(soap);
    if (!match->Scopes)
        return SOAP_EOM;
    soap_default_wsdd__ScopesType(soap, match->Scopes);
    match->Scopes->__item = soap_strdup(soap, list.c_str());

    struct wsdd__ProbeMatchesType matches;
    soap_default_wsdd__ProbeMatchesType(soap, &matches);
    matches.__sizeProbeMatch = 1;
    matches.ProbeMatch = match;
    prepare_header();
    if (g_onvif_offline)
        return SOAP_OK;
    // The short table is for this one send only. The full one must be back before the context is
    // used again, so no return may be put between the two calls.
    soap_set_namespaces(soap, match_namespaces);
    const int sent = soap_send___wsdd__ProbeMatches(soap, "http://", nullptr, &matches);
    soap_set_namespaces(soap, namespaces);
    if (sent != SOAP_OK) {
        const char *s = *soap_faultstring(soap);
        const char *d = *soap_faultdetail(soap);
        TRACE_T("[%d] soap error: %d, %s, %s\n\n", __LINE__, soap->error, s ? s : "", d ? d : "");
        return soap->error;
    }
    return SOAP_OK;
}

// Makes two passes over the table under one lock, counting the used slots and then filling the
// array. As no other request can change the table in between, the second pass cannot outgrow the
// allocation.
int GetScopes(struct soap *soap, struct _tds__GetScopesResponse *resp)
{
    if (!soap || !resp)
        return -1;
    set_krv_host_name();
    const std::string mac = mac_text();
    std::lock_guard<std::mutex> hold(g_scope_lock);
    int n = 0;
    for (const onvif_scope_t &s : g_OnvifSysInfo.scopes)
        n += s.text[0] != 0;
    TRACE_T("scope_nums:%d\n\n", n);
    resp->__sizeScopes = 0;
    // An empty table still allocates one element, so a null pointer here means only that memory
    // ran out; the reported size stays 0.
    resp->Scopes = soap_new_tt__Scope(soap, n ? n : 1);
    if (!resp->Scopes)
        return SOAP_EOM;
    for (const onvif_scope_t &s : g_OnvifSysInfo.scopes) {
        if (!s.text[0])
            continue;
        struct tt__Scope &out = resp->Scopes[resp->__sizeScopes++];
        out.ScopeDef = s.kind ? tt__ScopeDefinition__Configurable : tt__ScopeDefinition__Fixed;
        std::string text(s.text, strnlen(s.text, sizeof s.text));
        // The MAC entry is rebuilt from the hardware address on each request, so the stored text
        // only marks its place.
        if (text.find("onvif://www.onvif.org/R1A2D3/mac/") != std::string::npos)
            text = "onvif://www.onvif.org/R1A2D3/mac/" + mac;
        out.ScopeItem = soap_strdup(soap, text.c_str());
        TRACE_T("%s\n", out.ScopeItem);
    }
    return 0;
}

namespace {
// SetScopes writes slots 15 to 17 and AddScopes slots 18 and 19, so the two counts must agree with
// those slot numbers.
constexpr int kSetScopesMax = 3;
// With the trailing blank and the NUL that SetScopes writes, the longest text needs 256 bytes.
constexpr size_t kScopeTextMax = 254;
constexpr int kAddScopesMax = 2;
// The longest added text and its NUL fill the 128-byte buffer through which RemoveScopes echoes a
// text, so it comes back whole.
constexpr size_t kAddedScopeTextMax = 127;
} // namespace

// Checks the count, prefix, fixed scopes and length of the whole list before it writes, so a
// refused list leaves the table as it was. A count of 0 passes the checks, stores nothing and
// returns 0 without saving.
int SetScopes(struct soap *soap, int count, char **scopes)
{
    if (!soap || !scopes)
        return -1;
    std::lock_guard<std::mutex> hold(g_scope_lock);
    // The list is checked whole before any slot changes: three texts are kept (slots 15 to 17),
    // each whole with its trailing blank in a slot.
    if (count > kSetScopesMax)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyScopes",
                              "The requested scope list exceeds the supported number of scopes.");
    for (int i = 0; i < count; i++) {
        const char *text = scopes[i] ? scopes[i] : "";
        bool fixed = false;
        // The first six slots hold the fixed scopes. They are protected by exact comparison, and a
        // text without the ONVIF prefix gets the same fault.
        for (int k = 0; k < 6; k++)
            fixed = fixed || strcmp(g_OnvifSysInfo.scopes[k].text, text) == 0;
        if (!strstr(text, "onvif://www.onvif.org/") || fixed)
            return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:OperationProhibited", "ter:ScopeOverwrite",
                                  "Scope parameter overwrites fixed device scope setting, command rejected..");
        if (strlen(text) > kScopeTextMax)
            return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidScope",
                                  "The scope text is too long.");
    }
    int stored = 0;
    onvif_settings_before before;
    // Must be taken before the first slot changes, because onvif_settings_save receives it as the
    // state before this request.
    onvif_settings_keep(&before);
    for (int i = 0; i < count; i++) {
        const char *text = scopes[i] ? scopes[i] : "";
        // Empties at most one slot for each text, the first that contains it.
        for (onvif_scope_t &s : g_OnvifSysInfo.scopes)
            if (strstr(s.text, text)) {
                memset(s.text, 0, sizeof s.text);
                break;
            }
        if (stored < 3) {
            onvif_scope_t &slot = g_OnvifSysInfo.scopes[15 + stored];
            // The first text goes to slot 15, the second to 16 and the third to 17. The trailing
            // blank is the one discovery_scope_list removes in forms 1 and 2.
            snprintf(slot.text, sizeof slot.text, "%.254s ", text);
            stored++;
        }
    }
    // A list that cannot be saved is not kept either.
    return stored ? onvif_settings_save(soap, before) : 0;
}

int AddScopes(struct soap *soap, int count, char **scopes)
{
    // At most four texts are examined for the prefix, and this check comes before the count check.
    // A list with a foreign text among them therefore returns 0 quietly, even when it is also too
    // long.
    const int n = count < 4 ? count : 4;
    for (int i = 0; i < n; i++)
        if (!scopes || !scopes[i] || !strstr(scopes[i], "onvif://www.onvif.org/"))
            return 0;
    // Two slots hold added scopes, each text whole: more texts, or a longer one, add nothing.
    if (count > kAddScopesMax)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyScopes",
                              "The requested scope list exceeds the supported number of scopes.");
    for (int i = 0; i < n; i++)
        if (strlen(scopes[i]) > kAddedScopeTextMax)
            return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidScope",
                                  "The scope text is too long.");
    // Both added-scope slots are rewritten; one without a text is left empty.
    {
        // The inner block ends the lock before scope_hello, which reads the table under the same
        // mutex and would otherwise block forever.
        std::lock_guard<std::mutex> hold(g_scope_lock);
        onvif_settings_before before;
        onvif_settings_keep(&before);
        // A single text goes to slot 18 and leaves slot 19 empty, so texts from an earlier request
        // do not stay beside the new ones.
        for (int k = 0; k < 2; k++) {
            onvif_scope_t &slot = g_OnvifSysInfo.scopes[18 + k];
            memset(slot.text, 0, sizeof slot.text);
            if (k < n)
                snprintf(slot.text, sizeof slot.text, "%.127s", scopes[k]);
        }
        if (int r = onvif_settings_save(soap, before))
            return r;
    }
    scope_hello();
    return 0;
}

// Returns 99 when no slot matched, the save's error when it fails, and otherwise 0 after
// announcing the shorter list.
int RemoveScopes(struct soap *soap, int count, char **scopes, struct _tds__RemoveScopesResponse *resp)
{
    int removed = 0;
    onvif_settings_before before;
    {
        std::lock_guard<std::mutex> hold(g_scope_lock);
        onvif_settings_keep(&before);
        for (int i = 0; i < count; i++) {
            const char *text = scopes && scopes[i] ? scopes[i] : "";
            if (!strstr(text, "onvif://www.onvif.org/"))
                return 0;
            // A slot matches if it contains the text, and each text empties no more than the first
            // such slot.
            for (onvif_scope_t &s : g_OnvifSysInfo.scopes)
                if (strstr(s.text, text)) {
                    memset(s.text, 0, sizeof s.text);
                    removed++;
                    break;
                }
        }
    }
    // The answer repeats the requested texts. With a positive count, scopes and its entries cannot
    // be null here: a missing text was read as empty above, lacked the prefix and ended the call.
    if (resp && count > 0) {
        resp->ScopeItem = static_cast<char **>(soap_malloc(soap, sizeof(char *) * size_t(count)));
        if (resp->ScopeItem) {
            resp->__sizeScopeItem = count;
            for (int i = 0; i < count; i++) {
                char buf[128];
                snprintf(buf, sizeof buf, "%s", scopes[i] ? scopes[i] : "");
                // buf is reused for each text, so every entry needs its own copy in the soap
                // context.
                resp->ScopeItem[i] = soap_strdup(soap, buf);
            }
        }
    }
    if (!removed)
        return 99;
    {
        // The save runs under the lock again, and the block ends before scope_hello takes it.
        std::lock_guard<std::mutex> hold(g_scope_lock);
        if (int r = onvif_settings_save(soap, before))
            return r;
    }
    scope_hello();
    return 0;
}

int GetSystemLog(struct soap *soap, struct _tds__GetSystemLogResponse *resp)
{
    resp->SystemLog = soap_new_tt__SystemLog(soap);
    if (!resp->SystemLog)
        return SOAP_EOM;
    soap_default_tt__SystemLog(soap, resp->SystemLog);
    // The answer is this fixed word; no log is read.
    resp->SystemLog->String = soap_strdup(soap, "System");
    return 0;
}

// Builds the whole Hello as text, without a soap context. The message id is the endpoint address
// after its first four characters: substr(4) drops "urn:" and leaves "uuid:" and the rest.
std::string scope_hello_text(const char *mac, const char *ip, int port)
{
    const std::string address = discovery_endpoint(mac);
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "><SOAP-ENV:Header><wsa:MessageID>" +
        address.substr(4) +
        "</wsa:MessageID><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action>"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body>"
        "<wsdd:Hello><wsa:EndpointReference><wsa:Address>" +
        address +
        "</wsa:Address></wsa:EndpointReference><wsdd:Types>tds:Device tdn:NetworkVideoTransmitter</wsdd:Types>"
        "<wsdd:Scopes>";
    // Written before the scopes because its length decides how much room they have: if head and
    // tail took 1200 characters together, 847 would be left.
    char tail[256];
    snprintf(tail, sizeof tail,
             "</wsdd:Scopes><wsdd:XAddrs>http://%s:%d/onvif/device_service </wsdd:XAddrs><wsdd:MetadataVersion>1"
             "</wsdd:MetadataVersion></wsdd:Hello></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
             ip, port);
    // The scope texts are the clients' own: escaped, and cut only between whole characters or
    // references so that the datagram stays within 2047 characters and well-formed.
    const size_t room = 2047 > head.size() + strlen(tail) ? 2047 - head.size() - strlen(tail) : 0;
    std::string scopes;
    for (char c : discovery_scope_list(0, 1023)) {
        std::string e = xml_escape(std::string(1, c));
        // Stops at the first piece that does not fit instead of trying shorter ones after it, so
        // the result is always an unbroken beginning of the list. With three characters left, an
        // ampersand, which needs five, ends it.
        if (scopes.size() + e.size() > room)
            break;
        scopes += e;
    }
    return head + scopes + tail;
}

// Collects the MAC address, IP address, port and scopes afresh on each call, so it announces a
// change that was made just before. It must not be called with g_scope_lock held.
int scope_hello()
{
    TRACE_T("\n\n");
    const std::string mac = mac_text();
    TRACE_T("%s %d HWID = %s\n\n", __func__, __LINE__, discovery_endpoint(mac.c_str()).c_str());
    const std::string text = scope_hello_text(mac.c_str(), device_ip().c_str(), Onvif_GetServerPort());
    return send_raw(text, ".....usDataLen=%d...... \n", "..hello...ret=%d...... \n");
}

// Needs no escaping: the only variable part is the endpoint, and discovery_endpoint lets through
// nothing but hexadecimal digits.
std::string scope_bye_text(const char *mac)
{
    const std::string address = discovery_endpoint(mac);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\" ><SOAP-ENV:Header><wsa:MessageID>" +
           address.substr(4) +
           "</wsa:MessageID><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action>"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body>"
           "<wsdd:Bye><wsa:EndpointReference><wsa:Address>" +
           address + "</wsa:Address></wsa:EndpointReference></wsdd:Bye></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

int scope_bye()
{
    const std::string mac = mac_text();
    const std::string address = discovery_endpoint(mac.c_str());
    TRACE_T("%s %d HWID = %s\n\n", __func__, __LINE__, address.c_str());
    TRACE_T("%s %d HWID+4 = %s\n\n", __func__, __LINE__, address.c_str() + 4);
    return send_raw(scope_bye_text(mac.c_str()), "..bye...usDataLen=%d......\n", "..bye...ret=%d......\n");
}

// Returns 20 when no Bye was attempted, and 0 once it was handed to gSOAP, whatever the send
// itself returned.
int nvt_send_bye()
{
    if (!discoverable() || g_onvif_offline) {
        TRACE_T("\n\n");
        return 20;
    }
    TRACE_T("\n\n");
    // Uses a context of its own, so a context that is serving requests keeps its header,
    // namespaces and memory.
    struct soap soap;
    soap_init(&soap);
    soap.connect_flags = SO_BROADCAST;
    soap_set_namespaces(&soap, bye_namespaces);
    char ip[32] = "0.0.0.0";
    get_eth0_ip(ip);
    struct wsdd__ByeType bye;
    soap_default_wsdd__ByeType(&soap, &bye);
    fill_endpoint(&soap, &bye.wsa__EndpointReference, discovery_endpoint(mac_text().c_str()));
    bye.Types = soap_strdup(&soap, "tdn:NetworkVideoTransmitter");
    char scopes[1024];
    // The list is fixed apart from the host name and does not come from the scope table, so
    // g_scope_lock is not needed.
    snprintf(scopes, sizeof scopes,
             "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/type/audio_encoder "
             "onvif://www.onvif.org/hardware/zpw4400 onvif://www.onvif.org/name/%s "
             "onvif://www.onvif.org/location/ANY",
             g_hostname);
    bye.Scopes = soap_new_wsdd__ScopesType(&soap);
    if (bye.Scopes) {
        soap_default_wsdd__ScopesType(&soap, bye.Scopes);
        bye.Scopes->__item = soap_strdup(&soap, scopes);
    }
    bye.XAddrs = soap_strdup(&soap, discovery_xaddrs(ip, Onvif_GetServerPort()).c_str());
    // MetadataVersion is an optional member of the Bye, held by pointer, unlike the plain number
    // in the Hello; without memory it is simply left out.
    auto *version = static_cast<unsigned int *>(soap_malloc(&soap, sizeof(unsigned int)));
    if (version) {
        *version = 1;
        bye.MetadataVersion = version;
    }
    soap.header = soap_new_SOAP_ENV__Header(&soap);
    if (!soap.header) {
        // Objects first, then the remaining data, then the context itself; soap_done must be last
        // because the other two still work on the context.
        soap_destroy(&soap);
        soap_end(&soap);
        soap_done(&soap);
        return 20;
    }
    // Forms a random version 4 UUID. The literal 4 before three random digits gives the version,
    // and the mask with 0x8000 makes the next group begin with 8, 9, a or b: random bits 0xFFFF
    // become 0xBFFF. With its prefix the text has 45 characters and fits the buffer.
    std::random_device rd;
    char uuid[64];
    snprintf(uuid, sizeof uuid, "urn:uuid:%8.8x-%4.4hx-4%3.3hx-%4.4hx-%4.4hx%8.8x", unsigned(rd()),
             static_cast<unsigned short>(rd()), static_cast<unsigned short>(rd() & 0x0FFF),
             static_cast<unsigned short>((rd() & 0x3FFF) | 0x8000), static_cast<unsigned short>(rd()), unsigned(rd()));
    soap.header->wsa__MessageID = soap_strdup(&soap, uuid);
    soap.header->wsa__To = soap_strdup(&soap, "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
    soap.header->wsa__Action = soap_strdup(&soap, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye");
    soap.header->wsdd__AppSequence = soap_new_wsdd__AppSequenceType(&soap);
    if (soap.header->wsdd__AppSequence) {
        soap_default_wsdd__AppSequenceType(&soap, soap.header->wsdd__AppSequence);
        soap.header->wsdd__AppSequence->InstanceId = soap_wsdd_InstanceId;
        // Each Bye takes the present number and leaves the next one for its successor.
        soap.header->wsdd__AppSequence->MessageNumber = soap_wsdd_MessageNumber++;
    }
    soap_send___wsdd__Bye(&soap, kUdpGroup, nullptr, &bye);
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
    TRACE_T("leave\n\n");
    return 0;
}

// Runs one datagram from memory through the normal request handling. The offline flag is set
// first, so the handlers send nothing, and it is not cleared on return: later Hello, Bye and Probe
// answers of the process stay off as well.
int onvif_serve_datagram(const char *data, size_t size)
{
    g_onvif_offline = 1;
    struct soap soap;
    const soap_mode mode = SOAP_IO_UDP | SOAP_XML_IGNORENS;
    soap_init2(&soap, mode, mode);
    soap_set_mode(&soap, SOAP_C_UTFSTRING);
    soap_set_namespaces(&soap, namespaces);
    // The explicit size keeps NUL bytes inside the datagram, where a plain C string would end
    // early.
    std::istringstream in(std::string(data, size));
    std::ostringstream out;
    // The streams replace the socket and must be set after soap_init2, which would clear them.
    // What is written to out is discarded; only the result code is returned.
    soap.is = &in;
    soap.os = &out;
    int r = onvif_soap_serve_once(&soap);
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
    return r;
}
