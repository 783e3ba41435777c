// Record control over the storage stand-in: mount, unmount and format with their status texts
// and result codes, the SDK record commands, deletion, the automatic start's checks, and the
// TS recorder's jobs.
#include "record_fixture.h"

#include "config/parse_config.h"
#include "control/net_command_handlers.h"
#include "control/net_reply.h"
#include "record/krv_disk.h"
#include "record/mp4_write.h"
#include "record/record_control.h"
#include "record/ts_write.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace
{

// Each test gets a new object of this class, so it starts with H.264 parameter sets in place and
// settings under which a 10-minute "cam" recording can start. The tests edit the global settings
// directly. One that makes a setting unusable has to put it back before it expects a start to
// succeed.
class ControlTest : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        // The low five bits of the first byte give the NAL unit type: 0x67 & 0x1f is 7, a sequence
        // parameter set, and 0x68 & 0x1f is 8, a picture parameter set. Swapping the arrays would
        // hand over the wrong kind of unit.
        uint8_t sps[] = {0x67, 0x42, 0x00, 0x1e, 0x95}, pps[] = {0x68, 0xce, 0x38, 0x80};
        save_mp4_sps_pps(sps, pps, sizeof sps, sizeof pps);
        g_media_config.gConfig_bitRate[0] = 512;
        g_media_config.gConfig_frameRate[0] = 30;
        // The duration is in minutes; the TS test sees the same value of 10 arrive in its worker
        // as 600 seconds.
        g_media_config.gConfig_record_duration = 10;
        snprintf(g_media_config.gConfig_record_prename, sizeof g_media_config.gConfig_record_prename, "cam");
    }
};

} // namespace

TEST_F(ControlTest, MountTakesTheFirstCandidateThatHoldsVfat)
{
    EXPECT_EQ(sdk_record_control_mount_udisk(1), SDK_RECORD_NO_DISK);
    EXPECT_EQ(status(), "not disk\n");
    plug("mmcblk0", "vfat"); // an SD card is never reported
    EXPECT_EQ(sdk_record_control_mount_udisk(1), SDK_RECORD_NO_DISK);
    // An empty second argument gives a device that is present but holds no file system, so
    // mounting it has to fail before sda1 is tried.
    plug("sda", "");
    plug("sda1", "vfat");
    EXPECT_EQ(sdk_record_control_mount_udisk(1), SDK_RECORD_MOUNTED);
    EXPECT_EQ(status(), "mount udisk ok\n");
    // The whole disk failed and was undone, the partition mounted, and the SD card was not
    // mounted over it.
    EXPECT_EQ(mounts(), "/dev/sda1 /mnt/usb vfat\n");
    EXPECT_THAT(syslog(), HasSubstr("Mount Failed, Umount /mnt/usb"));
    EXPECT_EQ(sdk_record_control_mount_udisk(1), SDK_RECORD_ALREADY_MOUNTED);
    EXPECT_EQ(status(), "mounting\n");
    // Both start at zero so that the 1024 checked below can only come from the call.
    uint32_t total = 0, avail = 0;
    EXPECT_EQ(get_disk_size(&total, &avail), 0);
    EXPECT_EQ(total, 1024u);
}

TEST_F(ControlTest, MountFailsWithoutVfat)
{
    plug("sda", "");
    plug("sda1", "ext4");
    // The silent call has to come first: the status is still empty at this point, so any text
    // would show that report 0 was ignored.
    EXPECT_EQ(sdk_record_control_mount_udisk(0), SDK_RECORD_MOUNT_FAILED);
    EXPECT_EQ(status(), ""); // report 0: no status text
    EXPECT_EQ(sdk_record_control_mount_udisk(1), SDK_RECORD_MOUNT_FAILED);
    EXPECT_EQ(status(), "mount udisk failed\n");
    EXPECT_EQ(mounts(), "");
}

// The obstacles are taken away one at a time (no disk, not mounted, MP4 job, TS job, busy
// storage), so each refusal has one cause. Reordering the steps would let an earlier check hide a
// later one.
TEST_F(ControlTest, UnmountTable)
{
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_NO_DISK);
    EXPECT_EQ(status(), "not disk\n");
    plug("sda1", "vfat");
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_NOT_MOUNTED);
    EXPECT_EQ(status(), "not mount\n");
    mount_now("/dev/sda1");
    ASSERT_EQ(mp4_record_start(3, "cam", 10), 0);
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_BUSY);
    EXPECT_EQ(status(), "mp4 recording\n");
    // The MP4 job must end before the TS job is tested, so that the next busy answer and its text
    // come from the TS job alone.
    ASSERT_EQ(mp4_record_stop(), 0);
    ASSERT_EQ(ts_record_start(1, "cam", 10), 0);
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_BUSY);
    EXPECT_EQ(status(), "ts recording\n");
    ASSERT_EQ(ts_record_stop(), 0);
    krv_write_file(root.path("/sim/storage_busy"), "");
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_UMOUNT_FAILED); // never "ok" on failure
    EXPECT_EQ(status(), "umount udisk failed\n");
    unlink(root.path("/sim/storage_busy").c_str());
    // The same call now succeeds, which also shows that the failed attempt left the disk mounted.
    EXPECT_EQ(sdk_record_control_umount_udisk(1), SDK_RECORD_UMOUNTED);
    EXPECT_EQ(status(), "umount udisk ok\n");
    EXPECT_EQ(mounts(), "");
}

TEST_F(ControlTest, FormatTable)
{
    EXPECT_EQ(sdk_record_control_format_udisk(1), SDK_RECORD_NO_DISK);
    EXPECT_EQ(status(), "not disk\n");
    plug("sda1", "vfat");
    // Present but not mounted: nothing would be formatted, so it is not reported as done.
    EXPECT_EQ(sdk_record_control_format_udisk(1), SDK_RECORD_FORMAT_FAILED);
    EXPECT_EQ(status(), "format udisk failed\n");
    mount_now("/dev/sda1");
    // A file has to be on the disk beforehand, otherwise an empty listing after the format would
    // prove nothing.
    put_file("cam_20240101_000000.mp4");
    ASSERT_EQ(mp4_record_start(3, "cam", 10), 0);
    EXPECT_EQ(sdk_record_control_format_udisk(1), SDK_RECORD_BUSY);
    EXPECT_EQ(status(), "mp4 recording\n");
    ASSERT_EQ(mp4_record_stop(), 0);
    // This code reports only that the work was handed to a thread. The status text already says ok
    // at this point, so the result on the disk has to be waited for.
    EXPECT_EQ(sdk_record_control_format_udisk(1), SDK_RECORD_FORMAT_STARTED);
    EXPECT_EQ(status(), "format udisk ok\n");
    // The detached format thread unmounts and makes a new file system.
    ASSERT_TRUE(wait_for([this] { return files().empty() && mounts().empty(); }));
    EXPECT_THAT(syslog(), HasSubstr("MOUNTING and then umount"));
    EXPECT_EQ(krv_read_file(root.path("/dev/sda1")), "vfat 1024\n");
}

TEST_F(ControlTest, SdkStartTable)
{
    // No disk is plugged in while these rows run. The bad rows still give the parameter error, so
    // arguments are checked before storage; the last row has valid arguments and gets as far as
    // the missing disk. A duration of 9 is refused and 10 accepted, 61 is too long, and the last
    // bad prefix has 17 characters.
    struct {
        int format, type, duration;
        const char *prefix;
        uint32_t code;
    } refused[] = {
        {0, 0, 9, "cam", SDK_RECORD_PARAM_ERROR},   {0, 0, 61, "cam", SDK_RECORD_PARAM_ERROR},
        {2, 0, 10, "cam", SDK_RECORD_PARAM_ERROR},  {0, 0, 10, "../x", SDK_RECORD_PARAM_ERROR},
        {0, 0, 10, "a b", SDK_RECORD_PARAM_ERROR},  {0, 0, 10, "0123456789abcdefg", SDK_RECORD_PARAM_ERROR},
        {0, 0, 10, "cam", SDK_RECORD_NO_DISK},
    };
    for (const auto &c : refused)
        EXPECT_EQ(sdk_record_start_cmd(c.format, c.type, c.duration, c.prefix), c.code) << c.prefix << c.format;
    plug("sda1", "vfat");
    EXPECT_EQ(sdk_record_start_cmd(0, 0, 10, "cam"), SDK_RECORD_NOT_MOUNTED);
    mount_now("/dev/sda1");
    g_media_config.gConfig_bitRate[0] = 1000000; // a 10-minute file would not fit twice
    EXPECT_EQ(sdk_record_start_cmd(0, 0, 10, "cam"), SDK_RECORD_NO_SPACE);
    // With the high bit rate left in place, the next start would be refused for space again.
    g_media_config.gConfig_bitRate[0] = 512;
    EXPECT_EQ(sdk_record_start_cmd(0, 0, 10, "cam"), SDK_RECORD_STARTED);
    EXPECT_EQ(get_mp4_record_status(), 1);
    // One job at a time: a running MP4 recording (format 0) also blocks a TS start (format 1).
    EXPECT_EQ(sdk_record_start_cmd(1, 0, 10, "cam"), SDK_RECORD_BUSY);
    // Stop looks only at the job of the given format, so asking for TS leaves the MP4 recording
    // running for the next line to stop.
    EXPECT_EQ(sdk_record_stop_cmd(1), SDK_RECORD_NO_RECORDING);
    EXPECT_EQ(sdk_record_stop_cmd(0), SDK_RECORD_STOPPED);
    EXPECT_EQ(sdk_record_stop_cmd(0), SDK_RECORD_NO_RECORDING);
    EXPECT_EQ(sdk_record_stop_cmd(5), 0u);
    EXPECT_EQ(status(), ""); // the SDK commands write no status text
}

TEST_F(ControlTest, TsJobMakesItsFileAndRefusesDeletion)
{
    plug("sda1", "vfat");
    mount_now("/dev/sda1");
    // The 17-character prefix is refused before a file is created, as the empty listing shows.
    EXPECT_EQ(ts_record_start(3, "0123456789abcdefg", 10), -1);
    EXPECT_TRUE(files().empty());
    ASSERT_EQ(sdk_record_start_cmd(1, 0, 10, "tv"), SDK_RECORD_STARTED);
    EXPECT_EQ(get_ts_record_status(), 1);
    // This has to be an ASSERT, because the next line indexes the list and would read past its end
    // if no file had been made.
    ASSERT_EQ(files().size(), 1u);
    std::string name = files()[0];
    EXPECT_THAT(name, ::testing::MatchesRegex("tv_[0-9]{8}_[0-9]{6}\\.ts"));
    // 10 minutes times 60 gives 600 seconds.
    EXPECT_EQ(ts_worker.duration, 600);
    EXPECT_GE(ts_fd, 0);
    EXPECT_EQ(ts_record_start(3, "tv", 10), -1);
    // Deletion is refused while the TS job runs, both for its own file by name and for the whole
    // disk, where mode 1 takes no name.
    EXPECT_EQ(sdk_record_delete_cmd(0, name.c_str()), SDK_RECORD_BUSY);
    EXPECT_EQ(sdk_record_delete_cmd(1, nullptr), SDK_RECORD_BUSY);
    EXPECT_EQ(sdk_record_control_format_udisk(1), SDK_RECORD_BUSY);
    EXPECT_EQ(status(), "ts recording\n");
    EXPECT_EQ(sdk_record_stop_cmd(1), SDK_RECORD_STOPPED);
    // The descriptor is -1 when no job holds a file, so a stopped job can be told from a running
    // one.
    EXPECT_EQ(ts_fd, -1);
    EXPECT_EQ(get_ts_record_status(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{name})); // the empty file stays
    EXPECT_EQ(ts_record_stop(), -1);
}

TEST_F(ControlTest, DeletionTable)
{
    EXPECT_EQ(sdk_record_delete_cmd(0, "a.mp4"), SDK_RECORD_NO_DISK);
    plug("sda1", "vfat");
    EXPECT_EQ(sdk_record_delete_cmd(0, "a.mp4"), SDK_RECORD_NOT_MOUNTED);
    mount_now("/dev/sda1");
    put_file("a.mp4");
    put_file("b.ts");
    put_file("c.txt");
    // This directory lies beside the mount point, so "../x/keep.mp4" taken from /mnt/usb names a
    // real file. If the name check let it through, the file would vanish and the existence check
    // below would fail.
    mkdir(root.path("/mnt/x").c_str(), 0755);
    krv_write_file(root.path("/mnt/x/keep.mp4"), "x");
    for (const char *bad : {"../x/keep.mp4", "..", ".", "sub/a.mp4", ""})
        EXPECT_EQ(sdk_record_delete_cmd(0, bad), SDK_RECORD_PARAM_ERROR) << bad;
    EXPECT_TRUE(krv_file_exists(root.path("/mnt/x/keep.mp4")));
    // An unknown mode is refused even with a valid name, and a.mp4 survives for the next line to
    // delete.
    EXPECT_EQ(sdk_record_delete_cmd(3, "a.mp4"), SDK_RECORD_PARAM_ERROR);
    EXPECT_EQ(sdk_record_delete_cmd(0, "a.mp4"), 0u);
    EXPECT_EQ(files(), (std::vector<std::string>{"b.ts", "c.txt"}));
    // With b.ts still there, the disk now holds both recording types, so deleting everything has
    // to remove both and leave c.txt alone.
    put_file("d.mp4");
    EXPECT_EQ(sdk_record_delete_cmd(1, nullptr), 0u);
    EXPECT_EQ(files(), (std::vector<std::string>{"c.txt"}));
}

TEST_F(ControlTest, AutomaticStartChecksAndTexts)
{
    // This is a reference, so assigning to it below restores the global settings themselves.
    media_config_t &c = g_media_config;
    struct {
        const char *what;
        void (*set)(media_config_t &);
        const char *text;
    } cases[] = {
        {"H.265", [](media_config_t &m) { m.gConfig_enType[0] = 265; }, "only support H264 record\n"},
        {"duration 0", [](media_config_t &m) { m.gConfig_record_duration = 0; }, "duration not valid\n"},
        {"prefix path", [](media_config_t &m) { snprintf(m.gConfig_record_prename, 17, "../../x"); },
         "prename not valid\n"},
    };
    for (const auto &k : cases) {
        // Each case spoils one setting. Without the saved copy, the H.265 setting would still be
        // there in the next case and its text would appear instead of the expected one.
        media_config_t keep = c;
        k.set(c);
        // There is no disk yet, but each case reports its own text and not "not disk", so the
        // settings are checked before the storage.
        EXPECT_EQ(sdk_record_control_start(), -1) << k.what;
        EXPECT_EQ(status(), k.text) << k.what;
        c = keep;
    }
    EXPECT_EQ(sdk_record_control_start(), -1);
    EXPECT_EQ(status(), "not disk\n");
    plug("sda1", "vfat");
    EXPECT_EQ(sdk_record_control_start(), -1);
    EXPECT_EQ(status(), "not mount\n");
    mount_now("/dev/sda1");
    c.gConfig_bitRate[0] = 1000000;
    EXPECT_EQ(sdk_record_control_start(), -1);
    EXPECT_EQ(status(), "not enough space\n");
    c.gConfig_bitRate[0] = 512;
    EXPECT_EQ(sdk_record_control_start(), 0);
    EXPECT_EQ(status(), "recording\n");
    // A second start fails but leaves the same text as a running job, so only the return value
    // tells the two apart.
    EXPECT_EQ(sdk_record_control_start(), -1);
    EXPECT_EQ(status(), "recording\n");
    EXPECT_EQ(sdk_record_control_stop(), 0);
    EXPECT_EQ(status(), "no recording\n");
}

TEST_F(ControlTest, AutoRunFollowsTheSettingAndThePulledDisk)
{
    plug("sda1", "vfat");
    mount_now("/dev/sda1");
    g_media_config.gConfig_record_auto_enable = 0;
    sdk_record_control_auto_run();
    EXPECT_EQ(get_mp4_record_status(), 0);
    EXPECT_EQ(sdk_record_control_auto_state(), 0);
    g_media_config.gConfig_record_auto_enable = 1;
    // The earlier run with the setting off did not use up the init: this run still logs it, and
    // the state goes from 0 to 1.
    sdk_record_control_auto_run(); // the first run is the init
    EXPECT_EQ(sdk_record_control_auto_state(), 1);
    EXPECT_EQ(get_mp4_record_status(), 1);
    EXPECT_THAT(syslog(), HasSubstr("init sdk record, auto_enable:1, ret=0"));
    g_media_config.gConfig_record_auto_enable = 0;
    sdk_record_control_auto_run();
    EXPECT_EQ(get_mp4_record_status(), 0);
    g_media_config.gConfig_record_auto_enable = 1;
    sdk_record_control_auto_run(); // later runs restart
    EXPECT_EQ(get_mp4_record_status(), 1);
    EXPECT_THAT(syslog(), HasSubstr("restart.... sdk_record_control_start"));
    // The setting stays at 1, so the stop that follows is caused by the missing disk and not by
    // the switch.
    pull("sda1");
    sdk_record_control_auto_run(); // storage gone: stopped within the 4 s wait
    EXPECT_EQ(get_mp4_record_status(), 0);
    EXPECT_EQ(status(), "no recording\n");
    EXPECT_EQ(get_wait_worker_mp4_monitor_flag(), 0);
    EXPECT_EQ(sdk_record_control_exit(), 0);
    EXPECT_EQ(sdk_record_control_auto_state(), -1);
    plug("sda1", "vfat");
    sdk_record_control_auto_run(); // after exit nothing starts
    EXPECT_EQ(get_mp4_record_status(), 0);
}

TEST_F(ControlTest, RecordControlCommandReportsInTheStatusLine)
{
    plug("sda1", "vfat");
    // The three packets differ only in the fifth byte, which picks the action: 1 mounts, 0
    // unmounts and 3 stops. 0xFF ends a VISCA packet.
    uint8_t mount[] = {0x81, 0x0A, 0x03, 0x01, 0x01, 0xFF};
    uint8_t umount[] = {0x81, 0x0A, 0x03, 0x01, 0x00, 0xFF};
    uint8_t stop[] = {0x81, 0x0A, 0x03, 0x01, 0x03, 0xFF};
    EXPECT_EQ(net_visca_record_control_cmd_func(mount, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_EQ(status(), "mount udisk ok\n");
    // Mounting again gets the same reply as the first time, so a client learns the outcome from
    // the status text alone.
    EXPECT_EQ(net_visca_record_control_cmd_func(mount, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_EQ(status(), "mounting\n");
    EXPECT_EQ(net_visca_record_control_cmd_func(umount, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_EQ(status(), "umount udisk ok\n");
    // Stop: the settings are read again and automatic recording is switched off in memory.
    krv_write_file(root.path("/data/record.conf"), "auto_record = \"1\"\nduration = \"15\"\n");
    EXPECT_EQ(net_visca_record_control_cmd_func(stop, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_EQ(g_media_config.gConfig_record_auto_enable, 0);
    // SetUp stored 10, so 15 proves that the file was read. The file also asks for automatic
    // recording, so the 0 above must have been set after the read.
    EXPECT_EQ(g_media_config.gConfig_record_duration, 15);
    EXPECT_THAT(syslog(), HasSubstr("warning: auto_enable:1, and force set 0"));
}
