// Storage tests of the recorders: the recording name rule, the oldest-file choice, the two
// space estimates and the delete-and-retest loop, over the disk model of the storage stand-in.
#include "record_fixture.h"

#include "config/parse_config.h"
#include "record/mp4_write.h"
#include "record/record_space.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace
{

struct name_case {
    const char *name;
    const char *ext;
    int recording;
    int date, time;
};

const name_case kNames[] = {
    {"cam_20240101_120000.mp4", ".mp4", 1, 20240101, 120000},
    {"_20240101_120000.mp4", ".mp4", 1, 20240101, 120000},
    {"20240101_120000.mp4", ".mp4", 1, 20240101, 120000}, // one underscore: date from the start
    {"x_20240101_120000.mp4.txt", ".mp4", 1, 20240101, 120000}, // extension anywhere
    {"x_19700101_000000.mp4", ".mp4", 1, 19700101, 0},
    {"x_20999999_239999.mp4", ".mp4", 1, 20999999, 239999},
    {"x_19700100_000000.mp4", ".mp4", 0, 0, 0},
    {"x_21000101_000000.mp4", ".mp4", 0, 0, 0},
    {"x_20240101_240000.mp4", ".mp4", 0, 0, 0},
    {"x_20240101_ab.mp4", ".mp4", 0, 0, 0},
    {"x20240101120000.mp4", ".mp4", 0, 0, 0}, // no underscore
    {"cam_20240101_120000.ts", ".mp4", 0, 0, 0},
    {"cam_20240101_120000.ts", ".ts", 1, 20240101, 120000},
    {"cam_20240101_120000.mp4", ".ts", 0, 0, 0},
    {"cam_99999999999999999999_120000.mp4", ".mp4", 0, 0, 0}, // no overflow into range
    {"", ".mp4", 0, 0, 0},
};

} // namespace

TEST(RecordingName, RuleTable)
{
    for (const name_case &c : kNames) {
        int date = -1, time = -1;
        EXPECT_EQ(recording_name_parse(c.name, c.ext, &date, &time), c.recording) << c.name << " " << c.ext;
        if (c.recording) {
            EXPECT_EQ(date, c.date) << c.name;
            EXPECT_EQ(time, c.time) << c.name;
        }
    }
    EXPECT_EQ(recording_name_parse(nullptr, ".mp4", nullptr, nullptr), 0);
}

TEST(RecordingName, PrefixRule)
{
    for (const char *ok : {"", "cam", "Cam_01", "a-b", "0123456789abcdef"})
        EXPECT_TRUE(record_prefix_valid(ok)) << ok;
    for (const char *bad : {"0123456789abcdefg", "../x", "a/b", "a b", "a.b", "x;rm", "\xc3\xa9"})
        EXPECT_FALSE(record_prefix_valid(bad)) << bad;
    EXPECT_FALSE(record_prefix_valid(nullptr));
}

TEST_F(RecordTest, OldestRecordingIsDeletedFirst)
{
    // Directory order decides nothing: dates first, then times.
    put_file("b_20240102_000000.mp4");
    put_file("a_20240101_235959.mp4");
    put_file("c_20240101_120000.mp4");
    put_file("d_20230101_120000.ts"); // another kind
    put_file("notes.txt");
    mkdir(root.path("/mnt/usb/e_20000101_000000.mp4").c_str(), 0755); // a folder is never deleted
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_THAT(syslog(), HasSubstr("remove:c_20240101_120000.mp4"));
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"d_20230101_120000.ts", "e_20000101_000000.mp4", "notes.txt"}));
    EXPECT_EQ(delete_old_file_mp4(), 0); // none left: nothing removed
    EXPECT_EQ(delete_old_file_ts(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"e_20000101_000000.mp4", "notes.txt"}));
}

TEST_F(RecordTest, FileBeingRecordedIsNeverDeleted)
{
    // The file being written stands first and oldest; the next oldest goes instead, and once
    // only it is left nothing is removed and the loop is told deleting cannot help.
    mp4_worker.status = 1;
    snprintf(mp4_cur_filename, sizeof mp4_cur_filename, "/mnt/usb/cam_20240101_000000.mp4");
    put_file("cam_20240101_000000.mp4");
    put_file("cam_20240103_000000.mp4");
    put_file("cam_20240102_000000.mp4");
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"cam_20240101_000000.mp4"}));
    EXPECT_EQ(delete_old_file_mp4(), -2);
    EXPECT_EQ(files(), (std::vector<std::string>{"cam_20240101_000000.mp4"}));
    mp4_worker.status = 0;
    EXPECT_EQ(delete_old_file_mp4(), 0);
    EXPECT_TRUE(files().empty());
}

TEST_F(RecordTest, SpaceTestsAtExactlyTwiceTheNeed)
{
    g_media_config.gConfig_bitRate[0] = 1024;
    g_media_config.gConfig_streamrate = 0; // no audio rate: 1024 kbit/s in all
    // One second needs 1024 * 1024 / 8 = 128 KiB; twice that is 64 blocks of 4 KiB. A 1 MiB
    // disk (256 blocks) with 192 blocks of files leaves exactly 64.
    plug("sda1", "vfat", 1);
    mount_now("/dev/sda1");
    put_file("keep.bin", 192 * 4096);
    EXPECT_EQ(check_disk_space_mp4(1), 0);
    EXPECT_EQ(check_disk_space_ts(1), 0);
    EXPECT_EQ(check_disk_space_mp4(2), -1);

    // One minute needs 1024 * 61440 / 8 bytes; twice that is 15 MiB. A 16 MiB disk with 1 MiB
    // used leaves exactly twice: the strict test goes on to count the recordings.
    unlink(root.path("/mnt/usb/keep.bin").c_str());
    plug("sda1", "vfat", 16);
    put_file("notes.bin", 256 * 4096);
    EXPECT_EQ(check_recording_space_mp4(1), -1);
    EXPECT_THAT(syslog(), HasSubstr("leave no enough space"));
    rename(root.path("/mnt/usb/notes.bin").c_str(), root.path("/mnt/usb/x_20240101_000000.mp4").c_str());
    EXPECT_EQ(check_recording_space_mp4(1), 0);
    EXPECT_THAT(syslog(), HasSubstr("avail:15728640, buf_size:1048576, file_size:7864320"));
    EXPECT_EQ(check_recording_space_ts(1), -1); // an MP4 file does not count for TS
}

TEST_F(RecordTest, SpaceTestsFailWithoutVfat)
{
    g_media_config.gConfig_bitRate[0] = 64;
    EXPECT_EQ(check_disk_space_mp4(1), -1); // nothing mounted: the host's file system
    plug("sda1", "ext4", 64);
    mount_now("/dev/sda1", "ext4");
    EXPECT_EQ(check_disk_space_mp4(1), -1);
    EXPECT_EQ(check_recording_space_mp4(1), -1);
    EXPECT_THAT(syslog(), HasSubstr("umount"));
}

TEST_F(RecordTest, DeleteLoopEndsWhenDeletingCannotHelp)
{
    g_media_config.gConfig_bitRate[0] = 8192;
    plug("sda1", "vfat", 1);
    mount_now("/dev/sda1");
    put_file("a_20240101_000000.mp4", 100 * 4096);
    put_file("b_20240102_000000.mp4", 100 * 4096);
    put_file("other.bin", 40 * 4096);
    // 1 s at 8 Mbit/s needs twice 1 MiB: more than the disk. Both recordings go, then the loop
    // ends instead of running for ever.
    EXPECT_EQ(record_make_room_mp4(1, nullptr), -1);
    EXPECT_EQ(files(), (std::vector<std::string>{"other.bin"}));
    EXPECT_THAT(syslog(), HasSubstr("not enough space"));
    // Room made by deleting the oldest recording only.
    g_media_config.gConfig_bitRate[0] = 1024;
    put_file("a_20240101_000000.mp4", 100 * 4096);
    put_file("b_20240102_000000.mp4", 100 * 4096);
    EXPECT_EQ(record_make_room_mp4(1, nullptr), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"b_20240102_000000.mp4", "other.bin"}));
    // Not mounted: ends at once.
    pull("sda1");
    EXPECT_EQ(record_make_room_mp4(1, nullptr), -1);
    EXPECT_EQ(record_make_room_mp4(1, [] { return 1; }), -1);
}

TEST_F(RecordTest, MountTests)
{
    EXPECT_EQ(check_mount_mp4(), 1);
    plug("sda1", "vfat");
    mount_now("/dev/sda1");
    EXPECT_EQ(check_mount_mp4(), 0);
    EXPECT_EQ(check_mount_nolog_mp4(), 0);
    pull("sda1");
    EXPECT_EQ(check_mount_nolog_mp4(), 1);
    unlink(root.path("/bin/mount").c_str());
    EXPECT_EQ(check_mount_mp4(), -1);
    EXPECT_THAT(syslog(), HasSubstr("popen failed"));
}
