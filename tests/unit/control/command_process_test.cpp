#include "control/communication.h"
#include "control/communication_internal.h"
#include "iavsim.h"
#include "krv_test_child.h"
#include "krv_test_root.h"
#include "audio_test_util.h"
#include "core/main_app.h"
#include "net_test_util.h"
#include "config/parse_config.h"
#include "video/krv_video.h"
#include "video/krv_video_restart.h"
#include "ptz/track_area.h"

#include <gtest/gtest.h>

#include "ptz/af_link.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <thread>

#include <filesystem>

#include <chrono>

namespace {

const long long kSecond = 1000000;

// The microcontroller's and the USB side's lines as pipes: what the camera writes is read back.
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        command_queues_create();
        ASSERT_EQ(pipe2(mcu, O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(usb, O_NONBLOCK), 0);
        set_stm32_fd(mcu[1]);
        set_usb_uart_fd(usb[1]);
        set_usb_enable(0);
        // The media start brings the simulated pipeline up without encoding, and audio
        // from the root's stand-in card.
        krv_write_file(root.path("/dev/iav"), "");
        krv_write_test_sound_card(root.dir());
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        t0 = monotonic_us();
        command_process_mcu_start(t0);
    }
    void TearDown() override
    {
        set_stm32_fd(0);
        set_usb_uart_fd(0);
        for (int fd : {mcu[0], mcu[1], usb[0], usb[1]})
            close(fd);
    }
    // One MCU frame at t0 + offset; the pass result.
    int from_mcu(const std::string &frame_hex, long long offset_us = 1000, int index = 1)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(CMD_QUEUE_SLOT_SIZE);
        return command_process_mcu(f.data(), length, index, t0 + offset_us);
    }
    int idle(long long at_us)
    {
        uint8_t none[CMD_QUEUE_SLOT_SIZE] = {};
        return command_process_mcu(none, 0, -1, at_us);
    }
    std::string line(int fd)
    {
        bytes_t all;
        uint8_t buf[256];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            all.insert(all.end(), buf, buf + n);
        return to_hex(all);
    }
    void open_table()
    {
        from_mcu("81 0A 01 04 07 00 FF");
        from_mcu("81 0A 04 05 02 FF");
        ASSERT_EQ(command_process_table_open(), 1);
        line(mcu[0]);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    int mcu[2], usb[2];
    long long t0;
};

TEST_F(ProcessTest, FormatReportStartsTheMediaAndTheEchoOpensTheTable)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        set_video_format_for_stm32(9);
        from_mcu("81 01 04 07 02 FF"); // not the report: dropped
        EXPECT_EQ(line(mcu[0]), "");
        from_mcu("81 0A 01 04 07 00 FF", 2000, 3);
        EXPECT_EQ(line(mcu[0]), "90 40 FF 90 50 FF 81 0A 04 05 02 FF 81 09 06 21 FF");
        EXPECT_TRUE(logged("video format from arm is  7."));
        EXPECT_TRUE(logged("format from arm is 9")); // the camera's own format
        EXPECT_EQ(get_media_started(), 1);
        EXPECT_EQ(krv_read_file(root.path("/dev/arm_param_info")),
                  "dial_support_4K_en = \"1\"\ndial_support_framerate  = \"50\"\ndial_format = \"7\"\n");
        from_mcu("81 0A 04 05 02 FF 00 00 FF");
        EXPECT_EQ(command_process_table_open(), 0);
        from_mcu("81 0A 04 05 02 FF");
        EXPECT_EQ(command_process_table_open(), 1);
    }));
}

TEST_F(ProcessTest, FormatReportAfterItsWindowIsDropped)
{
    from_mcu("81 0A 01 04 07 00 FF", 5 * kSecond + 1);
    EXPECT_EQ(line(mcu[0]), "");
    EXPECT_TRUE(logged("No receive video format command"));
}

TEST_F(ProcessTest, SilentMcuGetsTwelveFinishMessagesThenTheMediaIsForced)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        long long now = t0;
        EXPECT_EQ(idle(now + 4 * kSecond), 0);
        EXPECT_EQ(line(mcu[0]), "");
        for (int i = 0; i < 12; ++i) {
            now += 5 * kSecond + 1000;
            EXPECT_EQ(idle(now), 1) << i;
            EXPECT_EQ(line(mcu[0]), "81 0A 04 05 02 FF") << i;
            EXPECT_EQ(get_media_started(), 0);
        }
        now += 5 * kSecond + 1000;
        EXPECT_EQ(idle(now), 0);
        EXPECT_EQ(line(mcu[0]), "");
        EXPECT_TRUE(logged("########### 2.time_gap"));
        EXPECT_TRUE(logged("format from arm is 6"));
        EXPECT_EQ(idle(now + 10000), 0);
        EXPECT_TRUE(logged("already init amba media!"));
    }));
}

TEST_F(ProcessTest, McuPagesAreDrawnAndSaved)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        krv_video_restart_reset(); // the output-mode frames go to the MCU once, at the first pass
        open_table();
        from_mcu("55 AA 00 00 41 42 0A 43 FF");
        EXPECT_EQ(get_osd_menu_show_flag(), 1);
        EXPECT_TRUE(logged("show fb,65."));
        EXPECT_TRUE(logged("osd_show_text_page 0: AB"));
        from_mcu("55 FF");
        EXPECT_EQ(get_osd_menu_show_flag(), 0);
        EXPECT_TRUE(logged("hide fb."));

        // The first address page is only noted, later ones are drawn.
        from_mcu("55 BB 02 50 51 FF");
        EXPECT_EQ(get_ip_osd_request_flag(), 1);
        EXPECT_EQ(get_osd_menu_show_flag(), 0);
        EXPECT_TRUE(logged("first time no showing"));
        from_mcu("55 BB 02 50 51 FF");
        EXPECT_EQ(get_osd_menu_show_flag(), 1);
        EXPECT_TRUE(logged("osd_show_text_page 0: PQ"));

        // The tracking-menu variant is ignored while the tracking overlay is off; the pass ends.
        get_track_area()->osd_mode = 0;
        EXPECT_EQ(from_mcu("55 BB 02 02 41 FF"), 1);
        EXPECT_TRUE(logged("=========== not showing "));

        // The address page's hide: the first one only noted, then the frame to the MCU.
        from_mcu("55 BB 03 FF");
        EXPECT_EQ(get_osd_menu_show_flag(), 1);
        EXPECT_EQ(line(mcu[0]), "81 0A 11 70 00 FF 81 01 04 A5 10 FF 81 0A 11 46 00 FF");
        from_mcu("55 BB 03 FF");
        EXPECT_EQ(get_osd_menu_show_flag(), 0);
        EXPECT_EQ(line(mcu[0]), "81 0A 11 46 00 FF");
    }));
}

TEST_F(ProcessTest, UsbSideFramesFromTheMcu)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        open_table();
        from_mcu("82 0B 01 14 FF");
        EXPECT_EQ(line(mcu[0]), "90 50 09 09 09 09 00 09 09 09 09 FF");
        EXPECT_TRUE(logged("warning: no exist usb!!!"));
        set_usb_enable(1);
        from_mcu("82 01 04 47 01 02 03 04 FF");
        EXPECT_EQ(line(usb[0]), "82 01 04 47 01 02 03 04 FF");
        EXPECT_EQ(line(mcu[0]), "");
    }));
}

TEST_F(ProcessTest, ArmParamInfoFrameRates)
{
    struct fps_case {
        int format, show, fps, four_k;
    } cases[] = {
        {7, 0, 50, 1}, {0, 0, 60, 1}, {16, 1, 30, 1}, {16, 0, 60, 1}, {17, 1, 25, 1}, {17, 2, 50, 1},
        {19, 0, 60, 1}, {19, 1, 60, 0}, {13, 0, 0, 1}, {26, 0, 0, 1}, {25, 0, 50, 1},
    };
    for (const fps_case &c : cases) {
        g_media_config.gConfig_show_flag = c.show;
        update_web_about_arm_param_info(c.format);
        char want[160];
        snprintf(want, sizeof want,
                 "dial_support_4K_en = \"%d\"\ndial_support_framerate  = \"%d\"\ndial_format = \"%d\"\n", c.four_k,
                 c.fps, c.format);
        EXPECT_EQ(krv_read_file(root.path("/dev/arm_param_info")), want) << c.format << " " << c.show;
    }
    g_media_config.gConfig_show_flag = 0;
}

TEST_F(ProcessTest, UsbSideThreadsFoldRepeatsAndForwardUnknownFrames)
{
    usb_cmd_queue_t *q = communication_usb_queue(0);
    auto put = [&](const std::string &frame_hex) {
        bytes_t f = hex(frame_hex);
        usb_queue_write(q, f.data(), (uint16_t)f.size(), 0, 0, 0);
    };
    set_usb_enable(1);
    put("81 01 04 07 02 FF");
    put("81 01 04 07 02 FF");
    put("81 01 04 07 02 FF");
    put("81 01 04 07 03 FF");
    EXPECT_EQ(usb_command_queue_step(0), 1);
    EXPECT_EQ(usb_command_queue_step(0), 0);
    std::string log = syslog();
    size_t first = log.find("get cmd: Zoom:2 ");
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find("get cmd: Zoom:3 ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find("get cmd: Zoom:", first + 1), second); // two, not four

    put("81 01 04 53 01 FF"); // ignored
    put("81 09 04 00 FF");    // unknown: to the MCU
    while (usb_command_queue_step(0)) {
    }
    EXPECT_EQ(line(mcu[0]), "81 09 04 00 FF");
    set_usb_enable(0);
    put("81 09 04 00 FF");
    usb_command_queue_step(0);
    EXPECT_EQ(line(mcu[0]), "");
}

TEST_F(ProcessTest, NetworkQueuesAcceptViscaAndPelcoForms)
{
    udp_pair_t udp;
    cmd_queue_t *q = communication_queue(CMD_QUEUE_UDP);
    auto put = [&](const std::string &frame_hex) {
        bytes_t f = hex(frame_hex);
        command_queue_write(q, f.data(), (int)f.size(), udp.camera, &udp.client_addr, 0);
        command_process_network_step(CMD_QUEUE_UDP, NET_CHANNEL_UDP);
    };
    put("88 09 04 47 00 FF");
    put("81 09 04 47");          // no terminator: dropped
    put("FF 01 00 08 20 20");    // six-byte Pelco-D: dropped
    put("FF 01 00 08 20 20 49"); // seven: dispatched, never answered
    auto replies = receive_all(udp.client);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(to_hex(replies[0]), "90 60 02 FF");
    EXPECT_TRUE(logged("net pelco-d command process"));
}

TEST_F(ProcessTest, ViscaOverIpLengthFieldMustAgree)
{
    udp_pair_t udp;
    cmd_queue_t *q = communication_queue(CMD_QUEUE_VISCA_OVER_IP);
    bytes_t f = hex("01 00 00 05 00 00 00 01 81 09 04 47 00 FF"); // six payload bytes, field 5
    command_queue_write(q, f.data(), (int)f.size(), udp.camera, &udp.client_addr, 0);
    command_process_visca_over_ip_step();
    EXPECT_TRUE(logged("visca_over_ip_pl_len = 5"));
    EXPECT_FALSE(logged("Enter")); // nothing was answered
}

} // namespace

namespace {

TEST(Stm32Line, WriteCheckedWritesOnlyForStatusZeroOrOne)
{
    KrvTestRoot root;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    set_stm32_fd(slave);
    const bytes_t frame = hex("81 0A 04 05 02 FF");
    EXPECT_EQ(stm32_write_checked(frame.data(), (int)frame.size(), 3), 3);
    EXPECT_EQ(stm32_write_checked(frame.data(), (int)frame.size(), 1), 0);
    uint8_t buf[16];
    ssize_t n = read(master, buf, sizeof buf);
    EXPECT_EQ(to_hex(bytes_t(buf, buf + (n > 0 ? n : 0))), "81 0A 04 05 02 FF");
    set_stm32_fd(0);
    EXPECT_EQ(stm32_write_checked(frame.data(), (int)frame.size(), 0), -1); // no line
    close(slave);
    close(master);
}

} // namespace

namespace {

// Voluntary context switches of this process's thread of that name (each wake-up of a
// sleeping thread is one); -1 if none.
long thread_wakeups(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (krv_read_file(task.path().string() + "/comm") != name + "\n")
            continue;
        std::string status = krv_read_file(task.path().string() + "/status");
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        return at == std::string::npos ? -1 : std::stol(status.substr(at + 25));
    }
    return -1;
}

// With nothing queued and nothing to watch, the processing thread sleeps until a frame is
// queued instead of waking every 10 ms; the frame is then served at once.
TEST_F(ProcessTest, AnIdleProcessingThreadSleepsUntilAFrameIsQueued)
{
    open_table();
    udp_pair_t af;
    af.send_to_camera(hex("72 06 01")); // the autofocus program reports no error
    rx_from_af(af.camera);
    ASSERT_EQ(get_af_ok_flag(), 1);
    ASSERT_EQ(command_process(), 0);
    long before = -1;
    for (int i = 0; i < 100 && before < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        before = thread_wakeups("command_process");
    }
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long woke = thread_wakeups("command_process") - before;
    EXPECT_LT(woke, 20) << "polling every 10 ms wakes it about 100 times a second";

    udp_pair_t udp;
    bytes_t f = hex("81 7F 00 00 FF");
    auto t = std::chrono::steady_clock::now();
    command_queue_write(communication_queue(CMD_QUEUE_UDP), f.data(), (int)f.size(), udp.camera, &udp.client_addr, 0);
    auto replies = receive_all(udp.client, 1000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(to_hex(replies[0]), "90 60 02 FF");
    EXPECT_LT(took, 0.1);
    EXPECT_EQ(command_process_stop(), 0);
}

} // namespace
