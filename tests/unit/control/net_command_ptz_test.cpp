// The network pan-tilt and preset handlers: what reaches the microcontroller's and the USB
// side's lines, the answers, and the completions left waiting.
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "snapshot_standin.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_ptz.h"
#include "net_test_util.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_return.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/track_area.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class NetPtzTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_video_on_state(1);
        set_osd_menu_show_flag(0);
        set_track_on_flag(0);
        *get_track_area() = track_area_t{};
        net_command_ptz_test_reset();
        ptz_return_workers_init();
        ptz_position_test_reset();
    }
    void TearDown() override
    {
        ptz_return_mcu_line_back();
        ptz_return_workers_init();
        ptz_position_test_reset();
        set_track_on_flag(0);
        for (auto setter : {set_pan_left_allowed, set_pan_right_allowed, set_tilt_up_allowed, set_tilt_down_allowed})
            setter(1);
    }
    // Dispatches a UDP frame as the processing thread does; the client's answers.
    std::vector<std::string> dispatch(const std::string &frame_hex, int index = 1)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        int address = f[0] >= 0x81 && f[0] <= 0x88 ? f[0] - 0x80 : f[1];
        if (f[0] >= 0x81 && f[0] <= 0x88)
            f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, address, index, &udp.client_addr);
        std::vector<std::string> got;
        for (const bytes_t &b : receive_all(udp.client, 100))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
};

using V = std::vector<std::string>;

std::string to_hex_all(const std::vector<bytes_t> &frames)
{
    std::string out;
    for (const bytes_t &b : frames)
        out += (out.empty() ? "" : " | ") + to_hex(b);
    return out;
}

TEST_F(NetPtzTest, DrivesReachBothLines)
{
    struct drive_case {
        const char *frame, *mcu;
    } cases[] = {
        {"81 01 06 01 05 06 03 01 FF", "81 01 06 01 05 06 03 01 FF"},
        {"81 01 06 01 18 14 01 03 FF", "81 01 06 01 18 14 01 03 FF"},
        {"81 01 06 01 02 02 02 02 FF", "81 01 06 01 02 02 02 02 FF"},
        {"81 01 06 01 07 07 03 03 FF", "81 01 06 01 07 07 03 03 FF"},
        {"81 01 06 05 FF", "81 01 06 05 FF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dispatch(c.frame, 2), (V{"90 41 FF", "90 51 FF"})) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.mcu);
        EXPECT_EQ(lines.usb_text(), c.mcu);
    }
}

TEST_F(NetPtzTest, DriveKeysWhileAnOsdPageIsShownAreSentOnce)
{
    set_osd_menu_show_flag(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dispatch("81 01 06 01 05 05 03 01 FF").size(), 2u);
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 05 05 03 01 FF");
    EXPECT_TRUE(logged("####get cmd: menu func up"));
    dispatch("81 01 06 01 05 05 03 03 FF");
    dispatch("81 01 06 01 05 05 03 01 FF");
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 05 05 03 03 FF 81 01 06 01 05 05 03 01 FF");
    // Diagonals ignore the page and leave the key alone.
    dispatch("81 01 06 01 05 05 01 01 FF");
    dispatch("81 01 06 01 05 05 01 01 FF");
    dispatch("81 01 06 01 05 05 03 01 FF");
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 05 05 01 01 FF 81 01 06 01 05 05 01 01 FF");
    EXPECT_EQ(get_osd_menu_key_state(), 0x31);
    set_osd_menu_show_flag(0);
    dispatch("81 01 06 01 05 05 03 01 FF");
    EXPECT_EQ(get_osd_menu_key_state(), 0xFF);
}

TEST_F(NetPtzTest, PelcoDrivesAreScaledAndNeverAnswered)
{
    EXPECT_EQ(dispatch("FF 01 00 08 00 00 09"), V{});
    EXPECT_EQ(dispatch("FF 01 00 14 3F 3F 93"), V{});
    EXPECT_EQ(dispatch("FF 01 00 00 05 06 0C"), V{});
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 01 01 03 01 FF 81 01 06 01 20 16 01 02 FF 81 01 06 01 05 06 03 03 FF");
    EXPECT_EQ(lines.usb_text(), "");
}

TEST_F(NetPtzTest, TrackerDrivesStayInsideTheOpenDirections)
{
    EXPECT_EQ(dispatch("81 01 06 01 00 10 10 01 01 FF").size(), 2u);
    EXPECT_TRUE(logged("tracking already off !!!!!!!!!!!!"));
    EXPECT_EQ(lines.mcu_text(), "");
    set_track_on_flag(1);
    set_pan_left_allowed(0);
    dispatch("81 01 06 01 00 10 10 01 03 FF");
    EXPECT_TRUE(logged("enter not left"));
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 00 03 03 03 03 FF");
    dispatch("81 01 06 01 00 10 10 02 03 FF");
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 00 10 10 02 03 FF");
}

TEST_F(NetPtzTest, AbsoluteMovesWaitForTheHead)
{
    EXPECT_EQ(dispatch("81 01 06 02 18 14 00 00 01 00 00 00 02 00 FF"), V{"90 42 FF"});
    EXPECT_EQ(lines.mcu_text(), "81 01 06 02 18 14 00 00 01 00 00 00 02 00 FF");
    EXPECT_EQ(lines.usb_text(), "");
    EXPECT_EQ(ptz_return_pending_count(), 1);
    // A second move completes the first at once and waits itself.
    EXPECT_EQ(dispatch("81 01 06 03 18 14 00 00 01 00 00 00 02 00 FF", 2), (V{"90 52 FF", "90 41 FF"}));
    ptz_return_pt_stop_process();
    EXPECT_EQ(receive_all(udp.client, 100).size(), 1u);
    EXPECT_EQ(ptz_return_pending_count(), 0);
}

TEST_F(NetPtzTest, PresetRecallWaitsForHeadAndLens)
{
    EXPECT_EQ(dispatch("81 01 04 3F 02 5F FF"), (V{"90 42 FF", "90 52 FF"})); // 95: at once
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_EQ(dispatch("81 01 04 3F 02 05 FF"), V{"90 42 FF"});
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 5F FF 81 01 04 3F 02 05 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 3F 02 5F FF 81 01 04 3F 02 05 FF");
    EXPECT_EQ(ptz_return_pending_count(), 1);
    // An absolute move leaves the recall waiting and waits itself.
    EXPECT_EQ(dispatch("81 01 06 02 18 14 00 00 01 00 00 00 02 00 FF"), V{"90 42 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 2);
    // A new recall drops the old one without an answer.
    EXPECT_EQ(dispatch("81 01 04 3F 02 06 FF"), V{"90 42 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 2);
    // The recall with speeds: byte 4 01 answers at once; otherwise it waits.
    EXPECT_EQ(dispatch("81 01 04 3F 01 05 10 10 00 FF").size(), 2u);
    EXPECT_EQ(dispatch("81 01 04 3F 02 05 10 10 00 FF"), V{"90 42 FF"});
    EXPECT_EQ(lines.usb_text(), "81 01 04 3F 02 06 FF"); // the speed form goes to the MCU only
    // Pelco recalls are forwarded and nothing waits for their requester.
    EXPECT_EQ(dispatch("FF 01 00 07 00 05 0D"), V{});
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

TEST_F(NetPtzTest, HomeWaitsLikeARecall)
{
    EXPECT_EQ(dispatch("81 01 06 04 FF"), V{"90 42 FF"});
    EXPECT_EQ(lines.mcu_text(), "81 01 06 04 FF 81 01 04 38 02 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 06 04 FF");
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

TEST_F(NetPtzTest, PresetSetKeepsThumbnailsOfTheSpecialPresets)
{
    dispatch("81 01 04 3F 01 05 FF");
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 01 05 FF");
    EXPECT_FALSE(krv_file_exists(root.path("/data/img/snapshot_preset_005.jpg")));
    EXPECT_TRUE(krv_file_exists(root.path("/data/img")));

    // The snapshot thread (its stand-in here) writes a new picture for the request.
    krv_write_file(root.path("/src.jpg"), "JPEG");
    {
        SnapshotStandIn snapshots(root.path("/src.jpg"));
        EXPECT_EQ(dispatch("81 01 04 3F 01 BA FF"), V{"90 42 FF"}); // completed once stored
    }
    EXPECT_EQ(lines.mcu_text(), "81 09 06 12 01 FF 81 01 04 3F 01 BA FF");
    // The microcontroller answers the camera's own position inquiry: the next one goes out.
    uint8_t position[] = {0x81, 0x09, 0x06, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF};
    visca_pt_query_return_func(position, sizeof position, 1);
    EXPECT_EQ(krv_read_file(root.path("/home/www/img/snapshot_preset_186.jpg")), "JPEG");
    EXPECT_EQ(krv_read_file(root.path("/data/img/snapshot_preset_186.jpg")), "JPEG");
    EXPECT_FALSE(krv_file_exists(root.path("/dev/jpeg/snapshot.jpg")));

    // No snapshot written (no snapshot thread serves requests): an old picture is not taken for the
    // preset's thumbnail, and the preset is stored all the same.
    krv_write_file(root.path("/dev/jpeg/snapshot.jpg"), "STALE");
    EXPECT_EQ(dispatch("81 01 04 3F 01 BB FF"), V{"90 42 FF"});
    EXPECT_EQ(lines.mcu_text(), "81 09 06 12 01 FF 81 01 04 3F 01 BB FF");
    EXPECT_FALSE(krv_file_exists(root.path("/home/www/img/snapshot_preset_187.jpg")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/img/snapshot_preset_187.jpg")));
    EXPECT_TRUE(logged("snapshot not written, preset 187 keeps its thumbnail"));

    dispatch("81 01 04 3F 00 BA FF");
    EXPECT_FALSE(krv_file_exists(root.path("/home/www/img/snapshot_preset_186.jpg")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/img/snapshot_preset_186.jpg")));
    EXPECT_EQ(lines.usb_text(),
              "81 01 04 3F 01 05 FF 81 01 04 3F 01 BA FF 81 01 04 3F 01 BB FF 81 01 04 3F 00 BA FF");
}

TEST_F(NetPtzTest, PresetClearResetsThePositionRecord)
{
    load_ptz_file();
    ptz_position_set(7, 1, 2, 3, 4);
    EXPECT_EQ(dispatch("81 01 04 3F 00 07 FF").size(), 2u);
    std::string data = krv_read_file(root.path(PTZ_POSITION_PATH));
    EXPECT_EQ(data[7 * 20], 0); // enable of record 7

    krv_write_file(root.path("/data/preset_info.dat"), "x");
    krv_write_file(root.path("/data/img/snapshot_preset_190.jpg"), "x");
    dispatch("81 0A 11 26 00 FF");
    EXPECT_FALSE(krv_file_exists(root.path("/data/preset_info.dat")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/img/snapshot_preset_190.jpg")));
}

// The MCU stores a preset and reports it (81 0A 11 17): the set's completion waits until the
// preset table holds it on disk.
TEST_F(NetPtzTest, PresetSetIsCompletedOnceTheTableHoldsIt)
{
    preset_table_test_reset();
    EXPECT_EQ(dispatch("81 01 04 3F 01 05 FF"), V{"90 42 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 1);
    bytes_t report = hex("81 0A 11 17 05 01 02 03 04 05 06 07 08 FF");
    report.resize(512);
    visca_serial_dispatch(report.data(), 14, 0, 1);
    EXPECT_EQ(to_hex_all(receive_all(udp.client, 100)), "90 52 FF");
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_EQ(krv_read_file(root.path(PRESET_INFO_PATH)).size(), sizeof(preset_manager_t));
    EXPECT_EQ(get_preset_flag(5), 1);

    // A table that cannot be read or written (here a folder in its place): "not executable",
    // and the table in memory keeps what the file held.
    ASSERT_EQ(unlink(root.path(PRESET_INFO_PATH).c_str()), 0);
    ASSERT_EQ(mkdir(root.path(PRESET_INFO_PATH).c_str(), 0755), 0);
    EXPECT_EQ(dispatch("81 01 04 3F 01 06 FF"), V{"90 42 FF"});
    report[4] = 0x06;
    visca_serial_dispatch(report.data(), 14, 0, 1);
    EXPECT_EQ(to_hex_all(receive_all(udp.client, 100)), "90 62 41 FF");
    EXPECT_EQ(get_preset_flag(6), 0);

    // A report that never comes: refused once the report is overdue, not before.
    EXPECT_EQ(dispatch("81 01 04 3F 01 07 FF"), V{"90 42 FF"});
    ptz_return_preset_watch(monotonic_us() + 500 * 1000);
    EXPECT_EQ(ptz_return_pending_count(), 1);
    ptz_return_preset_watch(monotonic_us() + 5 * 1000 * 1000);
    EXPECT_EQ(to_hex_all(receive_all(udp.client, 100)), "90 62 41 FF");
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_TRUE(logged("preset 7 not reported by the microcontroller, not stored"));
    preset_table_test_reset();
}

// 255 is the frame end on the microcontroller's line: no preset frame carries it.
TEST_F(NetPtzTest, PresetNumbersBeyondTheTableAreRefusedAndSendNothing)
{
    for (const char *frame : {"81 01 04 3F 01 FF FF", "81 01 04 3F 02 FF FF", "81 01 04 3F 00 FF FF",
                              "81 01 04 3F 02 FF 05 00 00 FF", "81 01 04 3F 02 05 FF 00 00 FF"}) {
        EXPECT_EQ(dispatch(frame), V{"90 60 02 FF"}) << frame;
        EXPECT_EQ(lines.mcu_text(), "") << frame;
        EXPECT_EQ(lines.usb_text(), "") << frame;
        EXPECT_EQ(ptz_return_pending_count(), 0) << frame;
    }
    // 254, the last one, goes through.
    EXPECT_EQ(dispatch("81 01 04 3F 00 FE FF"), (V{"90 42 FF", "90 52 FF"}));
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 00 FE FF");
}

// Without the microcontroller's line the stops of a move cannot come: pending moves are
// refused after a short grace, and the line's return ends the refusals.
TEST_F(NetPtzTest, PendingMovesAreRefusedWhileTheMicrocontrollerLineIsLost)
{
    EXPECT_EQ(dispatch("81 01 06 02 18 14 00 00 01 00 00 00 01 00 FF"), V{"90 42 FF"});
    EXPECT_EQ(dispatch("81 01 04 3F 02 03 FF", 2), V{"90 41 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 2);
    ptz_return_mcu_line_lost();
    long long now = monotonic_us();
    ptz_return_preset_watch(now + 200 * 1000);
    EXPECT_EQ(ptz_return_pending_count(), 2);
    ptz_return_preset_watch(now + 1500 * 1000);
    std::string answers = to_hex_all(receive_all(udp.client, 100));
    EXPECT_NE(answers.find("90 62 41 FF"), std::string::npos) << answers;
    EXPECT_NE(answers.find("90 61 41 FF"), std::string::npos) << answers;
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_TRUE(logged("microcontroller line lost"));
    ptz_return_mcu_line_back();
    EXPECT_EQ(dispatch("81 01 06 02 18 14 00 00 01 00 00 00 01 00 FF"), V{"90 42 FF"});
    ptz_return_preset_watch(monotonic_us() + 1500 * 1000);
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

TEST_F(NetPtzTest, Inquiries)
{
    struct query_case {
        const char *frame;
        V answer;
        const char *mcu;
    } cases[] = {
        {"81 09 06 11 FF", {"90 50 18 14 FF"}, ""},
        {"81 09 06 21 FF", {"88 09 06 21 01 08 01 04 FF"}, ""},
        {"81 09 11 50 FF", {"90 50 03 FF"}, ""},
        {"81 09 11 51 FF", {"90 50 00 FF"}, ""},
        {"81 09 06 22 01 FF", {}, "81 09 06 22 01 FF"},
        {"81 09 06 12 FF", {}, "81 09 06 12 01 FF"},
        {"81 0A 11 82 02 FF", {}, "81 0A 11 82 02 FF"},
        {"81 09 11 50 FF", {"90 50 02 FF"}, ""},
        {"81 0A 11 81 00 FF", {}, "81 0A 11 81 00 FF"},
        {"81 0A 11 87 10 00 00 01 02 03 FF", {}, "81 0A 11 87 10 00 00 01 02 03 FF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.answer) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
    }
    EXPECT_EQ(arm_send_pt_zoom_to_net_func(1, 2), -1);
    EXPECT_TRUE(logged("warning: not init"));
}

} // namespace
