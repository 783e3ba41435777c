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

void *sdk_soap_malloc(struct soap *soap, size_t size)
{
    void *p = soap_malloc(soap, size);
    if (!p) {
        TRACE_T("soap_malloc %zu failed\n\n", size);
        return nullptr;
    }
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
    return (h | (h - 1)) == 0xFFFFFFFFu;
}

int ip_mask_valid(uint32_t a, uint32_t m)
{
    if (!ip_addr_valid(a) || !netmask_valid(m))
        return 0;
    uint32_t ha = ntohl(a);
    uint32_t s = ntohl(m);
    unsigned f = ha >> 24;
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
    uint32_t host = ha & ~ntohl(m);
    if (host == 0 || host == ~ntohl(m))
        return 0;
    if (int32_t(s) > 0) {
        uint32_t sub = ha & s;
        if (sub == 0 || sub == s)
            return 0;
    }
    return 1;
}

int ip_same_subnet(uint32_t a, uint32_t b, uint32_t m)
{
    return ip_mask_valid(a, m) == 1 && ip_mask_valid(b, m) == 1 && (a & m) == (b & m);
}

int ip_str_same_subnet(const char *a, const char *b, const char *m)
{
    struct in_addr ia, ib, im;
    if (!a || !b || !m || inet_pton(AF_INET, a, &ia) != 1 || inet_pton(AF_INET, b, &ib) != 1 ||
        inet_pton(AF_INET, m, &im) != 1)
        return 0;
    return ip_same_subnet(ia.s_addr, ib.s_addr, im.s_addr);
}

// ---- interface queries

namespace {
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
std::mutex g_public_mutex;
char g_public_ipaddr[16];
std::string g_public_host;
bool g_public_host_set = false;

// The service asked unless the options file names another; none in simulation.
std::string &public_host_locked()
{
    if (!g_public_host_set) {
        g_public_host = krv_simulation() ? "" : "checkip.dyndns.org";
        g_public_host_set = true;
    }
    return g_public_host;
}
std::atomic<bool> g_lookup_running{false};

void public_ip_thread(std::string host)
{
    struct addrinfo hints {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int e = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (e != 0 || !res) {
        fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(e));
        g_lookup_running = false;
        return;
    }
    struct sockaddr_in sa {};
    memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin_port = htons(80);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket()");
        g_lookup_running = false;
        return;
    }
    if (connect_with_timeout(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa, 3) != 0) {
        close(fd);
        perror("connect():");
        g_lookup_running = false;
        return;
    }
    std::string req = "GET http://" + host + "/ HTTP/1.0\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        perror("send():");
        g_lookup_running = false;
        return;
    }
    char *buf = static_cast<char *>(calloc(1, 4096));
    if (buf) {
        int n = GetMessageFromServer(fd, buf, 4095);
        if (n > 0)
            public_ip_parse_reply(buf);
        free(buf);
    }
    close(fd);
    g_lookup_running = false;
}
} // namespace

void onvif_set_public_ip_host(const char *host)
{
    std::lock_guard<std::mutex> lk(g_public_mutex);
    g_public_host = host ? host : "";
    g_public_host_set = true;
}

const char *onvif_public_ip_host()
{
    std::lock_guard<std::mutex> lk(g_public_mutex);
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
            g_lookup_running = false;
        }
    }
    {
        std::lock_guard<std::mutex> lk(g_public_mutex);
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

int GetMessageFromServer(int fd, char *buf, int size)
{
    int total = 0;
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
        if (n > 0 && strstr(buf, "\r\n\r\n")) {
            total += int(n);
            buf[total] = 0;
            return total;
        }
        total += int(n);
    }
    return -1;
}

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
