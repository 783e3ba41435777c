// Module util_net_function: IPv4 settings of a network interface through socket ioctls, the
// default route through the routing ioctls and /proc/net/route, the resolver file
// /etc/resolv.conf, and host-name resolution. Addresses, netmasks and gateways passed as
// numbers are IPv4 values in network byte order; interface names have at most 15 characters.
//
// In simulation the calls that change interfaces or routes refuse (-1) unless the process
// runs in a network namespace of its own, so the host's interfaces are never touched.
#pragma once
#include <cstdint>

struct util_net_info_t {
    uint8_t mac[6];
    uint32_t ip;
    uint32_t netmask;
    uint32_t gateway;
    uint32_t dns; // first name server
};

// Buffer size of a name-server text: the resolver file's first name server is read cut to
// 23 characters.
enum { UTIL_NET_DNS_STR_SIZE = 24 };

struct util_net_ops_t {
    int32_t (*Func_net_get_ifaddr_str)(const char *ifName, char *buf, int32_t size);
    int32_t (*Func_net_get_netmask)(const char *ifName, char *buf, int32_t size);
    int32_t (*Func_net_get_dns_str)(char *buf); // buf of UTIL_NET_DNS_STR_SIZE bytes
    uint32_t (*Func_net_get_dns)(void);
    int32_t (*Func_net_get_gateway_str)(char *buf); // buf of at least 16 bytes
    int32_t (*Func_net_get_gateway)(uint32_t *gateway);
    int32_t (*Func_net_get_hwaddr)(const char *ifName, uint8_t *mac);
    int32_t (*Func_net_set_up)(const char *ifName);
    int32_t (*Func_net_get_flag)(const char *ifName);
    int32_t (*Func_net_set_down)(const char *ifName);
    int32_t (*Func_net_set_ifaddr)(const char *ifName, uint32_t addr);
    int32_t (*Func_net_set_netmask)(const char *ifName, uint32_t mask);
    int32_t (*Func_net_set_gateway)(uint32_t gateway);
    int32_t (*Func_net_clean_gateway)(uint32_t gateway);
    int32_t (*Func_net_set_dns)(const char *dns);
    int32_t (*Func_net_set_dns_ex)(const char *dns1, const char *dns2);
    int32_t (*Func_net_get_info)(const char *ifName, util_net_info_t *info);
    int32_t (*Func_net_get_ip)(int32_t sock, const char *ifName, uint32_t *ip);
    int32_t (*Func_getIpaddrByDomainName)(const char *host, char *buf, int32_t size);
    int32_t (*Func_getIpaddrByDomainName_V2)(const char *host, char *buf, int32_t size);
};

extern const util_net_ops_t util_net_ops;

// The second name server that Func_net_set_dns writes: a public resolver.
extern char util_net_default_dns[16];

// The route table the gateway calls read ("/proc/net/route"); tests point it at a file of
// their own. Null restores the kernel's.
void util_net_set_route_path(const char *path);
