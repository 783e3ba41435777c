// Addresses the camera actually uses, read from the running system: 1 on success, 0 on
// failure (the caller's buffer, of at least 16 bytes, is then left unchanged).
#pragma once

int GetLocalIp(const char *eth_inf, char *ip);
int GetLocalNetMask(const char *eth_inf, char *netmask_addr);
int GetLocalGateWay(const char *eth_inf, char *gateway);
int GetLocalDns(const char *eth_inf, char *dns);
