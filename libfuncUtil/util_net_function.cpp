/*
 * Reads and changes the host's IPv4 settings through interface and route ioctls, the kernel's
 * route table and the resolver file, and resolves host names. Callers reach the functions through
 * the table at the end. Address, mask, flag and gateway changes pass a namespace check before they
 * touch the kernel. Gateway reads and removal share one scan of the route table, whose path is
 * module state that can be redirected. Numeric addresses stay in network byte order throughout,
 * and results are 0 for success and mostly -1 for failure.
 */
#include "util_net_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Func_net_set_dns writes this as the second name server. The 16 bytes hold the longest dotted
// address, 15 characters, and its terminator.
char util_net_default_dns[16] = "8.8.8.8";

// The resolver file is a device path (mapped under the device root in simulation); the
// route table is the kernel's own, per network namespace.
static const char util_net_resolv_path[128] = "/etc/resolv.conf";
static const char util_net_route_default[128] = "/proc/net/route";
static char util_net_route_path[128] = "/proc/net/route";

// Redirects every later route table scan; null goes back to the default path. Only reading is
// affected, since routes are added and deleted by ioctl.
void util_net_set_route_path(const char *path)
{
    snprintf(util_net_route_path, sizeof util_net_route_path, "%s", path ? path : util_net_route_default);
}

// In simulation nothing may change the interfaces or routes of the host's own namespace.
static bool net_change_refused(const char *who)
{
    // Outside simulation nothing is refused; in simulation only a private network namespace lets a
    // change through.
    if (krv_simulation() && !krv_in_private_netns()) {
        DBG_ERR("%s: refused outside a private network namespace\n", who);
        return true;
    }
    return false;
}

static void net_ifreq_init(struct ifreq *ifr, const char *ifName)
{
    memset(ifr, 0, sizeof *ifr);
    // At most 15 characters are copied into the 16-byte name, so the zeroed last byte stays as
    // terminator and a longer name is cut.
    strncpy(ifr->ifr_name, ifName, IFNAMSIZ - 1);
}

// An AF_INET socket address (port 0) carrying `addr`.
static void net_fill_addr(struct sockaddr *sa, uint32_t addr)
{
    // `addr` must already be in network byte order, as it is stored without conversion.
    struct sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = 0;
    in.sin_addr.s_addr = addr;
    memcpy(sa, &in, sizeof in);
}

// One interface request on a socket of its own. The texts name the failing step.
static int32_t net_ifreq_call(const char *ifName, unsigned long req, struct ifreq *ifr, const char *sockText,
                              const char *ioctlText)
{
    if (!ifName)
        return -1;
    net_ifreq_init(ifr, ifName);
    // The datagram socket is only a handle for the ioctl; no packet is sent.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DBG_ERR("%s\n", sockText);
        return -1;
    }
    int r = ioctl(fd, req, ifr);
    // The ioctl result is kept in `r` so that the socket is closed on success and failure alike.
    close(fd);
    if (r < 0) {
        DBG_ERR("%s\n", ioctlText);
        return -1;
    }
    return 0;
}

static int32_t net_addr_str(const struct sockaddr *sa, char *buf, int32_t size)
{
    const struct sockaddr_in *in = (const struct sockaddr_in *)sa;
    // inet_ntop fails when the text and its terminator do not fit `size`; 16 bytes are enough for
    // any IPv4 address.
    return inet_ntop(AF_INET, &in->sin_addr, buf, (socklen_t)size) ? 0 : -1;
}

static int32_t Func_net_get_ifaddr_str(const char *ifName, char *buf, int32_t size)
{
    struct ifreq ifr;
    // The buffer is checked first, so a bad one returns -1 before any socket is opened.
    if (!buf || size <= 0 ||
        net_ifreq_call(ifName, SIOCGIFADDR, &ifr, "Func_net_get_ifaddr_str socket", "Func_net_get_ifaddr_str ioctl"))
        return -1;
    return net_addr_str(&ifr.ifr_addr, buf, size);
}

static int32_t Func_net_get_netmask(const char *ifName, char *buf, int32_t size)
{
    struct ifreq ifr;
    if (!buf || size <= 0 ||
        net_ifreq_call(ifName, SIOCGIFNETMASK, &ifr, "Func_net_get_netmask socket", "Func_net_get_netmask ioctl"))
        return -1;
    return net_addr_str(&ifr.ifr_netmask, buf, size);
}

static int32_t Func_net_get_ip(int32_t sock, const char *ifName, uint32_t *ip)
{
    if (!ifName || !ip)
        return -1;
    struct ifreq ifr;
    net_ifreq_init(&ifr, ifName);
    if (ioctl(sock, SIOCGIFADDR, &ifr) < 0) {
        DBG_ERR("Func_net_get_ip: ioctl SIOCGIFADDR\n");
        *ip = 0xFFFFFFFF;
        return -1;
    }
    *ip = ((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr.s_addr;
    return 0;
}

static int32_t Func_net_get_hwaddr(const char *ifName, uint8_t *mac)
{
    struct ifreq ifr;
    if (!mac || net_ifreq_call(ifName, SIOCGIFHWADDR, &ifr, "Func_net_get_hwaddr socket error",
                               "Func_net_get_hwaddr: ioctl SIOCGIFHWADDR"))
        return -1;
    // `mac` must have room for the 6 bytes of an Ethernet address.
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

// The 16-bit flag word, sign-extended: a set bit 15 reads negative.
static int32_t Func_net_get_flag(const char *ifName)
{
    struct ifreq ifr;
    if (net_ifreq_call(ifName, SIOCGIFFLAGS, &ifr, "Func_net_get_flag socket error",
                       "Func_net_get_flag: ioctl SIOCGIFFLAGS"))
        return -1;
    return (int32_t)(int16_t)ifr.ifr_flags;
}

// Reads the flags, sets or clears `bits`, writes them back.
static int32_t net_change_flag(const char *who, const char *ifName, int16_t bits, bool set)
{
    if (!ifName || net_change_refused(who))
        return -1;
    struct ifreq ifr;
    net_ifreq_init(&ifr, ifName);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DBG_ERR("%s socket error\n", who);
        return -1;
    }
    // Stays -1 until the write succeeds, so both failures and the success share one close.
    int32_t ret = -1;
    // SIOCSIFFLAGS replaces the whole flag word, so the current one is read first to preserve the
    // other bits.
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        DBG_ERR("%s: ioctl SIOCGIFFLAGS.\n", who);
    } else {
        // With IFF_UP 0x1 and IFF_RUNNING 0x40, setting both turns 0x1002 into 0x1043; clearing
        // IFF_UP then gives 0x1042.
        ifr.ifr_flags = set ? (int16_t)(ifr.ifr_flags | bits) : (int16_t)(ifr.ifr_flags & ~bits);
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0)
            DBG_ERR("%s: ioctl SIOCSIFFLAGS\n", who);
        else
            ret = 0;
    }
    close(fd);
    return ret;
}

static int32_t net_set_flag(const char *ifName, int16_t bits)
{
    return net_change_flag("net_set_flag", ifName, bits, true);
}

static int32_t net_clr_flag(const char *ifName, int16_t bits)
{
    return net_change_flag("net_clr_flag", ifName, bits, false);
}

static int32_t Func_net_set_up(const char *ifName)
{
    return net_set_flag(ifName, IFF_UP | IFF_RUNNING);
}

static int32_t Func_net_set_down(const char *ifName)
{
    // Only IFF_UP is cleared; IFF_RUNNING is written back as it was read.
    return net_clr_flag(ifName, IFF_UP);
}

// Address and netmask setters: one interface request carrying an address.
static int32_t net_set_if_addr(const char *who, const char *ifName, unsigned long req, uint32_t addr)
{
    if (!ifName || net_change_refused(who))
        return -1;
    struct ifreq ifr;
    net_ifreq_init(&ifr, ifName);
    // The request type picks the member to fill; anything but SIOCSIFNETMASK goes into the
    // address.
    net_fill_addr(req == SIOCSIFNETMASK ? &ifr.ifr_netmask : &ifr.ifr_addr, addr);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DBG_ERR("%s socket error\n", who);
        return -1;
    }
    int r = ioctl(fd, req, &ifr);
    close(fd);
    if (r < 0) {
        DBG_ERR("%s: ioctl %s\n", who, req == SIOCSIFNETMASK ? "SIOCSIFNETMASK" : "SIOCSIFADDR");
        return -1;
    }
    return 0;
}

static int32_t Func_net_set_ifaddr(const char *ifName, uint32_t addr)
{
    return net_set_if_addr("Func_net_set_ifaddr", ifName, SIOCSIFADDR, addr);
}

static int32_t Func_net_set_netmask(const char *ifName, uint32_t mask)
{
    return net_set_if_addr("Func_net_set_netmask", ifName, SIOCSIFNETMASK, mask);
}

// A default route (0.0.0.0/0) via `gateway`, no device, no metric, added or deleted.
static int32_t net_route_gateway(const char *who, unsigned long req, uint32_t gateway)
{
    // Does not check the namespace itself; Func_net_set_gateway and Func_net_clean_gateway do so
    // before they get here.
    struct rtentry rt;
    // Zeroing leaves the device pointer null and the metric 0, so the kernel picks the interface
    // from the gateway address.
    memset(&rt, 0, sizeof rt);
    net_fill_addr(&rt.rt_dst, 0);
    net_fill_addr(&rt.rt_genmask, 0);
    net_fill_addr(&rt.rt_gateway, gateway);
    // RTF_GATEWAY makes the kernel take the route's next hop from rt_gateway.
    rt.rt_flags = RTF_UP | RTF_GATEWAY;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DBG_ERR("%s socket error\n", who);
        return -1;
    }
    int r = ioctl(fd, req, &rt);
    close(fd);
    if (r < 0) {
        DBG_ERR("%s: ioctl %s\n", who, req == SIOCADDRT ? "SIOCADDRT" : "SIOCDELRT");
        return -1;
    }
    return 0;
}

static int32_t net_add_gateway(uint32_t gateway)
{
    return net_route_gateway("net_add_gateway", SIOCADDRT, gateway);
}

static int32_t net_del_gateway(uint32_t gateway)
{
    return net_route_gateway("net_del_gateway", SIOCDELRT, gateway);
}

// The gateways of the usable gateway routes of the route table (flags RTF_UP and
// RTF_GATEWAY; the destination is not looked at), in table order; -1 when the table cannot
// be read. The kernel prints the gateway in network byte order, so its low 32 bits are the
// address value as it is.
static int32_t net_scan_gateways(std::vector<uint32_t> &out)
{
    FILE *fp = fopen(util_net_route_path, "r");
    if (!fp) {
        DBG_ERR("error: %s, INET (IPv4) not configured in this system\n", util_net_route_path);
        return -1;
    }
    // A line longer than 129 characters would arrive in pieces, each parsed as a line of its own.
    char line[130];
    if (fgets(line, sizeof line, fp)) { // header line
        while (fgets(line, sizeof line, fp)) {
            char ifName[64];
            unsigned long long dst = 0, gw = 0;
            unsigned int flags = 0;
            // A line counts only when all four fields convert. The width 63 leaves room for the
            // terminator in `ifName`.
            if (sscanf(line, "%63s\t%08llX\t%08llX\t%8X\t", ifName, &dst, &gw, &flags) != 4)
                continue;
            // Both bits are required: flags 0003 pass, while 0001, a directly connected network,
            // is skipped.
            if ((flags & (RTF_UP | RTF_GATEWAY)) == (RTF_UP | RTF_GATEWAY))
                out.push_back((uint32_t)gw);
        }
    }
    fclose(fp);
    return 0;
}

// Gives the first gateway in table order. The result is zeroed before the scan, so it reads 0
// after an unreadable table or one without a gateway route, and both return -1.
static int32_t Func_net_get_gateway(uint32_t *gateway)
{
    if (!gateway)
        return -1;
    *gateway = 0;
    std::vector<uint32_t> gws;
    if (net_scan_gateways(gws) != 0 || gws.empty())
        return -1;
    *gateway = gws.front();
    return 0;
}

static int32_t Func_net_get_gateway_str(char *buf)
{
    uint32_t gw = 0;
    if (!buf || Func_net_get_gateway(&gw) != 0 || gw == 0)
        return -1;
    // The bytes in memory are already in dotted order: on a little-endian host the table's
    // 0101A8C0 is stored as C0 A8 01 01 and prints as 192.168.1.1.
    const uint8_t *b = (const uint8_t *)&gw;
    // `buf` must hold 16 bytes, since no size is passed in.
    snprintf(buf, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return 0;
}

// The argument is ignored: every scanned gateway is tried, not one chosen by the caller.
static int32_t Func_net_clean_gateway(uint32_t)
{
    if (net_change_refused("Func_net_clean_gateway"))
        return -1;
    // The gateways are collected before the first deletion, so the table is not read while it
    // changes.
    std::vector<uint32_t> gws;
    if (net_scan_gateways(gws) != 0)
        return -1;
    for (uint32_t gw : gws)
        net_del_gateway(gw);
    return 0;
}

static int32_t Func_net_set_gateway(uint32_t gateway)
{
    if (net_change_refused("Func_net_set_gateway"))
        return -1;
    // Old default routes go first so that the new one does not end up beside them. The result is
    // not checked, so the add is tried even when the table could not be read; if the add fails,
    // the removed routes are not put back.
    Func_net_clean_gateway(gateway);
    return net_add_gateway(gateway);
}

// Rewrites the resolver file with two name-server lines. Texts that do not fit the 128-byte
// line buffer are refused rather than cut into a broken address.
static int32_t net_write_resolv(const char *who, const char *dns1, const char *dns2)
{
    if (!dns1 || !dns2)
        return -1;
    char text[128];
    int n = snprintf(text, sizeof text, "nameserver %s\nnameserver %s\n", dns1, dns2);
    // The fixed text takes 24 characters, which leaves 103 of the usable 127 for both addresses
    // together.
    if (n < 0 || n >= (int)sizeof text) {
        DBG_ERR("%s: name server text too long\n", who);
        return -1;
    }
    // Mode "w" empties the file at once, so the length check has to come before it.
    FILE *fp = fopen(krv_cpath(util_net_resolv_path), "w");
    if (!fp)
        return -1;
    if (fwrite(text, 1, (size_t)n, fp) == 0) {
        DBG_ERR("%s fwrite\n", who);
        fclose(fp);
        return -1;
    }
    fflush(fp);
    fclose(fp);
    return 0;
}

// The caller's server comes first and the default one second, the order in which resolvers
// normally try them.
static int32_t Func_net_set_dns(const char *dns)
{
    return net_write_resolv("Func_net_set_dns", dns, util_net_default_dns);
}

static int32_t Func_net_set_dns_ex(const char *dns1, const char *dns2)
{
    return net_write_resolv("Func_net_set_dns_ex", dns1, dns2);
}

// The first name server when the file begins with a nameserver line (the buffer is left
// unchanged otherwise); 1 for an empty file.
static int32_t Func_net_get_dns_str(char *buf)
{
    if (!buf)
        return -1;
    FILE *fp = fopen(krv_cpath(util_net_resolv_path), "r");
    if (!fp)
        return -1;
    // `buf` needs at least 24 bytes: up to 23 characters and the terminator.
    int r = fscanf(fp, "nameserver %23s\n", buf);
    fclose(fp);
    return r == EOF ? 1 : 0;
}

// Returns the first name server in network byte order, or 0 when the file cannot be opened or is
// empty.
static uint32_t Func_net_get_dns(void)
{
    char buf[UTIL_NET_DNS_STR_SIZE] = {0};
    if (Func_net_get_dns_str(buf) != 0)
        return 0;
    return inet_addr(buf);
}

static int32_t net_info_ioctl(int fd, const char *ifName, unsigned long req, struct ifreq *ifr, const char *name)
{
    // The request is rebuilt each time, because the previous answer overwrote the union that holds
    // address, mask and hardware address.
    net_ifreq_init(ifr, ifName);
    if (ioctl(fd, req, ifr) < 0) {
        DBG_ERR("Func_net_get_info: ioctl %s\n", name);
        return -1;
    }
    return 0;
}

// Fills the record step by step over one socket and stops at the first failure, so fields stored
// before it keep their new values. A missing gateway fails the call, while a DNS result of 0 does
// not.
static int32_t Func_net_get_info(const char *ifName, util_net_info_t *info)
{
    if (!ifName || !info)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DBG_ERR("Func_net_get_info socket error\n");
        return -1;
    }
    struct ifreq ifr;
    int32_t ret = net_info_ioctl(fd, ifName, SIOCGIFADDR, &ifr, "SIOCGIFADDR");
    if (ret == 0) {
        // Has to be copied out before the next request reuses `ifr`.
        info->ip = ((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr.s_addr;
        ret = net_info_ioctl(fd, ifName, SIOCGIFNETMASK, &ifr, "SIOCGIFNETMASK");
    }
    if (ret == 0) {
        info->netmask = ((struct sockaddr_in *)&ifr.ifr_netmask)->sin_addr.s_addr;
        ret = net_info_ioctl(fd, ifName, SIOCGIFHWADDR, &ifr, "SIOCGIFHWADDR");
    }
    close(fd);
    if (ret != 0)
        return -1;
    // `ifr` still holds the hardware address here, as that was the last request made.
    memcpy(info->mac, ifr.ifr_hwaddr.sa_data, 6);
    uint32_t gw = 0;
    ret = Func_net_get_gateway(&gw);
    if (ret != 0 || gw == 0) {
        DBG_ERR("Func_net_get_info: Func_net_get_gateway failed! ret=%d\n", ret);
        return -1;
    }
    info->gateway = gw;
    info->dns = Func_net_get_dns();
    return 0;
}

static int32_t Func_getIpaddrByDomainName(const char *host, char *buf, int32_t size)
{
    if (!host || !buf || size <= 0)
        return -1;
    // The result lives in storage that the library reuses, so it is turned into text before any
    // other lookup.
    struct hostent *h = gethostbyname(host);
    // Only an IPv4 answer with at least one address goes on, which matches the AF_INET conversion
    // below.
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) {
        DBG_ERR("Func_getIpaddrByDomainName: gethostbyname error\n");
        return -1;
    }
    return inet_ntop(AF_INET, h->h_addr_list[0], buf, (socklen_t)size) ? 0 : -1;
}

// The first result that turns into numeric text is copied, `size` bytes of it (sizes of 1
// to 1024 only); 0 also when none could be turned into text.
static int32_t Func_getIpaddrByDomainName_V2(const char *host, char *buf, int32_t size)
{
    if (!host || !buf)
        return -1;
    struct addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    // Either family is accepted, so the text may be an IPv6 address, unlike in
    // Func_getIpaddrByDomainName.
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &res);
    if (r != 0) {
        DBG_ERR("warning1: Func_getIpaddrByDomainName_V2: getaddrinfo: %s\n", gai_strerror(r));
        return -1;
    }
    char text[1025] = {0};
    for (struct addrinfo *p = res; p; p = p->ai_next) {
        // NI_NUMERICHOST asks for the address as digits, without a reverse name lookup.
        r = getnameinfo(p->ai_addr, p->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        if (r == 0)
            break;
        DBG_ERR("warning2: Func_getIpaddrByDomainName_V2: getaddrinfo: %s\n", gai_strerror(r));
        // Clears what a failed conversion may have left, so the copy holds only zeros when no
        // result converts.
        memset(text, 0, sizeof text);
    }
    // All `size` bytes are written, zeros after the text included, so `buf` must really be that
    // large. The terminator is copied only when `size` exceeds the text length: 12 or more for
    // 192.168.1.1. The limit of 1024 stays inside the 1025-byte `text`.
    if (size >= 1 && size <= 1024)
        memcpy(buf, text, (size_t)size);
    freeaddrinfo(res);
    return 0;
}

// Filled by position, so the order must follow the struct's members. Several entries share a
// signature, such as the address and netmask getters, and the compiler would accept them swapped.
const util_net_ops_t util_net_ops = {
    Func_net_get_ifaddr_str,    Func_net_get_netmask,  Func_net_get_dns_str,         Func_net_get_dns,
    Func_net_get_gateway_str,   Func_net_get_gateway,  Func_net_get_hwaddr,          Func_net_set_up,
    Func_net_get_flag,          Func_net_set_down,     Func_net_set_ifaddr,          Func_net_set_netmask,
    Func_net_set_gateway,       Func_net_clean_gateway, Func_net_set_dns,            Func_net_set_dns_ex,
    Func_net_get_info,          Func_net_get_ip,       Func_getIpaddrByDomainName,   Func_getIpaddrByDomainName_V2,
};
