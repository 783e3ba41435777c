// Processing-unit controls through the request routing: range checks, application calls,
// auto controls and the supported-controls bitmap.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"
#include "uvc_xu_h264.h"

namespace {
int g_set_calls = 0, g_get_calls = 0;
int32_t g_set_value = 0;
int g_set_result = 0, g_get_result = 0;
int16_t g_present = 9;
std::vector<std::string> g_lines;

void capture(int, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    g_lines.push_back(buf);
}
bool logged(const char *text)
{
    for (auto &l : g_lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace

// The application's brightness functions, as the application side provides them.
int uvc_api_set_pu_brightness(uvc_dev_t *, int32_t value)
{
    g_set_calls++;
    g_set_value = value;
    return g_set_result;
}
int uvc_api_get_pu_brightness(uvc_dev_t *, void *cur)
{
    g_get_calls++;
    if (g_get_result == 0)
        memcpy(cur, &g_present, 2);
    return g_get_result;
}
int uvc_api_get_attrs_pu_brightness(uvc_dev_t *, void *group)
{
    int16_t max = 20; // the camera offers a wider range than the built-in one
    memcpy(static_cast<uint8_t *>(group) + 4, &max, 2);
    return 0;
}
int uvc_api_set_pu_contrast(uvc_dev_t *, int32_t) { return 0; }

namespace {

struct UvcPu : ::testing::Test {
    uvc_t *uvc = nullptr;
    uvc_dev_t dev{};
    uvc_request_data resp{};

    void SetUp() override
    {
        g_lines.clear();
        ucam_log_set_callback(capture);
        g_set_calls = g_get_calls = 0;
        g_set_result = g_get_result = 0;
        uvc = create_uvc(nullptr, 1);
        ASSERT_NE(uvc, nullptr);
        dev.uvc = uvc;
        dev.control_intf = 0;
        dev.streaming_intf = 1;
        dev.pu_unit_id = 3;
        dev.pu_bmControls = 0xFFFF; // every control, also those off by default
        ASSERT_EQ(uvc_ctrl_init(&dev, nullptr), 0);
    }
    void TearDown() override
    {
        ucam_log_set_callback(nullptr);
        uvc_ctrl_free(&dev); // the unit records uvc_ctrl_init made for this device
        uvc_free(uvc);
    }
    // One request to the processing unit; `data` makes it a SET_CUR with its data stage.
    int pu(uint8_t req, uint8_t cs, uint16_t length, std::vector<uint8_t> data = {},
           bool with_data = false)
    {
        uint8_t s[8] = {(uint8_t)(req & 0x80 ? 0xA1 : 0x21), req, 0, cs, 0, 3, (uint8_t)length,
                        (uint8_t)(length >> 8)};
        memset(&resp, 0, sizeof resp);
        int r = uvc_requests_ctrl(&dev, s, &resp, 0);
        if (r || !with_data)
            return r;
        memset(&resp, 0, sizeof resp);
        resp.length = (int32_t)data.size();
        memcpy(resp.data, data.data(), data.size());
        return uvc_requests_ctrl(&dev, dev.last_setup_req, &resp, 1);
    }
    uint16_t answer16() const { return (uint16_t)(resp.data[0] | resp.data[1] << 8); }
};

TEST_F(UvcPu, InitialValuesAndAttrs)
{
    struct {
        uint8_t cs, req;
        uint16_t value;
    } cases[] = {
        {2, UVC_GET_MIN, 0},    {2, UVC_GET_MAX, 20},  {2, UVC_GET_DEF, 7},   {2, UVC_GET_RES, 1},
        {7, UVC_GET_MIN, 60},   {7, UVC_GET_MAX, 200}, {7, UVC_GET_RES, 10},  {9, UVC_GET_DEF, 200},
        {10, UVC_GET_MAX, 8000}, {2, UVC_GET_LEN, 2},  {5, UVC_GET_LEN, 1},   {2, UVC_GET_INFO, 3},
        {14, UVC_GET_MAX, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(pu(c.req, c.cs, 2), 0) << (int)c.cs << " " << (int)c.req;
        EXPECT_EQ(answer16(), c.value) << (int)c.cs << " " << (int)c.req;
    }
}

TEST_F(UvcPu, SetCurRangeAndApplication)
{
    struct {
        uint8_t cs;
        uint16_t length;
        std::vector<uint8_t> data;
        int result;
    } cases[] = {
        {2, 2, {0xFF, 0xFF}, 4},  // brightness -1 below 0, signed compare
        {3, 2, {0xFF, 0xFF}, 4},  // contrast 0xffff above 14, unsigned compare
        {2, 3, {1, 0, 0}, 4},     // longer than the control
        {2, 2, {21, 0}, 4},       // above the maximum the camera offered
        {3, 2, {14, 0}, 0},       // contrast at its maximum
        {12, 4, {0, 0, 1, 0}, 4}, // white balance component: red half above its maximum 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(pu(UVC_SET_CUR, c.cs, c.length, c.data, true), c.result) << (int)c.cs;
    EXPECT_EQ(g_set_calls, 0);

    ASSERT_EQ(pu(UVC_SET_CUR, 2, 2, {20, 0}, true), 0);
    EXPECT_EQ(g_set_calls, 1);
    EXPECT_EQ(g_set_value, 20);
    g_set_result = -1;
    EXPECT_EQ(pu(UVC_SET_CUR, 2, 2, {11, 0}, true), 2);
    EXPECT_TRUE(logged("uvc_api_set_pu_brightness fail"));
    // The failed setter left the new value stored; GET_CUR asks the application first.
    g_get_result = -1;
    EXPECT_EQ(pu(UVC_GET_CUR, 2, 2), 2);
    EXPECT_TRUE(logged("uvc_api_get_pu_brightness fail"));
    g_get_result = 0;
    g_present = 9;
    ASSERT_EQ(pu(UVC_GET_CUR, 2, 2), 0);
    EXPECT_EQ(answer16(), 9);
    EXPECT_EQ(g_get_calls, 2);
}

TEST_F(UvcPu, AutoControlsAndBitmap)
{
    g_lines.clear();
    EXPECT_EQ(pu(UVC_GET_MIN, 16, 1), 6); // hue auto: logged
    EXPECT_TRUE(logged("invalid request"));
    g_lines.clear();
    EXPECT_EQ(pu(UVC_GET_MIN, 11, 1), 7); // white balance temperature auto: not logged
    EXPECT_EQ(pu(UVC_GET_LEN, 11, 1), 7);
    EXPECT_FALSE(logged("invalid request"));
    ASSERT_EQ(pu(UVC_GET_LEN, 16, 1), 0);
    EXPECT_EQ(resp.data[0], 1);
    ASSERT_EQ(pu(UVC_GET_CUR, 11, 1), 2); // no application getter linked: wrong state

    dev.pu_bmControls &= ~1u; // brightness not supported
    g_lines.clear();
    EXPECT_EQ(pu(UVC_GET_CUR, 2, 2), 6);
    EXPECT_TRUE(logged("uvc_requests_ctrl_pu_brightness enter"));
    EXPECT_EQ(g_get_calls, 0);
    // Selectors outside the table, and an unknown request.
    EXPECT_EQ(pu(UVC_GET_CUR, 20, 2), 7);
    EXPECT_EQ(pu(UVC_GET_CUR, 0, 2), 7);
    EXPECT_EQ(pu(0x88, 3, 2), 6);
}

TEST_F(UvcPu, EmptyDataStageLeavesTheControl)
{
    ASSERT_EQ(pu(UVC_SET_CUR, 3, 2), 0);
    memset(&resp, 0, sizeof resp);
    resp.length = 0;
    g_lines.clear();
    EXPECT_EQ(uvc_requests_ctrl(&dev, dev.last_setup_req, &resp, 1), 0);
    EXPECT_TRUE(logged("EP0 data length error"));
    ASSERT_EQ(pu(UVC_GET_DEF, 3, 2), 0);
    EXPECT_EQ(answer16(), 8);
}

} // namespace
