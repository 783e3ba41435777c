/*
 * Tests the splitting of H.264 and H.265 access units into lists of NAL units, the counting of
 * timecodes, and the SEI units that carry those timecodes into a stream. Synthetic units are
 * joined into an access unit and split under a given mode, and the resulting offsets and sizes are
 * checked. The timecode tests fill a record in the global sei_timing, let
 * h26x_sei_set_timing_nframes derive the time from a fake clock, then build or insert the SEI from
 * the same record. The clock, the records, the dump state and g_media_config outlive a test, so
 * the fixture sets them up afresh around each one.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "video/sei_h264.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>
#include <vector>

using ::testing::HasSubstr;

namespace {

typedef std::vector<uint8_t> bytes;

// A NAL unit: 4-byte start code, header, a few payload bytes.
bytes unit(std::initializer_list<uint8_t> header, int payload = 3)
{
    bytes b = {0, 0, 0, 1};
    for (uint8_t h : header)
        b.push_back(h);
    // The payload counts up from 0x40, so the short payloads used here hold no zero byte and
    // cannot be mistaken for a start code.
    for (int i = 0; i < payload; i++)
        b.push_back((uint8_t)(0x40 + i));
    return b;
}

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Passes the mode in through the control part of a zeroed list. The entries come back as offsets
// and sizes relative to the start of `au`, which is what the tests compare.
nalu_list_t split(const bytes &au, int mode)
{
    nalu_list_t l{};
    l.ctrl.mode = mode;
    h26x_split_nalu(au.data(), (int)au.size(), &l);
    return l;
}

// The time fake_clock reports. It stands still until a test moves it, so frame numbers taken from
// the clock are exact.
long g_now_sec = 0, g_now_usec = 0;
int fake_clock(struct timeval *tv)
{
    tv->tv_sec = g_now_sec;
    tv->tv_usec = g_now_usec;
    return 0;
}

class Sei : public ConfTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first. UTC makes the hours in a timecode equal those given to
        // clock_at whatever the machine's zone, and tzset makes the new TZ take effect.
        ConfTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        sei_timing_set_clock(fake_clock);
        sei_timing_reset();
        sei_dumps_reset();
        // The timecode tests expect a clock time in the SEI; PayloadsWithAndWithoutClock switches
        // this off to get the short form.
        g_media_config.gConfig_ntp_en = 1;
    }
    void TearDown() override
    {
        // Hands the clock back before the records are cleared, so fake_clock does not stay
        // installed for tests outside this fixture.
        sei_timing_set_clock(nullptr);
        sei_timing_reset();
        sei_dumps_reset();
        ConfTest::TearDown();
    }
    // The clock at hh:mm:ss.usec on 1 January 2024 (UTC).
    static void clock_at(int h, int m, int s, long usec)
    {
        // 1704067200 is midnight of that day in Unix time; clock_at(1, 2, 3, 0) adds 3600 + 120 +
        // 3 = 3723 seconds.
        g_now_sec = 1704067200L + h * 3600 + m * 60 + s;
        g_now_usec = usec;
    }
    // With the start code and one header byte the sizes are 8 for sps and pps, 11 for sei, and 13
    // for idr and p. The offsets expected below follow from these.
    const bytes sps = unit({0x67}), pps = unit({0x68}), sei = unit({0x06}, 6), idr = unit({0x65}, 8),
                p = unit({0x41}, 8);
};

TEST_F(Sei, H264Modes)
{
    bytes au = join({sps, pps, sei, idr});
    nalu_list_t l = split(au, 0);
    ASSERT_EQ(l.ctrl.count, 4);
    EXPECT_EQ(l.ctrl.mode, 0);
    EXPECT_EQ(l.nalu[0].offset, 0);
    EXPECT_EQ(l.nalu[0].size, 8);
    EXPECT_EQ(l.nalu[3].header, 0x65);
    EXPECT_EQ(l.nalu[3].size, 13);
    // The entry after the last unit closes the list: its offset is the end of the buffer, 8 + 8 +
    // 11 + 13 = 40, and its size is 0.
    EXPECT_EQ(l.nalu[4].offset, (int)au.size());
    EXPECT_EQ(l.nalu[4].size, 0);

    l = split(au, 2); // without SEI
    ASSERT_EQ(l.ctrl.count, 3);
    EXPECT_EQ(l.nalu[2].header, 0x65);
    // The closing entry moves up with the shorter list but still points at the end of the whole
    // buffer, not at the end of the last unit kept before the SEI.
    EXPECT_EQ(l.nalu[3].offset, (int)au.size());

    l = split(au, 3); // SEI merged into the slice that follows
    ASSERT_EQ(l.ctrl.count, 3);
    // The merged entry starts where the SEI did, after the 8 + 8 bytes of sps and pps, yet carries
    // the header of the slice.
    EXPECT_EQ(l.nalu[2].offset, 16);
    EXPECT_EQ(l.nalu[2].size, 11 + 13);
    EXPECT_EQ(l.nalu[2].header, 0x65);

    l = split(au, 1); // an IDR frame: the whole list
    EXPECT_EQ(l.ctrl.count, 4);
    bytes pf = join({sei, p});
    l = split(pf, 1); // a P frame: one unit over the whole buffer
    ASSERT_EQ(l.ctrl.count, 1);
    EXPECT_EQ(l.nalu[0].offset, 0);
    EXPECT_EQ(l.nalu[0].size, (int)pf.size());
    EXPECT_EQ(l.nalu[0].header, 0x41);
    EXPECT_EQ(l.ctrl.mode, 1);
}

TEST_F(Sei, ScannerLimits)
{
    // A slice behind a 3-byte start code is not a unit of its own: no slice, empty list.
    bytes short_code = join({sps, pps, bytes{0, 0, 1, 0x65, 1, 2, 3}});
    EXPECT_EQ(split(short_code, 0).ctrl.count, 0);
    // Ten units before the slice.
    bytes many;
    for (int i = 0; i < 10; i++)
        many = join({many, sei});
    many = join({many, idr});
    nalu_list_t l{};
    // The scanner itself returns -1 for too many units, while h26x_split_nalu shows the same
    // failure as an empty list.
    EXPECT_EQ(get_h264_frame_buf_info_quick_function(many.data(), (int)many.size(), &l), -1);
    EXPECT_EQ(split(many, 0).ctrl.count, 0);
    EXPECT_THAT(syslog(), HasSubstr("error: max is out of range!!! max=10"));
    // Unknown modes leave the list alone.
    l = nalu_list_t{};
    l.ctrl.mode = 7;
    // A count that no split of a single unit would give, so the check shows that the list was not
    // written at all.
    l.ctrl.count = 5;
    h26x_split_nalu(idr.data(), (int)idr.size(), &l);
    EXPECT_EQ(l.ctrl.count, 5);
}

TEST_F(Sei, H265Modes)
{
    // H.265 headers take two bytes, with the type in bits 1 to 6 of the first: 0x46 is type 35
    // (delimiter), 0x40, 0x42 and 0x44 are 32 to 34 (VPS, SPS, PPS), 0x4E is 39 (SEI) and 0x26 is
    // 19 (IDR).
    bytes aud = unit({0x46, 0x01}), vps = unit({0x40, 0x01}), hsps = unit({0x42, 0x01}), hpps = unit({0x44, 0x01}),
          psei = unit({0x4E, 0x01}, 5), hidr = unit({0x26, 0x01}, 9);
    bytes au = join({aud, vps, hsps, hpps, psei, hidr});
    nalu_list_t l = split(au, 18);
    // Six units go in and four come out: the delimiter and the SEI are left out, so the list runs
    // from the VPS to the IDR slice.
    ASSERT_EQ(l.ctrl.count, 4);
    EXPECT_EQ(l.nalu[0].header, 0x40);
    EXPECT_EQ(l.nalu[3].header, 0x26);
    EXPECT_EQ(split(au, 17).ctrl.count, 5);
    l = split(au, 19);
    ASSERT_EQ(l.ctrl.count, 4);
    // The fourth entry begins at the SEI, 4 * 9 = 36 bytes in, because the SEI is merged into the
    // slice. The delimiter has no entry, but its bytes still count in the offset.
    EXPECT_EQ(l.nalu[3].offset, (int)(aud.size() + vps.size() + hsps.size() + hpps.size()));
    EXPECT_EQ(split(join({vps, hsps}), 16).ctrl.count, 0);
    EXPECT_THAT(syslog(), HasSubstr("error: no IDR or P frame nalu type!!!"));
}

// 30 frames/s on a 29.97 output: minute 1 starts at frame 2 with the dropped flag; minute 10 at 0.
TEST_F(Sei, DropFrameCounting)
{
    // Minute 0 rolls over into minute 1, where drop-frame counting skips the numbers 0 and 1;
    // minute 9 rolls over into minute 10, which as a tenth minute skips nothing.
    for (int minute : {0, 9}) {
        sei_timing_reset();
        sei_timing_record_t &r = sei_timing[0];
        r.codec = 1;
        r.frame_rate = 30;
        r.video_format = 12;
        r.key_frame = 1;
        // 0.99 s at 30 frames/s is 29.7, cut to 29, the last number before the rollover.
        clock_at(0, minute, 59, 990000); // frame 29 of second 59
        ASSERT_EQ(h26x_sei_set_timing_nframes(0, &r), 0);
        EXPECT_EQ(r.h264.n_frames, 29u);
        r.key_frame = 0;
        h26x_sei_set_timing_nframes(0, &r); // the frame after the sync keeps its number
        EXPECT_EQ(r.h264.n_frames, 29u);
        h26x_sei_set_timing_nframes(0, &r);
        EXPECT_EQ(r.h264.minutes, (uint32_t)minute + 1);
        EXPECT_EQ(r.h264.seconds, 0u);
        EXPECT_EQ(r.h264.n_frames, minute == 0 ? 2u : 0u);
        EXPECT_EQ(r.h264.cnt_dropped_flag, minute == 0 ? 1u : 0u);
        EXPECT_EQ(r.h264.counting_type, 4u);
    }
    EXPECT_THAT(syslog(), HasSubstr("sync system time:00:00:59.29, chn=0, flag=1"));
    EXPECT_THAT(syslog(), HasSubstr("no add one frame"));
}

TEST_F(Sei, FramesBeforeTheFirstKeyFrameCarryTheClock)
{
    sei_timing_record_t &r = sei_timing[1];
    r.codec = 3;
    r.frame_rate = 25;
    r.key_frame = 0;
    clock_at(12, 30, 15, 400000);
    h26x_sei_set_timing_nframes(1, &r);
    // 0.40 s at 25 frames/s is frame 10 and 0.48 s is frame 12. Counting on from the first call
    // could give 11 at most, so 12 shows that the clock was read again.
    clock_at(12, 30, 15, 480000);
    h26x_sei_set_timing_nframes(1, &r);
    EXPECT_EQ(r.h265.n_frames, 12u); // still from the clock
    EXPECT_EQ(r.h265.hours, 12u);
    EXPECT_EQ(r.h265.num_clock_ts, 1u);
}

TEST_F(Sei, PayloadsWithAndWithoutClock)
{
    sei_timing_record_t &r = sei_timing[0];
    r.codec = 1;
    r.frame_rate = 30;
    r.key_frame = 1;
    clock_at(1, 2, 3, 0);
    h26x_sei_set_timing_nframes(0, &r);
    // 19 bytes: start code 4, header 1, payload type 1, size 1, payload 11 and the closing 0x80.
    ASSERT_EQ(h26x_sei_getDataFromSeiTiming(&r), 19);
    EXPECT_EQ(r.sei[4], 0x06);
    EXPECT_EQ(r.sei[5], 0x01);
    EXPECT_EQ(r.sei[6], 11);
    EXPECT_EQ(r.sei[18], 0x80);

    g_media_config.gConfig_ntp_en = 0; // the 27-bit form
    h26x_sei_set_timing_nframes(0, &r);
    // 27 bits fill 4 bytes once padded, so the unit has 4 + 1 + 1 + 1 + 4 + 1 = 12 bytes.
    EXPECT_EQ(h26x_sei_getDataFromSeiTiming(&r), 12);
    EXPECT_EQ(r.sei[6], 4);
    EXPECT_THAT(syslog(), HasSubstr("warning, not alin of 8, pstSei->data[6]=4"));

    g_media_config.gConfig_ntp_en = 1;
    sei_timing_record_t &h = sei_timing[1];
    h.codec = 3;
    h.frame_rate = 30;
    h.key_frame = 1;
    h26x_sei_set_timing_nframes(1, &h);
    // The H.265 header is one byte longer, so the type sits at index 6 and the size at 7: 4 + 2 +
    // 1 + 1 + 8 + 1 = 17 bytes.
    ASSERT_EQ(h26x_sei_getDataFromSeiTiming(&h), 17);
    EXPECT_EQ(h.sei[4], 0x4E);
    EXPECT_EQ(h.sei[6], 0x88);
    EXPECT_EQ(h.sei[7], 8);
    uint32_t v;
    // The two-bit clock count opens the payload, so it is read from the top bit of byte 8, the one
    // after the size byte.
    ASSERT_EQ(readBitsToU32(h.sei, 8, 7, 17, 2, &v), 0);
    EXPECT_EQ(v, 1u); // num_clock_ts
}

TEST_F(Sei, DriftOfTwoFramesResynchronises)
{
    sei_timing_record_t &r = sei_timing[0];
    r.codec = 1;
    r.frame_rate = 30;
    clock_at(0, 0, 0, 0);
    EXPECT_EQ(correct_tv_sei_sync_local_time_diffence_func(0, &r), 0); // takes the start time
    // The clock stands still here, so the frame count runs ahead of it, yet none of these 3599
    // calls may report a resynchronisation. The call after the clock has moved does.
    for (int i = 1; i < 3600; i++)
        ASSERT_EQ(correct_tv_sei_sync_local_time_diffence_func(0, &r), 0);
    clock_at(0, 1, 0, 0); // 60 s for 3600 frames: 1800 frames too many
    EXPECT_EQ(correct_tv_sei_sync_local_time_diffence_func(0, &r), 1);
    EXPECT_EQ(r.h264.minutes, 1u);
}

TEST_F(Sei, TimecodeGoesIntoTheAccessUnit)
{
    sei_timing_record_t &r = sei_timing[0];
    r.codec = 1;
    r.frame_rate = 30;
    r.key_frame = 1;
    clock_at(1, 2, 3, 0);
    // The filler takes the timecode from this record, so the time has to be set before the access
    // unit is handed over.
    h26x_sei_set_timing_nframes(0, &r);
    bytes au = join({sps, pps, sei, idr});
    uint8_t *out = nullptr;
    int n = h26x_sei_video_fill_buffer(0, au.data(), (int)au.size(), &out);
    ASSERT_GT(n, 0);
    // The encoder's SEI, the timecode SEI and a recovery point before the IDR slice.
    EXPECT_EQ(n, (int)au.size() + r.sei_len + 9);
    bytes got(out, out + n);
    // The first 16 bytes are sps and pps, so the encoder's own SEI must stay where it was, with
    // the new units behind it.
    EXPECT_TRUE(std::equal(sei.begin(), sei.end(), got.begin() + 16));
    EXPECT_EQ(got[16 + sei.size() + 4], 0x06);
    EXPECT_EQ(got[16 + sei.size() + r.sei_len + 5], 0x06); // recovery point payload type 6
    h26x_sei_free_buffer(out);

    bytes pf = join({sei, p});
    int off = -1, replaced = -1;
    n = h26x_sei_video_fill_sei_buffer(0, pf.data(), (int)pf.size(), &out, &off, &replaced);
    // This variant returns just the new SEI. `off` and `replaced` tell the caller which bytes of
    // the original it stands in for: here the 11 bytes at the start.
    EXPECT_EQ(n, r.sei_len); // a P frame: the timecode replaces the encoder's SEI
    EXPECT_EQ(off, 0);
    EXPECT_EQ(replaced, (int)sei.size());
    h26x_sei_free_buffer(out);

    // Without an SEI in the access unit there is no place to insert at, and the result is 0. A
    // record with codec 0 also gives 0, as the last call shows.
    EXPECT_EQ(h26x_sei_video_fill_buffer(0, idr.data(), (int)idr.size(), &out), 0);
    EXPECT_THAT(syslog(), HasSubstr("warning: NO SEI!!!!"));
    sei_timing[1].codec = 0;
    EXPECT_EQ(h26x_sei_video_fill_buffer(1, au.data(), (int)au.size(), &out), 0);
}

TEST_F(Sei, Dumps)
{
    bytes data = {1, 2, 3, 4};
    save_fw_h264_stream_bySize_func(data.data(), 4, 13);
    EXPECT_THAT(syslog(), HasSubstr("error: index:13 not exist!!!"));
    // Two writes of 4 bytes must add up to 8, so the second appends to the dump and does not start
    // it again.
    save_fw_h264_stream_bySize_func(data.data(), 4, 9);
    save_fw_h264_stream_bySize_func(data.data(), 4, 9);
    EXPECT_EQ(read("/dev/fw_rtptcp.h265").size(), 8u);
    save_w_h264_stream_bySize(data.data(), 4, 6);
    save_w_h264_stream_bySize(data.data(), 4, 6);
    save_w_h264_stream_bySize(data.data(), 4, 6); // past the limit: closed, nothing more
    EXPECT_EQ(read("/dev/w_manSize.h264").size(), 8u);
}

} // namespace
