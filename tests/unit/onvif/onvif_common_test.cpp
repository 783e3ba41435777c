// Address rules of the answer-address choice and the public-address reply reader.
#include "krv_test_root.h"
#include "onvif_common.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

namespace {
// Checks small onvifd helpers by calling them directly with tables of inputs and expected results.
// The address, cell and duration tests work on plain values, and A() supplies IPv4 addresses to
// the mask tests as network-order words. The device-layer tests that touch files create a
// KrvTestRoot first, put files below it, call a setter or getter that names the real path, and
// compare the whole file afterwards. Several tests also go through process-wide state, such as the
// stored public address, g_stUsers and g_gateway_set_flag, so the order of calls inside a test
// matters.
uint32_t A(const char *t)
{
    // Zeroed first because inet_pton leaves the result untouched when it refuses a text; a
    // mistyped table entry then yields 0 instead of stack contents.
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
    // A reply without the address marker is reported as -1. It comes before the good reply, so the
    // address read back below can only stem from the second call.
    EXPECT_EQ(public_ip_parse_reply("HTTP/1.0 200 OK\r\n\r\n<body>no marker</body>"), -1);
    EXPECT_EQ(public_ip_parse_reply("HTTP/1.0 200 OK\r\n\r\n<body>Current IP Address: 198.51.100.7</body>"), 0);
    onvif_set_public_ip_host(""); // no lookup thread
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
    char out[16] = {0};
    get_public_ipaddr(out);
    EXPECT_STREQ(out, "198.51.100.7");
    EXPECT_FALSE(public_ip_lookup_running());
}

// The grid has 18 rows of 22 cells, 396 bits in all, which fill 49 bytes and the upper half of a
// 50th. The test follows one grid through the whole chain: rows to bits, run-length packing,
// Base64 text, and back again.
TEST(OnvifCells, AllAndNoneActive)
{
    uint64_t rows[ONVIF_CELL_ROWS];
    for (auto &r : rows)
        r = ~uint64_t(0); // bits above the 22 cells are masked off
    unsigned char bits[50];
    int count = 0;
    // The second argument is the size of the row array in bytes, not the number of rows.
    cell_rows_to_bits(rows, sizeof rows, bits, &count);
    EXPECT_EQ(count, 50);
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(bits[i], 0xFF);
    // 396 bits less 49 * 8 leaves four cells, stored from the top bit down; the low four bits are
    // padding and stay zero.
    EXPECT_EQ(bits[49], 0xF0);
    unsigned char packed[128];
    // The packing is that of PackBits: a count byte n above 128 repeats the next byte 257 - n
    // times, and one below 128 announces n + 1 literal bytes. 0xD0 is 208, so 0xFF is repeated 49
    // times, and 0x00 introduces the single literal 0xF0.
    ASSERT_EQ(rle_pack(bits, packed, 50), 4);
    EXPECT_EQ(memcmp(packed, "\xD0\xFF\x00\xF0", 4), 0);
    char text[80] = {0};
    getencells(bits, text);
    EXPECT_STREQ(text, "0P8A8A==");

    unsigned char back[50] = {0};
    EXPECT_EQ(getdecells(text, back), 0);
    EXPECT_EQ(memcmp(back, bits, 50), 0);
    // Four words more than the grid needs, filled with a marker, so that a write past the row
    // limit shows up.
    uint64_t out[ONVIF_CELL_ROWS + 4];
    for (auto &r : out)
        r = 0xDEAD;
    int last = 0;
    cell_bits_to_rows(back, 50, out, ONVIF_CELL_ROWS, &last);
    // This is the index of the last row that the input reaches, not a count: 400 bits divided by
    // 22 give 18 whole rows, numbered 0 to 17, and a started row 18. It is reported even though
    // the limit kept that row from being stored.
    EXPECT_EQ(last, 18);
    for (int i = 0; i < ONVIF_CELL_ROWS; ++i)
        EXPECT_EQ(out[i], uint64_t(0x3FFFFF)) << i;
    EXPECT_EQ(out[ONVIF_CELL_ROWS], uint64_t(0xDEAD)); // bounded: no 19th word written
    // With room for one more row, the four padding bits are stored as row 18, which is therefore
    // zero.
    cell_bits_to_rows(back, 50, out, ONVIF_CELL_ROWS + 1, &last);
    EXPECT_EQ(out[ONVIF_CELL_ROWS], uint64_t(0));

    unsigned char zero[50] = {0};
    // All 50 bytes are equal here, so a single run is enough: 257 - 50 is 207, or 0xCF.
    ASSERT_EQ(rle_pack(zero, packed, 50), 2);
    EXPECT_EQ(memcmp(packed, "\xCF\x00", 2), 0);
    getencells(zero, text);
    EXPECT_STREQ(text, "zwA=");
    EXPECT_EQ(getdecells(nullptr, back), 99);
}

// Mixed patterns must survive the chain, not just uniform grids. The multiplication wraps at 32
// bits and the shift changes from row to row, so the bytes vary. Seeds divisible by three keep
// just eight of the 22 columns, which puts more zero bits between the set ones.
TEST(OnvifCells, RoundTripOfPatterns)
{
    for (int seed = 1; seed < 40; ++seed) {
        uint64_t rows[ONVIF_CELL_ROWS];
        for (int r = 0; r < ONVIF_CELL_ROWS; ++r)
            rows[r] = (uint64_t(uint32_t(seed) * 2654435761u >> (r % 7))) & (seed % 3 ? 0x3FFFFFu : 0x00F00Fu);
        unsigned char bits[50];
        int count;
        cell_rows_to_bits(rows, sizeof rows, bits, &count);
        char text[128] = {0};
        getencells(bits, text);
        unsigned char back[50] = {0};
        getdecells(text, back);
        uint64_t out[ONVIF_CELL_ROWS];
        int last;
        cell_bits_to_rows(back, 50, out, ONVIF_CELL_ROWS, &last);
        for (int r = 0; r < ONVIF_CELL_ROWS; ++r)
            ASSERT_EQ(out[r], rows[r]) << "seed " << seed << " row " << r << " text " << text;
    }
}

// The two directions are not inverses. The writer combines hours, minutes and seconds and drops
// parts that are zero, so 3605 becomes PT1H5S; the reader takes a single unit and refuses PT1M30S.
TEST(OnvifDuration, Both)
{
    struct {
        int s;
        const char *want;
    } to_text[] = {{45, "PT45S"},      {60, "PT1M"},         {3599, "PT59M59S"}, {3600, "PT1H"}, {3660, "PT1H1M"},
                   {3605, "PT1H5S"},   {3725, "PT1H2M5S"},   {-5, "PT-5S"},      {82799, "PT22H59M59S"}};
    for (auto &c : to_text) {
        char out[32] = {0};
        seconds_to_duration(out, c.s);
        EXPECT_STREQ(out, c.want) << c.s;
    }
    // The writer's range ends below 23 hours, or 82800 seconds. From there on the buffer is left
    // alone, so a caller must fill it beforehand.
    char out[32] = "unchanged";
    seconds_to_duration(out, 82800);
    EXPECT_STREQ(out, "unchanged");

    // The reader wants an upper-case PT, digits and one of H, M or S with nothing after it.
    // Missing digits count as zero, so PTS gives 0, while a number too large for the result gives
    // -1.
    struct {
        const char *t;
        int want;
    } to_s[] = {{"PT5S", 5},    {"PT2M", 120},     {"PT1H", 3600},       {"PTS", 0},   {"PT10S", 10},
                {"PT10M", 600}, {"PT24H", 86400},  {"PT10", -1},         {"PT1M30S", -1}, {"PT1.5S", -1},
                {"P1D", -1},    {"pt5s", -1},      {"PT", -1},           {"", -1},     {"PT99999999999H", -1}};
    for (auto &c : to_s)
        EXPECT_EQ(duration_to_seconds(c.t), c.want) << c.t;
    EXPECT_EQ(duration_to_seconds(nullptr), -1);
}

TEST(OnvifDeviceLayer, DnsFileOnlyTakesAPlainAddress)
{
    KrvTestRoot root;
    krv_write_file(root.path("/etc/resolv.conf"), "# generated\nnameserver 9.9.9.9\n");
    char dns[64] = "old";
    CameraGetDNS("eth0", dns);
    EXPECT_STREQ(dns, "old"); // first line is not a nameserver line
    // Each text is refused whole. A line break would otherwise carry a second directive into the
    // resolver file, and even a trailing blank counts as an error.
    const char *refused[] = {"8.8.8.8\noptions ndots:15", "8.8.8.8 ", "8.8.8", "../x", ""};
    for (const char *t : refused)
        EXPECT_EQ(net_set_dns(t), -1) << t;
    EXPECT_EQ(net_set_dns(nullptr), -1);
    EXPECT_EQ(krv_read_file(root.path("/etc/resolv.conf")), "# generated\nnameserver 9.9.9.9\n");
    // A successful call replaces the whole file, including the generated heading. The nameserver
    // line is then the first one, which is what lets CameraGetDNS find it.
    EXPECT_EQ(net_set_dns("192.0.2.53"), 0);
    EXPECT_EQ(krv_read_file(root.path("/etc/resolv.conf")), "nameserver 192.0.2.53\n");
    CameraGetDNS("eth0", dns);
    EXPECT_STREQ(dns, "192.0.2.53");
}

TEST(OnvifDeviceLayer, NetConfSetters)
{
    KrvTestRoot root;
    krv_write_file(root.path("/data/net.conf"), "dhcp=1\nipaddr=10.0.0.2\ngateway=10.0.0.1\n");
    // The second member is the DHCP state. Storing 1 where the file already says dhcp=1 succeeds
    // and leaves the content identical.
    camera_dhcp_param_t d{0, 1};
    EXPECT_EQ(CameraSetDhcpStatue(&d), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=1\nipaddr=10.0.0.2\ngateway=10.0.0.1\n");
    d.s32Dhcp = 0;
    CameraSetDhcpStatue(&d);
    camera_ip_param_t ip{"eth0", "192.168.5.9"};
    EXPECT_EQ(CameraSetIPAddr(&ip), 0);
    EXPECT_STREQ(g_new_ipaddr, "192.168.5.9");
    camera_ip_param_t gw{"eth0", "192.168.5.1"};
    // Cleared here because the flag is global and may still be set from earlier; the check below
    // then proves that CameraSetGateway raised it.
    g_gateway_set_flag = 0;
    EXPECT_EQ(CameraSetGateway(&gw), 0);
    EXPECT_EQ(g_gateway_set_flag, 1);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=0\nipaddr=192.168.5.9\ngateway=192.168.5.1\n");
    // The line break would put a second dhcp line into the file, so both setters refuse the text
    // before anything is written.
    camera_ip_param_t bad{"eth0", "1.2.3.4\ndhcp=1"};
    EXPECT_EQ(CameraSetIPAddr(&bad), -1);
    EXPECT_EQ(CameraSetGateway(&bad), -1);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=0\nipaddr=192.168.5.9\ngateway=192.168.5.1\n");
    // The start scripts read dhcp as 0 or 1: any other value writes nothing; nor does the
    // shared line writer store a line outside its field, whoever calls it.
    camera_dhcp_param_t odd{0, 2};
    EXPECT_EQ(CameraSetDhcpStatue(&odd), -1);
    EXPECT_EQ(update_conf("/data/net.conf", "gateway=", "gateway=1.2.3.4;reboot"), -1);
    EXPECT_EQ(update_conf("/data/net.conf", "dhcp=", "dhcp=yes"), -1);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=0\nipaddr=192.168.5.9\ngateway=192.168.5.1\n");
}

TEST(OnvifDeviceLayer, UsersRouteAndMac)
{
    // The user table is shared by the whole process, so it is copied here and put back once the
    // user checks are done.
    onvif_users_t saved = g_stUsers;
    memset(&g_stUsers, 0, sizeof g_stUsers);
    strcpy(g_stUsers.stUser[0].aszUsername, "admin");
    strcpy(g_stUsers.stUser[3].aszUsername, "op");
    g_stUsers.stUser[3].s32UserLevel = 1;
    camera_user_param_t u;
    // Used slots are packed together: the users in slots 0 and 3 come back as entries 0 and 1. The
    // call also writes the count of two back into the global table.
    EXPECT_EQ(CameraGetUserParam(&u), 0);
    EXPECT_EQ(u.s32Count, 2);
    EXPECT_STREQ(u.stUser[1].aszUsername, "op");
    EXPECT_EQ(u.stUser[1].s32UserLevel, 1);
    EXPECT_EQ(g_stUsers.s32__sizeUser, 2);
    g_stUsers = saved;

    unsigned long gw = 0;
    EXPECT_EQ(net_search_gateway("eth0", "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000", &gw), 0);
    EXPECT_EQ(gw, 0x0100A8C0ul);
    EXPECT_EQ(net_search_gateway("eth0", "eth0\t0000A8C0\t00000000\t0001\t0", &gw), -1);
    EXPECT_EQ(net_search_gateway("eth0", "wlan0\t00000000\t0100A8C0\t0003\t0", &gw), -1);

    char mac[32] = {0};
    // An unknown interface is no error: the call returns 0 and supplies an all-zero address. A
    // caller that needs a real address has to look at the text as well as the result.
    EXPECT_EQ(CameraGetMacAddr("nosuchif9", mac), 0);
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    EXPECT_EQ(CameraGetMacAddr(nullptr, mac), -1);
}
