// The standard controls and the application extension units: what reaches the pan-tilt
// microcontroller's line (a pseudo-terminal here), the settings-sync port and the camera.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/communication.h"
#include "control/communication_internal.h"
#include "image/image_service.h"
#include "sample_parameter_base_accessor.h"
#include "ugadget_ioctl.h"
#include "usb/uvc_api_ctrl.h"
#include "usb/uvc_api_stream.h"
#include "usb/uvc_xu_app.h"
#include "usb_test_util.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"
#include "video/krv_video.h"

namespace {

using bytes = std::vector<uint8_t>;

// Puts a test between the control setters and the two places they write to. The setters write
// their frames to the slave end of a pseudo-terminal and the test reads them from the master end;
// the settings datagrams arrive at a loopback UDP socket. Parameters, menu flag and line
// descriptor live in the process, not in the fixture, so SetUp and TearDown have to reset them for
// the next test.
class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *d : {"/dev", "/data", "/sim", "/home"})
            mkdir(root.path(d).c_str(), 0755);
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        // Mode 0 is the full auto that GainNeedsManualExposure and the first AE mode request start
        // from.
        krv_set_exposure_mode(0, -1);
        // AE mode 4 sends nothing when it is already the remembered value, so what an earlier test
        // left behind has to go first.
        uvc_api_ctrl_forget();
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        // Without raw mode the terminal would rewrite bytes on their way to the master: the AE
        // mode frame contains 0x0A, which default output processing turns into 0x0D 0x0A.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        set_stm32_fd(slave);
        sync = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(6790);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound before any setter runs, so a datagram waits in the socket until the test asks for
        // it. The port is fixed, so two runs of these tests on one host cannot overlap: the second
        // bind fails.
        ASSERT_EQ(bind(sync, (sockaddr *)&a, sizeof a), 0);
    }
    void TearDown() override
    {
        // Taken back before the close, so the control code does not keep a descriptor number that
        // the system may hand out again.
        set_stm32_fd(0);
        close(master);
        close(slave);
        close(sync);
        set_osd_menu_show_flag(0);
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // Everything written to the line so far.
    bytes line(int wait_ms = 200)
    {
        bytes out;
        pollfd p{master, POLLIN, 0};
        // The first poll waits the full wait_ms, and the loop ends at the first silence. An
        // expected empty line therefore costs the whole wait, which is why those checks pass 100.
        // Each call drains the line, so the next one sees only newer frames.
        while (poll(&p, 1, wait_ms) > 0) {
            uint8_t b[256];
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0)
                break;
            out.insert(out.end(), b, b + n);
            // Once bytes have come, 50 ms without more ends the frame.
            wait_ms = 50;
        }
        return out;
    }
    std::string sync_datagram()
    {
        pollfd p{sync, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return "";
        char b[64];
        ssize_t n = recv(sync, b, sizeof b, 0);
        // Takes one datagram per call and keeps its full length, padding included, so callers can
        // check the size; they go through c_str() to get the text alone. A timeout gives an empty
        // string.
        return n > 0 ? std::string(b, (size_t)n) : "";
    }
    KrvTestRoot root;
    int master = -1, slave = -1, sync = -1;
};

TEST_F(Controls, BrightnessGoesToTheLineAndTheSettingsSync)
{
    ASSERT_EQ(uvc_api_set_pu_brightness(nullptr, 7), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0xA1, 0x00, 0x00, 0x00, 0x07, 0xFF}));
    std::string d = sync_datagram();
    // The text `bright = "7"` is 12 characters, but the datagram is a fixed 32 bytes with a NUL
    // after the text.
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(std::string(d.c_str()), "bright = \"7\"");
    uint8_t cur[2] = {};
    uvc_api_get_pu_brightness(nullptr, cur);
    EXPECT_EQ(cur[0], 7);
}

TEST_F(Controls, ImageSettersAndTheirLines)
{
    // The value sent is not always the value set: saturation 130 goes out as 7 and sharpness 13 as
    // 11 (0x0B), while hue 9 and contrast 5 pass unchanged. The sync text carries the sent number,
    // not the host's.
    const struct {
        int (*set)(uvc_dev_t *, int32_t);
        int value;
        bytes frame;
        const char *sync;
    } cases[] = {
        {uvc_api_set_pu_saturation, 130, {0x81, 0x01, 0x04, 0x49, 0, 0, 0x00, 0x07, 0xFF}, "saturation = \"7\""},
        {uvc_api_set_pu_sharpness, 13, {0x81, 0x01, 0x04, 0x42, 0, 0, 0x00, 0x0B, 0xFF}, "sharpness = \"11\""},
        {uvc_api_set_pu_hue, 9, {0x81, 0x01, 0x04, 0x4F, 0, 0, 0x00, 0x09, 0xFF}, "hue = \"9\""},
        {uvc_api_set_pu_contrast, 5, {0x81, 0x01, 0x04, 0xA2, 0, 0, 0x00, 0x05, 0xFF}, "contrast = \"5\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.sync);
        ASSERT_EQ(c.set(nullptr, c.value), 0);
        // Frame and datagram are both consumed in each turn, so a leftover from one setter cannot
        // satisfy the check of the next.
        EXPECT_EQ(line(), c.frame);
        EXPECT_EQ(std::string(sync_datagram().c_str()), c.sync);
    }
    uint8_t cur[2] = {};
    uvc_api_get_pu_saturation(nullptr, cur);
    // The host reads back its own 130 although the camera was given 7.
    EXPECT_EQ(cur[0], 130);
    EXPECT_EQ(get_krv_image_sharpness(), 11);
    ASSERT_EQ(uvc_api_set_pu_power_line_frequency(nullptr, 2), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x23, 0x02, 0xFF}));
    EXPECT_EQ(get_krv_exposure_antiflicker(), 2);
    // Backlight 1 is sent and stored as 2, unlike the power line frequency above, where 2 stays 2.
    ASSERT_EQ(uvc_api_set_pu_backlight_compensation(nullptr, 1), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x33, 0x02, 0xFF}));
    EXPECT_EQ(get_krv_exposure_backlight(), 2);
}

TEST_F(Controls, GainNeedsManualExposure)
{
    // The camera is in full auto: refused with "Wrong state" (5), nothing on the line.
    EXPECT_EQ(uvc_api_set_pu_gain(nullptr, 4), 5);
    EXPECT_TRUE(line(100).empty());
}

TEST_F(Controls, ExposureTimeTableAndToggle)
{
    // A time outside the table is not refused: 100 falls back to position 5, which reads back as
    // 78.
    ASSERT_EQ(uvc_api_set_ct_exposure_time_absolute(nullptr, 100), 0); // not listed: position 5
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x4A, 0, 0, 0x00, 0x05, 0xFF}));
    uint8_t cur[4] = {};
    uvc_api_get_ct_exposure_time_absolute(nullptr, cur);
    EXPECT_EQ(cur[0], 78);
    // The second of two requests is a no-op.
    EXPECT_EQ(uvc_api_set_ct_exposure_time_absolute(nullptr, 312), 0);
    EXPECT_TRUE(line(100).empty());
    // Every other request is acted on. The first call sent a frame, the second returned 0 without
    // one, and this third one sends position 1 for 312.
    EXPECT_EQ(uvc_api_set_ct_exposure_time_absolute(nullptr, 312), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x4A, 0, 0, 0x00, 0x01, 0xFF}));
    uvc_api_get_ct_exposure_time_absolute(nullptr, cur);
    EXPECT_EQ(cur[0] | cur[1] << 8, 312);
    EXPECT_EQ(uvc_api_set_ct_exposure_time_absolute(nullptr, 0), 0); // toggled off
    // The fifth call is acted on again, and here 0 is refused with 5; the fourth returned 0 only
    // because it was the one skipped.
    EXPECT_EQ(uvc_api_set_ct_exposure_time_absolute(nullptr, 0), 5);
}

TEST_F(Controls, AeModeCacheAndIgnoredValues)
{
    // The host's mode 4 becomes 0x0A on the line and 10 in the parameters, yet reads back as 4.
    ASSERT_EQ(uvc_api_set_ct_ae_mode(nullptr, 4), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x39, 0x0A, 0xFF}));
    EXPECT_EQ(get_krv_exposure_exposure_mode(), 10);
    uint8_t cur = 0;
    uvc_api_get_ct_ae_mode(nullptr, &cur);
    EXPECT_EQ(cur, 4);
    ASSERT_EQ(uvc_api_set_ct_ae_mode(nullptr, 4), 0); // unchanged: nothing sent
    EXPECT_TRUE(line(100).empty());
    // An unknown mode still returns 0, so only the silent line and the unchanged 10 show that it
    // was ignored.
    ASSERT_EQ(uvc_api_set_ct_ae_mode(nullptr, 3), 0); // not a mode
    EXPECT_TRUE(line(100).empty());
    EXPECT_EQ(get_krv_exposure_exposure_mode(), 10);
}

TEST_F(Controls, IrisPositionsAndFile)
{
    // Positions fall as the value rises: 180 gives 17 and 1000 gives 6. A value just above a
    // listed one already belongs to the next position, as 180 gives 17 but 181 gives 16. Below
    // 180, and at 1150 and 1300, the result is 0.
    const int cases[][2] = {{1000, 6}, {1100, 6}, {970, 7}, {180, 17}, {181, 16}, {179, 0}, {1150, 0}, {1300, 0},
                            {290, 14}, {411, 11}};
    for (auto &c : cases)
        EXPECT_EQ(uvc_iris_position(c[0]), c[1]) << c[0];
    ASSERT_EQ(uvc_api_set_ct_iris_absolute(nullptr, 1000), 0);
    // The line carries 1 for 1000, not the 6 of uvc_iris_position, so the two numberings must not
    // be mixed.
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x4B, 0, 0, 0, 0x01, 0xFF}));
    uint8_t cur[2] = {};
    uvc_api_get_ct_iris_absolute(nullptr, cur);
    EXPECT_EQ(cur[0] | cur[1] << 8, 1000);
    std::string rec = krv_read_file(root.path("/data/krv_iris_for_uvc.dat"));
    ASSERT_EQ(rec.size(), 56u);
    // The value is stored low byte first at offset 12, so 1000 is 0xE8, 0x03. The casts matter
    // where char is signed: 0xE8 would otherwise extend to a negative int.
    EXPECT_EQ((uint8_t)rec[12] | (uint8_t)rec[13] << 8, 1000);
    unlink(root.path("/data/krv_iris_for_uvc.dat").c_str());
    uvc_api_get_ct_iris_absolute(nullptr, cur);
    // With the file gone the getter falls back to 180, which shows that the value is read from the
    // file and not from memory.
    EXPECT_EQ(cur[0] | cur[1] << 8, 180);
}

TEST_F(Controls, PanTiltFrames)
{
    EXPECT_EQ(uvc_pantilt_position(3600), 15);
    EXPECT_EQ(uvc_pantilt_position(-3600), -15);
    // 3600 spans 15 positions, so one is 240 wide; 2500 / 240 is 10.4 and gives 10.
    EXPECT_EQ(uvc_pantilt_position(2500), 10);
    EXPECT_EQ(uvc_pantilt_position(0), 0);
    const int64_t pan = -3600, tilt = 3600;
    // Pan sits in the low 32 bits and tilt in the high ones. Pan has to pass through uint32_t:
    // -3600 is 0xFFFFF1F0, and sign extension to 64 bits would overwrite the tilt with ones.
    ASSERT_EQ(uvc_api_set_ct_pantilt_absolute(nullptr, (int64_t)((uint64_t)(uint32_t)tilt << 32 | (uint32_t)pan)), 0);
    // Each position travels as 16 bits, one nibble per byte: pan -15 is 0xFFF1, sent as 0F 0F 0F
    // 01, and tilt 15 is 0x000F, sent as 00 00 00 0F.
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x02, 0x18, 0x14, 0x0F, 0x0F, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xFF}));
    // Relative: pan right at 5, tilt down at 3.
    const uint8_t rel[4] = {1, 5, 0xFF, 3};
    // Only four of the eight bytes are copied, so the rest must start as zero. The bytes are
    // direction and speed of pan, then of tilt, with 0xFF as -1.
    int64_t v = 0;
    memcpy(&v, rel, 4);
    ASSERT_EQ(uvc_api_set_ct_pantilt_relative(nullptr, v), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x01, 0x05, 0x03, 0x02, 0x02, 0xFF}));
}

TEST_F(Controls, FocusAutoFrames)
{
    ASSERT_EQ(uvc_api_set_ct_focus_auto(nullptr, 1), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}));
    EXPECT_EQ(uvc_api_set_ct_focus_absolute(nullptr, 100), 5); // refused in auto focus
    ASSERT_EQ(uvc_api_set_ct_focus_auto(nullptr, 0), 0);
    // The line was not read after the refused focus request, so an exact match here also proves
    // that the refusal sent nothing.
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x38, 0x03, 0xFF}));
}

// ---- extension units ----

int xu(uvc_xu_ctrl_t *unit, int selector, uint8_t request, int data_phase, uint8_t data0, uvc_request_data *resp)
{
    // A USB setup packet holds its 16-bit fields low byte first: the selector is the high byte of
    // wValue, the unit number the high byte of wIndex, and wLength is 1.
    const uint8_t setup[8] = {0xA1, request, 0, (uint8_t)selector, 0, (uint8_t)unit->ctrls->unit_id, 1, 0};
    memset(resp, 0, sizeof *resp);
    // resp serves both ways: for SET_CUR it holds the host's byte, for the GET requests the
    // handler overwrites it.
    resp->length = 1;
    resp->data[0] = data0;
    // The selector is the index into the handler table, so it must be one the unit has.
    return unit->ctrls->handlers[selector](nullptr, setup, resp, data_phase);
}

TEST_F(Controls, MenuUnit)
{
    uvc_request_data r;
    uvc_xu_ctrl_t *menu = uvc_xu_menu_unit();
    EXPECT_EQ(menu->ctrls->unit_id, 19);
    EXPECT_EQ(menu->descriptor[3], 19);
    set_osd_menu_show_flag(0);
    EXPECT_EQ(xu(menu, 1, UVC_SET_CUR, 1, 0, &r), 0); // up, no menu: nothing
    EXPECT_TRUE(line(100).empty());
    // A SET_CUR reaches the handler twice, first for the setup and then with the data. Only the
    // second may act, or each request would be carried out twice.
    EXPECT_EQ(xu(menu, 8, UVC_SET_CUR, 0, 0, &r), 0); // setup stage: nothing yet
    EXPECT_TRUE(line(100).empty());
    EXPECT_EQ(xu(menu, 8, UVC_SET_CUR, 1, 0, &r), 0); // open
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x06, 0x02, 0xFF}));
    EXPECT_EQ(get_osd_menu_show_flag(), 1);
    EXPECT_EQ(xu(menu, 8, UVC_SET_CUR, 1, 0, &r), 0); // open again: nothing
    EXPECT_TRUE(line(100).empty());
    // With the menu shown, arrows use the relative pan-tilt command at speed 1 on both axes. The
    // last two codes are pan and tilt, 3 on the axis that stays still: up is 03 01, selector 4 is
    // 02 03.
    EXPECT_EQ(xu(menu, 1, UVC_SET_CUR, 1, 0, &r), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x01, 0xFF}));
    EXPECT_EQ(xu(menu, 4, UVC_SET_CUR, 1, 0, &r), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(xu(menu, 10, UVC_GET_CUR, 0, 0, &r), 0);
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(xu(menu, 7, UVC_SET_CUR, 1, 0, &r), 0); // open-close while shown
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x06, 0x06, 0x10, 0xFF}));
    EXPECT_EQ(get_osd_menu_show_flag(), 0);
    EXPECT_EQ(xu(menu, 10, UVC_GET_INFO, 0, 0, &r), 0);
    // In UVC, bit 0 of GET_INFO means readable and bit 1 writable: the shown state at selector 10
    // is read-only (1), selector 3 allows both (3).
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(r.length, 1);
    EXPECT_EQ(xu(menu, 3, UVC_GET_INFO, 0, 0, &r), 0);
    EXPECT_EQ(r.data[0], 3);
    EXPECT_EQ(xu(menu, 3, UVC_GET_LEN, 0, 0, &r), 0);
    // GET_LEN answers with a 16-bit number, hence two bytes for a control of length 1.
    EXPECT_EQ(r.length, 2);
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(xu(menu, 2, 0x88, 0, 0, &r), 6);
}

TEST_F(Controls, ZoomUnitPresets)
{
    uvc_request_data r;
    uvc_xu_ctrl_t *zoom = uvc_xu_zoom_unit();
    EXPECT_EQ(zoom->ctrls->unit_id, 20);
    EXPECT_EQ(xu(zoom, 5, UVC_SET_CUR, 1, 0, &r), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x3F, 0x02, 0x01, 0xFF}));
    // The number sent is the host's plus one, kept in 8 bits: 0 gives 1, 2 gives 3 and 255 wraps
    // to 0.
    EXPECT_EQ(xu(zoom, 5, UVC_SET_CUR, 1, 255, &r), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x3F, 0x02, 0x00, 0xFF}));
    EXPECT_EQ(xu(zoom, 4, UVC_SET_CUR, 1, 2, &r), 0);
    EXPECT_EQ(line(), (bytes{0x81, 0x01, 0x04, 0x3F, 0x01, 0x03, 0xFF}));
    EXPECT_EQ(xu(zoom, 3, UVC_GET_CUR, 0, 0, &r), 0);
    EXPECT_EQ(r.data[0], 128);
    EXPECT_EQ(xu(zoom, 1, UVC_GET_INFO, 0, 0, &r), 0);
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(xu(zoom, 1, 0x88, 0, 0, &r), 6);
    uvc_xu_ctrl_t **list = ucam_app_xu_list();
    EXPECT_EQ(list[0], uvc_xu_menu_unit());
    EXPECT_EQ(list[1]->ctrls->unit_id, 23);
    EXPECT_EQ(list[2], uvc_xu_zoom_unit());
    // The list has no count; its end is the null entry.
    EXPECT_EQ(list[3], nullptr);
}

// ---- stream hooks ----

TEST_F(Controls, StreamHookRefusalsAndEncoderSettings)
{
    uvc_app_stream_forget();
    uvc_dev_t dev{};
    dev.uvc_fcc = V4L2_PIX_FMT_MJPEG;
    krv_write_file(root.path("/dev/video_restart_flag"), "");
    // While the restart flag file exists the request returns 0 but the stream stays off, so the
    // caller has to ask for the status to know.
    EXPECT_EQ(uvc_api_set_stream_status(&dev, 0, 1), 0);
    EXPECT_EQ(uvc_app_stream_on(0), 0);
    int on = 1;
    uvc_api_get_stream_status(&dev, 0, &on);
    EXPECT_EQ(on, 0);
    // Removed so that the next refusal can only come from the pixel format.
    unlink(root.path("/dev/video_restart_flag").c_str());
    dev.uvc_fcc = v4l2_fourcc('G', 'R', 'E', 'Y');
    EXPECT_EQ(uvc_api_set_stream_status(&dev, 0, 1), -1);
    // The format is recorded even though the stream was refused.
    EXPECT_EQ(uvc_app_get_fcc(0), v4l2_fourcc('G', 'R', 'E', 'Y'));

    // Intervals are in units of 100 ns and the rate is cut, not rounded: 10000000 / 333333 gives
    // 30, but 333334 gives 29.99 and so 29.
    const uint32_t intervals[][2] = {{333333, 30}, {333334, 29}, {166666, 60}, {400000, 25}};
    for (auto &i : intervals) {
        EXPECT_EQ(uvc_api_set_frame_interval(&dev, 0, i[0]), 0);
        EXPECT_EQ((uint32_t)get_framerate(0), i[1]) << i[0];
    }
    // Both profiles share the high byte 0x64, so the low byte takes part in the decision.
    EXPECT_EQ(uvc_api_set_h264_profile(&dev, 0, 0x640C), 0);
    EXPECT_EQ(uvc_api_set_h264_profile(&dev, 0, 0x6401), -1);
    EXPECT_EQ(uvc_api_set_h264_slice_mode(&dev, 0, 3), 0);
    EXPECT_EQ(uvc_api_set_h264_slice_mode(&dev, 0, 4), -1);
    EXPECT_EQ(uvc_api_set_h264_frame_requests(&dev, 0, 2), 0);
    EXPECT_EQ(uvc_api_set_h264_frame_requests(&dev, 0, 3), -1);
    uint16_t period = 0;
    uvc_api_get_attrs_h264_i_frame_period_max(&dev, 0, &period);
    EXPECT_EQ(period, 60000);
}

} // namespace
