/*
 * Covers the readers of three smaller settings files: recording, text and time overlay, and the
 * accounts. Each test writes a file under the test root, calls its reader and checks the global
 * record and the system log. The readers do not share one rule for missing or refused values: some
 * fields fall to a default, others keep what they held, so the tests often set a field beforehand
 * to tell the two apart.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

media_config_t &C = g_media_config;
const char kRecord[] = "/data/record.conf";
const char kOverlay[] = "/data/overlay.conf";
const char kPasswd[] = "/data/passwd.conf";

class RecordConf : public ConfTest
{
};

// The values here are those of a record no read has touched; the next test shows how a readable
// but empty file changes three of them.
TEST_F(RecordConf, MissingFileKeepsBuiltInValues)
{
    EXPECT_EQ(parse_record_config(kRecord), -1);
    EXPECT_EQ(C.gConfig_record_auto_enable, 1);
    EXPECT_EQ(C.gConfig_record_duration, 15);
    EXPECT_STREQ(C.gConfig_record_prename, "");
    EXPECT_EQ(C.gConfig_record_type, 0);
}

// Missing keys do not mean built-in values. Automatic recording goes from 1 to 0, the duration
// from 15 to 0, and the name prefix from empty to "KRV".
TEST_F(RecordConf, EmptyFileTurnsAutomaticRecordingOff)
{
    write(kRecord, "");
    ASSERT_EQ(parse_record_config(kRecord), 0);
    EXPECT_EQ(C.gConfig_record_auto_enable, 0);
    EXPECT_EQ(C.gConfig_record_duration, 0);
    EXPECT_STREQ(C.gConfig_record_prename, "KRV");
    EXPECT_THAT(syslog(), HasSubstr("record_prename_str is NULL,set default KRV"));
    EXPECT_THAT(syslog(), HasSubstr("parse record config end ok."));
}

// Only "1" switches automatic recording on, so "2" gives 0. The duration has no lower bound here
// and keeps -3. The prefix is cut to 16 characters, so the 20 letters A to T end at P.
TEST_F(RecordConf, Values)
{
    write(kRecord, "auto_record = \"2\"\nduration = \"-3\"\nprename = \"ABCDEFGHIJKLMNOPQRST\"\ntype = \"5\"\n");
    // Set to 1 first to show that the refused type "5" is written as 0 and does not leave the old
    // value.
    C.gConfig_record_type = 1;
    ASSERT_EQ(parse_record_config(kRecord), 0);
    EXPECT_EQ(C.gConfig_record_auto_enable, 0);
    EXPECT_EQ(C.gConfig_record_duration, -3);
    EXPECT_STREQ(C.gConfig_record_prename, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(C.gConfig_record_type, 0);
    // A second file in the same test shows that good values replace those of the read before.
    write(kRecord, "auto_record = \"1\"\nprename = \"cam\"\ntype = \"1\"\n");
    ASSERT_EQ(parse_record_config(kRecord), 0);
    EXPECT_EQ(C.gConfig_record_auto_enable, 1);
    EXPECT_STREQ(C.gConfig_record_prename, "cam");
    EXPECT_EQ(C.gConfig_record_type, 1);
    EXPECT_THAT(syslog(), HasSubstr("gConfig_record_prename cam"));
}

class OverlayConf : public ConfTest
{
};

// Keys ending in _1 fill index 0 and those ending in _2 fill index 1. The time_ keys land in the
// date fields, and boot_en in the bool_en fields. Coordinates may be negative and the show mode is
// stored without a range check, as 12345 shows.
TEST_F(OverlayConf, PairsFillBothStreams)
{
    write(kOverlay,
          "text_boot_en_1 = \"1\"\ntext_show_en_1 = \"1\"\ntext_coord_x_1 = \"100\"\ntext_coord_y_1 = \"-5\"\n"
          "text_osd_str_1 = \"Main\"\ntime_boot_en_1 = \"1\"\ntime_show_en_1 = \"1\"\ntime_coord_x_1 = \"7\"\n"
          "time_coord_y_1 = \"8\"\ntime_show_mode_1 = \"12345\"\ntext_boot_en_2 = \"0\"\n"
          "text_show_en_2 = \"1\"\ntext_coord_x_2 = \"3\"\ntext_coord_y_2 = \"4\"\ntext_osd_str_2 = \"Sub\"\n"
          "time_boot_en_2 = \"0\"\ntime_show_en_2 = \"1\"\ntime_coord_x_2 = \"9\"\ntime_coord_y_2 = \"10\"\n"
          "time_show_mode_2 = \"2\"\n");
    ASSERT_EQ(parse_overlay_config(kOverlay), 0);
    EXPECT_EQ(C.gConfig_overlay_text_bool_en[0], 1);
    EXPECT_EQ(C.gConfig_overlay_text_show_en[1], 1);
    EXPECT_EQ(C.gConfig_overlay_text_coord_x[0], 100);
    EXPECT_EQ(C.gConfig_overlay_text_coord_y[0], -5);
    EXPECT_EQ(C.gConfig_overlay_text_coord_y[1], 4);
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[0], "Main");
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[1], "Sub");
    EXPECT_EQ(C.gConfig_overlay_date_bool_en[0], 1);
    EXPECT_EQ(C.gConfig_overlay_date_show_en[1], 1);
    EXPECT_EQ(C.gConfig_overlay_date_coord_x[1], 9);
    EXPECT_EQ(C.gConfig_overlay_date_coord_y[1], 10);
    EXPECT_EQ(C.gConfig_overlay_date_show_mode[0], 12345);
    EXPECT_EQ(C.gConfig_overlay_date_show_mode[1], 2);
    EXPECT_THAT(syslog(), HasSubstr("gConfig_overlay_text_osd_str[0] Main"));
    EXPECT_THAT(syslog(), HasSubstr("parse overlay config end ok."));
}

TEST_F(OverlayConf, SwitchesAndTexts)
{
    write(kOverlay, "text_show_en_2 = \"3\"\ntext_osd_str_1 = \"" + std::string(100, 'x') + "\"\n");
    // An overlay switch that is neither 0 nor 1 keeps its former value, so the "3" in the file
    // leaves this 1 in place. The recording type above behaves differently.
    C.gConfig_overlay_text_show_en[1] = 1;
    ASSERT_EQ(parse_overlay_config(kOverlay), 0);
    EXPECT_EQ(C.gConfig_overlay_text_show_en[1], 1);
    // The text is cut to 63 characters, so 37 of the 100 are lost.
    EXPECT_EQ(std::string(C.gConfig_overlay_text_osd_str[0]), std::string(63, 'x'));
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[1], "IP Camera");
    EXPECT_THAT(syslog(), HasSubstr("overlay_text_osd_str_2_str is NULL,set default IP Camera"));
    // A read that fails leaves the texts of the last good one alone.
    EXPECT_EQ(parse_overlay_config("/data/missing.conf"), -1);
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[1], "IP Camera");
}

class PasswdConf : public ConfTest
{
};

// The passwords must arrive in the record whole while the log shows neither of them.
TEST_F(PasswdConf, AccountsWithoutLoggingPasswords)
{
    write(kPasswd, "username = \"boss\"\nuserpasswd = \"pw-user-77\"\nguestname = \"visitor\"\n"
                   "guestpasswd = \"pw-guest-88\"\n");
    ASSERT_EQ(parse_passwd_config(kPasswd), 0);
    EXPECT_EQ(str(C.gConfig_username), "boss");
    EXPECT_EQ(str(C.gConfig_userpasswd), "pw-user-77");
    EXPECT_EQ(str(C.gConfig_guestname), "visitor");
    EXPECT_EQ(str(C.gConfig_guestpasswd), "pw-guest-88");
    EXPECT_THAT(syslog(), Not(HasSubstr("pw-user-77")));
    EXPECT_THAT(syslog(), Not(HasSubstr("pw-guest-88")));
}

// Missing keys give default accounts, and a name of 200 characters is cut to 128. The log names
// the missing password key but must not show the default that takes its place.
TEST_F(PasswdConf, MissingKeysGiveTheFactoryAccounts)
{
    write(kPasswd, "username = \"" + std::string(200, 'n') + "\"\n");
    ASSERT_EQ(parse_passwd_config(kPasswd), 0);
    EXPECT_EQ(str(C.gConfig_username).size(), 128u);
    EXPECT_EQ(str(C.gConfig_userpasswd), "tulip");
    EXPECT_EQ(str(C.gConfig_guestname), "guest");
    EXPECT_EQ(str(C.gConfig_guestpasswd), "mango");
    EXPECT_THAT(syslog(), HasSubstr("userpasswd_str is NULL"));
    EXPECT_THAT(syslog(), Not(HasSubstr("tulip")));
}

// This reader needs write access to its file, not just read access. With nothing at the path it
// returns -1 and the user name stays a null pointer.
TEST_F(PasswdConf, FileThatCannotBeOpenedForWriting)
{
    EXPECT_EQ(parse_passwd_config(kPasswd), -1);
    EXPECT_EQ(C.gConfig_username, nullptr);
    // A folder in its place cannot be opened for writing, whoever runs the test.
    mkdir(root.path(kPasswd).c_str(), 0755);
    EXPECT_EQ(parse_passwd_config(kPasswd), -1);
    EXPECT_THAT(syslog(), HasSubstr("open passwd.conf fail:"));
}

} // namespace
