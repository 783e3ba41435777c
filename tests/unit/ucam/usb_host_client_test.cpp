// The C++ virtual host against the gadget stand-in's socket, with the library answering the
// video class requests: enumeration, stalls, status packets, the serial string and the
// usbmon capture it leaves.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "krv_test_root.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_hostclient.h"
#include "ugadget_ioctl.h"
#include "ugadget_sim.h"
#include "ugadget_usbhost.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"
#include "uvc_ioctl.h"

namespace {

void quiet(int, const char *, va_list) {}

// Builds the whole chain for each test: a simulated gadget node, the library's device on it, a
// thread that answers setup requests, and a host connected over a socket in the temporary root.
struct UsbHostClient : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;
    // Written by the test thread and read by the loop thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread loop;
    std::string sock, pcap;
    ugadget_host_client host;

    void SetUp() override
    {
        ucam_log_set_callback(quiet);
        ugadget_sim::reset();
        uvc_gadget_config c{};
        c.control_intf = 0;
        c.streaming_intf = 1;
        c.status_interrupt_ep_address = 0x82;
        c.streaming_ep_address = 0x81;
        c.ConfigurationValue = 1;
        ugadget_sim::add_node(1, c);
        uvc = create_uvc(nullptr, 1);
        ASSERT_NE(uvc, nullptr);
        dev = uvc_add_dev(uvc, 1, 0);
        ASSERT_NE(dev, nullptr);
        dev->uvc_mjpeg_enable = 1;
        ASSERT_EQ(uvc_dev_init_all(uvc), 0);
        // The requests need a thread of their own, because the test thread is inside a host call
        // while the answer is being produced.
        loop = std::thread([this] {
            while (!stop) {
                // The wait is bounded so that the loop gets back to the stop flag even when no
                // event arrives.
                if (ugd_wait_exception(dev->fd, 20) <= 0)
                    continue;
                v4l2_event ev{};
                if (ugd_ioctl(dev->fd, VIDIOC_DQEVENT, &ev) < 0 || ev.type != UVC_EVENT_SETUP)
                    continue;
                uvc_request_data resp{};
                // wLength sits in bytes 6 and 7 of the setup packet, low byte first: 0x12, 0x00 is
                // 18.
                const uint16_t len = ev.u.data[6] | ev.u.data[7] << 8;
                const int ret = uvc_requests_ctrl(dev, ev.u.data, &resp, 0);
                // An error code on a request with a data stage becomes length -1, which the host
                // sees as a stall. With wLength 0 the response goes out unchanged.
                if (ret && len)
                    resp.length = -1;
                uvc_ioctl_send_response(dev, &resp);
            }
        });
        sock = root.path("/sim/usb_host.sock");
        pcap = root.path("/sim/host.pcap");
        mkdir(root.path("/sim").c_str(), 0755);
        ASSERT_EQ(ugadget_host::listen(sock), 0);
        ASSERT_TRUE(host.open(sock, pcap));
    }
    void TearDown() override
    {
        // Order matters: the host side goes first, then the loop is joined, and only then is the
        // device freed, since the loop uses dev and its descriptor until it ends.
        host.close();
        ugadget_host::stop();
        stop = true;
        if (loop.joinable())
            loop.join();
        uvc_free(uvc);
        ugadget_sim::reset();
        ucam_log_set_callback(nullptr);
    }
};

TEST_F(UsbHostClient, EnumeratesAndCapturesAtHighSpeed)
{
    EXPECT_FALSE(host.connect(4)); // no such bus speed
    ASSERT_TRUE(host.connect(3));
    auto d = host.get_descriptor(1, 0, 18);
    ASSERT_EQ(d.status, ugadget_host_client::OK);
    ASSERT_EQ(d.data.size(), 18u);
    EXPECT_EQ(d.data[4], 0xEF);
    auto cfg = host.configuration_descriptor(0);
    ASSERT_GE(cfg.size(), 9u);
    // Bytes 2 and 3 hold wTotalLength, which must equal the number of bytes received.
    EXPECT_EQ((size_t)(cfg[2] | cfg[3] << 8), cfg.size());
    size_t off = 0;
    // Steps from descriptor to descriptor by the length byte. A length below 2 ends the walk, so a
    // zero cannot loop forever, and the check after it then fails unless the walk ended exactly at
    // the end.
    while (off < cfg.size() && cfg[off] >= 2)
        off += cfg[off];
    EXPECT_EQ(off, cfg.size());
    // Byte 5 is the configuration's own bConfigurationValue; 9 does not belong to any
    // configuration here and must stall.
    EXPECT_EQ(host.set_configuration(cfg[5]), ugadget_host_client::OK);
    EXPECT_EQ(host.set_configuration(9), ugadget_host_client::STALL);

    // A class GET_CUR to an interface: wValue 0x0100 is selector 1, wIndex 0x0800 is unit 8 on
    // interface 0.
    auto unit8 = host.control(0xA1, 0x81, 0x0100, 0x0800, 4);
    ASSERT_EQ(unit8.status, ugadget_host_client::OK);
    EXPECT_EQ(unit8.data, (std::vector<uint8_t>{0x00, 0x08, 0x94, 0x03}));
    EXPECT_EQ(host.control(0xA1, 0x81, 0x0100, 0x0800, 4093).status, ugadget_host_client::STALL);

    const uint8_t status[5] = {0x01, 0x03, 0x01, 0x00, 0x02};
    ASSERT_EQ(uvc_send_video_control_status(dev, status, 5), 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(host.status_packet(&got));
    EXPECT_EQ(got, std::vector<uint8_t>(status, status + 5));
    // The first read consumed the only packet queued, so a second one finds nothing.
    EXPECT_FALSE(host.status_packet(&got));
    EXPECT_EQ(host.serial(), ugadget_sim::serial_string(1));
    EXPECT_FALSE(host.serial().empty());
    host.close();

    // The capture: pcap header with link type 220, then a submit and a completion per
    // transfer, each with the 64-byte usbmon header.
    std::string bytes = krv_read_file(pcap);
    ASSERT_GE(bytes.size(), 24u);
    uint32_t linktype;
    memcpy(&linktype, bytes.data() + 20, 4);
    EXPECT_EQ(linktype, 220u);
    int records = 0, stalls = 0;
    // Each pcap record has a 16-byte header with the captured length at offset 8. A record with 64
    // captured bytes therefore moves pos by 80.
    for (size_t pos = 24; pos + 16 <= bytes.size();) {
        uint32_t incl;
        memcpy(&incl, bytes.data() + pos + 8, 4);
        ASSERT_GE(incl, 64u);
        ASSERT_LE(pos + 16 + incl, bytes.size());
        int32_t st;
        // The transfer status is at offset 28 of the usbmon header; -32 is -EPIPE, the mark of a
        // stall. The two expected ones are configuration 9 and the 4093-byte read.
        memcpy(&st, bytes.data() + pos + 16 + 28, 4);
        stalls += st == -32;
        records++;
        pos += 16 + incl;
    }
    // The total of 14 leaves no room for records of the status packet or the serial string.
    EXPECT_EQ(records, 2 * 7); // 3 descriptor reads, 2 configurations, unit 8 twice
    EXPECT_EQ(stalls, 2);
}

} // namespace
