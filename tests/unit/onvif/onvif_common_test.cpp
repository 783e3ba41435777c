// Address rules of the answer-address choice and the public-address reply reader.
#include "onvif_common.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

namespace {
uint32_t A(const char *t)
{
    struct in_addr a {};
    inet_pton(AF_INET, t, &a);
    return a.s_addr;
}
} // namespace

TEST(OnvifAddress, NetmaskValid)
{
    struct {
        const char *m;
        int want;
    } cases[] = {{"255.255.255.0", 1}, {"128.0.0.0", 1},   {"255.255.255.254", 1}, {"255.0.0.0", 1},
                 {"0.0.0.0", 0},       {"255.255.255.255", 0}, {"255.0.255.0", 0},  {"255.255.254.1", 0}};
    for (auto &c : cases)
        EXPECT_EQ(netmask_valid(A(c.m)), c.want) << c.m;
}

TEST(OnvifAddress, IpMaskValid)
{
    struct {
        const char *a, *m;
        int want;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", 1},
        {"192.168.1.0", "255.255.255.0", 0},   // network address
        {"192.168.1.255", "255.255.255.0", 0}, // broadcast address
        {"10.0.5.1", "255.255.0.0", 0},        // subnet 0 of a class A network
        {"10.1.5.1", "255.255.0.0", 1},
        {"10.255.5.1", "255.255.0.0", 0},      // all-ones subnet
        {"10.1.2.3", "255.0.0.0", 1},
        {"10.1.2.3", "254.0.0.0", 0},          // shorter than the class mask
        {"172.16.0.5", "255.255.0.0", 1},
        {"172.16.0.5", "255.0.0.0", 0},
        {"192.168.1.20", "255.255.0.0", 0},
        {"0.0.0.0", "255.255.255.0", 0},
        {"255.255.255.255", "255.255.255.0", 0},
        {"127.0.0.1", "255.0.0.0", 1},         // no class rule
        {"12.0.0.10", "255.255.255.0", 0},     // subnet 0 of a class A network
        {"12.1.2.10", "255.255.255.0", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(ip_mask_valid(A(c.a), A(c.m)), c.want) << c.a << "/" << c.m;
}

TEST(OnvifAddress, SameSubnet)
{
    struct {
        const char *a, *b, *m;
        int want;
    } cases[] = {
        {"192.168.1.20", "192.168.1.99", "255.255.255.0", 1},
        {"192.168.1.20", "192.168.2.99", "255.255.255.0", 0},
        {"203.0.113.10", "203.0.113.99", "255.255.255.0", 1},
        {"12.1.2.10", "12.1.2.99", "255.255.255.0", 1},
        {"12.0.0.10", "12.0.0.5", "255.255.255.0", 0},
        {"10.77.0.2", "10.77.0.3", "255.255.255.0", 1},
        {"192.168.1.20", "::1", "255.255.255.0", 0},
        {"192.168.1.20", "192.168.1.20junk", "255.255.255.0", 0},
        {"192.168.1.20", "", "255.255.255.0", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(ip_str_same_subnet(c.a, c.b, c.m), c.want) << c.a << " " << c.b;
}

TEST(OnvifAddress, PublicReply)
{
    EXPECT_EQ(public_ip_parse_reply("HTTP/1.0 200 OK\r\n\r\n<body>no marker</body>"), -1);
    EXPECT_EQ(public_ip_parse_reply("HTTP/1.0 200 OK\r\n\r\n<body>Current IP Address: 198.51.100.7</body>"), 0);
    onvif_set_public_ip_host(""); // no lookup thread
    char out[16] = {0};
    get_public_ipaddr(out);
    EXPECT_STREQ(out, "198.51.100.7");
    EXPECT_FALSE(public_ip_lookup_running());
}
