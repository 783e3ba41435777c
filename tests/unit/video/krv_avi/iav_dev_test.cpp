/*
 * Exercises the thin layer over the devices: opening and closing the driver, the board type, input
 * rates, resource queries, identity storage and the sound mixer. Calls go to simulated devices
 * under the test's root directory, and their effect is checked in the simulator's state, its
 * journal of requests, the syslog file or captured stderr. The driver's descriptor is shared by
 * the whole layer, so closing it in a test makes later requests fail until krv_open_iav runs
 * again.
 */
#include "alsactl.h"
#include "avi_fixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

class IavDev : public AviTest {
protected:
    // Reads the whole file on each call, so a match means the text was logged at some point so
    // far, not by the last call.
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
};

TEST_F(IavDev, OpenCloseAndReopenAfterAFailedStart)
{
    int fd = get_iav_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(krv_open_iav(), fd); // open already: the same descriptor
    preview();
    iav_stream_cfg c{};
    c.arg.format.type = IAV_STREAM_TYPE_H264;
    iavsim_put_stream_item(0, IAV_ITEM_FORMAT, c);
    // The argument is a mask with one bit per stream: 1 means stream 0.
    EXPECT_EQ(start_encode_streams(1), 0);

    // A failed start closes the driver; requests fail until the next start opens it again.
    EXPECT_EQ(krv_close_iav(), 0);
    EXPECT_EQ(get_iav_fd(), -1);
    EXPECT_EQ(krv_close_iav(), 0); // closing twice does nothing
    CaptureStderr();
    EXPECT_EQ(stop_encode_streams(1), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_QUERY_INFO: Bad file descriptor"));
    ASSERT_GE(krv_open_iav(), 0);
    EXPECT_EQ(stop_encode_streams(1), 0); // the driver kept its state meanwhile
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_IDLE);
}

TEST_F(IavDev, OpenFailsWithoutTheDevice)
{
    // The close has to come first: with the driver already open, krv_open_iav would return the
    // existing descriptor and the missing node would go unnoticed.
    krv_close_iav();
    unlink(root.path("/dev/iav").c_str());
    CaptureStderr();
    EXPECT_EQ(krv_open_iav(), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("/dev/iav: No such file or directory"));
}

TEST_F(IavDev, CustomTypeAndHx3)
{
    ASSERT_EQ(krv_set_iav_custom_type(6), 0);
    for (int bad : {8, -1})
        EXPECT_EQ(krv_set_iav_custom_type(bad), -1);
    // The refused types left the stored one in place.
    EXPECT_EQ(krv_get_iav_custom_type(), 6);
    EXPECT_THAT(syslog(), HasSubstr("iav type 6"));
    EXPECT_EQ(set_ndi_hx3_enable(1), 0);
    EXPECT_EQ(get_ndi_hx3_enable(), 1);
    // Both settings live outside the fixture object, so they are put back for tests that run later
    // in the same process.
    krv_set_iav_custom_type(0);
    set_ndi_hx3_enable(0);
}

TEST_F(IavDev, InputRateTicks)
{
    // A plain rate becomes 512,000,000 divided by it, with a fraction rounded up: 25 gives
    // 20480000 exactly, and 60 gives 8533333.3, stored as 8533334. Zero stays 0 instead of
    // dividing. The four inputs from 65536 up are codes, not rates: 65539 gives 40960000 ticks,
    // which is 12.5 frames a second on the same scale.
    const uint32_t cases[][2] = {{0, 0},           {25, 20480000},   {60, 8533334},   {30, 17066667},
                                 {65536, 17083750}, {65537, 8541875}, {65539, 40960000}, {65542, 68266667}};
    for (const auto &c : cases)
        EXPECT_EQ(krv_vin_fps_ticks(c[0]), c[1]) << c[0];
    iavsim_set_state(IAV_STATE_IDLE); // the driver takes a rate once it was configured
    ASSERT_EQ(krv_set_vin_fps(0, 25), 0);
    EXPECT_EQ(iavsim_vin_fps(0), 20480000u);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_VIN_SET_FPS vsrc=0 fps=20480000"));
}

TEST_F(IavDev, ResourceQueries)
{
    EXPECT_EQ(get_resource_channel_num(), 1);
    g_resource_encode_mode = krv_opt{5, 1}; // a configured mode is what the query asks about
    EXPECT_EQ(get_resource_channel_num(), 1);
    // With no configured mode the query goes out as 255. ElementsAre also proves that each call
    // sent exactly one request.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_SYSTEM_RESOURCE mode=255", "IAV_IOC_GET_SYSTEM_RESOURCE mode=5"));
    iav_system_resource r = iavsim_resource();
    r.chan[0].flags156 |= IAV_CHAN_HX3_BIT; // bit 38 of the 64-bit word at 616
    iavsim_put_resource(r);
    EXPECT_EQ(krv_get_low_delay(), 1);
    EXPECT_THAT(syslog(), HasSubstr("#vuk# low_delay_vin_vout 1"));
    iavsim_fail(IAV_IOC_GET_SYSTEM_RESOURCE, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(krv_get_low_delay(), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_GET_SYSTEM_RESOURCE"));

    ASSERT_EQ(set_vcap_cfg(), 0);
    iav_vcap_cfg v = iavsim_vcap_cfg();
    EXPECT_EQ(v.cid, 0u);
    EXPECT_EQ(v.chan_map, 0x7Fu);
}

TEST_F(IavDev, OtpIdentity)
{
    krv_otp_data_t out{};
    EXPECT_EQ(krv_read_krv_unique_id(&out, 6), -1); // refused before the device is opened
    EXPECT_THAT(syslog(), HasSubstr("para is not right!"));
    EXPECT_EQ(krv_read_raze_unique_id(&out), -1);   // no device
    EXPECT_THAT(syslog(), HasSubstr("[error]:open raze_otp failed."));

    std::string id;
    for (int i = 0; i < 16; i++)
        id += (char)(0x10 + i);
    // The bytes run from 0x10 to 0x1F, so the last of the 16 must read back as 0x1F and a shifted
    // or short read would show.
    krv_write_file(root.path("/dev/raze_otp"), id);
    ASSERT_EQ(krv_read_raze_unique_id(&out), 0);
    EXPECT_EQ(out.length, 16);
    EXPECT_EQ(out.data[15], 0x1F);
    EXPECT_THAT(syslog(), HasSubstr("amb_uid:10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f"));

    krv_otp_data_t in{};
    in.length = 32;
    for (int i = 0; i < 32; i++)
        in.data[i] = (uint8_t)(0xC0 + i);
    // Written and read back under the same index, 3; the last byte is 0xC0 + 31 = 0xDF.
    ASSERT_EQ(krv_write_krv_unique_id(&in, 3), 0);
    krv_otp_data_t back{};
    ASSERT_EQ(krv_read_krv_unique_id(&back, 3), 0);
    EXPECT_EQ(back.length, 32);
    EXPECT_EQ(back.data[31], 0xDF);
    EXPECT_EQ(krv_write_krv_unique_id(nullptr, 0), -1);
}

TEST_F(IavDev, MixerControl)
{
    alsactl_sim_reset();
    ASSERT_EQ(krv_volume_cset("numid=31", "57", 0), 0);
    long v = 0;
    ASSERT_TRUE(alsactl_sim_value(31, &v));
    EXPECT_EQ(v, 57);
    EXPECT_THAT(syslog(), HasSubstr("sound value is 57"));
    EXPECT_EQ(krv_volume_cset("numid=3", "400", 0), 0); // clamped to the control's range
    ASSERT_TRUE(alsactl_sim_value(3, &v));
    EXPECT_EQ(v, 255);
    EXPECT_EQ(krv_volume_cset("numid=2", "9", 1), 0); // read only: nothing written
    EXPECT_EQ(alsactl_sim_writes(2), 0);

    // An unknown control and a value that is no number are only required to give some negative
    // result, while an identifier that cannot be parsed gives exactly -1.
    EXPECT_LT(krv_volume_cset("numid=99", "1", 0), 0);
    EXPECT_THAT(syslog(), HasSubstr("Cannot find the given element from control default"));
    EXPECT_EQ(krv_volume_cset("bogus=", "1", 0), -1);
    EXPECT_THAT(syslog(), HasSubstr("Wrong control identifier: bogus="));
    EXPECT_LT(krv_volume_cset("numid=34", "loud", 0), 0);
    EXPECT_EQ(alsactl_sim_writes(34), 0);
}

} // namespace
