/*
 * Exercises the creation of a device set, the adding of devices to it and the calls made on the
 * set as a whole, with a simulated gadget driver underneath. A test first registers a node in the
 * simulator, then uvc_add_dev finds it by index and fills the device and the set from the node's
 * record. The simulator's state lives outside the fixture, so the fixture resets it on both sides
 * of each test. Devices are not freed one by one: freeing the set in TearDown is the only release,
 * and it has to succeed.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstring>
#include <vector>

#include "krv_test_root.h"
#include "ugadget_sim.h"
#include "uvc_dev.h"

namespace {

// The flags are deliberately not uniform: dfu_enable is 0 while uvc_s2_enable is 1, so a test that
// checks both can tell a copied record from fields that were all set alike.
uvc_gadget_config node_config(uint32_t configuration, uint32_t bulk, uint32_t packet = 512)
{
    uvc_gadget_config c{};
    c.control_intf = 0;
    c.streaming_intf = 1;
    c.status_interrupt_ep_address = 0x81;
    c.streaming_ep_address = 0x82;
    c.bulk_streaming_ep = bulk;
    c.dfu_enable = 0;
    c.uac_enable = 1;
    c.uvc_s2_enable = 1;
    c.uvc_v150_enable = 1;
    c.win7_usb3_enable = 0;
    c.wyv_hid_enable = 1;
    c.ConfigurationValue = configuration;
    c.max_packet_size = packet;
    return c;
}

struct UvcDev : ::testing::Test {
    KrvTestRoot root;
    uvc_t *uvc = nullptr;
    void SetUp() override
    {
        ugadget_sim::reset();
        uvc = create_uvc(nullptr, 2);
        ASSERT_NE(uvc, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(uvc_free(uvc), 0);
        ugadget_sim::reset();
    }
};

TEST(UvcSet, CreateDefaultsAndStreamLimit)
{
    // Three streams are refused, while this test gets a set for one stream and the fixture gets
    // one for two, so the limit lies at two.
    EXPECT_EQ(create_uvc(nullptr, 3), nullptr);
    uvc_t *uvc = create_uvc(nullptr, 1);
    ASSERT_NE(uvc, nullptr);
    EXPECT_EQ(uvc->ConfigurationValue, 1u);
    EXPECT_EQ(uvc->usb_speed, 5u);
    EXPECT_EQ(uvc->comp_quality_max, 61);
    EXPECT_EQ(uvc->uvc_v150_enable, 1u);
    EXPECT_EQ(uvc->reset_usb_sn_enable, 1);
    EXPECT_EQ(uvc_free(uvc), 0);
    EXPECT_EQ(uvc_free(nullptr), -12);
}

TEST_F(UvcDev, AddReadsTheDriverRecord)
{
    ugadget_sim::add_node(1, node_config(1, 1, 512));
    ugadget_sim::add_node(2, node_config(2, 1));
    uvc_dev_t *bulk = uvc_add_dev(uvc, 1, 0);
    ASSERT_NE(bulk, nullptr);
    EXPECT_EQ(bulk->uvc_ep_mode, 1);
    EXPECT_EQ(bulk->max_packet_size, 512u);
    // In bulk mode the payload size is the node's packet size, 512 here. The isochronous device
    // below gets 39936 although its node also has packet size 512.
    EXPECT_EQ(bulk->MaxPayloadTransferSize, 512u);
    EXPECT_EQ(bulk->streaming_ep_address, 0x82u);
    EXPECT_EQ(uvc->uvc_s2_enable, 1u);
    EXPECT_EQ(uvc->dfu_enable, 0u);
    EXPECT_EQ(uvc->uvc_dev[0], bulk);
    // Configuration 2 streams isochronously even when the driver offers bulk.
    uvc_dev_t *iso = uvc_add_dev(uvc, 2, 0);
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->uvc_ep_mode, 0);
    EXPECT_EQ(iso->MaxPayloadTransferSize, 39936u);
    EXPECT_EQ(uvc->uvc_dev[0], bulk); // configuration 1 keeps the slot
    EXPECT_EQ(iso->fps_max, 30u);
    EXPECT_EQ(iso->uvc_protocol, 0x0110);
    EXPECT_EQ(iso->max_format_bufsize, 4194304u);
}

TEST_F(UvcDev, AddRefusals)
{
    ugadget_sim::add_node(1, node_config(1, 0));
    ugadget_sim::add_node(4, node_config(4, 0));
    ASSERT_NE(uvc_add_dev(uvc, 1, 0), nullptr);
    EXPECT_EQ(uvc_add_dev(uvc, 1, 1), nullptr);   // same node index
    EXPECT_EQ(uvc_add_dev(uvc, 3, 2), nullptr);   // stream number = stream max
    EXPECT_EQ(uvc_add_dev(uvc, 9, 0), nullptr);   // no such node
    // Node 4 exists and stream 1 is still free, so what is left to object to is the record itself.
    EXPECT_EQ(uvc_add_dev(uvc, 4, 1), nullptr);   // configuration value 4
    // A refused add must leave no device behind in the slot it was meant for.
    EXPECT_EQ(uvc->uvc_dev[1], nullptr);
    EXPECT_EQ(uvc_add_dev(nullptr, 1, 0), nullptr);
}

TEST_F(UvcDev, FrameRateChecksAndYuvDefaults)
{
    ugadget_sim::add_node(1, node_config(1, 0));
    uvc_dev_t *dev = uvc_add_dev(uvc, 1, 0);
    ASSERT_NE(dev, nullptr);
    dev->fps_max = 61;
    EXPECT_EQ(uvc_dev_check_config(dev), -1);
    // The maximum goes back to a good value before the minimum is made wrong, so the second -1 can
    // only come from the minimum: 4 is refused and 5 passes.
    dev->fps_max = 30;
    dev->fps_min = 4;
    EXPECT_EQ(uvc_dev_check_config(dev), -1);
    dev->fps_min = 5;
    // The call does more than judge: once it has passed, the YUV rate limits equal the device's
    // own 30 and 5.
    ASSERT_EQ(uvc_dev_check_config(dev), 0);
    EXPECT_EQ(dev->yuv_fps_max, 30u);
    EXPECT_EQ(dev->yuv_fps_min, 5u);
    EXPECT_EQ(dev->yuv_resolution_width_max, 1920u);
    EXPECT_EQ(dev->MaxPayloadTransferSize, 1024u);
}

TEST_F(UvcDev, ConfigBlockCopiesBetweenDevices)
{
    ugadget_sim::add_node(1, node_config(1, 0));
    ugadget_sim::add_node(2, node_config(2, 0));
    uvc_dev_t *a = uvc_add_dev(uvc, 1, 0);
    uvc_dev_t *b = uvc_add_dev(uvc, 2, 0);
    ASSERT_TRUE(a && b);
    a->fps_max = 60;
    a->uvc_mjpeg_enable = 1;
    // The copy functions take a bare pointer with no length, so the caller must size the block
    // with uvc_dev_config_size.
    std::vector<uint8_t> block(uvc_dev_config_size());
    ASSERT_EQ(uvc_get_dev_config(a, block.data()), 0);
    ASSERT_EQ(uvc_set_dev_config(b, block.data()), 0);
    EXPECT_EQ(b->fps_max, 60u);
    EXPECT_EQ(b->uvc_mjpeg_enable, 1);
    EXPECT_EQ(b->ConfigurationValue, 2u); // outside the block
    EXPECT_EQ(uvc_get_dev_config(nullptr, block.data()), -12);
    EXPECT_EQ(uvc_set_dev_config(b, nullptr), -12);
}

TEST_F(UvcDev, ConnectionControlAndQueries)
{
    // No device has been added to the set yet, so there is nothing to connect.
    EXPECT_EQ(uvc_usb_connet(uvc), -12);
    ugadget_sim::add_node(1, node_config(1, 0));
    ASSERT_NE(uvc_add_dev(uvc, 1, 0), nullptr);
    EXPECT_EQ(uvc_usb_connet(uvc), 0);
    EXPECT_EQ(uvc_usb_reconnet(uvc), 0);
    EXPECT_EQ(uvc_usb_disconnet(uvc), 0);
    EXPECT_EQ(ugadget_sim::usb_states(1), (std::vector<uint32_t>{1, 2, 0}));
    // Makes request 2 of node 1 fail, which shows that a driver error comes back to the caller as
    // -1.
    ugadget_sim::fail_request(1, 2, EIO);
    EXPECT_EQ(uvc_usb_connet(uvc), -1);
    // Starts at 9 so that the 0 read below proves the value was written. Of the three lookups,
    // stream 2 is outside a set made for two, stream 1 is allowed but has no device, and stream 0
    // has one.
    uint32_t v = 9;
    uint16_t p = 0;
    EXPECT_EQ(uvc_get_stream_on(uvc, 2, &v), -1);
    EXPECT_EQ(uvc_get_stream_on(uvc, 1, &v), -12);
    EXPECT_EQ(uvc_get_stream_on(uvc, 0, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(uvc_get_protocol(uvc, &p), 0);
    EXPECT_EQ(p, 0x0110);
    EXPECT_EQ(uvc_any_stream_on(uvc), 0);
    EXPECT_EQ(uvc_set_event_callback(uvc, nullptr), -12);
}

TEST(UvcNames, Tables)
{
    EXPECT_STREQ(usb_speed_name(5), "super-speed");
    EXPECT_STREQ(usb_speed_name(6), "unknown");
    EXPECT_STREQ(uvc_request_error_name(7), "Invalid Request");
    EXPECT_STREQ(uvc_request_error_name(9), "unknown");
    EXPECT_STREQ(uvc_fcc_name(V4L2_PIX_FMT_MJPEG), "MJPEG");
    EXPECT_STREQ(uvc_fcc_name(v4l2_fourcc('H', '2', '6', '5')), "H.265");
    EXPECT_STREQ(uvc_fcc_name(0), "unknown");
    // 0x187 & 0xFF is 0x87, the GET_DEF request code, so the bits above the low byte do not affect
    // the name.
    EXPECT_STREQ(uvc_request_name(0x187), "GET DEF");
    EXPECT_STREQ(uvc_request_name(0x02), "unknown request");
    EXPECT_STREQ(uvc_event_name(V4L2_EVENT_PRIVATE_START + 5), "DATA");
    EXPECT_STREQ(uvc_event_name(V4L2_EVENT_PRIVATE_START + 6), "unknown event");
}

} // namespace
