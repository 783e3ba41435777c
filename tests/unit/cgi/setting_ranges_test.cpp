// The numbers the page saves may store: each numeric key of a settings file against the range
// its reader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "conf_test_util.h"
#include "krv_conf_line.h"
#include "krv_setting_ranges.h"

TEST(SettingRanges, NumbersInsideTheReadersRange)
{
    struct range_case {
        const char *file, *key, *value, *fault;
    } cases[] = {
        {"/data/image.conf", "bright", "43", ""},
        {"/data/image.conf", "bright", "100", ""},
        {"/data/image.conf", "bright", "abc", "not a number"},
        {"/data/image.conf", "bright", "101", "not in 0-100"},
        {"/data/image.conf", "bright", "-3", "not in 0-100"},
        {"/data/image.conf", "bright", "", "not a number"},
        {"/data/image.conf", "bright", "4 2", "not a number"},
        {"/data/image.conf", "flip", "2", "not in 0-1"},
        {"/data/image.conf", "wbmode", "auto", ""}, // no number there
        {"/data/video.conf", "bps_1", "14", "not in 15-204800"},
        {"/data/video.conf", "fps_2", "60", ""},
        {"/data/video.conf", "slice_size1", "-2048", ""},
        {"/data/video.conf", "slice_size1", "99999999999", "not a 32-bit number"},
        {"/data/audio.conf", "vol_left_in", "60", "not in 0-59"},
        {"/data/netport.conf", "httpport", "80a", "not a number"},
        {"/data/netport.conf", "httpport", "65536", "not in 1-65535"},
        {"/data/netport.conf", "rtspport", "554", ""},
        {"/data/netport.conf", "rtspport", "8554", ""},
        {"/data/netport.conf", "rtspport", "555", "not 554 or 1025-65535"},
        {"/data/netport.conf", "ptzport", "80", "not in 1025-65535"},
        {"/data/netport.conf", "visca_addr", "9", "not in 1-8"},
        {"/data/netport.conf", "onvif_en", "1", ""},
        {"/data/netport.conf", "onvif_en", "yes", "not a number"},
        {"/data/netport.conf", "srt_latency", "19", "not in 20-8000"},
        {"/data/netport.conf", "ntp_time_interval", "0", "not in 1-2147483647"},
        {"/data/record.conf", "duration", "x", "not a number"},
        {"/data/overlay.conf", "text_coord_x_1", "-4", ""},
        {"/data/overlay.conf", "time_show_en_2", "3", "not in 0-1"},
        {"/data/overlay.conf", "text_osd_str_1", "Hall", ""},
        // -1 is no value of these readers: it is refused like any other number outside
        {"/data/image.conf", "bright", "-1", "not in 0-100"},
        {"/data/netport.conf", "httpport", "-1", "not in 1-65535"},
        {"/data/netport.conf", "rtsp_auth_en", "-1", "not in 0-1"},
        {"/data/netport.conf", "onvif_en", "-1", "not in 0-1"},
        {"/data/netport.conf", "srt_latency", "-1", "not in 20-8000"},
        {"/data/netport.conf", "visca_addr", "-1", "not in 1-8"},
        {"/data/netport.conf", "rtspport", "-1", "not 554 or 1025-65535"},
        {"/data/video.conf", "fps_1", "9999", "not in 1-60"},
        // only plain decimal numbers: no float, exponent, sign, hexadecimal or blank
        {"/data/video.conf", "fps_1", "NaN", "not a number"},
        {"/data/video.conf", "fps_1", "1e1", "not a number"},
        {"/data/video.conf", "fps_1", "+5", "not a number"},
        {"/data/video.conf", "fps_1", "0x10", "not a number"},
        {"/data/video.conf", "fps_1", "2.5", "not a number"},
        {"/data/video.conf", "fps_1", " 5", "not a number"},
        {"/data/video.conf", "fps_1", "-", "not a number"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(setting_range_fault(c.file, c.key, c.value), c.fault) << c.file << " " << c.key << "=" << c.value;
}

// Every value of the factory files can be saved back from the pages.
TEST(SettingRanges, FactoryValuesPass)
{
    for (const char *name : {"image.conf", "audio.conf", "video.conf", "netport.conf", "record.conf", "overlay.conf"}) {
        std::ifstream in(factory_conf_dir() + "/" + name);
        ASSERT_TRUE(in) << name;
        std::string line, file = std::string("/data/") + name;
        while (std::getline(in, line)) {
            krv_conf_line l;
            if (krv_conf_parse_line(line, &l) != KRV_CONF_SETTING)
                continue;
            std::string key(l.key), value(l.value);
            EXPECT_EQ(setting_range_fault(file.c_str(), key.c_str(), value.c_str()), "") << file << ": " << line;
        }
    }
}
