/*
 * Checks the start-up step that fills /data with configuration files from the factory copies in
 * /home/conf_backup, plus the helpers that merge values back and replace single lines. A test lays
 * out files under a private root, calls conf_file_copy_process or a helper, then compares file
 * contents and syslog text. The file /home/conf_copy_file steers the flow: without it the factory
 * files are copied in full, with it just a fixed table of files is checked and repaired one by
 * one. Nothing happens at all unless /home/arm_version_file exists.
 */
#include "config/conf_compare.h"
#include "conf_test_util.h"
#include "config/parse_config.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace
{

class ConfRestore : public ConfTest
{
protected:
    // The base set-up runs first, then the factory files go in under root. The version file is
    // written last because conf_file_copy_process returns early without it, which would leave the
    // other tests nothing to check.
    void SetUp() override
    {
        ConfTest::SetUp();
        install_factory_conf(root);
        write("/home/arm_version_file", "V1.0.0\n");
    }
    std::string factory(const std::string &name) { return read("/home/conf_backup/" + name); }
    std::string data(const std::string &name) { return read("/data/" + name); }
    bool in_data(const std::string &name) { return krv_file_exists(root.path("/data/" + name)); }
    // A device that made its full copy before.
    void marked() { write("/home/conf_copy_file", ""); }
};

// The early return still reports 0, so the empty /data folder and the absent marker are what prove
// that nothing was copied. Parsing then fails with -1 and the volume stays 0.
TEST_F(ConfRestore, NothingWithoutArmVersionFile)
{
    unlink(root.path("/home/arm_version_file").c_str());
    EXPECT_EQ(conf_file_copy_process(), 0);
    EXPECT_TRUE(fs::is_empty(root.path("/data")));
    EXPECT_FALSE(krv_file_exists(root.path("/home/conf_copy_file")));
    EXPECT_THAT(syslog(), HasSubstr("Don't exist arm_version_file,  return!!!"));
    EXPECT_EQ(parse_audio_config("/data/audio.conf"), -1);
    EXPECT_EQ(g_media_config.gConfig_input_volume_l, 0);
}

TEST_F(ConfRestore, FirstStartCopiesEveryFactoryFileOnce)
{
    write("/data/record.conf", "auto_record = \"0\"\n");
    EXPECT_EQ(conf_file_copy_process(), 0);
    EXPECT_THAT(syslog(), HasSubstr("Don't exist conf_file_copy, need to copy!!!"));
    EXPECT_TRUE(krv_file_exists(root.path("/home/conf_copy_file")));
    for (const fs::directory_entry &e : fs::directory_iterator(factory_conf_dir())) {
        std::string n = e.path().filename().string();
        // The comparison is with the source folder of the factory files, so it covers both the
        // installation under root and the copy into /data.
        EXPECT_EQ(data(n), krv_read_file(e.path().string())) << n;
    }
    // Later starts only check the files of the table.
    write("/data/record.conf", "auto_record = \"0\"\n");
    // With the marker present, a deleted overlay.conf stays deleted and an edited record.conf
    // keeps its edit, since neither belongs to the files checked on later starts.
    unlink(root.path("/data/overlay.conf").c_str());
    EXPECT_EQ(conf_file_copy_process(), 0);
    EXPECT_THAT(syslog(), HasSubstr("exist conf_file_copy, No copy!!!"));
    EXPECT_EQ(data("record.conf"), "auto_record = \"0\"\n");
    EXPECT_FALSE(in_data("overlay.conf"));
}

// The size limit lies between 5 and 6 bytes: "12345" is replaced, while "123456" survives although
// it holds no valid setting. A first byte of zero counts as length 0 whatever follows it.
TEST_F(ConfRestore, MissingAndEmptyWorkingFiles)
{
    marked();
    // param.conf and track.conf get their backup copies here because the installed factory set has
    // no param.conf, and the test needs known contents for both.
    write("/home/conf_backup/param.conf", "default_language = \"English\"\n");
    write("/home/conf_backup/track.conf", "common.track = \"0\"\n");
    write("/data/audio.conf", "12345");                      // 5 bytes: empty
    write("/data/video.conf", "123456");                     // 6 bytes: kept whatever it holds
    // The explicit length 9 keeps the leading zero byte and the eight letters; built from the bare
    // literal, the string would end at once and test an empty file instead.
    write("/data/image.conf", std::string("\0abcdefgh", 9)); // zero first byte: empty
    write("/data/netport.conf", "rtspport = \"8554\"\n");
    write("/data/passwd.conf", ""); // empty accounts are not looked at
    write("/data/track.conf", "");  // empty: copied
    EXPECT_EQ(conf_file_copy_process(), 0);
    EXPECT_EQ(data("audio.conf"), factory("audio.conf"));
    EXPECT_EQ(data("video.conf"), "123456");
    EXPECT_EQ(data("image.conf"), factory("image.conf"));
    EXPECT_EQ(data("netport.conf"), "rtspport = \"8554\"\n");
    EXPECT_EQ(data("passwd.conf"), "");
    EXPECT_EQ(data("param.conf"), factory("param.conf")); // missing: copied without a line
    EXPECT_EQ(data("track.conf"), factory("track.conf"));
    EXPECT_FALSE(in_data("record.conf"));
    const std::string log = syslog();
    for (const char *line : {"len: 5 fail empty audio file!", "ok video file!", "len: 0 fail empty image file!",
                             "ok netport file!", "ok param file!"})
        EXPECT_THAT(log, HasSubstr(line));
    EXPECT_THAT(log, Not(HasSubstr("PASSWD_FILE")));
}

// The owner's values of an emptied or lost file are gone: the replacement is told once, as a
// warning naming the file and the factory copy whose values are now taken.
TEST_F(ConfRestore, ReplacedFilesAreToldOnce)
{
    marked();
    write("/data/video.conf", "");
    // A lone line break is one byte, below the six-byte limit, so this file is treated as empty
    // too.
    write("/data/image.conf", "\n");
    write("/data/netport.conf", "rtspport = \"8554\"\n");
    EXPECT_EQ(conf_file_copy_process(), 0);
    EXPECT_EQ(data("video.conf"), factory("video.conf"));
    const std::string log = syslog();
    for (const char *name : {"video.conf", "image.conf"}) {
        std::string line = std::string("/data/") + name + " was empty: replaced by its factory copy " +
                           "/home/conf_backup/" + name + ", whose values are taken";
        size_t at = log.find(line);
        // The assertion has to stop the test here, because the position is used below to cut the
        // log.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << name;
        // Cuts out what stands between the previous line break and the message, and expects the
        // warning priority <4> there. On the first log line rfind gives npos, and the unsigned
        // arithmetic wraps so that the cut starts at 0 and is exactly as long as the prefix.
        EXPECT_THAT(log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1), HasSubstr("<4>: SOC"));
    }
    // A lost file too (audio.conf was never written here).
    EXPECT_THAT(log, HasSubstr("/data/audio.conf was missing: replaced by its factory copy "
                               "/home/conf_backup/audio.conf, whose values are taken"));
    EXPECT_THAT(log, Not(HasSubstr("/data/netport.conf was")));
}

// An emptied netport.conf tells nothing of the owner's choice: the factory copy that replaces
// it keeps RTSP and ONVIF authentication on, and the log names the file.
TEST_F(ConfRestore, EmptiedNetportKeepsAuthenticationOn)
{
    marked();
    // The second round overwrites the file restored by the first with three zero bytes, so both
    // forms of an emptied file take the same path.
    for (const std::string &empty : {std::string(""), std::string("\0\0\0", 3)}) {
        write("/data/netport.conf", empty);
        EXPECT_EQ(conf_file_copy_process(), 0);
        std::string text = data("netport.conf");
        // The leading line break in the pattern ties the key to the start of a line.
        EXPECT_THAT(text, HasSubstr("\nrtsp_auth_en = \"1\"\n"));
        EXPECT_THAT(text, HasSubstr("\nonvif_auth_en = \"1\"\n"));
        EXPECT_THAT(text, HasSubstr("\nrtspport = \"554\"\n")); // the rest is the factory copy
        EXPECT_THAT(syslog(), HasSubstr("<4>: SOC"));
        EXPECT_THAT(syslog(), HasSubstr("/data/netport.conf was empty: factory copy restored with RTSP and ONVIF "
                                        "authentication on"));
        ASSERT_EQ(parse_netport_config("/data/netport.conf"), 0);
        EXPECT_EQ(g_media_config.gConfig_rtsp_auth_en, 1);
    }
}

TEST_F(ConfRestore, MissingFilesInTheTable)
{
    marked();
    write("/home/conf_backup/track.conf", "common.track = \"0\"\n");
    EXPECT_EQ(conf_file_copy_process(), 0);
    for (const char *n : {"audio.conf", "video.conf", "netport.conf", "image.conf", "passwd.conf"})
        EXPECT_EQ(data(n), factory(n)) << n;
    // A missing track.conf is not restored although its backup exists; an empty one is, as
    // MissingAndEmptyWorkingFiles shows. param.conf is copied when missing, but has no backup
    // here.
    EXPECT_FALSE(in_data("track.conf"));
    EXPECT_FALSE(in_data("param.conf")); // no factory copy to take it from
    const std::string log = syslog();
    for (const char *line :
         {"Don't exist AUDIO_FILE, need to copy!!!", "Don't exist VIDEO_FILE, need to copy!!!",
          "Don't exist NETPORT_FILE, need to copy!!!", "Don't exist IMAGE_FILE, need to copy!!!",
          "Don't exist PASSWD_FILE, need to copy!!!", "fail track file!", "fail param file!", "ok audio file!"})
        EXPECT_THAT(log, HasSubstr(line));
}

TEST_F(ConfRestore, CopyWithoutFactoryFolder)
{
    fs::remove_all(root.path("/home/conf_backup"));
    // This error goes to standard output, not to the syslog, so the output must be captured before
    // the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(copy_conf_file(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "copy_conf_file error\n");
}

// Here values travel the other way, from /data into /home/conf_backup. Keys such as saturation
// that /data lacks keep their factory value, and lines without an assignment are passed over.
TEST_F(ConfRestore, MergeWritesCurrentValuesIntoTheFactoryCopies)
{
    write("/data/image.conf", "bright = \"77\"\nhue = \"12\"\nno assignment here\n");
    write("/data/only_here.conf", "x = \"1\"\n");
    // The list of names common to both folders is built first, and merge_conf_values follows it.
    // Result 0 means there are common files, 2 that there are none, and 1 that /data cannot be
    // listed.
    ASSERT_EQ(get_comm_file_list(), 0);
    ASSERT_EQ(merge_conf_values(), 0);
    std::string merged = factory("image.conf");
    EXPECT_THAT(merged, HasSubstr("bright = \"77\"\nsaturation = \"50\"\n"));
    EXPECT_THAT(merged, HasSubstr("hue = \"12\"\nldc"));
    // A file known only to /data is not added to the factory folder.
    EXPECT_FALSE(krv_file_exists(root.path("/home/conf_backup/only_here.conf")));
    EXPECT_EQ(factory("audio.conf"), krv_read_file(factory_conf_dir() + "/audio.conf"));

    fs::remove_all(root.path("/data"));
    fs::create_directories(root.path("/data"));
    write("/data/other.conf", "");
    EXPECT_EQ(get_comm_file_list(), 2);
    fs::remove_all(root.path("/data"));
    EXPECT_EQ(get_comm_file_list(), 1);
}

// The replacement text goes in exactly as given, so the caller supplies the line break. An unknown
// key leaves the file alone and still returns 0; only the missing file gives -1.
TEST_F(ConfRestore, ReplaceConfLine)
{
    write("/home/x.conf", "a = \"1\"\nkey = \"old\"\nb = \"2\"");
    EXPECT_EQ(replace_conf_line("key", "key = \"new\"\n", "/home/x.conf"), 0);
    EXPECT_EQ(read("/home/x.conf"), "a = \"1\"\nkey = \"new\"\nb = \"2\"");
    EXPECT_EQ(replace_conf_line("zzz", "zzz = 1\n", "/home/x.conf"), 0);
    EXPECT_EQ(read("/home/x.conf"), "a = \"1\"\nkey = \"new\"\nb = \"2\"");
    EXPECT_EQ(replace_conf_line("b", "b = \"3\"", "/home/x.conf"), 0);
    EXPECT_EQ(read("/home/x.conf"), "a = \"1\"\nkey = \"new\"\nb = \"3\"");
    EXPECT_EQ(replace_conf_line("a", "a = 1\n", "/home/none.conf"), -1);
}

} // namespace
