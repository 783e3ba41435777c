/*
 * Runs parse_audio_config and parse_image_config on small config texts and checks the return
 * value, the fields of g_media_config and the system log. A test writes its text under a device
 * path such as /data/audio.conf, parses it and then looks at the shared record. The audio parser
 * also compares a read with the one before it, so the order of the reads inside a test decides
 * between the results 1 and 0. The audio tests start with the Dante scripts installed, because the
 * audio switch is also written into a start script; the image tests need only the base fixture.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <functional>

using ::testing::HasSubstr;

namespace
{

// An alias of the global record the parsers fill, not a copy, so a value set by one parse stays
// visible until a later parse or parse_config_reset changes it.
media_config_t &C = g_media_config;
const char kAudio[] = "/data/audio.conf";
const char kImage[] = "/data/image.conf";
const char kDante[] = "/mnt/dante/dep_examples/scripts/start_dante_audio.sh";

class AudioConf : public ConfTest
{
protected:
    void SetUp() override
    {
        ConfTest::SetUp();
        // The tests compare the installed script with its fixture text, so it has to be in place
        // before the first parse.
        install_dante_scripts(root);
    }
};

// Without a file the parser returns -1 and leaves the built-in values alone. They are not the same
// as the values for missing keys: the input volumes are 0 here but 15 after an empty file, and the
// volume text is "1" here but "20" there.
TEST_F(AudioConf, MissingFileKeepsBuiltInValuesAndTheDanteScript)
{
    EXPECT_EQ(parse_audio_config(kAudio), -1);
    EXPECT_EQ(C.gConfig_aeformat, 37);
    EXPECT_EQ(C.gConfig_samplerate, 48000);
    EXPECT_EQ(C.gConfig_streamrate, 96000);
    EXPECT_EQ(C.gConfig_audio_switch, 1);
    EXPECT_EQ(C.gConfig_linein, 0);
    EXPECT_EQ(C.gConfig_input_volume_l, 0);
    EXPECT_EQ(C.gConfig_input_volume_r, 0);
    EXPECT_STREQ(C.gConfig_audio_value, "1");
    EXPECT_EQ(read(kDante), fixture_text("dante/start_dante_audio.sh"));
}

TEST_F(AudioConf, EmptyFileGivesMissingKeyValues)
{
    write(kAudio, "");
    EXPECT_EQ(parse_audio_config(kAudio), 1); // the first read always asks for a restart
    EXPECT_EQ(C.gConfig_audio_switch, 1);
    EXPECT_EQ(C.gConfig_aeformat, 37);
    EXPECT_EQ(C.gConfig_aeformat_conf, 37);
    EXPECT_EQ(C.gConfig_samplerate, 48000);
    EXPECT_EQ(C.gConfig_streamrate, 96000);
    EXPECT_EQ(C.gConfig_audioinput, 0);
    EXPECT_EQ(C.gConfig_input_volume_l, 15);
    EXPECT_EQ(C.gConfig_input_volume_r, 15);
    EXPECT_EQ(C.gConfig_adts_flag, 0);
    EXPECT_STREQ(C.gConfig_audio_value, "20");
    EXPECT_EQ(C.gConfig_audioinput_cur, 0);
    EXPECT_EQ(read(kDante), fixture_text("dante/start_dante_audio.sh"));
}

// One row of the table: the file text, a function that fetches the field under test, and the value
// expected as text. The fetch is a function because the field must be read after the parse, not
// when the table is built.
struct audio_case {
    const char *text;
    std::function<std::string()> field;
    const char *want;
};

// Turns a number into text so that numeric and text fields can share one column of expected
// values.
std::string num(int32_t v)
{
    return std::to_string(v);
}

TEST_F(AudioConf, ValuesAreCheckedKeyByKey)
{
    // Values outside the accepted set fall back to the missing-key value: a sample rate of "22.05"
    // gives 48000 and a stream rate of "64" gives 96000. For the input volume 59 is accepted,
    // while 0, 60 and a word give 15. The output volume is limited instead, to "0" at the low end
    // and "9999" at the high end, and the "aumicin" input raises 20 to 30.
    const audio_case cases[] = {
        {"audioinput = \"linein\"\nvolume_value = \"20\"\n", [] { return std::string(C.gConfig_audio_value); }, "20"},
        {"audioinput = \"aumicin\"\nvolume_value = \"20\"\n", [] { return std::string(C.gConfig_audio_value); }, "30"},
        {"volume_value = \"123456\"\n", [] { return std::string(C.gConfig_audio_value); }, "9999"},
        {"volume_value = \"-50\"\n", [] { return std::string(C.gConfig_audio_value); }, "0"},
        {"audioinput = \"linein\"\n", [] { return num(C.gConfig_audioinput); }, "1"},
        {"audioinput = \"spdif\"\n", [] { return num(C.gConfig_linein); }, "0"},
        {"samplerate = \"8k\"\n", [] { return num(C.gConfig_samplerate); }, "8000"},
        {"samplerate = \"44.1k\"\n", [] { return num(C.gConfig_samplerate); }, "44100"},
        {"samplerate = \"16\"\n", [] { return num(C.gConfig_samplerate); }, "16000"},
        {"samplerate = \"22.05\"\n", [] { return num(C.gConfig_samplerate); }, "48000"},
        {"streamrate = \"128\"\n", [] { return num(C.gConfig_streamrate); }, "128000"},
        {"streamrate = \"64\"\n", [] { return num(C.gConfig_streamrate); }, "96000"},
        {"aeformat = \"G711A\"\n", [] { return num(C.gConfig_aeformat_conf); }, "19"},
        {"aeformat = \"MP3\"\n", [] { return num(C.gConfig_aeformat_conf); }, "37"},
        {"vol_left_in = \"0\"\n", [] { return num(C.gConfig_input_volume_l); }, "15"},
        {"vol_left_in = \"60\"\n", [] { return num(C.gConfig_input_volume_l); }, "15"},
        {"vol_left_in = \"loud\"\n", [] { return num(C.gConfig_input_volume_l); }, "15"},
        {"vol_right_in = \"59\"\n", [] { return num(C.gConfig_input_volume_r); }, "59"},
        {"adts_flag = \"1\"\n", [] { return num(C.gConfig_adts_flag); }, "1"},
        {"adts_flag = \"x\"\n", [] { return num(C.gConfig_adts_flag); }, "0"},
        {"audio_switch = \"0\"\n", [] { return num(C.gConfig_audio_switch); }, "0"},
        {"audio_switch = \"7\"\n", [] { return num(C.gConfig_audio_switch); }, "1"},
    };
    for (const audio_case &c : cases) {
        // The reset makes each row a first read again. Without it a row that changes only the
        // volume would return 0 and fail the check for 1.
        parse_config_reset();
        write(kAudio, c.text);
        ASSERT_EQ(parse_audio_config(kAudio), 1) << c.text;
        EXPECT_EQ(c.field(), c.want) << c.text;
    }
    // These messages come from rows in the middle of the table, so the log is searched as a whole
    // after the loop.
    EXPECT_THAT(syslog(), HasSubstr("aacSamplerate_str is invalid!"));
    EXPECT_THAT(syslog(), HasSubstr("audio_streamrate_str is invalid!"));
}

TEST_F(AudioConf, DanteAudioSwitchRewritesTheScript)
{
    write(kAudio, "audio_switch = \"2\"\n");
    parse_audio_config(kAudio);
    EXPECT_EQ(C.gConfig_audio_switch, 0);
    std::string want = fixture_text("dante/start_dante_audio.sh");
    // The length 20 is exactly that of "Dante_Audio_Enable=0", so only the digit changes and the
    // rest of the script must stay identical. If the fixture lost that text, find would return
    // npos and replace would throw.
    want.replace(want.find("Dante_Audio_Enable=0"), 20, "Dante_Audio_Enable=1");
    EXPECT_EQ(read(kDante), want);
    EXPECT_THAT(syslog(), HasSubstr("audio_switch == 2, dante audio"));

    // Going back to 1 must also turn the setting in the script back to 0, which gives the fixture
    // text again.
    write(kAudio, "audio_switch = \"1\"\n");
    parse_audio_config(kAudio);
    EXPECT_EQ(C.gConfig_audio_switch, 1);
    EXPECT_EQ(read(kDante), fixture_text("dante/start_dante_audio.sh"));
}

TEST_F(AudioConf, MissingDanteScriptDoesNotStopTheRead)
{
    // The key after audio_switch must still be read when the script is gone, and the parser must
    // not create a new script in its place.
    unlink(root.path(kDante).c_str());
    write(kAudio, "audio_switch = \"2\"\naeformat = \"G711A\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    EXPECT_EQ(C.gConfig_aeformat, 19);
    EXPECT_FALSE(krv_file_exists(root.path(kDante)));
}

TEST_F(AudioConf, ChangeResultTellsWhetherAudioMustRestart)
{
    // Each write below differs from the previous one in a chosen setting, and no reset is made in
    // between, so every result is relative to the read before it.
    const std::string base = "audio_switch = \"1\"\naeformat = \"AAC\"\nsamplerate = \"48\"\nvolume_value = \"5\"\n";
    write(kAudio, base);
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    EXPECT_EQ(parse_audio_config(kAudio), 0);
    // The volume alone restarts nothing; the rate and the bit rate the encoder is opened for do.
    write(kAudio, "audio_switch = \"1\"\naeformat = \"AAC\"\nsamplerate = \"48\"\nvolume_value = \"9\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 0);
    write(kAudio, "audio_switch = \"1\"\naeformat = \"AAC\"\nsamplerate = \"16\"\nvolume_value = \"9\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    EXPECT_EQ(parse_audio_config(kAudio), 0);
    // The previous file had no streamrate and so stood for 96000; 128 is therefore a change, and
    // so is the step back to 96 below.
    write(kAudio, "audio_switch = \"1\"\naeformat = \"AAC\"\nsamplerate = \"16\"\nstreamrate = \"128\"\n"
                  "volume_value = \"9\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    write(kAudio, "audio_switch = \"1\"\naeformat = \"AAC\"\nsamplerate = \"16\"\nstreamrate = \"96\"\n"
                  "volume_value = \"9\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    write(kAudio, "audio_switch = \"1\"\naeformat = \"G711A\"\nsamplerate = \"16\"\nvolume_value = \"9\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
    // The speaker-tracking mode's override is undone by the next read.
    set_audio_linein(1);
    EXPECT_EQ(parse_audio_config(kAudio), 0);
    EXPECT_EQ(get_audio_linein(), 0);
    // Keys left out return to their missing-key values, so the format goes from 19 to 37 and the
    // sample rate from 16000 to 48000 together with the new flag.
    write(kAudio, "adts_flag = \"1\"\n");
    EXPECT_EQ(parse_audio_config(kAudio), 1);
}

TEST_F(AudioConf, Accessors)
{
    write(kAudio, "aeformat = \"G711A\"\naudioinput = \"linein\"\n");
    parse_audio_config(kAudio);
    // The setters change only the values in use. The configured format stays 19 and the configured
    // input stays 1, which the get_config functions go on reporting.
    set_audio_aeformat(37);
    set_audio_linein(0);
    EXPECT_EQ(C.gConfig_aeformat, 37);
    EXPECT_EQ(get_config_aeformat(), 19);
    EXPECT_EQ(get_config_audioinput(), 1);
    EXPECT_EQ(get_audio_linein(), 0);
    EXPECT_EQ(get_default_language(), 0);
    EXPECT_EQ(set_default_language(4), 0);
    EXPECT_EQ(get_default_language(), 4);
    EXPECT_EQ(get_default_language_init(), 0);
}

class ImageConf : public ConfTest
{
};

TEST_F(ImageConf, FullFile)
{
    write(kImage, "bright = \"10\"\nsaturation = \"20\"\ncontrast = \"30\"\nsharpness = \"40\"\nhue = \"100\"\n"
                  "ldc = \"0\"\nflip = \"1\"\nmirror = \"1\"\n");
    // The image parser returns 0 for a file it could read; it has no restart result like the audio
    // parser's 1.
    ASSERT_EQ(parse_image_config(kImage), 0);
    const int32_t got[] = {C.gConfig_imgbright, C.gConfig_imgsaturation, C.gConfig_imgcontrast, C.gConfig_imgsharpness,
                           C.gConfig_imghue,    C.gConfig_imgldc,        C.gConfig_imgflip,     C.gConfig_imgmirror};
    const int32_t want[] = {10, 20, 30, 40, 100, 0, 1, 1};
    for (size_t i = 0; i < std::size(got); i++)
        EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_THAT(syslog(), HasSubstr("gConfig_imgsaturation 20"));
}

TEST_F(ImageConf, MissingFileAndOutOfRangeValues)
{
    EXPECT_EQ(parse_image_config(kImage), -1);
    EXPECT_EQ(C.gConfig_imgbright, 43);
    // The values 101 and -1 lie outside the range and give the defaults 43 and 50, not the nearest
    // limit. The contrast key is missing, which gives 43 too but logs a different message.
    write(kImage, "bright = \"101\"\nsaturation = \"-1\"\nflip = \"2\"\n");
    ASSERT_EQ(parse_image_config(kImage), 0);
    EXPECT_EQ(C.gConfig_imgbright, 43);
    EXPECT_EQ(C.gConfig_imgsaturation, 50);
    EXPECT_EQ(C.gConfig_imgflip, 0);
    EXPECT_EQ(C.gConfig_imgmirror, 0);
    EXPECT_EQ(C.gConfig_imgcontrast, 43);
    EXPECT_THAT(syslog(), HasSubstr("image_bright_str is invalid!"));
    EXPECT_THAT(syslog(), HasSubstr("image_contrast_str is NULL!set default 43"));
}

TEST_F(ImageConf, KeysOfOtherSubsystemsCostOnlyTheirLines)
{
    // Both start at 0, so the 1 found later can only come from the lines that follow the unknown
    // key.
    C.gConfig_imgflip = 0;
    C.gConfig_imgmirror = 0;
    write(kImage, "bright = \"1\"\nsaturation = \"2\"\ncontrast = \"3\"\nsharpness = \"4\"\nhue = \"5\"\nldc = \"6\"\n"
                  "gamma = \"2\"\nflip = \"1\"\nmirror = \"1\"\n");
    ASSERT_EQ(parse_image_config(kImage), 0);
    EXPECT_EQ(C.gConfig_imgldc, 6);
    EXPECT_EQ(C.gConfig_imgflip, 1);
    EXPECT_EQ(C.gConfig_imgmirror, 1);
    EXPECT_THAT(syslog(), HasSubstr("line 7: unknown key gamma dropped"));
}

} // namespace
