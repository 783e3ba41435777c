/*
 * Checks the photo and video series, the serial number commands and the NDI mode table. A series
 * command returns at once and the work goes on in the background, so the tests follow it through
 * messages in the syslog and through the files it leaves. Delays are scaled down by an environment
 * variable set before each test. Serial numbers are checked in both directions, as frames and as
 * file text. Busy flags and the photo name are shared state that the tests read through their
 * accessor functions.
 */
#include "core/custom_zrn.h"
#include "krv_test_root.h"
#include "snapshot_standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Must equal the text given to KRV_DELAY_SCALE below, since the expected durations are computed
// from it.
const double kScale = 0.02;

class CustomZrn : public ::testing::Test {
protected:
    void SetUp() override { setenv("KRV_DELAY_SCALE", "0.02", 1); }
    void TearDown() override { unsetenv("KRV_DELAY_SCALE"); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    int count(const std::string &text)
    {
        std::string s = syslog();
        int n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits until the syslog holds the text `times` times; the seconds waited.
    double wait_log(const std::string &text, int times = 1, double timeout = 10)
    {
        auto t0 = std::chrono::steady_clock::now();
        double waited = 0;
        // The log is read again in each round because another thread is writing it. On a timeout
        // the check below fails but the test goes on.
        while (count(text) < times && waited < timeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        EXPECT_GE(count(text), times) << text;
        return waited;
    }
    static std::vector<uint8_t> booth(uint8_t pause, uint8_t mode, uint8_t length)
    {
        // The three arguments land in bytes 6, 7 and 8; the bytes before them stay the same in
        // every command here.
        return {0x81, 0x01, 0x04, 0x70, 0x31, 0x24, pause, mode, length, 0xFF};
    }
    KrvTestRoot root;
};

TEST_F(CustomZrn, VideoLengthsAreClampedAndOldVideosRemoved)
{
    // Only the low four bits give the length, held between 2 and 10 seconds: 0x0F is 15 and
    // becomes 10, 0x13 becomes 3, and 0 becomes 2.
    const struct {
        uint8_t length;
        double seconds;
    } cases[] = {{0x00, 2}, {0x0F, 10}, {0x13, 3}};
    for (const auto &c : cases) {
        // Without this the wait below would find the finish message of the case before and return
        // at once.
        unlink(root.path("/sim/syslog.log").c_str());
        krv_write_file(root.path("/dev/video9.mp4"), "old");
        auto f = booth(0, 1, c.length);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
        wait_log("video create finish!");
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Four videos of 2 seconds at scale 0.02 need at least 0.16 s. The allowance of 0.3 s
        // above is narrow enough to notice a missing upper clamp: 15 seconds would take 1.2 s,
        // over the limit of 1.1 s.
        EXPECT_GE(took, 4 * c.seconds * kScale) << (int)c.length;
        EXPECT_LT(took, 4 * c.seconds * kScale + 0.3) << (int)c.length;
        EXPECT_FALSE(krv_file_exists(root.path("/dev/video9.mp4")));
        // The recorder is given 10 in every case. The shorter length shows in the time until the
        // recording is stopped, not in this message.
        for (int n = 1; n <= 4; ++n)
            EXPECT_THAT(syslog(), HasSubstr("video_start_record: filename: /dev/video" + std::to_string(n) +
                                            ".mp4, video_length: 10"));
        EXPECT_EQ(count("video_stop_record: enter"), 4);
    }
    EXPECT_THAT(syslog(), HasSubstr("format: 1, quantity: 4, pause_time: 0, mode: 1, video_length: 3"));
}

TEST_F(CustomZrn, SecondCommandLeavesTheRunningSeriesAlone)
{
    // Ten seconds per video, 0.2 s after scaling, leave time to send the second command while the
    // first series still runs.
    auto f = booth(1, 1, 0x0A);
    ASSERT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
    wait_log("video_start_record: filename: /dev/video1.mp4");
    ASSERT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
    wait_log("current video recording!");
    int32_t busy = 0;
    // With 1 as first argument the flag is copied out; with 0 it is set from the variable.
    g_video_work_flag_control(1, &busy);
    EXPECT_EQ(busy, 1);
    wait_log("video create finish!");
    // Four starts and not eight: the second command was accepted with 0 but recorded nothing.
    EXPECT_EQ(count("video_start_record: filename:"), 4);
    g_video_work_flag_control(1, &busy);
    EXPECT_EQ(busy, 0);
}

TEST_F(CustomZrn, PhotoSeriesAnswersEachRequestWithASnapshot)
{
    krv_write_file(root.path("/src.jpg"), "JPEG");
    SnapshotStandIn snapshots(root.path("/src.jpg")); // stands for the snapshot thread
    krv_write_file(root.path("/dev/photo7.jpg"), "old");
    auto f = booth(0, 0, 0);
    ASSERT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
    double took = wait_log("photo create finish!");
    EXPECT_LT(took, 0.5) << "no pauses";
    EXPECT_EQ(get_photo_interval(), 0);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/photo7.jpg")));
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(krv_read_file(root.path("/dev/photo" + std::to_string(n) + ".jpg")), "JPEG");
    // The flag file is the open request. It must be gone once the last photo has been served.
    EXPECT_FALSE(krv_file_exists(root.path(photo_flag_file)));
    EXPECT_EQ(snapshots.served(), 4);
    EXPECT_THAT(syslog(), HasSubstr("cmd: touch /dev/photo_jpg_flag"));
    EXPECT_THAT(syslog(), HasSubstr("photo_name: /dev/photo4"));
    char name[64] = "";
    get_photo_name(name);
    // The stored name has no extension; ".jpg" belongs only to the file.
    EXPECT_STREQ(name, "/dev/photo4");
}

// Without a snapshot thread serving requests none is answered: a picture left from before is not
// passed off as a photo, and the request stays open.
TEST_F(CustomZrn, PhotoWithoutASnapshotStaysUnanswered)
{
    // This picture exists before any request, so using it for a photo would show up as a file in
    // the checks below.
    std::filesystem::create_directories(root.path("/dev/jpeg"));
    krv_write_file(root.path("/dev/jpeg/snapshot.jpg"), "STALE");
    auto f = booth(0, 0, 0);
    ASSERT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
    double took = wait_log("photo create finish!");
    EXPECT_LT(took, 0.5) << "a refused request is not waited for";
    for (int n = 1; n <= 4; ++n) {
        EXPECT_FALSE(krv_file_exists(root.path("/dev/photo" + std::to_string(n) + ".jpg"))) << n;
        EXPECT_THAT(syslog(), HasSubstr("no snapshot for /dev/photo" + std::to_string(n)));
    }
    EXPECT_TRUE(krv_file_exists(root.path(photo_flag_file)));
}

TEST_F(CustomZrn, OtherModesDoNothing)
{
    auto f = booth(3, 2, 0);
    EXPECT_EQ(custom_ZRN_photo_video_control_cmd_func(f.data()), 0);
    EXPECT_THAT(syslog(), HasSubstr("mode: 2"));
    EXPECT_THAT(syslog(), Not(HasSubstr("filename")));
}

TEST_F(CustomZrn, BusyFlagControlCopiesBothWays)
{
    int32_t v = 1, out = -1;
    g_photo_work_flag_control(0, &v);
    g_photo_work_flag_control(1, &out);
    EXPECT_EQ(out, 1);
    v = 0;
    g_photo_work_flag_control(0, &v);
    g_photo_work_flag_control(1, &out);
    EXPECT_EQ(out, 0);
    EXPECT_GE(count("enter"), 4);
    // The stored name holds 63 characters and a terminator, so 80 are cut to 63.
    set_photo_name(std::string(80, 'x').c_str());
    char name[80] = "";
    get_photo_name(name);
    EXPECT_EQ(std::string(name), std::string(63, 'x'));
}

TEST_F(CustomZrn, SerialNumberReply)
{
    uint8_t out[32];
    int32_t len = 0;
    // The file does not exist yet, so it is created with the default number and the answer is
    // taken from that.
    EXPECT_EQ(custom_ZRN_query_serial_number_func("/data/serial_num_file", "AB12345678", 10, out, &len), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")), "AB12345678");
    EXPECT_THAT(syslog(), HasSubstr("not exists SN,created!!"));
    // A letter is sent as the two hex digits of its character code, A (0x41) as 4, 1 and B (0x42)
    // as 4, 2. A digit takes one byte with its value.
    EXPECT_THAT(std::vector<uint8_t>(out, out + len),
                ElementsAre(0x90, 0x50, 4, 1, 4, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF));

    krv_write_file(root.path("/data/serial_num_file_new"), "old line\nZ9Y00000012\n");
    EXPECT_EQ(custom_ZRN_query_serial_number_func("/data/serial_num_file_new", "X", 11, out, &len), 0);
    // The number comes from the second line, not from "old line". Its 11 characters become 13
    // bytes, as Z and Y take two each; with 90 50 and FF that makes the 16 logged as index.
    EXPECT_THAT(std::vector<uint8_t>(out, out + len),
                ElementsAre(0x90, 0x50, 5, 0xA, 9, 5, 9, 0, 0, 0, 0, 0, 0, 1, 2, 0xFF));
    EXPECT_THAT(syslog(), HasSubstr("leave, tempIndex=11, index=16"));

    // The default has 5 characters where 10 are asked for. It is refused, but only after it was
    // written to the file, which makes the next call fail as well.
    EXPECT_EQ(custom_ZRN_query_serial_number_func("/data/sn2", "SHORT", 10, out, &len), -1);
    EXPECT_THAT(syslog(), HasSubstr("error: default serial_num_info:SHORT , size:5 no equal serial_num_size:10!!!"));
    EXPECT_EQ(custom_ZRN_query_serial_number_func("/data/sn2", "AB12345678", 10, out, &len), -1)
        << "the file now holds a short number";
}

TEST_F(CustomZrn, SerialNumberWriter)
{
    // A, B, digits 1234 two to a byte, then 5678 one to a byte.
    const uint8_t ten[] = {0x81, 0x01, 0x04, 0x77, 4, 1, 4, 2, 0x12, 0x34, 5, 6, 7, 8, 0xFF};
    EXPECT_EQ(custom_ZRN_set_serial_number_func(ten, "/data/serial_num_file", 10), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")), "AB12345678");
    // Position 14 is that of the closing FF, and 10 is the number of characters written.
    EXPECT_THAT(syslog(), HasSubstr("leave, tempIndex=14, index=10"));
    // Same layout with a digit between the letters: 5, A is Z, then 9, then 5, 9 is Y. Two packed
    // bytes give four zeros and the last four bytes give 0012.
    const uint8_t eleven[] = {0x81, 0x01, 0x04, 0x77, 5, 0xA, 9, 5, 9, 0x00, 0x00, 0, 0, 1, 2, 0xFF};
    EXPECT_EQ(custom_ZRN_set_serial_number_func(eleven, "/data/serial_num_file", 11), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")), "Z9Y00000012");
    // The directory does not exist, so the file cannot be created.
    EXPECT_EQ(custom_ZRN_set_serial_number_func(ten, "/nodir/here/sn", 10), -1);
    EXPECT_THAT(syslog(), HasSubstr("open sn_fp fail!"));
}

TEST_F(CustomZrn, NdiModeSettings)
{
    char out[1024];
    // Filling the buffer first proves that terminators and empty cells are written by the function
    // and were not zero by chance.
    memset(out, 'x', sizeof out);
    ASSERT_EQ(custom_get_NDI_mode_info_func(4, out), 0);
    EXPECT_STREQ(out, "protocol_1 = ");
    // The buffer is two blocks of 512 bytes, each with 16 cells of 32. Cell n of the first block
    // holds a setting's name and cell n of the second its value, so "ndi_mode = " in cell 15 pairs
    // with "ultra" at 512 + 15 * 32.
    EXPECT_STREQ(out + 15 * 32, "ndi_mode = ");
    EXPECT_STREQ(out + 512 + 1 * 32, "PIC_UHD4K");
    EXPECT_STREQ(out + 512 + 5 * 32, "135");
    EXPECT_STREQ(out + 512 + 15 * 32, "ultra");
    ASSERT_EQ(custom_get_NDI_mode_info_func(0, out), 0);
    EXPECT_EQ(std::string(out + 512, 32), std::string(32, '\0')) << "empty cell";
    EXPECT_STREQ(out + 512 + 7 * 32, "MJPEG");
    EXPECT_STREQ(out + 512 + 14 * 32, "dial");
    // Modes 0 and 4 were accepted above; these are the numbers just past either end.
    EXPECT_EQ(custom_get_NDI_mode_info_func(5, out), -1);
    EXPECT_EQ(custom_get_NDI_mode_info_func(-1, out), -1);
}

} // namespace
