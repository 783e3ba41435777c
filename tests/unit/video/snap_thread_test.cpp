/*
 * Tests snapshot requests, whole-file reading, the choice of HDMI modes, the check of a monitor's
 * format against the video's, and the handling of a plugged monitor. Each test works in its own
 * KrvTestRoot, where device files, the state of the HDMI plug, the system log and the log of
 * commands are plain files. A test writes the inputs there, calls the code, and reads the logs
 * back. The request state, the EDID check value and the format state live in the process, so tests
 * put them back by hand.
 */
#include "video/mpp_hal_snap.h"

#include "core/raze_gpio.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "video/krv_video.h"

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
        // Serving stops first, since that turns an open request into -1; the second call then
        // brings the request back to 0.
        snap_set_serving(0);
        set_snap_request(0);
    }
    void TearDown() override
    {
        // RequestStates ends with a refused request, so the state is cleared here for whatever
        // runs next.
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
    // The request reads back as 1 while open, 0 once answered or when there is none, and -1 when
    // refused.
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
        // Waits for at most 500 * 2 ms, about one second. A refusal ends the loop as well, and the
        // check for 0 then catches it.
        for (int i = 0; i < 500 && get_snap_request() == 1; i++)
            usleep(2000);
        EXPECT_EQ(get_snap_request(), 0);
        EXPECT_EQ(snapshots.served(), 1);
    }
    EXPECT_EQ(krv_read_file(root.path("/dev/jpeg/snapshot.jpg")), "JPEG");
}

TEST_F(SnapTest, ReadWholeFile)
{
    // The length is given because the string would otherwise end at the embedded zero byte.
    std::string data("a\0b\nc", 5);
    krv_write_file(root.path("/dev/x.bin"), data);
    char *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(read_whole_file("/dev/x.bin", &buf, &len), 0);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(buf, len), data);
    // The buffer holds one zero byte past `len`, so text can be used as a C string. The caller
    // releases the buffer with free().
    EXPECT_EQ(buf[len], 0);
    free(buf);
    krv_write_file(root.path("/dev/empty"), "");
    // An empty file is a success with a buffer of its own, holding just the closing zero, and it
    // too must be freed.
    ASSERT_EQ(read_whole_file("/dev/empty", &buf, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0);
    free(buf);
    // Cleared so the next check shows that a failed read leaves no buffer behind.
    buf = nullptr;
    EXPECT_EQ(read_whole_file("/dev/missing", &buf, &len), -1);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(SnapTest, HdmiModesByFormat)
{
    // The 2160p codes give the second output 1080p at the same rate, as 18 does with 2160p50 and
    // 1080p50. In the other rows both outputs get the same mode.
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
    // The first argument is the monitor's code and the second the video's. A code without a table
    // entry gives -1, which a caller must not take for "unsupported".
    EXPECT_EQ(edid_format_unsupported(6, 16), 1);  // a 1080p30 monitor, 2160p30 video
    EXPECT_EQ(edid_format_unsupported(19, 16), 0); // a 2160p60 monitor
    EXPECT_EQ(edid_format_unsupported(6, 6), 0);
    EXPECT_EQ(edid_format_unsupported(99, 6), -1);
    EXPECT_NE(syslog().find("please check edid arry,something value is error"), std::string::npos);
    EXPECT_EQ(edid_format_unsupported(6, 27), -1);
    EXPECT_NE(syslog().find("please check format arry,something value is error"), std::string::npos);
    EXPECT_EQ(get_edid_check_value(), 80);
    // The value is global to the process, so the test puts 80 back at the end.
    set_edid_check_value(81);
    EXPECT_EQ(get_edid_check_value(), 81);
    set_edid_check_value(80);
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search goes on one character past the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A monitor plugged in before the microcontroller finished its start-up is not set up until
// it is unplugged and plugged in again; then the output is rebuilt once per plug.
TEST_F(SnapTest, HotPlugPasses)
{
    krv_write_file(root.path("/dev/krv_mw"), "");
    raze_gpio_test_reset();
    ASSERT_GE(krv_init_raze_hdmiedid(), 0);
    visca_format_test_reset();
    set_video_format_for_stm32(16);
    // Reads the whole command log each time, so the count covers the test from its start: 0 before
    // the second plug, 2 after it.
    auto vout_runs = [&] { return count_of(krv_read_file(root.path("/sim/cmd.log")), "/usr/local/bin/test_vout"); };

    krv_write_file(root.path("/sim/hdmi/connected"), "1\n");
    // The argument is the connection state of the pass before, and the result is the state to hand
    // to the next one. Only a change from 0 to 1 can start a set-up.
    EXPECT_EQ(hdmi_connect_pass(0), 1); // start-up not finished: left alone
    uint8_t finish[] = {0x81, 0x0A, 0x11, 0xAA, 0xFF};
    visca_arm_finish_init_cmd_func(finish, sizeof finish, 0);
    EXPECT_EQ(hdmi_connect_pass(1), 1); // still the same connection
    EXPECT_EQ(vout_runs(), 0);

    krv_write_file(root.path("/sim/hdmi/connected"), "0\n");
    EXPECT_EQ(hdmi_connect_pass(1), 0);
    krv_write_file(root.path("/sim/hdmi/connected"), "1\n");
    // The order is checked in the log written from here on, so a message of an earlier pass cannot
    // match.
    size_t before = syslog().size();
    EXPECT_EQ(hdmi_connect_pass(0), 1);
    // One rebuild runs the command twice, once with --htv and once without.
    EXPECT_EQ(vout_runs(), 2);
    std::string cmds = krv_read_file(root.path("/sim/cmd.log"));
    EXPECT_NE(cmds.find("/usr/local/bin/test_vout --hdmi 2160p30 --htv --lcd 1080p30 --htv"), std::string::npos);
    EXPECT_NE(cmds.find("/usr/local/bin/test_vout --hdmi 2160p30 --lcd 1080p30"), std::string::npos);
    std::string log = syslog().substr(before);
    // The overlay and the framebuffer must be taken down before the output is switched, and the
    // overlay flagged as ready only after that.
    const char *order[] = {"osd_set_init_flag 0", "krv_osd_disable_all", "krv_fb_clear", "krv_osd_deinit",
                           "krv_fb_exit", "test_vout --hdmi 2160p30  --htv --lcd 1080p30 --htv;", "osd_set_init_flag 1"};
    size_t at = 0;
    for (const char *t : order) {
        // Each search starts at the hit before it, so a message that came too early is not found
        // and the test stops.
        size_t found = log.find(t, at);
        ASSERT_NE(found, std::string::npos) << t;
        at = found;
    }
    EXPECT_EQ(hdmi_connect_pass(1), 1); // still plugged: nothing more
    EXPECT_EQ(vout_runs(), 2);
    visca_format_test_reset();
    raze_gpio_test_reset();
}

} // namespace
