// Codec controls: mute, input, volumes and the volume rule per fitted codec.
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "alsactl.h"
#include "audio_test_util.h"
#include "config/parse_config.h"
#include "core/main_app.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace
{

// Runs the codec controls on plain files placed as device nodes under a scratch root, and judges
// them by what the simulation records: the open/ioctl/close journal, the syslog text and the mixer
// values. SetUp creates both nodes and resets the mixer, so a test changes what the code finds by
// adding or removing files. Volume text takes one of three routes, picked by the support file
// present: a single mixer control, the ES8388 gain pair, or ES7210 register writes.
class CodecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        krv_write_file(root.path("/dev/tlv"), "");
        krv_write_file(root.path("/dev/es8388"), "");
        alsactl_sim_reset();
    }
    std::string journal() { return krv_read_file(root.path("/sim/codec.log")); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    KrvTestRoot root;
};

TEST_F(CodecTest, MuteUnmuteAndInputOpenAndCloseOnce)
{
    EXPECT_EQ(krv_set_audio_mute(1), 0);
    EXPECT_EQ(krv_set_audio_mute(2), 0); // anything but 1 unmutes
    krv_set_audio_input(1);
    EXPECT_EQ(journal(), "open /dev/tlv\nioctl /dev/tlv 0x30 1\nclose /dev/tlv\n"
                         "open /dev/tlv\nioctl /dev/tlv 0x31 2\nclose /dev/tlv\n"
                         "open /dev/tlv\nioctl /dev/tlv 0x34 1\nclose /dev/tlv\n");
}

TEST_F(CodecTest, VolumesAreDoubledAndClamped)
{
    // 5 doubles to 10 but is raised to the floor of 20; 59 gives 118, and 70 would give 140 but is
    // held at 118.
    struct {
        int v, left, right;
    } cases[] = {{5, 20, 20}, {10, 20, 20}, {30, 60, 60}, {59, 118, 118}, {70, 118, 118}};
    for (auto &c : cases) {
        // Emptied for each row, because the journal is compared whole and would otherwise still
        // hold the previous row's requests.
        krv_write_file(root.path("/sim/codec.log"), "");
        EXPECT_EQ(krv_set_volume_l(c.v), 0);
        EXPECT_EQ(krv_set_volume_r(c.v), 0);
        EXPECT_EQ(journal(), "open /dev/tlv\nioctl /dev/tlv 0x33 " + std::to_string(c.left) +
                                 "\nclose /dev/tlv\nopen /dev/tlv\nioctl /dev/tlv 0x32 " + std::to_string(c.right) +
                                 "\nclose /dev/tlv\n")
            << c.v;
    }
}

TEST_F(CodecTest, MissingDeviceOrFailedRequestIsReported)
{
    krv_write_file(root.path("/sim/codec_fail"), "0x30\n");
    EXPECT_EQ(krv_set_audio_mute(1), -1);
    EXPECT_NE(syslog().find("erro ioctl ret:"), std::string::npos);
    EXPECT_EQ(krv_set_volume_l(30), 0); // a failed volume request still answers 0
    // With the node gone the open itself fails, and then the volume call answers -1 just as the
    // mute call does.
    unlink(root.path("/dev/tlv").c_str());
    EXPECT_EQ(krv_set_audio_mute(0), -1);
    EXPECT_EQ(krv_set_volume_r(3), -1);
    EXPECT_NE(syslog().find("krv_tlv init fail!"), std::string::npos);
}

TEST_F(CodecTest, LineOutRequests)
{
    EXPECT_EQ(krv_set_es8388_lineout_sw(1), 0);
    krv_set_es8388_lineout_volume(7);
    // The volume is sent as two requests, 0x51 then 0x50, inside one open; the switch has an open
    // and close of its own.
    EXPECT_EQ(journal(), "open /dev/es8388\nioctl /dev/es8388 0x52 1\nclose /dev/es8388\n"
                         "open /dev/es8388\nioctl /dev/es8388 0x51 7\nioctl /dev/es8388 0x50 7\nclose /dev/es8388\n");
}

TEST(Es8388Gains, Table)
{
    struct {
        // 30 and 31 lie on either side of a gain step: the gain goes from 4 to 5 while the digital
        // volume drops from 192 to 187. 80 gives the same pair as 59.
        int v, g, d;
    } cases[] = {{0, 0, 192}, {20, 3, 190}, {30, 4, 192}, {31, 5, 187}, {59, 8, 192}, {80, 8, 192}};
    for (auto &c : cases) {
        // No row expects -1, so an output the function leaves unwritten fails the comparison.
        int g = -1, d = -1;
        krv_es8388_gains(c.v, &g, &d);
        EXPECT_EQ(g, c.g) << c.v;
        EXPECT_EQ(d, c.d) << c.v;
    }
}

TEST_F(CodecTest, Es8388VolumeSetsGainThenDigitalVolume)
{
    krv_write_file(root.path("/dev/es8388_support"), "");
    krv_apply_volume_text("20");
    long g = 0, d = 0;
    // Control 3 receives the gain and control 2 the digital volume, the same 3 and 190 that the
    // table above gives for 20.
    ASSERT_TRUE(alsactl_sim_value(3, &g));
    ASSERT_TRUE(alsactl_sim_value(2, &d));
    EXPECT_EQ(g, 3);
    EXPECT_EQ(d, 190);
    EXPECT_NE(syslog().find("pga_gain = 3, digital_volume = 190"), std::string::npos);
}

TEST_F(CodecTest, DefaultCodecVolumeGoesToTheMixer)
{
    krv_apply_volume_text("42");
    long v = 0;
    // With neither support file present the number arrives unchanged, 42 as 42, without the
    // doubling of the /dev/tlv volumes.
    ASSERT_TRUE(alsactl_sim_value(34, &v));
    EXPECT_EQ(v, 42);
}

TEST_F(CodecTest, Es7210VolumeWritesFourRegisters)
{
    krv_write_file(root.path("/dev/es7210_support"), "");
    // Must run after the support file appears, and again once it is removed below, so that the
    // detected codec does not carry over into later tests.
    check_es7210_support();
    // The stand-in i2cset logs the arguments it is run with.
    root.allow(krv_sim_tool("i2cset"), "i2cset");
    for (auto c : {std::make_pair("20", "0xd3"), std::make_pair("70", "0xff")}) {
        krv_write_file(root.path("/sim/cmd.log"), "");
        krv_write_file(root.path("/sim/i2cset.log"), "");
        krv_apply_volume_text(c.first);
        std::string log = krv_read_file(root.path("/sim/cmd.log"));
        std::string want;
        for (const char *reg : {"0x1b", "0x1c", "0x1d", "0x1e"}) {
            EXPECT_NE(log.find(std::string("i2cset -f -y 3 0x43 ") + reg + " " + c.second), std::string::npos)
                << log;
            want += std::string("-f -y 3 0x43 ") + reg + " " + c.second + "\n";
        }
        // The command log is only searched, but this log must match exactly: a missing, extra or
        // reordered register write fails here.
        EXPECT_EQ(krv_read_file(root.path("/sim/i2cset.log")), want);
    }
    unlink(root.path("/dev/es7210_support").c_str());
    check_es7210_support();
}

} // namespace
