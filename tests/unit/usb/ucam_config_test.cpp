// Reading /home/ucam_config.ini and the serial number into the device records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "usb/ucam_config.h"
#include "usb_test_util.h"

namespace {

// The configuration is kept outside the fixture, so it is dropped on both sides of a test.
// Otherwise a test would see the records of the one before it.
class UcamConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ucam_config_forget();
        mkdir(root.path("/home").c_str(), 0755);
        mkdir(root.path("/data").c_str(), 0755);
        mkdir(root.path("/sim").c_str(), 0755);
    }
    void TearDown() override { ucam_config_forget(); }
    KrvTestRoot root;
};

TEST_F(UcamConfig, ReadsIdentityBitmapsAndStreamDefaults)
{
    // Each pair changes one "section:key" entry of the sample file. fps_min is left without a
    // value here and comes out as its default of 5.
    write_ucam_ini(root, {{"UVC_C1_S1:fps_min", ""}, {"UVC_C1_S1:resolution_width_min", "320"}});
    krv_write_file(root.path("/data/serial_number.ini"), "[SN]\nserial_number=ABC123\n\n");
    ASSERT_EQ(iniparser_ucam_config(), 0);
    const ucam_dev_config_t *d = ucam_dev_config();
    EXPECT_EQ(d->usb_bcd, 0x0215);
    // The sample identity: the open test vendor and two of its test product IDs.
    EXPECT_EQ(d->usb_vid, 0x1209);
    EXPECT_EQ(d->usb_pid, 0x0001);
    EXPECT_EQ(d->usb_dfu_pid, 0x0002);
    EXPECT_STREQ(d->serial_number, "ABC123");
    EXPECT_STREQ(d->product, "PTZ Camera");
    EXPECT_EQ(d->uvc_enable, 1);
    const ucam_uvc_config_t *u = ucam_uvc_config();
    // focus auto is bit 17 of the camera terminal; ae mode bit 1.
    EXPECT_TRUE(u->ct_bmControls & (1u << 17));
    EXPECT_TRUE(u->ct_bmControls & (1u << 1));
    EXPECT_FALSE(u->ct_bmControls & (1u << 0));
    EXPECT_EQ(u->pu_bmControls & 0x0001, 0x0001); // brightness
    EXPECT_EQ(u->pu_unit_id, 3);
    EXPECT_EQ(u->c1_s1->fps_min, 5u);
    EXPECT_EQ(u->c1_s1->yuv_resolution_width_min, 320u); // the compressed range
    EXPECT_EQ(u->c1_s1->max_format_bufsize, 4194304u);   // 4096 KiB
    EXPECT_EQ(ucam_uac_config()->mic_samplepsec, 48000);
    EXPECT_EQ(ucam_uac_config()->speak_samplepsec, 48000); // defaults to the microphone's
    EXPECT_EQ(ucam_uac_config()->mic_start_delay, 2);
    // A second call reads nothing again.
    write_ucam_ini(root, {{"UCAM:usb_bcd", "0x1001"}});
    // The file now says 0x1001, but the call returns 0 and the record keeps 0x0215. Only
    // ucam_config_forget makes the next call read the file again.
    EXPECT_EQ(iniparser_ucam_config(), 0);
    EXPECT_EQ(ucam_dev_config()->usb_bcd, 0x0215);
}

TEST_F(UcamConfig, RequiredKeyMissingOrMinusOneFailsTheRead)
{
    // Since -1 means "not set", a required key cannot carry -1 as a real value. The cases take
    // keys from different sections, down to a single stream's section.
    const char *cases[][2] = {{"UCAM:usb_vid", "-1"}, {"UCAM:chip_id", ""}, {"UAC:uac_samplepsec", "-1"},
                              {"UVC:uvc_pu_gain_en", ""}, {"UVC_C2_S2:uvc_venc_chn", "-1"},
                              {"UVC_C1_S1:fps_max", ""}};
    for (auto &c : cases) {
        SCOPED_TRACE(c[0]);
        // Starts each round without a configuration, so that the 0 from ucam_config_ready belongs
        // to this failed read.
        ucam_config_forget();
        write_ucam_ini(root, {{c[0], c[1]}});
        EXPECT_EQ(iniparser_ucam_config(), -1);
        EXPECT_EQ(ucam_config_ready(), 0);
    }
    // Optional keys may be missing.
    ucam_config_forget();
    write_ucam_ini(root, {{"UAC:mic_channels", ""}, {"UVC:usb3_isoc_win7_mode", ""}, {"UVC_C1_S2:yuv_fps_max", ""}});
    EXPECT_EQ(iniparser_ucam_config(), 0);
    // Optional keys fall back to usable values instead of failing the read: 2 microphone channels
    // and 30 frames per second.
    EXPECT_EQ(ucam_uac_config()->mic_channels, 2);
    EXPECT_EQ(ucam_uvc_config()->c1_s2->yuv_fps_max, 30u);
    ucam_config_forget();
    unlink(root.path("/home/ucam_config.ini").c_str());
    EXPECT_EQ(iniparser_ucam_config(), -1);
}

TEST_F(UcamConfig, BcdVersionDigits)
{
    // The high byte gives two separate digits and the low byte one two-digit decimal number:
    // 0x0215 becomes 0, 2 and 1 * 10 + 5 = 15, and 0x0399 ends in 99, not 153.
    const struct {
        uint16_t bcd;
        uint8_t d[3];
    } cases[] = {{0x0215, {0, 2, 15}}, {0x1001, {1, 0, 1}}, {0x0399, {0, 3, 99}}};
    for (auto &c : cases) {
        uint8_t d[3];
        ucam_bcd_version(c.bcd, d);
        EXPECT_EQ(d[0], c.d[0]);
        EXPECT_EQ(d[1], c.d[1]);
        EXPECT_EQ(d[2], c.d[2]);
    }
}

TEST_F(UcamConfig, MissingSerialNumberIsCopiedFromTheFactoryFileWithoutAShell)
{
    write_ucam_ini(root);
    // /data has no serial number file at this point. The read must take the number from /home and
    // also leave a copy with the same bytes in /data.
    krv_write_file(root.path("/home/serial_number.ini"), "[SN]\nserial_number=FACTORY9\n\n");
    ASSERT_EQ(iniparser_ucam_config(), 0);
    EXPECT_STREQ(ucam_dev_config()->serial_number, "FACTORY9");
    EXPECT_EQ(krv_read_file(root.path("/data/serial_number.ini")), "[SN]\nserial_number=FACTORY9\n\n");
    // No outside program ran for it.
    EXPECT_EQ(krv_read_file(root.path("/sim/cmd.log")).find("cp "), std::string::npos);
}

TEST_F(UcamConfig, LongTextsAreCut)
{
    // 80 characters are cut to 63, which with the terminator take 64 bytes. The cut is silent: the
    // read still returns 0.
    const std::string long_text(80, 'x');
    write_ucam_ini(root, {{"UCAM:usb_vendor_strings", long_text}});
    krv_write_file(root.path("/data/serial_number.ini"), "[SN]\nserial_number=" + long_text + "\n");
    ASSERT_EQ(iniparser_ucam_config(), 0);
    EXPECT_EQ(std::string(ucam_dev_config()->vendor), std::string(63, 'x'));
    EXPECT_EQ(std::string(ucam_dev_config()->serial_number), std::string(63, 'x'));
}

} // namespace
