// The image service's loops: AAA statistics fetch, exposure statistics loop and auto-iris
// loop, one period at a time against the image-library and video-driver stand-ins.
#include "iav_ioctl.h"
#include "iavsim.h"
#include "image/image_loops.h"
#include "image/image_settings.h"
#include "image/image_stats.h"
#include "image/image_threads.h"
#include "image_test_util.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// An iris record: enable, position, zoom, and the twelve positions 960..300 at 10..33
// (so the open limit at 12 is 900, at 14 840, the step threshold at 18 720 and the closed
// limit at 26 480).
struct IrisRecord {
    uint8_t b[AF_IRIS_RECORD_SIZE] = {0};
    IrisRecord(int enable = 1, int pos = 800, int zoom = 0)
    {
        // Entry i sits at offset 10 + 2i, two bytes each: i = 3 puts 780 at offset 16, and i = 11
        // puts 300 at offset 32.
        for (int i = 0; i < 12; i++)
            set(10 + 2 * i, 960 - 60 * i);
        set(0, enable);
        set(2, pos);
        set(8, zoom);
    }
    // Stores a 16-bit value with the low byte first. A negative value is kept in two's complement:
    // -5 becomes FB FF, so a reader has to treat the field as signed to see it below the closed
    // end.
    void set(int off, int v)
    {
        b[off] = (uint8_t)(v & 0xFF);
        b[off + 1] = (uint8_t)((v >> 8) & 0xFF);
    }
};

// Commands the iris loop sent, in order. SetUp empties it, so the sizes and back() seen in a test
// belong to that test.
std::vector<iris_command> g_sent;
// The loop hands over an untyped pointer, so the bytes are copied into a command of our own before
// the call returns.
void capture(const void *c)
{
    iris_command cmd;
    memcpy(&cmd, c, sizeof cmd);
    g_sent.push_back(cmd);
}

class LoopTest : public ImageTest
{
protected:
    // The order matters: the simulator is reset and idle, and the device file exists, before
    // krv_open_iav, and the descriptor is open before the VIN mode is set through it. The loops
    // keep state between periods, so both are reset last, the iris loop with capture as its
    // sender.
    void SetUp() override
    {
        ImageTest::SetUp();
        iavsim_reset();
        iavsim_set_state(IAV_STATE_IDLE);
        krv_write_file(root.path("/dev/iav"), "");
        ASSERT_GE(krv_open_iav(), 0);
        iav_vin_mode mode{};
        ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_MODE, &mode), 0);
        krv_ae_reset();
        g_sent.clear();
        krv_iris_reset(capture);
    }
    void TearDown() override
    {
        krv_close_iav();
        iavsim_reset();
        ImageTest::TearDown();
    }
    // Counts the journal entries that begin with the call's name: rfind with position 0 can match
    // only at the start, so each entry adds 0 or 1. The count runs from the last clearing of the
    // journal, which is why tests compare it before and after a period.
    static int ratio_writes()
    {
        int n = 0;
        for (const auto &l : img_aaa_sim_journal())
            n += l.rfind("imgflow_set_ae_target_ratio", 0) == 0;
        return n;
    }
};
} // namespace

TEST(ImageStats, ConfigurationDerivations)
{
    // The rows sit on the edges of the ranges. For type 0, a value a of 0 to 3 gives 0, 4 to 11
    // gives 1, 12 to 15 gives 3 and 16 to 19 gives 2, while 20 and 253 give -1. With a = 0, a b of
    // 12 or 4114 turns the result into 4.
    struct {
        uint8_t type;
        uint32_t a, b;
        int category;
    } cats[] = {{0, 0, 12, 4},   {0, 0, 4114, 4}, {1, 0, 0, 5},   {2, 17, 0, 5},  {6, 0, 0, 5},   {0, 254, 0, 4},
                {0, 16, 0, 2},   {0, 19, 0, 2},   {0, 12, 0, 3},  {0, 15, 0, 3},  {0, 4, 0, 1},   {0, 11, 0, 1},
                {0, 0, 0, 0},    {0, 3, 0, 0},    {0, 20, 0, -1}, {0, 253, 0, -1}, {3, 5, 1, 1}};
    for (const auto &c : cats)
        EXPECT_EQ(image_sensor_category(c.type, c.a, c.b), c.category) << (int)c.type << " " << c.a << " " << c.b;
    struct {
        uint32_t h, m, id;
        int result;
        uint32_t layout;
    } layouts[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 4}, {0, 2, 0, 0, 7}, {0, 15, 0, 0, 1},  {1, 1, 0, 0, 3},
                   {1, 2, 0, 0, 8}, {1, 15, 4111, 0, 1}, {1, 15, 4118, 0, 1}, {1, 15, 4126, 0, 1},
                   {1, 15, 4097, 0, 0}, {2, 1, 0, 0, 5}, {0, 3, 0, -1, 0}, {2, 2, 0, -1, 0}, {3, 0, 0, -1, 0}};
    // The layout is compared only when the call succeeds; on -1 the result alone counts. The
    // preset 99 is no expected layout, so a success that leaves the output unwritten is noticed.
    for (const auto &c : layouts) {
        uint32_t layout = 99;
        EXPECT_EQ(image_exposure_layout(c.h, c.m, c.id, &layout), c.result) << c.h << "/" << c.m;
        if (c.result == 0) {
            EXPECT_EQ(layout, c.layout) << c.h << "/" << c.m;
        }
    }
    // Patterns 0 to 7 and 12 to 15 fold to their low two bits, but 8 to 11 give 1, 0, 3, 2. So
    // pattern 9 folds to 0, not 1. The first value past the table, 16, gives 255 and a message.
    for (uint32_t p = 0; p < 16; p++) {
        static const uint32_t kFold[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 0, 3, 2, 0, 1, 2, 3};
        EXPECT_EQ(image_bayer_fold(p), kFold[p]) << p;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(image_bayer_fold(16), 255u);
    EXPECT_EQ(image_sensor_category(2, 0, 0), 5);
    EXPECT_EQ(image_sensor_category(0, 99, 0), -1);
    uint32_t layout;
    image_exposure_layout(1, 15, 1, &layout);
    image_exposure_layout(5, 5, 1, &layout);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *text : {"not supported pattern =16", "yuv_sensor input!3A won't run", "not supported img_vin_type",
                             "error: Not support.", "error: invalid vin ( HDR ) sensor info."})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    int n;
    img_vin_config cfg[2];
    iav_vin_aaa_info aaa[2];
    // This test has no fixture and so no open device: the call must fail both with a null count
    // pointer and with a valid one.
    EXPECT_EQ(get_config_info(-1, nullptr, cfg, aaa), -1);
    EXPECT_EQ(get_config_info(-1, &n, cfg, aaa), -1); // no driver
}

TEST_F(LoopTest, ConfigurationFromTheDriverAndHistogramFetch)
{
    int n = 0;
    img_vin_config cfg[2];
    iav_vin_aaa_info aaa[2];
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(get_config_info(get_iav_fd(), &n, cfg, aaa), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The channel count is printed once (at most: an earlier test may have printed it), not at
    // every call.
    size_t printed = 0;
    for (size_t at = out.find("vin_channel_num ="); at != std::string::npos; at = out.find("vin_channel_num =", at + 1))
        printed++;
    EXPECT_LE(printed, 1u) << out;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cfg[0].vin_width, 3840);
    EXPECT_EQ(cfg[0].vin_height, 2160);
    EXPECT_EQ(cfg[0].exposure_layout, 0u);
    EXPECT_EQ(cfg[0].sensor_category, 0);
    EXPECT_EQ(cfg[0].proc_width % 16, 0);
    EXPECT_EQ(aaa[0].sensor_id, 4097u);

    // Each bin gets its own value (bin 5 holds 16), so a shifted or swapped channel shows up. The
    // target is filled with a marker first, so a word that was not copied shows too.
    std::vector<uint32_t> h(384);
    for (int i = 0; i < 384; i++)
        h[i] = i * 3 + 1;
    img_aaa_sim_set_histograms(h);
    std::vector<uint32_t> dest(IMAGE_HIST_BYTES / 4, 0xDEADBEEF);
    krv_get_hist_data(dest.data());
    for (int i = 0; i < 384; i++)
        ASSERT_EQ(dest[i], h[i]) << i;
    EXPECT_EQ(syslog().find("error"), std::string::npos);
    // Failures are only logged; the copy still happens (the previous parse).
    img_aaa_sim_fail("img_get_lastest_aaa_stats");
    img_aaa_sim_fail("parse_aaa_data");
    iavsim_fail(IAV_IOC_VIN_GET_AAAINFO, EIO, 1);
    // The driver failure is reported on stderr, while the three messages checked after it go to
    // the system log.
    testing::internal::CaptureStderr();
    krv_get_hist_data(dest.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IAV_IOC_VIN_GET_AAAINFO error"), std::string::npos);
    std::string log = syslog();
    for (const char *text : {"get_config_info error", "lastest_aaa_stats error", "parse_aaa_data error"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(dest[5], h[5]);
}

TEST_F(LoopTest, BrightnessTableAndFNumber)
{
    // Outside the table the end values hold: -2000 and -1000 both give 30, 900 and 1000 both give
    // 80.
    struct {
        float bv, t;
    } cases[] = {{100, 36}, {132.5f, 37}, {-2000, 30}, {1000, 80}, {-1000, 30}, {900, 80}, {0, 33}, {410, 52}};
    for (const auto &c : cases)
        EXPECT_NEAR(krv_ae_table_target(c.bv), c.t, 1e-4) << c.bv;
    // Positions past the ends are held at 1.8 and 11.0. 930 lies halfway between the record's
    // entries 960 and 900, and 570 halfway between 600 and 540, so these two rows need
    // interpolation between entries.
    struct {
        int pos;
        float f;
    } fn[] = {{960, 1.8f}, {2000, 1.8f}, {300, 11.0f}, {-5, 11.0f}, {930, 1.9f}, {600, 4.8f}, {570, 5.2f}};
    for (const auto &c : fn) {
        IrisRecord r(1, c.pos);
        EXPECT_NEAR(krv_ae_fnumber(r.b), c.f, 1e-4) << c.pos;
    }
}

TEST_F(LoopTest, HistogramExpansion)
{
    // 384 words are three channels of 128 bins, and each channel spreads to 256. Bins 0 to 63 keep
    // their place, 64 to 95 go to every second one (64 to 65, 95 to 127) and 96 to 127 to every
    // fourth (96 to 131, 127 to 255). The bins between stay zero, such as 64 and 129.
    std::vector<uint32_t> src(384);
    for (int i = 0; i < 384; i++)
        src[i] = 1000 + i;
    int32_t work[3][256] = {};
    krv_ae_expand_hist(src.data(), 1.0, work);
    for (int ch = 0; ch < 3; ch++) {
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(work[ch][i], (int32_t)src[128 * ch + i]);
        for (int i = 64; i < 96; i++)
            ASSERT_EQ(work[ch][2 * i - 63], (int32_t)src[128 * ch + i]);
        for (int i = 96; i < 128; i++)
            ASSERT_EQ(work[ch][4 * i - 253], (int32_t)src[128 * ch + i]);
        EXPECT_EQ(work[ch][64], 0);
        EXPECT_EQ(work[ch][129], 0);
    }
    // A black level that stretches the bins: counts past the end land in bin 255.
    int32_t w2[3][256] = {};
    // The factor is 1.28, so the highest bins would land beyond 255 and pile up there. That is why
    // the last bin must hold more than src[127] alone.
    krv_ae_expand_hist(src.data(), 256.0 / 200.0, w2);
    int64_t in = 0, out = 0;
    for (int i = 0; i < 128; i++)
        in += src[i];
    for (int i = 0; i < 256; i++)
        out += w2[0][i];
    EXPECT_EQ(in, out); // nothing lost, nothing written outside
    EXPECT_GT(w2[0][255], (int32_t)src[127]);
}

TEST_F(LoopTest, AwbFinetuningRatios)
{
    struct {
        float x;
        int red, blue;
    } cases[] = {{1.0f, 137, 122}, {1.5f, 132, 124}, {0.3f, 153, 112}, {1.46f, 132, 124}, {0.42f, 153, 112}};
    krv_set_awb_rgain_tuning(12); // stored +2: the red ratio gets +6
    for (const auto &c : cases) {
        EXPECT_EQ(auto_awb_finetuning(c.x), 0);
        int r, b;
        // The last values are those before the tuning offset: at 1.0 red reads back as 137, while
        // the library was given 143.
        krv_awb_finetuning_last(&r, &b);
        EXPECT_EQ(r, c.red) << c.x;
        EXPECT_EQ(b, c.blue) << c.x;
        EXPECT_EQ(img_aaa_sim_value("wb_ratio_r"), c.red + 6) << c.x;
        EXPECT_EQ(img_aaa_sim_value("wb_ratio_b"), c.blue) << c.x;
    }
    // Not a number matches no segment: the last values stay.
    auto_awb_finetuning(NAN);
    // The last row, 0.42, left red at 153, and that must still be there.
    int r, b;
    krv_awb_finetuning_last(&r, &b);
    EXPECT_EQ(r, 153);
    img_aaa_sim_fail("imgflow_set_wb_property_ratio");
    EXPECT_EQ(auto_awb_finetuning(1.0f), -1);
}

TEST_F(LoopTest, TargetComputationBandsAndBounds)
{
    // A flat histogram: 256 bins of 100 make 25600 counts per channel, so the expected figures can
    // be worked out by hand. The mean bin is 127.5, and one percent is 256 counts.
    ae_statistics_input in{};
    for (int i = 0; i < 256; i++)
        in.red[i] = in.green[i] = in.blue[i] = 100;
    in.flag = 0;
    in.given_target = 40;
    in.shutter_us = 10000;
    in.gain_factor = 1;
    in.fnumber = 2.8f;
    in.base_target = 58;
    in.red_gain = in.blue_gain = 1;
    ae_statistics_output out{};
    ASSERT_EQ(krv_ae_statistics_compute(&in, &out), 0);
    EXPECT_NEAR(out.green_mean, 127.5, 1e-3);
    EXPECT_NEAR(out.band[3], 103918.0 / 4608, 1e-2);            // green dark 18 %
    // The percentages of these two bands count from the bright end. 3 % is 768 counts: bins 248 to
    // 255 hold 800 with a sum of 201200, and the 32 too many leave from bin 248 (32 * 248 = 7936).
    EXPECT_NEAR(out.band[4], (201200.0 - 7936) / 768, 1e-2);    // green 0..3 %
    // 1 to 8 % is 1792 counts. Bins 235 to 253 hold 1900 with a sum of 463600; 56 of bin 253 and
    // 52 of bin 235 fall outside, which takes off 14168 + 12220 = 26388.
    EXPECT_NEAR(out.band[5], (463600.0 - 26388) / 1792, 1e-2);  // green 1..8 %
    EXPECT_NEAR(out.final_target, 1.35 * 40, 1e-3);             // raised, then the upper clamp
    // The 0.01 is the shutter of 10000 us in seconds, and the terms add up to about 681. The
    // logarithms are rounded to float one by one before they are combined.
    double bv = 100 * ((float)(2 * std::log2(2.8)) - (float)std::log2(0.01) - (float)std::log2(46.0 / 127.5 * 58 / 3));
    EXPECT_NEAR(out.brightness, bv, 1e-2);
    // The colour term.
    in.red_gain = 1.2f;
    ASSERT_EQ(krv_ae_statistics_compute(&in, &out), 0);
    EXPECT_NEAR(out.final_target, 1.02 * 1.35 * 40, 1e-3);
    // An empty histogram gives no number; the loop does not use it.
    ae_statistics_input empty{};
    empty.flag = 1;
    // The return value is 0 even though the target is not finite, so a caller has to test the
    // number itself and cannot rely on the result code.
    ASSERT_EQ(krv_ae_statistics_compute(&empty, &out), 0);
    EXPECT_FALSE(std::isfinite(out.final_target));
}

TEST_F(LoopTest, ClosedLoopHalvesTheGapAndStops)
{
    // The previous target is 0 after the reset, so a goal T gives T/2 in the first period and 3T/4
    // in the second, a factor of 1.5. After 30 periods the gap is small enough for the writes to
    // stop.
    img_aaa_sim_set_scene(20);
    IrisRecord rec(1, 700);
    std::vector<float> targets;
    for (int p = 0; p < 30; p++) {
        ASSERT_EQ(krv_ae_period(rec.b), 0);
        targets.push_back(krv_ae_previous_target());
    }
    float settled = targets.back();
    EXPECT_GT(settled, 20);
    EXPECT_NEAR(targets[0], targets[1] / 1.5, 0.6); // half, then three quarters
    int before = ratio_writes();
    EXPECT_GT(before, 3);
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    EXPECT_EQ(ratio_writes(), before); // within 1: nothing more is written
    // A brighter scene: the target moves up, each write halves the remaining gap.
    img_aaa_sim_set_scene(400);
    std::vector<float> t2;
    for (int p = 0; p < 30; p++) {
        ASSERT_EQ(krv_ae_period(rec.b), 0);
        t2.push_back(krv_ae_previous_target());
    }
    float final2 = t2.back();
    EXPECT_GT(final2, settled + 2);
    EXPECT_NEAR(t2[0] - settled, (final2 - settled) / 2, 1.5);
    EXPECT_NEAR(t2[1] - t2[0], (final2 - t2[0]) / 2, 1.5);
    // The ratio written follows the level and the library's base target.
    int32_t ratio = (int32_t)img_aaa_sim_value("target_ratio");
    // The base target works out as 186 / 3.2 = 58.125, and that level would be a ratio of 1024. A
    // level of 40 would give about 705.
    EXPECT_NEAR(ratio, 1024.0 * final2 / (186.0 * 1024 / 1024 / 3.2), 40);
}

TEST_F(LoopTest, HlgAndImageStyleHandTheExposureBack)
{
    krv_write_file(root.path("/data/image.conf"), "hlg_enable = \"1\"\n");
    img_aaa_sim_set_scene(50);
    IrisRecord rec;
    for (int p = 0; p < 3; p++)
        ASSERT_EQ(krv_ae_period(rec.b), 0);
    std::string log = syslog();
    // First and last match are at the same place: three periods with HLG on log the stop just
    // once.
    EXPECT_EQ(log.find("krv_ae stop!"), log.rfind("krv_ae stop!"));
    EXPECT_NE(log.find("krv_ae stop!"), std::string::npos);
    EXPECT_EQ(ratio_writes(), 1); // the exposure level's own re-apply only
    EXPECT_TRUE(journal_has("imgflow_set_wb_property_ratio 128 128"));
    // HLG off: the loop runs again.
    krv_write_file(root.path("/data/image.conf"), "hlg_enable = \"0\"\n");
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    EXPECT_EQ(ratio_writes(), 2);
    struct {
        int style;
        bool runs;
    } styles[] = {{2, false}, {4, true}, {9, true}, {0, true}, {1, false}};
    // The reset puts the previous target back to 0, so a value other than 0 after one period
    // proves that the loop ran. Without it the target of the row before would remain. Styles 1 and
    // 2 stop the loop.
    for (const auto &c : styles) {
        krv_ae_reset();
        krv_set_img_style(c.style);
        img_aaa_sim_clear_journal();
        ASSERT_EQ(krv_ae_period(rec.b), 0);
        EXPECT_EQ(krv_ae_previous_target() != 0, c.runs) << c.style;
    }
    krv_set_img_style(0);
}

TEST_F(LoopTest, FailedReadingKeepsTheTargetAndRecovers)
{
    img_aaa_sim_set_scene(50);
    IrisRecord rec;
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    float kept = krv_ae_previous_target();
    int32_t ratio = (int32_t)img_aaa_sim_value("target_ratio");
    struct {
        const char *call;
    } cases[] = {{"imgflow_get_sensor_shutter_time"}, {"imgflow_get_sensor_agc"}, {"ik_get_before_ce_wb_gain"},
                 {"ik_get_exp0_frontend_static_blc"}};
    // These four reads are not fatal: the period returns 0 and writes nothing, so target and ratio
    // are compared for exact equality. An injected failure is used up by the period that meets it,
    // since later periods succeed without any clearing.
    for (const auto &c : cases) {
        img_aaa_sim_fail(c.call);
        ASSERT_EQ(krv_ae_period(rec.b), 0) << c.call;
        EXPECT_EQ(krv_ae_previous_target(), kept) << c.call;
        EXPECT_EQ(img_aaa_sim_value("target_ratio"), ratio) << c.call;
    }
    // An empty histogram: no number, the period is skipped.
    img_aaa_sim_set_histograms(std::vector<uint32_t>(384, 0));
    // Starting from 0 makes the skipped period visible, because the target has to stay 0 until a
    // usable histogram returns.
    krv_ae_reset();
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    EXPECT_EQ(krv_ae_previous_target(), 0);
    img_aaa_sim_set_histograms({});
    ASSERT_EQ(krv_ae_period(rec.b), 0);
    EXPECT_GT(krv_ae_previous_target(), 0);
    // Library failures of the target, luma or ratio reads end the loop.
    for (const char *call : {"imgflow_get_ae_target", "imgflow_get_cfa_luma", "imgflow_get_ae_target_ratio"}) {
        img_aaa_sim_fail(call);
        EXPECT_EQ(krv_ae_period(rec.b), -1) << call;
        EXPECT_NE(syslog().find(std::string(call) + " error!"), std::string::npos);
    }
}

TEST(IrisLoop, ZoomIndexByProductType)
{
    // A zoom index begins exactly at its threshold: for type 0, 2099 is still index 0 and 2100 is
    // index 1. Values beyond the table stay at its ends, as 7000 gives 11 and -5 gives 0.
    struct {
        int type, zoom, index;
    } cases[] = {{0, 6096, 11}, {0, 7000, 11}, {0, 2099, 0}, {0, 2100, 1}, {0, 0, 0}, {2, 3208, 2},
                 {4, 4912, 19}, {4, 1659, 0}, {4, 1660, 1}, {5, 6176, 11}, {5, 2173, 0}, {6, 5984, 24},
                 {6, 1980, 1},  {6, -5, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(krv_iris_zoom_index(c.type, c.zoom), c.index) << c.type << " " << c.zoom;
}

TEST_F(LoopTest, IrisIdleWhenDisabledOrLockedAndWaitsForTheZoom)
{
    img_aaa_sim_set_cfa_luma(300);
    img_aaa_sim_set_sensor(5120000, 0);
    // 40 periods are more than the 30 after which the closing test below sees its first step, so
    // silence here is not just a delay that has not run out.
    IrisRecord off(0, 800);
    for (int p = 0; p < 40; p++)
        ASSERT_EQ(krv_iris_period(off.b), 0);
    EXPECT_TRUE(g_sent.empty());
    // With ae_mode 2 even an enabled record must send nothing.
    g_img.ae_mode = 2;
    IrisRecord on(1, 800);
    for (int p = 0; p < 40; p++)
        ASSERT_EQ(krv_iris_period(on.b), 0);
    EXPECT_TRUE(g_sent.empty());
    g_img.ae_mode = 0;
    // A new zoom position is adopted after 10 periods; nothing is sent meanwhile.
    IrisRecord zoomed(1, 800, 3000);
    for (int p = 0; p < 10; p++)
        ASSERT_EQ(krv_iris_period(zoomed.b), 0);
    EXPECT_TRUE(g_sent.empty());
    // The eleventh period is the first one after the new zoom position was adopted.
    ASSERT_EQ(krv_iris_period(zoomed.b), 0);
    EXPECT_FALSE(g_sent.empty());
}

TEST_F(LoopTest, IrisPulledBackBelowTheZoomLimit)
{
    img_aaa_sim_set_cfa_luma(400); // at least twice the 100 % mark: step 3
    // Shutter values count 1/512000000 s: 5120000 is 1/100 s, so 17066667 is 1/30 s.
    img_aaa_sim_set_sensor(17066667, 20);
    // 910 is above the open limit of 900 for zoom 0. Nine periods pass without a command, and from
    // the tenth on each period sends a step back.
    IrisRecord rec(1, 910);
    for (int p = 0; p < 9; p++)
        ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_TRUE(g_sent.empty());
    for (int p = 0; p < 3; p++) {
        ASSERT_EQ(krv_iris_period(rec.b), 0);
        ASSERT_EQ(g_sent.size(), (size_t)p + 1);
        EXPECT_EQ(g_sent.back().mode, 0);
        EXPECT_EQ(g_sent.back().position, 900);
        EXPECT_EQ(g_sent.back().step, -3);
    }
    // Only 2 above the limit, less than the step of 3, so the loop sends an absolute move (mode 1)
    // to 900 in place of another step.
    rec.set(2, 902);
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(g_sent.back().mode, 1);
    EXPECT_EQ(g_sent.back().position, 900);
    EXPECT_EQ(g_sent.back().step, 0);
    EXPECT_NE(syslog().find("curZoom 0 curIris 902"), std::string::npos);
}

TEST_F(LoopTest, IrisHoldAndAntiFlickerOff)
{
    // Product type 7: only the absolute move to the position held at offset 10.
    krv_set_aaa_custom_type(7);
    IrisRecord rec(1, 700);
    // Overwrites the first of the twelve positions, 960, with the one to hold.
    rec.set(10, 650);
    for (int p = 0; p < 3; p++)
        ASSERT_EQ(krv_iris_period(rec.b), 0);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].mode, 1);
    EXPECT_EQ(g_sent[0].position, 650);
    // Once the position equals the held one, no further command is sent.
    rec.set(2, 650);
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(g_sent.size(), 3u);
    krv_set_aaa_custom_type(0);
    // Anti-flicker off: driven open to the zoom limit in steps of 3s, whatever the exposure.
    g_sent.clear();
    g_img.anti_flicker = -1;
    IrisRecord open(1, 600);
    ASSERT_EQ(krv_iris_period(open.b), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].mode, 0);
    EXPECT_EQ(g_sent[0].position, 900);
    EXPECT_EQ(g_sent[0].step, 3);
    // One short of the limit the step shrinks from 3 to 1, so the iris does not overshoot 900.
    open.set(2, 899);
    ASSERT_EQ(krv_iris_period(open.b), 0);
    EXPECT_EQ(g_sent.back().step, 1);
    g_img.anti_flicker = 0;
}

TEST_F(LoopTest, IrisClosesAtTheBaseExposureAndSwitchesLines)
{
    set_vi_fps(30);
    img_aaa_sim_set_cfa_luma(200); // above the 90 % mark (138), below twice the 100 % mark
    img_aaa_sim_set_sensor(5120000, 0); // 1/100 s at 0 dB: exposure index 1000
    IrisRecord rec(1, 800);
    // The bright picture has to last: 29 periods send only step 0, and the thirtieth is the first
    // that closes the iris.
    for (int p = 0; p < 29; p++) {
        ASSERT_EQ(krv_iris_period(rec.b), 0);
        ASSERT_FALSE(g_sent.empty());
        EXPECT_EQ(g_sent.back().step, 0) << p;
    }
    EXPECT_EQ(krv_iris_state(), 1);
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(g_sent.back().step, -2); // P above the step threshold 720: s = 2
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(g_sent.back().step, -2);
    EXPECT_TRUE(journal_has("imgflow_set_ae_target_adj 2"));
    // The closed limit: stopped, one more command with step 0.
    rec.set(2, 480);
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(krv_iris_state(), 2);
    EXPECT_EQ(g_sent.back().step, 0);
    // At the closed end for 10 periods (the one above counts): the fast set of 4 lines.
    img_aaa_sim_clear_journal();
    // Eight periods here and the one that reached the limit make nine, so the line set must not
    // have changed yet. The next period is the tenth.
    for (int p = 0; p < 8; p++)
        ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(krv_iris_fast_lines(), 0);
    ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(krv_iris_fast_lines(), 1);
    img_ae_line_config l = img_aaa_sim_line();
    EXPECT_EQ(l.line_count, 4);
    EXPECT_EQ(l.line_count2, 4);
    // The fast set begins at 64000, which is 1/8000 s, and its first line ends at 1/100 s.
    EXPECT_EQ(l.line[0].start.shutter, 64000u);
    EXPECT_EQ(l.line[0].end.shutter, 5120000u);
    EXPECT_EQ(l.shutter_min, 64000u);
    // 3/100 s is the longest multiple of 1/100 s that fits into a frame of 1/30 s.
    EXPECT_EQ(l.shutter_max, 15360000u); // 3/100 s at 30 fps
    EXPECT_EQ(l.gain_max, 30); // gain limit index 9
    // Opened above the closed limit for 10 periods: the flicker-free set of 3 lines.
    rec.set(2, 600);
    // The luma falls below the 90 % mark of 138, so the picture no longer asks for a smaller
    // opening.
    img_aaa_sim_set_cfa_luma(100);
    for (int p = 0; p < 10; p++)
        ASSERT_EQ(krv_iris_period(rec.b), 0);
    EXPECT_EQ(krv_iris_fast_lines(), 0);
    l = img_aaa_sim_line();
    EXPECT_EQ(l.line_count, 3);
    // The shortest shutter is now 1/100 s, a whole period of lamp flicker on 50 Hz mains.
    EXPECT_EQ(l.shutter_min, 5120000u);
    EXPECT_EQ(l.gain_min, 0);
    stm32_func_reset();
}

TEST_F(LoopTest, LoopsStartOnceAndStopAtTheOrderedStop)
{
    // Without a callback the start is refused and logged.
    EXPECT_EQ(init_auto_iris_control(nullptr), -1);
    EXPECT_NE(syslog().find("cb == NULL"), std::string::npos);
    IrisRecord rec(1, 700);
    // The started loop takes its iris record from this file, so it is written before the start.
    krv_write_file(root.path("/dev/sm_af_iris_value"), std::string((const char *)rec.b, sizeof rec.b));
    img_aaa_sim_set_scene(40);
    set_af_stat_enable(1);
    ASSERT_EQ(init_auto_iris_control(capture), 0);
    ASSERT_EQ(init_auto_iris_control(capture), 0); // already running: nothing more started
    // The loops now run in threads of their own, so the test polls for the first ratio write, for
    // at most 10 seconds, and does not count periods.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ratio_writes() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(ratio_writes(), 0);
    auto t0 = std::chrono::steady_clock::now();
    // The stop has to wake and end the loops within 2 seconds, and only then is the log read.
    image_threads_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    std::string log = syslog();
    size_t n = 0;
    // Two calls to init must leave one creation message; the search resumes one character after
    // each match.
    for (size_t at = log.find("create auto_iris_control_main thread OK!"); at != std::string::npos;
         at = log.find("create auto_iris_control_main thread OK!", at + 1))
        n++;
    EXPECT_EQ(n, 1u);
    set_af_stat_enable(0);
}
