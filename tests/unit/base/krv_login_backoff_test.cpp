#include "krv_login_backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krv_delay.h"

namespace {

const krv_login_backoff_t::rules_t kBackoffWaitHolds{3, 1000, 60000, 600000, 8, 0, false};
// A fixed hold longer than the next wait, so that a failure visibly ends it.
const krv_login_backoff_t::rules_t kBackoffClaimHolds{4, 1000, 60000, 900000, 8, 5000, true};

long long backoff_scaled(unsigned ms)
{
    return krv_delay_scaled_ms(ms);
}

// The wait that follows n failures in a row, from the first failure that brings one.
struct backoff_wait_case {
    const char *name;
    const krv_login_backoff_t::rules_t *rules;
    unsigned failures;
    long long nominal_wait_ms; // 0: checked at once
};

const backoff_wait_case kBackoffWaits[] = {
    {"no failure", &kBackoffWaitHolds, 0, 0},
    {"free failures", &kBackoffWaitHolds, 2, 0},
    {"first wait", &kBackoffWaitHolds, 3, 1000},
    {"doubled", &kBackoffWaitHolds, 4, 2000},
    {"doubled again", &kBackoffWaitHolds, 6, 8000},
    {"just below the cap", &kBackoffWaitHolds, 8, 32000},
    {"capped", &kBackoffWaitHolds, 9, 60000},
    {"stays capped", &kBackoffWaitHolds, 40, 60000},
    {"one more free failure", &kBackoffClaimHolds, 3, 0},
    {"first wait later", &kBackoffClaimHolds, 4, 1000},
    {"doubled later", &kBackoffClaimHolds, 5, 2000},
    {"capped later", &kBackoffClaimHolds, 10, 60000},
};

class LoginBackoffWaits : public testing::TestWithParam<backoff_wait_case>
{
};

TEST_P(LoginBackoffWaits, FollowTheFailures)
{
    const backoff_wait_case &c = GetParam();
    krv_login_backoff_t b(*c.rules);
    const long long now = 5000000;
    for (unsigned i = 0; i < c.failures; i++)
        b.failed("10.0.0.1", now);
    const long long want = c.nominal_wait_ms ? backoff_scaled((unsigned)c.nominal_wait_ms) : 0;
    EXPECT_EQ(b.failures("10.0.0.1", now), c.failures);
    EXPECT_EQ(b.wait("10.0.0.1", now), want);
    EXPECT_EQ(b.turn("10.0.0.1", now), want);
    EXPECT_EQ(b.turn("10.0.0.2", now), 0); // another address is never slowed
    // Once the wait is over the try is checked.
    EXPECT_EQ(b.turn("10.0.0.1", now + want), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginBackoffWaits, testing::ValuesIn(kBackoffWaits),
                         [](const testing::TestParamInfo<backoff_wait_case> &i) {
                             std::string n = i.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// After the wait one try is checked at a time: the turn taken holds the next try for the
// address's wait, or for the fixed hold; a failure of the try ends the hold with a new wait.
TEST(LoginBackoff, ATurnTakenHoldsTheNext)
{
    struct backoff_hold_case {
        const krv_login_backoff_t::rules_t *rules;
        long long held_ms;
    } cases[] = {{&kBackoffWaitHolds, backoff_scaled(1000)}, {&kBackoffClaimHolds, 5000}};
    for (const backoff_hold_case &c : cases) {
        krv_login_backoff_t b(*c.rules);
        long long now = 100000;
        for (unsigned i = 0; i < c.rules->first_wait_failure; i++)
            b.failed(7, now);
        now += backoff_scaled(1000);
        EXPECT_EQ(b.turn(7, now), 0);
        EXPECT_EQ(b.turn(7, now), c.held_ms) << c.held_ms;
        EXPECT_EQ(b.wait(7, now), 0); // the hold is no wait of its failures
        EXPECT_EQ(b.turn(7, now + c.held_ms), 0);
        // The try that took the turn fails at once: the next waits twice as long as before.
        b.failed(7, now + c.held_ms);
        EXPECT_EQ(b.turn(7, now + c.held_ms), backoff_scaled(2000));
    }
}

// A right login clears the address: its next wrong logins are free again.
TEST(LoginBackoff, PassedClears)
{
    krv_login_backoff_t b(kBackoffClaimHolds);
    for (int i = 0; i < 6; i++)
        b.failed("a", 1000);
    ASSERT_GT(b.turn("a", 1000), 0);
    std::vector<krv_login_backoff_t::untold_t> told;
    b.passed("a", &told);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].key, "a");
    EXPECT_EQ(told[0].failures, 6u);
    EXPECT_EQ(b.failures("a", 1000), 0u);
    EXPECT_EQ(b.turn("a", 1000), 0);
    b.failed("a", 1000);
    EXPECT_EQ(b.turn("a", 1000), 0);
}

// The table keeps its capacity by forgetting the address whose last failure is the oldest.
TEST(LoginBackoff, CapacityForgetsTheOldest)
{
    krv_login_backoff_t b(kBackoffClaimHolds);
    std::vector<krv_login_backoff_t::untold_t> told;
    for (uint64_t addr = 1; addr <= kBackoffClaimHolds.capacity + 1; addr++)
        for (int i = 0; i < 2; i++)
            b.failed(krv_login_backoff_t::key(addr), 1000 + (long long)addr, &told);
    EXPECT_EQ(b.failures(1, 2000), 0u);
    for (uint64_t addr = 2; addr <= kBackoffClaimHolds.capacity + 1; addr++)
        EXPECT_EQ(b.failures(addr, 2000), 2u) << addr;
    ASSERT_EQ(told.size(), 1u); // the forgotten address's failures are still told
    EXPECT_EQ(told[0].key, krv_login_backoff_t::key(1));
    EXPECT_EQ(told[0].failures, 2u);
}

// An address quiet for the forget time is forgotten, but not while it still waits.
TEST(LoginBackoff, QuietAddressesAreForgotten)
{
    krv_login_backoff_t b(kBackoffWaitHolds);
    for (int i = 0; i < 5; i++)
        b.failed(9, 0);
    const long long forget = backoff_scaled(kBackoffWaitHolds.forget_ms);
    EXPECT_EQ(b.failures(9, forget - 1), 5u);
    EXPECT_EQ(b.failures(9, forget), 0u);
    EXPECT_EQ(b.turn(9, forget), 0);
}

// Failures are told per window: an address's count once its window is over, then forgotten
// when quiet; without telling, nothing is counted.
TEST(LoginBackoff, WindowsTellTheCounts)
{
    krv_login_backoff_t b(kBackoffClaimHolds);
    b.failed("a", 1000);
    b.failed("a", 5000);
    b.failed("b", 8000);
    std::vector<krv_login_backoff_t::untold_t> told = b.windows_over(10999, 10000);
    EXPECT_TRUE(told.empty());
    told = b.windows_over(11000, 10000);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].key, "a");
    EXPECT_EQ(told[0].failures, 2u);
    EXPECT_EQ(b.failures("a", 11000), 2u); // told, still counted
    told = b.windows_over(8000 + backoff_scaled(kBackoffClaimHolds.forget_ms), 10000);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].key, "b");
    EXPECT_TRUE(b.windows_over(8000 + backoff_scaled(kBackoffClaimHolds.forget_ms), 10000).empty());

    krv_login_backoff_t quiet(kBackoffWaitHolds);
    quiet.failed("a", 1000);
    EXPECT_TRUE(quiet.windows_over(100000, 10000).empty());
    told.clear();
    quiet.passed("a", &told);
    EXPECT_TRUE(told.empty());
}

} // namespace

namespace {

// The accounts of the tables below: the camera's two.
bool backoff_account(const std::string &name)
{
    return name == "admin" || name == "guest";
}

} // namespace

// Failures count per address and account: one account's failures slow that account's tries
// from that address only; names that are no account count together, apart from every
// account, and a right login clears nothing of their count.
TEST(LoginBackoff, FailuresCountPerAccount)
{
    krv_login_backoff_t::rules_t rules = kBackoffWaitHolds;
    rules.is_account = backoff_account;
    krv_login_backoff_t b(rules);
    const long long now = 5000000;
    for (int i = 0; i < 5; i++)
        b.failed("10.0.0.1", "admin", now);
    EXPECT_GT(b.turn("10.0.0.1", "admin", now), 0);
    EXPECT_EQ(b.turn("10.0.0.1", "guest", now), 0); // the office's guests at that address
    EXPECT_EQ(b.turn("10.0.0.2", "admin", now), 0);
    // The guest's right login leaves the admin's count; the admin's own clears it.
    b.passed("10.0.0.1", "guest");
    EXPECT_EQ(b.failures("10.0.0.1", "admin", now), 5u);
    b.passed("10.0.0.1", "admin");
    EXPECT_EQ(b.failures("10.0.0.1", "admin", now), 0u);
}

// A guesser rotating made-up names at an address: all of them share one count, whatever how
// many, which a right login clears nothing of; the accounts at that address are never
// counted with them (each waits only for its own failures there), so neither the admin nor
// the guest is slowed by them, and the address holds one entry for them all.
TEST(LoginBackoff, MadeUpNamesNeverSlowAnAccount)
{
    struct names_case {
        const char *what;
        int admin_failures; // the admin's own failures at the address before the guessing
        bool admin_waits;
    } cases[] = {{"accounts that never failed", 0, false}, {"an admin that failed its free tries", 2, false},
                 {"an admin that failed too often", 5, true}};
    for (const names_case &c : cases) {
        krv_login_backoff_t::rules_t rules{3, 1000, 60000, 600000, 64, 0, false};
        rules.is_account = backoff_account;
        krv_login_backoff_t b(rules);
        const long long now = 5000000;
        for (int i = 0; i < c.admin_failures; i++)
            b.failed("10.0.0.9", "admin", now);
        for (int n = 0; n < 200; n++)
            b.failed("10.0.0.9", "made-up-" + std::to_string(n), now + n);
        const long long later = now + 200;
        EXPECT_GT(b.turn("10.0.0.9", "made-up-0", later), 0) << c.what;
        EXPECT_GT(b.turn("10.0.0.9", "never-seen", later), 0) << c.what;
        EXPECT_EQ(b.failures("10.0.0.9", "never-seen", later), 200u) << c.what;
        EXPECT_EQ(b.turn("10.0.0.9", "guest", later), 0) << c.what;
        EXPECT_EQ(b.turn("10.0.0.9", "admin", later) > 0, c.admin_waits) << c.what;
        EXPECT_EQ(b.failures("10.0.0.9", "admin", later), (unsigned)c.admin_failures) << c.what;
        b.passed("10.0.0.9", "never-seen");
        b.passed("10.0.0.9", "guest");
        EXPECT_GT(b.turn("10.0.0.9", "made-up-7", later), 0) << c.what;
        // 200 made-up names took one place of the table: 63 other addresses still fit.
        for (int a = 0; a < 63; a++)
            b.failed("10.1.0." + std::to_string(a), "admin", later);
        EXPECT_EQ(b.failures("10.0.0.9", "made-up-3", later), 200u) << c.what;
        EXPECT_EQ(b.turn("10.0.0.8", "another", later), 0) << c.what; // another address
    }
}
