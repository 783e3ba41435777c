// A device root with the simulated video driver in preview, its sensor in the 3840 x 2160
// mode and the IAV descriptor open.
#pragma once
#include "iavsim.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Brings the simulated driver to the state zooming starts from. The order matters: the device file
// must exist before the open, and the sensor mode is set in idle, before preview starts.
class DzoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_file(root.path("/dev/iav"), "");
        ASSERT_GE(krv_open_iav(), 0);
        iavsim_set_state(IAV_STATE_IDLE);
        iav_vin_mode m{};
        m.video_mode = 65; // 3840x2160
        m.bits = 10;
        ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_MODE, &m), 0);
        iavsim_set_state(IAV_STATE_PREVIEW);
        // Drops the requests made by the setup, so count() sees only those of the test.
        iavsim_journal_clear();
    }
    void TearDown() override { krv_close_iav(); }

    static iav_rect window() { return iavsim_buffer(0, 0).input; }
    static std::vector<std::string> journal() { return iavsim_journal_texts(); }
    // Counts entries equal to the whole text, so a request with another flag or map is not
    // included.
    static int count(const std::string &text)
    {
        int n = 0;
        for (const std::string &j : journal())
            n += j == text;
        return n;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;
};

// `what` names the case in a failure message when a test checks several windows.
inline void expect_window(const iav_rect &r, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::string &what = "")
{
    EXPECT_EQ(r.x, x) << what;
    EXPECT_EQ(r.y, y) << what;
    EXPECT_EQ(r.width, w) << what;
    EXPECT_EQ(r.height, h) << what;
}
