// Network helpers in the host's namespace: only reads of the loopback interface, the mapped
// resolver file, route tables of the test's own, and the refusal of every change. Changes
// themselves are exercised in a private namespace by the integration test.
#include "extern_libfuncUtil_interface_net.h"
#include "krv_path.h"
#include "util_function.h"
#include "util_log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using ::testing::HasSubstr;

namespace {

const util_net_ops_t *ops() { return pUtilFunc->net; }

// This is the column line of Linux's /proc/net/route; the rows a test adds must follow the same
// tab-separated order.
const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Gives each test a captured log with its own root, and a way to put a route table in place of the
// system's.
class NetTest : public ::testing::Test {
protected:
    // The route path is a global setting and may still name a file under this test's root, so it
    // is cleared before the next test.
    void TearDown() override { util_net_set_route_path(nullptr); }
    // A route table of the test's own with the given lines after the header.
    void routes(const std::string &lines)
    {
        krv_write_file(log.root.path("/sim/route"), kRouteHeader + lines);
        util_net_set_route_path(log.root.path("/sim/route").c_str());
    }
    std::string resolv() { return krv_read_file(log.root.path("/etc/resolv.conf")); }
    UtilLogCapture log;
};

// inet_addr returns network byte order, the form in which the helpers hand out addresses, so
// results compare without conversion.
uint32_t addr(const char *text) { return inet_addr(text); }

} // namespace

TEST_F(NetTest, ChangesAreRefusedInTheHostNamespace)
{
    // The refusal depends on simulation mode. A fatal check here ends the test before any setter
    // is called.
    ASSERT_TRUE(krv_simulation());
    // Inside a private namespace changes are allowed, so the refusals expected below would not
    // happen.
    if (krv_in_private_netns())
        GTEST_SKIP() << "runs in a private network namespace";
    // An interface that does not exist, so even a broken refusal could change nothing.
    const char *ifName = "krvnone0";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_net_set_ifaddr(ifName, addr("10.1.2.3")), -1);
    EXPECT_EQ(ops()->Func_net_set_netmask(ifName, addr("255.255.255.0")), -1);
    EXPECT_EQ(ops()->Func_net_set_up(ifName), -1);
    EXPECT_EQ(ops()->Func_net_set_down(ifName), -1);
    EXPECT_EQ(ops()->Func_net_set_gateway(addr("10.1.2.1")), -1);
    EXPECT_EQ(ops()->Func_net_clean_gateway(0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // The up and down calls share their flag helpers with other code paths by name: their refusals
    // appear as net_set_flag and net_clr_flag, not under the names called.
    for (const char *who : {"Func_net_set_ifaddr", "Func_net_set_netmask", "net_set_flag", "net_clr_flag",
                            "Func_net_set_gateway", "Func_net_clean_gateway"})
        EXPECT_THAT(err, HasSubstr(std::string(who) + ": refused outside a private network namespace")) << who;
    // With an interface that does not exist, an attempted ioctl would fail and be reported; no
    // such report shows that the refusal came first.
    EXPECT_THAT(err, testing::Not(HasSubstr("ioctl")));
}

TEST_F(NetTest, InterfaceLayerSettersInTheHostNamespace)
{
    ASSERT_TRUE(krv_simulation());
    if (krv_in_private_netns())
        GTEST_SKIP() << "runs in a private network namespace";
    testing::internal::CaptureStderr();
    EXPECT_EQ(sample_net_set_ipaddr("krvnone0", "300.1.1.1"), -1);
    EXPECT_EQ(sample_net_set_ipaddr(nullptr, "10.1.2.3"), -1);
    EXPECT_EQ(sample_net_set_netmask("krvnone0", "255.255.255.0"), -1);
    EXPECT_EQ(sample_net_set_gateway("gw"), -1);
    EXPECT_EQ(sample_net_set_gateway("10.1.2.1"), -1);
    // The refusals on stderr are covered by the previous test, so they are dropped here. The
    // wrappers' own messages go to the library log, which is read next.
    testing::internal::GetCapturedStderr();
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("err: ret:0, char:300.1.1.1 to ip failed!"));
    EXPECT_THAT(text, HasSubstr("error: ifName or ip is NULL!"));
    EXPECT_THAT(text, HasSubstr("err: set mask failed!"));
    EXPECT_THAT(text, HasSubstr("err: ret:0, char:gw to gateway failed!"));
    EXPECT_THAT(text, HasSubstr("err: set gateway failed!"));
}

TEST_F(NetTest, LoopbackQueries)
{
    char buf[32] = {0};
    EXPECT_EQ(ops()->Func_net_get_ifaddr_str("lo", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "127.0.0.1");
    EXPECT_EQ(ops()->Func_net_get_netmask("lo", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "255.0.0.0");
    // The flags come back as the result itself, not through a pointer; a failed query gives -1, as
    // checked further down.
    int32_t flags = ops()->Func_net_get_flag("lo");
    EXPECT_TRUE(flags & IFF_UP);
    EXPECT_TRUE(flags & IFF_LOOPBACK);
    // Loopback has an all-zero hardware address. Starting from ones proves that the six bytes were
    // really written.
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ops()->Func_net_get_hwaddr("lo", mac), 0);
    EXPECT_EQ(mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5], 0);
    // This query works on a socket owned by the caller, who also closes it.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    uint32_t ip = 0;
    EXPECT_EQ(ops()->Func_net_get_ip(sock, "lo", &ip), 0);
    EXPECT_EQ(ip, addr("127.0.0.1"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_net_get_ip(sock, "krvnone0", &ip), -1);
    EXPECT_EQ(ip, 0xFFFFFFFFu);
    EXPECT_EQ(ops()->Func_net_get_ifaddr_str("krvnone0", buf, sizeof buf), -1);
    EXPECT_EQ(ops()->Func_net_get_flag("krvnone0"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Func_net_get_ip: ioctl SIOCGIFADDR"));
    EXPECT_THAT(err, HasSubstr("Func_net_get_ifaddr_str ioctl"));
    EXPECT_THAT(err, HasSubstr("Func_net_get_flag: ioctl SIOCGIFFLAGS"));
    close(sock);
}

TEST_F(NetTest, ResolverFile)
{
    // One given server is written first, followed by the built-in default as the second. The file
    // is replaced, not appended to, as the next call shows.
    EXPECT_EQ(ops()->Func_net_set_dns("192.168.1.1"), 0);
    EXPECT_EQ(resolv(), std::string("nameserver 192.168.1.1\nnameserver ") + util_net_default_dns + "\n");
    EXPECT_EQ(ops()->Func_net_set_dns_ex("10.0.0.53", "10.0.0.54"), 0);
    EXPECT_EQ(resolv(), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    char buf[UTIL_NET_DNS_STR_SIZE] = {0};
    EXPECT_EQ(ops()->Func_net_get_dns_str(buf), 0);
    // With two servers in the file, the readers give the first.
    EXPECT_STREQ(buf, "10.0.0.53");
    EXPECT_EQ(ops()->Func_net_get_dns(), addr("10.0.0.53"));

    // The first line decides. Here it is a comment, so the server on the second line is not found:
    // the text form returns 0 without touching buf, and the numeric form gives all ones.
    krv_write_file(log.root.path("/etc/resolv.conf"), "# generated\nnameserver 10.0.0.53\n");
    strcpy(buf, "keep");
    EXPECT_EQ(ops()->Func_net_get_dns_str(buf), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(ops()->Func_net_get_dns(), 0xFFFFFFFFu);
    krv_write_file(log.root.path("/etc/resolv.conf"), "");
    // An empty file differs from one without a server on its first line: the text form returns 1
    // and the numeric form 0. A missing file gives -1 in the text form.
    EXPECT_EQ(ops()->Func_net_get_dns_str(buf), 1);
    EXPECT_EQ(ops()->Func_net_get_dns(), 0u);
    unlink(log.root.path("/etc/resolv.conf").c_str());
    EXPECT_EQ(ops()->Func_net_get_dns_str(buf), -1);

    // A long name is cut to fit the caller's 24 bytes; texts that do not fit the file's line
    // buffer are refused.
    krv_write_file(log.root.path("/etc/resolv.conf"), "nameserver " + std::string(40, 'a') + "\n");
    EXPECT_EQ(ops()->Func_net_get_dns_str(buf), 0);
    // 23 characters and the terminator fill the 24 bytes.
    EXPECT_EQ(std::string(buf), std::string(23, 'a'));
    testing::internal::CaptureStderr();
    // The two lines would take 2 * (11 + 60 + 1) = 144 characters, counting "nameserver ", the
    // address text and the newline.
    EXPECT_EQ(ops()->Func_net_set_dns_ex(std::string(60, '1').c_str(), std::string(60, '2').c_str()), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Func_net_set_dns_ex: name server text too long"));
}

TEST_F(NetTest, GatewayFromTheRouteTable)
{
    // A value other than 0 shows that a failed lookup clears the result.
    uint32_t gw = 1;
    // A default gateway needs destination 0 and the flag bits 1 (up) and 2 (gateway). The first
    // row has flags 0001, without the gateway bit, and the second has a destination other than 0,
    // so neither counts.
    routes("eth0\t00000000\t01004D0A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" // gateway route that is down
           "eth0\t004D0A0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(ops()->Func_net_get_gateway(&gw), -1);
    EXPECT_EQ(gw, 0u);
    char buf[16] = "x";
    EXPECT_EQ(ops()->Func_net_get_gateway_str(buf), -1);
    EXPECT_EQ(sample_net_get_gateway_str(buf), -1);

    // The address, netmask and MAC are filled before the gateway lookup fails.
    util_net_info_t info{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_net_get_info("lo", &info), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Func_net_get_info: Func_net_get_gateway failed! ret=-1"));
    EXPECT_EQ(info.ip, addr("127.0.0.1"));
    EXPECT_EQ(info.netmask, addr("255.0.0.0"));

    // The first matching row wins: the table holds two default routes with flags 0003, and the one
    // on eth1 is ignored. The hexadecimal gateway is the address as a little-endian machine stores
    // it: 01004D0A read from its last byte gives 0A.4D.00.01, or 10.77.0.1.
    routes("eth0\t004D0A0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
           "eth0\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
           "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_EQ(ops()->Func_net_get_gateway(&gw), 0);
    EXPECT_EQ(gw, addr("10.77.0.1"));
    EXPECT_EQ(sample_net_get_gateway_str(buf), 0);
    EXPECT_STREQ(buf, "10.77.0.1");
    // The summary takes its name server from the resolver file, so that file has to be written
    // before the query.
    ops()->Func_net_set_dns("10.0.0.53");
    EXPECT_EQ(ops()->Func_net_get_info("lo", &info), 0);
    EXPECT_EQ(info.gateway, addr("10.77.0.1"));
    EXPECT_EQ(info.dns, addr("10.0.0.53"));

    // The message names the path that was set, not a fixed one.
    util_net_set_route_path("/nonexistent/route");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_net_get_gateway(&gw), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("error: /nonexistent/route, INET (IPv4) not configured in this system"));
}

TEST_F(NetTest, NameResolutionOfLocalhost)
{
    char buf[64] = {0};
    EXPECT_EQ(ops()->Func_getIpaddrByDomainName("localhost", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "127.0.0.1");
    // Clearing the buffer keeps the first call's answer from passing for the second's.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(sample_net_getIpaddrByDomainName("localhost", buf, sizeof buf), 0);
    // This variant is not bound to IPv4, so the host's resolver set-up decides which loopback
    // address comes first.
    EXPECT_TRUE(std::string(buf) == "127.0.0.1" || std::string(buf) == "::1") << buf;
    // 0 and 1025 are sizes the function does not accept. It still returns 0 and leaves the buffer
    // alone, so a caller cannot take 0 as proof that an address was written.
    for (int32_t size : {0, 1025}) {
        strcpy(buf, "untouched");
        EXPECT_EQ(ops()->Func_getIpaddrByDomainName_V2("localhost", buf, size), 0);
        EXPECT_STREQ(buf, "untouched");
    }
    EXPECT_EQ(ops()->Func_getIpaddrByDomainName(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(ops()->Func_getIpaddrByDomainName_V2("localhost", nullptr, 16), -1);
    EXPECT_EQ(sample_net_getIpaddrByDomainName(nullptr, buf, sizeof buf), -1);
    // This helper prints what the different lookups give for one name; its output is checked in
    // the log below.
    EXPECT_EQ(sample_net_test_getIpaddrByDomainName_diff("localhost"), 0);
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("error: domain is NULL!"));
    EXPECT_THAT(text, HasSubstr("host:localhost"));
    EXPECT_THAT(text, HasSubstr("err:0, stripbuf:127.0.0.1"));
}

TEST_F(NetTest, MacWrappers)
{
    char mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(sample_net_get_macaddr("lo", mac), 0);
    // Both ends of the address were set to 1 before the call, so zeros here show that the copy
    // reached the last byte.
    EXPECT_EQ(mac[0] | mac[5], 0);
    EXPECT_EQ(sample_net_get_macaddr("lo", nullptr), -1);
    EXPECT_THAT(log.text(), HasSubstr("error: mac buf is NULL!"));
}
