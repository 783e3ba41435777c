// The streaming side of the library against the simulated gadget driver and its host:
// probe and commit values, the event loop's answers, the frame senders and their buffers.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app_doubles.h"
#include "krv_test_root.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_sim.h"
#include "ugadget_usbhost.h"
#include "uvc_ctrl_vs.h"
#include "uvc_desc.h"
#include "uvc_ioctl.h"
#include "uvc_dev.h"
#include "uvc_eu.h"
#include "uvc_event.h"
#include "uvc_video.h"

namespace {

void quiet(int, const char *, va_list) {}

// The bulk field stays 0, so a node from here is isochronous unless a test sets it. The streaming
// endpoint is 0x81, the address the bulk test later uses in its CLEAR_FEATURE.
uvc_gadget_config node(uint32_t configuration, uint32_t streaming_intf = 1)
{
    uvc_gadget_config c{};
    c.control_intf = 0;
    c.streaming_intf = streaming_intf;
    c.status_interrupt_ep_address = 0x82;
    c.streaming_ep_address = 0x81;
    c.uvc_v150_enable = 1;
    c.ConfigurationValue = configuration;
    c.max_packet_size = 512;
    return c;
}

// The condition is tested before the clock, so one that already holds returns at once even with a
// tiny limit. The steady clock keeps the limit right if the system time is changed.
bool wait_for(const std::function<bool()> &cond, int ms = 3000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The event thread changes the device set's fields under its event lock; the tests read and
// set them under it too.
template <class F> auto under_event_lock(uvc_t *uvc, F f)
{
    // The result is copied while the mutex is held, so the caller never looks at a field the event
    // thread may be changing. That also means f has to return a value.
    pthread_mutex_lock(&uvc->event_mutex);
    auto v = f();
    pthread_mutex_unlock(&uvc->event_mutex);
    return v;
}

// The lock is taken anew for each poll and released during the sleep; holding it across the wait
// would keep the event thread from making the change waited for.
bool wait_event_state(uvc_t *uvc, const std::function<bool()> &cond, int ms = 3000)
{
    return wait_for([&] { return under_event_lock(uvc, cond); }, ms);
}

// The g_app counters raised here are the tests' record of how often the library reported each
// direction.
int on_event(uvc_t *, int connected, int, int)
{
    (connected ? g_app.events_connected : g_app.events_disconnected)++;
    return 0;
}

// One isochronous device with several formats. Keep the order of SetUp: the node must exist before
// uvc_add_dev looks for it, and the format switches are set before uvc_dev_init_all. When a test
// body begins, the event thread is running, and device-set fields it may change are read through
// under_event_lock.
struct Cam : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;

    void SetUp() override
    {
        ucam_log_set_callback(quiet);
        g_app.reset();
        ugadget_sim::reset();
        ugadget_sim::add_node(1, node(1));
        uvc = create_uvc(nullptr, 1);
        ASSERT_NE(uvc, nullptr);
        dev = uvc_add_dev(uvc, 1, 0);
        ASSERT_NE(dev, nullptr);
        dev->uvc_yuy2_enable = dev->uvc_nv12_enable = dev->uvc_mjpeg_enable = 1;
        dev->uvc110_h264_enable = dev->uvc110_h265_enable = 1;
        dev->fps_max = 60;
        ASSERT_EQ(uvc_dev_init_all(uvc), 0);
        uvc_set_event_callback(uvc, on_event);
    }
    void TearDown() override
    {
        // The set is freed while its node still exists in the simulator, and the log callback is
        // removed last, so that messages from the shutdown still go to quiet.
        uvc_free(uvc);
        ugadget_sim::reset();
        ucam_log_set_callback(nullptr);
    }

    // Format and frame index of a format and size in the list of the current speed.
    bool find(uint32_t fcc, uint16_t w, uint16_t h, uint8_t *format, uint8_t *frame)
    {
        // Indexes start at 1 and depend on the enabled formats, so they are searched for and not
        // written into the tests. A pair the device does not have makes get_uvc_format fail and is
        // passed over.
        for (int f = 1; f < 8; f++)
            for (int fr = 1; fr < 40; fr++) {
                uint8_t c[48] = {0, 0, (uint8_t)f, (uint8_t)fr};
                uint32_t got;
                uint16_t gw, gh;
                if (get_uvc_format(dev, c, &got, &gw, &gh) == 0 && got == fcc && gw == w && gh == h) {
                    *format = (uint8_t)f;
                    *frame = (uint8_t)fr;
                    return true;
                }
            }
        return false;
    }

    std::vector<uint8_t> control(uint32_t fcc, uint16_t w, uint16_t h, uint32_t interval)
    {
        // Lays out a probe/commit block: format and frame index in bytes 2 and 3, the frame
        // interval in bytes 4 to 7 in units of 100 ns, so 333333 is 30 frames a second. The size
        // is the longest of the block lengths, 48; callers that send it as 34 bytes cut it
        // themselves. If the format is not found, the test fails but goes on with both indexes at
        // 0.
        std::vector<uint8_t> c(48, 0);
        EXPECT_TRUE(find(fcc, w, h, &c[2], &c[3])) << w << "x" << h;
        memcpy(&c[4], &interval, 4);
        return c;
    }

    ugadget_host::result req(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                             uint16_t length, std::vector<uint8_t> out = {})
    {
        // The high byte of index names the unit and the low byte the interface: 0x0500 is unit 5
        // on interface 0, and 0x0001 is streaming interface 1 itself. The high byte of value is
        // the control selector. In the result, status 0 is success and 1 a stall.
        const uint8_t s[8] = {type, request, (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)index,
                              (uint8_t)(index >> 8), (uint8_t)length, (uint8_t)(length >> 8)};
        return ugadget_host::control(s, out);
    }
    // Reads selector 2 of the control interface itself, the request error code control. An empty
    // answer makes at(0) throw, which also fails the test.
    uint8_t error_code() { return req(0xA1, 0x81, 0x0200, 0x0000, 1).data.at(0); }

    // Connect at high speed, configure, commit a format and start the stream.
    void stream(uint32_t fcc, uint16_t w, uint16_t h)
    {
        ugadget_host::connect(3);
        // The event thread handles the connection, so the speed is not valid at once. It has to
        // be, since control() below looks up indexes in the list for the current speed.
        ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->usb_connected && uvc->usb_speed == 3; }));
        ASSERT_EQ(req(0x00, 0x09, 1, 0, 0).status, 0);
        // The negotiation follows a host's usual order: read the defaults, set a probe, read back
        // what the device made of it, and commit that answer.
        auto def = req(0xA1, 0x87, 0x0100, 0x0001, 34);
        ASSERT_EQ(def.status, 0);
        auto c = control(fcc, w, h, 333333);
        c.resize(34);
        ASSERT_EQ(req(0x21, 0x01, 0x0100, 0x0001, 34, c).status, 0);
        auto probe = req(0xA1, 0x81, 0x0100, 0x0001, 34);
        ASSERT_EQ(probe.status, 0);
        ASSERT_EQ(req(0x21, 0x01, 0x0200, 0x0001, 34, probe.data).status, 0);
        // SET_INTERFACE with alternate setting 1 starts an isochronous stream; setting 0 stops it.
        ASSERT_EQ(req(0x01, 0x0B, 1, 1, 0).status, 0);
        ASSERT_TRUE(dev->uvc_stream_on);
    }
};

TEST_F(Cam, ProbeValuesAndBufferSizes)
{
    // No host is connected in this test, so the speed is written directly. It picks both the
    // format list and the payload limit.
    uvc->usb_speed = 3;
    auto c = control(V4L2_PIX_FMT_YUYV, 640, 480, 333333);
    // The block is corrected in place: bytes 18 to 21 receive the frame size and bytes 22 to 25
    // the payload size.
    probe_commit_ctrl_config_value_limit(dev, c.data());
    uint32_t v;
    memcpy(&v, &c[22], 4);
    EXPECT_EQ(v, 1024u); // estimate 3072, USB 2 limit 1024
    memcpy(&v, &c[18], 4);
    EXPECT_EQ(v, 640u * 480 * 2);
    // The frame is 1920 x 1080 x 2 = 4147200 bytes, or 1012.5 pages of 4096. The expected size is
    // 1014 whole pages, so the number holds only for that page size.
    if (uvc_page_size() == 4096) {
        EXPECT_EQ(uvc_get_v4l2_sizeimage(dev, V4L2_PIX_FMT_YUYV, 1920, 1080), 4153344u);
    }
    // Clamping: interval range, format 0 and quality.
    struct {
        // The fixture's 60 frames a second make 166666 the shortest interval: 100000 is raised to
        // it, and 166666 itself stays. At the other end 20000000, two seconds, comes down to one.
        uint32_t interval, want;
    } rows[] = {{100000, 166666}, {166666, 166666}, {20000000, 10000000}, {333333, 333333}};
    for (auto &r : rows) {
        auto x = control(V4L2_PIX_FMT_YUYV, 640, 480, r.interval);
        // A quality of 100 is above the set's default maximum, so it comes back as 61.
        x[12] = 100;
        probe_commit_ctrl_config_value_limit(dev, x.data());
        memcpy(&v, &x[4], 4);
        EXPECT_EQ(v, r.want);
        EXPECT_EQ(x[12], 61);
        EXPECT_EQ(x[14] | x[16], 0); // window and delay cleared
    }
    auto zero = control(V4L2_PIX_FMT_YUYV, 640, 480, 333333);
    // Format index 0 is not a valid index and is replaced by the first format.
    zero[2] = 0;
    probe_commit_ctrl_config_value_limit(dev, zero.data());
    EXPECT_EQ(zero[2], 1);
    // Super speed H.264 for a 4K60 device: 4096 bytes.
    uvc->usb_speed = 5;
    dev->resolution_width_max = 3840;
    dev->resolution_height_max = 2160;
    dev->fps_max = 60;
    // Looked up again after the speed change, because the super-speed list may number its formats
    // and frames differently.
    auto h264 = control(V4L2_PIX_FMT_H264, 1920, 1080, 333333);
    probe_commit_ctrl_config_value_limit(dev, h264.data());
    memcpy(&v, &h264[22], 4);
    EXPECT_EQ(v, 4096u);
    // GET_LEN by protocol.
    dev->uvc_protocol = 0x0110;
    EXPECT_EQ(uvc_vs_ctrl_length(dev), 34);
    dev->uvc_protocol = 0x0150;
    EXPECT_EQ(uvc_vs_ctrl_length(dev), 48);
    dev->uvc_protocol = 0x0100;
    EXPECT_EQ(uvc_vs_ctrl_length(dev), 26);
}

TEST_F(Cam, EventLoopStallsOnlyAnnouncedDataStages)
{
    ugadget_host::connect(3);
    ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->usb_connected != 0; }));
    // A class request to an endpoint: stalled with wLength 2, not with wLength 0.
    EXPECT_EQ(req(0xA2, 0x81, 0x0100, 0x0081, 2).status, 1);
    EXPECT_EQ(error_code(), 6);
    // Without a data stage there is nothing to stall, so the host sees success and learns of the
    // refusal only from the error code.
    EXPECT_EQ(req(0x22, 0x01, 0x0100, 0x0081, 0).status, 0);
    EXPECT_EQ(error_code(), 6);
    // SET_CONFIGURATION with wIndex 1: code 6, no stall (wLength 0); wValue 3: Windows 7 mode.
    EXPECT_EQ(req(0x00, 0x09, 1, 1, 0).status, 0);
    EXPECT_EQ(dev->request_error_code, 6);
    // Queued straight into the driver's event queue, so no control transfer reports its
    // completion; the test has to wait for the effect. The value 3 switches the mode but must not
    // replace the active configuration 1.
    ugadget_sim::queue_event(1, UVC_EVENT_SETUP, std::vector<uint8_t>{0, 9, 3, 0, 0, 0, 0, 0}.data(), 8);
    ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->win7_mode == 1; }));
    EXPECT_EQ(under_event_lock(uvc, [&] { return uvc->ConfigurationValue; }), 1u);
    // A GET answered with two bytes; the encoding unit's rate control mode 3 is out of range.
    auto r = req(0xA1, 0x81, 0x0100, 0x0500, 2);
    EXPECT_EQ(r.status, 0);
    // The transfer itself succeeds even with a bad value; the refusal shows only as code 4, and a
    // following good value sets the code back to 0.
    EXPECT_EQ(req(0x21, 0x01, 0x0600, 0x0500, 1, {3}).status, 0);
    EXPECT_EQ(error_code(), 4);
    EXPECT_EQ(req(0x21, 0x01, 0x0600, 0x0500, 1, {1}).status, 0);
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(g_app.rate_mode_given, 2u); // UVC CBR is the application's 2
    // Select layer with stream_id 7 is kept as stream 2.
    EXPECT_EQ(req(0x21, 0x01, 0x0100, 0x0500, 2, {0x00, 0x1c}).status, 0);
    r = req(0xA1, 0x81, 0x0100, 0x0500, 2);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x00, 0x08}));
    EXPECT_EQ(uvc_get_cur_stream_id(dev), 2u);
    // A DATA event with a negative length: code 7, nothing sent.
    const size_t responses = ugadget_sim::response_count(1);
    const uint8_t setup[8] = {0x21, 0x01, 0x00, 0x02, 0x00, 0x03, 0x02, 0x00};
    // Both counts are taken before the event is sent. The test then waits until one more event has
    // been handled, since otherwise it could look at the error code before the event thread had
    // set it.
    const uint64_t before = ugadget_sim::events_queued(1);
    ugadget_sim::host_data(1, setup, nullptr, -1);
    ASSERT_TRUE(ugadget_sim::wait_handled(1, before + 1, 2000));
    EXPECT_EQ(dev->request_error_code, 7);
    EXPECT_EQ(ugadget_sim::response_count(1), responses);
    // Status packets: a failure change of the request's control, and the zoom value change.
    EXPECT_EQ(uvc_send_video_control_status_failure(dev, setup), 0);
    EXPECT_EQ(uvc_send_zoom_abs_status(dev), 0);
    auto packets = ugadget_sim::status_packets(1);
    ASSERT_EQ(packets.size(), 2u);
    // The unit 3 and selector 2 come from the setup bytes, the attribute 2 means a failure change,
    // and the last byte is the error code 7 left by the DATA event above.
    EXPECT_EQ(packets[0], (std::vector<uint8_t>{1, 0x03, 0, 0x02, 2, 7}));
    EXPECT_EQ(packets[1], (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x0B, 0x00, 0x66, 0x06}));
}

TEST_F(Cam, H264UnitHintsKeepTheCameraValues)
{
    ugadget_host::connect(3);
    ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->usb_connected != 0; }));
    // The unit's 46-byte block holds the interval at 0, the bit rate at 4, the hints at 8, the
    // width at 12 and the height at 14. Only hints and size vary between the calls.
    auto config = [](uint16_t hints, uint16_t w, uint16_t h) {
        std::vector<uint8_t> c(46, 0);
        const uint32_t iv = 333333, rate = 2000000;
        memcpy(&c[0], &iv, 4);
        memcpy(&c[4], &rate, 4);
        memcpy(&c[8], &hints, 2);
        memcpy(&c[12], &w, 2);
        memcpy(&c[14], &h, 2);
        return c;
    };
    auto size_of = [&]() {
        auto r = req(0xA1, 0x81, 0x0100, 0x0C00, 46);
        EXPECT_EQ(r.status, 0);
        return std::make_pair(r.data.at(12) | r.data.at(13) << 8, r.data.at(14) | r.data.at(15) << 8);
    };
    // With hint bit 0 set, the requested 1280 x 720 is not taken over and the probe still answers
    // 1920 x 1080. The same request without hints changes the size.
    EXPECT_EQ(req(0x21, 0x01, 0x0100, 0x0C00, 46, config(0x0001, 1280, 720)).status, 0);
    EXPECT_EQ(size_of(), std::make_pair(1920, 1080));
    EXPECT_EQ(req(0x21, 0x01, 0x0100, 0x0C00, 46, config(0x0000, 1280, 720)).status, 0);
    EXPECT_EQ(size_of(), std::make_pair(1280, 720));
    // Commit with resolution, profile and rate-control hints: no format call.
    const int before = g_app.format_calls;
    EXPECT_EQ(req(0x21, 0x01, 0x0200, 0x0C00, 46, config(0x0007, 640, 360)).status, 0);
    EXPECT_EQ(g_app.format_calls, before);
    // Hints 0x0003 leave out the rate-control bit that 0x0007 had, and this commit does reach the
    // application, exactly once.
    EXPECT_EQ(req(0x21, 0x01, 0x0200, 0x0C00, 46, config(0x0003, 640, 360)).status, 0);
    EXPECT_EQ(g_app.format_calls, before + 1);
}

TEST_F(Cam, StreamCarriesFramesOfTheBufferLength)
{
    stream(V4L2_PIX_FMT_MJPEG, 640, 480);
    EXPECT_EQ(g_app.on, 1);
    const uint32_t room = dev->buf_length;
    ASSERT_GT(room, 0u);
    // One byte longer than a buffer, so the oversized frame below still points at memory the test
    // owns.
    std::vector<uint8_t> big(room + 1, 0xAB);
    uvc_encoded_frame_t f{room, big.data(), 5000000};
    // The host takes each buffer the library queues.
    std::atomic<bool> stop{false};
    std::vector<ugadget_sim::frame> got;
    std::mutex got_mutex; // the host thread adds while the test counts
    std::thread host([&] {
        while (!stop) {
            ugadget_sim::frame fr;
            // Empty buffers are passed over: both the ones queued at stream start and the one
            // returned for the dropped frame carry no data and would spoil the count.
            if (ugadget_sim::host_take_frame(1, &fr) && !fr.data.empty()) {
                std::lock_guard<std::mutex> lock(got_mutex);
                got.push_back(fr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto send = [&](uvc_encoded_frame_t *fr) {
        int r;
        // A -1 is tried again up to 200 times, because the host thread takes buffers at its own
        // pace. Another result, such as 0 or -114, ends the loop.
        for (int i = 0; i < 200 && (r = uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_MJPEG, fr)) == -1; i++)
            ;
        return r;
    };
    EXPECT_EQ(send(&f), 0);
    f.size = room + 1;
    EXPECT_EQ(send(&f), 0); // dropped, the buffer goes back empty
    f.size = 100;
    EXPECT_EQ(send(&f), 0);
    // H.265 frames while MJPEG is committed: a format error.
    EXPECT_EQ(uvc_call_send_encode(dev, 0, v4l2_fourcc('H', '2', '6', '5'), &f), -1);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(got_mutex);
        return got.size() >= 2;
    }));
    stop = true;
    host.join();
    // The wait above is satisfied by two or more frames. The exact count is checked after the host
    // thread has ended, when no lock is needed, and a third frame would mean that the oversized
    // one got through.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data.size(), room);
    EXPECT_EQ(got[0].timestamp_us, 5000000);
    EXPECT_EQ(got[1].data.size(), 100u);
    // Stream off: the senders refuse.
    EXPECT_EQ(req(0x01, 0x0B, 0, 1, 0).status, 0);
    EXPECT_FALSE(dev->uvc_stream_on);
    EXPECT_EQ(uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_MJPEG, &f), -114);
}

TEST_F(Cam, H264WaitsForAKeyFrame)
{
    // The simulated host takes each buffer by itself, so this test needs no host thread.
    ugadget_sim::set_host_auto_take(1, true);
    stream(V4L2_PIX_FMT_H264, 1920, 1080);
    // The low five bits of the byte after the start code give the H.264 unit type: 0x41 & 0x1F is
    // 1, an ordinary slice, and 0x67 & 0x1F is 7, a sequence parameter set.
    uint8_t p[] = {0, 0, 0, 1, 0x41, 1, 2, 3};
    uint8_t i[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
    uvc_encoded_frame_t pf{sizeof p, p, 0}, kf{sizeof i, i, 0};
    EXPECT_EQ(uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_H264, &pf), 0);
    EXPECT_EQ(uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_H264, &pf), 0);
    // Each frame held back asks the application for a key frame, and the sender still returns 0,
    // so the caller cannot tell from the result that nothing was sent.
    EXPECT_EQ(g_app.key_frame_requests, 2);
    EXPECT_EQ(ugadget_sim::collected_count(1), 0u);
    EXPECT_EQ(uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_H264, &kf), 0);
    // Once the key frame has gone out, ordinary frames pass and no further key frame is requested:
    // two frames collected, still two requests.
    EXPECT_EQ(uvc_call_send_encode(dev, 0, V4L2_PIX_FMT_H264, &pf), 0);
    EXPECT_EQ(g_app.key_frame_requests, 2);
    EXPECT_EQ(ugadget_sim::collected_count(1), 2u);
}

TEST_F(Cam, LinkLossWhileStreamingIsOneDisconnect)
{
    ugadget_sim::set_host_auto_take(1, true);
    stream(V4L2_PIX_FMT_MJPEG, 640, 480);
    // Cleared after the stream is up, so that only disconnects from here on are counted.
    g_app.events_disconnected = 0;
    ugadget_sim::set_link_state(1, 3);
    ASSERT_TRUE(wait_for([&] { return g_app.events_disconnected >= 1; }, 5000));
    // Leaves time for a second report, which would raise the count above 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(g_app.events_disconnected, 1);
    EXPECT_FALSE(dev->uvc_stream_on);
    EXPECT_FALSE(under_event_lock(uvc, [&] { return uvc->usb_connected; }));
}

// The link readings counted one by one: the event thread is stopped once the stream runs,
// and the test takes the thread's place after each idle wait.
TEST_F(Cam, LinkLossCountsConsecutiveBadReadings)
{
    ugadget_sim::set_host_auto_take(1, true);
    stream(V4L2_PIX_FMT_MJPEG, 640, 480);
    // With the thread stopped, no idle check runs besides those the test makes, so the readings
    // can be counted exactly and the fields read without the lock.
    uvc_stop_threads(dev);
    g_app.events_disconnected = 0;
    // Each call of uvc_idle_link_check stands for one idle wait of the event thread. State 3 is a
    // bad reading and 0 a good one.
    const auto idle = [&](uint32_t state, int times) {
        ugadget_sim::set_link_state(1, state);
        for (int i = 0; i < times; i++)
            uvc_idle_link_check(dev);
    };

    // 50 bad readings, a good one, 50 bad, a failed reading, 50 bad: a good or failed reading
    // restarts the count.
    idle(3, 50);
    idle(0, 1);
    idle(3, 50);
    ugadget_sim::fail_request(1, 12, EIO);
    idle(3, 1);
    // An injected failure lasts until it is cleared with error 0; request 12 is the link state
    // query.
    ugadget_sim::fail_request(1, 12, 0);
    idle(3, 50);
    // There have been 150 bad readings by now, but no run longer than 50.
    EXPECT_EQ(g_app.events_disconnected, 0);
    EXPECT_TRUE(dev->uvc_stream_on);
    EXPECT_TRUE(uvc->usb_connected);

    // The 51st bad reading in a row is the disconnect, reported once.
    idle(3, 1);
    EXPECT_EQ(g_app.events_disconnected, 1);
    EXPECT_FALSE(dev->uvc_stream_on);
    EXPECT_FALSE(uvc->usb_connected);

    // Without a stream the link is not read: no second disconnect.
    idle(3, 200);
    EXPECT_EQ(g_app.events_disconnected, 1);
}

TEST_F(Cam, RefusedFormatLeavesTheStreamOffAndRestartable)
{
    // Makes the application refuse the format. Both the commit and the start request still succeed
    // on the bus, so the only sign of the refusal is that the stream stays off.
    g_app.fail_format = 1;
    ugadget_host::connect(3);
    ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->usb_connected != 0; }));
    auto c = control(V4L2_PIX_FMT_MJPEG, 640, 480, 333333);
    c.resize(34);
    ASSERT_EQ(req(0x21, 0x01, 0x0200, 0x0001, 34, c).status, 0);
    ASSERT_EQ(req(0x01, 0x0B, 1, 1, 0).status, 0);
    EXPECT_FALSE(dev->uvc_stream_on);
    g_app.fail_format = 0;
    // The start request is repeated without a new commit, so the refused start must have kept the
    // committed format.
    ASSERT_EQ(req(0x01, 0x0B, 1, 1, 0).status, 0);
    EXPECT_TRUE(dev->uvc_stream_on);
}

// Stream 1 of a UVC 1.5 simulcast set: the layer marker follows the payload.
struct Simulcast : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;
    void SetUp() override
    {
        ucam_log_set_callback(quiet);
        g_app.reset();
        ugadget_sim::reset();
        ugadget_sim::add_node(1, node(2, 1));
        // Both nodes belong to configuration 2 and differ in their streaming interface. The device
        // under test is the second one, stream 1, and each stream uses the encoder channel of the
        // same number.
        ugadget_sim::add_node(2, node(2, 2));
        uvc = create_uvc(nullptr, 2);
        ASSERT_NE(uvc_add_dev(uvc, 1, 0), nullptr);
        dev = uvc_add_dev(uvc, 2, 1);
        ASSERT_NE(dev, nullptr);
        dev->uvc_protocol = 0x0150;
        dev->uvc150_simulcast_en = 1;
        dev->simulcast_stream_0_venc_chn = 0;
        dev->simulcast_stream_1_venc_chn = 1;
        dev->simulcast_stream_2_venc_chn = 2;
        dev->uvc_mjpeg_enable = 1;
        ASSERT_EQ(uvc_dev_init_all(uvc), 0);
        // No host connects or negotiates here, so the connected flag, the pixel format and the
        // driver's buffer size are set by hand. The tests' arithmetic rests on that size of 4096.
        under_event_lock(uvc, [&] { return uvc->usb_connected = 1; });
        ASSERT_EQ(uvc_set_simulcast_enable(dev, 1), 0);
        EXPECT_EQ(ugadget_sim::simulcast(2), 1u);
        static_cast<uvc_eu_stream_t *>(dev->eu)[1].bUpdate = 1; // layer of channel 1 started
        dev->uvc_fcc = V4L2_PIX_FMT_MJPEG;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        fmt.fmt.pix.sizeimage = 4096;
        ASSERT_EQ(ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt), 0);
        // With a single buffer, mem[0] is the one that a send fills, and the host must take it
        // before the next send can use it.
        dev->video_fifo_num = 1;
        g_app.on = 1;
        ASSERT_EQ(uvc_video_stream(dev, 1), 0);
        ASSERT_TRUE(dev->uvc_stream_on);
        ASSERT_TRUE(ugadget_sim::host_take_frame(2, nullptr)); // the empty start buffer
    }
    void TearDown() override
    {
        uvc_free(uvc);
        ugadget_sim::reset();
        ucam_log_set_callback(nullptr);
    }
};

TEST_F(Simulcast, MarkerNeedsRoomAfterThePayload)
{
    std::vector<uint8_t> data(4096, 0x11);
    // The marker takes 4 bytes, so 4092 is the largest payload that fits: 4092 + 4 = 4096.
    uvc_encoded_frame_t f{4092, data.data(), 0};
    ASSERT_EQ(uvc_call_send_encode(dev, 1, V4L2_PIX_FMT_MJPEG, &f), 0);
    uint32_t marker;
    memcpy(&marker, static_cast<uint8_t *>(dev->mem[0]) + 4092, 4);
    // The low half, 0x0400, is 1 << 10, which is stream number 1 in a layer word.
    EXPECT_EQ(marker, 0x55550400u);
    ugadget_sim::frame fr;
    ASSERT_TRUE(ugadget_sim::host_take_frame(2, &fr));
    EXPECT_EQ(fr.data.size(), 4092u); // the marker is not counted
    // Four bytes short of room for the marker: the buffer goes back empty, nothing past it.
    f.size = 4093;
    // 4093 + 4 = 4097 is one byte more than the buffer. The sender still returns 0, and the frame
    // the host gets is empty.
    ASSERT_EQ(uvc_call_send_encode(dev, 1, V4L2_PIX_FMT_MJPEG, &f), 0);
    ASSERT_TRUE(ugadget_sim::host_take_frame(2, &fr));
    EXPECT_TRUE(fr.data.empty());
    // The generic sender refuses it too.
    EXPECT_EQ(uvc_send_stream(dev, 1, data.data(), 4093, 0), -1);
    ASSERT_TRUE(ugadget_sim::host_take_frame(2, &fr));
    EXPECT_TRUE(fr.data.empty());
    EXPECT_EQ(uvc_send_stream(dev, 1, data.data(), 4092, 0), 0);
    // Without a started layer there is no marker and the whole buffer is payload.
    static_cast<uvc_eu_stream_t *>(dev->eu)[1].bUpdate = 0;
    // Collects the 4092-byte frame sent above. This has to come before the next send, because
    // there is no second buffer.
    ASSERT_TRUE(ugadget_sim::host_take_frame(2, &fr));
    EXPECT_EQ(fr.data.size(), 4092u);
    EXPECT_EQ(uvc_send_stream(dev, 1, data.data(), 4096, 0), 0);
    ASSERT_TRUE(ugadget_sim::host_take_frame(2, &fr));
    EXPECT_EQ(fr.data.size(), 4096u);
}

// The NV12 to YUY2 conversion against a plain per-pixel reference.
TEST(Nv12ToYuy2, MatchesThePlainInterleave)
{
    // The widths lie on both sides of 16 and 32, so a conversion that works in blocks is also
    // tested on its leftover pixels.
    for (int w : {2, 15, 16, 17, 33, 64, 1920}) {
        for (int h : {1, 2, 3, 4}) {
            // Two picture rows share one chroma row, hence the rounding up for odd heights; the 2
            // extra bytes leave spare room at the end for odd widths.
            std::vector<uint8_t> y(w * h), uv(w * ((h + 1) / 2) + 2);
            for (size_t i = 0; i < y.size(); i++)
                y[i] = (uint8_t)(i * 7 + 1);
            for (size_t i = 0; i < uv.size(); i++)
                uv[i] = (uint8_t)(i * 13 + 5);
            // Both sides start with the same filler, so an output byte written where the reference
            // writes none shows as a difference.
            std::vector<uint8_t> out(2 * w * h, 0xEE), want(2 * w * h, 0xEE);
            // The condition leaves the last row of an odd height alone: for h = 3, rows 0 and 1
            // pass since 0 < 2, and row 2 fails since 2 < 2 is false. For h = 1 nothing is
            // converted.
            for (int r = 0; 2 * (r / 2) < h - 1 && r < h; r++)
                for (int x = 0; x < w; x++) {
                    // Each pixel becomes its brightness byte followed by one chroma byte, U for
                    // even x and V for odd x, which the interleaved source row already supplies in
                    // that order.
                    want[2 * w * r + 2 * x] = y[w * r + x];
                    want[2 * w * r + 2 * x + 1] = uv[w * (r / 2) + x];
                }
            ASSERT_EQ(UVC_NV12ToYUY2(y.data(), w, uv.data(), w, out.data(), 2 * w, w, h), 0);
            EXPECT_EQ(out, want) << w << "x" << h;
        }
    }
    // Small enough only because both calls must be refused before touching it: the first for its
    // null source, the second for its width of 0.
    uint8_t b[4];
    EXPECT_EQ(UVC_NV12ToYUY2(nullptr, 2, b, 2, b, 4, 2, 2), -1);
    EXPECT_EQ(UVC_NV12ToYUY2(b, 2, b, 2, b, 4, 0, 2), -1);
    timeval tv;
    EXPECT_EQ(uvc_us_to_timeval(1500001, &tv), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500001);
    EXPECT_EQ(uvc_us_to_timeval(1, nullptr), -1);
}

} // namespace

namespace {

// Owns the memory handed to the library, which is why user_free has nothing to release. It is
// emptied in the next SetUp, after the previous set has been freed.
std::vector<std::vector<uint8_t>> g_user_buffers;
int g_alloc_fail_null = 0;

int user_alloc(uint64_t *phys, void **virt, const char *, uint32_t length)
{
    // Reports success but hands out no memory, so the caller must check the pointer and not just
    // the result.
    if (g_alloc_fail_null) {
        *virt = nullptr;
        return 0;
    }
    // The buffer is added before the address is computed, so the count is already 1 for the first
    // one: its made-up address is 0x81000000, the next 0x82000000.
    g_user_buffers.emplace_back(length);
    *virt = g_user_buffers.back().data();
    *phys = 0x80000000u + 0x1000000u * g_user_buffers.size();
    return 0;
}
int user_free(uint64_t, void *) { return 0; }

// User-pointer buffers: the payload starts 32 bytes in, and an isochronous copy reports its
// progress in chunks of 32 payloads while the buffer is already queued.
struct UserPointer : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;
    void SetUp() override
    {
        ucam_log_set_callback(quiet);
        g_app.reset();
        g_user_buffers.clear();
        g_user_buffers.reserve(8);
        g_alloc_fail_null = 0;
        ugadget_sim::reset();
        ugadget_sim::add_node(1, node(1));
        uvc = create_uvc(nullptr, 1);
        // The allocation callbacks and the memory type must be in place before the first buffers
        // are requested. As no host negotiates here, the connection and the format are set by hand
        // as well.
        uvc->mmz_alloc_callback = user_alloc;
        uvc->mmz_free_callback = user_free;
        dev = uvc_add_dev(uvc, 1, 0);
        ASSERT_NE(dev, nullptr);
        dev->memory_type = V4L2_MEMORY_USERPTR;
        dev->uvc_mjpeg_enable = 1;
        ASSERT_EQ(uvc_dev_init_all(uvc), 0);
        under_event_lock(uvc, [&] { return uvc->usb_connected = 1; });
        dev->uvc_fcc = V4L2_PIX_FMT_MJPEG;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        // 512 KiB leaves room for the 300000-byte frame plus the 32 bytes in front of the payload.
        fmt.fmt.pix.sizeimage = 512 * 1024;
        ASSERT_EQ(ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt), 0);
        g_app.on = 1;
    }
    void TearDown() override
    {
        uvc_free(uvc);
        ugadget_sim::reset();
        ucam_log_set_callback(nullptr);
    }
};

TEST_F(UserPointer, IsochronousCopyReportsChunks)
{
    // Little-endian: 0x0C00 is 3072. The value is written into the commit block directly because
    // no host sends a commit.
    dev->commit[22] = 0x00; // dwMaxPayloadTransferSize 3072
    dev->commit[23] = 0x0C;
    ASSERT_EQ(uvc_video_stream(dev, 1), 0);
    EXPECT_EQ(dev->commit_payload_size, 3072u);
    EXPECT_EQ(ugadget_sim::header_offset(1), 32u);
    ASSERT_TRUE(ugadget_sim::host_take_frame(1, nullptr));
    std::vector<uint8_t> frame(300000);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i * 31);
    // Starting the stream may already have produced reports, so only those added by the send are
    // compared.
    const size_t before = ugadget_sim::used_reports(1).size();
    ASSERT_EQ(uvc_send_stream(dev, 0, frame.data(), (uint32_t)frame.size(), 42), 0);
    auto used = ugadget_sim::used_reports(1);
    std::vector<uint32_t> bytes;
    for (size_t i = before; i < used.size(); i++)
        bytes.push_back(used[i].second);
    // One step is 32 x 3072 = 98304 bytes. Three steps make 294912, and the last report covers the
    // remaining 5088. The values are running totals, not chunk sizes.
    EXPECT_EQ(bytes, (std::vector<uint32_t>{98304, 196608, 294912, 300000}));
    ugadget_sim::frame f;
    ASSERT_TRUE(ugadget_sim::host_take_frame(1, &f));
    EXPECT_EQ(f.data, frame);
    EXPECT_EQ(f.timestamp_us, 42);
}

TEST_F(UserPointer, NullBufferFailsTheRequest)
{
    g_alloc_fail_null = 1;
    EXPECT_EQ(uvc_video_reqbufs(dev, 2), -1);
    // A failed request must not leave a buffer count behind, and starting the stream afterwards
    // fails as well.
    EXPECT_EQ(dev->nbufs, 0u);
    EXPECT_EQ(uvc_video_stream(dev, 1), -1);
    EXPECT_FALSE(dev->uvc_stream_on);
}

} // namespace

namespace {

// A bulk device: buffers from SET_CONFIGURATION, and a commit restarts the stream through the
// trigger thread.
TEST(Bulk, CommitRestartsTheStream)
{
    KrvTestRoot root;
    ucam_log_set_callback(quiet);
    g_app.reset();
    ugadget_sim::reset();
    uvc_gadget_config c = node(1);
    // Bulk mode needs this flag together with configuration 1; a node of configuration 2 would
    // still be isochronous.
    c.bulk_streaming_ep = 1;
    ugadget_sim::add_node(1, c);
    ugadget_sim::set_host_auto_take(1, true);
    uvc_t *uvc = create_uvc(nullptr, 1);
    uvc_dev_t *dev = uvc_add_dev(uvc, 1, 0);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->uvc_ep_mode, 1);
    dev->uvc_mjpeg_enable = dev->uvc_yuy2_enable = 1;
    ASSERT_EQ(uvc_dev_init_all(uvc), 0);
    ugadget_host::connect(3);
    ASSERT_TRUE(wait_event_state(uvc, [&] { return uvc->usb_connected == 1; }));
    const uint8_t setconf[8] = {0, 9, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(ugadget_host::control(setconf, {}).status, 0);
    EXPECT_EQ(dev->nbufs, 1u); // bulk devices get their buffers at SET_CONFIGURATION
    // Commit MJPEG: the trigger thread applies it and starts the stream.
    uint8_t ctrl[34] = {0, 0, 1, 1};
    // Leaves the index of the MJPEG format in ctrl[2], with frame 1 in ctrl[3], ready to be sent
    // as the commit.
    for (int f = 1; f < 6; f++) {
        ctrl[2] = (uint8_t)f;
        uint32_t fcc;
        uint16_t w, h;
        if (get_uvc_format(dev, ctrl, &fcc, &w, &h) == 0 && fcc == V4L2_PIX_FMT_MJPEG)
            break;
    }
    // SET_CUR of the commit control, selector 2, on streaming interface 1 with 34 bytes of data.
    const uint8_t commit[8] = {0x21, 0x01, 0x00, 0x02, 0x01, 0x00, 34, 0};
    ASSERT_EQ(ugadget_host::control(commit, std::vector<uint8_t>(ctrl, ctrl + 34)).status, 0);
    EXPECT_EQ(dev->commit[22] | dev->commit[23] << 8, 512); // the bulk packet size
    // The commit request ends before the trigger thread has started the stream, so the start has
    // to be waited for.
    ASSERT_TRUE(wait_for([&] { return dev->uvc_stream_on == 1; }));
    // A second commit stops the stream at once; the trigger thread starts it again.
    ASSERT_EQ(ugadget_host::control(commit, std::vector<uint8_t>(ctrl, ctrl + 34)).status, 0);
    // No wait here: the stop belongs to the handling of the commit itself, and only the restart is
    // left to the trigger thread.
    EXPECT_FALSE(dev->uvc_stream_on);
    ASSERT_TRUE(wait_for([&] { return dev->uvc_stream_on == 1; }));
    // CLEAR_FEATURE on the streaming endpoint stops it.
    const uint8_t clear[8] = {0x02, 0x01, 0, 0, 0x81, 0, 0, 0};
    ASSERT_EQ(ugadget_host::control(clear, {}).status, 0);
    EXPECT_FALSE(dev->uvc_stream_on);
    uvc_free(uvc);
    ugadget_sim::reset();
    ucam_log_set_callback(nullptr);
}

} // namespace
