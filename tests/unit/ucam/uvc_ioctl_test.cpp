/*
 * Checks the layer that turns library calls into gadget driver requests. The fixture opens a
 * simulated node itself and ties a hand-made device to it, without create_uvc or uvc_add_dev, so
 * little besides the request functions runs. Tests make a call and then ask the simulator what
 * arrived: request numbers, status packets, responses, descriptor chunks or the serial string.
 * Failures are injected by request number. The last test leaves the device layer out and drives
 * the simulator's video output queue directly, in the order format, buffers, mapping, stream on,
 * queue, dequeue.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "krv_path.h"
#include "krv_test_root.h"
#include "ugadget_dev.h"
#include "ugadget_sim.h"
#include "uvc_ioctl.h"

namespace {

// Both structures start zeroed, and a test fills in just the fields its call depends on. The node
// index is 0, which is the first argument of the simulator queries.
struct UvcIoctl : ::testing::Test {
    KrvTestRoot root;
    uvc_t uvc{};
    uvc_dev_t dev{};

    void SetUp() override
    {
        ugadget_sim::reset();
        uvc_gadget_config c{};
        c.control_intf = 0;
        c.streaming_intf = 1;
        c.status_interrupt_ep_address = 0x81;
        c.streaming_ep_address = 0x82;
        c.ConfigurationValue = 1;
        ugadget_sim::add_node(0, c);
        dev.uvc = &uvc;
        dev.fd = ugd_open(krv_path("/dev/video0").c_str(), 0);
        ASSERT_GE(dev.fd, 0);
        dev.ConfigurationValue = 1;
    }
    void TearDown() override
    {
        ugd_close(dev.fd);
        ugadget_sim::reset();
    }
};

TEST_F(UvcIoctl, ConfigurationRecordReadBack)
{
    uvc_gadget_config c{};
    ASSERT_EQ(uvc_ioctl_get_uvc_config(&dev, &c), 0);
    EXPECT_EQ(c.streaming_intf, 1u);
    EXPECT_EQ(c.streaming_ep_address, 0x82u);
    // The record is fetched with a single driver call, request 9.
    EXPECT_EQ(ugadget_sim::requests(0), std::vector<unsigned>{9});
}

TEST_F(UvcIoctl, StatusPacketOf53BytesRefusedBeforeAnyRequest)
{
    uint8_t bytes[64] = {1, 2, 3};
    // The array holds 64 bytes, so 53 would be readable; the refusal comes from the packet limit
    // of 52, and the empty request list shows that it happens before the driver is involved.
    EXPECT_EQ(uvc_send_video_control_status(&dev, bytes, 53), -1);
    EXPECT_TRUE(ugadget_sim::requests(0).empty());
    EXPECT_EQ(uvc_send_video_control_status(&dev, bytes, 52), 0);
    ASSERT_EQ(ugadget_sim::status_packets(0).size(), 1u);
    EXPECT_EQ(ugadget_sim::status_packets(0)[0].size(), 52u);
}

TEST_F(UvcIoctl, StatusPacketRetriedOnceAfterFailure)
{
    // The injected error stays in force, so the retry fails too. The list {8, 8} is the first
    // attempt and one repeat, and no third.
    ugadget_sim::fail_request(0, 8, EAGAIN);
    uint8_t bytes[6] = {1, 1, 0, 2, 2, 6};
    EXPECT_EQ(uvc_send_video_control_status(&dev, bytes, 6), -1);
    EXPECT_EQ(ugadget_sim::requests(0), (std::vector<unsigned>{8, 8}));
}

TEST_F(UvcIoctl, ResponseStallAndZeroLength)
{
    uvc_request_data r{};
    // A negative length tells the gadget driver to stall the control endpoint, while 0 is a valid
    // empty answer. Both must reach the driver unchanged.
    r.length = -1;
    EXPECT_EQ(uvc_ioctl_send_response(&dev, &r), 0);
    r.length = 0;
    EXPECT_EQ(uvc_ioctl_send_response(&dev, &r), 0);
    auto sent = ugadget_sim::responses(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].length, -1);
    EXPECT_EQ(sent[1].length, 0);
    ugadget_sim::fail_request(0, 1, EIO);
    EXPECT_EQ(uvc_ioctl_send_response(&dev, &r), -1);
}

TEST_F(UvcIoctl, UsbStatesAndLinkState)
{
    for (uint32_t s : {1u, 2u, 0u})
        EXPECT_EQ(uvc_ioctl_set_usb_state(&dev, s), 0);
    EXPECT_EQ(ugadget_sim::usb_states(0), (std::vector<uint32_t>{1, 2, 0}));
    // Starts at a value the simulator is not told to report, so reading 3 proves that the call
    // stored the result.
    uint32_t link = 99;
    ugadget_sim::set_link_state(0, 3);
    EXPECT_EQ(uvc_ioctl_get_usb_link_state(&dev, &link), 0);
    EXPECT_EQ(link, 3u);
    ugadget_sim::fail_request(0, 12, EIO);
    EXPECT_EQ(uvc_ioctl_get_usb_link_state(&dev, &link), -1);
}

// `count` descriptors of `len` bytes, the last one `last` bytes.
std::vector<uint8_t> make_descriptors(uint32_t count, uint8_t len, uint8_t last)
{
    std::vector<uint8_t> data;
    for (uint32_t n = 0; n < count; n++) {
        // The length byte counts itself and the type byte, which is why the filler starts at 2.
        // The filler depends on n, so swapped or shifted descriptors would not compare equal.
        uint8_t l = n + 1 == count ? last : len;
        data.push_back(l);
        data.push_back(0x24);
        for (uint32_t i = 2; i < l; i++)
            data.push_back((uint8_t)(n + i));
    }
    return data;
}

TEST_F(UvcIoctl, DescriptorBufferOf5000BytesGoesInTwoChunks)
{
    // 5000 bytes of buffer image: a pointer table of (count + 1) x 8 and the descriptors.
    // 100 descriptors: 808 bytes of table and 99 x 42 + 34 = 4192 bytes of data.
    const uint32_t count = 100;
    std::vector<uint8_t> data = make_descriptors(count, 42, 34);
    // Guards the arithmetic the chunk sizes below rest on: 101 x 8 = 808, and 808 + 4192 = 5000.
    ASSERT_EQ((count + 1) * 8 + data.size(), 5000u);
    // The first field, 3, is the key the block is read back under below; 5 was not set and stays
    // empty.
    uvc_desc_set_t set{3, count, (uint32_t)data.size(), data.data()};
    ASSERT_EQ(uvc_ioctl_set_uvc_desc_buf_mode(&dev, &set), 0);
    auto chunks = ugadget_sim::desc_chunks(0);
    ASSERT_EQ(chunks.size(), 2u);
    // The first chunk is full at 4064 bytes, and the second starts at that offset with the
    // remaining 5000 - 4064 = 936.
    EXPECT_EQ(chunks[0], (std::pair<uint32_t, uint32_t>{0, 4064}));
    EXPECT_EQ(chunks[1], (std::pair<uint32_t, uint32_t>{4064, 936}));
    // The driver follows the pointers and sees the descriptors as they were given.
    EXPECT_EQ(ugadget_sim::descriptor_block(0, 3), data);
    EXPECT_TRUE(ugadget_sim::descriptor_block(0, 5).empty());
}

TEST_F(UvcIoctl, DescriptorWalkStopsAtZeroLength)
{
    // The set claims three descriptors, but the walk takes 3 bytes, then 4 bytes, then meets
    // length 0 and ends. The trailing 9, 9 must not reach the driver.
    std::vector<uint8_t> data = {3, 1, 2, 4, 1, 2, 3, 0, 9, 9};
    uvc_desc_set_t set{5, 3, (uint32_t)data.size(), data.data()};
    ASSERT_EQ(uvc_ioctl_set_uvc_desc_buf_mode(&dev, &set), 0);
    EXPECT_EQ(ugadget_sim::descriptor_block(0, 5), (std::vector<uint8_t>{3, 1, 2, 4, 1, 2, 3}));
}

TEST_F(UvcIoctl, DescriptorBufferFailures)
{
    std::vector<uint8_t> data = {3, 1, 2};
    uvc_desc_set_t set{2, 1, 3, data.data()};
    ugadget_sim::fail_request(0, 18, EIO); // no driver address
    EXPECT_EQ(uvc_ioctl_set_uvc_desc_buf_mode(&dev, &set), -1);
    EXPECT_EQ(uvc_ioctl_set_uvc_desc_buf_mode(nullptr, &set), -1);
}

// The string is the release in hex, a four-digit word for the functions, then the device's own
// serial: 0101, 106d, A1B2 for 48000. The sample rate sets the upper digits: 0x1000 for 48000,
// 0x0800 for 44100, 0x1800 for 32000 and nothing for 16000. Switching audio off clears 0x40, so
// 006d becomes 002d.
TEST_F(UvcIoctl, SerialNumberCarriesReleaseAndFunctions)
{
    struct rate_case {
        int rate;
        const char *prefix;
    };
    uvc.reset_usb_sn_enable = 1;
    uvc.usb_bcd = 0x0101;
    uvc.uvc_s2_enable = 0;
    uvc.uvc_v150_enable = 1;
    uvc.wyv_hid_enable = 0;
    uvc.dfu_enable = 1;
    uvc.uac_enable = 1;
    strcpy(uvc.serial_number, "A1B2");
    // Static storage lets the lambda read the rate without capturing it.
    static int rate;
    uvc.uac_sample_rate = [](uvc_t *) { return rate; };
    for (auto c : {rate_case{48000, "0101106dA1B2"}, rate_case{44100, "0101086dA1B2"},
                   rate_case{32000, "0101186dA1B2"}, rate_case{16000, "0101006dA1B2"}}) {
        rate = c.rate;
        ASSERT_EQ(reset_usb_sn(&dev), 0);
        EXPECT_EQ(ugadget_sim::serial_string(0), c.prefix) << c.rate;
    }
    uvc.uac_enable = 0;
    ASSERT_EQ(reset_usb_sn(&dev), 0);
    EXPECT_EQ(ugadget_sim::serial_string(0), "0101002dA1B2");
}

TEST_F(UvcIoctl, SerialNumberCutTo63AndSkippedWhenDisabled)
{
    uvc.reset_usb_sn_enable = 1;
    // Fills all but the last byte, which is still 0 from the fixture's initialisation, so the
    // serial stays a terminated string.
    memset(uvc.serial_number, 'x', sizeof uvc.serial_number - 1);
    ASSERT_EQ(reset_usb_sn(&dev), 0);
    EXPECT_EQ(ugadget_sim::serial_string(0).size(), 63u);
    uvc.reset_usb_sn_enable = 0;
    // With the feature disabled the call must succeed without a driver request, so the request
    // count may not move.
    size_t before = ugadget_sim::requests(0).size();
    EXPECT_EQ(reset_usb_sn(&dev), 0);
    EXPECT_EQ(ugadget_sim::requests(0).size(), before);
}

TEST_F(UvcIoctl, Ep0DataReceiveNeedsTheWantedCount)
{
    uint8_t buf[8];
    EXPECT_EQ(uvc_receive_ep0_data(&dev, buf, 8), -1); // nothing from the host
    EXPECT_EQ(uvc_send_ep0_data(&dev, "abc", 3), 0);
    // buf has only 8 bytes, so the size has to be refused before anything is copied out of it.
    EXPECT_EQ(uvc_send_ep0_data(&dev, buf, 5000), -1);
}

TEST_F(UvcIoctl, EventsFlowThroughExceptionWait)
{
    v4l2_event_subscription sub{};
    // V4L2 events are subscribed one type at a time, so the loop covers the whole UVC range before
    // the host acts.
    for (uint32_t t = UVC_EVENT_FIRST; t <= UVC_EVENT_LAST; t++) {
        sub.type = t;
        ASSERT_EQ(ugd_ioctl(dev.fd, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    }
    EXPECT_EQ(ugd_wait_exception(dev.fd, 10), 0);
    // A GET_CUR on the control interface: multi-byte fields are little-endian, so wValue is
    // 0x0200, wIndex is 0x0300 and wLength is 2.
    uint8_t setup[8] = {0xA1, 0x81, 0x00, 0x02, 0x00, 0x03, 0x02, 0x00};
    ugadget_sim::host_setup(0, setup);
    EXPECT_EQ(ugd_wait_exception(dev.fd, 1000), 1);
    v4l2_event ev{};
    ASSERT_EQ(ugd_ioctl(dev.fd, VIDIOC_DQEVENT, &ev), 0);
    EXPECT_EQ(ev.type, (uint32_t)UVC_EVENT_SETUP);
    EXPECT_EQ(memcmp(ev.u.data, setup, 8), 0);
    // The single event has been taken, so the queue is empty again and another dequeue fails.
    EXPECT_EQ(ugd_ioctl(dev.fd, VIDIOC_DQEVENT, &ev), -1);
}

} // namespace

// The output queue of the gadget stand-in: memory-mapped and user-pointer buffers go to the
// host in order and come back for dequeueing.
TEST(UgadgetQueue, MmapAndUserPointerBuffersReachTheHost)
{
    KrvTestRoot root;
    ugadget_sim::reset();
    ugadget_sim::add_node(3, uvc_gadget_config{});
    int fd = ugd_open(root.path("/dev/video3").c_str(), 0);
    ASSERT_GE(fd, 0);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // The image size set here decides the length of the mapped buffers, which the query below
    // reports as 4096.
    fmt.fmt.pix.sizeimage = 4096;
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_S_FMT, &fmt), 0);
    v4l2_requestbuffers rb{};
    rb.count = 2;
    rb.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rb.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_REQBUFS, &rb), 0);
    void *maps[2];
    for (uint32_t i = 0; i < 2; i++) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        // The query supplies the length and the offset that the mapping call needs for this
        // buffer.
        ASSERT_EQ(ugd_ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
        EXPECT_EQ(b.length, 4096u);
        maps[i] = ugd_mmap(fd, b.length, b.m.offset);
        ASSERT_NE(maps[i], MAP_FAILED);
    }
    EXPECT_EQ(ugd_mmap(fd, 8192, 0), MAP_FAILED); // longer than the buffer
    EXPECT_FALSE(ugadget_sim::host_take_frame(3, nullptr)); // not streaming
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_STREAMON, &type), 0);
    for (uint32_t i = 0; i < 2; i++) {
        // The buffers differ in content and size, 100 bytes of 'a' and 101 of 'b', so a mix-up in
        // order would show.
        memset(maps[i], 'a' + i, 100);
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.bytesused = 100 + i;
        b.timestamp.tv_sec = 7;
        ASSERT_EQ(ugd_ioctl(fd, VIDIOC_QBUF, &b), 0);
        EXPECT_EQ(ugd_ioctl(fd, VIDIOC_QBUF, &b), -1); // already queued
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    EXPECT_EQ(ugd_ioctl(fd, VIDIOC_DQBUF, &b), -1); // the host took nothing yet
    EXPECT_EQ(errno, EAGAIN);
    // Writable means that a buffer can be dequeued: the wait times out with 0 now and gives 1 once
    // the host has taken a frame.
    EXPECT_EQ(ugd_wait_writable(fd, 10), 0);
    ugadget_sim::frame f;
    ASSERT_TRUE(ugadget_sim::host_take_frame(3, &f));
    EXPECT_EQ(f.data, std::vector<uint8_t>(100, 'a'));
    // Queued with tv_sec 7, which is 7000000 microseconds.
    EXPECT_EQ(f.timestamp_us, 7000000);
    EXPECT_EQ(ugd_wait_writable(fd, 10), 1);
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_DQBUF, &b), 0);
    EXPECT_EQ(b.index, 0u);
    EXPECT_EQ(ugd_munmap(maps[0], 4096), 0);
    // Stream off hands back what the host did not take.
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_DQBUF, &b), 0);
    EXPECT_EQ(b.index, 1u);

    // User pointers: the host reads the caller's memory.
    rb.memory = V4L2_MEMORY_USERPTR;
    rb.count = 1;
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_REQBUFS, &rb), 0);
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_STREAMON, &type), 0);
    std::vector<uint8_t> mine(64, 0x5A);
    v4l2_buffer u{};
    u.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    u.memory = V4L2_MEMORY_USERPTR;
    u.m.userptr = reinterpret_cast<unsigned long>(mine.data());
    u.length = 64;
    u.bytesused = 65;
    EXPECT_EQ(ugd_ioctl(fd, VIDIOC_QBUF, &u), -1); // more used than its length
    u.bytesused = 64;
    ASSERT_EQ(ugd_ioctl(fd, VIDIOC_QBUF, &u), 0);
    ASSERT_TRUE(ugadget_sim::host_take_frame(3, &f));
    EXPECT_EQ(f.data, mine);
    // This is the second frame the host takes from the node; the stream stop and restart in
    // between did not set the number back to 0.
    EXPECT_EQ(f.sequence, 1u);
    ugd_close(fd);
    ugadget_sim::reset();
}
