/*
 * Checks the module that builds timecode SEI units for H.264 and H.265 and advances the timecode
 * from frame to frame. The fixture replaces the module's two clocks with fixed values, so the
 * start time, the frame count and the drift are all predictable. A test initialises a one-entry
 * list, feeds frames that consist only of NAL headers, and then inspects the entry's fields, its
 * log lines or the unit it builds. The first accepted key frame loads the time from the local
 * clock, so tests that need a particular time write it after that frame.
 */
#include "util_function.h"
#include "util_log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const util_h26x_seiTimeCode_ops_t *ops() { return pUtilFunc->h26x_seiTimeCode; }

typedef std::vector<uint8_t> Bytes;

// The clocks the module reads, fixed by each test.
struct tm g_local{};
int32_t g_local_usec = 0;
int32_t fixed_local(struct tm *tm, int32_t *usec)
{
    *tm = g_local;
    *usec = g_local_usec;
    return 0;
}
// Wall clock, set separately from the local one: the drift check measures elapsed time with it,
// while a resync takes the new time of day from g_local.
struct timeval g_wall{};
void fixed_wall(struct timeval *tv) { *tv = g_wall; }

void set_local(int year, int hour, int min, int sec, int usec)
{
    g_local = {};
    // struct tm counts years from 1900 and months from 0, so the fixed date is 5 March of the
    // given year.
    g_local.tm_year = year - 1900;
    g_local.tm_mday = 5;
    g_local.tm_mon = 2;
    g_local.tm_hour = hour;
    g_local.tm_min = min;
    g_local.tm_sec = sec;
    g_local_usec = usec;
}

// `rate` is in hundredths of a frame per second: 2500 means 25 and 2997 means 29.97. The length
// fields hold the bit width minus one, so 23, 23 and 3 give fields of 24, 24 and 4 bits.
h26x_sei_timing_cfg_t make_cfg(int32_t codec, int32_t rate)
{
    h26x_sei_timing_cfg_t c{};
    c.enable = 1;
    c.frame_rate = rate;
    c.codec = codec;
    c.cpb_removal_delay_length_minus1 = 23;
    c.dpb_output_delay_length_minus1 = 23;
    c.time_offset_length_minus1 = 3;
    return c;
}

// A frame's NAL list holding the given headers.
h26x_frame_buf_info_t frame_of(std::initializer_list<uint32_t> headers)
{
    // Only header and count are filled in. Offsets and sizes stay 0, so these tests depend on
    // nothing but the NAL types of a frame.
    h26x_frame_buf_info_t f{};
    for (uint32_t h : headers)
        f.nalu[f.count++].header = h;
    return f;
}

Bytes unit(const h26x_sei_timing_t *p, int32_t len) { return Bytes(p->data, p->data + len); }

class SeiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_local(2024, 12, 34, 56, 280000);
        util_h26x_sei_set_clock(fixed_local, fixed_wall);
    }
    void TearDown() override
    {
        // Frees the entry that init() created, so pointers returned by init() end with the test.
        ops()->Func_h26x_high_sei_timing_exit_list_function(&list);
        util_h26x_sei_set_clock(nullptr, nullptr);
    }
    h26x_sei_timing_t *init(const h26x_sei_timing_cfg_t &cfg)
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // Some tests call this in a loop on the same list without an exit in between, so use the
        // pointer from the latest call.
        EXPECT_EQ(ops()->Func_h26x_high_sei_timing_init_list_function(&list, &cfg, 1), 0);
        return &list.phst[0];
    }
    void frame(h26x_sei_timing_t *p, std::initializer_list<uint32_t> headers)
    {
        h26x_frame_buf_info_t f = frame_of(headers);
        // A failing ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(ops()->Func_h26x_high_sei_timing_nframes_start_function(p, &f), 0);
    }
    UtilLogCapture log;
    h26x_sei_timing_list_t list{nullptr, 0};
};

const uint32_t kH264Idr = 0x65, kH264P = 0x41, kH264Sps = 0x67;
const uint32_t kH265Vps = 0x40, kH265Idr = 0x26, kH265P = 0x02;

} // namespace

TEST_F(SeiTest, H265UnitBytes)
{
    // The fields are written directly and no frame is fed, so the expected bytes depend on the
    // packing alone.
    h26x_sei_timing_t *p = init(make_cfg(265, 2500));
    p->h265.hours_value = 12;
    p->h265.minutes_value = 34;
    p->h265.seconds_value = 56;
    p->h265.n_frames = 7;
    int32_t len = ops()->Func_h26x_high_sei_video_fill_timecode_function(p);
    // After the start code and the two header bytes come payload type 0x88 and size 8. The values
    // cross byte borders: 7 is nine bits ending in the top five of 0x3F, 56 is its last three bits
    // and the first three of 0x11, 34 and 12 follow in 0x11 and 0x32. The final 21 bits of the
    // payload are zero and bring it to exactly 64 bits, so no alignment warning is expected.
    EXPECT_EQ(unit(p, len), (Bytes{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x88, 0x08, 0x60, 0xC0, 0x3F, 0x11, 0x32, 0xA0,
                                   0x00, 0x00, 0x80}));
    p->h265.hours_value = p->h265.minutes_value = p->h265.seconds_value = 0;
    p->h265.n_frames = 0;
    len = ops()->Func_h26x_high_sei_video_fill_timecode_function(p);
    // With all values zero the payload contains 00 00 02, so a 03 is inserted before the 02. The
    // size byte stays 8, as it counts the payload before escaping, while the unit grows from 17 to
    // 18 bytes.
    EXPECT_EQ(unit(p, len), (Bytes{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x88, 0x08, 0x60, 0xC0, 0x00, 0x00, 0x03, 0x02,
                                   0xA0, 0x00, 0x00, 0x80}));
    EXPECT_EQ(p->len, 18);
    EXPECT_THAT(log.text(), Not(HasSubstr("not alin")));
}

TEST_F(SeiTest, H264UnitWithOddBitCount)
{
    h26x_sei_timing_t *p = init(make_cfg(264, 2500)); // 24, 24 and 4 bits: 93 payload bits
    p->h264.cpb_removal_delay = 50;
    p->h264.dpb_output_delay = 2;
    p->h264.n_frames = 7;
    p->h264.seconds_value = 56;
    p->h264.minutes_value = 34;
    p->h264.hours_value = 12;
    int32_t len = ops()->Func_h26x_high_sei_video_fill_timecode_function(p);
    // Payload of 12 bytes (20 before escaping): 00 00 32 | 00 00 02 | 08 0C | 07 E2 26 08.
    EXPECT_EQ(unit(p, len), (Bytes{0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x0C, 0x00, 0x00, 0x32, 0x00, 0x00, 0x03, 0x02,
                                   0x08, 0x0C, 0x07, 0xE2, 0x26, 0x08, 0x80}));
    std::string text = log.text();
    // 93 bits are not a multiple of 8, so the size is rounded up to 12 bytes. Both messages are
    // logged, yet the unit is still built and returned.
    EXPECT_THAT(text, HasSubstr("warning, not alin of 8, pstSei->data[6]=93"));
    EXPECT_THAT(text, HasSubstr("error, bits=93"));
}

TEST_F(SeiTest, EmulationPreventionEscapesRunsOfZeros)
{
    h26x_sei_timing_cfg_t cfg = make_cfg(264, 2500);
    cfg.cpb_removal_delay_length_minus1 = 31; // 32 zero bits
    cfg.dpb_output_delay_length_minus1 = 31;
    h26x_sei_timing_t *p = init(cfg);
    p->h264.dpb_output_delay = 0;
    int32_t len = ops()->Func_h26x_high_sei_video_fill_timecode_function(p);
    Bytes u = unit(p, len);
    ASSERT_GT(len, 15);
    // Index 7 is the first payload byte, after the start code, the header, the type and the size.
    // The two delays give eight zero bytes, and a 03 follows each pair of zeros.
    EXPECT_EQ(Bytes(u.begin() + 7, u.begin() + 15), (Bytes{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00}));
    // Starts at 6 so that the first three bytes looked at are 4 to 6. The start code itself
    // contains 00 00 00 01 and would break the rule.
    for (size_t i = 6; i < u.size(); ++i)
        EXPECT_FALSE(u[i - 2] == 0 && u[i - 1] == 0 && u[i] < 3) << "at " << i; // 00 00 0x with x below 3 never occurs
}

TEST_F(SeiTest, StartsOnTheFirstKeyFrameWithAValidClock)
{
    h26x_sei_timing_t *p = init(make_cfg(264, 2500));
    frame(p, {kH264P});
    EXPECT_EQ(p->state, H26X_SEI_NOT_STARTED);
    // A date in 1970 counts as a clock that has not been set, so even a key frame doesn't start
    // the timecode.
    set_local(1970, 0, 0, 5, 0);
    frame(p, {kH264Sps, 0x68, kH264Idr});
    EXPECT_EQ(p->state, H26X_SEI_NOT_STARTED); // the clock is not set yet
    set_local(2024, 12, 34, 56, 280000);
    frame(p, {kH264Sps, 0x68, kH264Idr});
    EXPECT_EQ(p->state, H26X_SEI_RUNNING);
    EXPECT_EQ(p->h264.n_frames, 7); // 25 * 0.28, not advanced on the first frame
    // The delay advances by 2 per frame, and a key frame carries a whole second of them: 2 * 25 =
    // 50. The next frame starts again at 2.
    EXPECT_EQ(p->h264.cpb_removal_delay, 50u);
    frame(p, {kH264P});
    EXPECT_EQ(p->h264.n_frames, 8);
    EXPECT_EQ(p->h264.cpb_removal_delay, 2u);
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("sync system time:12:34:56.07, flag=1"));
    EXPECT_THAT(text, HasSubstr("no add one frame"));
}

TEST_F(SeiTest, KeyFramesEveryRateFramesKeepTheDelayInStep)
{
    h26x_sei_timing_t *p = init(make_cfg(264, 2500));
    for (int gop = 0; gop < 3; ++gop) {
        frame(p, {kH264Idr});
        EXPECT_EQ(p->h264.cpb_removal_delay, 50u);
        // The 24 P frames run from 2 to 48, so the key frame that follows, with 50, is exactly one
        // step on and nothing is logged.
        for (int i = 1; i < 25; ++i) {
            frame(p, {kH264P});
            EXPECT_EQ(p->h264.cpb_removal_delay, 2u * (uint32_t)i);
        }
    }
    EXPECT_THAT(log.text(), Not(HasSubstr("outRange")));
    // This P frame stands where a key frame was due and brings the delay to 50, the maximum for
    // other frames. The warning therefore shows idr_flag=0: it comes from this frame, not from the
    // key frame after it.
    frame(p, {kH264P}); // a late key frame
    frame(p, {kH264Idr});
    EXPECT_EQ(p->h264.cpb_removal_delay, 50u);
    EXPECT_THAT(log.text(), HasSubstr("warning, outRange, idr_flag=0, cpb=50, max=50!"));
}

TEST_F(SeiTest, SecondsAndHoursCarry)
{
    h26x_sei_timing_t *p = init(make_cfg(265, 2500));
    frame(p, {kH265Vps, kH265Idr});
    // Written after the first frame, which would otherwise overwrite the values with the fixed
    // clock. One more frame takes 23:59:59 frame 24 through every carry to all zeros.
    p->h265.hours_value = 23;
    p->h265.minutes_value = 59;
    p->h265.seconds_value = 59;
    p->h265.n_frames = 24;
    frame(p, {kH265P});
    EXPECT_EQ(p->h265.hours_value, 0);
    EXPECT_EQ(p->h265.minutes_value, 0);
    EXPECT_EQ(p->h265.seconds_value, 0);
    EXPECT_EQ(p->h265.n_frames, 0);
    EXPECT_EQ(p->h265.counting_type, 1);
}

TEST_F(SeiTest, DropFrameCounting)
{
    // Drop-frame counting skips frame numbers, not frames: at 29.97 the numbers 0 and 1 are left
    // out at the start of a minute, so 0:59 frame 29 is followed by 1:00 frame 2. At 59.94 four
    // numbers are left out.
    struct Case {
        int32_t codec, rate;
        int m, s, f;     // before the frame
        int wm, ws, wf;  // after
        // Counting type 4 belongs to the rate and stays set at the tenth minute too, while
        // `dropped` is 1 only if this very frame skipped numbers.
        int counting, dropped;
    };
    const Case cases[] = {
        {264, 2997, 0, 59, 29, 1, 0, 2, 4, 1},
        {265, 2997, 0, 59, 29, 1, 0, 2, 4, 1},
        {265, 2997, 9, 59, 29, 10, 0, 0, 4, 0}, // every tenth minute keeps its frames
        {264, 5994, 0, 59, 59, 1, 0, 4, 4, 1},
        {265, 3000, 0, 59, 29, 1, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        h26x_sei_timing_t *p = init(make_cfg(c.codec, c.rate));
        frame(p, {c.codec == 264 ? kH264Idr : kH265Idr});
        if (c.codec == 264) {
            p->h264.minutes_value = (uint8_t)c.m, p->h264.seconds_value = (uint8_t)c.s, p->h264.n_frames = (uint8_t)c.f;
            frame(p, {kH264P});
            EXPECT_EQ(p->h264.minutes_value, c.wm);
            EXPECT_EQ(p->h264.seconds_value, c.ws);
            EXPECT_EQ(p->h264.n_frames, c.wf);
            EXPECT_EQ(p->h264.counting_type, c.counting);
            EXPECT_EQ(p->h264.cnt_dropped_flag, c.dropped);
        } else {
            p->h265.minutes_value = (uint8_t)c.m, p->h265.seconds_value = (uint8_t)c.s, p->h265.n_frames = (uint16_t)c.f;
            frame(p, {kH265P});
            EXPECT_EQ(p->h265.minutes_value, c.wm);
            EXPECT_EQ(p->h265.seconds_value, c.ws);
            EXPECT_EQ(p->h265.n_frames, c.wf);
            EXPECT_EQ(p->h265.counting_type, c.counting);
            EXPECT_EQ(p->h265.cnt_dropped_flag, c.dropped);
        }
    }
}

TEST_F(SeiTest, DisabledUnitHoldsOnlyTheDelays)
{
    h26x_sei_timing_cfg_t cfg = make_cfg(264, 2500);
    cfg.enable = 0;
    h26x_sei_timing_t *p = init(cfg);
    // Easily recognised bytes. They have to come through frame() unchanged, since a disabled entry
    // neither starts nor steps its delays even on a key frame.
    p->h264.cpb_removal_delay = 0x102030;
    p->h264.dpb_output_delay = 0x405060;
    frame(p, {kH264Idr});
    EXPECT_EQ(p->state, H26X_SEI_NOT_STARTED);
    int32_t len = ops()->Func_h26x_high_sei_video_fill_timecode_function(p);
    // 24 + 24 + 4 + 1 bits: pic_struct 0 and a zero clock_timestamp_flag in the last byte.
    EXPECT_EQ(unit(p, len), (Bytes{0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x07, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x00,
                                   0x80}));
}

TEST_F(SeiTest, UnknownCodecNeverBuildsAUnit)
{
    h26x_sei_timing_t *p = init(make_cfg(266, 2500));
    frame(p, {kH264Idr, kH265Idr});
    EXPECT_EQ(p->state, H26X_SEI_NOT_STARTED);
    // A marker right behind the start code. The returned length of 4 covers just the start code,
    // and the marker shows that nothing was written after it.
    p->data[4] = 0x5A;
    EXPECT_EQ(ops()->Func_h26x_high_sei_video_fill_timecode_function(p), 4);
    EXPECT_EQ(p->data[4], 0x5A);
}

TEST_F(SeiTest, DriftCheck)
{
    // 250 frames at 25 per second should take 10000 ms, and one frame is 40 ms. So 9960 ms means
    // the counter is one frame ahead, and 9920 ms two.
    struct Case {
        int elapsed_ms;           // wall time between reference and check for 250 frames at 25
        uint64_t want_next_check; // after the check
        const char *line;
    };
    const Case cases[] = {
        {10000, 250 + 25 * 1800, "data: cnt:250, diff:0, ###=:0.000, wait:1800s"},
        {9960, 250 + 25 * 600, "data: cnt:250, diff:1, ###=:1.000, wait:600s"}, // one frame ahead
        {9920, 25 * 1800, "###warning: cnt:250, diff:2, ###=:2.000, wait:1800s"}, // two ahead: resync
    };
    for (const Case &c : cases) {
        // The drift lines are logged only while this file exists, as the next test shows from the
        // other side.
        krv_write_file(log.root.path("/dev/util_h26x_high_seiTimeCode"), "");
        h26x_sei_timing_cfg_t cfg = make_cfg(265, 2500);
        cfg.drift_correct = 1;
        cfg.first_check = 250;
        h26x_sei_timing_t *p = init(cfg);
        // The reference time has to be set before the first key frame, which stores it in tv_ref.
        g_wall = {1700000000, 0};
        frame(p, {kH265Idr}); // takes the reference
        for (int i = 0; i < 249; ++i)
            frame(p, {kH265P});
        // The starting frame isn't counted, so 249 further frames stop just short of the check and
        // the next one triggers it.
        EXPECT_EQ(p->next_check, 250u);
        set_local(2024, 1, 2, 3, 0);
        // The milliseconds are split into seconds and microseconds: 9960 becomes 9 and 960000.
        g_wall = {1700000000 + c.elapsed_ms / 1000, (c.elapsed_ms % 1000) * 1000};
        frame(p, {kH265P});
        EXPECT_EQ(p->next_check, c.want_next_check);
        EXPECT_THAT(log.text(), HasSubstr(c.line));
        // A resync restarts the frame count at 0, so the next check is due at 25 * 1800 = 45000.
        // Without one it is counted on from 250, giving 45250 or 15250.
        bool resynced = c.want_next_check == 25 * 1800;
        EXPECT_EQ(p->frames, resynced ? 0u : 250u);
        if (resynced) {
            // In this last case the entry also started at 01:02:03, left over from the earlier
            // rounds, but has since counted ten seconds on. Seeing 3 seconds again therefore
            // proves that the clock was read anew.
            EXPECT_EQ(p->h265.hours_value, 1);
            EXPECT_EQ(p->h265.minutes_value, 2);
            EXPECT_EQ(p->h265.seconds_value, 3);
            EXPECT_EQ(p->tv_ref.tv_sec, g_wall.tv_sec);
        }
    }
}

TEST_F(SeiTest, DriftLinesNeedTheFlagFile)
{
    h26x_sei_timing_cfg_t cfg = make_cfg(265, 2500);
    cfg.drift_correct = 1;
    cfg.first_check = 10;
    h26x_sei_timing_t *p = init(cfg);
    g_wall = {1700000000, 0};
    // The first frame takes the reference and the other ten reach first_check. The wall clock
    // stands still, so the counter is ten frames ahead, far enough for a resync.
    for (int i = 0; i < 11; ++i)
        frame(p, {kH265Idr});
    EXPECT_EQ(p->next_check, 25u * 1800); // no time passed in ten frames: resynced
    std::string text = log.text();
    EXPECT_THAT(text, Not(HasSubstr("###warning")));
    EXPECT_THAT(text, Not(HasSubstr("cur time")));
}

namespace {
int g_hook_calls = 0;
void hook(h26x_sei_timing_t *p)
{
    g_hook_calls++;
    // A value the normal steps would not give on these two frames, which would set 50 and then 2.
    p->h264.cpb_removal_delay = 77;
}
} // namespace

TEST_F(SeiTest, CallbackReplacesTheDelayStep)
{
    h26x_sei_timing_cfg_t cfg = make_cfg(264, 2500);
    cfg.setTimeCode_callback = hook;
    // Has to be reset before init(), because initialising already calls the hook once. The two
    // frames then bring the count to 3.
    g_hook_calls = 0;
    h26x_sei_timing_t *p = init(cfg);
    EXPECT_EQ(g_hook_calls, 1);
    frame(p, {kH264Idr});
    frame(p, {kH264P});
    EXPECT_EQ(g_hook_calls, 3);
    EXPECT_EQ(p->h264.cpb_removal_delay, 77u);
    EXPECT_THAT(log.text(), HasSubstr("setTimeCode_callback[0];0x"));
}

TEST_F(SeiTest, ArgumentErrors)
{
    h26x_sei_timing_cfg_t cfg = make_cfg(264, 2500);
    EXPECT_EQ(ops()->Func_h26x_high_sei_timing_init_list_function(nullptr, &cfg, 1), -1);
    // A count of 0 is refused like a null pointer, and it is this call that logs "max:0".
    EXPECT_EQ(ops()->Func_h26x_high_sei_timing_init_list_function(&list, &cfg, 0), -1);
    EXPECT_EQ(ops()->Func_h26x_high_sei_timing_exit_list_function(nullptr), -1);
    h26x_sei_timing_t *p = init(cfg);
    EXPECT_EQ(ops()->Func_h26x_high_sei_timing_nframes_start_function(p, nullptr), -1);
    EXPECT_EQ(ops()->Func_h26x_high_sei_video_fill_timecode_function(nullptr), -1);
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("error: phstList or phstcp is NULL, max:0!!!"));
    EXPECT_THAT(text, HasSubstr("error: phstList is NULL!"));
    EXPECT_THAT(text, HasSubstr("error: phst or phfbi is NULL!"));
    // The log captures the whole test, so this line comes from the one successful init and the
    // errors above from the refused calls.
    EXPECT_THAT(text, HasSubstr("malloc succeed, stcp num;1"));
}
