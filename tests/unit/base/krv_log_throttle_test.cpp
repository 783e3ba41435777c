#include "krv_log_throttle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace {

const uint64_t kKindA = 0xA, kKindB = 0xB;

uint64_t ipv4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr = a;
    krv_log_peer_scope scope((const sockaddr *)&s);
    return krv_log_peer();
}

// A flood of one line from one peer: the line, then one count line per window; another text,
// another kind and another peer each have their own first line.
TEST(LogThrottleTest, RepeatsOfOneKindAndPeerBecomeOneCountLinePerWindow)
{
    krv_log_throttle_t t(10000, 3, 64);
    uint64_t a = ipv4("10.0.0.2"), b = ipv4("10.0.0.3");
    int logged = 0;
    std::vector<std::string> counts;
    for (long long ms = 0; ms < 30000; ms += 1) { // 1000 lines a second for 30 s
        uint64_t p = a;
        if (t.admit(kKindA, 1, &p, ms)) {
            ++logged;
            t.remember(kKindA, 1, p, "kind a 1\n");
        }
        for (auto &line : t.due(ms))
            counts.push_back(line);
    }
    EXPECT_EQ(logged, 1);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_LE(counts.size(), 3u);
    EXPECT_EQ(counts[0], "kind a 1 (repeated 9999 times from 10.0.0.2 in 10 s)");
    uint64_t p = b;
    EXPECT_TRUE(t.admit(kKindA, 1, &p, 30000));
    p = a;
    EXPECT_TRUE(t.admit(kKindB, 1, &p, 30000));
    p = a;
    EXPECT_FALSE(t.admit(kKindA, 1, &p, 30001)); // ends the third window, starts a fourth
    p = a;
    EXPECT_TRUE(t.admit(kKindA, 2, &p, 30002)); // another text of the kind is a line of its own
    // Repeats that stop are still told, once their window has passed.
    auto last = t.due(45000);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], "kind a 1 (repeated 10000 times from 10.0.0.2 in 10 s)");
    EXPECT_EQ(last[1], "kind a 1 (repeated 1 times from 10.0.0.2 in 10 s)");
    EXPECT_TRUE(t.due(60000).empty());
    // After a quiet window the kind is logged again.
    p = a;
    EXPECT_TRUE(t.admit(kKindA, 1, &p, 70000));
}

// Many peers: each kind has a few first lines a second, the others are counted together.
TEST(LogThrottleTest, ManyPeersShareTheKindsFirstLines)
{
    krv_log_throttle_t t(10000, 3, 64);
    int logged = 0;
    for (int i = 0; i < 1000; ++i) {
        uint64_t p = (1ull << 32) | (uint32_t)(0x0A000000 + i);
        if (t.admit(kKindB, 1, &p, i)) { // all within one second
            ++logged;
            t.remember(kKindB, 1, p, "kind b");
        }
    }
    EXPECT_EQ(logged, 4); // three peers, then the first line of "several peers"
    auto counts = t.due(20000, true);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], "kind b (repeated 996 times from several peers in 10 s)");
}

// One peer whose line changes with every request (a position, a counter): a few texts of the
// kind per window, then its further texts are counted together; another peer and another
// kind keep their own first lines.
TEST(LogThrottleTest, OnePeersChangingTextsAreCountedAfterAFew)
{
    krv_log_throttle_t t(10000, 10, 64, 3);
    uint64_t a = ipv4("10.0.0.2"), b = ipv4("10.0.0.3");
    int logged = 0;
    std::vector<std::string> counts;
    for (long long ms = 0; ms < 30000; ms += 1) { // a new text every millisecond for 30 s
        uint64_t p = a;
        uint64_t text = 1000 + (uint64_t)ms;
        if (t.admit(kKindA, text, &p, ms)) {
            ++logged;
            t.remember(kKindA, text, p, ("position " + std::to_string(ms)).c_str());
        }
        for (auto &line : t.due(ms))
            counts.push_back(line);
    }
    EXPECT_LE(logged, 3 * 4); // three texts and the first counted one, per window
    EXPECT_GE(logged, 4);
    ASSERT_FALSE(counts.empty());
    EXPECT_NE(counts[0].find(" from 10.0.0.2 in 10 s)"), std::string::npos) << counts[0];
    EXPECT_LE(counts.size(), 4u);
    uint64_t p = b;
    EXPECT_TRUE(t.admit(kKindA, 5, &p, 30000));
    p = a;
    EXPECT_TRUE(t.admit(kKindB, 5, &p, 30000));
}

// Lines of events any client can cause (the autofocus program's answers) are throttled under
// the cause's name, which the count line gives.
TEST(LogThrottleTest, ACauseScopeIsThrottledAndNamedLikeAPeer)
{
    uint64_t cause;
    {
        krv_log_peer_scope scope(krv_log_cause{"the autofocus program"});
        cause = krv_log_peer();
        EXPECT_NE(cause, 0u);
        krv_log_peer_scope again(krv_log_cause{"the autofocus program"});
        EXPECT_EQ(krv_log_peer(), cause);
    }
    EXPECT_EQ(krv_log_peer(), 0u);
    krv_log_throttle_t t(10000, 10, 64);
    uint64_t p = cause;
    EXPECT_TRUE(t.admit(kKindA, 1, &p, 0));
    t.remember(kKindA, 1, p, "lens stop");
    for (int ms = 1; ms < 100; ++ms) {
        p = cause;
        EXPECT_FALSE(t.admit(kKindA, 1, &p, ms));
    }
    auto counts = t.due(20000, true);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], "lens stop (repeated 99 times from the autofocus program in 10 s)");
}

TEST(LogThrottleTest, ScopesNestAndOnlyRemoteInternetPeersCount)
{
    EXPECT_EQ(krv_log_peer(), 0u);
    {
        krv_log_peer_scope outer(htonl(0x0A000002));
        uint64_t outer_peer = krv_log_peer();
        EXPECT_NE(outer_peer, 0u);
        {
            sockaddr un{};
            un.sa_family = AF_UNIX;
            krv_log_peer_scope inner(&un);
            EXPECT_EQ(krv_log_peer(), 0u);
        }
        {
            krv_log_peer_scope local(htonl(0x7F000001)); // the camera's own programs
            EXPECT_EQ(krv_log_peer(), 0u);
            sockaddr_in6 six{};
            six.sin6_family = AF_INET6;
            six.sin6_addr = in6addr_loopback;
            krv_log_peer_scope local6((const sockaddr *)&six);
            EXPECT_EQ(krv_log_peer(), 0u);
        }
        EXPECT_EQ(krv_log_peer(), outer_peer);
    }
    EXPECT_EQ(krv_log_peer(), 0u);
}

} // namespace
