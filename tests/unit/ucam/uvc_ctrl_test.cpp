/*
 * Sends setup packets straight into uvc_requests_ctrl and checks the returned error code, the
 * response bytes and the log lines. The fixture makes a fresh library instance and a zeroed device
 * for each test, so the camera-terminal bitmaps are clear. A request with a data stage takes two
 * calls, the second replaying the packet the first one left in the device. Counters and log lines
 * are globals that SetUp resets, which lets a test tell whether the extension unit's handler ran.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ugadget_ioctl.h"
#include "ucam_log.h"
#include "uvc_ctrl.h"
#include "uvc_dev.h"
#include "uvc_xu_h264.h"

namespace {

int g_handler_calls = 0;
int g_handler_result = 0;

// Stands in for an application's extension unit: it counts the call, marks the response with 0x5A
// and returns whatever code the test has chosen.
int xu_handler(uvc_dev_t *, const uint8_t *, uvc_request_data *resp, int)
{
    g_handler_calls++;
    resp->data[0] = 0x5A;
    return g_handler_result;
}

std::vector<std::string> g_lines;
void capture(int, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    g_lines.push_back(buf);
}
// Matches a part of a line, so prefixes and line ends do not matter.
bool logged(const char *text)
{
    for (auto &l : g_lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

struct UvcCtrl : ::testing::Test {
    uvc_t *uvc = nullptr;
    uvc_dev_t dev{};
    uvc_request_data resp{};

    void SetUp() override
    {
        g_lines.clear();
        ucam_log_set_callback(capture);
        g_handler_calls = 0;
        g_handler_result = 0;
        uvc = create_uvc(nullptr, 1);
        ASSERT_NE(uvc, nullptr);
        dev.uvc = uvc;
        dev.control_intf = 0;
        dev.streaming_intf = 1;
        dev.pu_unit_id = 3;
        ASSERT_EQ(uvc_ctrl_init(&dev, nullptr), 0);
    }
    void TearDown() override
    {
        ucam_log_set_callback(nullptr);
        uvc_ctrl_free(&dev); // the unit records uvc_ctrl_init made for this device
        uvc_free(uvc);
    }
    // Runs one stage of a control request. For a data stage the first five arguments are ignored,
    // because the packet saved by the previous setup stage is used; callers pass zeros there.
    int request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length,
                int data_phase = 0)
    {
        // The 16-bit fields go out low byte first: value 0x0100 becomes 0x00, 0x01, so its high
        // byte is the selector, as the high byte of index is the unit.
        uint8_t s[8] = {type, req, (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)index,
                        (uint8_t)(index >> 8), (uint8_t)length, (uint8_t)(length >> 8)};
        if (data_phase)
            return uvc_requests_ctrl(&dev, dev.last_setup_req, &resp, 1);
        return uvc_requests_ctrl(&dev, s, &resp, 0);
    }
};

TEST_F(UvcCtrl, Unit8AnswersFixedWord)
{
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0800, 4), 0);
    EXPECT_EQ(resp.length, 4);
    EXPECT_EQ(std::vector<uint8_t>(resp.data, resp.data + 4), (std::vector<uint8_t>{0x00, 0x08, 0x94, 0x03}));
    // Only GET_CUR on selector 1 is answered; another request or another selector of this unit
    // gives 6.
    EXPECT_EQ(request(0xA1, UVC_GET_MIN, 0x0100, 0x0800, 4), 6);
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0200, 0x0800, 4), 6);
}

TEST_F(UvcCtrl, RoutingErrorCodes)
{
    struct row {
        uint8_t req;
        uint16_t value, index, length;
        int expect;
    };
    const row rows[] = {
        {UVC_GET_CUR, 0x0100, 0x0800, 4093, 7}, // too long, no handler
        {UVC_GET_CUR, 0x0100, 0x0002, 2, 6},    // unknown interface
        {UVC_GET_CUR, 0x1400, 0x0300, 2, 7},    // PU selector 20
        {UVC_GET_CUR, 0x0100, 0x0100, 2, 6},    // CT scanning mode: its bitmap bit is clear
        {UVC_GET_CUR, 0x0000, 0x0100, 2, 7},    // CT selector 0 has no handler
        {UVC_GET_CUR, 0x0100, 0x0001, 26, 0},   // streaming probe
        {UVC_GET_CUR, 0x0300, 0x0001, 26, 7},   // streaming selector 3 is none
        {UVC_GET_CUR, 0x0100, 0x6300, 2, 7},    // no such unit
        {UVC_GET_INFO, 0x0100, 0x0000, 1, 0},   // VC power mode info
        {UVC_GET_MIN, 0x0100, 0x0000, 1, 6},
        {UVC_SET_CUR, 0x0200, 0x0000, 1, 6},
    };
    for (const auto &r : rows) {
        g_lines.clear();
        // The direction bit is taken from the request code: GET codes have bit 7 set and give
        // 0xA1, while SET_CUR (0x01) leaves 0x21.
        EXPECT_EQ(request(0x21 | (r.req & 0x80), r.req, r.value, r.index, r.length), r.expect)
            << std::hex << r.value << " " << r.index;
    }
    // The two refusals differ in the log: code 7 stays silent, code 6 writes an error line. The
    // lines are cleared first because the loop above has logged its own.
    g_lines.clear();
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0800, 4093), 7);
    EXPECT_FALSE(logged("uvc_requests_ctrl error"));
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0002, 2), 6);
    EXPECT_TRUE(logged("uvc_requests_ctrl error:Invalid control"));
}

TEST_F(UvcCtrl, DataPhaseOnlyForSetCur)
{
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0200, 0x0000, 1), 0);
    resp.length = 1;
    // The saved packet is the GET_CUR from above, so a data stage that follows it is refused with
    // 6.
    EXPECT_EQ(request(0, 0, 0, 0, 0, 1), 6);
}

TEST_F(UvcCtrl, RequestErrorCodeControlReadsLastCode)
{
    // Planted directly, so the read must return this stored code and not the result of a previous
    // request.
    dev.request_error_code = 4;
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0200, 0x0000, 1), 0);
    EXPECT_EQ(resp.data[0], 4);
    EXPECT_TRUE(logged("uvc_get_request_error: Out of range(code:4)"));
    EXPECT_EQ(request(0xA1, UVC_GET_INFO, 0x0200, 0x0000, 1), 0);
    // Information value 1 means that the control can be read but not set.
    EXPECT_EQ(resp.data[0], 1);
}

TEST_F(UvcCtrl, ApplicationExtensionUnitServesUnit12)
{
    // The table is indexed by selector: wValue 0x0100 picks slot 1 and runs xu_handler, while
    // 0x0200 picks the empty slot 2 and gives 7.
    static uvc_ctrl_handler handlers[4] = {nullptr, xu_handler, nullptr, nullptr};
    static uvc_unit_ctrls_t unit = {12, 4, nullptr, handlers};
    static const uint8_t desc[] = {26, 0x24, 6, 12};
    static uvc_xu_ctrl_t xu = {desc, &unit};
    // The list ends with a null pointer.
    static uvc_xu_ctrl_t *list[] = {&xu, nullptr};
    EXPECT_EQ(uvc_add_xu_ctrl(nullptr, list), -1);
    ASSERT_EQ(uvc_add_xu_ctrl(uvc, list), 0);
    // With the application serving unit 12, the built-in H.264 unit is off, and slot 5 of the
    // default table is null.
    EXPECT_EQ(uvc->h264_xu_enable, 0);
    EXPECT_EQ(uvc_default_unit_ctrls()[5], nullptr);
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0C00, 4), 0);
    EXPECT_EQ(g_handler_calls, 1);
    EXPECT_EQ(resp.data[0], 0x5A);
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0200, 0x0C00, 4), 7); // empty slot
    // A code returned by the handler is passed on to the caller and also logged as text.
    g_handler_result = 4;
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0C00, 4), 4);
    EXPECT_TRUE(logged("uvcctrl error:Out of range"));
    // wLength 4093 never reaches the handler.
    int before = g_handler_calls;
    EXPECT_EQ(request(0xA1, UVC_GET_CUR, 0x0100, 0x0C00, 4093), 7);
    EXPECT_EQ(g_handler_calls, before);
    // A SET_CUR data stage reaches the extension unit's handler even with 0 bytes.
    EXPECT_EQ(request(0x21, UVC_SET_CUR, 0x0100, 0x0C00, 4), 4);
    resp.length = 0;
    g_handler_result = 0;
    EXPECT_EQ(request(0, 0, 0, 0, 0, 1), 0);
    // Two more calls: one for the setup stage, which returned 4, and one for the empty data stage,
    // which returned 0.
    EXPECT_EQ(g_handler_calls, before + 2);
}

} // namespace
