// Readers of /data/video.conf: the active video settings, the comparison copies that tell a
// live change from a video restart, the output mode alone and the live encoder values.
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "video/krv_video.h"
#include "video/mpp_hal_snap.h"

#include <cstdio>
#include <cstring>

namespace
{

// Each option is a string with no default, so a missing key reads as null and can be told from one
// that is present; turning text into numbers is left to the rules. CFG_END has to stay last,
// because libconfuse finds the end of the list by it.
cfg_opt_t video_opts[] = {
    CFG_STR("hdmi_sdi", 0, CFGF_NONE),     CFG_STR("vinorm", 0, CFGF_NONE),     CFG_STR("ndi_mode", 0, CFGF_NONE),
    CFG_STR("protocol_1", 0, CFGF_NONE),   CFG_STR("protocol_2", 0, CFGF_NONE), CFG_STR("profile", 0, CFGF_NONE),
    CFG_STR("size_1", 0, CFGF_NONE),       CFG_STR("bps_1", 0, CFGF_NONE),      CFG_STR("fps_1", 0, CFGF_NONE),
    CFG_STR("gop_1", 0, CFGF_NONE),        CFG_STR("rcmode_1", 0, CFGF_NONE),   CFG_STR("imagegrade_1", 0, CFGF_NONE),
    CFG_STR("qfactor_1", 0, CFGF_NONE),    CFG_STR("slice_en_1", 0, CFGF_NONE), CFG_STR("slice_mode_1", 0, CFGF_NONE),
    CFG_STR("slice_size1", 0, CFGF_NONE),  CFG_STR("size_2", 0, CFGF_NONE),     CFG_STR("bps_2", 0, CFGF_NONE),
    CFG_STR("fps_2", 0, CFGF_NONE),        CFG_STR("gop_2", 0, CFGF_NONE),      CFG_STR("rcmode_2", 0, CFGF_NONE),
    CFG_STR("imagegrade_2", 0, CFGF_NONE), CFG_STR("slice_en_2", 0, CFGF_NONE), CFG_STR("slice_mode_2", 0, CFGF_NONE),
    CFG_STR("slice_size2", 0, CFGF_NONE),  CFG_STR("qfactor_2", 0, CFGF_NONE),  CFG_END()};

const conf_log_style kVideoStyle = {
    "%s is NULL! set default %d", "%s is NULL!", "%s is NULL! set default %s", "%s is invalid!", "%s:%d", "%s:%s",
};

// Shared so that the full table and the comparison table give the same number for the same word;
// otherwise read_vinorm could return different values for one file.
#define VIDEO_FORMATS_COMMON                                                                                           \
    {"IMG_1080P60", 0}, {"IMG_1080P50", 1}, {"IMG_1080I60", 2}, {"IMG_1080I50", 3}, {"IMG_720P60", 4},                 \
        {"IMG_720P50", 5}, {"IMG_1080P30", 6}, {"IMG_1080P25", 7}, {"IMG_1080P59_94", 10}, {"IMG_1080I59_94", 11},     \
        {"IMG_1080P29_97", 12}, {"IMG_720P59_94", 15}, {"IMG_4K_30", 16}, {"IMG_4K_25", 17}, {"IMG_4K_50", 18},        \
        {"IMG_4K_60", 19}, {"IMG_4K_29_97", 20}, {"IMG_4K_59_94", 21}, {"IMG_480P_60", 24},                            \
    {                                                                                                                  \
        "IMG_576P_50", 25                                                                                              \
    }

// The full reader knows 720p30; the comparison reader does not (it reads it as the default).
const conf_word kVideoFormats[] = {VIDEO_FORMATS_COMMON, {"IMG_720P30", 8}, {nullptr, 0}};
const conf_word kVideoFormatsCur[] = {VIDEO_FORMATS_COMMON, {nullptr, 0}};
constexpr int32_t kDefaultVideoFormat = 6; // IMG_1080P30

#define PIC_SIZES_BOTH                                                                                                 \
    {"PIC_HD1080", 17}, {"PIC_HD720", 16}, {"PIC_HD576", 27}, {"PIC_640_360", 33}, {"PIC_VGA", 7}, {"PIC_D1", 4},      \
        {"PIC_QVGA", 6}, {"PIC_480_272", 35}, {"PIC_720_408", 32},                                                     \
    {                                                                                                                  \
        "PIC_480_320", 36                                                                                              \
    }

// The sub stream cannot take 960x540 or 4K.
const conf_word kPicSizes0[] = {PIC_SIZES_BOTH, {"PIC_960_540", 30}, {"PIC_UHD4K", 22}, {nullptr, 0}};
// With size_2 set to PIC_UHD4K nothing matches here, and the sub stream's rule then keeps the size
// already stored.
const conf_word kPicSizes1[] = {PIC_SIZES_BOTH, {nullptr, 0}};

const conf_word kCodecs[] = {{"H264", 96}, {"H265", 265}, {nullptr, 0}};
const conf_word kRcModes[] = {{"CBR", 0}, {"VBR", 1}, {nullptr, 0}};

media_config_t &C = g_media_config;

// Any codec text but H264 and H265 means MJPEG.
const conf_rule kCodecRules[] = {
    CONF_QUIET(
        CONF_WORD("protocol_1", &C.gConfig_enType[0], kCodecs, 96, 1002, "video_protocol_1_str", "gConfig_enType[0]")),
    CONF_QUIET(
        CONF_WORD("protocol_2", &C.gConfig_enType[1], kCodecs, 96, 1002, "video_protocol_2_str", "gConfig_enType[1]")),
};

// The two values after a range serve a missing key and a refused one: without bps_1 the bit rate
// becomes 4096, while a bps_1 of 10, below 15, keeps the old rate. A range of 1 to 1 makes
// slice_en_1 a switch, where anything but 1 gives 0; slice_mode_1 differs in that a missing key
// gives 1.
const conf_rule kVideoRules0[] = {
    CONF_WORD("size_1", &C.gConfig_size[0], kPicSizes0, 17, 17, "video_size_1_str", "gConfig_size[0]"),
    CONF_NUM("bps_1", &C.gConfig_bitRate[0], 15, 204800, 4096, CONF_KEEP, "video_bps_1_str", "gConfig_bitRate[0]"),
    CONF_NUM("fps_1", &C.gConfig_frameRate[0], 1, 60, 30, CONF_KEEP, "video_fps_1_str", "gConfig_frameRate[0]"),
    CONF_NUM("gop_1", &C.gConfig_frameInterval[0], 1, 1200, 30, CONF_KEEP, "video_gop_1_str",
             "gConfig_frameInterval[0]"),
    CONF_WORD("rcmode_1", &C.gConfig_rcMode[0], kRcModes, 0, CONF_KEEP, "video_rcmode_1_str", "gConfig_rcMode[0]"),
    CONF_NUM("imagegrade_1", &C.gConfig_imageQuality[0], 1, 6, 1, CONF_KEEP, "video_imagegrade_1_str",
             "gConfig_imageQuality[0]"),
    CONF_NUM("qfactor_1", &C.gConfig_Qfactor[0], 1, 99, 80, CONF_KEEP, "video_qfactor_1_str", "gConfig_Qfactor[0]"),
    CONF_QUIET(CONF_NUM("slice_en_1", &C.gConfig_SplitEnable[0], 1, 1, 0, 0, "video_slice_en_1_str",
                        "gConfig_SplitEnable[0]")),
    CONF_QUIET(CONF_NUM("slice_mode_1", &C.gConfig_SplitMode[0], 1, 1, 1, 0, "video_slice_mode_1_str",
                        "gConfig_SplitMode[0]")),
    CONF_NUM("slice_size1", &C.gConfig_SliceSize[0], INT32_MIN, INT32_MAX, 68, CONF_KEEP, "video_slice_size1_str",
             "gConfig_SliceSize[0]"),
};

// The ranges match the main stream's, with defaults of its own for size, bit rate and slice size.
// One fallback differs as well: an unknown size_1 is replaced by 17, an unknown size_2 keeps the
// old size.
const conf_rule kVideoRules1[] = {
    CONF_WORD("size_2", &C.gConfig_size[1], kPicSizes1, 4, CONF_KEEP, "video_size_2_str", "gConfig_size[1]"),
    CONF_NUM("bps_2", &C.gConfig_bitRate[1], 15, 204800, 1024, CONF_KEEP, "video_bps_2_str", "gConfig_bitRate[1]"),
    CONF_NUM("fps_2", &C.gConfig_frameRate[1], 1, 60, 30, CONF_KEEP, "video_fps_2_str", "gConfig_frameRate[1]"),
    CONF_NUM("gop_2", &C.gConfig_frameInterval[1], 1, 1200, 30, CONF_KEEP, "video_gop_2_str",
             "gConfig_frameInterval[1]"),
    CONF_WORD("rcmode_2", &C.gConfig_rcMode[1], kRcModes, 0, CONF_KEEP, "video_rcmode_2_str", "gConfig_rcMode[1]"),
    CONF_NUM("imagegrade_2", &C.gConfig_imageQuality[1], 1, 6, 1, CONF_KEEP, "video_imagegrade_2_str",
             "gConfig_imageQuality[1]"),
    CONF_QUIET(CONF_NUM("slice_en_2", &C.gConfig_SplitEnable[1], 1, 1, 0, 0, "video_slice_en_2_str",
                        "gConfig_SplitEnable[1]")),
    CONF_QUIET(CONF_NUM("slice_mode_2", &C.gConfig_SplitMode[1], 1, 1, 1, 0, "video_slice_mode_2_str",
                        "gConfig_SplitMode[1]")),
    CONF_NUM("slice_size2", &C.gConfig_SliceSize[1], INT32_MIN, INT32_MAX, 15, CONF_KEEP, "video_slice_size2_str",
             "gConfig_SliceSize[1]"),
    CONF_NUM("qfactor_2", &C.gConfig_Qfactor[1], 1, 99, 80, CONF_KEEP, "video_qfactor_2_str", "gConfig_Qfactor[1]"),
};

// Keys, ranges and fallbacks repeat those of the full reader and must be changed together with
// them, or an unchanged file could give a copy that differs from the active value. Bit rate and
// rate control have no copy here; kVideoRealRules takes those straight into the active fields.
const conf_rule kVideoCurRules[] = {
    CONF_WORD("size_1", &C.gConfig_size_cur[0], kPicSizes0, 17, 17, "video_size_1_str", "gConfig_size_cur[0]"),
    CONF_NUM("fps_1", &C.gConfig_frameRate_cur[0], 1, 60, 30, CONF_KEEP, "video_fps_1_str", "gConfig_frameRate_cur[0]"),
    CONF_NUM("gop_1", &C.gConfig_frameInterval_cur[0], 1, 1200, 30, CONF_KEEP, "video_gop_1_str",
             "gConfig_frameInterval_cur[0]"),
    CONF_WORD("size_2", &C.gConfig_size_cur[1], kPicSizes1, 4, CONF_KEEP, "video_size_2_str", "gConfig_size_cur[1]"),
    CONF_NUM("fps_2", &C.gConfig_frameRate_cur[1], 1, 60, 30, CONF_KEEP, "video_fps_2_str", "gConfig_frameRate_cur[1]"),
    CONF_NUM("gop_2", &C.gConfig_frameInterval_cur[1], 1, 1200, 30, CONF_KEEP, "video_gop_2_str",
             "gConfig_frameInterval_cur[1]"),
    CONF_QUIET(CONF_WORD("protocol_1", &C.gConfig_enType_cur[0], kCodecs, 96, 1002, "video_protocol_1_str",
                         "gConfig_enType_cur[0]")),
    CONF_QUIET(CONF_WORD("protocol_2", &C.gConfig_enType_cur[1], kCodecs, 96, 1002, "video_protocol_2_str",
                         "gConfig_enType_cur[1]")),
};

// These entries repeat those in kVideoRules0 and kVideoRules1 and write the same active fields, so
// a limit or default changed there has to be changed here too.
const conf_rule kVideoRealRules[] = {
    CONF_NUM("bps_1", &C.gConfig_bitRate[0], 15, 204800, 4096, CONF_KEEP, "video_bps_1_str", "gConfig_bitRate[0]"),
    CONF_NUM("fps_1", &C.gConfig_frameRate[0], 1, 60, 30, CONF_KEEP, "video_fps_1_str", "gConfig_frameRate[0]"),
    CONF_NUM("gop_1", &C.gConfig_frameInterval[0], 1, 1200, 30, CONF_KEEP, "video_gop_1_str",
             "gConfig_frameInterval[0]"),
    CONF_WORD("rcmode_1", &C.gConfig_rcMode[0], kRcModes, 0, CONF_KEEP, "video_rcmode_1_str", "gConfig_rcMode[0]"),
    CONF_NUM("bps_2", &C.gConfig_bitRate[1], 15, 204800, 1024, CONF_KEEP, "video_bps_2_str", "gConfig_bitRate[1]"),
    CONF_NUM("fps_2", &C.gConfig_frameRate[1], 1, 60, 30, CONF_KEEP, "video_fps_2_str", "gConfig_frameRate[1]"),
    CONF_NUM("gop_2", &C.gConfig_frameInterval[1], 1, 1200, 30, CONF_KEEP, "video_gop_2_str",
             "gConfig_frameInterval[1]"),
    CONF_WORD("rcmode_2", &C.gConfig_rcMode[1], kRcModes, 0, CONF_KEEP, "video_rcmode_2_str", "gConfig_rcMode[1]"),
};

// hdmi_sdi: the number is kept as read; the effective output only takes 0, 1 or 2.
void read_hdmi_sdi(conf_reader &rd, int32_t *hdmi_sdi)
{
    const char *t = rd.text("hdmi_sdi");
    if (!t) {
        *hdmi_sdi = 1;
        C.gConfig_show_flag = 1;
        rd.log(LOG_INFO, "video_hdmi_sdi_str is NULL! set default 1");
    } else {
        int32_t n = conf_atoi(t);
        *hdmi_sdi = n;
        // With a value of 3 the caller's field becomes 3, but gConfig_show_flag keeps its last
        // accepted value and an error is logged.
        if (n >= 0 && n <= 2)
            C.gConfig_show_flag = n;
        else
            rd.log(LOG_ERR, "video_hdmi_sdi_str is invalid!");
    }
    rd.log(LOG_INFO, "gConfig_show_flag:%d hdmi_sdi:%d", C.gConfig_show_flag, *hdmi_sdi);
}

// A missing key and an unknown word both end as kDefaultVideoFormat, so the caller has no failure
// to handle. IMG_720P30 gives 8 with kVideoFormats, but with kVideoFormatsCur it is logged as
// invalid and gives 6.
int32_t read_vinorm(conf_reader &rd, const conf_word *formats)
{
    const char *t = rd.text("vinorm");
    if (!t) {
        rd.log(LOG_INFO, "video_vinorm_str is NULL! set default %d", kDefaultVideoFormat);
        return kDefaultVideoFormat;
    }
    const conf_word *w = conf_match_word(t, formats);
    if (!w) {
        rd.log(LOG_ERR, "video_vinorm_str is invalid!");
        return kDefaultVideoFormat;
    }
    return w->value;
}

// One profile serves both streams, so H.265 on either is enough to rule out high profile. The pair
// passed in must already have been read from the same file.
bool any_h265(const int32_t enType[2])
{
    return enType[0] == 265 || enType[1] == 265;
}

// The full reader's profile: baseline is not available on this encoder, so the file is set to
// main profile; H.265 limits high profile to main.
int32_t read_profile_full(conf_reader &rd)
{
    const char *t = rd.text("profile");
    if (!t) {
        rd.log(LOG_INFO, "video_profile_str is NULL! set default 1");
        return 1;
    }
    // strncmp with the word's length makes these tests prefix matches, so a longer word that
    // starts with "baseline" is caught too. The results are 1 for main and 2 for high profile.
    if (strncmp(t, "baseline", 8) == 0) {
        conf_rewrite_lines("/data/video.conf", "profile =", "profile = \"mainprofile\"");
        rd.log(LOG_INFO, "raze video_profile can't be set is baseline!auto set mainprofile");
        return 1;
    }
    if (strncmp(t, "highprofile", 11) == 0) {
        if (!any_h265(C.gConfig_enType))
            return 2;
        rd.log(LOG_INFO, "h265 limit main profile");
        return 1;
    }
    // The encoder takes main and high profile only: svc-t would stop every stream at the next
    // video start, so it is read as main profile (no writer stores it).
    if (strncmp(t, "svc-t", 5) == 0)
        rd.log(LOG_INFO, "video_profile svc-t is not available on this encoder, main profile used");
    // Reached by mainprofile, svc-t and unknown words alike, so a misspelt profile ends as main
    // without a log line.
    return 1;
}

} // namespace

// Loads the active settings. A parse failure returns -1 before a field is written; after that,
// missing or refused keys are settled by their rules and the result is 0.
int parse_video_config(const char *config_path)
{
    CONF_READER(rd, g_video_conf_kind, kVideoStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    read_hdmi_sdi(rd, &C.gConfig_hdmi_sdi);
    set_video_format_for_stm32(read_vinorm(rd, kVideoFormats));
    rd.log(LOG_INFO, "format is %d", get_video_format_for_stm32());
    // The codecs come before the profile because read_profile_full looks at gConfig_enType: in the
    // other order, a switch from H264 to H265 would be judged by the old codec and could leave
    // high profile in place.
    rd.apply(kCodecRules);
    C.gConfig_profile = read_profile_full(rd);
    rd.log(LOG_INFO, "gConfig_profile:%d", C.gConfig_profile);
    rd.apply(kVideoRules0);
    rd.apply(kVideoRules1);
    rd.log(LOG_INFO, "parse config end ok.");
    snap_main_wake(); // the codecs may have changed
    return 0;
}

// Fills the comparison copies and leaves the active sizes, rates and codecs alone, so the two sets
// can be compared. gConfig_show_flag is the exception, since read_hdmi_sdi updates it for both
// readers.
int parse_video_cur_parse(const char *config_path)
{
    CONF_READER(rd, g_video_conf_kind, kVideoStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    read_hdmi_sdi(rd, &C.gConfig_hdmi_sdi_cur);
    set_cur_video_format(read_vinorm(rd, kVideoFormatsCur));
    // Must run before the profile is worked out below, which depends on the codec copies filled
    // here.
    rd.apply(kVideoCurRules);
    // Only high profile is told apart here; the file is never edited.
    const char *t = rd.text("profile");
    // The numbers agree with read_profile_full: baseline and svc-t give 1 here as well, so neither
    // shows up as a profile change.
    if (t && strncmp(t, "highprofile", 11) == 0)
        C.gConfig_profile_cur = any_h265(C.gConfig_enType_cur) ? 1 : 2;
    else
        C.gConfig_profile_cur = 1;
    rd.log(LOG_INFO, "gConfig_profile_cur:%d", C.gConfig_profile_cur);
    rd.log(LOG_INFO, "parse config end ok.");
    return 0;
}

// Answers from the file alone and stores nothing. A missing key gives 0; -1 stands both for a file
// that cannot be parsed and for a number other than 0 or 1, so the caller cannot tell these two
// apart.
int parse_video_sdi_hdmi(const char *config_path)
{
    CONF_READER(rd, g_video_conf_kind, kVideoStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    const char *t = rd.text("hdmi_sdi");
    if (!t) {
        rd.log(LOG_INFO, "hdmi_sdi_str is NULL");
        return 0;
    }
    int32_t n = conf_atoi(t);
    if (n == 0 || n == 1)
        return n;
    rd.log(LOG_ERR, "cfg_parse error para!");
    return -1;
}

// Writes the active bit rate, frame rate, GOP and rate control only. The codecs are not touched,
// so the snap_main_wake call of the full reader has no counterpart here.
int parse_video_real_config(const char *config_path)
{
    CONF_READER(rd, g_video_conf_kind, kVideoStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    rd.apply(kVideoRealRules);
    rd.log(LOG_INFO, "parse config end ok.");
    return 0;
}

// Rewrites the main stream's size, frame rate and GOP lines in the file's own syntax; the GOP
// follows the frame rate (one key frame a second).
int update_stream0_config(const char *config_path)
{
    const char *size = nullptr;
    // 17 and 22 are the numbers kPicSizes0 gives these two names. Another size is logged and its
    // line in the file stays as it is, but the frame rate and GOP lines are still rewritten.
    if (C.gConfig_size[0] == 17)
        size = "PIC_HD1080";
    else if (C.gConfig_size[0] == 22)
        size = "PIC_UHD4K";
    else
        KRV_SYSLOG(LOG_ERR, CONF_LOG_TAG, "set_vide_size,No matching video format size was found!!!!\n");
    char line[64];
    if (size) {
        snprintf(line, sizeof line, "size_1 = \"%s\"", size);
        // The lines are rewritten one by one, so a later failure returns -1 with the earlier ones
        // already changed.
        if (conf_rewrite_lines(config_path, "size_1 =", line) < 0)
            return -1;
    }
    snprintf(line, sizeof line, "fps_1 = \"%d\"", C.gConfig_frameRate[0]);
    if (conf_rewrite_lines(config_path, "fps_1 =", line) < 0)
        return -1;
    // At a frame rate of 25 the file gets 25 for both fps_1 and gop_1. gConfig_frameInterval[0] in
    // memory is not changed here; it follows when the file is read again.
    snprintf(line, sizeof line, "gop_1 = \"%d\"", C.gConfig_frameRate[0]);
    if (conf_rewrite_lines(config_path, "gop_1 =", line) < 0)
        return -1;
    return 0;
}

// The readers above all use this object, so none of them may run before it has been constructed.
conf_file_kind g_video_conf_kind(video_opts);
