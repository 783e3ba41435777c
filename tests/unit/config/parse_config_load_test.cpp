/*
 * Checks load_all_config as a whole: the order in which it reads the files, its limit on path
 * length, and that the factory files lead to the built-in values. The first two tests see the
 * loading only through the paths it logs. The last one copies the factory files into /data, loads
 * them and compares the shared g_media_config with a freshly initialised record, field by field.
 * That comparison is driven by a macro list of field names, and overloads of one function choose
 * the right check for the type of each field.
 */
#include "config/conf_compare.h"
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "video/krv_video.h"

#include <gmock/gmock.h>

#include <cstring>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

class ConfLoad : public ConfTest
{
};

TEST_F(ConfLoad, FilesLoadInTheFixedOrder)
{
    // Missing files do not make the load fail: /data holds no config files at this point and the
    // result is still 0.
    EXPECT_EQ(load_all_config("/data"), 0);
    const std::string log = syslog();
    const char *order[] = {"audio",   "video",      "image",    "netport", "record",
                           "overlay", "ndi_config", "gbdevice", "devinfo"};
    size_t at = 0;
    for (const char *n : order) {
        // Each search starts where the previous path was found, so a file loaded too early is not
        // found and the test stops with its name.
        size_t found = log.find(std::string("config_path:/data/") + n + ".conf", at);
        ASSERT_NE(found, std::string::npos) << n;
        at = found;
    }
    // Only the GB/T 28181 file is made when missing.
    EXPECT_TRUE(krv_file_exists(root.path("/data/gbdevice.conf")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/audio.conf")));
}

TEST_F(ConfLoad, LongDirectoryIsCut)
{
    // The directory is 66 characters long and "/audio.conf" adds 11, giving 77. Only 63 are kept,
    // so the cut falls inside the directory and the file name is lost. The line end in the
    // expected text proves that nothing follows the cut.
    const std::string dir = "/data/" + std::string(60, 'd');
    EXPECT_EQ(load_all_config(dir.c_str()), 0);
    EXPECT_THAT(syslog(), HasSubstr("config_path:" + (dir + "/audio.conf").substr(0, 63) + "\n"));
}

// Returns the matching lines themselves and not just a yes or no, so that a failed comparison with
// an empty text shows which keys were missing.
std::string lines_with(const std::string &text, const std::string &part)
{
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos)
            out += line + "\n";
    return out;
}

// Field by field comparison of two records; a text field without text equals an empty text.
void same(const char *name, int32_t got, int32_t want)
{
    EXPECT_EQ(got, want) << name;
}
void same(const char *name, uint8_t got, uint8_t want)
{
    EXPECT_EQ(got, want) << name;
}
void same(const char *name, const char *got, const char *want)
{
    // Both sides go through str, so a null pointer and an empty text compare as equal and the
    // content is compared, not the address.
    EXPECT_EQ(str(got), str(want)) << name;
}
// Taking the arrays by reference keeps their length in the type, so a pair of numbers gets this
// overload and a failure names the element.
void same(const char *name, const int32_t (&got)[2], const int32_t (&want)[2])
{
    EXPECT_EQ(got[0], want[0]) << name << "[0]";
    EXPECT_EQ(got[1], want[1]) << name << "[1]";
}
void same(const char *name, const char *const (&got)[2], const char *const (&want)[2])
{
    same(name, got[0], want[0]);
    same(name, got[1], want[1]);
}
// The size is a template parameter because text buffers differ in length; both sides must have the
// same one.
template <size_t N> void same(const char *name, const char (&got)[N], const char (&want)[N])
{
    EXPECT_STREQ(got, want) << name;
}
template <size_t N> void same(const char *name, const char (&got)[2][N], const char (&want)[2][N])
{
    EXPECT_STREQ(got[0], want[0]) << name << "[0]";
    EXPECT_STREQ(got[1], want[1]) << name << "[1]";
}

// The fields to compare, each passed to the macro given as X. A field that is not listed is not
// compared, so a new member of media_config_t that a config file can set has to be added here as
// well.
#define MEDIA_FIELDS(X)                                                                                              \
    X(gConfig_enType) X(gConfig_enType_cur) X(gConfig_size) X(gConfig_size_cur) X(gConfig_bitRate)                   \
    X(gConfig_frameRate) X(gConfig_frameRate_cur) X(gConfig_frameInterval) X(gConfig_frameInterval_cur)              \
    X(gConfig_rcMode) X(gConfig_imageQuality) X(gConfig_Qfactor) X(gConfig_SplitEnable) X(gConfig_SplitMode)         \
    X(gConfig_SliceSize) X(gConfig_profile) X(gConfig_profile_cur) X(gConfig_show_flag) X(gConfig_hdmi_sdi)          \
    X(gConfig_hdmi_sdi_cur) X(gConfig_audio_switch) X(gConfig_aeformat) X(gConfig_aeformat_conf)                     \
    X(gConfig_samplerate) X(gConfig_streamrate) X(gConfig_audioinput) X(gConfig_linein)                              \
    X(gConfig_audioinput_cur) X(gConfig_input_volume_l) X(gConfig_input_volume_r) X(gConfig_adts_flag)               \
    X(gConfig_audio_value) X(gConfig_imgbright) X(gConfig_imgsaturation) X(gConfig_imgcontrast)                      \
    X(gConfig_imgsharpness) X(gConfig_imghue) X(gConfig_imgldc) X(gConfig_imgflip) X(gConfig_imgmirror)              \
    X(gConfig_rtsp_auth_en) X(gConfig_rtmp_outurl) X(gConfig_rtmp_enable) X(gConfig_rtmp_enable_video)               \
    X(gConfig_rtmp_enable_audio) X(gConfig_onvif_en) X(gConfig_mcast_en) X(gConfig_mcastip) X(gConfig_mcastport)     \
    X(gConfig_srt_en) X(gConfig_srt_mode) X(gConfig_srt_server) X(gConfig_srtip) X(gConfig_srtport)                  \
    X(gConfig_srtpassid) X(gConfig_srtpassstr) X(gConfig_srt_latency) X(gConfig_srt_stream_id_en)                    \
    X(gConfig_srt_streamid) X(gConfig_srt_bw_precent) X(gConfig_srt_fec_filter) X(gConfig_ntp_en)                    \
    X(gConfig_ntp_addr) X(gConfig_ntp_time_zone) X(gConfig_ntp_time_interval) X(gConfig_sipserver_en)                \
    X(gConfig_sipserver_domainname) X(gConfig_sipserver_id) X(gConfig_sipserver_ipaddr)                              \
    X(gConfig_sipserver_port) X(gConfig_sipdevice_ipc_id) X(gConfig_sipdevice_ipc_pw)                                \
    X(gConfig_sipdevice_ipc_alarm_id) X(gConfig_sipdevice_reg_expiry) X(gConfig_sip_protocol_str)                    \
    X(gConfig_sip_protocol) X(gConfig_sip_stream_channels) X(gConfig_sip_main_channel_id)                            \
    X(gConfig_sip_sub_channel_id) X(gConfig_freedoutput_en) X(gConfig_freeddest_ip) X(gConfig_freeddataport)         \
    X(gConfig_freedctrlport) X(gConfig_record_auto_enable) X(gConfig_record_duration) X(gConfig_record_prename)      \
    X(gConfig_record_type) X(gConfig_overlay_text_bool_en) X(gConfig_overlay_text_show_en)                           \
    X(gConfig_overlay_text_coord_x) X(gConfig_overlay_text_coord_y) X(gConfig_overlay_text_osd_str)                  \
    X(gConfig_overlay_date_bool_en) X(gConfig_overlay_date_show_en) X(gConfig_overlay_date_coord_x)                  \
    X(gConfig_overlay_date_coord_y) X(gConfig_overlay_date_show_mode) X(gConfig_ndi_channelName)                     \
    X(gConfig_group) X(gConfig_ndi_discovery_en) X(gConfig_ndi_discovery_server)                                     \
    X(gConfig_ndi_transmit_protocol) X(gConfig_ndi_multicast_ip) X(gConfig_ndi_multicast_mask)                       \
    X(gConfig_ndi_multicast_ttl) X(gConfig_ndi_failver_name) X(gConfig_ndi_failver_url)                              \
    X(gConfig_ndi_genlock_srcName) X(gConfig_ndi_genlock_srcUrl) X(gConfig_ndi_find_ips)                             \
    X(gConfig_ndi_find_groups) X(gConfig_devinfo_name) X(gConfig_devinfo_type) X(gConfig_gbdevice_model)             \
    X(gConfig_gbdevice_name) X(gConfig_gbdevice_manufacturer) X(gConfig_gbdevice_firmware_version)                   \
    X(gConfig_username) X(gConfig_userpasswd) X(gConfig_guestname) X(gConfig_guestpasswd)

// Restoring the factory files into an empty /data and loading them gives the built-in values,
// except where no file value can give the built-in one.
TEST_F(ConfLoad, FactoryFilesLoadTheBuiltInValues)
{
    install_factory_conf(root);
    write("/home/arm_version_file", "V1.0.0\n");
    // The copy has to come before the load, which reads what the copy has put into /data. An
    // ASSERT is used because the comparisons further down would mean nothing without those files.
    ASSERT_EQ(conf_file_copy_process(), 0);
    // The config library reports undeclared keys on the standard error stream, not in the system
    // log, so the stream is captured for just the duration of the load.
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_all_config("/data"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("no such option"))) << err; // every key is declared
    // A key the parsers look for but do not find is logged with " is NULL". No such line may
    // appear, so each factory file must contain the keys its parser logs in this way.
    EXPECT_EQ(lines_with(syslog(), " is NULL"), "") << "keys of the readers missing from their factory files";

    // Starts from the initial values of the record itself, so a changed built-in value must be
    // matched by its factory file. The assignments below are the exceptions, where a load is
    // expected to end with something else.
    media_config_t want{};
    want.gConfig_audioinput_cur = 0;  // the input in use after the first read
    want.gConfig_input_volume_l = 15; // 0 is not an input volume a file can set
    want.gConfig_input_volume_r = 15;
    strcpy(want.gConfig_audio_value, "11"); // the microphone adds 10 to the volume read
    want.gConfig_sip_stream_channels = "2"; // set by every read, no key
    want.gConfig_gbdevice_model = "Camera"; // the GB/T 28181 file's own default content
    want.gConfig_gbdevice_name = "HD Camera";
    want.gConfig_gbdevice_manufacturer = "KRV";
    want.gConfig_gbdevice_firmware_version = "V1.0";
    want.gConfig_username = "admin"; // the factory accounts
    want.gConfig_userpasswd = "tulip";
    want.gConfig_guestname = "guest";
    want.gConfig_guestpasswd = "mango";
    // The account file is parsed by a call of its own, and this must happen before the comparison
    // because the account fields are in the list too.
    ASSERT_EQ(parse_passwd_config("/data/passwd.conf"), 0);
    const media_config_t &got = g_media_config;
// Expands to one call for each field, for example same("gConfig_size", got.gConfig_size,
// want.gConfig_size); the field name becomes the label shown on failure.
#define SAME(f) same(#f, got.f, want.f);
    MEDIA_FIELDS(SAME)
#undef SAME
    EXPECT_EQ(get_http_port(), 80);
    // Like the HTTP port, these ports and addresses are not in the field list, so they are checked
    // through their getters against fixed numbers.
    EXPECT_EQ(get_tcp_ptzport(), 5678);
    EXPECT_EQ(get_udp_port(), 1259);
    EXPECT_EQ(get_rtsp_listen_port(), 554);
    EXPECT_EQ(get_visca_address(), 1);
    EXPECT_EQ(get_pelco_d_address(), 1);
    EXPECT_EQ(get_pelco_p_address(), 1);
    EXPECT_EQ(get_video_format_for_stm32(), 6);
}

} // namespace
