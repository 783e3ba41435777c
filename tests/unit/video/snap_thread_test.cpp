#include "video/mpp_hal_snap.h"

#include "krv_test_root.h"
#include "snapshot_standin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class SnapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        snap_set_serving(0);
        set_snap_request(0);
    }
    void TearDown() override
    {
        snap_set_serving(0);
        set_snap_request(0);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;
};

// Without a thread serving requests a request is refused at once; a serving thread keeps it
// open until the picture is written; a thread that stops serving refuses what is open.
TEST_F(SnapTest, RequestStates)
{
    set_snap_request(1);
    EXPECT_EQ(get_snap_request(), -1);
    EXPECT_NE(syslog().find("snapshot request refused: no snapshot thread"), std::string::npos);
    snap_set_serving(1);
    EXPECT_EQ(snap_serving(), 1);
    set_snap_request(1);
    EXPECT_EQ(get_snap_request(), 1);
    set_snap_request(0);
    EXPECT_EQ(get_snap_request(), 0);
    set_snap_request(1);
    snap_set_serving(0);
    EXPECT_EQ(get_snap_request(), -1);
}

TEST_F(SnapTest, StandInAnswersRequests)
{
    krv_write_file(root.path("/src.jpg"), "JPEG");
    {
        SnapshotStandIn snapshots(root.path("/src.jpg"));
        set_snap_request(1);
        for (int i = 0; i < 500 && get_snap_request() == 1; i++)
            usleep(2000);
        EXPECT_EQ(get_snap_request(), 0);
        EXPECT_EQ(snapshots.served(), 1);
    }
    EXPECT_EQ(krv_read_file(root.path("/dev/jpeg/snapshot.jpg")), "JPEG");
}

TEST_F(SnapTest, ReadWholeFile)
{
    std::string data("a\0b\nc", 5);
    krv_write_file(root.path("/dev/x.bin"), data);
    char *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(read_whole_file("/dev/x.bin", &buf, &len), 0);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(buf, len), data);
    EXPECT_EQ(buf[len], 0);
    free(buf);
    krv_write_file(root.path("/dev/empty"), "");
    ASSERT_EQ(read_whole_file("/dev/empty", &buf, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0);
    free(buf);
    buf = nullptr;
    EXPECT_EQ(read_whole_file("/dev/missing", &buf, &len), -1);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(SnapTest, HdmiModesByFormat)
{
    struct row {
        int code;
        const char *hdmi, *second;
    } rows[] = {
        {0, "1080p60", "1080p60"},   {6, "1080p30", "1080p30"},       {15, "720p59.94", "720p59.94"},
        {16, "2160p30", "1080p30"},  {17, "2160p25", "1080p25"},      {18, "2160p50", "1080p50"},
        {19, "2160p60", "1080p60"},  {20, "2160p29.97", "1080p29.97"}, {21, "2160p59.94", "1080p59.94"},
        {24, "480p60", "480p60"},    {25, "576p50", "576p50"},        {9, "1080p30", "1080p30"},
        {99, "1080p30", "1080p30"},
    };
    for (const row &r : rows) {
        const char *hdmi = nullptr, *second = nullptr;
        hdmi_connect_modes(r.code, &hdmi, &second);
        EXPECT_STREQ(hdmi, r.hdmi) << r.code;
        EXPECT_STREQ(second, r.second) << r.code;
    }
    EXPECT_NE(syslog().find("hdmi set to 4k60"), std::string::npos);
    EXPECT_NE(syslog().find("UNkown format,set default 1080p30"), std::string::npos);
}

TEST_F(SnapTest, EdidWatcherTables)
{
    EXPECT_EQ(edid_format_unsupported(6, 16), 1);  // a 1080p30 monitor, 2160p30 video
    EXPECT_EQ(edid_format_unsupported(19, 16), 0); // a 2160p60 monitor
    EXPECT_EQ(edid_format_unsupported(6, 6), 0);
    EXPECT_EQ(edid_format_unsupported(99, 6), -1);
    EXPECT_NE(syslog().find("please check edid arry,something value is error"), std::string::npos);
    EXPECT_EQ(edid_format_unsupported(6, 27), -1);
    EXPECT_NE(syslog().find("please check format arry,something value is error"), std::string::npos);
    EXPECT_EQ(get_edid_check_value(), 80);
    set_edid_check_value(81);
    EXPECT_EQ(get_edid_check_value(), 81);
    set_edid_check_value(80);
}

} // namespace
