// A datagram sender's failed sends: transient errors (the link is down) are counted and told
// once per outage, with one line when sending works again; other errors are the caller's.
#include "stream/udp_outage.h"

#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{

TEST(UdpOutage, TransientErrorsAreToldOncePerOutage)
{
    KrvTestRoot root;
    udp_outage_t o{};
    struct row {
        int err;
        bool transient;
    } rows[] = {{ENETUNREACH, true}, {EHOSTUNREACH, true}, {ENOBUFS, true}, {EAGAIN, true},
                {ECONNREFUSED, false}, {EBADF, false}, {EMSGSIZE, false}};
    for (int outage = 0; outage < 2; outage++) {
        for (const row &r : rows)
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(udp_outage_failed(&o, r.err, "test output"), r.transient) << r.err;
        EXPECT_TRUE(o.down);
        EXPECT_EQ(o.lost, 12u);
        udp_outage_sent(&o, "test output");
        udp_outage_sent(&o, "test output");
        EXPECT_FALSE(o.down);
        EXPECT_EQ(o.lost, 0u);
    }
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_EQ(krv_count_of(log, "test output: datagrams not delivered (Network is unreachable)"), 2u) << log;
    EXPECT_EQ(krv_count_of(log, "test output: datagrams delivered again (12 lost)"), 2u) << log;
    EXPECT_EQ(krv_count_of(log, "test output:"), 4u) << log;
}

TEST(UdpOutage, OtherErrorsLeaveNoOutage)
{
    KrvTestRoot root;
    udp_outage_t o{};
    EXPECT_FALSE(udp_outage_failed(&o, ECONNREFUSED, "test output"));
    EXPECT_FALSE(o.down);
    udp_outage_sent(&o, "test output");
    EXPECT_EQ(std::string::npos, krv_read_file(root.path("/sim/syslog.log")).find("test output"));
}

} // namespace
