/*
 * Checks how the AF statistics settings are installed, read and written back against a simulated
 * kernel side, and two small helpers for rotation codes and audio frame length. Nothing works
 * until the enable value is set; fvk_test then installs the defaults, and get_af_static and
 * set_af_static exchange the record with the caller. The record has two kinds, 176 and 144 bytes
 * long, and g_AF_YUVDATA holds which one is in use. That flag and the enable value outlive a test,
 * so the fixture resets them on both sides.
 */
#include "ik_af_stat.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using ::testing::HasSubstr;

namespace {

class AfStat : public ::testing::Test {
protected:
    void SetUp() override
    {
        ik_af_stat_sim_reset();
        set_af_stat_enable(0);
        g_AF_YUVDATA = 1;
    }
    void TearDown() override
    {
        set_af_stat_enable(0);
        g_AF_YUVDATA = 1;
    }
    KrvTestRoot root;
};

TEST_F(AfStat, NothingBeforeTheFirstVideoStart)
{
    uint8_t buf[176];
    memset(buf, 0xEE, sizeof buf);
    int len = 176;
    EXPECT_EQ(get_af_static(buf, &len), -1);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(len, 176);
    EXPECT_EQ(fvk_test(), 0); // the enable value
    EXPECT_EQ(set_af_static(buf), -1);
}

TEST_F(AfStat, DefaultsInstalledAndReadBack)
{
    set_af_stat_enable(1);
    ik_pg_af_stat_ex_info r{};
    // Marks the first and last word, so the log line shows that the whole old record is printed
    // before the defaults replace it.
    r.word[0] = 7;
    r.word[43] = -3;
    ik_set_pg_af_stat_ex_info(0, &r); // what the kernel holds is logged first
    ASSERT_EQ(fvk_test(), 0);
    ik_get_pg_af_stat_ex_info(0, &r);
    EXPECT_EQ(r.word[4], 200);
    EXPECT_EQ(r.word[8], -55);
    const int words[] = {16, 17, 36, 37, 38, 39}, values[] = {40, 30, 4, 4, 128, 127};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(r.word[words[k]], values[k]) << words[k];
    EXPECT_EQ(r.word[43], 132);
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("7_0_0_0 | 0_0_0_0_0_0_0 | 0_0_0_0 | 0_0_0 | 0_0_0_0 | 0_0_0_0_0_0_0 | 0_0_0_0 | 0_0_0_0_0_0_0_0_0_0_-3\n"));

    int32_t buf[44] = {};
    // 44 words of 4 bytes make 176, the length of the long record.
    int len = 176;
    ASSERT_EQ(get_af_static(buf, &len), 0);
    EXPECT_EQ(len, 176);
    EXPECT_EQ(buf[16], 40);
    buf[16] = 41;
    ASSERT_EQ(set_af_static(buf), 0);
    ik_get_pg_af_stat_ex_info(0, &r);
    EXPECT_EQ(r.word[16], 41);
}

TEST_F(AfStat, ShortRecordKind)
{
    set_af_stat_enable(1);
    int32_t buf[44];
    memset(buf, 0x11, sizeof buf);
    // Asking for 144 bytes switches to the short record, and the switch stays even though this
    // read fails.
    int len = 144;
    ik_af_stat_sim_fail_get(1);
    EXPECT_EQ(get_af_static(buf, &len), -1); // the kernel read fails: nothing copied
    EXPECT_EQ(g_AF_YUVDATA.load(), 0);
    EXPECT_EQ(buf[0], 0x11111111);
    EXPECT_EQ(len, 144);
    ASSERT_EQ(fvk_test(), 0);
    ik_af_stat_ex_info r{};
    ik_get_af_stat_ex_info(0, &r);
    EXPECT_EQ(r.word[16], 40);
    EXPECT_EQ(r.word[34], 4);
    EXPECT_EQ(r.word[21], 188);
    // A length that matches neither record is replaced by the size of the kind in use, here 144.
    len = 100; // another length keeps the kind
    ASSERT_EQ(get_af_static(buf, &len), 0);
    EXPECT_EQ(len, 144);
    ik_af_stat_sim_fail_get(1);
    EXPECT_EQ(fvk_test(), 0); // read failure: logged, nothing written
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("ik_get_af_stat_ex_info error"));
}

TEST(AviHelpers, RotateTypesAndAudioFrameLength)
{
    for (int code = -1; code <= 9; code++) {
        int want = (code == 0 || code == 1 || code == 2 || code == 4 || code == 6 || code == 7 || code == 8) ? 1 : 0;
        EXPECT_EQ(krv_check_rotate_type(code), want) << code;
    }
    EXPECT_EQ(get_audio_frame_samples(), 0);
    set_audio_frame_samples(720);
    EXPECT_EQ(get_audio_frame_samples(), 720);
    // The length is a process-wide value, and the first check above expects it to start at 0.
    set_audio_frame_samples(0);
}

} // namespace
