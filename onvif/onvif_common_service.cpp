// Device-layer helpers of the ONVIF operations: request memory, address checks, the choice of
// the address that answers carry, the public-address lookup and the interface queries.
#include "onvif_common.h"

#include "dbgout.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "krv_path.h"

// Supplies the ONVIF operations with request memory, the addresses their answers carry, capability
// and service lists, the coding of motion cells, durations, network settings and stream URIs.
// Answers are built from zeroed request memory, so optional fields that are not filled stay null.
// An outside client gets the public address, which a detached thread looks up; g_public_mutex
// guards the stored address and host, and g_lookup_running limits the lookup to one at a time.
// Motion cells pass from base64 through run-length unpacking to row words and back. Network
// setters check an address before it reaches a configuration file.
void *sdk_soap_malloc(struct soap *soap, size_t size)
{
    void *p = soap_malloc(soap, size);
    if (!p) {
        TRACE_T("soap_malloc %zu failed\n\n", size);
        return nullptr;
    }
    // soap_malloc does not clear its block. The answer builders set only some members and rely on
    // the rest being null or 0.
    memset(p, 0, size);
    return p;
}

// ---- address checks

int ip_addr_valid(uint32_t a) { return a != 0 && a != 0xFFFFFFFFu; }

int netmask_valid(uint32_t m)
{
    if (!ip_addr_valid(m))
        return 0;
    uint32_t h = ntohl(m);
    // After the conversion to host order the ones must be contiguous from the top. 0xFFFFFF00 less
    // 1 is 0xFFFFFEFF, and the two together have every bit set; 0xFF00FF00 only reaches 0xFF00FFFF
    // and is refused.
    return (h | (h - 1)) == 0xFFFFFFFFu;
}

// Decides whether a is a usable host address under mask m by the old class rules: the mask may not
// be shorter than the class's own, and neither the host part nor a subnet part may be all zeros or
// all ones.
int ip_mask_valid(uint32_t a, uint32_t m)
{
    if (!ip_addr_valid(a) || !netmask_valid(m))
        return 0;
    uint32_t ha = ntohl(a);
    uint32_t s = ntohl(m);
    unsigned f = ha >> 24;
    // s starts as the mask. Where it is longer than the class mask, adding the class's lowest bit
    // carries the leading ones out of the word and leaves only the subnet bits: for a first octet
    // of 10, 0xFFFF0000 plus 0x01000000 leaves 0x00FF0000. A mask equal to the class's stays
    // unchanged.
    auto apply_class = [&s](uint32_t cls, uint32_t add) {
        if (s < cls)
            return false; // shorter than the class's mask
        if (s > cls)
            s += add;
        return true;
    };
    if (f >= 1 && f <= 126) {
        if (!apply_class(0xFF000000u, 1u << 24))
            return 0;
    } else if (f >= 128 && f <= 191) {
        if (!apply_class(0xFFFF0000u, 1u << 16))
            return 0;
    } else if (f >= 192 && f <= 223) {
        if (!apply_class(0xFFFFFF00u, 1u << 8))
            return 0;
    }
    // Host bits all zero name the network and all one the broadcast, so neither can be a host:
    // with a 24-bit mask the last octets 0 and 255 are refused.
    uint32_t host = ha & ~ntohl(m);
    if (host == 0 || host == ~ntohl(m))
        return 0;
    // Positive as a signed number means the leading ones were carried off and s holds subnet bits;
    // otherwise the top bit is still set and there is no subnet to test. With a 26-bit class C
    // mask s is 0xC0: last octet 70 gives 0x40 and passes, last octet 10 gives 0 and fails.
    if (int32_t(s) > 0) {
        uint32_t sub = ha & s;
        if (sub == 0 || sub == s)
            return 0;
    }
    return 1;
}

int ip_same_subnet(uint32_t a, uint32_t b, uint32_t m)
{
    // Both addresses must pass as hosts under the mask before the networks are compared, so an
    // invalid mask cannot yield a match. The masking works in network order because it treats each
    // bit alone.
    return ip_mask_valid(a, m) == 1 && ip_mask_valid(b, m) == 1 && (a & m) == (b & m);
}

int ip_str_same_subnet(const char *a, const char *b, const char *m)
{
    struct in_addr ia, ib, im;
    // inet_pton leaves the words in network byte order, which ip_same_subnet expects. An IPv6 text
    // or an empty one fails here and counts as not in the subnet.
    if (!a || !b || !m || inet_pton(AF_INET, a, &ia) != 1 || inet_pton(AF_INET, b, &ib) != 1 ||
        inet_pton(AF_INET, m, &im) != 1)
        return 0;
    return ip_same_subnet(ia.s_addr, ib.s_addr, im.s_addr);
}

// ---- interface queries

namespace {
// Asks the kernel for one IPv4 property of an interface and writes it as dotted text. out must
// hold 16 bytes and is left untouched on failure, which the callers that ignore the result depend
// on.
int if_query(const char *name, char *out, unsigned long req)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct ifreq ifr {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    if (ioctl(fd, req, &ifr) < 0) {
        perror("ioctl");
        close(fd);
        return -1;
    }
    close(fd);
    auto *sin = reinterpret_cast<struct sockaddr_in *>(req == SIOCGIFNETMASK ? &ifr.ifr_netmask : &ifr.ifr_addr);
    inet_ntop(AF_INET, &sin->sin_addr, out, 16);
    return 0;
}
} // namespace

int net_get_ipaddr(const char *name, char *out) { return if_query(name, out, SIOCGIFADDR); }
int net_get_netmask(const char *name, char *out) { return if_query(name, out, SIOCGIFNETMASK); }

// The result of the query is dropped and 0 returned even when the interface has no address.
// Callers zero their buffer first and then find an empty text.
int CameraGetIPAddr(const char *name, char *out)
{
    if (!name || !out)
        return -1;
    net_get_ipaddr(name, out);
    return 0;
}

int CameraGetNetmask(const char *name, char *out)
{
    if (!name || !out)
        return -1;
    net_get_netmask(name, out);
    return 0;
}

int client_in_device_subnet(const char *client)
{
    char dev[32] = {0}, mask[32] = {0};
    CameraGetIPAddr(Onvif_GetNetDevname(), dev);
    CameraGetNetmask(Onvif_GetNetDevname(), mask);
    return ip_str_same_subnet(dev, client, mask) == 1 ? 1 : 0;
}

// ---- public address

namespace {
// Guards the stored address, the host and its set flag. The lookup thread writes the address while
// request handlers read it.
std::mutex g_public_mutex;
char g_public_ipaddr[16];
std::string g_public_host;
bool g_public_host_set = false;

// The service asked unless the options file names another; none in simulation.
std::string &public_host_locked()
{
    // Must be reached with g_public_mutex held, and the returned reference used only under it. The
    // flag is separate from the text because an empty host is a valid setting that switches the
    // lookup off.
    if (!g_public_host_set) {
        g_public_host = krv_simulation() ? "" : "checkip.dyndns.org";
        g_public_host_set = true;
    }
    return g_public_host;
}
std::atomic<bool> g_lookup_running{false};

// One lookup of the device's public address at the what-is-my-address service `host`; a
// reply with the marker replaces the stored address.
void public_ip_query(const std::string &host)
{
    struct addrinfo hints {}, *res = nullptr;
    // Limits the answer to IPv4, which is what makes copying ai_addr into a sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int e = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (e != 0 || !res) {
        fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(e));
        return;
    }
    struct sockaddr_in sa {};
    // Taken before freeaddrinfo, which releases the memory ai_addr points to. The port is still 0,
    // as no service was named, and is set afterwards.
    memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin_port = htons(80);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket()");
        return;
    }
    if (connect_with_timeout(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa, 3) != 0) {
        close(fd);
        perror("connect():");
        return;
    }
    std::string req = "GET http://" + host + "/ HTTP/1.0\r\n\r\n";
    // Without MSG_NOSIGNAL a connection the peer has closed would raise SIGPIPE and by default end
    // the process; with it the send fails and the lookup is given up.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        perror("send():");
        return;
    }
    char *buf = static_cast<char *>(calloc(1, 4096));
    if (buf) {
        // One byte less than the buffer, because GetMessageFromServer writes a terminator after
        // the last received byte. The buffer must also start zeroed, as it is searched as text
        // before that terminator is set.
        int n = GetMessageFromServer(fd, buf, 4095);
        if (n > 0)
            public_ip_parse_reply(buf);
        free(buf);
    }
    close(fd);
}

void public_ip_thread(std::string host)
{
    public_ip_query(host);
    // Must stay the last step: while the flag is set, get_public_ipaddr starts no further lookup.
    g_lookup_running = false;
}
} // namespace

void onvif_set_public_ip_host(const char *host)
{
    std::lock_guard<std::mutex> lk(g_public_mutex);
    // A null host is stored as an empty one and turns the lookup off. An address learned earlier
    // stays in use.
    g_public_host = host ? host : "";
    g_public_host_set = true;
}

const char *onvif_public_ip_host()
{
    std::lock_guard<std::mutex> lk(g_public_mutex);
    // The pointer leads into g_public_host itself and holds only until the next call of
    // onvif_set_public_ip_host.
    return public_host_locked().c_str();
}

bool public_ip_lookup_running() { return g_lookup_running; }

int public_ip_parse_reply(const char *text)
{
    const char *p = strstr(text, "Current IP Address:");
    if (!p)
        return -1;
    p += strlen("Current IP Address:");
    int v[4] = {0, 0, 0, 0};
    sscanf(p, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
    std::lock_guard<std::mutex> lk(g_public_mutex);
    snprintf(g_public_ipaddr, sizeof g_public_ipaddr, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return 0;
}

// Does not wait for the network. The call that starts the first lookup usually still answers with
// the device's own address, and later calls return the address the thread has stored. With a host
// set, a call after a finished lookup starts another, so a changed address is picked up.
int get_public_ipaddr(char *out)
{
    std::string host;
    {
        std::lock_guard<std::mutex> lk(g_public_mutex);
        host = public_host_locked();
    }
    // At most one lookup in flight: every outside request (some need no login) would otherwise
    // start its own thread.
    if (!host.empty() && !g_lookup_running.exchange(true)) {
        try {
            std::thread(public_ip_thread, host).detach();
        } catch (...) {
            // Thread creation can throw. The flag is already taken by then and no thread will
            // clear it, so without this line lookups would stop for good.
            g_lookup_running = false;
        }
    }
    {
        std::lock_guard<std::mutex> lk(g_public_mutex);
        // An empty first byte means no lookup has stored an address yet. The copy takes all 16
        // bytes, so out must be at least that large.
        if (g_public_ipaddr[0]) {
            memcpy(out, g_public_ipaddr, sizeof g_public_ipaddr);
            return 0;
        }
    }
    CameraGetIPAddr(Onvif_GetNetDevname(), out);
    return 0;
}

int get_answer_ipaddr(struct soap *soap, char *out)
{
    const char *host = soap->host;
    uint32_t ip = soap->ip; // host byte order, 0 for a client that is not IPv4
    // Local clients get the device's own address: those in its subnet, in the private ranges, or
    // on IPv6, recognised by the colon. The shift by 20 keeps 12 bits, so 0xAC1 covers a first
    // octet of 172 with a second from 16 to 31. client_outside repeats this test and must change
    // with it.
    if (client_in_device_subnet(host) || (ip >> 24) == 10 || (ip >> 16) == 0xC0A8 || (ip >> 20) == 0xAC1 ||
        strchr(host, ':')) {
        CameraGetIPAddr(Onvif_GetNetDevname(), out);
        return 0;
    }
    return get_public_ipaddr(out);
}

int connect_with_timeout(int fd, const struct sockaddr *addr, unsigned len, int seconds)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, addr, len) == 0)
        return 0;
    fd_set rs, ws;
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    ws = rs;
    struct timeval tv {seconds, 0};
    if (select(fd + 1, &rs, &ws, nullptr, &tv) <= 0) {
        fprintf(stderr, "Connect to the ddns server fail!!connect again!\n");
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    // A refused connection counts as connected here; the pending error ends the exchange at
    // the send or the receive.
    fprintf(stderr, "Connect to the ddns server ok!\n");
    return 0;
}

// Collects a reply until the blank line that ends the HTTP header has arrived, and returns the
// length with whatever body came along. -1 covers an error, a full buffer without that line, and
// running out of rounds.
int GetMessageFromServer(int fd, char *buf, int size)
{
    int total = 0;
    // Ten rounds of up to 3 seconds each, so a silent server holds the caller for about 30
    // seconds. A timeout and a piece of data each use up one round.
    for (int wait = 0; wait < 10; ++wait) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(fd, &rs);
        struct timeval tv {3, 0};
        int r = select(fd + 1, &rs, nullptr, nullptr, &tv);
        if (r < 0) {
            perror("select()");
            return -1;
        }
        if (r == 0)
            continue;
        if (total >= size) {
            fprintf(stderr, "%s:%s:%d, recvLen=%d, len=%d", "GetMessageFromServer", "onvif_common_service.c",
                    __LINE__, total, size);
            return -1;
        }
        ssize_t n = recv(fd, buf + total, size_t(size - total), 0);
        if (n < 0) {
            perror("recv()");
            fprintf(stderr, "pbuf = %s\n", buf);
            return -1;
        }
        // The search covers all that has been gathered, so a blank line split across two receives
        // is found as well.
        if (n > 0 && strstr(buf, "\r\n\r\n")) {
            total += int(n);
            buf[total] = 0;
            return total;
        }
        // A closed connection adds 0 and is readable again at once, so the remaining rounds pass
        // quickly and end in -1.
        total += int(n);
    }
    return -1;
}

// Slot order is a contract: GetDevInfo assigns the slots to the answer's fields by index.
int CameraGetDeviceInfo(char (*slots)[256])
{
    if (!slots)
        return -1;
    snprintf(slots[0], 256, "%s", tg_stDevice_Info.aszManufacturer);
    snprintf(slots[1], 256, "%s", tg_stDevice_Info.aszModel);
    snprintf(slots[2], 256, "%s", tg_stDevice_Info.aszFirmwareVersion);
    snprintf(slots[3], 256, "%s", tg_stDevice_Info.aszSerialNumber);
    snprintf(slots[4], 256, "%s", tg_stDevice_Info.aszHardwareId);
    return 0;
}

// ---- capabilities, services and device information

namespace {
// Optional attributes are pointers, and null means the attribute is left out. If memory runs out,
// the answer just lacks that one value.
bool *B(struct soap *soap, bool v)
{
    auto *p = static_cast<bool *>(sdk_soap_malloc(soap, sizeof(bool)));
    if (p)
        *p = v;
    return p;
}

int *I(struct soap *soap, int v)
{
    auto *p = static_cast<int *>(sdk_soap_malloc(soap, sizeof(int)));
    if (p)
        *p = v;
    return p;
}

template <class T> T *alloc(struct soap *soap) { return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T))); }

void drop_security(struct soap *soap)
{
    // gSOAP sends soap->header back with the response, so the client's own security element has to
    // be removed from it first.
    if (soap->header)
        soap->header->wsse__Security = nullptr;
}

// "http://addr:port/onvif/path", or without the port when it is 80.
char *xaddr(struct soap *soap, size_t size, const char *addr, const char *path)
{
    // snprintf cuts at size. The 64 bytes GetServices passes are enough: 7 for the scheme, 15 for
    // the address, 6 for the port, 7 for the directory and 14 for device_service make 49 and a
    // terminator.
    char *t = static_cast<char *>(sdk_soap_malloc(soap, size));
    if (!t)
        return nullptr;
    int port = Onvif_GetServerPort();
    if (port == 80)
        snprintf(t, size, "http://%s/onvif/%s", addr, path);
    else
        snprintf(t, size, "http://%s:%d/onvif/%s", addr, port, path);
    return t;
}
} // namespace

int GetDeviceServiceCapabilities(struct soap *soap, struct tds__DeviceServiceCapabilities *c)
{
    drop_security(soap);
    auto *n = c->Network = alloc<tds__NetworkCapabilities>(soap);
    // Each group is optional: if its allocation fails it is left out, and the call still reports
    // success.
    if (n) {
        n->IPFilter = B(soap, false);
        n->ZeroConfiguration = B(soap, false);
        n->IPVersion6 = B(soap, false);
        n->DynDNS = B(soap, false);
        n->Dot11Configuration = B(soap, false);
        n->Dot1XConfigurations = I(soap, 0);
        n->HostnameFromDHCP = B(soap, false);
        n->NTP = I(soap, 0);
        n->DHCPv6 = B(soap, false);
    }
    auto *s = c->Security = alloc<tds__SecurityCapabilities>(soap);
    if (s) {
        // gSOAP writes a dot in an XML name as _x002e, so this member is TLS1.0.
        s->TLS1_x002e0 = B(soap, false);
        s->TLS1_x002e1 = B(soap, false);
        s->TLS1_x002e2 = B(soap, false);
        s->OnboardKeyGeneration = B(soap, false);
        s->AccessPolicyConfig = B(soap, false);
        s->DefaultAccessPolicy = B(soap, false);
        s->Dot1X = B(soap, false);
        s->RemoteUserHandling = B(soap, false);
        s->X_x002e509Token = B(soap, false);
        s->SAMLToken = B(soap, false);
        s->KerberosToken = B(soap, false);
        s->UsernameToken = B(soap, true);
        s->HttpDigest = B(soap, false);
        s->RELToken = B(soap, false);
        s->MaxUsers = I(soap, 32);
        s->MaxUserNameLength = I(soap, 32);
        s->MaxPasswordLength = I(soap, 16);
    }
    auto *y = c->System = alloc<tds__SystemCapabilities>(soap);
    if (y) {
        y->DiscoveryResolve = B(soap, false);
        y->DiscoveryBye = B(soap, true);
        y->RemoteDiscovery = B(soap, false);
        y->SystemBackup = B(soap, false);
        y->SystemLogging = B(soap, false);
        y->FirmwareUpgrade = B(soap, false);
        y->HttpFirmwareUpgrade = B(soap, false);
        y->HttpSystemBackup = B(soap, false);
        y->HttpSystemLogging = B(soap, false);
        y->HttpSupportInformation = B(soap, false);
        y->StorageConfiguration = B(soap, false);
        y->MaxStorageConfigurations = I(soap, 0);
        y->GeoLocationEntries = I(soap, 0);
    }
    return SOAP_OK;
}

int GetMediaServiceCapabilities(struct soap *soap, struct trt__Capabilities *c)
{
    drop_security(soap);
    c->SnapshotUri = B(soap, true);
    c->Rotation = B(soap, true);
    c->VideoSourceMode = B(soap, true);
    c->OSD = B(soap, false);
    c->TemporaryOSDText = B(soap, false);
    c->EXICompression = B(soap, false);
    // Ten matches the number of profile slots onvif_profile_index searches.
    if ((c->ProfileCapabilities = alloc<trt__ProfileCapabilities>(soap)))
        c->ProfileCapabilities->MaximumNumberOfProfiles = I(soap, 10);
    if (auto *s = c->StreamingCapabilities = alloc<trt__StreamingCapabilities>(soap)) {
        s->RTPMulticast = B(soap, false);
        s->RTP_USCORETCP = B(soap, true);
        s->RTP_USCORERTSP_USCORETCP = B(soap, true);
        s->NonAggregateControl = B(soap, false);
        s->NoRTSPStreaming = B(soap, false);
    }
    return SOAP_OK;
}

int GetMedia2ServiceCapabilities(struct soap *soap, struct tr2__Capabilities2 *c)
{
    TRACE_T("tr2_Capabilities : %x\n\n", unsigned(reinterpret_cast<uintptr_t>(c)));
    drop_security(soap);
    c->SnapshotUri = B(soap, true);
    c->Rotation = B(soap, false);
    c->VideoSourceMode = B(soap, true);
    c->OSD = B(soap, true);
    c->TemporaryOSDText = B(soap, true);
    c->Mask = B(soap, false);
    c->SourceMask = B(soap, false);
    if (auto *p = c->ProfileCapabilities = alloc<tr2__ProfileCapabilities>(soap)) {
        p->MaximumNumberOfProfiles = I(soap, 10);
        p->ConfigurationsSupported = soap_strdup(
            soap, "VideoSource VideoEncoder AudioSource AudioEncoder AudioOutput AudioDecoder Metadata Analytics PTZ");
    }
    if (auto *s = c->StreamingCapabilities = alloc<tr2__StreamingCapabilities>(soap)) {
        s->RTSPStreaming = B(soap, true);
        s->RTPMulticast = B(soap, true);
        s->RTP_USCORERTSP_USCORETCP = B(soap, true);
        s->NonAggregateControl = B(soap, false);
        s->AutoStartMulticast = B(soap, false);
    }
    return SOAP_OK;
}

int GetImagingServiceCapabilities(struct soap *soap, struct timg__Capabilities *c)
{
    drop_security(soap);
    c->ImageStabilization = B(soap, false);
    c->Presets = B(soap, false);
    return SOAP_OK;
}

int GetPtzServiceCapabilities(struct soap *soap, struct tptz__Capabilities *c)
{
    drop_security(soap);
    c->EFlip = B(soap, false);
    c->Reverse = B(soap, false);
    c->GetCompatibleConfigurations = B(soap, true);
    c->MoveStatus = B(soap, true);
    c->StatusPosition = B(soap, false);
    return SOAP_OK;
}

namespace {
void fill_event_caps(struct soap *soap, struct tev__Capabilities *c)
{
    c->WSSubscriptionPolicySupport = B(soap, true);
    c->WSPullPointSupport = B(soap, true);
    c->WSPausableSubscriptionManagerInterfaceSupport = B(soap, true);
    c->MaxNotificationProducers = I(soap, 8);
    c->MaxPullPoints = I(soap, 8);
    c->PersistentNotificationStorage = B(soap, false);
}
} // namespace

int GetEventServiceCapabilities(struct soap *soap, struct tev__Capabilities **out)
{
    auto *c = alloc<tev__Capabilities>(soap);
    if (!c)
        return SOAP_EOM;
    fill_event_caps(soap, c);
    *out = c;
    return SOAP_OK;
}

int GetAnalyticsServiceCapabilities(struct soap *soap, struct tan__Capabilities *c)
{
    drop_security(soap);
    c->RuleSupport = B(soap, true);
    c->AnalyticsModuleSupport = B(soap, true);
    c->CellBasedSceneDescriptionSupported = B(soap, false);
    c->RuleOptionsSupported = B(soap, false);
    c->AnalyticsModuleOptionsSupported = B(soap, false);
    return SOAP_OK;
}

int GetServices(struct soap *soap, bool include_capability, struct _tds__GetServicesResponse *resp)
{
    char addr[32] = {0};
    get_answer_ipaddr(soap, addr);
    drop_security(soap);
    // The two tables and the switch below share one index. A service added or moved must change in
    // all three, and in the count of 5.
    static const char *const kNs[5] = {"http://www.onvif.org/ver10/device/wsdl", "http://www.onvif.org/ver10/media/wsdl",
                                       "http://www.onvif.org/ver10/events/wsdl", "http://www.onvif.org/ver20/imaging/wsdl",
                                       "http://www.onvif.org/ver20/ptz/wsdl"};
    static const char *const kPath[5] = {"device_service", "Media", "Events", "Imaging", "PTZ"};
    auto *svc = static_cast<tds__Service *>(sdk_soap_malloc(soap, 5 * sizeof(tds__Service)));
    if (!svc)
        return SOAP_EOM;
    for (int i = 0; i < 5; ++i) {
        svc[i].Namespace = soap_strdup(soap, kNs[i]);
        svc[i].XAddr = xaddr(soap, 64, addr, kPath[i]);
        if ((svc[i].Version = alloc<tt__OnvifVersion>(soap))) {
            svc[i].Version->Major = 18;
            svc[i].Version->Minor = 6;
        }
        if (!include_capability)
            continue;
        auto *caps = svc[i].Capabilities = alloc<_tds__Service_Capabilities>(soap);
        // resp is filled only after the loop, so leaving here gives the caller no half-built list.
        if (!caps)
            return SOAP_EOM;
        switch (i) {
        case 0:
            if ((caps->tds__Capabilities = alloc<tds__DeviceServiceCapabilities>(soap)))
                GetDeviceServiceCapabilities(soap, caps->tds__Capabilities);
            break;
        case 1:
            if ((caps->trt__Capabilities = alloc<trt__Capabilities>(soap)))
                GetMediaServiceCapabilities(soap, caps->trt__Capabilities);
            break;
        case 2:
            if ((caps->tev__Capabilities = alloc<tev__Capabilities>(soap)))
                fill_event_caps(soap, caps->tev__Capabilities);
            break;
        case 3:
            if ((caps->timg__Capabilities = alloc<timg__Capabilities>(soap)))
                GetImagingServiceCapabilities(soap, caps->timg__Capabilities);
            break;
        case 4:
            if ((caps->tptz__Capabilities = alloc<tptz__Capabilities>(soap)))
                GetPtzServiceCapabilities(soap, caps->tptz__Capabilities);
            break;
        }
    }
    resp->__sizeService = 5;
    resp->Service = svc;
    return SOAP_OK;
}

int GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *req, struct tt__Capabilities **out)
{
    int cat = tt__CapabilityCategory__All;
    // Only the first requested category counts; further ones in the list are ignored.
    if (req && req->__sizeCategory > 0 && req->Category)
        cat = req->Category[0];
    char addr[32] = {0};
    get_answer_ipaddr(soap, addr);
    drop_security(soap);
    auto *caps = alloc<tt__Capabilities>(soap);
    if (!caps)
        return SOAP_EOM;
    // Asking for Analytics alone is a fault, whereas a request for all categories succeeds and
    // simply lacks that part.
    if (cat == tt__CapabilityCategory__Analytics) {
        TRACE_ENTRY();
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:NoSuchService",
                              "NO such configuration");
    }
    const bool all = cat == tt__CapabilityCategory__All;
    // The same pattern repeats for each category: a part is built when it or All was asked for,
    // and a failed allocation leaves it out without failing the call.
    if (all || cat == tt__CapabilityCategory__Media) {
        if (auto *m = caps->Media = alloc<tt__MediaCapabilities>(soap)) {
            m->XAddr = xaddr(soap, 256, addr, "Media");
            if (auto *s = m->StreamingCapabilities = alloc<tt__RealTimeStreamingCapabilities>(soap)) {
                s->RTPMulticast = B(soap, false);
                s->RTP_USCORETCP = B(soap, true);
                s->RTP_USCORERTSP_USCORETCP = B(soap, true);
            }
        }
    }
    if (all || cat == tt__CapabilityCategory__Device) {
        if (auto *d = caps->Device = alloc<tt__DeviceCapabilities>(soap)) {
            d->XAddr = xaddr(soap, 256, addr, "Device");
            if (auto *n = d->Network = alloc<tt__NetworkCapabilities>(soap)) {
                n->IPFilter = B(soap, false);
                n->ZeroConfiguration = B(soap, false);
                n->IPVersion6 = B(soap, false);
                n->DynDNS = B(soap, false);
                if ((n->Extension = alloc<tt__NetworkCapabilitiesExtension>(soap)))
                    n->Extension->Dot11Configuration = B(soap, false);
            }
            if (auto *y = d->System = alloc<tt__SystemCapabilities>(soap)) {
                y->DiscoveryBye = true;
                static const int kVersions[6][2] = {{16, 12}, {2, 60}, {2, 40}, {2, 20}, {2, 10}, {2, 0}};
                auto *v = static_cast<tt__OnvifVersion *>(sdk_soap_malloc(soap, 6 * sizeof(tt__OnvifVersion)));
                if (v) {
                    for (int i = 0; i < 6; ++i) {
                        v[i].Major = kVersions[i][0];
                        v[i].Minor = kVersions[i][1];
                    }
                    y->__sizeSupportedVersions = 6;
                    y->SupportedVersions = v;
                }
                if (auto *e = y->Extension = alloc<tt__SystemCapabilitiesExtension>(soap)) {
                    e->HttpFirmwareUpgrade = B(soap, false);
                    e->HttpSystemBackup = B(soap, false);
                    e->HttpSystemLogging = B(soap, false);
                    e->HttpSupportInformation = B(soap, false);
                }
            }
            if (auto *io = d->IO = alloc<tt__IOCapabilities>(soap)) {
                io->InputConnectors = I(soap, 1);
                io->RelayOutputs = I(soap, 1);
            }
            if (auto *s = d->Security = alloc<tt__SecurityCapabilities>(soap))
                s->Extension = alloc<tt__SecurityCapabilitiesExtension>(soap);
        }
    }
    if (all || cat == tt__CapabilityCategory__Imaging) {
        if ((caps->Imaging = alloc<tt__ImagingCapabilities>(soap)))
            caps->Imaging->XAddr = xaddr(soap, 256, addr, "Imaging");
    }
    if (all || cat == tt__CapabilityCategory__Events) {
        if (auto *e = caps->Events = alloc<tt__EventCapabilities>(soap)) {
            e->XAddr = xaddr(soap, 256, addr, "Events");
            e->WSSubscriptionPolicySupport = true;
            e->WSPullPointSupport = true;
            e->WSPausableSubscriptionManagerInterfaceSupport = true;
        }
    }
    if (all || cat == tt__CapabilityCategory__PTZ) {
        if ((caps->PTZ = alloc<tt__PTZCapabilities>(soap)))
            caps->PTZ->XAddr = xaddr(soap, 256, addr, "PTZ");
    }
    *out = caps;
    TRACE_ENTRY();
    return SOAP_OK;
}

int GetDevInfo(struct soap *soap, struct _tds__GetDeviceInformationResponse *resp)
{
    TRACE_ENTRY();
    // Login is checked before any device data is read; its non-zero code is returned unchanged.
    int r = wsse_verify(soap);
    if (r)
        return r;
    char *t[5];
    for (char *&p : t) {
        p = static_cast<char *>(sdk_soap_malloc(soap, 64));
        if (!p)
            return SOAP_EOM;
    }
    char slots[5][256] = {};
    CameraGetDeviceInfo(slots);
    for (int i = 0; i < 5; ++i) {
        size_t n = strnlen(slots[i], 63); // the 256-byte texts are cut to 63 characters
        memcpy(t[i], slots[i], n);
        t[i][n] = 0;
    }
    resp->Manufacturer = t[0];
    resp->Model = t[1];
    resp->FirmwareVersion = t[2];
    resp->SerialNumber = t[3];
    resp->HardwareId = t[4];
    return SOAP_OK;
}

// ---- cell motion layout: ActiveCells text <-> PackBits <-> cell bits <-> row words

int rle_unpack_row(unsigned char *out, const unsigned char *in, int out_len, int in_len)
{
    int w = 0, r = 0;
    while (in_len - r >= 2 && w < out_len) {
        // The header is signed: 0 to 127 announces that many plus one literal bytes, -1 to -127 a
        // byte repeated 1 - h times, and -128 is a filler. D0 FF 00 F0 reads as -48, so 49 times
        // FF, then one literal F0: 50 bytes.
        int h = int(int8_t(in[r++]));
        if (h == -128)
            continue;
        if (h >= 0) {
            int n = h + 1;
            if (in_len - r < n)
                break;
            // Too long a packet fills the row exactly and ends the work, so out is not written
            // past out_len.
            if (w + n > out_len) {
                memcpy(out + w, in + r, size_t(out_len - w));
                w = out_len;
                fprintf(stderr, "unpacked RLE data would overflow row (copy)\n");
                break;
            }
            memcpy(out + w, in + r, size_t(n));
            w += n;
            r += n;
        } else {
            int n = 1 - h;
            unsigned char b = in[r++];
            if (w + n > out_len) {
                memset(out + w, b, size_t(out_len - w));
                w = out_len;
                fprintf(stderr, "unpacked RLE data would overflow row (run)\n");
                break;
            }
            memset(out + w, b, size_t(n));
            w += n;
        }
    }
    // The rest of the row keeps what it held; getdecells depends on its caller having zeroed it.
    if (w < out_len)
        fprintf(stderr, "not enough RLE data for row\n");
    return w;
}

int rle_pack(const unsigned char *data, unsigned char *out, int n)
{
    // A repeat packet costs two bytes, so only three equal bytes or more are worth one; pairs stay
    // inside literals.
    auto run_at = [&](int i) { return n - i >= 3 && data[i] == data[i + 1] && data[i] == data[i + 2]; };
    int i = 0, o = 0;
    while (i < n) {
        if (run_at(i)) {
            int len = 1;
            while (i + len < n && len < 128 && data[i + len] == data[i])
                ++len;
            // 50 equal bytes give 1 - 50 = -49, stored as 0xCF.
            out[o++] = static_cast<unsigned char>(1 - len);
            out[o++] = data[i];
            i += len;
        } else {
            int start = i, len = 0;
            // The first pass is certain because run_at(i) was just false, so each literal packet
            // takes at least one byte and the outer loop advances.
            while (i < n && len < 128 && !run_at(i)) {
                ++i;
                ++len;
            }
            out[o++] = static_cast<unsigned char>(len - 1);
            memcpy(out + o, data + start, size_t(len));
            o += len;
        }
    }
    return o;
}

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64_value(char c)
{
    // strchr also finds the terminator, so a zero character would otherwise yield 64.
    const char *p = c ? strchr(kB64, c) : nullptr;
    return p ? int(p - kB64) : 0; // outside the alphabet: read as 0
}
} // namespace

void cell_base64_encode(const unsigned char *data, char *out, int n)
{
    int o = 0;
    for (int i = 0; i < n; i += 3) {
        // Three bytes form a 24-bit group that is written as four 6-bit digits, with = for missing
        // bytes. CF 00 becomes 0xCF0000 and so zwA=. out needs four characters for each started
        // group and one for the terminator.
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < n)
            v |= data[i + 2];
        out[o++] = kB64[(v >> 18) & 63];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kB64[v & 63] : '=';
    }
    out[o] = 0;
}

void cell_base64_decode(const char *text, unsigned char *out, int capacity, int *count)
{
    int o = 0;
    size_t len = strlen(text);
    for (size_t i = 0; i < len && text[i] != '='; i += 4) {
        int k = 0;
        uint32_t v = 0;
        for (; k < 4 && i + k < len && text[i + k] != '='; ++k)
            v |= uint32_t(b64_value(text[i + k])) << (18 - 6 * k);
        // Four digits carry three bytes, three carry two and two carry one; a single digit holds
        // only 6 bits and yields nothing. zwA= stops at k = 3 and gives CF 00.
        int bytes = k == 4 ? 3 : (k >= 2 ? k - 1 : 0);
        for (int b = 0; b < bytes && o < capacity; ++b)
            out[o++] = static_cast<unsigned char>(v >> (16 - 8 * b));
        if (k < 4)
            break;
    }
    *count = o;
}

// The way from ActiveCells text to cell bits: base64 first, then run-length packets into at most
// 50 bytes. out50 must come zeroed, since short input leaves the tail untouched and still returns
// 0. Only a null text gives 99.
int getdecells(const char *text, unsigned char *out50)
{
    TRACE_ENTRY();
    if (!text)
        return 99;
    unsigned char buf[2048] = {0};
    int n = 0;
    cell_base64_decode(text, buf, sizeof buf, &n);
    rle_unpack_row(out50, buf, ONVIF_CELL_BYTES, n);
    return 0;
}

int getencells(const unsigned char *in50, char *out_text)
{
    unsigned char buf[2048] = {0};
    // The packed form's own length: a length guessed from its last non-zero byte among the
    // first 51 would cut the cells of a layout whose packed form is longer and add a byte to
    // others. Every cell active packs to D0 FF 00 F0, none to CF 00.
    int len = rle_pack(in50, buf, ONVIF_CELL_BYTES);
    if (len <= 0)
        return 0;
    cell_base64_encode(buf, out_text, len);
    return 0;
}

void cell_bits_to_rows(const unsigned char *stream, int n, uint64_t *rows, int row_capacity, int *last_row)
{
    int row = 0, col = 0;
    if (row_capacity > 0)
        rows[0] = 0;
    // Bits are taken from the top of each byte, row after row, and column c lands in bit c of its
    // row word. Row 0 begins at 0x80 of byte 0; row 1 begins at stream bit 22, which is 0x02 of
    // byte 2.
    for (int i = 0; i < 8 * n; ++i) {
        if (col > ONVIF_CELL_COLUMNS - 1) {
            ++row;
            col = 0;
            if (row < row_capacity)
                rows[row] = 0;
        }
        int bit = (stream[i / 8] >> (7 - i % 8)) & 1;
        // Bits beyond the caller's rows (the 4 padding bits of a 50-byte stream) are dropped.
        if (row < row_capacity)
            rows[row] += uint64_t(bit) << col;
        ++col;
    }
    // Counts rows beyond the capacity too: 50 bytes are 400 bits, and bit 399 lies in row 18.
    if (last_row)
        *last_row = row;
}

void cell_rows_to_bits(uint64_t *rows, int size, unsigned char *out50, int *count)
{
    int nrows = size / 8;
    if (nrows > ONVIF_CELL_ROWS)
        nrows = ONVIF_CELL_ROWS;
    // The loop below only sets bits, so the buffer has to start empty.
    memset(out50, 0, ONVIF_CELL_BYTES);
    int bitpos = 0;
    for (int r = 0; r < nrows; ++r) {
        // Bits above column 21 are cleared in the caller's own array, not in a copy.
        rows[r] &= (uint64_t(1) << ONVIF_CELL_COLUMNS) - 1;
        for (int c = 0; c < ONVIF_CELL_COLUMNS; ++c, ++bitpos)
            if ((rows[r] >> c) & 1)
                out50[bitpos / 8] |= static_cast<unsigned char>(0x80 >> (bitpos % 8));
    }
    *count = ONVIF_CELL_BYTES;
}

// ---- xs:duration

void seconds_to_duration(char *out, int s)
{
    // Parts that are 0 are left out, though 0 seconds still gives PT0S.
    if (s < 60) {
        sprintf(out, "PT%dS", s);
    } else if (s < 3600) {
        if (s % 60 == 0)
            sprintf(out, "PT%dM", s / 60);
        else
            sprintf(out, "PT%dM%dS", s / 60, s % 60);
    } else if (s <= 82799) {
        // 3725 splits into 1 hour, 2 minutes and 5 seconds and gives PT1H2M5S; 3600 gives PT1H.
        int h = s / 3600, m = s % 3600 / 60, r = s % 60;
        if (m == 0 && r == 0)
            sprintf(out, "PT%dH", h);
        else if (r == 0)
            sprintf(out, "PT%dH%dM", h, m);
        else if (m == 0)
            sprintf(out, "PT%dH%dS", h, r);
        else
            sprintf(out, "PT%dH%dM%dS", h, m, r);
    }
}

int duration_to_seconds(const char *text)
{
    if (!text)
        return -1;
    size_t len = strlen(text);
    // Only a single unit is accepted: PT90S is 90 and PT2M is 120, but PT1M30S is refused at its
    // M, which is not a digit. The text has to be longer than the bare PT.
    if (len <= 2 || strncmp(text, "PT", 2) != 0)
        return -1;
    int unit;
    switch (text[len - 1]) {
    case 'S': unit = 1; break;
    case 'M': unit = 60; break;
    case 'H': unit = 3600; break;
    default: return -1;
    }
    long long v = 0;
    for (size_t i = 2; i + 1 < len; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so v stays small enough for the next multiplication and cannot
        // overflow however long the text is.
        if (v * unit > 0x7FFFFFFF)
            return -1; // would not fit the int result
    }
    return int(v * unit);
}

// ---- interface queries and network setters of the device layer

char g_new_ipaddr[16];
int32_t g_gateway_set_flag;
int32_t g_device_layer_inited;

namespace {
// Keeps net_get_dns from reading the resolver file while net_set_dns rewrites it.
std::mutex g_resolv_mutex;
}

int net_get_hwaddr(const char *name, unsigned char *out6)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket error");
        return -1;
    }
    struct ifreq ifr {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        perror("net_get_hwaddr: ioctl SIOCGIFHWADDR");
        close(fd);
        return -1;
    }
    close(fd);
    memcpy(out6, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int CameraGetMacAddr(const char *name, char *out)
{
    if (!name || !out)
        return -1;
    unsigned char m[6] = {0};
    // The result is dropped; on failure the address prints as six zero bytes. out needs 18 bytes.
    net_get_hwaddr(name, m);
    sprintf(out, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

// Parses one row of /proc/net/route, where the destination, gateway and flags are hexadecimal.
// Returns 0 only for a row of the named interface that is up and leads through a gateway.
int net_search_gateway(const char *name, const char *line, unsigned long *out)
{
    char iface[64] = {0};
    unsigned long dest = 0, gw = 0;
    unsigned flags = 0;
    if (sscanf(line, "%63s\t%08lX\t%08lX\t%8X\t", iface, &dest, &gw, &flags) != 4)
        return -1;
    if (strncasecmp(iface, name, strlen(name)) != 0) {
        fprintf(stderr, "iface = %s,  ifname = %s\n", iface, name);
        return -1;
    }
    if ((flags & 0x1) && (flags & 0x2)) { // RTF_UP and RTF_GATEWAY
        *out = gw;
        return 0;
    }
    return -1;
}

int net_get_gateway(const char *name, char *out)
{
    if (!name || !out)
        return -1;
    FILE *f = fopen("/proc/net/route", "r");
    if (!f)
        return -1;
    char line[131];
    int r = -1;
    // The first line holds the column titles and is thrown away.
    if (fgets(line, sizeof line, f)) {
        while (fgets(line, sizeof line, f)) {
            unsigned long gw = 0;
            if (net_search_gateway(name, line, &gw) == 0) {
                // The lowest byte of the word is the first octet: 0x0101A8C0 begins with 0xC0, so
                // 192, then 168, 1 and 1.
                sprintf(out, "%d.%d.%d.%d", int(gw & 0xFF), int((gw >> 8) & 0xFF), int((gw >> 16) & 0xFF),
                        int((gw >> 24) & 0xFF));
                r = 0;
                break;
            }
        }
    }
    fclose(f);
    return r;
}

int CameraGetGateway(const char *name, char *out)
{
    TRACE_T("%s %d: \n\n", __func__, __LINE__);
    if (!name || !out)
        return -1;
    net_get_gateway(name, out);
    TRACE_T("Leave\n\n");
    return 0;
}

int net_get_ifaddr(char *out, const char *name)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct ifreq ifr {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    int r = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (r < 0)
        return -1;
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
    // An interface whose address is 0 counts as having none, so net_get_active_ifaddr moves on to
    // the next name.
    if (sin->sin_addr.s_addr == 0)
        return -1;
    inet_ntop(AF_INET, &sin->sin_addr, out, 16);
    return 0;
}

int net_get_active_ifaddr(char *out, char *name_out)
{
    // The order is the preference: the first interface with an address wins, and eth0 is asked
    // last.
    for (const char *n : {"ppp0", "ra0", "rausb0", "eth0"}) {
        if (net_get_ifaddr(out, n) == 0) {
            if (name_out)
                strcpy(name_out, n);
            return 0;
        }
    }
    return -1;
}

void net_get_dns(char *out)
{
    std::lock_guard<std::mutex> lk(g_resolv_mutex);
    FILE *f = fopen(krv_path("/etc/resolv.conf").c_str(), "r");
    if (!f)
        return;
    char addr[64] = {0};
    // Only a file that begins with a nameserver entry yields an address; otherwise out keeps what
    // it held. out must hold 64 bytes.
    if (fscanf(f, "nameserver %63s\n", addr) == 1)
        snprintf(out, 64, "%s", addr);
    fclose(f);
}

int CameraGetDNS(const char *, char *out)
{
    if (!out)
        return -1;
    net_get_dns(out);
    return 0;
}

int CameraGetHttpPort(uint16_t *out)
{
    if (!out)
        return -1;
    *out = 80;
    return 0;
}

// Only a plain IPv4 or IPv6 address reaches the resolver file: a client's text with a line
// break or anything after the address would add resolver options of its own.
int net_set_dns(const char *addr)
{
    unsigned char tmp[16];
    if (!addr || (inet_pton(AF_INET, addr, tmp) != 1 && inet_pton(AF_INET6, addr, tmp) != 1)) {
        TRACE_T("dns address refused\n\n");
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_resolv_mutex);
    FILE *f = fopen(krv_path("/etc/resolv.conf").c_str(), "w");
    if (!f)
        return -1;
    fprintf(f, "nameserver %s\n", addr);
    fclose(f);
    TRACE_T("dns=%s\n\n", addr);
    return 0;
}

int CameraSetDhcpStatue(const camera_dhcp_param_t *p)
{
    TRACE_ENTRY();
    // The start scripts read dhcp as 0 or 1 only.
    if (!p || (p->s32Dhcp != 0 && p->s32Dhcp != 1))
        return -1;
    if (p->s32Dhcp == 1) {
        TRACE_T("######dhcp==1\n\n");
        return update_conf("/data/net.conf", "dhcp=0", "dhcp=1") < 0 ? -1 : 0;
    }
    TRACE_T("######dhcp==0\n\n");
    return update_conf("/data/net.conf", "dhcp=1", "dhcp=0") < 0 ? -1 : 0;
}

namespace {
// A net.conf line takes a dotted IPv4 address only: a client's text with a line break would
// add settings of its own to the file read at the next start.
bool plain_ipv4(const char *t)
{
    struct in_addr a;
    return inet_pton(AF_INET, t, &a) == 1;
}
} // namespace

int CameraSetIPAddr(const camera_ip_param_t *p)
{
    if (!p || !plain_ipv4(p->aszIpAddr))
        return -1;
    TRACE_T("#########ipaddr change\n\n");
    char item[32];
    // 7 characters of key and at most 24 of address, plus the terminator, fill the 32 bytes
    // exactly.
    snprintf(item, sizeof item, "ipaddr=%.24s", p->aszIpAddr);
    TRACE_T("#########new_item:%s\n\n", item);
    if (update_conf("/data/net.conf", "ipaddr=", item) < 0)
        return -1;
    snprintf(g_new_ipaddr, sizeof g_new_ipaddr, "%.15s", p->aszIpAddr);
    return 0;
}

int CameraSetGateway(const camera_ip_param_t *p)
{
    TRACE_ENTRY();
    if (!p || !plain_ipv4(p->aszIpAddr))
        return -1;
    char item[32];
    snprintf(item, sizeof item, "gateway=%.23s", p->aszIpAddr);
    TRACE_T("#########new_item:%s\n\n", item);
    TRACE_T("#########gateway\n\n");
    TRACE_T("#########new_item:%s\n\n", item);
    if (update_conf("/data/net.conf", "gateway=", item) < 0)
        return -1;
    g_gateway_set_flag = 1;
    return 0;
}

int CameraGetUserParam(camera_user_param_t *out)
{
    if (!out)
        return -1;
    memset(out, 0, sizeof *out);
    TRACE_T("===ONVIF_DEVMANAGE_MAX_USER_NUM:%d\n", ONVIF_DEVMANAGE_MAX_USER_NUM);
    int n = 0;
    for (int i = 0; i < ONVIF_DEVMANAGE_MAX_USER_NUM; ++i) {
        const onvif_user_t &u = g_stUsers.stUser[i];
        // Unused slots are skipped and the rest move up, so an index in out need not equal the
        // slot in g_stUsers.
        if (!u.aszUsername[0])
            continue;
        snprintf(out->stUser[n].aszUsername, 32, "%.31s", u.aszUsername);
        snprintf(out->stUser[n].aszPassword, 32, "%.31s", u.aszPassword);
        out->stUser[n].s32UserLevel = u.s32UserLevel;
        TRACE_T("%d  username: %s\n", i, u.aszUsername);
        ++n;
    }
    out->s32Count = n;
    g_stUsers.s32__sizeUser = n;
    return 0;
}

int CameraDeviceInit()
{
    TRACE_T("%s %d: \n\n", __func__, __LINE__);
    if (g_device_layer_inited == 1)
        return -2;
    g_device_layer_inited = 1;
    return 0;
}

void CameraDeviceMutexDestroy() {}

// ---- stream and snapshot URIs

#include "onvif_file_mng.h"

int onvif_profile_index(const char *token)
{
    if (!token)
        return -1;
    for (int i = 0; i < 10; ++i) {
        const char *t = g_OnvifSysInfo.profile[i].token;
        // Unused slots have an empty token; without the first test an empty request token would
        // match one of them.
        if (t[0] && strcasecmp(t, token) == 0)
            return i;
    }
    return -1;
}

namespace {
int no_profile(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                          "The requested ProfileToken does not exist. ");
}

// The exact opposite of the test in get_answer_ipaddr, so both agree on who is outside.
bool client_outside(struct soap *soap)
{
    uint32_t ip = soap->ip;
    return !client_in_device_subnet(soap->host) && (ip >> 24) != 10 && (ip >> 16) != 0xC0A8 &&
           (ip >> 20) != 0xAC1 && !strchr(soap->host, ':');
}
} // namespace

int Tr2GetStreamUri(struct soap *soap, struct _tr2__GetStreamUri *req, char **uri)
{
    TRACE_ENTRY();
    if (!soap || !req || !uri)
        return -1;
    int port = Onvif_GetServerPort();
    int n = onvif_profile_index(req->ProfileToken);
    if (n < 0)
        return no_profile(soap);
    char *out = static_cast<char *>(sdk_soap_malloc(soap, 256));
    if (!out)
        return SOAP_EOM;
    *uri = out;
    // The profile number and the encoder number can differ: the outside URI carries n, while
    // CameraGetStreamUri takes the encoder.
    const int encoder = g_OnvifSysInfo.profile[n].video_encoder;
    if (client_outside(soap)) {
        char addr[32] = {0};
        get_public_ipaddr(addr);
        bool known;
        {
            // get_public_ipaddr returns 0 whether addr is the learned address or the device's own,
            // so the stored text itself has to be checked.
            std::lock_guard<std::mutex> lk(g_public_mutex);
            known = g_public_ipaddr[0] != 0;
        }
        // Until a lookup has stored an address, an outside client gets the URI from
        // CameraGetStreamUri. Port 554 is the RTSP default and is left out of the text.
        if (!known)
            CameraGetStreamUri(encoder, out);
        else if (port == 554)
            snprintf(out, 256, "rtsp://%s/%d", addr, n);
        else
            snprintf(out, 256, "rtsp://%s:%d/%d", addr, port, n);
        return SOAP_OK;
    }
    char eth0[16] = {0};
    get_eth0_ip(eth0);
    const char *p = req->Protocol ? req->Protocol : "";
    // The first matching group wins and letter case matters: RtspOverHttp does not contain RTSP
    // and so reaches the last branch. A missing protocol matches nothing, and the text stays
    // empty.
    if (strstr(p, "RtspUnicast") || strstr(p, "RTSP") || strstr(p, "UDP") || strstr(p, "TCP"))
        CameraGetStreamUri(encoder, out);
    else if (strstr(p, "RtspMulticast")) {
        // Multicast URIs exist for the first two profiles only; profile 0 is announced as
        // multicast1.
        if (n == 0 || n == 1)
            snprintf(out, 256, "rtsp://%s:%d/multicast%d", eth0, g_rtsp_port, n + 1);
    } else if (strstr(p, "RtspOverHttp") || strstr(p, "HTTP"))
        snprintf(out, 256, "http://%s:%d", eth0, port);
    return SOAP_OK;
}

int Tr2GetSnapshotUri(struct soap *soap, const char *token, char **uri)
{
    TRACE_ENTRY();
    if (!soap || !uri)
        return -1;
    char eth0[16] = {0};
    get_eth0_ip(eth0);
    // The token only has to name a profile; the URI is the same for every one of them.
    if (onvif_profile_index(token) < 0)
        return no_profile(soap);
    char *out = static_cast<char *>(sdk_soap_malloc(soap, 256));
    if (!out)
        return SOAP_EOM;
    snprintf(out, 256, "http://%s/%s", eth0, "snapshot.jpg");
    *uri = out;
    return SOAP_OK;
}

int GetSnapshotUri(struct soap *soap, const char *token, struct tt__MediaUri **out)
{
    TRACE_ENTRY();
    if (!soap || !out)
        return -1;
    char eth0[16] = {0};
    get_eth0_ip(eth0);
    if (onvif_profile_index(token) < 0)
        return no_profile(soap);
    auto *m = alloc<tt__MediaUri>(soap);
    char *u = static_cast<char *>(sdk_soap_malloc(soap, 256));
    if (!m || !u)
        return SOAP_EOM;
    snprintf(u, 256, "http://%s/%s", eth0, "snapshot.jpg");
    m->Uri = u;
    m->Timeout = soap_strdup(soap, "PT0S");
    *out = m;
    sendSnapshotcmd(); // a failed send is not the client's concern
    return SOAP_OK;
}

// Multicast streams are set up by RTSP: the request only checks the profile, nothing starts.
int StartMulticastStreaming(struct soap *soap, const char *token)
{
    TRACE_ENTRY();
    if (!soap)
        return -1;
    if (onvif_profile_index(token) < 0)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgs", "ter:NoProfile ",
                              "The requested profile token ProfileToken does not exist. ");
    return SOAP_OK;
}

// Every video source configuration guarantees three encoder instances, with no per-codec limit.
int GetVideoEncoderInstances(struct soap *soap, const char *token, struct tr2__EncoderInstanceInfo **info)
{
    TRACE_ENTRY();
    if (!soap || !token || !info)
        return -1;
    // The zeroed block leaves every other member null or 0, which is how the missing per-codec
    // limits are expressed.
    auto *i = alloc<tr2__EncoderInstanceInfo>(soap);
    if (!i)
        return SOAP_EOM;
    i->Total = 3;
    *info = i;
    return SOAP_OK;
}

// The media service's count of guaranteed encoder instances: two, with no per-codec numbers.
int GetGuaranteedNumberOfVideoEncoderInstances(struct soap *soap, const char *token, int *total)
{
    TRACE_ENTRY();
    if (!soap || !token || !total)
        return -1;
    *total = 2;
    return SOAP_OK;
}
