// Camera-terminal controls through the request routing: unit 1 and its repetition as unit 15,
// range checks of the multi-field controls, the AE mode's exposure information word.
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
#include "uvc_xu_upgrade.h"

namespace {
// Starts at -1, a value that the packed three-byte zoom control cannot produce, so a handler that
// was not called is noticeable.
int64_t g_zoom_rel = -1;
int g_ae_result = 0;
// Resolution byte the attribute hook reports: 15 sets the four mode bits 1, 2, 4 and 8. CtInit
// lowers it to 1 and puts it back.
uint8_t g_ae_attrs_res = 15;
std::vector<std::string> g_lines;
void capture(int, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    g_lines.push_back(buf);
}
} // namespace

// This and the following hooks stand outside the unnamed namespace so that the library's calls can
// link to them. The result is a variable so that a test can make the application side fail.
int uvc_api_set_ct_ae_mode(uvc_dev_t *, int64_t) { return g_ae_result; }
int uvc_api_get_attrs_ct_ae_mode(uvc_dev_t *, void *group)
{
    // Only byte 4 of the attribute group is written, the same byte that CtInit later reads from
    // ct_ctrls[2]; the others stay as the library prepared them.
    static_cast<uint8_t *>(group)[4] = g_ae_attrs_res;
    return 0;
}
int uvc_api_set_ct_zoom_relative(uvc_dev_t *, int64_t v)
{
    g_zoom_rel = v;
    return 0;
}
int uvc_api_set_ct_pantilt_relative(uvc_dev_t *, int64_t) { return 0; }
int uvc_api_set_ct_pantilt_absolute(uvc_dev_t *, int64_t) { return 0; }
int uvc_api_set_ct_focus_relative(uvc_dev_t *, int64_t) { return 0; }
int uvc_api_set_ct_privacy(uvc_dev_t *, int64_t) { return 0; }

namespace {

// Drives uvc_requests_ctrl directly, with no gadget node or USB host. The device is a plain member
// and is not registered through uvc_add_dev, so its ids and control bitmaps are filled in by hand.
struct Ct : ::testing::Test {
    uvc_t *uvc = nullptr;
    uvc_dev_t dev{};
    uvc_request_data resp{};
    void SetUp() override
    {
        g_lines.clear();
        ucam_log_set_callback(capture);
        uvc = create_uvc(nullptr, 1);
        dev.uvc = uvc;
        dev.control_intf = 0;
        dev.streaming_intf = 1;
        dev.pu_unit_id = 3;
        // Every camera-terminal control supported, privacy included.
        dev.ct_bmControls[0] = dev.ct_bmControls[1] = 0xFF;
        dev.ct_bmControls[2] = 0x07;
        // Comes after the ids and bitmaps, so that the unit records are made for a device that
        // already has them.
        ASSERT_EQ(uvc_ctrl_init(&dev, nullptr), 0);
    }
    void TearDown() override
    {
        ucam_log_set_callback(nullptr);
        uvc_free(uvc);
        uvc_ctrl_free(&dev);
    }
    // Sends one setup stage and leaves the answer in resp. The selector goes in the high byte of
    // wValue and the unit in the high byte of wIndex; len must fit one byte, as the high byte of
    // wLength is fixed at 0.
    int get(uint8_t req, uint8_t sel, uint8_t unit, uint16_t len)
    {
        const uint8_t s[8] = {0xA1, req, 0, sel, 0, unit, (uint8_t)len, 0};
        // Cleared so that bytes left by an earlier request cannot satisfy a check on this one.
        memset(&resp, 0, sizeof resp);
        return uvc_requests_ctrl(&dev, s, &resp, 0);
    }
    // Plays a SET_CUR in its two stages: setup first, then the data with the last argument set to
    // 1. Only the data stage's code is returned; that of the setup stage is dropped.
    int set(uint8_t sel, std::vector<uint8_t> v, uint8_t unit = 1)
    {
        const uint8_t s[8] = {0x21, 0x01, 0, sel, 0, unit, (uint8_t)v.size(), 0};
        uvc_requests_ctrl(&dev, s, &resp, 0);
        resp.length = (int32_t)v.size();
        memcpy(resp.data, v.data(), v.size());
        // Relies on the setup call above having stored its packet in last_setup_req.
        return uvc_requests_ctrl(&dev, dev.last_setup_req, &resp, 1);
    }
};

TEST_F(Ct, Unit1RefusesLimitsUnit15AnswersThem)
{
    // Code 6 is the one logged as Invalid control, and 4 as Out of range.
    EXPECT_EQ(get(0x82, 17, 1, 1), 6); // privacy GET_MIN on unit 1
    EXPECT_EQ(get(0x82, 17, 15, 1), 0);
    EXPECT_EQ(resp.data[0], 0);
    EXPECT_EQ(get(0x84, 2, 1, 1), 0); // AE mode GET_RES is answered: the modes bitmap
    EXPECT_EQ(resp.data[0], 15);
    EXPECT_EQ(get(0x82, 2, 1, 1), 6);
    // Zoom absolute limits and pan/tilt absolute length.
    EXPECT_EQ(get(0x83, 11, 1, 2), 0);
    EXPECT_EQ(resp.data[0] | resp.data[1] << 8, 16384);
    EXPECT_EQ(get(0x85, 13, 1, 2), 0);
    // Eight bytes are two 32-bit fields, pan and then tilt.
    EXPECT_EQ(resp.data[0], 8);
}

TEST_F(Ct, AeModeSetsTheExposureInformation)
{
    struct {
        uint8_t mode;
        uint8_t info;
    } steps[] = {{1, 0x0b}, {8, 0x0f}, {2, 0x0f}, {1, 0x0b}, {1, 0x0b}};
    for (auto &s : steps) {
        EXPECT_EQ(set(2, {s.mode}), 0);
        EXPECT_EQ(get(0x86, 4, 1, 1), 0);
        EXPECT_EQ(resp.data[0], s.info) << (int)s.mode;
    }
    // Unit 15 answers the plain value 3, get and set supported, whatever mode unit 1 is in.
    EXPECT_EQ(get(0x86, 4, 15, 1), 0);
    EXPECT_EQ(resp.data[0], 3);
    // A failing application hook must surface as code 2. The variable is global, so it is put back
    // for the tests that follow.
    g_ae_result = -1;
    EXPECT_EQ(set(2, {8}), 2);
    g_ae_result = 0;
}

TEST_F(Ct, MultiFieldRangeChecks)
{
    // Each row is a selector, the raw little-endian payload and the expected code. Signed fields
    // are two's complement: 0xF9 is -7, and 0x60 0xA9 0xF6 0xFF is 0xFFF6A960, or -612000, the
    // lowest pan accepted.
    struct {
        uint8_t sel;
        std::vector<uint8_t> v;
        int want;
    } rows[] = {
        {12, {2, 0, 1}, 4},                 // zoom direction outside -1..1
        {12, {1, 2, 1}, 4},                 // digital zoom above 1
        {12, {1, 0, 8}, 4},                 // speed above 7
        {12, {0xFF, 1, 0xF9}, 0},           // -1, 1, -7
        {14, {0, 25, 0, 0}, 4},             // pan speed 25, maximum 24
        {14, {0x7F, 24, 0x80, (uint8_t)-20}, 0}, // directions unchecked
        {7, {0x80, 0}, 0},                  // focus relative: only byte 1 is checked
        {7, {0, 8}, 4},
        {13, {0x60, 0xA9, 0xF6, 0xFF, 0, 0, 0, 0}, 0}, // pan -612000
        {13, {0x5F, 0xA9, 0xF6, 0xFF, 0, 0, 0, 0}, 4}, // pan -612001
        {11, {0, 0, 0}, 4},                 // wLength 3 on a 2-byte control
        {17, {1}, 4},                       // privacy keeps the zero limits of a new record
        {17, {0}, 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(set(r.sel, r.v), r.want) << (int)r.sel;
    EXPECT_EQ(set(12, {0xFF, 1, 0xF9}), 0);
    // The three bytes reach the hook packed low byte first without sign extension: 0xFF, 0x01 and
    // 0xF9 give 0xF901FF.
    EXPECT_EQ(g_zoom_rel, 0xF901FF);
}

TEST(CtInit, AeModeResolutionRepaired)
{
    // Must be set before uvc_ctrl_init, which asks the hook for the attributes.
    g_ae_attrs_res = 1;
    uvc_t *uvc = create_uvc(nullptr, 1);
    uvc_dev_t dev{};
    dev.uvc = uvc;
    // Bit 1 alone enables the AE mode control, selector 2.
    dev.ct_bmControls[0] = 0x02;
    g_lines.clear();
    ucam_log_set_callback(capture);
    ASSERT_EQ(uvc_ctrl_init(&dev, nullptr), 0);
    ucam_log_set_callback(nullptr);
    // The hook's 1 has been replaced by the full set of modes, 15.
    EXPECT_EQ(dev.ct_ctrls[2][4], 15);
    bool logged = false;
    for (auto &l : g_lines)
        logged |= l.find("ae_mode res error") != std::string::npos;
    EXPECT_TRUE(logged);
    g_ae_attrs_res = 15;
    uvc_dev_t *out = nullptr;
    // The local device never went through uvc_add_dev, so neither index yields one, but the two
    // failures carry different codes.
    EXPECT_EQ(uvc_get_dev(uvc, 1, &out), -1);
    EXPECT_EQ(uvc_get_dev(uvc, 0, &out), -12);
    EXPECT_EQ(uvc_get_dev_stream_on(nullptr), 0u);
    uvc_ctrl_free(&dev);
    uvc_free(uvc);
}

// Letters, digits, dot, dash and underscore pass. Empty names, the two dot names, and names
// holding a slash, a space or a newline are refused.
TEST(UpgradeNames, OnlyPlainNamesAreStaged)
{
    struct {
        const char *name;
        int want;
    } rows[] = {{"a.bin", 0}, {"M27_v1-2.pkg", 0}, {"mtd0", 0}, {"", -1}, {".", -1},
                {"..", -1},   {"../x", -1},        {"a/b", -1}, {"a b", -1}, {"x\n", -1}};
    for (auto &r : rows)
        EXPECT_EQ(uvc_xu_upgrade_name_ok(r.name, 128), r.want) << r.name;
    // The limit of 128 includes the terminating zero: 127 characters fit and 128 do not.
    std::string longest(127, 'a'), over(128, 'a');
    EXPECT_EQ(uvc_xu_upgrade_name_ok(longest.c_str(), 128), 0);
    EXPECT_EQ(uvc_xu_upgrade_name_ok(over.c_str(), 128), -1);
    EXPECT_STREQ(uvc_xu_upgrade_state_name(133), "UPGRADE_WAIT_RST");
    EXPECT_STREQ(uvc_xu_upgrade_error_status_name(19), "ERROR_STATUS_CHECK_DATA");
}

} // namespace
