#include "core/link_watch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/route.h>

#include <string>
#include <vector>

namespace {

uint32_t ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

link_route_t route(const char *dst, const char *gw, const char *mask)
{
    link_route_t r;
    r.dst = ip(dst);
    r.gateway = ip(gw);
    r.mask = ip(mask);
    r.flags = RTF_UP | (r.gateway ? RTF_GATEWAY : 0);
    return r;
}

const link_route_t kDefault = route("0.0.0.0", "10.77.0.1", "0.0.0.0");
const link_route_t kSubnet = route("10.77.0.0", "0.0.0.0", "255.255.255.0");
const link_route_t kMulticast = route("224.0.0.0", "0.0.0.0", "240.0.0.0");

link_reading_t up(const char *address, std::vector<link_route_t> routes)
{
    link_reading_t r;
    r.present = true;
    r.up = true;
    r.address = address;
    r.routes = std::move(routes);
    return r;
}

link_reading_t down(void)
{
    link_reading_t r;
    r.present = true;
    return r;
}

} // namespace

// Each reading of a sequence, one a second, and what the watch logs and puts back after it.
TEST(LinkWatchTest, OneLinePerEventAndTheLostRoutesComeBack)
{
    struct step_t {
        link_reading_t reading;
        std::vector<std::string> lines;
        std::vector<link_route_t> restore;
    };
    const std::vector<link_route_t> all = {kDefault, kSubnet, kMulticast};
    const step_t steps[] = {
        {up("10.77.0.2", all), {}, {}},
        {up("10.77.0.2", all), {}, {}},
        // Down for three seconds: one line, however many passes it lasts.
        {down(), {"eth0 link is down"}, {}},
        {down(), {}, {}},
        {down(), {}, {}},
        // Back with only the subnet's own route: the other two go back.
        {up("10.77.0.2", {kSubnet}), {"eth0 link is up again after 3 s, putting back 2 routes"}, {kDefault, kMulticast}},
        {up("10.77.0.2", all), {}, {}},
        {up("10.77.0.2", all), {}, {}},
        // The address replaced within its subnet: gone for a pass, then the new one.
        {up("", {kMulticast}), {}, {}},
        {up("10.77.0.51", {kSubnet, kMulticast}), {"eth0 address changed from 10.77.0.2 to 10.77.0.51"}, {kDefault}},
        {up("10.77.0.51", all), {}, {}},
        // A route the camera's settings remove while the link stays up is not put back.
        {up("10.77.0.51", {kSubnet, kMulticast}), {}, {}},
        {up("10.77.0.51", {kSubnet, kMulticast}), {}, {}},
        // The interface itself gone, then back.
        {link_reading_t{}, {"eth0 is gone"}, {}},
        {up("10.77.0.51", {kSubnet}), {"eth0 link is up again after 1 s, putting back 1 route"}, {kMulticast}},
    };
    link_watch_t watch;
    long long t = 100;
    for (const step_t &s : steps) {
        link_events_t ev = watch.step(s.reading, t);
        SCOPED_TRACE("second " + std::to_string(t - 100));
        EXPECT_EQ(ev.lines, s.lines);
        EXPECT_EQ(ev.restore, s.restore);
        EXPECT_EQ(ev.readdressed, !s.lines.empty() && s.lines[0].find("address changed") != std::string::npos);
        ++t;
    }
}

// A route that cannot be put back is tried a few passes, then named in one line.
TEST(LinkWatchTest, ARouteThatWillNotComeBackIsNamedOnce)
{
    link_watch_t watch;
    watch.step(up("10.77.0.2", {kDefault, kSubnet}), 0);
    watch.step(down(), 1);
    std::vector<std::string> lines;
    int tries = 0;
    for (long long t = 2; t < 20; ++t) {
        link_events_t ev = watch.step(up("10.77.0.2", {kSubnet}), t);
        tries += !ev.restore.empty();
        lines.insert(lines.end(), ev.lines.begin(), ev.lines.end());
    }
    EXPECT_EQ(tries, 5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "eth0: 1 routes not put back: 0.0.0.0/0 via 10.77.0.1");
}

TEST(LinkWatchTest, TheRouteTableIsReadForTheInterfaceOnly)
{
    const char table[] =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "lo\t000000E0\t00000000\t0001\t0\t0\t0\t000000F0\t0\t0\t0\n"
        "eth0\t000000E0\t00000000\t0000\t0\t0\t0\t000000F0\t0\t0\t0\n";
    std::vector<link_route_t> got = link_routes_parse(table, "eth0");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kDefault);
    EXPECT_EQ(got[1], kSubnet);
}
