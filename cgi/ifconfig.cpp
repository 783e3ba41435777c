/*
 * Reads an interface's IPv4 address, netmask and default gateway from the kernel, and a name
 * server from the resolver configuration. Address and netmask share one ioctl helper; the gateway
 * comes from a netlink dump of the routing table, which readNlSock collects and parseRoutes then
 * searches. Each query opens and closes its own descriptor and writes its result as text. The
 * gateway query uses a static buffer, so two threads must not run it at once.
 */
#include "ifconfig.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "krv_path.h"

// The socket only gives ioctl something to work on; nothing is sent. request decides what the
// kernel fills in and netmask which member is read, so the two must agree.
static int if_query(const char *eth_inf, char *out, unsigned long request, bool netmask)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (netmask)
            fprintf(stderr, "create socket failture...GetLocalNetMask\n");
        else
            fprintf(stderr, "socket error: %s\n", strerror(errno));
        return 0;
    }
    ifreq ifr{};
    // 15 characters and the terminator fill the kernel's 16-byte name field; a longer name is cut.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%.15s", eth_inf);
    if (ioctl(fd, request, &ifr) < 0) {
        if (netmask)
            fprintf(stderr, "mac ioctl error\n");
        else
            fprintf(stderr, "ioctl error: %s\n", strerror(errno));
        close(fd);
        return 0;
    }
    close(fd);
    const sockaddr *sa = netmask ? &ifr.ifr_netmask : &ifr.ifr_addr;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    strcpy(out, text);
    return 1;
}

int GetLocalIp(const char *eth_inf, char *ip) { return if_query(eth_inf, ip, SIOCGIFADDR, false); }
int GetLocalNetMask(const char *eth_inf, char *netmask_addr)
{
    return if_query(eth_inf, netmask_addr, SIOCGIFNETMASK, true);
}

// Receives the routing-table dump into `buf`; its length, or -1.
static int readNlSock(int fd, char *buf, size_t size, unsigned seq, unsigned pid)
{
    size_t len = 0;
    for (;;) {
        // A full buffer is a failure, so that a partly read table is never searched.
        if (len >= size)
            return -1;
        ssize_t n = recv(fd, buf + len, size - len, 0);
        if (n < 0) {
            perror("SOCK READ: ");
            return -1;
        }
        auto *h = reinterpret_cast<nlmsghdr *>(buf + len);
        if (static_cast<size_t>(n) < sizeof(nlmsghdr) || !NLMSG_OK(h, static_cast<unsigned>(n)) ||
            h->nlmsg_type == NLMSG_ERROR) {
            perror("Error in recieved packet");
            return -1;
        }
        // The closing message is not added to len, so parseRoutes sees route messages only.
        if (h->nlmsg_type == NLMSG_DONE)
            break;
        // Each datagram is placed right behind the last, giving one continuous run that NLMSG_NEXT
        // can walk.
        len += static_cast<size_t>(n);
        if ((h->nlmsg_flags & NLM_F_MULTI) == 0)
            break;
        (void)seq;
        (void)pid;
    }
    return static_cast<int>(len);
}

// Walks the dump: the gateway of the last IPv4 main-table default route through `eth_inf`.
static void parseRoutes(char *buf, int len, const char *eth_inf, char *gateway)
{
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, static_cast<unsigned>(len));
         h = NLMSG_NEXT(h, len)) {
        auto *rt = static_cast<rtmsg *>(NLMSG_DATA(h));
        if (rt->rtm_family != AF_INET || rt->rtm_table != RT_TABLE_MAIN)
            continue;
        // A default route carries no RTA_DST attribute, so dst staying zero is what marks it.
        in_addr dst{}, gw{};
        bool have_gw = false;
        char ifname[IF_NAMESIZE] = {0};
        int alen = static_cast<int>(RTM_PAYLOAD(h));
        for (auto *a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
            switch (a->rta_type) {
            case RTA_DST:
                memcpy(&dst, RTA_DATA(a), sizeof dst);
                break;
            case RTA_OIF:
                // The route names its interface by index, which has to become a name before it can
                // be compared with eth_inf.
                if_indextoname(*static_cast<int *>(RTA_DATA(a)), ifname);
                break;
            case RTA_GATEWAY:
                memcpy(&gw, RTA_DATA(a), sizeof gw);
                have_gw = true;
                break;
            default:
                break;
            }
        }
        if (dst.s_addr == 0 && have_gw && strcmp(ifname, eth_inf) == 0) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &gw, text, sizeof text);
            strcpy(gateway, text);
        }
    }
}

// A result of 1 means the table was read; gateway is written only when a matching route was found.
int GetLocalGateWay(const char *eth_inf, char *gateway)
{
    int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        perror("Socket Creation: ");
        return 0;
    }
    // Holds the request first and is then overwritten by the answer, which is fine once send has
    // returned.
    static char buf[8192];
    memset(buf, 0, sizeof buf);
    auto *msg = reinterpret_cast<nlmsghdr *>(buf);
    msg->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    msg->nlmsg_type = RTM_GETROUTE;
    // NLM_F_DUMP asks for the whole table instead of a single route.
    msg->nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    msg->nlmsg_seq = 0;
    msg->nlmsg_pid = static_cast<unsigned>(getpid());
    if (send(fd, msg, msg->nlmsg_len, 0) < 0) {
        fprintf(stderr, "Write To Socket Failed...\n");
        close(fd);
        return 0;
    }
    int len = readNlSock(fd, buf, sizeof buf, 0, static_cast<unsigned>(getpid()));
    close(fd);
    if (len < 0) {
        fprintf(stderr, "Read From Socket Failed...\n");
        return 0;
    }
    parseRoutes(buf, len, eth_inf, gateway);
    return 1;
}

// The resolver file is system-wide, so the interface plays no part in the answer.
int GetLocalDns(const char *eth_inf, char *dns)
{
    (void)eth_inf;
    FILE *f = fopen(krv_cpath("/etc/resolv.conf"), "r");
    if (f == nullptr) {
        fprintf(stderr, "popen error\n");
        return 0;
    }
    char line[512];
    int ok = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strstr(line, "nameserver") == nullptr)
            continue;
        char first[512], second[16];
        // The width 15 leaves room for the NUL in second. Only the first line mentioning
        // "nameserver" is tried: if it has no second word, the result is 0 and dns stays
        // untouched.
        if (sscanf(line, "%511s %15s", first, second) == 2) {
            memcpy(dns, second, strlen(second) + 1);
            ok = 1;
        }
        break;
    }
    fclose(f);
    return ok;
}
