/*
 * Exercises the readers of video.conf and the write-back of the main stream. The full read fills
 * the working fields, the comparison read fills separate copies ending in _cur, a third returns
 * just the output mode, and a fourth refreshes only values that can change live. They share the
 * remembered key texts, so what one reader saw can decide what another yields for a missing key.
 * Loops over many files therefore call parse_config_reset() before each one. Results are checked
 * in the global record, the log and, for the two paths that write, the file itself.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "video/krv_video.h"

#include <gmock/gmock.h>

#include <functional>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

media_config_t &C = g_media_config;
const char kVideo[] = "/data/video.conf";

class VideoConf : public ConfTest
{
};

// Every key is present and accepted, so no default takes part in the result. The sizes are stored
// as codes, 22 for PIC_UHD4K and 7 for PIC_VGA, and the codecs as 265 and 1002.
TEST_F(VideoConf, FullFileSetsEveryField)
{
    write(kVideo, "hdmi_sdi = \"2\"\nvinorm = \"IMG_4K_60\"\nndi_mode = \"off\"\nprotocol_1 = \"H265\"\n"
                  "protocol_2 = \"MJPEG\"\nprofile = \"svc-t\"\nsize_1 = \"PIC_UHD4K\"\nbps_1 = \"20000\"\n"
                  "fps_1 = \"60\"\ngop_1 = \"120\"\nrcmode_1 = \"VBR\"\nimagegrade_1 = \"3\"\nqfactor_1 = \"70\"\n"
                  "slice_en_1 = \"1\"\nslice_mode_1 = \"1\"\nslice_size1 = \"4096\"\nsize_2 = \"PIC_VGA\"\n"
                  "bps_2 = \"512\"\nfps_2 = \"25\"\ngop_2 = \"50\"\nrcmode_2 = \"VBR\"\nimagegrade_2 = \"6\"\n"
                  "slice_en_2 = \"1\"\nslice_mode_2 = \"1\"\nslice_size2 = \"100\"\nqfactor_2 = \"99\"\n");
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_show_flag, 2);
    EXPECT_EQ(C.gConfig_hdmi_sdi, 2);
    EXPECT_EQ(get_video_format_for_stm32(), 19);
    EXPECT_EQ(C.gConfig_enType[0], 265);
    EXPECT_EQ(C.gConfig_enType[1], 1002);
    EXPECT_EQ(C.gConfig_profile, 1); // svc-t: the encoder takes main and high profile only
    // Each row holds the value for the main stream and then for the second. The rows must stay in
    // the same order as the pointers in got: the first pairs with gConfig_size, the last with
    // gConfig_SliceSize.
    const int32_t want[][2] = {{22, 7}, {20000, 512}, {60, 25}, {120, 50}, {1, 1},
                               {3, 6},  {70, 99},     {1, 1},   {1, 1},    {4096, 100}};
    const int32_t *got[] = {C.gConfig_size,      C.gConfig_bitRate,      C.gConfig_frameRate, C.gConfig_frameInterval,
                            C.gConfig_rcMode,    C.gConfig_imageQuality, C.gConfig_Qfactor,   C.gConfig_SplitEnable,
                            C.gConfig_SplitMode, C.gConfig_SliceSize};
    // The count comes from got, so a pointer added there without a row in want would read past the
    // end of want.
    for (size_t i = 0; i < std::size(got); i++) {
        EXPECT_EQ(got[i][0], want[i][0]) << "row " << i;
        EXPECT_EQ(got[i][1], want[i][1]) << "row " << i;
    }
    EXPECT_THAT(syslog(), HasSubstr("gConfig_bitRate[0]:20000"));
    EXPECT_THAT(syslog(), HasSubstr("parse config end ok."));
}

// A value no writer stores (shell text in a size or codec) is the key's default: the main
// stream comes up 1920x1080 H.264, and the file and key are logged once however often the
// file is read.
TEST_F(VideoConf, ValueOutsideItsFormTakesTheDefaultAndIsLoggedOnce)
{
    write(kVideo, "protocol_1 = \"$(reboot)\"\nsize_1 = \"$(reboot)\"\nrcmode_1 = \"<b>\"\nsize_2 = \"PIC_VGA\"\n");
    // These differ from the defaults, so the checks prove that a refused text actively sets 17, 96
    // and 0.
    C.gConfig_size[0] = 22;
    C.gConfig_enType[0] = 265;
    C.gConfig_rcMode[0] = 1;
    // Two rounds of two readers make four reads of the same bad file, yet one log line per key is
    // allowed.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(parse_video_config(kVideo), 0);
        ASSERT_EQ(parse_video_cur_parse(kVideo), 0);
    }
    EXPECT_EQ(C.gConfig_size[0], 17);
    EXPECT_EQ(C.gConfig_size_cur[0], 17);
    EXPECT_EQ(C.gConfig_enType[0], 96);
    EXPECT_EQ(C.gConfig_rcMode[0], 0);
    EXPECT_EQ(C.gConfig_size[1], 7); // the other keys count
    std::string log = syslog();
    for (const char *key : {"protocol_1", "size_1", "rcmode_1"}) {
        std::string line = std::string("/data/video.conf: ") + key + " holds a value outside its form";
        size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << key;
        // Searches again just behind the first hit. If there was none, npos + 1 wraps to 0 and the
        // search simply repeats without finding anything.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << key << " logged twice";
    }
    // The message names the file and the key but must not repeat the refused text.
    EXPECT_THAT(log, Not(HasSubstr("reboot")));
}

TEST_F(VideoConf, MissingFileKeepsBuiltInValues)
{
    // The four readers have the same signature, so the braced list becomes a list of function
    // pointers. All of them must return -1 for a missing file.
    for (auto reader : {parse_video_config, parse_video_cur_parse, parse_video_sdi_hdmi, parse_video_real_config})
        EXPECT_EQ(reader(kVideo), -1);
    EXPECT_EQ(C.gConfig_bitRate[0], 8000);
    EXPECT_EQ(C.gConfig_bitRate[1], 1000);
    EXPECT_EQ(C.gConfig_size[1], 32);
    EXPECT_EQ(C.gConfig_enType[0], 96);
    EXPECT_EQ(C.gConfig_show_flag, 1);
    EXPECT_THAT(syslog(), HasSubstr("config_path:/data/video.conf"));
    EXPECT_THAT(syslog(), HasSubstr("cfg_parse error!"));
}

// Compare with the test above: the main bit rate is 4096 here against a built-in 8000, and the
// second stream's size is 4 against 32. A key that is missing and a file that is missing lead to
// different pictures.
TEST_F(VideoConf, EmptyFileGivesMissingKeyValues)
{
    write(kVideo, "");
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_bitRate[0], 4096);
    EXPECT_EQ(C.gConfig_bitRate[1], 1024);
    EXPECT_EQ(C.gConfig_size[0], 17);
    EXPECT_EQ(C.gConfig_size[1], 4);
    EXPECT_EQ(C.gConfig_imageQuality[0], 1);
    EXPECT_EQ(C.gConfig_SliceSize[0], 68);
    EXPECT_EQ(C.gConfig_SliceSize[1], 15);
    EXPECT_EQ(C.gConfig_SplitMode[1], 1);
    EXPECT_EQ(C.gConfig_hdmi_sdi, 1);
    EXPECT_EQ(get_video_format_for_stm32(), 6);
    EXPECT_THAT(syslog(), HasSubstr("video_bps_1_str is NULL! set default 4096"));
}

// One key line against the built-in record: the field that results.
struct video_case {
    // May hold several lines joined by a newline, as the row with bps_1 given twice does; the loop
    // adds the last newline.
    const char *line;
    // Called after the read, so it sees the result and not the state in which the table was built.
    std::function<int32_t()> field;
    int32_t want;
};

// A number outside its range leaves the built-in value, not the missing-key one: bps_1 = 14 gives
// 8000, not 4096. Both ends of a range are accepted, 15 and 204800 for the bit rate. Digits
// followed by letters count up to the letters, so "25abc" is 25. The second stream refuses sizes
// the first accepts, such as PIC_960_540. When a key appears twice the last line wins, and
// slice_size2 takes even -7.
TEST_F(VideoConf, ValuesAreCheckedKeyByKey)
{
    const video_case cases[] = {
        {"bps_1 = \"14\"", [] { return C.gConfig_bitRate[0]; }, 8000},
        {"bps_1 = \"15\"", [] { return C.gConfig_bitRate[0]; }, 15},
        {"bps_1 = \"204800\"", [] { return C.gConfig_bitRate[0]; }, 204800},
        {"bps_1 = \"204801\"", [] { return C.gConfig_bitRate[0]; }, 8000},
        {"bps_2 = \"99999999999\"", [] { return C.gConfig_bitRate[1]; }, 1000},
        {"fps_1 = \"0\"", [] { return C.gConfig_frameRate[0]; }, 30},
        {"fps_1 = \"61\"", [] { return C.gConfig_frameRate[0]; }, 30},
        {"fps_1 = \"25abc\"", [] { return C.gConfig_frameRate[0]; }, 25},
        {"gop_2 = \"1200\"", [] { return C.gConfig_frameInterval[1]; }, 1200},
        {"gop_2 = \"1201\"", [] { return C.gConfig_frameInterval[1]; }, 30},
        {"size_1 = \"PIC_960_540\"", [] { return C.gConfig_size[0]; }, 30},
        {"size_1 = \"PIC_NONE\"", [] { return C.gConfig_size[0]; }, 17},
        {"size_2 = \"PIC_UHD4K\"", [] { return C.gConfig_size[1]; }, 32},
        {"size_2 = \"PIC_960_540\"", [] { return C.gConfig_size[1]; }, 32},
        {"size_2 = \"PIC_480_320\"", [] { return C.gConfig_size[1]; }, 36},
        {"protocol_1 = \"H265\"", [] { return C.gConfig_enType[0]; }, 265},
        {"protocol_1 = H265x", [] { return C.gConfig_enType[0]; }, 265},
        {"protocol_2 = \"h264\"", [] { return C.gConfig_enType[1]; }, 1002},
        {"rcmode_1 = \"VBR\"", [] { return C.gConfig_rcMode[0]; }, 1},
        {"rcmode_2 = \"ABR\"", [] { return C.gConfig_rcMode[1]; }, 0},
        {"imagegrade_1 = \"7\"", [] { return C.gConfig_imageQuality[0]; }, 0},
        {"qfactor_2 = \"100\"", [] { return C.gConfig_Qfactor[1]; }, 80},
        {"slice_en_1 = \"2\"", [] { return C.gConfig_SplitEnable[0]; }, 0},
        {"slice_mode_1 = \"5\"", [] { return C.gConfig_SplitMode[0]; }, 0},
        {"slice_size2 = \"-7\"", [] { return C.gConfig_SliceSize[1]; }, -7},
        {"hdmi_sdi = \"0\"", [] { return C.gConfig_show_flag; }, 0},
        {"bps_1 = \"100\"\nbps_1 = \"200\"", [] { return C.gConfig_bitRate[0]; }, 200},
    };
    for (const video_case &c : cases) {
        // Restores the built-in record and forgets the remembered texts, which would otherwise
        // stand in for keys the next row does not name.
        parse_config_reset();
        write(kVideo, std::string(c.line) + "\n");
        ASSERT_EQ(parse_video_config(kVideo), 0) << c.line;
        EXPECT_EQ(c.field(), c.want) << c.line;
    }
}

// Only the bit rate is out of range. A switch set to "0" and the codec "MJPEG" are proper choices
// and must not be reported as errors.
TEST_F(VideoConf, InvalidValueIsLogged)
{
    write(kVideo, "bps_1 = \"14\"\nslice_en_1 = \"0\"\nprotocol_1 = \"MJPEG\"\n");
    parse_video_config(kVideo);
    EXPECT_THAT(syslog(), HasSubstr("video_bps_1_str is invalid!"));
    // Values with a meaning of their own are not invalid.
    EXPECT_THAT(syslog(), Not(HasSubstr("video_slice_en_1_str is invalid!")));
    EXPECT_THAT(syslog(), Not(HasSubstr("video_protocol_1_str is invalid!")));
}

// High profile (2) needs both streams on H.264. H.265 on the second stream alone is enough to
// lower the shared profile to main (1).
TEST_F(VideoConf, HighProfileIsLimitedByH265)
{
    write(kVideo, "protocol_1 = \"H264\"\nprotocol_2 = \"H265\"\nprofile = \"highprofile\"\n");
    parse_video_config(kVideo);
    EXPECT_EQ(C.gConfig_profile, 1);
    EXPECT_THAT(syslog(), HasSubstr("h265 limit main profile"));
    write(kVideo, "protocol_1 = \"H264\"\nprotocol_2 = \"H264\"\nprofile = \"highprofile\"\n");
    parse_video_config(kVideo);
    EXPECT_EQ(C.gConfig_profile, 2);
}

// The full read may change its own input: "baseline" is replaced by "mainprofile" on disk. The
// lines around it must survive unchanged, and the bit rate after the rewritten line must still be
// read.
TEST_F(VideoConf, BaselineIsRewrittenToMainProfile)
{
    write(kVideo, "vinorm = \"IMG_1080P60\"\nprofile = \"baseline\"\nbps_1 = \"5000\"\n");
    parse_video_config(kVideo);
    EXPECT_EQ(C.gConfig_profile, 1);
    EXPECT_EQ(read(kVideo), "vinorm = \"IMG_1080P60\"\nprofile = \"mainprofile\"\nbps_1 = \"5000\"\n");
    EXPECT_THAT(syslog(), HasSubstr("raze video_profile can't be set is baseline!auto set mainprofile"));
    EXPECT_EQ(C.gConfig_bitRate[0], 5000);
}

// Two things reach beyond the copies or fall short of the full read. gConfig_show_flag is set to 0
// although gConfig_hdmi_sdi keeps its 1, and IMG_720P30 gives format 6 here but 8 in the full read
// at the end. The copied profile is 1 because H.265 on the main stream limits the requested high
// profile.
TEST_F(VideoConf, ComparisonReadFillsOnlyTheCopies)
{
    write(kVideo, "hdmi_sdi = \"0\"\nvinorm = \"IMG_720P30\"\nsize_1 = \"PIC_HD720\"\nfps_1 = \"25\"\n"
                  "gop_1 = \"50\"\nsize_2 = \"PIC_QVGA\"\nfps_2 = \"15\"\ngop_2 = \"15\"\nprotocol_1 = \"H265\"\n"
                  "protocol_2 = \"H264\"\nprofile = \"highprofile\"\nbps_1 = \"300\"\n");
    ASSERT_EQ(parse_video_cur_parse(kVideo), 0);
    EXPECT_EQ(get_cur_video_format(), 6); // this reader does not know 720p30
    EXPECT_EQ(get_video_format_for_stm32(), 6);
    EXPECT_EQ(C.gConfig_hdmi_sdi_cur, 0);
    EXPECT_EQ(C.gConfig_show_flag, 0);
    EXPECT_EQ(C.gConfig_hdmi_sdi, 1);
    EXPECT_EQ(C.gConfig_size_cur[0], 16);
    EXPECT_EQ(C.gConfig_size_cur[1], 6);
    EXPECT_EQ(C.gConfig_frameRate_cur[0], 25);
    EXPECT_EQ(C.gConfig_frameInterval_cur[1], 15);
    EXPECT_EQ(C.gConfig_enType_cur[0], 265);
    EXPECT_EQ(C.gConfig_profile_cur, 1);
    // The file says PIC_HD720 and 300, but the working fields still hold the built-in size and bit
    // rate.
    EXPECT_EQ(C.gConfig_size[0], 17);
    EXPECT_EQ(C.gConfig_bitRate[0], 8000);
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(get_video_format_for_stm32(), 8);
}

// The copy still gets main profile for "baseline", but the text on disk stays, unlike after the
// full read.
TEST_F(VideoConf, ComparisonReadNeverEditsTheFile)
{
    const std::string text = "profile = \"baseline\"\n";
    write(kVideo, text);
    parse_video_cur_parse(kVideo);
    EXPECT_EQ(C.gConfig_profile_cur, 1);
    EXPECT_EQ(read(kVideo), text);
    write(kVideo, "profile = \"svc-t\"\n");
    parse_video_cur_parse(kVideo);
    EXPECT_EQ(C.gConfig_profile_cur, 1);
}

// The return value is the mode itself and not a status. Only 0 and 1 are valid, a missing key
// counts as 0, and -1 stands both for a refused value and for a file that cannot be read.
TEST_F(VideoConf, OutputModeAlone)
{
    const struct {
        const char *text;
        int want;
    } cases[] = {{"hdmi_sdi = \"0\"\n", 0}, {"hdmi_sdi = \"1\"\n", 1}, {"hdmi_sdi = \"2\"\n", -1}, {"\n", 0}};
    for (const auto &c : cases) {
        parse_config_reset();
        write(kVideo, c.text);
        EXPECT_EQ(parse_video_sdi_hdmi(kVideo), c.want) << c.text;
    }
    parse_config_reset();
    // The full read stores the raw 5 in gConfig_hdmi_sdi but keeps the flag at 1, so the two
    // fields can disagree. The mode reader refuses the same file.
    write(kVideo, "hdmi_sdi = \"5\"\n");
    parse_video_config(kVideo);
    EXPECT_EQ(C.gConfig_show_flag, 1);
    EXPECT_EQ(C.gConfig_hdmi_sdi, 5);
    EXPECT_EQ(parse_video_sdi_hdmi(kVideo), -1);
    EXPECT_THAT(syslog(), HasSubstr("cfg_parse error para!"));
}

// The main size stays 17 though the file asks for PIC_VGA, because this reader does not apply
// sizes. Keys it does handle still get missing-key values: bps_2 is absent and becomes 1024, not
// the built-in 1000.
TEST_F(VideoConf, LiveValuesOnly)
{
    write(kVideo, "size_1 = \"PIC_VGA\"\nbps_1 = \"2000\"\nfps_1 = \"20\"\nrcmode_2 = \"VBR\"\n");
    ASSERT_EQ(parse_video_real_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_size[0], 17);
    EXPECT_EQ(C.gConfig_bitRate[0], 2000);
    EXPECT_EQ(C.gConfig_frameRate[0], 20);
    EXPECT_EQ(C.gConfig_frameInterval[0], 30);
    EXPECT_EQ(C.gConfig_bitRate[1], 1024);
    EXPECT_EQ(C.gConfig_rcMode[1], 1);
}

// video_standby is not a known key. The keys on either side of its line must all arrive.
TEST_F(VideoConf, UndeclaredKeyCostsOnlyItsLine)
{
    write(kVideo, "bps_1 = \"100\"\nfps_1 = \"10\"\nvideo_standby = \"1\"\ngop_1 = \"99\"\nbps_2 = \"200\"\n");
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_bitRate[0], 100);
    EXPECT_EQ(C.gConfig_frameRate[0], 10);
    EXPECT_EQ(C.gConfig_frameInterval[0], 99);
    EXPECT_EQ(C.gConfig_bitRate[1], 200);
}

TEST_F(VideoConf, SyntaxErrorCostsOnlyItsLine)
{
    write(kVideo, "bps_1 = \"100\"\nfps_1 = \"10\ngop_1 = \"99\"\n");
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_bitRate[0], 100);
    EXPECT_EQ(C.gConfig_frameInterval[0], 99);
    EXPECT_THAT(syslog(), HasSubstr("line 2 cannot be read: dropped"));
}

// A key removed from the file does not fall back to its default while the process runs. bps_1 is
// gone from the second file, yet the result is the 3000 read before and not 4096.
TEST_F(VideoConf, RemovedKeyKeepsTheTextOfAnEarlierRead)
{
    write(kVideo, "bps_1 = \"3000\"\nfps_1 = \"15\"\n");
    parse_video_config(kVideo);
    write(kVideo, "fps_1 = \"20\"\n");
    parse_video_config(kVideo);
    EXPECT_EQ(C.gConfig_bitRate[0], 3000);
    EXPECT_EQ(C.gConfig_frameRate[0], 20);
    // The texts are shared by every reader of the file.
    C.gConfig_bitRate[0] = 1;
    write(kVideo, "\n");
    parse_video_real_config(kVideo);
    EXPECT_EQ(C.gConfig_bitRate[0], 3000);
}

// The writer turns the record into text again: size code 22 becomes PIC_UHD4K and the frame rate
// 25 is stored. gop_1 becomes 25 as well, following the frame rate although the test sets no
// interval. The bit rate line is not touched.
TEST_F(VideoConf, MainStreamWriteBackKeepsTheFileReadable)
{
    write(kVideo, "size_1 = \"PIC_HD720\"\nfps_1 = \"30\"\ngop_1 = \"60\"\nbps_1 = \"4000\"\n");
    C.gConfig_size[0] = 22;
    C.gConfig_frameRate[0] = 25;
    ASSERT_EQ(update_stream0_config(kVideo), 0);
    EXPECT_EQ(read(kVideo), "size_1 = \"PIC_UHD4K\"\nfps_1 = \"25\"\ngop_1 = \"25\"\nbps_1 = \"4000\"\n");
    // Without the reset the fields would still hold what the test assigned, and the read would
    // prove nothing about the file.
    parse_config_reset();
    ASSERT_EQ(parse_video_config(kVideo), 0);
    EXPECT_EQ(C.gConfig_size[0], 22);
    EXPECT_EQ(C.gConfig_frameInterval[0], 25);
    EXPECT_EQ(C.gConfig_bitRate[0], 4000);

    // The reader gives 16 for PIC_HD720, but the writer has no name for that code. It logs this,
    // leaves the size line as it was and still returns 0, so the return value does not tell
    // whether the size was stored.
    C.gConfig_size[0] = 16;
    ASSERT_EQ(update_stream0_config(kVideo), 0);
    EXPECT_THAT(read(kVideo), HasSubstr("size_1 = \"PIC_UHD4K\""));
    EXPECT_THAT(syslog(), HasSubstr("set_vide_size,No matching video format size was found!!!!"));
    EXPECT_EQ(update_stream0_config("/data/none.conf"), -1);
}

} // namespace
