/*
 * Checks how stored encode settings become driver requests and what the simulated driver keeps of
 * them. Most tests bring the driver to preview, fill the global settings, run the format pass and
 * then the codec pass, and compare the request journal and the stored items. The order of the
 * passes matters because the codec pass reads the stream's format item back from the driver to
 * learn which codec to configure. The settings stay in the globals after a pass, so a second pass
 * applies them again. Some tests skip the passes and call one helper directly, such as the target
 * QP lookup or the profile check.
 */
#include "avi_fixture.h"

#include <gmock/gmock.h>

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

class EncodeCfg : public AviTest {};

// One prepared H.264 stream makes exactly the requests of a set-up, and the driver keeps
// what they wrote.
TEST_F(EncodeCfg, OneH264StreamSetUp)
{
    preview();
    // The arguments are stream, codec, width, height and source canvas, as the format read back
    // below shows.
    prepare_format(0, IAV_STREAM_TYPE_H264, 1920, 1080, 3);
    // The arguments are stream, GOP length, rate control mode and CBR bit rate. Mode 0 makes
    // 8192000 the average bit rate that is checked further down.
    prepare_h26x(0, 30, 0, 8192000);
    ASSERT_EQ(config_encode_format(), 0);
    ASSERT_EQ(config_encode_streams(), 0);
    // The first two requests are the format pass, a read followed by a write. The codec pass then
    // reads the format again, reads and writes the codec configuration, does the same for the rate
    // control (0x1001), and writes the last two items without reading them first.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x0",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0",
                                       "IAV_IOC_GET_H264_CONFIG stream=0", "IAV_IOC_SET_H264_CONFIG stream=0",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x1001",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1001",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1000",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x100a"));

    iav_stream_format f = iavsim_stream_item(0, IAV_ITEM_FORMAT).arg.format;
    EXPECT_EQ(f.type, (uint32_t)IAV_STREAM_TYPE_H264);
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.src_canvas, 3);
    // A stream fed from one canvas by index must have the map mode flag clear and an empty map.
    EXPECT_EQ(f.flags & IAV_FORMAT_CANVAS_MAP_MODE, 0);
    EXPECT_EQ(f.canvas_map, 0);
    iav_h26x_cfg h = iavsim_h26x_config(0, IAV_STREAM_TYPE_H264);
    EXPECT_EQ(h.N, 30);
    EXPECT_EQ(h.profile, 1);
    EXPECT_EQ(h.au_type, 0);
    iav_stream_rate_control rc = iavsim_stream_item(0, IAV_ITEM_H264_RATE_CONTROL).arg.rc;
    EXPECT_EQ(rc.average_bitrate, 8192000u);
    EXPECT_EQ(rc.vbr_setting, 4);
    iav_stream_gop gop = iavsim_stream_item(0, IAV_ITEM_H264_GOP).arg.gop;
    EXPECT_EQ(gop.id, 0u);
    EXPECT_EQ(gop.N, 30u);
    EXPECT_EQ(gop.idr_interval, 1u); // the driver's own
    EXPECT_EQ(gop.extra, 0u);
    iav_stream_slices sl = iavsim_stream_item(0, IAV_ITEM_H264_SLICES).arg.slices;
    EXPECT_EQ(sl.slice_num, 1);
    EXPECT_EQ(sl.slices_per_info, 0);
}

TEST_F(EncodeCfg, MjpegThroughItsConfigBeforeTheStartAndItemsWhileEncoding)
{
    preview();
    prepare_format(1, IAV_STREAM_TYPE_MJPEG, 640, 360, 1);
    // A krv_opt holds a value and a mark that it was set. A pass leaves out a value whose mark is
    // 0.
    encode_codec_settings[1].mjpeg.quality = krv_opt{70, 1};
    // Bit n of the mask stands for stream n, so 2 puts only stream 1 into the codec pass.
    encode_config_mask = 2;
    ASSERT_EQ(config_encode_format(), 0);
    // Drops the requests of the format pass, so that the next comparison sees the codec pass
    // alone.
    iavsim_journal_clear();
    ASSERT_EQ(config_encode_streams(), 0);
    // The stream state is queried before anything is written because it picks the route: an idle
    // stream gets its whole MJPEG configuration read and written, an encoding one gets single
    // items.
    EXPECT_THAT(journal(),
                ElementsAre("IAV_IOC_GET_STREAM_CONFIG stream=1 item=0x0", "IAV_IOC_QUERY_INFO query=3 stream=1",
                            "IAV_IOC_GET_MJPEG_CONFIG stream=1", "IAV_IOC_SET_MJPEG_CONFIG stream=1"));
    // The quality lies in bits 8 to 15 of word4, hence the shift and the mask.
    EXPECT_EQ((iavsim_mjpeg_config(1).word4 >> 8) & 0xFF, 70u);

    // The start request takes a stream mask by value, so 2 starts stream 1 and the next call finds
    // it encoding.
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_START_ENCODE, 2ul), 0);
    // Only the value changes. The set mark from above is still 1, so the new quality is applied.
    encode_codec_settings[1].mjpeg.quality.value = 40;
    iavsim_journal_clear();
    ASSERT_EQ(config_mjpeg_encode(1), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=1",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x2000"));
    EXPECT_EQ(iavsim_stream_item(1, IAV_ITEM_MJPEG_QUALITY).arg.words[0], 40u);

    // A frame drop pair makes the call fail for a running MJPEG stream, although the quality alone
    // was accepted just before.
    encode_codec_settings[1].mjpeg.frame_drop = krv_opt2{{1, 2}, 1};
    CaptureStdout();
    EXPECT_EQ(config_mjpeg_encode(1), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Jmpeg unsupport the frame drop repeat!"));
}

TEST_F(EncodeCfg, StreamWithoutCodecFailsTheCodecPassAfterEarlierStreams)
{
    preview();
    prepare_format(0, IAV_STREAM_TYPE_H264, 1280, 720, 0);
    prepare_h26x(0, 30, 0, 4000000);
    ASSERT_EQ(config_encode_format(), 0);
    // Using |= keeps stream 0 in the pass. Stream 0 is handled before stream 2, so it is fully
    // configured by the time the missing codec ends the pass with -1.
    encode_config_mask |= 1u << 2; // stream C was never given a codec
    CaptureStdout();
    EXPECT_EQ(config_encode_streams(), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Please specify stream type (H.264, H.265 or mjpeg) first for stream C!"));
    EXPECT_TRUE(iavsim_stream_item_written(0, IAV_ITEM_H264_SLICES)); // stream A was configured
}

// A failing request prints its name with the system error and stops the pass there: the
// stream before it keeps its configuration, the failing one gets nothing further.
TEST_F(EncodeCfg, FailingRequestLeavesEarlierStreamsAsTheyWere)
{
    preview();
    prepare_format(0, IAV_STREAM_TYPE_H264, 1920, 1080, 3);
    prepare_h26x(0, 30, 0, 8192000);
    prepare_format(1, IAV_STREAM_TYPE_H265, 720, 408, 1);
    prepare_h26x(1, 25, 0, 1024000);
    ASSERT_EQ(config_encode_format(), 0);
    // Arms one failure with EIO for this request. Stream 0 is H.264 and never sends it, so the
    // failure hits stream 1, and the second pass below goes through because the single failure is
    // used up.
    iavsim_fail(IAV_IOC_SET_H265_CONFIG, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(config_encode_streams(), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_SET_H265_CONFIG: Input/output error"));
    EXPECT_EQ(iavsim_h26x_config(0, IAV_STREAM_TYPE_H264).N, 30);
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_H264_RATE_CONTROL).arg.rc.average_bitrate, 8192000u);
    EXPECT_EQ(iavsim_h26x_config(1, IAV_STREAM_TYPE_H265).N, 30); // the driver's value, not 25
    // The rate control comes after the codec configuration, so a failure there means this item was
    // not written at all.
    EXPECT_FALSE(iavsim_stream_item_written(1, IAV_ITEM_H265_RATE_CONTROL));
    // The settings stay, so the next set-up applies them.
    ASSERT_EQ(config_encode_streams(), 0);
    EXPECT_EQ(iavsim_h26x_config(1, IAV_STREAM_TYPE_H265).N, 25);
}

TEST_F(EncodeCfg, SourceCanvasWinsOverCanvasMap)
{
    preview();
    // The driver starts out holding canvas 2, map 0x5 and the map mode flag, so a pass that left
    // the old map fields in place would be noticed.
    iav_stream_cfg reported{};
    reported.arg.format.src_canvas = 2;
    reported.arg.format.canvas_map = 0x5;
    reported.arg.format.flags = IAV_FORMAT_CANVAS_MAP_MODE;
    iavsim_put_stream_item(0, IAV_ITEM_FORMAT, reported);
    prepare_format(0, IAV_STREAM_TYPE_H264, 1920, 1080, 1);
    // Now both ways of choosing the source are set: canvas 1 from prepare_format and map 0x3 from
    // here.
    encode_format_settings[0].canvas_map = krv_opt{0x3, 1};
    CaptureStdout();
    ASSERT_EQ(config_encode_format(), 0);
    // The warning names the values the driver held, 2 and 0x5, and not the requested 1 and 0x3.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Warning: stream A: source canvas[2] and source canvas_map[0x5] cannot "
                                               "be specified at the same time, canvas_map will be ignored."));
    // With both set, canvas 1 is stored, and the map and its mode flag, which the driver held
    // before, are cleared.
    iav_stream_format f = iavsim_stream_item(0, IAV_ITEM_FORMAT).arg.format;
    EXPECT_EQ(f.src_canvas, 1);
    EXPECT_EQ(f.canvas_map, 0);
    EXPECT_EQ(f.flags & IAV_FORMAT_CANVAS_MAP_MODE, 0);

    // Clearing the mark is enough to switch the source. The value 1 is still in the setting but is
    // ignored, so the canvas becomes 0, the map 0x3 is written and the map mode flag comes on.
    encode_format_settings[0].source_canvas.set = 0; // the map alone
    ASSERT_EQ(config_encode_format(), 0);
    f = iavsim_stream_item(0, IAV_ITEM_FORMAT).arg.format;
    EXPECT_EQ(f.src_canvas, 0);
    EXPECT_EQ(f.canvas_map, 0x3);
    EXPECT_NE(f.flags & IAV_FORMAT_CANVAS_MAP_MODE, 0);
}

struct rc_case {
    int mode;
    int cbr;
    int vbr_qp_input, vbr_average;
    uint32_t want_average;
    int want_min[4]; // I, P, B, Q
    int want_max;
    int want_skip;
    uint32_t want_stable;
};

// Rate control by mode on a 1080p H.264 stream, whatever the driver held before.
TEST_F(EncodeCfg, RateControlByMode)
{
    // Modes 0 and 2 take the average from the CBR rate, modes 1 and 3 from the second VBR value,
    // so row two expects 2500000 and not 4000000. Modes 1 and 3 raise the lower QP limits to a
    // target of 23, and mode 3 lowers the upper limit to it as well, which fixes the QP. Modes 2
    // and 3 set the skip flag to 6, and only modes 0 and 2 pass the stable mode 5 on.
    const rc_case cases[] = {
        {0, 4000000, 0, 0, 4000000, {14, 17, 21, 15}, 51, 0, 5},
        {1, 4000000, 3000000, 2500000, 2500000, {23, 23, 23, 23}, 51, 0, 0},
        {2, 4000000, 0, 0, 4000000, {1, 1, 1, 1}, 26, 6, 5},
        {3, 0, 3000000, 2500000, 2500000, {23, 23, 23, 23}, 23, 6, 0},
    };
    preview();
    prepare_format(0, IAV_STREAM_TYPE_H264, 1920, 1080, 0);
    // The format does not change between the rows, so this pass runs once and the loop repeats
    // only the codec pass.
    ASSERT_EQ(config_encode_format(), 0);
    for (const rc_case &c : cases) {
        // Takes what the simulator holds and spoils it before each row. No row expects a QP of 30
        // or 40, so a matching limit proves that the pass wrote it and that nothing leaked over
        // from the row before.
        iav_stream_cfg held = iavsim_stream_item(0, IAV_ITEM_H264_RATE_CONTROL);
        iav_stream_rate_control &r = held.arg.rc;
        r.qp_min_on_I = r.qp_min_on_P = r.qp_min_on_B = r.qp_min_on_Q = 30;
        r.qp_max_on_I = r.qp_max_on_P = r.qp_max_on_B = r.qp_max_on_Q = 40;
        r.max_i_size_KB = 77; // not ours: kept
        iavsim_put_stream_item(0, IAV_ITEM_H264_RATE_CONTROL, held);
        prepare_h26x(0, 30, c.mode, c.cbr);
        encode_codec_settings[0].h26x.vbr_bitrate = krv_opt2{{c.vbr_qp_input, c.vbr_average}, 1};
        // Stable mode is asked for in every row, also in modes 1 and 3, where the expected result
        // is 0.
        encode_codec_settings[0].h26x.cbr_stable_mode = krv_opt{5, 1};
        ASSERT_EQ(config_encode_streams(), 0) << c.mode;
        iav_stream_rate_control rc = iavsim_stream_item(0, IAV_ITEM_H264_RATE_CONTROL).arg.rc;
        EXPECT_EQ(rc.average_bitrate, c.want_average) << c.mode;
        // The same in all four modes: the mode shows in the average, the QP limits and the skip
        // flag, not in this field.
        EXPECT_EQ(rc.vbr_setting, 4);
        EXPECT_EQ(rc.qp_min_on_I, c.want_min[0]) << c.mode;
        EXPECT_EQ(rc.qp_min_on_P, c.want_min[1]) << c.mode;
        EXPECT_EQ(rc.qp_min_on_B, c.want_min[2]) << c.mode;
        EXPECT_EQ(rc.qp_min_on_Q, c.want_min[3]) << c.mode;
        EXPECT_EQ(rc.qp_max_on_I, c.want_max) << c.mode;
        EXPECT_EQ(rc.qp_max_on_Q, c.want_max) << c.mode;
        EXPECT_EQ(rc.skip_flag, c.want_skip) << c.mode;
        // The stable mode is a bit field inside word32, so it is masked out and shifted down
        // before the comparison with 5 or 0.
        EXPECT_EQ((rc.word32 & IAV_RC_CBR_STABLE_MASK) >> IAV_RC_CBR_STABLE_SHIFT, c.want_stable) << c.mode;
        EXPECT_EQ(rc.max_i_size_KB, 77u) << c.mode;
    }
    // The loop ended with mode 3. Raising only the value to 4 goes one past the last mode in the
    // table, and the pass must refuse it.
    encode_codec_settings[0].h26x.rc_mode.value = 4;
    CaptureStdout();
    EXPECT_EQ(config_encode_streams(), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Unknown rate control mode [4] !"));
}

// The lookup goes by bit rate row and pixel count column, so the cases sit on the borders. 1920 *
// 1080 is 2073600 pixels and belongs to column 0, while 2073599 already falls in column 1. Inputs
// outside the table still return a QP, 13 and 19 here, along with a message.
TEST_F(EncodeCfg, TargetQpTable)
{
    // A null message means that the lookup must print nothing.
    struct qp_case {
        int codec;
        uint32_t bitrate, pixels;
        int want;
        const char *message;
    } cases[] = {
        {1, 4000000, 1920 * 1080, 22, nullptr},              // row 7, column 0
        {1, 256000, 3840 * 2160, 30, nullptr},               // above 1080p: column 0
        {1, 256001, 1280 * 1024, 26, nullptr},               // row 1, column 1
        {1, 8000000, 2073599, 18, nullptr},                  // just below 1080p: column 1
        {3, 1000000, 640 * 480, 21, nullptr},                // H.265 row 3, column 8
        {1, 30000000, 1920 * 1080, 13, "Invalid bitrate: 30000000"},
        {3, 256000, 100, 19, "Invalid resolution: 100"},
    };
    for (const qp_case &c : cases) {
        // The output is captured for each case on its own, so a message cannot be credited to a
        // neighbouring case.
        CaptureStdout();
        EXPECT_EQ(h26x_calc_target_qp(c.codec, c.bitrate, c.pixels), c.want) << c.bitrate << " " << c.pixels;
        std::string out = GetCapturedStdout();
        if (c.message)
            EXPECT_THAT(out, HasSubstr(c.message));
        else
            EXPECT_EQ(out, "");
    }
}

// Every optional setting of an H.265 stream, in the order of the items it writes.
TEST_F(EncodeCfg, OptionalH265ItemsInOrder)
{
    preview();
    prepare_format(0, IAV_STREAM_TYPE_H265, 1920, 1080, 0);
    ASSERT_EQ(config_encode_format(), 0);
    h26x_codec_settings_t &h = encode_codec_settings[0].h26x;
    h.fast_seek_intvl = krv_opt{4, 1};
    h.dummy_latency = krv_opt{2, 1};
    h.abs_br_flag = krv_opt{1, 1};
    h.md_category_lut.set = 1;
    h.md_category_lut.entry[7] = 9;
    h.sar = krv_opt2{{4, 3}, 1};
    // This setting does not apply to H.265. The pass prints a note about it and still returns 0.
    h.zmv_enable = krv_opt{1, 1};
    h.chroma_format = krv_opt{1, 1};
    h.one_frm_qp_offset = krv_opt{-2, 1};
    h.frame_drop = krv_opt2{{1, 3}, 1};
    // This value shows up twice in the driver: in value16[2] of the codec configuration and in
    // item 0x3004 at the same index.
    h.value16[2] = krv_opt{700, 1};
    h.pskip = h26x_pskip_t{1, 5, 1, 1};
    h.skip_strength = krv_opt{3, 1};
    h.cu_split[2] = krv_opt{7, 1};
    h.aqp_type = krv_opt{2, 1};
    // No prepare_h26x call is made here, so the test itself puts stream 0 into the codec pass.
    encode_config_mask = 1;
    iavsim_journal_clear();
    CaptureStdout();
    ASSERT_EQ(config_encode_streams(), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("ZMV threshold only works for H.264."));
    // The order of the requests is part of the check. Items 0x300f and 0x3009 are read before they
    // are written, 0x3001 is only read, and the others are written straight away.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0", "IAV_IOC_GET_H265_CONFIG stream=0",
                                       "IAV_IOC_SET_H265_CONFIG stream=0",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x300f",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x300f",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x4",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x3009",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3009",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x300b",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x3001",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x300d",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3013",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3008",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3004",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x300c",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3010",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x3011"));
    iav_h26x_cfg c = iavsim_h26x_config(0, IAV_STREAM_TYPE_H265);
    EXPECT_EQ(c.chroma_format, 1);
    EXPECT_EQ((c.word32 >> 10) & 3, 2u);        // aqp type
    EXPECT_EQ((c.word12 >> 16) & 0xFF, 0xFEu); // one_frm_qp_offset -2
    EXPECT_EQ(c.value16[2], 700);
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_H265_MD_CATEGORY_LUT).arg.raw[7], 9);
    // The P-skip settings are packed into one word: ones in bits 0 and 1 and the 5 from bit 16 up,
    // which makes 0x50003.
    EXPECT_EQ(iavsim_stream_item(0, 0x300C).arg.words[0], 1u | 2u | (5u << 16));
    EXPECT_EQ(iavsim_stream_item(0, 0x3008).arg.words[0], 1u | (3u << 16));
    // The 7 given at index 2 arrives shifted left by two places, as 28.
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_H265_CU_SPLIT).arg.words[0], 7u << 2);
    EXPECT_EQ(iavsim_stream_item(0, 0x300D).arg.sar.sar_width, 4);
    EXPECT_EQ(iavsim_stream_item(0, 0x3004).arg.qp_values.value[2], 700);
}

TEST_F(EncodeCfg, SettingsTheCodecRefusesWriteNothing)
{
    preview();
    prepare_format(0, IAV_STREAM_TYPE_H264, 1920, 1080, 0);
    prepare_format(1, IAV_STREAM_TYPE_H265, 1920, 1080, 0);
    ASSERT_EQ(config_encode_format(), 0);
    // The codec step is called directly below and takes the format as an argument, so the driver's
    // format item is not what selects the codec here. Only the type is filled in.
    iav_stream_format h264{}, h265{};
    h264.type = IAV_STREAM_TYPE_H264;
    h265.type = IAV_STREAM_TYPE_H265;
    // One refused setting: the stream and format to call with, a function that makes the setting,
    // and the message expected. The lambdas capture nothing, which is what lets them convert to a
    // plain function pointer.
    struct refusal {
        int stream;
        const iav_stream_format *format;
        void (*set)(h26x_codec_settings_t &);
        const char *message;
    } cases[] = {
        {0, &h264, [](h26x_codec_settings_t &h) { h.aqp_type = krv_opt{1, 1}; }, "The aqp type can only be set for HEVC!"},
        {1, &h265, [](h26x_codec_settings_t &h) { h.nal_ref_idc_type = krv_opt{1, 1}; },
         "The nal_ref_idc type can only be set for AVC and simple gop!"},
        {0, &h264,
         [](h26x_codec_settings_t &h) {
             // H.264 alone is not enough for this setting. With GOP model 2 it is refused with the
             // same message as on H.265.
             h.nal_ref_idc_type = krv_opt{1, 1};
             h.gop_model = krv_opt{2, 1};
         },
         "The nal_ref_idc type can only be set for AVC and simple gop!"},
        {0, &h264, [](h26x_codec_settings_t &h) { h.md_category_lut.set = 1; },
         "MD category type mapping can only be set for HEVC!"},
    };
    for (const refusal &r : cases) {
        // Starts each case from empty settings. Otherwise the setting refused in the previous case
        // would still be there and could cause the failure.
        encode_settings_reset();
        r.set(encode_codec_settings[r.stream].h26x);
        iavsim_journal_clear();
        CaptureStdout();
        EXPECT_EQ(config_h26x_encode(r.stream, r.format), -1) << r.message;
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(r.message));
        // Marks the MD category case, which is held only to the weaker rule that no rate control
        // is written. The other cases must also leave the codec configuration unwritten.
        bool lut = std::string(r.message).find("MD") != std::string::npos;
        for (const std::string &t : journal()) {
            EXPECT_THAT(t, ::testing::Not(HasSubstr("item=0x1001"))) << r.message; // the rate control
            if (!lut) { // refused before the configuration is written
                EXPECT_THAT(t, ::testing::Not(HasSubstr("IAV_IOC_SET_H26"))) << r.message;
            }
        }
    }
    // The H.264 ones that only report.
    encode_settings_reset();
    encode_codec_settings[0].h26x.cu_split[0] = krv_opt{1, 1};
    encode_codec_settings[0].h26x.skip_strength = krv_opt{1, 1};
    CaptureStdout();
    // Both messages come from one call that returns 0, so neither setting stops the configuration
    // of the H.264 stream.
    EXPECT_EQ(config_h26x_encode(0, &h264), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Skip strength only works for HEVC."));
    EXPECT_THAT(out, HasSubstr("Failed to configure CU split for stream 0, only support CU split cfg for HEVC stream!"));
}

TEST_F(EncodeCfg, ProfileCheckAndManualPts)
{
    // Profiles 1 and 2 are accepted, so 2 tests the upper end of the range and 3 the first value
    // beyond it.
    encode_codec_settings[0].h26x.profile = krv_opt{2, 1};
    EXPECT_EQ(check_stream_profile(0), 0);
    encode_codec_settings[0].h26x.profile = krv_opt{3, 1};
    CaptureStdout();
    EXPECT_EQ(check_stream_profile(0), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Invalid profile [3] of stream [0], not in the range of [1~2]."));

    // The manual PTS flag is refused while the stream encodes. After the abort the same call
    // succeeds without setting manual_arm_pts again, because the refusal leaves the setting in
    // place.
    configure_and_start(0, IAV_STREAM_TYPE_H264);
    manual_arm_pts[0] = 1;
    CaptureStdout();
    EXPECT_EQ(set_manual_arm_pts(0), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Please stop the stream 0 before config the manual arm pts."));
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_ABORT_ENCODE, 1ul), 0);
    ASSERT_EQ(set_manual_arm_pts(0), 0);
    // The flag is bit 3 of the item's last word, so the word reads 8.
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_MANUAL_PTS).arg.words[IAV_STREAM_CFG_LAST_WORD], 1u << 3);
}

} // namespace
