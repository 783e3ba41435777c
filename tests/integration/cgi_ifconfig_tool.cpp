// Prints what the web CGI's interface queries report for one interface, one line each:
// "ip=<text>|-", "netmask=...", "gateway=...", "dns=..." ("-" for a failed query; the
// gateway line shows "keep" when the query succeeded but left the caller's text as it was).
#include <cstdio>
#include <cstring>

#include "ifconfig.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cgi_ifconfig_tool IFACE\n");
        return 2;
    }
    char ip[16] = "", mask[16] = "", gw[16] = "keep", dns[16] = "";
    printf("ip=%s\n", GetLocalIp(argv[1], ip) ? ip : "-");
    printf("netmask=%s\n", GetLocalNetMask(argv[1], mask) ? mask : "-");
    printf("gateway=%s\n", GetLocalGateWay(argv[1], gw) ? gw : "-");
    printf("dns=%s\n", GetLocalDns(argv[1], dns) ? dns : "-");
    return 0;
}
