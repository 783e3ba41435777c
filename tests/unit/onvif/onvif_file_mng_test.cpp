// The persistent settings record: its defaults, the start-up rewrite and the length check.
#include "krv_test_root.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {
TEST(OnvifFileMng, StartWritesTheDefaultsAndLoadsThem)
{
    KrvTestRoot root;
    // One byte longer than the record, so the start-up must treat the file as damaged and replace
    // it.
    krv_write_file(root.path("/data/onvif.cfg"), std::string(10961, 'x'));
    snprintf(g_manufacturer, sizeof g_manufacturer, "N");
    snprintf(g_hostname, sizeof g_hostname, "cam");
    // The scopes take the manufacturer and host name from the in-memory records.
    snprintf(tg_stDevice_Info.aszManufacturer, sizeof tg_stDevice_Info.aszManufacturer, "N");
    // Has to run before InitConfigService, which builds the name scope from the host name while
    // writing the defaults.
    set_krv_host_name();
    ASSERT_EQ(InitConfigService(), 0);
    std::string file = krv_read_file(root.path("/data/onvif.cfg"));
    ASSERT_EQ(file.size(), 10960u);
    // The damaged record is named, with what replaced it, once.
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    const std::string told = "/data/onvif.cfg was damaged (10961 bytes, not 10960): replaced by the ONVIF defaults";
    ASSERT_NE(log.find(told), std::string::npos) << log;
    // Searches again from one character past the first match; finding nothing proves the message
    // was logged once.
    EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos);
    // Pins the file layout: the first profile name sits at byte 5200. The 11 bytes compared
    // include the terminating zero.
    EXPECT_EQ(file.compare(5200, 11, std::string("mainStream\0", 11)), 0);
    EXPECT_EQ(memcmp(file.data(), &g_OnvifSysInfo, file.size()), 0);
    const OnvifSysInfo &i = g_OnvifSysInfo;
    int scopes = 0;
    for (const auto &s : i.scopes)
        scopes += s.text[0] != 0;
    EXPECT_EQ(scopes, 11);
    EXPECT_STREQ(i.scopes[3].text, "onvif://www.onvif.org/manufacturer/N");
    EXPECT_STREQ(i.scopes[7].text, "onvif://www.onvif.org/name/cam");
    EXPECT_EQ(i.scopes[7].kind, 1);
    EXPECT_STREQ(i.profile[2].name, "thirdStream");
    EXPECT_STREQ(i.profile[1].token, "secondStream_Profile_Token");
    EXPECT_EQ(i.profile[1].video_encoder, 1);
    EXPECT_EQ(i.profile[1].metadata, -1);
    // -1 marks a link that is not set, as in the unused sixth profile.
    EXPECT_EQ(i.profile[5].video_source, -1);
    EXPECT_STREQ(i.names[3], "secondVideoStream");
    EXPECT_EQ(i.quality, 95);
    EXPECT_EQ(i.encoding_interval, 1);
}

TEST(OnvifFileMng, ReadRejectsAnyOtherLength)
{
    KrvTestRoot root;
    auto info = std::make_unique<OnvifSysInfo>();
    EXPECT_EQ(Onvif_ReadGlobal(info.get()), -1); // no file
    // An empty file, one byte short and one byte over: the length must match exactly.
    for (size_t n : {0u, 10959u, 10961u}) {
        krv_write_file(root.path("/data/onvif.cfg"), std::string(n, '\1'));
        EXPECT_EQ(Onvif_ReadGlobal(info.get()), -1) << n;
    }
    krv_write_file(root.path("/data/onvif.cfg"), std::string(10960, '\1'));
    EXPECT_EQ(Onvif_ReadGlobal(info.get()), 0);
    // Shows that the content is loaded unchecked once the length fits. Four bytes of 1 read as
    // 0x01010101 in either byte order.
    EXPECT_EQ(info->discovery_mode, 0x01010101);
    EXPECT_EQ(Onvif_ReadGlobal(nullptr), -1);
}
} // namespace

namespace {
TEST(OnvifFileMng, ClockJumpShift)
{
    // Differences of up to 10 seconds either way give no shift. Beyond that the shift is the
    // difference minus 2, in both directions: 11 gives 9, and -3600 gives -3602.
    const time_t t = 1700000000;
    const struct {
        time_t now;
        int64_t shift;
    } cases[] = {{t, 0}, {t + 1, 0}, {t + 10, 0}, {t - 10, 0}, {t + 11, 9}, {t - 3600, -3602}, {t + 86400, 86398}};
    for (const auto &c : cases)
        EXPECT_EQ(onvif_clock_jump(t, c.now), c.shift) << (c.now - t);
}
} // namespace
