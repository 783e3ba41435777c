/*
 * Sets and reads the wall clock in simulation, where the host's own clock stays untouched. The
 * fixture points KRV_ROOT at a fresh directory and resets the path code around each test, so that
 * no root is carried over.
 */
#include "krv_clock.h"
#include "krv_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
class Clock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/krvclockXXXXXX";
        root_ = mkdtemp(tmpl);
        std::filesystem::create_directories(root_ + "/sim");
        setenv("KRV_ROOT", root_.c_str(), 1);
        krv_path_reset();
    }
    void TearDown() override
    {
        unsetenv("KRV_ROOT");
        krv_path_reset();
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};
} // namespace

TEST_F(Clock, SimulationRecordsTheTimeAndReadsItBackRunningOn)
{
    time_t host = time(nullptr);
    // No time set yet: the host's time.
    EXPECT_LE(std::labs(krv_wall_clock() - host), 2);
    ASSERT_EQ(krv_set_wall_clock(1714558830), 0);
    std::ifstream in(root_ + "/sim/clock");
    // The file holds the time that was set and the host's time at that moment; a later reading
    // adds the host time passed since then. The tolerance of 2 seconds allows for a slow run.
    long long set = 0, at = 0;
    ASSERT_TRUE(in >> set >> at);
    EXPECT_EQ(set, 1714558830);
    EXPECT_LE(std::llabs(at - (long long)host), 2);
    time_t now = krv_wall_clock();
    EXPECT_GE(now, 1714558830);
    EXPECT_LE(now, 1714558830 + 2);
}

TEST_F(Clock, TimeBeforeTheEpochIsRefusedAndChangesNothing)
{
    ASSERT_EQ(krv_set_wall_clock(1714558830), 0);
    EXPECT_EQ(krv_set_wall_clock(-1), -1);
    EXPECT_EQ(krv_set_wall_clock(-2208988800LL), -1);
    EXPECT_LE(std::labs(krv_wall_clock() - 1714558830), 2);
}
