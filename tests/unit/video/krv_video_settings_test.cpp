/*
 * Exercises the getters and setters of the video, audio, RTSP and account settings, and a few text
 * and file helpers, without an encoder. Most tests are tables: a row is written through a setter
 * or straight into the shared settings, then read back through the matching getter. Rows run in
 * order on the same state, so what one leaves behind is the starting point of the next. Output
 * buffers are often filled with a marker first, which tells a value that was written from one that
 * was left alone.
 */
#include "conf_test_util.h"
#include "video/krv_video.h"
#include "config/parse_config.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

using ::testing::HasSubstr;

namespace {

media_config_t &C = g_media_config;

class VideoSettings : public ConfTest {};

// A setter is expected to return the value it really stored, so want is checked twice: against the
// result of set and against what get reads afterwards.
struct clamp_case {
    const char *what;
    std::function<int()> set;
    std::function<int()> get;
    int want;
};

TEST_F(VideoSettings, SettersClampOrIgnore)
{
    // The bit rate limits are not a plain range: 200000 and 1024000 are kept as given, yet 2000000
    // falls to 102400, which is lower than both. Too small a value is raised, 63 to 64. The last
    // two rows share stream 1, so the 2 expected after asking for mode 3 is also what the row
    // before stored.
    const clamp_case cases[] = {
        {"bitrate 63", [] { return set_bitrate(0, 63); }, [] { return get_bitrate(0); }, 64},
        {"bitrate 200000", [] { return set_bitrate(0, 200000); }, [] { return get_bitrate(0); }, 200000},
        {"bitrate 2000000", [] { return set_bitrate(0, 2000000); }, [] { return get_bitrate(0); }, 102400},
        {"bitrate 1024000", [] { return set_bitrate(1, 1024000); }, [] { return get_bitrate(1); }, 1024000},
        {"gop 0", [] { return set_gop(1, 0); }, [] { return get_gop(1); }, 1},
        {"gop 5000", [] { return set_gop(1, 5000); }, [] { return get_gop(1); }, 1200},
        {"qfactor 100", [] { return set_qfactor(0, 100); }, [] { return get_qfactor(0); }, 99},
        {"qfactor -3", [] { return set_qfactor(0, -3); }, [] { return get_qfactor(0); }, 1},
        {"fps -5", [] { return set_framerate(0, -5); }, [] { return get_framerate(0); }, 1},
        {"fps 240", [] { return set_framerate(0, 240); }, [] { return get_framerate(0); }, 240},
        {"rc 2", [] { return set_rcMode(1, 2); }, [] { return get_rcMode(1); }, 2},
        {"rc 3", [] { return set_rcMode(1, 3); }, [] { return get_rcMode(1); }, 2},
    };
    for (const clamp_case &c : cases) {
        EXPECT_EQ(c.set(), c.want) << c.what;
        EXPECT_EQ(c.get(), c.want) << c.what;
    }
    EXPECT_THAT(syslog(), HasSubstr("bps:102400"));
    EXPECT_THAT(syslog(), HasSubstr("gop[1]:1200"));
    // Stream 1 was left in mode 2 by the table and does not count as constant bit rate; mode 0
    // does.
    EXPECT_EQ(get_cbr(1), 0);
    EXPECT_EQ(set_rcMode(0, 0), 0);
    EXPECT_EQ(get_cbr(0), 1);
}

TEST_F(VideoSettings, ProfileAndCodec)
{
    // The level is read back without a stream number, so these calls on streams 1 and 0 are seen
    // through the same getter. Level 0 is accepted with result 0 but reads back as 1.
    EXPECT_EQ(set_encode_level(1, 2), 0);
    EXPECT_EQ(get_encode_level(), 2);
    EXPECT_EQ(set_encode_level(0, 0), 0);
    EXPECT_EQ(get_encode_level(), 1);
    EXPECT_THAT(syslog(), HasSubstr("raze no suppot set baseline encode ,set defualt mainprofile"));
    EXPECT_EQ(set_encode_level(0, 7), 0);
    EXPECT_EQ(get_encode_level(), 1);
    // Level 2 is stored first so that the next call has something to leave in place: 3 also
    // returns 0, but the level stays 2.
    EXPECT_EQ(set_encode_level(0, 2), 0);
    EXPECT_EQ(set_encode_level(0, 3), 0); // svc-t: no profile the encoder takes
    EXPECT_EQ(get_encode_level(), 2);

    // Pairs of the code passed in and the type number stored for it. Code 3 comes right after 4,
    // so its 265 is the value already there. The loop ends on 265, which the H265 check below
    // relies on.
    const int codes[][2] = {{0, 269}, {1, 1002}, {2, 96}, {4, 265}, {3, 265}};
    for (const auto &c : codes) {
        EXPECT_EQ(set_config_enType(1, c[0]), 0);
        EXPECT_EQ(get_config_enType(1), c[1]) << c[0];
        EXPECT_EQ(get_encode_type(1), c[1]);
    }
    char buf[8] = "";
    get_encode_type_str(1, buf);
    EXPECT_STREQ(buf, "H265");
    set_config_enType(1, 1);
    get_encode_type_str(1, buf);
    EXPECT_STREQ(buf, "H264"); // also for MJPEG
}

// Stream numbers come from RTSP paths and network commands: anything the settings do not
// hold is refused and nothing next to the arrays is touched.
TEST_F(VideoSettings, StreamIndexFromOutsideIsBoundsChecked)
{
    // The snapshot is compared byte for byte at the end, so a stray write to any member of the
    // settings shows up, not just one to the arrays under test.
    const media_config_t before = C;
    char buf[16] = "unchanged";
    // The value -7 differs from the -1 that the calls return, so an output overwritten with the
    // error code would be noticed.
    int w = -7, h = -7;
    // One below the first stream, one past the last, and far outside. Index 2 matters most:
    // unchecked, it would reach the memory just behind a two-element array.
    for (int i : {-1, 2, 1000000}) {
        EXPECT_EQ(set_bitrate(i, 500), -1);
        EXPECT_EQ(get_bitrate(i), -1);
        EXPECT_EQ(set_framerate(i, 25), -1);
        EXPECT_EQ(get_framerate(i), -1);
        EXPECT_EQ(set_gop(i, 25), -1);
        EXPECT_EQ(get_gop(i), -1);
        EXPECT_EQ(set_qfactor(i, 50), -1);
        EXPECT_EQ(get_qfactor(i), -1);
        EXPECT_EQ(set_rcMode(i, 1), -1);
        EXPECT_EQ(get_rcMode(i), -1);
        EXPECT_EQ(get_cbr(i), -1);
        EXPECT_EQ(set_config_enType(i, 1), -1);
        EXPECT_EQ(get_config_enType(i), -1);
        EXPECT_EQ(get_encode_type(i), -1);
        EXPECT_EQ(get_config_size(i), -1);
        EXPECT_EQ(get_encode_type_str(i, buf), -1);
        EXPECT_EQ(get_stream_pic_size(i, &w, &h), -1);
        EXPECT_EQ(get_videosize_str(i, buf), -1);
    }
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(w, -7);
    EXPECT_EQ(memcmp(&before, &C, sizeof C), 0);
    EXPECT_THAT(syslog(), HasSubstr("stream index 2 out of range"));
}

TEST_F(VideoSettings, PictureSizes)
{
    // norm changes the lines of some codes: code 2 is 360x576 with norm 1 and 360x480 with norm 0.
    // An unknown code returns -1 but still fills in 720x408, so a caller that ignores the result
    // gets a usable size.
    struct size_case {
        int norm, code, w, h, ret;
    } cases[] = {
        {1, 2, 360, 576, 0},   {0, 2, 360, 480, 0},    {1, 0, 176, 144, 0},    {0, 0, 176, 120, 0},
        {1, 4, 720, 480, 0},   {0, 17, 1920, 1080, 0}, {0, 22, 3840, 2160, 0}, {0, 36, 480, 320, 0},
        {0, 3, 720, 408, -1},  {0, 23, 720, 408, -1},  {0, 34, 720, 408, -1},  {0, 37, 720, 408, -1},
        {0, -1, 720, 408, -1},
    };
    for (const size_case &c : cases) {
        // Cleared for each row, so the fallback size has to be written again and cannot be left
        // over from the row before.
        int out[2] = {0, 0};
        EXPECT_EQ(getPicSize(c.norm, c.code, out), c.ret) << c.code;
        EXPECT_EQ(out[0], c.w) << c.code;
        EXPECT_EQ(out[1], c.h) << c.code;
    }
    EXPECT_THAT(syslog(), HasSubstr("No matching video format size was found!!!!!!!,set default"));

    // Code 33 stands for 640x360. The text form joins the two numbers with a dash, not an x.
    C.gConfig_size[1] = 33;
    int w, h;
    ASSERT_EQ(get_stream_pic_size(1, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    char buf[16];
    ASSERT_EQ(get_videosize_str(1, buf), 0);
    EXPECT_STREQ(buf, "640-360");
    EXPECT_THAT(syslog(), HasSubstr("Width:640,Height:360"));
}

TEST_F(VideoSettings, PreviewSizesAndRates)
{
    // Size and frame rate come from two functions that must agree on which formats exist. For 27
    // and -2 both return -1 and still write the fallback, 1920x1080 at 30.
    struct prev_case {
        int format, w, h, fps, ret;
    } cases[] = {
        {0, 1920, 1080, 60, 0}, {3, 1920, 1080, 50, 0}, {7, 1920, 1080, 25, 0}, {9, 1280, 720, 25, 0},
        {13, 720, 576, 30, 0},  {14, 720, 480, 30, 0},  {17, 3840, 2160, 25, 0}, {20, 3840, 2160, 30, 0},
        {21, 3840, 2160, 60, 0}, {23, 720, 480, 60, 0},  {26, 720, 576, 50, 0},  {27, 1920, 1080, 30, -1},
        {-2, 1920, 1080, 30, -1},
    };
    for (const prev_case &c : cases) {
        int out[2] = {0, 0}, fps = 0;
        EXPECT_EQ(getPrevSize(c.format, out), c.ret) << c.format;
        EXPECT_EQ(out[0], c.w) << c.format;
        EXPECT_EQ(out[1], c.h) << c.format;
        EXPECT_EQ(get_format_frame_rate(c.format, &fps), c.ret) << c.format;
        EXPECT_EQ(fps, c.fps) << c.format;
    }
    EXPECT_THAT(syslog(), HasSubstr("vout size ==> width[3840] ,height[2160]"));
    // get_format_preview_size takes no format argument: it works from the one stored here, and
    // format 5 gives a width of 1280 at 50 frames/s.
    set_video_format_for_stm32(5);
    int w, h, fps;
    EXPECT_EQ(get_format_preview_size(&w, &h, &fps), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(fps, 50);
}

TEST_F(VideoSettings, AudioValues)
{
    char buf[8];
    // An unsupported rate such as 22050 reads as 0, and the text functions then return 0 without
    // touching the buffer. 32000 and 8000 have a rate text but no AAC config string, so success
    // alone does not mean that the buffer was filled.
    struct rate_case {
        int rate, want;
        const char *text, *aac;
    } cases[] = {
        {44100, 44100, "44100", "1210"}, {48000, 48000, "48000", "1190"}, {32000, 32000, "32000", "keep"},
        {16000, 16000, "16000", "1410"}, {8000, 8000, "8000", "keep"},    {22050, 0, "keep", "keep"},
    };
    for (const rate_case &c : cases) {
        C.gConfig_samplerate = c.rate;
        EXPECT_EQ(get_audio_samplerate(), c.want) << c.rate;
        // The marker is put back before each call, otherwise text from the previous one would pass
        // for a result.
        strcpy(buf, "keep");
        EXPECT_EQ(get_audio_samplerate_str(0, buf), 0);
        EXPECT_STREQ(buf, c.text) << c.rate;
        strcpy(buf, "keep");
        EXPECT_EQ(get_aac_sdp_config_str(0, buf), 0);
        EXPECT_STREQ(buf, c.aac) << c.rate;
    }
    // The conversion is not a plain division by 1000: 48000 gives 0, not 48.
    const int kbps[][2] = {{16000, 16}, {96000, 96}, {128000, 128}, {48000, 0}};
    for (const auto &k : kbps) {
        C.gConfig_streamrate = k[0];
        EXPECT_EQ(get_audio_bitrate_kbps(), k[1]) << k[0];
    }
    EXPECT_EQ(get_audio_type(), 37);
    EXPECT_EQ(set_audio_switch_flag(0), 0);
    EXPECT_EQ(get_audio_switch_flag(), 0);
}

TEST_F(VideoSettings, RtspPortAndFormatCodes)
{
    set_rtsp_port(8554);
    EXPECT_EQ(get_rtsp_listen_port(), 8554);
    // A refused port leaves the previous one in force, which is why 8554 is stored first. 1024 is
    // refused although 554 below is taken, so low ports are not accepted in general.
    for (int bad : {1024, 0, 65536, -554})
        set_rtsp_port(bad);
    EXPECT_EQ(get_rtsp_listen_port(), 8554);
    set_rtsp_port(554);
    EXPECT_EQ(get_rtsp_listen_port(), 554);

    EXPECT_EQ(set_video_format_for_stm32(18), 0);
    EXPECT_EQ(get_video_format_for_stm32(), 18);
    EXPECT_EQ(set_cur_video_format(7), 0);
    EXPECT_EQ(get_cur_video_format(), 7);
    EXPECT_THAT(syslog(), HasSubstr("video format 7"));
    EXPECT_EQ(get_video_reset_flag(), 0);
}

TEST_F(VideoSettings, AppliedCopies)
{
    set_bitrate(0, 4000);
    set_framerate(1, 15);
    set_gop(1, 45);
    set_rcMode(0, 1);
    // Copies the wanted settings to the last_ members, the side that later change checks compare
    // with. The bit rate of stream 1 is not set in this test, so its 1000 comes from the starting
    // settings.
    save_applied_encode_settings();
    EXPECT_EQ(C.last_bitRate[0], 4000);
    EXPECT_EQ(C.last_frameRate[1], 15);
    EXPECT_EQ(C.last_frameInterval[1], 45);
    EXPECT_EQ(C.last_rcMode[0], 1);
    EXPECT_EQ(C.last_bitRate[1], 1000);
}

TEST_F(VideoSettings, AccountReaders)
{
    // The commented and the indented username lines come before the real one, so a reader that
    // took either would not return admin. The guest name lacks its closing quote, and the guest
    // password is longer than the buffer.
    write("/data/passwd.conf", "# username = \"commented\"\n"
                               " username = \"indented\"\n"
                               "username = \"admin\"\n"
                               "userpasswd = \"\"\n"
                               "guestname = \"guest\n"
                               "guestpasswd = \"" +
                                   std::string(80, 'p') + "\"\n");
    char name[64] = {}, passwd[64] = {};
    // Old content makes the empty password visible: the buffer has to be overwritten with an empty
    // string, not skipped.
    strcpy(passwd, "old");
    ASSERT_EQ(get_username_userpasswd(name, passwd), 0);
    EXPECT_STREQ(name, "admin");
    EXPECT_STREQ(passwd, ""); // an empty value is an empty password

    // gpass has one byte more than the 64 the reader may use. The marker in that byte shows that
    // 80 characters are cut to 63 plus the terminator and nothing lands behind them.
    char gname[64] = {}, gpass[65] = {};
    gpass[64] = 'X';
    ASSERT_EQ(get_guestname_guestpasswd(gname, gpass), 0);
    // The accounts are read with the shared settings-line parser: a value without its closing
    // quote is not a setting, so the name is left as it was.
    EXPECT_STREQ(gname, "");
    EXPECT_EQ(strlen(gpass), 63u);  // a long value is cut to the caller's buffer
    EXPECT_EQ(gpass[64], 'X');

    EXPECT_EQ(get_username_userpasswd(nullptr, passwd), -1);
    unlink(root.path("/data/passwd.conf").c_str());
    EXPECT_EQ(get_username_userpasswd(name, passwd), -1);
}

TEST_F(VideoSettings, PercentCoding)
{
    // Decoding works in place. Both hex digits must be present and valid, otherwise the percent
    // sign stays as it is, as in %zz or a trailing %4. A plus is not turned into a space.
    struct decode_case {
        const char *in, *out;
    } cases[] = {
        {"a%20b", "a b"}, {"%41%62c", "Abc"}, {"1+2", "1+2"}, {"%zz", "%zz"}, {"tail%4", "tail%4"}, {"%", "%"},
    };
    for (const decode_case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        str_url_decode(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // Encoding is in place too and each escaped character grows from one byte to three, so the
    // buffer needs room: these 17 characters become 21. The slash and the ampersand are kept, the
    // space and the question mark are escaped.
    char buf[64] = "a b/c.d-e_f*g&h?i";
    str_url_encode(buf);
    EXPECT_STREQ(buf, "a%20b/c.d-e_f*g&h%3Fi");
}

TEST_F(VideoSettings, VersionModelAndNetConfReset)
{
    ASSERT_EQ(save_soc_version_file(), 0);
    EXPECT_EQ(read("/home/version_file"), "SOC 2.0.80\n\n");
    EXPECT_EQ(get_soc_version_patch(), 80);
    // Exactly three characters and the terminator; a longer model name would overrun the array.
    char model[4];
    get_device_model(model);
    EXPECT_STREQ(model, "M27");
    // The code has a fixed width of three: one capital letter padded with two spaces.
    char code[4];
    get_custom_code(code);
    EXPECT_EQ(strlen(code), 3u);
    EXPECT_TRUE(code[0] >= 'A' && code[0] <= 'Z');
    EXPECT_STREQ(code + 1, "  ");

    // Without the flag file the call just logs. With it, net.conf is deleted and so is the flag,
    // which makes the reset happen once instead of on each call.
    reset_net_conf_by_file();
    EXPECT_THAT(syslog(), HasSubstr("Don't need to reset net.conf !!!"));
    write("/data/rm_net_conf_flle", "");
    write("/data/net.conf", "x");
    reset_net_conf_by_file();
    EXPECT_FALSE(krv_file_exists(root.path("/data/net.conf")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/rm_net_conf_flle")));
    EXPECT_THAT(syslog(), HasSubstr("reset net.conf now"));
}

} // namespace
