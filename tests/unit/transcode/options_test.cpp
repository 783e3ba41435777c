// zindrel's command line: the option checks, the messages and the records they fill.
#include "zindrel_options.h"
#include "zindrel_params.h"
#include "zindrel_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses the arguments (after the program name) from a fresh state; the result and what
// was printed.
int parse(std::vector<std::string> args, std::string *out = nullptr)
{
    // The argument lists in these tests leave the program name out, so it is put in front here.
    // The count passed on includes it: {"-S"} is parsed with a count of 2.
    args.insert(args.begin(), "zindrel");
    // The pointers refer to the strings held in args, which is this function's own copy. They are
    // taken after the insert because inserting can move the strings, so args must not change from
    // here until the parser returns.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // A null entry closes the array as it does for main. The count below comes from args, not
    // argv, so the entry is not counted as an argument.
    argv.push_back(nullptr);
    // The parser fills global records and masks. Without this reset, a bit set by one call would
    // still show in the checks after the next.
    zindrel_reset_state();
    testing::internal::CaptureStdout();
    int r = parse_options((int)args.size(), argv.data());
    // Moves text still in stdio's buffer into the redirected output, so the captured string is
    // complete.
    fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    // The string is replaced, not extended, so a test can reuse one variable and see just the
    // latest call's output. With no string given, the text is captured and dropped.
    if (out)
        *out = text;
    return r;
}

// One refused command line, without the program name, and the complete output it must give. The
// text is compared whole, so an extra line fails the case too.
struct refused_case {
    std::vector<std::string> args;
    std::string message;
};

TEST(ZindrelOptions, RefusedOptionsPrintTheirLineAndStop)
{
    // Most rows start with "-S 0" because a stream option needs a chosen stream: "--idr 30" on its
    // own reports stream -1. Many values sit just past a limit, such as 0 and 101 for a quality of
    // 1~100. The range rows give a pair without its separator or with the wrong one: "~" for
    // limits, "/" for the luma offset.
    const refused_case cases[] = {
        {{"--idr", "30"}, "stream id wrong -1 \n"},
        {{"-S", "13"}, "stream id wrong 13 \n"},
        {{"--stream", "-1"}, "stream id wrong -1 \n"},
        {{"-S", "0", "--qp-limit-i", "10-40"}, "range should be like a~b \n"},
        {{"-S", "0", "--vbr-bitrate", "1000000"}, "range should be like a~b \n"},
        {{"-S", "0", "--luma-offset", "3~4"}, "range should be like a/b \n"},
        {{"-S", "0", "--log2-num-ltrp-per-gop", "0"}, "Invalid param for max num ltrs per gop [1~8].\n"},
        {{"-S", "0", "-q", "0"}, "quality of mjpeg should be 1~100, 100 is best quality\n"},
        {{"-S", "0", "--quality", "101"}, "quality of mjpeg should be 1~100, 100 is best quality\n"},
        {{"-S", "0", "--svc-extension-enable", "2"}, "Invalid svc extension enable flag 2, must be in the range of [0|1].\n"},
        {{"-S", "0", "--wp-mode", "4"}, "Invalid param [4] for wp mode, range [0~3].\n"},
        {{"-S", "0", "--cbr-stable-br-adjust", "11"}, "Invalid param for cbr stable br adjust, range [0~10].\n"},
        {{"-S", "0", "--deblocking-alpha", "-7"}, "Invalid param for alpha, range [-6~6].\n"},
        {{"-S", "0", "--deblocking-beta", "7"}, "Invalid param for beta, range [-6~6].\n"},
        {{"-S", "2", "--profile", "3"}, "Invalid profile [3] of stream [2], not in the range of [1~2].\n"},
        {{"-S", "0", "--zmv-threshold-qp-offset", "52"},
         "Invalid param for ZMV threshold QP offset, it should be in the range -51~51.\n"},
        {{"-S", "0", "--abs-br", "2"}, "Invalid value [2], must be in [0|1].\n"},
        {{"-S", "0", "--slice-num", "0"}, "Invalid value [0], must be [1~255].\n"},
        {{"-S", "0", "--slices-per-info", "256"}, "Invalid value [256], must be [0~255].\n"},
        {{"-S", "0", "--stream-type-ltrs", "3"}, "Invalid param for type ltrs [1~2].\n"},
        {{"-S", "0", "--aqp-type", "3"}, "Invalid param for aqp type [0~2].\n"},
        {{"-S", "0", "--chroma-qp-offset", "-13"}, "Invalid param for chroma qp offset [-12~12].\n"},
        {{"-S", "0", "--jpeg-slice", "17"}, "Invalid MJPEG slice num 17, must be in the range of [0~16].\n"},
        {{"-S", "0", "--max-gop-M", "4"}, "Invalid param for max gop M [0~3].\n"},
        {{"-S", "0", "--max-num-ltrs-minus-1", "2"}, "Invalid param for max num minus 1 ltrs [0~1].\n"},
        {{"--no-such-option"}, "unknown option found: 63\nparameter input error...exit\n"},
        {{"-S"}, "unknown option found: 63\nparameter input error...exit\n"},
        // Parsing stops at the first refused option: the later ones are not looked at.
        {{"-S", "0", "-q", "0", "-S", "13", "--bogus"}, "quality of mjpeg should be 1~100, 100 is best quality\n"},
    };
    for (const refused_case &c : cases) {
        std::string out;
        EXPECT_EQ(parse(c.args, &out), -1) << c.args.back();
        EXPECT_EQ(out, c.message) << c.args.back();
    }
}

// Checks that a format option accepts either a known name, which prints the size it stands for, or
// a plain WIDTHxHEIGHT. The codec comes from the option, not from the size: -h gives 1, -m gives 2
// and -H gives 3.
TEST(ZindrelOptions, StreamFormatsFromNamesAndSizes)
{
    std::string out;
    ASSERT_EQ(parse({"-S", "0", "--h265", "1080p", "-S", "1", "-m", "1366x768", "-S", "2", "-h", "qvga"}, &out), 0);
    EXPECT_EQ(out, "1080p resolution is 1920x1080\nresolution 1366x768\nqvga resolution is 320x240\n");
    // Each stream with a format sets the bit of its own number: streams 0, 1 and 2 give 1 + 2 + 4
    // = 7.
    EXPECT_EQ(format_mask, 0x7u);
    EXPECT_EQ(g_format_opts[0].codec, 3u);
    EXPECT_EQ(g_format_opts[0].width, 1920u);
    EXPECT_EQ(g_format_opts[0].height, 1080u);
    EXPECT_EQ(g_format_opts[1].codec, 2u);
    EXPECT_EQ(g_format_opts[1].width, 1366u);
    EXPECT_EQ(g_format_opts[2].codec, 1u);
    EXPECT_EQ(encode_mask, 0u);
    // A later format replaces codec and size.
    ASSERT_EQ(parse({"-S", "0", "-h", "720p", "-H", "vga"}), 0);
    EXPECT_EQ(g_format_opts[0].codec, 3u);
    EXPECT_EQ(g_format_opts[0].width, 640u);
    // Neither a name nor a size is refused rather than left undefined.
    EXPECT_EQ(parse({"-S", "0", "-h", "big"}, &out), -1);
    // Choosing a stream with -S sets no bit by itself, and the refused format must not set one
    // either.
    EXPECT_EQ(format_mask, 0u);
    EXPECT_EQ(parse({"-S", "0", "-h", "0x480"}), -1);
}

// Covers settings of the whole run, which need no -S before them.
TEST(ZindrelOptions, RunSettings)
{
    std::string out;
    // Several values are not stored as typed: file type 7 acts as h265, buffer type 3 becomes 1,
    // and the size is read as hexadecimal even without the 0x prefix.
    ASSERT_EQ(parse({"-f", "clip.h264", "--input-file-type", "7", "-F", "100", "--buffer-type", "3", "-a",
                     "0xe0000000", "-s", "1f000000", "--debuglog"},
                    &out),
              0);
    EXPECT_EQ(out, "decoder type is h265.\nbuf addr e0000000\nbuf size 1f000000\ndebuglog, enable debug log.\n");
    EXPECT_STREQ(g_params.input_file, "clip.h264");
    EXPECT_EQ(g_params.input_file_given, 1);
    EXPECT_EQ(g_params.decoder_type, 4);
    EXPECT_EQ(g_params.decode_mode[28], 4);
    EXPECT_EQ(g_params.encode_fps, 100u);
    EXPECT_EQ(g_params.buffer_type, 1);
    EXPECT_EQ(g_params.buffer_addr, 0xe0000000ull);
    EXPECT_EQ(g_params.buffer_size, 0x1f000000u);
    EXPECT_EQ(g_params.debug_log, 1);
    // No argument above names these three, so they must hold the values a run starts with. In
    // particular, -F 100 changes encode_fps and leaves frame_rate_den at 300.
    EXPECT_EQ(g_params.frame_rate_den, 300u);
    EXPECT_EQ(g_params.gop_m, 1);
    EXPECT_EQ(g_params.gop_n, 30);
    ASSERT_EQ(parse({"--input-file-type", "0"}, &out), 0);
    EXPECT_EQ(out, "decoder type is h264.\n");
    EXPECT_EQ(g_params.decoder_type, 3);
    // A long file name is cut to what the record holds, never written past it.
    std::string name(700, 'x');
    ASSERT_EQ(parse({"-f", name}), 0);
    // One byte of the record is kept for the terminating null, and building a string from the
    // record depends on that byte being there.
    EXPECT_EQ(std::string(g_params.input_file), name.substr(0, ZINDREL_INPUT_FILE_SIZE - 1));
}

// Checks which mask an option marks: encoder settings set the stream's bit in encode_mask, QP
// settings set it in qp_mask, and some options are stored without marking either.
TEST(ZindrelOptions, EncoderKnobsAndMasks)
{
    ASSERT_EQ(parse({"-S", "1", "-M", "3", "-N", "60", "--idr", "2", "--bc", "abr", "--N-update-mode", "5",
                     "--vbr-bitrate", "1000000~4000000", "--deblocking-enable", "9", "--quality", "100"}),
              0);
    // This is a reference into the global records, not a copy. The next parse resets them, so
    // every check through e has to come before it.
    const stream_encode_opts_t &e = g_encode_opts[1];
    EXPECT_EQ(encode_mask, 0x2u);
    EXPECT_EQ(qp_mask, 0u);
    EXPECT_EQ(e.gop_m, 3);
    EXPECT_EQ(e.gop_n, 60);
    EXPECT_EQ(e.idr_interval, 2);
    EXPECT_EQ(e.rc_mode, -1); // accepted here, refused by the encoder set-up
    // The mode alone cannot show that an unknown name was typed, since it is -1. This flag records
    // that the option was present.
    EXPECT_EQ(e.rc_mode_given, 1u);
    // Switches are reduced to 0 or 1: the 5 given here and the 9 given for deblocking are both
    // stored as 1.
    EXPECT_EQ(e.n_update_mode, 1);
    EXPECT_EQ(e.vbr_min_bitrate, 1000000);
    EXPECT_EQ(e.vbr_max_bitrate, 4000000);
    EXPECT_EQ(e.deblocking_enable, 1);
    EXPECT_EQ(e.mjpeg_quality, 100);
    EXPECT_EQ(e.bitrate_given, 0u);

    ASSERT_EQ(parse({"-S", "2", "--qp-limit-i", "20~40", "--qp-limit-q", "22~45", "--max-i-size-KB", "8192",
                     "--log-q-num-minus-1", "3"}),
              0);
    EXPECT_EQ(qp_mask, 0x4u);
    EXPECT_EQ(encode_mask, 0u);
    EXPECT_EQ(g_qp_opts[2].qp_min[QP_FRAME_I], 20);
    EXPECT_EQ(g_qp_opts[2].qp_max[QP_FRAME_I], 40);
    EXPECT_EQ(g_qp_opts[2].qp_given[QP_FRAME_I], 1);
    EXPECT_EQ(g_qp_opts[2].qp_min[QP_FRAME_Q], 22);
    EXPECT_EQ(g_qp_opts[2].qp_given[QP_FRAME_P], 0);
    EXPECT_EQ(g_qp_opts[2].max_i_size_KB, 8192);
    EXPECT_EQ(g_qp_opts[2].log_q_num_minus_1, 3);

    // Weighted prediction and the other kept-only options change no mask.
    ASSERT_EQ(parse({"-S", "0", "--luma-weight", "3/4", "--wp-en", "5", "--intra-mb-rows", "9", "--max-gop-M", "2"}),
              0);
    // The masks are joined with OR, so the result is 0 only when all three are 0.
    EXPECT_EQ(encode_mask | qp_mask | format_mask, 0u);
    EXPECT_EQ(g_wp_opts[0].luma_weight[0], 3);
    EXPECT_EQ(g_wp_opts[0].luma_weight[1], 4);
    EXPECT_EQ(g_wp_opts[0].wp_enable, 1);
    EXPECT_EQ(g_max_gop_m[0].value, 2);
}

TEST(ZindrelOptions, ParseRange)
{
    int a = 0, b = 0;
    // Keeps whatever the calls print out of the test's own output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_range("-128/127", '/', &a, &b), 0);
    EXPECT_EQ(a, -128);
    EXPECT_EQ(b, 127);
    EXPECT_EQ(parse_range("5~x", '~', &a, &b), 0); // text that is not a number reads as 0
    // b still held 127 from the first call, so reading 0 shows that it was really written.
    EXPECT_EQ(b, 0);
    // A side that does not fit its 16-byte copy is refused, not cut or overrun.
    EXPECT_EQ(parse_range("1234567890123456~1", '~', &a, &b), -1);
    EXPECT_EQ(parse_range("1~1234567890123456", '~', &a, &b), -1);
    // Fifteen characters and the terminating null fill the 16 bytes exactly, making this the
    // longest side accepted. The number is too large for an int, so just the return value is
    // checked.
    EXPECT_EQ(parse_range("123456789012345~1", '~', &a, &b), 0);
    // Google Test allows one stdout capture at a time, so this one has to end before another test
    // starts its own.
    testing::internal::GetCapturedStdout();
}

TEST(ZindrelOptions, UsageText)
{
    // A path unlike the real program name, so that the later search for it can prove the usage
    // text does not print argv[0].
    char prog[] = "/some/where/else";
    char *argv[] = {prog, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zindrel_main(1, argv), 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // "begins with" check.
    EXPECT_EQ(out.rfind("zindrel usage:\n", 0), 0u);
    EXPECT_NE(out.find("\n-f --file\t"), std::string::npos);
    EXPECT_NE(out.find("\n   --input-file-type [0|1]\t\t\t specify input file type 0:h264 1:h265\n"), std::string::npos);
    EXPECT_NE(out.find("\n   --debuglog\t"), std::string::npos);
    EXPECT_NE(out.find("\n-S --stream [0~12]\t"), std::string::npos);
    EXPECT_NE(out.find("\n   --profile [1|2]\t\tH264 profile level, 1 is main, 2 is high, default is 1\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nExamples:\n  1. 1080p h264->h265\n     #init.sh --yuv1080p30\n     #test_aaa_service -a &\n"
                       "     #zindrel -f 1920x1080.h264 -S 0 -H 1920x1080 --input-file-type 0 --buffer-addr 0xe0000000 "
                       "--buffer-size 0x1f000000 -F 100\n"),
              std::string::npos);
    EXPECT_NE(out.find("  5. Output with multi stream\n"), std::string::npos);
    EXPECT_EQ(out.find("/some/where"), std::string::npos);
    // 65 option lines.
    std::istringstream in(out);
    std::string line;
    int options = 0;
    // An option line has one of two shapes: "-f --file", with a short letter, or three spaces and
    // a long name. The size test comes first so the indexed characters exist. The example lines
    // start with other spacing and are not counted, even where they contain options.
    while (std::getline(in, line))
        if ((line.size() > 5 && line[0] == '-' && line[2] == ' ' && line.compare(3, 2, "--") == 0) ||
            line.compare(0, 5, "   --") == 0)
            options++;
    EXPECT_EQ(options, 65);
}

} // namespace
