// Interface layer, network part: wrappers of the library's network operations with argument
// checks and log lines. Addresses are dotted IPv4 texts.
#pragma once
#include <cstdint>

int32_t sample_net_get_gateway_str(char *buf);
int32_t sample_net_getIpaddrByDomainName(const char *domain, char *buf, int32_t len);
int32_t sample_net_test_getIpaddrByDomainName_diff(const char *host);
int32_t sample_net_set_ipaddr(const char *ifName, const char *ip);
int32_t sample_net_set_netmask(const char *ifName, const char *mask);
int32_t sample_net_set_gateway(const char *gateway);
// Address, netmask and gateway of eth0 in this order; the single results are not looked at.
int32_t sample_net_set_ifaddr_attr_by_eth0(const char *ip, const char *mask, const char *gateway);
int32_t sample_net_get_macaddr(const char *ifName, char *buf); // buf of 6 bytes
int32_t sample_net_get_macaddr_eth0(char *buf);
