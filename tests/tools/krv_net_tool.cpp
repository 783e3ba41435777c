// Test tool: runs the utility library's network helpers from the command line, so an
// integration test can change an interface in its private namespace and read it back.
//
//   krv_net_tool eth0set IP MASK GW   address, netmask and gateway of eth0 (interface layer)
//   krv_net_tool ip IF IP | mask IF MASK | gw GW   one setter of the interface layer
//   krv_net_tool up IF | down IF | cleangw
//   krv_net_tool show IF              prints what the query helpers read, one key=value a line
//   krv_net_tool dns A [B] | getdns
//   krv_net_tool resolve HOST
// The exit status is the helper's result (0 success, 1 failure).
#include "extern_libfuncUtil_interface_net.h"
#include "util_function.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

static const util_net_ops_t *net() { return pUtilFunc->net; }

static std::string dotted(uint32_t a)
{
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

static void show(const char *ifName)
{
    char buf[64] = {0};
    printf("ifaddr=%s\n", net()->Func_net_get_ifaddr_str(ifName, buf, sizeof buf) == 0 ? buf : "-");
    printf("netmask=%s\n", net()->Func_net_get_netmask(ifName, buf, sizeof buf) == 0 ? buf : "-");
    printf("gateway=%s\n", sample_net_get_gateway_str(buf) == 0 ? buf : "-");
    uint8_t mac[6] = {0};
    if (sample_net_get_macaddr(ifName, (char *)mac) == 0)
        printf("mac=%02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    printf("flags=%d\n", net()->Func_net_get_flag(ifName));
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    uint32_t ip = 0;
    int r = net()->Func_net_get_ip(sock, ifName, &ip);
    close(sock);
    printf("ip=%s\n", r == 0 ? dotted(ip).c_str() : "-");
    util_net_info_t info{};
    if (net()->Func_net_get_info(ifName, &info) == 0)
        printf("info=%s,%s,%s,%s\n", dotted(info.ip).c_str(), dotted(info.netmask).c_str(),
               dotted(info.gateway).c_str(), dotted(info.dns).c_str());
    else
        printf("info=-\n");
}

static int run(int argc, char **argv)
{
    std::string cmd = argv[1];
    if (cmd == "eth0set" && argc == 5)
        return sample_net_set_ifaddr_attr_by_eth0(argv[2], argv[3], argv[4]);
    if (cmd == "ip" && argc == 4)
        return sample_net_set_ipaddr(argv[2], argv[3]);
    if (cmd == "mask" && argc == 4)
        return sample_net_set_netmask(argv[2], argv[3]);
    if (cmd == "gw" && argc == 3)
        return sample_net_set_gateway(argv[2]);
    if (cmd == "up" && argc == 3)
        return net()->Func_net_set_up(argv[2]);
    if (cmd == "down" && argc == 3)
        return net()->Func_net_set_down(argv[2]);
    if (cmd == "cleangw" && argc == 2)
        return net()->Func_net_clean_gateway(0);
    if (cmd == "show" && argc == 3) {
        show(argv[2]);
        return 0;
    }
    if (cmd == "dns" && argc == 3)
        return net()->Func_net_set_dns(argv[2]);
    if (cmd == "dns" && argc == 4)
        return net()->Func_net_set_dns_ex(argv[2], argv[3]);
    if (cmd == "getdns" && argc == 2) {
        char buf[UTIL_NET_DNS_STR_SIZE] = {0};
        int r = net()->Func_net_get_dns_str(buf);
        printf("dns=%s\n", buf);
        return r;
    }
    if (cmd == "resolve" && argc == 3) {
        char buf[64] = {0};
        int r = net()->Func_getIpaddrByDomainName(argv[2], buf, sizeof buf);
        printf("v1=%s\n", buf);
        memset(buf, 0, sizeof buf);
        r |= sample_net_getIpaddrByDomainName(argv[2], buf, sizeof buf);
        printf("v2=%s\n", buf);
        return r;
    }
    return 2;
}

int main(int argc, char **argv)
{
    int r = argc < 2 ? 2 : run(argc, argv);
    if (r == 2)
        fprintf(stderr, "usage: see the head of krv_net_tool.cpp\n");
    fflush(stdout);
    pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
    return r == 0 ? 0 : (r == 2 ? 2 : 1);
}
