/*
 * Checks that the registration state is mirrored by a flag file and that a register date parses
 * into its fields or to zeros. The state test runs under a temporary KRV_ROOT: SetUp sets the
 * variable before krv_path_reset, and TearDown unsets it before the tree is deleted.
 */
#include "gb28181/sip_regstate.h"
#include "krv_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
class RegState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/gbregXXXXXX";
        root_ = mkdtemp(tmpl);
        std::filesystem::create_directories(root_ + "/dev");
        setenv("KRV_ROOT", root_.c_str(), 1);
        krv_path_reset();
    }
    void TearDown() override
    {
        // The state outlives a test, so it returns to REG_NONE while KRV_ROOT still names the
        // temporary tree.
        Gb28181_Set_RegisterState(REG_NONE);
        unsetenv("KRV_ROOT");
        krv_path_reset();
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};

TEST_F(RegState, FlagFileFollowsTheState)
{
    std::string flag = krv_path("/dev/28181_register_flag");
    ASSERT_EQ(0u, flag.find(root_));
    struct {
        int state;
        bool exists;
    } steps[] = {{REG_REGISTERED, true}, {REG_REGISTERED, true}, {REG_UNREGISTERED, false},
                 {REG_REGISTERED, true}, {REG_NONE, false},       {REG_NONE, false}};
    for (auto &s : steps) {
        Gb28181_Set_RegisterState(s.state);
        EXPECT_EQ(s.state, Gb28181_Get_RegisterState());
        EXPECT_EQ(s.exists, access(flag.c_str(), F_OK) == 0) << s.state;
    }
}

TEST(RegisterDate, ReadOrZero)
{
    DateTime_t t;
    Sip_ParseRegisterDate(" 2026-12-17T05:52:09.123", &t);
    EXPECT_EQ(2026, t.year);
    EXPECT_EQ(12, t.month);
    EXPECT_EQ(17, t.day);
    EXPECT_EQ(5, t.hour);
    EXPECT_EQ(52, t.minute);
    EXPECT_EQ(9, t.second);
    for (const char *bad : {"", "garbage", (const char *)nullptr}) {
        Sip_ParseRegisterDate(bad, &t);
        EXPECT_EQ(0, t.year);
        EXPECT_EQ(0, t.second);
    }
}
} // namespace
