// The GB/T 28181 client's parameter record: the configured copy and the running copy.
#pragma once
#include <cstdint>

struct ServerParameter_t {
    char cDeviceIP[20];
    char cSIPServerIP[56];
    uint32_t nSIPServerPort;
    char cSIPServerID[40];
    char cSIPServerDomainname[40];
    char cDeviceID[40];
    char cDevicePwd[40]; // never logged
    uint32_t nLocalPort;
    uint32_t nKeepAlive;
    uint32_t nRegisterExpiry;
    char cDeviceAlarmId[40];
    uint32_t nSIPProtocol; // 0 UDP, 1 TCP
    uint32_t nRegisterInterval;
    uint32_t nMaxKeepAliveExpireCnt;
    char cMainChannelId[40];
    char cSubChanneId[40];
    uint32_t nMainStreamChannelId;
    uint32_t nSubStreamChanneId;
};
