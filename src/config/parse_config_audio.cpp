// Readers of /data/audio.conf and /data/image.conf, the audio input and encoding accessors and
// the default menu language.
#include "config/parse_config.h"
#include "config/parse_config_reader.h"

#include <cstdio>

namespace
{

// Every value is declared as text, numbers included, because the rules below do the conversion and
// checking. A new setting needs an entry here as well as its rule, since undeclared keys are
// dropped; CFG_END must stay last.
cfg_opt_t audio_opts[] = {CFG_STR("audio_switch", 0, CFGF_NONE), CFG_STR("aeformat", 0, CFGF_NONE),
                          CFG_STR("samplerate", 0, CFGF_NONE),   CFG_STR("streamrate", 0, CFGF_NONE),
                          CFG_STR("audioinput", 0, CFGF_NONE),   CFG_STR("vol_left_in", 0, CFGF_NONE),
                          CFG_STR("vol_right_in", 0, CFGF_NONE), CFG_STR("adts_flag", 0, CFGF_NONE),
                          CFG_STR("volume_value", 0, CFGF_NONE), CFG_END()};

cfg_opt_t image_opts[] = {
    CFG_STR("bright", 0, CFGF_NONE),    CFG_STR("saturation", 0, CFGF_NONE), CFG_STR("contrast", 0, CFGF_NONE),
    CFG_STR("sharpness", 0, CFGF_NONE), CFG_STR("hue", 0, CFGF_NONE),        CFG_STR("ldc", 0, CFGF_NONE),
    CFG_STR("flip", 0, CFGF_NONE),      CFG_STR("mirror", 0, CFGF_NONE),     CFG_END()};

// The entries are printf formats told apart by position, so their order matters. The image style
// differs in that its first three messages also print the default that is set.
const conf_log_style kAudioStyle = {
    "%s is NULL", "%s is NULL", "%s is NULL", "%s is invalid!", "%s:%d", "%s:%s",
};
const conf_log_style kImageStyle = {
    "%s is NULL!set default %d",
    "%s is NULL!set default %d",
    "%s is NULL!set default %s",
    "%s is invalid!",
    "%s %d",
    "%s %s",
};

const char kDanteAudioScript[] = "/mnt/dante/dep_examples/scripts/start_dante_audio.sh";

// Each table maps the file's words to stored numbers and ends with a nullptr row. Rates change
// unit on the way: sample rate "44.1" becomes 44100 and stream rate "128" becomes 128000.
const conf_word kAeFormats[] = {{"AAC", 37}, {"G711A", 19}, {nullptr, 0}};
const conf_word kSampleRates[] = {{"44.1", 44100}, {"48", 48000}, {"16", 16000}, {"8", 8000}, {nullptr, 0}};
const conf_word kStreamRates[] = {{"96", 96000}, {"128", 128000}, {nullptr, 0}};
const conf_word kAudioInputs[] = {{"linein", 1}, {"aumicin", 0}, {nullptr, 0}};
const conf_word kAdtsFlags[] = {{"0", 0}, {"1", 1}, {nullptr, 0}};

// The rules below hold addresses of fields in this record. They stay valid across
// parse_config_reset because it assigns new values in place and does not replace the object.
media_config_t &C = g_media_config;

// Kept apart from the other rules so that parse_audio_config can copy and log the encoding before
// the rest is applied.
const conf_rule kAeFormatRule =
    CONF_WORD("aeformat", &C.gConfig_aeformat, kAeFormats, 37, CONF_KEEP, "audio_aeformat_str", "gConfig_aeformat");

const conf_rule kAudioRules[] = {
    CONF_WORD("samplerate", &C.gConfig_samplerate, kSampleRates, 48000, CONF_KEEP, "aacSamplerate_str",
              "gConfig_samplerate"),
    CONF_WORD("streamrate", &C.gConfig_streamrate, kStreamRates, 96000, CONF_KEEP, "audio_streamrate_str",
              "gConfig_streamrate"),
    CONF_WORD("audioinput", &C.gConfig_linein, kAudioInputs, 0, CONF_KEEP, "audio_audioinput_str", "gConfig_linein"),
};

const conf_rule kAudioLevelRules[] = {
    CONF_NUM("vol_left_in", &C.gConfig_input_volume_l, 1, 59, 15, 15, "audio_vol_left_in_str",
             "gConfig_input_volume_l"),
    CONF_NUM("vol_right_in", &C.gConfig_input_volume_r, 1, 59, 15, 15, "audio_vol_right_in_str",
             "gConfig_input_volume_r"),
    CONF_WORD("adts_flag", &C.gConfig_adts_flag, kAdtsFlags, 0, CONF_KEEP, "audio_adts_flag_str", "gConfig_adts_flag"),
};

const conf_rule kImageRules[] = {
    CONF_NUM("bright", &C.gConfig_imgbright, 0, 100, CONF_KEEP, CONF_KEEP, "image_bright_str", "gConfig_imgbright"),
    CONF_NUM("saturation", &C.gConfig_imgsaturation, 0, 100, CONF_KEEP, CONF_KEEP, "image_saturation_str",
             "gConfig_imgsaturation"),
    CONF_NUM("contrast", &C.gConfig_imgcontrast, 0, 100, CONF_KEEP, CONF_KEEP, "image_contrast_str",
             "gConfig_imgcontrast"),
    CONF_NUM("sharpness", &C.gConfig_imgsharpness, 0, 100, CONF_KEEP, CONF_KEEP, "image_sharpness_str",
             "gConfig_imgsharpness"),
    CONF_NUM("hue", &C.gConfig_imghue, 0, 100, CONF_KEEP, CONF_KEEP, "image_hue_str", "gConfig_imghue"),
    CONF_NUM("ldc", &C.gConfig_imgldc, 0, 100, CONF_KEEP, CONF_KEEP, "image_ldc_str", "gConfig_imgldc"),
    CONF_NUM("flip", &C.gConfig_imgflip, 0, 1, 0, CONF_KEEP, "image_flip_str", "gConfig_imgflip"),
    CONF_NUM("mirror", &C.gConfig_imgmirror, 0, 1, 0, CONF_KEEP, "image_mirror_str", "gConfig_imgmirror"),
};

// What the previous audio read left in use, for the restart decision; the input's copy is
// gConfig_audioinput_cur.
struct audio_prev_t {
    // These starting values equal the built-in ones of media_config_t, so they signal no change by
    // themselves. The first read still reports one, because gConfig_audioinput_cur starts at 255,
    // which is neither input.
    int32_t audio_switch = 1;
    int32_t adts_flag = 0;
    int32_t aeformat = 37;
    int32_t samplerate = 48000;
    int32_t streamrate = 96000;
};
audio_prev_t g_audio_prev;

int32_t g_default_language = 0;

// audio_switch: Dante audio is off unless the file selects it ("2"), which also turns the
// streams' own audio off.
void read_audio_switch(conf_reader &rd)
{
    const char *t = rd.text("audio_switch");
    if (!t) {
        C.gConfig_audio_switch = 1;
        rd.log(LOG_INFO, "audio_switch_str is NULL");
        return;
    }
    // Dante is switched off before the value is examined, and only "2" switches it on again. Just
    // the first character counts; one other than 0, 1 or 2 leaves Dante off and
    // gConfig_audio_switch as it was.
    conf_rewrite_lines(kDanteAudioScript, "Dante_Audio_Enable=", "Dante_Audio_Enable=0");
    if (t[0] == '0') {
        C.gConfig_audio_switch = 0;
        rd.log(LOG_INFO, "audio_switch == 0");
    } else if (t[0] == '1') {
        C.gConfig_audio_switch = 1;
        rd.log(LOG_INFO, "audio_switch == 1");
    } else if (t[0] == '2') {
        C.gConfig_audio_switch = 0;
        rd.log(LOG_INFO, "audio_switch == 2, dante audio");
        conf_rewrite_lines(kDanteAudioScript, "Dante_Audio_Enable=", "Dante_Audio_Enable=1");
    }
}

// volume_value: the mixer text, 10 higher for the microphone; bounded to what the 4-character
// text can hold.
void read_volume_value(conf_reader &rd)
{
    const char *t = rd.text("volume_value");
    if (!t) {
        snprintf(C.gConfig_audio_value, sizeof C.gConfig_audio_value, "20");
        rd.log(LOG_INFO, "audio_volume_value_str is NULL");
    } else {
        // Relies on gConfig_linein being up to date, so the audio rules must run first. Text "15"
        // gives 25 for the microphone and 15 for line in; "-30" ends as 0. The 64-bit sum cannot
        // overflow before it is bounded.
        int64_t v = (int64_t)conf_atoi(t) + (C.gConfig_linein == 0 ? 10 : 0);
        v = v < 0 ? 0 : v > 9999 ? 9999 : v;
        snprintf(C.gConfig_audio_value, sizeof C.gConfig_audio_value, "%d", (int)v);
    }
    rd.log(LOG_INFO, "gConfig_audio_value %s", C.gConfig_audio_value);
}

} // namespace

int parse_audio_config(const char *config_path)
{
    CONF_READER(rd, g_audio_conf_kind, kAudioStyle);
    // Leaving here keeps both the settings and the remembered values, so the next successful read
    // still compares with the last one that worked.
    if (rd.parse(config_path) < 0)
        return -1;
    read_audio_switch(rd);
    rd.apply(kAeFormatRule);
    // Keeps the configured encoding separately: set_audio_aeformat changes only gConfig_aeformat,
    // while get_config_aeformat goes on returning this copy until the next read.
    C.gConfig_aeformat_conf = C.gConfig_aeformat;
    rd.log(LOG_INFO, C.gConfig_aeformat == 19 ? "audio fomat is G711A#######" : "audio fomat is AAC########");
    rd.apply(kAudioRules);
    // The same split for the input: set_audio_linein does not touch this copy, which
    // get_config_audioinput returns.
    C.gConfig_audioinput = C.gConfig_linein;
    rd.apply(kAudioLevelRules);
    read_volume_value(rd);

    // Must be worked out before the remembered values are overwritten below, or nothing would ever
    // differ. The volumes are not compared, so a change of volume alone returns 0.
    int changed = C.gConfig_audio_switch != g_audio_prev.audio_switch ||
                  C.gConfig_adts_flag != g_audio_prev.adts_flag || C.gConfig_aeformat != g_audio_prev.aeformat ||
                  C.gConfig_samplerate != g_audio_prev.samplerate || C.gConfig_streamrate != g_audio_prev.streamrate ||
                  C.gConfig_linein != C.gConfig_audioinput_cur;
    // The encoder is opened for a rate and a bit rate: a change of either restarts the audio,
    // or frames of the old rate would go out under a description of the new one.
    g_audio_prev.samplerate = C.gConfig_samplerate;
    g_audio_prev.streamrate = C.gConfig_streamrate;
    g_audio_prev.audio_switch = C.gConfig_audio_switch;
    g_audio_prev.adts_flag = C.gConfig_adts_flag;
    g_audio_prev.aeformat = C.gConfig_aeformat;
    // The input is remembered in the settings record and not in g_audio_prev, so other code that
    // reads the record can see it.
    C.gConfig_audioinput_cur = C.gConfig_linein;
    rd.log(LOG_INFO, "gConfig_audioinput_cur:%d", C.gConfig_audioinput_cur);
    rd.log(LOG_INFO, "parse audio config end ok.");
    return changed;
}

int parse_image_config(const char *config_path)
{
    CONF_READER(rd, g_image_conf_kind, kImageStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    // Unlike the audio reader, this one does not compare with earlier values: 0 means that the
    // file was read, not that nothing changed.
    rd.apply(kImageRules);
    rd.log(LOG_INFO, "parse image config end ok.");
    return 0;
}

int get_config_audioinput(void)
{
    return C.gConfig_audioinput;
}

int get_config_aeformat(void)
{
    return C.gConfig_aeformat_conf;
}

void set_audio_aeformat(int32_t aeformat)
{
    C.gConfig_aeformat = aeformat;
}

void set_audio_linein(int32_t linein)
{
    C.gConfig_linein = linein;
}

int get_audio_linein(void)
{
    return C.gConfig_linein;
}

int get_default_language(void)
{
    return g_default_language;
}

// Held in memory only: nothing here saves the index to a file, and it starts at 0 in each process.
int set_default_language(int32_t index)
{
    g_default_language = index;
    return 0;
}

// Stays 0 whatever set_default_language has stored.
int get_default_language_init(void)
{
    return 0;
}

void parse_audio_state_reset(void)
{
    // Covers only the state private to this file; gConfig_audioinput_cur goes back to 255 through
    // parse_config_reset, which resets the record and calls this function.
    g_audio_prev = audio_prev_t{};
    g_default_language = 0;
}

// Defined after the option tables they are built from, since objects at file level are initialized
// in the order of their definitions. They stand outside the unnamed namespace and so have external
// linkage.
conf_file_kind g_audio_conf_kind(audio_opts);
conf_file_kind g_image_conf_kind(image_opts);
