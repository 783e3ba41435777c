// Device-service network settings: interfaces, DNS, NTP, host name, protocols, default
// gateway, zero-configuration, IP address filter, relay output, dynamic DNS and discovery
// mode. The DHCP flag, a manual address with its netmask and the gateway become lines of
// /data/net.conf, a manual DNS server the resolver file, the discovery mode part of the
// settings record and the host name the name WS-Discovery announces; everything else stays in
// memory until onvifd ends.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {
// In-memory settings, starting again at every start of onvifd.
int32_t g_pending_address_flag = 0;
// 1 when the last SetDNS asked for servers from DHCP; GetDNS uses it to choose the list that
// carries the server.
int32_t g_dns_from_dhcp = 0;
char g_search_domain[33] = "domain";
// Raised by SetDNS when the first manual server is IPv6, and lowered by the next GetDNS that
// answers with the manual list.
int32_t g_dns_ipv6_flag = 0;
const char kDnsIPv6[] = "2001:1:1:1:1:1:1:1";
int32_t g_zero_config = 0;
int32_t g_ip_filter_type = 0;
// A zero first byte means that no entry is stored; GetIPAddressFilter then lists none.
char g_ip_filter_address[128] = "";
int32_t g_ip_filter_prefix = 0;
// 1 is bistable; GetRelayOutputs reports any other value as monostable.
uint8_t g_relay_mode = 0;
// 0 is closed and 1 is open when idle.
uint8_t g_relay_idle = 0;
// Held in seconds and turned to and from duration text at the service boundary.
int32_t g_relay_delay = 0;
int32_t g_ddns_type = 0;
char g_ddns_name[64] = "";

// Room for n objects taken through the soap context. A count of 0 or less still asks for one, so
// an empty list gets a real pointer. Callers test for null and answer SOAP_EOM.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n > 0 ? n : 1)));
}

int fault(struct soap *soap, const char *code, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, code, subcode, subsub, reason);
}

// For requests refused because of a value the client sent; only the innermost subcode and the
// reason differ between callers.
int sender_fault(struct soap *soap, const char *subsub, const char *reason)
{
    return fault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", subsub, reason);
}

// Writes the entry trace and then asks for authorization. A nonzero result is the answer of the
// whole operation, which must stop there.
int begin(struct soap *soap, int line, const char *fn, bool open = false)
{
    onvif_entry_line(line, fn);
    return onvif_entry_auth(soap, open);
}
// A macro, so that __LINE__ and __func__ name the service operation and not a helper. It returns
// from the calling function when access is refused, so it has to stand before any work. With no
// argument, ## drops the comma and open keeps its default of false.
#define BEGIN(...)                                                                                                  \
    do {                                                                                                            \
        if (int r_ = begin(soap, __LINE__, __func__, ##__VA_ARGS__))                                                \
            return r_;                                                                                              \
    } while (0)
} // namespace

// ---- device-layer helpers of the network operations

// The netmask line of /data/net.conf; only a dotted IPv4 mask is written.
int CameraSetNetmask(const camera_ip_param_t *p)
{
    TRACE_ENTRY();
    // The mask travels in aszIpAddr, the field that otherwise holds an address. It is checked
    // before the file is touched, so a malformed text leaves the old line in place.
    if (!p || !ipv4_text_check(p->aszIpAddr))
        return -1;
    char item[32];
    snprintf(item, sizeof item, "netmask=%.15s", p->aszIpAddr);
    return update_conf("/data/net.conf", "netmask=", item) < 0 ? -1 : 0;
}

// The device layer keeps no second DNS server.
int CameraSetDnsPair(const char *second)
{
    TRACE_T("CameraSetDnsPair\n\n");
    return second ? 0 : -1;
}

// Turns the device's dotted mask into a prefix length by counting its one bits. Returns 0 when the
// mask cannot be read or is not dotted IPv4.
int GetNetworkPrefixLength()
{
    char mask[32] = {0};
    if (CameraGetNetmask(Onvif_GetNetDevname(), mask) < 0)
        return 0;
    struct in_addr a;
    if (inet_pton(AF_INET, mask, &a) != 1)
        return 0;
    return __builtin_popcount(a.s_addr);
}

// 0 means discoverable and any other value not discoverable.
int nvt_GetDiscoveryMode()
{
    const int mode = g_OnvifSysInfo.discovery_mode;
    TRACE_T("DiscoveryMode : %s\n\n", mode ? "NonDiscoverable" : "Discoverable");
    return mode;
}

// ---- interfaces

int SetNetworkInterfaces(struct soap *soap, struct _tds__SetNetworkInterfaces *req,
                         struct _tds__SetNetworkInterfacesResponse *resp)
{
    // Set before the first return, so a request that changes nothing still answers with a definite
    // value.
    resp->RebootNeeded = false;
    const tt__NetworkInterfaceSetConfiguration *ni = req->NetworkInterface;
    if (!ni)
        return SOAP_OK;
    if (const tt__IPv4NetworkInterfaceSetConfiguration *v4 = ni->IPv4) {
        // DHCP is a pointer because the element is optional; when it is absent the stored flag
        // stays as it was.
        if (v4->DHCP) {
            camera_dhcp_param_t d = {0, *v4->DHCP ? 1 : 0};
            if (CameraSetDhcpStatue(&d) != 0)
                return onvif_not_saved(soap);
            // Copied to memory only after the save worked, so GetNetworkInterfaces does not report
            // a flag that was not written.
            g_stNetworkInterfaces.s32DHCP = d.s32Dhcp;
            resp->RebootNeeded = true;
        }
        // Only the first manual address is used; further ones in the request are not read.
        if (v4->__sizeManual > 0 && v4->Manual) {
            camera_ip_param_t mask = {};
            snprintf(mask.aszName, sizeof mask.aszName, "%s", Onvif_GetNetDevname());
            GetNetworkNetmask(v4->Manual[0].PrefixLength, mask.aszIpAddr);
            // The mask is stored only together with an address; a prefix that comes alone changes
            // nothing.
            if (const char *addr = v4->Manual[0].Address) {
                if (!ipv4_text_check(addr))
                    return fault(soap, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:InvalidOperation",
                                 "The IP Address is fault");
                camera_ip_param_t ip = {};
                snprintf(ip.aszName, sizeof ip.aszName, "%s", Onvif_GetNetDevname());
                snprintf(ip.aszIpAddr, sizeof ip.aszIpAddr, "%s", addr);
                // The mask goes first, and if that fails the address is not attempted. Both must
                // succeed before a reboot is announced.
                if (CameraSetNetmask(&mask) != 0 || CameraSetIPAddr(&ip) != 0)
                    return onvif_not_saved(soap);
                // Makes the next GetNetworkInterfaces show g_new_ipaddr as the manual address.
                g_pending_address_flag = 1;
                resp->RebootNeeded = true;
            }
        }
    }
    if (ni->IPv6)
        return fault(soap, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:InvalidOperation",
                     "The IPv6 is not suppost");
    return SOAP_OK;
}

// Service entry: BEGIN traces and authorizes, and only then does the function above do the work.
// The other __tds__ entries here have the same two steps, so the functions they call do no access
// check of their own.
int __tds__SetNetworkInterfaces(struct soap *soap, struct _tds__SetNetworkInterfaces *req,
                                struct _tds__SetNetworkInterfacesResponse *resp)
{
    BEGIN();
    return SetNetworkInterfaces(soap, req, resp);
}

// Builds the reply for one interface from g_stNetworkInterfaces and from values read from the
// device. Each part is allocated and tested before any is filled in, so running out of memory
// returns with resp untouched.
int GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *,
                         struct _tds__GetNetworkInterfacesResponse *resp)
{
    const onvif_network_interfaces_t &n = g_stNetworkInterfaces;
    const char *dev = Onvif_GetNetDevname();
    auto *ni = alloc<tt__NetworkInterface>(soap);
    auto *info = alloc<tt__NetworkInterfaceInfo>(soap);
    auto *link = alloc<tt__NetworkInterfaceLink>(soap);
    auto *admin = alloc<tt__NetworkInterfaceConnectionSetting>(soap);
    auto *oper = alloc<tt__NetworkInterfaceConnectionSetting>(soap);
    auto *v4 = alloc<tt__IPv4NetworkInterface>(soap);
    auto *cfg = alloc<tt__IPv4Configuration>(soap);
    auto *manual = alloc<tt__PrefixedIPv4Address>(soap);
    auto *dhcp = alloc<tt__PrefixedIPv4Address>(soap);
    auto *mtu = alloc<int>(soap);
    char *hw = alloc<char>(soap, 32);
    char *ip = alloc<char>(soap, 32);
    if (!ni || !info || !link || !admin || !oper || !v4 || !cfg || !manual || !dhcp || !mtu || !hw || !ip)
        return SOAP_EOM;
    // The reply is written out after this function has returned, so its strings must live in the
    // soap context and not on the stack.
    ni->token = soap_strdup(soap, dev);
    ni->Enabled = n.s32Enabled != 0;
    info->Name = soap_strdup(soap, dev);
    CameraGetMacAddr(dev, hw);
    info->HwAddress = hw;
    *mtu = n.s32MTU;
    info->MTU = mtu;
    ni->Info = info;
    admin->AutoNegotiation = n.stAdminSettings.s32AutoNegotiation != 0;
    admin->Speed = n.stAdminSettings.s32Speed;
    // The stored number is cast without a check, so the record has to hold values of tt__Duplex.
    admin->Duplex = static_cast<tt__Duplex>(n.stAdminSettings.s32Duplex);
    oper->AutoNegotiation = n.stOperSettings.s32AutoNegotiation != 0;
    oper->Speed = n.stOperSettings.s32Speed;
    oper->Duplex = static_cast<tt__Duplex>(n.stOperSettings.s32Duplex);
    link->AdminSettings = admin;
    link->OperSettings = oper;
    link->InterfaceType = n.s32InterfaceType;
    ni->Link = link;
    CameraGetIPAddr(dev, ip);
    const int prefix = GetNetworkPrefixLength();
    // The DHCP and manual entries point to the same text buffer and use the same prefix, so
    // normally both show the device's present address.
    dhcp->Address = ip;
    dhcp->PrefixLength = prefix;
    manual->Address = ip;
    manual->PrefixLength = prefix;
    // Used once: after a new address was accepted, one reply shows it as the manual address.
    // Manual gets its own string here, because writing into the shared buffer would change the
    // DHCP entry too.
    if (g_pending_address_flag) {
        g_pending_address_flag = 0;
        manual->Address = soap_strdup(soap, g_new_ipaddr);
    }
    // The count comes from the settings record while just one manual entry is allocated, so the
    // record must hold 0 or 1.
    cfg->__sizeManual = n.s32__sizeManual;
    cfg->Manual = manual;
    cfg->FromDHCP = dhcp;
    cfg->DHCP = n.s32DHCP != 0;
    v4->Enabled = n.s32IPv4Enabled != 0;
    v4->Config = cfg;
    ni->IPv4 = v4;
    resp->__sizeNetworkInterfaces = 1;
    resp->NetworkInterfaces = ni;
    return SOAP_OK;
}

int __tds__GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *req,
                                struct _tds__GetNetworkInterfacesResponse *resp)
{
    BEGIN();
    return GetNetworkInterfaces(soap, req, resp);
}

// ---- DNS

int SetDNS(struct soap *soap, struct _tds__SetDNS *req, struct _tds__SetDNSResponse *)
{
    // The DHCP flag and the search domain are taken before the servers are looked at, so a request
    // that names no server can still change them.
    g_dns_from_dhcp = req->FromDHCP ? 1 : 0;
    // Only the first domain is kept, cut to 32 characters to leave room for the closing zero.
    if (req->__sizeSearchDomain > 0 && req->SearchDomain && req->SearchDomain[0])
        snprintf(g_search_domain, sizeof g_search_domain, "%.32s", req->SearchDomain[0]);
    if (req->__sizeDNSManual <= 0 || !req->DNSManual)
        return SOAP_OK;
    const tt__IPAddress &first = req->DNSManual[0];
    // The IPv6 address itself is not kept. The flag makes GetDNS answer once with the fixed
    // kDnsIPv6.
    if (first.Type == tt__IPType__IPv6 && first.IPv6Address) {
        g_dns_ipv6_flag = 1;
    } else if (first.Type == tt__IPType__IPv4 && first.IPv4Address) {
        // Checked before net_set_dns, so text that is not a dotted address does not get that far.
        if (!ipv4_text_check(first.IPv4Address))
            return sender_fault(soap, "ter:InvalidIPv4Address", "The suggested IPv4 address is invalid.");
        if (req->__sizeDNSManual == 2) {
            CameraSetDnsPair(req->DNSManual[1].IPv4Address ? req->DNSManual[1].IPv4Address : "");
        } else if (net_set_dns(first.IPv4Address) < 0) {
            fprintf(stderr, "Fail on set dns\n");
        }
    }
    return SOAP_OK;
}

int __tds__SetDNS(struct soap *soap, struct _tds__SetDNS *req, struct _tds__SetDNSResponse *resp)
{
    BEGIN();
    return SetDNS(soap, req, resp);
}

int GetDNS(struct soap *soap, struct _tds__GetDNS *, struct _tds__GetDNSResponse *resp)
{
    // One server entry is prepared and then hung under either the DHCP or the manual list, as
    // g_dns_from_dhcp says; its IPv4 address is asked from the device in both cases.
    auto *info = alloc<tt__DNSInformation>(soap);
    auto *domains = alloc<char *>(soap);
    auto *entry = alloc<tt__IPAddress>(soap);
    char *server = alloc<char>(soap, 64);
    if (!info || !domains || !entry || !server)
        return SOAP_EOM;
    info->FromDHCP = g_dns_from_dhcp != 0;
    domains[0] = soap_strdup(soap, g_search_domain);
    info->__sizeSearchDomain = 1;
    info->SearchDomain = domains;
    CameraGetDNS(Onvif_GetNetDevname(), server);
    entry->Type = tt__IPType__IPv4;
    entry->IPv4Address = server;
    if (info->FromDHCP) {
        info->__sizeDNSFromDHCP = 1;
        info->DNSFromDHCP = entry;
    } else {
        // Only the manual answer uses up the flag. If DHCP is on, it stays raised until a later
        // reply with the manual list.
        if (g_dns_ipv6_flag) {
            g_dns_ipv6_flag = 0;
            entry->IPv6Address = soap_strdup(soap, kDnsIPv6);
        }
        info->__sizeDNSManual = 1;
        info->DNSManual = entry;
    }
    resp->DNSInformation = info;
    return SOAP_OK;
}

int __tds__GetDNS(struct soap *soap, struct _tds__GetDNS *req, struct _tds__GetDNSResponse *resp)
{
    BEGIN();
    return GetDNS(soap, req, resp);
}

// ---- NTP

int SetNTP(struct soap *soap, struct _tds__SetNTP *req, struct _tds__SetNTPResponse *)
{
    // Only the first manual server is read. A request without one changes just the DHCP flag.
    if (req->__sizeNTPManual > 0 && req->NTPManual) {
        const tt__NetworkHost &h = req->NTPManual[0];
        onvif_network_host_t &m = g_stNTPInfo.stNTPManual[0];
        // Both checked before either is kept: an address, and a server name that is a host name
        // or an address and fits whole in the record.
        if (h.IPv4Address && !ipv4_text_check(h.IPv4Address))
            return sender_fault(soap, "ter:InvalidHostname", "The IP Address is fault");
        if (h.DNSname && (strlen(h.DNSname) >= sizeof m.aszDNSname || !check_hostname(h.DNSname)))
            return sender_fault(soap, "ter:InvalidDnsName", "The NTP server name is not a host name.");
        // Address and name are kept independently, so a request with only a name leaves the
        // earlier address in the record.
        if (h.IPv4Address)
            snprintf(m.aszIPv4Address, sizeof m.aszIPv4Address, "%.15s", h.IPv4Address);
        if (h.DNSname)
            snprintf(m.aszDNSname, sizeof m.aszDNSname, "%s", h.DNSname);
    }
    // Set last, after the checks that can refuse the request, so a refusal leaves the flag as it
    // was.
    g_stNTPInfo.s32FromDHCP = req->FromDHCP ? 1 : 0;
    return SOAP_OK;
}

int __tds__SetNTP(struct soap *soap, struct _tds__SetNTP *req, struct _tds__SetNTPResponse *resp)
{
    BEGIN();
    return SetNTP(soap, req, resp);
}

int GetNTP(struct soap *soap, struct _tds__GetNTP *, struct _tds__GetNTPResponse *resp)
{
    auto *info = alloc<tt__NTPInformation>(soap);
    auto *host = alloc<tt__NetworkHost>(soap);
    if (!info || !host)
        return SOAP_EOM;
    info->FromDHCP = g_stNTPInfo.s32FromDHCP != 0;
    // The flag picks both the record that is read and, further down, the list it is reported in,
    // so the two always agree.
    const onvif_network_host_t &src = info->FromDHCP ? g_stNTPInfo.stNTPFromDHCP[0] : g_stNTPInfo.stNTPManual[0];
    host->Type = static_cast<tt__NetworkHostType>(src.s32Type);
    host->IPv4Address = soap_strdup(soap, src.aszIPv4Address);
    if (info->FromDHCP) {
        info->__sizeNTPFromDHCP = 1;
        info->NTPFromDHCP = host;
    } else {
        info->__sizeNTPManual = 1;
        info->NTPManual = host;
    }
    resp->NTPInformation = info;
    return SOAP_OK;
}

int __tds__GetNTP(struct soap *soap, struct _tds__GetNTP *req, struct _tds__GetNTPResponse *resp)
{
    BEGIN();
    return GetNTP(soap, req, resp);
}

// ---- host name

int SetOnvifHostname(struct soap *soap, struct _tds__SetHostname *req, struct _tds__SetHostnameResponse *)
{
    // A request without a name is accepted and changes nothing.
    if (!req->Name)
        return SOAP_OK;
    if (!check_hostname(req->Name))
        return sender_fault(soap, "ter:InvalidHostname", "The requested hostname cannot be accepted by the NVT.");
    // The name is kept twice with different limits: up to 255 characters here and up to 127 in the
    // record that GetHostname reads. A name of 200 characters is therefore reported shortened.
    snprintf(g_hostname, sizeof g_hostname, "%.255s", req->Name);
    snprintf(g_stHostnameInfo.aszName, sizeof g_stHostnameInfo.aszName, "%.127s", req->Name);
    return SOAP_OK;
}

int __tds__SetHostname(struct soap *soap, struct _tds__SetHostname *req, struct _tds__SetHostnameResponse *resp)
{
    BEGIN();
    return SetOnvifHostname(soap, req, resp);
}

int GetHostname(struct soap *soap, struct _tds__GetHostname *, struct _tds__GetHostnameResponse *resp)
{
    auto *h = alloc<tt__HostnameInformation>(soap);
    if (!h)
        return SOAP_EOM;
    h->FromDHCP = g_stHostnameInfo.s32FromDHCP != 0;
    h->Name = soap_strdup(soap, g_stHostnameInfo.aszName);
    resp->HostnameInformation = h;
    return SOAP_OK;
}

int __tds__GetHostname(struct soap *soap, struct _tds__GetHostname *req, struct _tds__GetHostnameResponse *resp)
{
    // The one operation here that passes open as true to the authorization check.
    BEGIN(true);
    return GetHostname(soap, req, resp);
}

// ---- protocols

int SetNetworkProtocols(struct soap *soap, struct _tds__SetNetworkProtocols *req,
                        struct _tds__SetNetworkProtocolsResponse *)
{
    // Entries are applied one by one in list order, and the first refused one ends the request
    // with a fault.
    for (int i = 0; i < req->__sizeNetworkProtocols && req->NetworkProtocols; ++i) {
        const tt__NetworkProtocol &p = req->NetworkProtocols[i];
        // An entry without a port changes no port.
        const bool has_port = p.__sizePort > 0 && p.Port;
        // The 0 is only a filler: each case below tests has_port before it uses the port.
        const int port = has_port ? p.Port[0] : 0;
        // A port passes if it is the service's usual one or lies from 1025 to 65534. For HTTP, 80
        // and 8080 pass while 1024 and 65535 are refused.
        auto bad = [](int v, int keep) { return v != keep && (v < 1025 || v > 65534); };
        switch (p.Name) {
        // Slot 0 of the record is HTTP and slot 1 is RTSP. The index is fixed here and not looked
        // up by name, so the record must keep that order. Only the port is taken for HTTP.
        case tt__NetworkProtocolType__HTTP:
            if (!has_port)
                break;
            if (bad(port, 80))
                return sender_fault(soap, "ter:PortNotSupported", "The supplied HTTP port is not supported. ");
            g_stNetworkProtocols.stNetworkProtocols[0].s32Port = port;
            break;
        case tt__NetworkProtocolType__RTSP:
            // Stored before the port is looked at, so an entry without a port can still switch
            // RTSP on or off.
            g_stNetworkProtocols.stNetworkProtocols[1].s32Enabled = p.Enabled ? 1 : 0;
            if (!has_port)
                break;
            if (bad(port, 554))
                return sender_fault(soap, "ter:PortNotSupported", "The supplied rtsp port is not supported. ");
            g_stNetworkProtocols.stNetworkProtocols[1].s32Port = port;
            break;
        // An accepted HTTPS entry stores nothing.
        case tt__NetworkProtocolType__HTTPS:
            if (has_port && port != 80)
                return sender_fault(soap, "ter:ServiceNotSupported", "The supplied HTTPS port is not supported. ");
            break;
        default:
            return sender_fault(soap, "ter:ServiceNotSupported", "The supplied network service is not supported. ");
        }
    }
    return SOAP_OK;
}

int __tds__SetNetworkProtocols(struct soap *soap, struct _tds__SetNetworkProtocols *req,
                               struct _tds__SetNetworkProtocolsResponse *resp)
{
    BEGIN();
    return SetNetworkProtocols(soap, req, resp);
}

int GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *,
                        struct _tds__GetNetworkProtocolsResponse *resp)
{
    // The reply announces n entries while the loop fills at most three, so the stored count must
    // stay between 0 and 3.
    const int n = g_stNetworkProtocols.s32__sizeNetworkProtocols;
    auto *list = alloc<tt__NetworkProtocol>(soap, n);
    if (!list)
        return SOAP_EOM;
    for (int i = 0; i < n && i < 3; ++i) {
        const onvif_network_protocol_t &s = g_stNetworkProtocols.stNetworkProtocols[i];
        list[i].Name = static_cast<tt__NetworkProtocolType>(s.s32Name);
        list[i].Enabled = s.s32Enabled != 0;
        list[i].__sizePort = 1;
        // Port is a list in the message, so each protocol needs its own integer with a count of 1.
        list[i].Port = alloc<int>(soap);
        if (!list[i].Port)
            return SOAP_EOM;
        list[i].Port[0] = s.s32Port;
    }
    resp->__sizeNetworkProtocols = n;
    resp->NetworkProtocols = list;
    return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *req,
                               struct _tds__GetNetworkProtocolsResponse *resp)
{
    BEGIN();
    return GetNetworkProtocols(soap, req, resp);
}

// ---- default gateway

int SetNetworkDefaultGateway(struct soap *soap, struct _tds__SetNetworkDefaultGateway *req,
                             struct _tds__SetNetworkDefaultGatewayResponse *)
{
    // With no address of either kind there is nothing to set, and the request succeeds.
    if (req->__sizeIPv4Address <= 0 && req->__sizeIPv6Address <= 0)
        return SOAP_OK;
    // A request with only an IPv6 gateway gets past the test above and is refused here, because an
    // IPv4 address is required. Of several addresses only the first is read.
    if (req->__sizeIPv4Address <= 0 || !req->IPv4Address || !ipv4_text_check(req->IPv4Address[0]))
        return sender_fault(soap, "ter:InvalidGatewayAddress", "The supplied gateway address was invalid. ");
    camera_ip_param_t gw = {};
    snprintf(gw.aszName, sizeof gw.aszName, "%s", Onvif_GetNetDevname());
    snprintf(gw.aszIpAddr, sizeof gw.aszIpAddr, "%s", req->IPv4Address[0]);
    // The client gets success only when the device layer reports the gateway as stored.
    if (CameraSetGateway(&gw) != 0)
        return onvif_not_saved(soap);
    return SOAP_OK;
}

int __tds__SetNetworkDefaultGateway(struct soap *soap, struct _tds__SetNetworkDefaultGateway *req,
                                    struct _tds__SetNetworkDefaultGatewayResponse *resp)
{
    BEGIN();
    return SetNetworkDefaultGateway(soap, req, resp);
}

int GetNetworkDefaultGateway(struct soap *soap, struct _tds__GetNetworkDefaultGateway *,
                             struct _tds__GetNetworkDefaultGatewayResponse *resp)
{
    auto *gw = alloc<tt__NetworkGateway>(soap);
    auto *list = alloc<char *>(soap);
    char *text = alloc<char>(soap, 40);
    if (!gw || !list || !text)
        return SOAP_EOM;
    // While the flag is raised, one reply carries the fixed text and lowers it; later replies read
    // the gateway from the device.
    if (g_gateway_set_flag) {
        g_gateway_set_flag = 0;
        snprintf(text, 40, "10.1.1.1");
    } else {
        CameraGetGateway(Onvif_GetNetDevname(), text);
    }
    list[0] = text;
    gw->__sizeIPv4Address = 1;
    gw->IPv4Address = list;
    resp->NetworkGateway = gw;
    return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap *soap, struct _tds__GetNetworkDefaultGateway *req,
                                    struct _tds__GetNetworkDefaultGatewayResponse *resp)
{
    BEGIN();
    return GetNetworkDefaultGateway(soap, req, resp);
}

// ---- zero-configuration

int GetZeroConfig(struct soap *soap, struct _tds__GetZeroConfiguration *,
                  struct _tds__GetZeroConfigurationResponse *resp)
{
    auto *z = alloc<tt__NetworkZeroConfiguration>(soap);
    char *name = alloc<char>(soap, 16);
    if (!z || !name)
        return SOAP_EOM;
    char addr[32] = {0};
    // Fills the address and the name together; only the name is used, as the interface token that
    // SetZeroConfig later expects back.
    net_get_active_ifaddr(addr, name);
    z->InterfaceToken = name;
    z->Enabled = g_zero_config != 0;
    // The fixed link-local address is listed only while the setting is on; otherwise the reply has
    // the token and the flag alone.
    if (z->Enabled) {
        auto *list = alloc<char *>(soap);
        if (!list)
            return SOAP_EOM;
        list[0] = soap_strdup(soap, "169.254.201.33");
        z->__sizeAddresses = 1;
        z->Addresses = list;
    }
    resp->ZeroConfiguration = z;
    return SOAP_OK;
}

int __tds__GetZeroConfiguration(struct soap *soap, struct _tds__GetZeroConfiguration *req,
                                struct _tds__GetZeroConfigurationResponse *resp)
{
    BEGIN();
    return GetZeroConfig(soap, req, resp);
}

int SetZeroConfig(struct soap *soap, struct _tds__SetZeroConfiguration *req,
                  struct _tds__SetZeroConfigurationResponse *)
{
    char addr[32] = {0}, name[16] = {0};
    net_get_active_ifaddr(addr, name);
    // The token must equal the name of the interface active now, the same one GetZeroConfig hands
    // out. It is tested before the setting changes, so an unknown token has no effect.
    if (!req->InterfaceToken || strcmp(req->InterfaceToken, name) != 0)
        return sender_fault(soap, "ter:InvalidNetworkInterface",
                            "The supplied network interface token does not exists.");
    g_zero_config = req->Enabled ? 1 : 0;
    return SOAP_OK;
}

int __tds__SetZeroConfiguration(struct soap *soap, struct _tds__SetZeroConfiguration *req,
                                struct _tds__SetZeroConfigurationResponse *resp)
{
    BEGIN();
    return SetZeroConfig(soap, req, resp);
}

// ---- IP address filter (kept, never enforced)

namespace {
// Keeps one entry, the first IPv4 one, in place of the earlier one. A filter without IPv4 entries
// leaves the stored address and prefix alone. The pointer is not tested here; both callers do that
// first.
void store_filter_entry(const tt__IPAddressFilter *f)
{
    if (f->__sizeIPv4Address > 0 && f->IPv4Address) {
        const char *a = f->IPv4Address[0].Address ? f->IPv4Address[0].Address : "";
        snprintf(g_ip_filter_address, sizeof g_ip_filter_address, "%.127s", a);
        g_ip_filter_prefix = f->IPv4Address[0].PrefixLength;
    }
}
} // namespace

int GetIPAddressFilter(struct soap *soap, struct _tds__GetIPAddressFilter *,
                       struct _tds__GetIPAddressFilterResponse *resp)
{
    auto *f = alloc<tt__IPAddressFilter>(soap);
    if (!f)
        return SOAP_EOM;
    // The type is reported even when no address is stored.
    f->Type = static_cast<tt__IPAddressFilterType>(g_ip_filter_type);
    if (g_ip_filter_address[0]) {
        auto *e = alloc<tt__PrefixedIPv4Address>(soap);
        if (!e)
            return SOAP_EOM;
        e->Address = soap_strdup(soap, g_ip_filter_address);
        e->PrefixLength = g_ip_filter_prefix;
        f->__sizeIPv4Address = 1;
        f->IPv4Address = e;
    }
    resp->IPAddressFilter = f;
    return SOAP_OK;
}

int __tds__GetIPAddressFilter(struct soap *soap, struct _tds__GetIPAddressFilter *req,
                              struct _tds__GetIPAddressFilterResponse *resp)
{
    BEGIN();
    return GetIPAddressFilter(soap, req, resp);
}

int SetIPAddressFilter(struct soap *, struct _tds__SetIPAddressFilter *req,
                       struct _tds__SetIPAddressFilterResponse *)
{
    if (req->IPAddressFilter) {
        // Set takes the type as it comes, including 0, unlike AddIPAddressFilter.
        g_ip_filter_type = int(req->IPAddressFilter->Type);
        store_filter_entry(req->IPAddressFilter);
    }
    return SOAP_OK;
}

int __tds__SetIPAddressFilter(struct soap *soap, struct _tds__SetIPAddressFilter *req,
                              struct _tds__SetIPAddressFilterResponse *resp)
{
    BEGIN();
    return SetIPAddressFilter(soap, req, resp);
}

int AddIPAddressFilter(struct soap *, struct _tds__AddIPAddressFilter *req,
                       struct _tds__AddIPAddressFilterResponse *)
{
    if (req->IPAddressFilter) {
        // Type 0 leaves the stored type: with 1 stored, adding a filter of type 0 keeps 1, while
        // setting one would store 0.
        if (req->IPAddressFilter->Type != 0)
            g_ip_filter_type = int(req->IPAddressFilter->Type);
        store_filter_entry(req->IPAddressFilter);
    }
    return SOAP_OK;
}

int __tds__AddIPAddressFilter(struct soap *soap, struct _tds__AddIPAddressFilter *req,
                              struct _tds__AddIPAddressFilterResponse *resp)
{
    BEGIN();
    return AddIPAddressFilter(soap, req, resp);
}

// Only one entry is ever stored, so the request is not read and that entry is dropped. The filter
// type stays.
int RemoveIPAddressFilter(struct soap *, struct _tds__RemoveIPAddressFilter *,
                          struct _tds__RemoveIPAddressFilterResponse *)
{
    // Clearing the first byte is enough, since GetIPAddressFilter looks at that byte to decide
    // whether there is an entry.
    g_ip_filter_address[0] = 0;
    g_ip_filter_prefix = 0;
    return SOAP_OK;
}

int __tds__RemoveIPAddressFilter(struct soap *soap, struct _tds__RemoveIPAddressFilter *req,
                                 struct _tds__RemoveIPAddressFilterResponse *resp)
{
    BEGIN();
    return RemoveIPAddressFilter(soap, req, resp);
}

// ---- relay output (drives nothing)

int GetRelayOutputs(struct soap *soap, struct _tds__GetRelayOutputs *, struct _tds__GetRelayOutputsResponse *resp)
{
    // Describes the single relay from the in-memory settings, under the fixed token that
    // SetRelayOutputState compares with.
    auto *r = alloc<tt__RelayOutput>(soap);
    auto *p = alloc<tt__RelayOutputSettings>(soap);
    char *delay = alloc<char>(soap, 64);
    if (!r || !p || !delay)
        return SOAP_EOM;
    r->token = soap_strdup(soap, "RelayOutputs0");
    p->Mode = g_relay_mode == 1 ? tt__RelayMode__Bistable : tt__RelayMode__Monostable;
    // Writes the seconds as duration text into the 64-byte buffer; SetRelayOutputSettings does the
    // reverse when it stores a delay.
    seconds_to_duration(delay, g_relay_delay);
    p->DelayTime = delay;
    p->IdleState = g_relay_idle ? tt__RelayIdleState__open : tt__RelayIdleState__closed;
    r->Properties = p;
    resp->__sizeRelayOutputs = 1;
    resp->RelayOutputs = r;
    return SOAP_OK;
}

int __tds__GetRelayOutputs(struct soap *soap, struct _tds__GetRelayOutputs *req,
                           struct _tds__GetRelayOutputsResponse *resp)
{
    BEGIN();
    return GetRelayOutputs(soap, req, resp);
}

int SetRelayOutputSettings(struct soap *soap, struct _tds__SetRelayOutputSettings *req,
                           struct _tds__SetRelayOutputSettingsResponse *)
{
    if (!req->RelayOutputToken || !strstr(req->RelayOutputToken, "RelayOutputs"))
        return sender_fault(soap, "ter:RelayToken", "Unknown relay token reference. ");
    const tt__RelayOutputSettings *p = req->Properties;
    // A known token without properties is accepted and leaves the settings as they are.
    if (!p)
        return SOAP_OK;
    g_relay_mode = p->Mode == tt__RelayMode__Bistable ? 1 : 0;
    // A missing delay keeps the earlier one.
    if (p->DelayTime)
        g_relay_delay = duration_to_seconds(p->DelayTime);
    // Compared as numbers, so a value other than 0 or 1 keeps the earlier idle state.
    if (int(p->IdleState) == 0)
        g_relay_idle = 0;
    else if (int(p->IdleState) == 1)
        g_relay_idle = 1;
    return SOAP_OK;
}

int __tds__SetRelayOutputSettings(struct soap *soap, struct _tds__SetRelayOutputSettings *req,
                                  struct _tds__SetRelayOutputSettingsResponse *resp)
{
    BEGIN();
    return SetRelayOutputSettings(soap, req, resp);
}

int SetRelayOutputState(struct soap *soap, struct _tds__SetRelayOutputState *req,
                        struct _tds__SetRelayOutputStateResponse *)
{
    // The token must match exactly. The requested state is not read, so success says only that the
    // relay is known.
    if (!req->RelayOutputToken || strcmp(req->RelayOutputToken, "RelayOutputs0") != 0)
        return sender_fault(soap, "ter:RelayToken", "Unknown relay token reference. ");
    return SOAP_OK;
}

int __tds__SetRelayOutputState(struct soap *soap, struct _tds__SetRelayOutputState *req,
                               struct _tds__SetRelayOutputStateResponse *resp)
{
    BEGIN();
    return SetRelayOutputState(soap, req, resp);
}

// ---- dynamic DNS (memory only)

int tds_GetDynamicDNS(struct soap *soap, struct _tds__GetDynamicDNS *, struct _tds__GetDynamicDNSResponse *resp)
{
    auto *d = alloc<tt__DynamicDNSInformation>(soap);
    if (!d)
        return SOAP_EOM;
    // Type and name are returned as td_SetDynamicDNS last stored them, with the number cast back
    // to the message's enum.
    d->Type = static_cast<tt__DynamicDNSType>(g_ddns_type);
    d->Name = soap_strdup(soap, g_ddns_name);
    resp->DynamicDNSInformation = d;
    return SOAP_OK;
}

int __tds__GetDynamicDNS(struct soap *soap, struct _tds__GetDynamicDNS *req, struct _tds__GetDynamicDNSResponse *resp)
{
    BEGIN();
    return tds_GetDynamicDNS(soap, req, resp);
}

// Type and name change independently: type 0 keeps the stored type and a missing name keeps the
// stored name. A longer name is cut to 63 characters, which with the closing zero fills the 64
// bytes.
int td_SetDynamicDNS(struct soap *, struct _tds__SetDynamicDNS *req, struct _tds__SetDynamicDNSResponse *)
{
    if (req->Type != 0)
        g_ddns_type = int(req->Type);
    if (req->Name)
        snprintf(g_ddns_name, sizeof g_ddns_name, "%.63s", req->Name);
    return SOAP_OK;
}

int __tds__SetDynamicDNS(struct soap *soap, struct _tds__SetDynamicDNS *req, struct _tds__SetDynamicDNSResponse *resp)
{
    BEGIN();
    return td_SetDynamicDNS(soap, req, resp);
}

// ---- discovery mode

int GetDiscoveryMode(struct soap *, struct _tds__GetDiscoveryMode *,
                     struct _tds__GetDiscoveryModeResponse *resp)
{
    // Turns the stored number into the message's enum, reading 0 as discoverable and anything else
    // as not.
    resp->DiscoveryMode =
        nvt_GetDiscoveryMode() == 0 ? tt__DiscoveryMode__Discoverable : tt__DiscoveryMode__NonDiscoverable;
    return SOAP_OK;
}

int __tds__GetDiscoveryMode(struct soap *soap, struct _tds__GetDiscoveryMode *req,
                            struct _tds__GetDiscoveryModeResponse *resp)
{
    BEGIN();
    return GetDiscoveryMode(soap, req, resp);
}

int SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *req,
                     struct _tds__SetDiscoveryModeResponse *)
{
    onvif_settings_before before;
    // Has to run before the mode changes, because onvif_settings_save is given this copy as the
    // earlier state; taken later, it would already hold the new mode.
    onvif_settings_keep(&before);
    // The enum's own number is stored, and nvt_GetDiscoveryMode later reads it back with 0 as
    // discoverable.
    g_OnvifSysInfo.discovery_mode = int(req->DiscoveryMode);
    // The result of the save is the operation's answer, so the client learns whether the mode was
    // kept.
    return onvif_settings_save(soap, before);
}

int __tds__SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *req,
                            struct _tds__SetDiscoveryModeResponse *resp)
{
    BEGIN();
    return SetDiscoveryMode(soap, req, resp);
}
