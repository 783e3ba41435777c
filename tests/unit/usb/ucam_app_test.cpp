// The application object's accessors: null before the object exists and after it is freed,
// and while it lives its video device set, the devices of the stream slots and its audio
// device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ugadget_sim.h"
#include "usb/ucam_app.h"
#include "usb/uvc_xu_app.h"
#include "usb_test_util.h"

namespace {

TEST(UcamAccessors, NullWithoutTheObjectThenItsParts)
{
    KrvTestRoot root;
    for (const char *d : {"/dev", "/data", "/sim", "/home"})
        mkdir(root.path(d).c_str(), 0755);
    write_ucam_ini(root, {{"UVC:uvc_video_stream_max", "2"}});
    EXPECT_EQ(get_ucam_handle(), nullptr);
    EXPECT_EQ(get_ucam_uvc(), nullptr);
    EXPECT_EQ(get_ucam_uvc_dev(0), nullptr);
    EXPECT_EQ(get_ucam_uac(), nullptr);

    ASSERT_EQ(ugadget_sim::power_on(), 0);
    ucam_t *u = ucam_app_init(ucam_app_xu_list());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(get_ucam_handle(), u);
    ASSERT_NE(get_ucam_uvc(), nullptr);
    EXPECT_EQ(get_ucam_uvc(), u->uvc);
    const uint32_t max = u->uvc->uvc_video_stream_max;
    ASSERT_GE(max, 1u);
    for (uint32_t i = 0; i < max; i++)
        EXPECT_EQ(get_ucam_uvc_dev(i), u->uvc->uvc_dev[i]) << i;
    EXPECT_NE(get_ucam_uvc_dev(0), nullptr);
    EXPECT_EQ(get_ucam_uvc_dev(max), nullptr);
    EXPECT_EQ(get_ucam_uvc_dev(UINT32_MAX), nullptr);
    ASSERT_NE(get_ucam_uac(), nullptr);
    EXPECT_EQ(get_ucam_uac(), u->uac);

    ucam_app_exit();
    EXPECT_EQ(get_ucam_uvc(), nullptr);
    EXPECT_EQ(get_ucam_uvc_dev(0), nullptr);
    EXPECT_EQ(get_ucam_uac(), nullptr);
}

} // namespace
