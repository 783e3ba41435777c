// The numbers the page saves may store: each numeric key of a settings file against the range
// its reader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "conf_test_util.h"
#include "krv_conf_line.h"
#include "krv_setting_ranges.h"

// Runs rows of file, key and value through the setting checks and compares the returned text: an
// empty string means the value may be stored, anything else says why not. Numeric rows expect the
// whole message, form rows only its beginning. Further tests pass true as the last argument of
// setting_form_fault, which lets near misses through, and ask setting_form_word for the short word
// behind a longer value. One test feeds the factory files, line by line, to the same checks, so
// the shipped values and the rules have to agree. The tests share no state and need no order.
TEST(SettingRanges, NumbersInsideTheReadersRange)
{
    // fault holds the complete message, so rewording one in the checker breaks its rows here. Both
    // ends of a range belong to it: bright takes 100 and answers 101 with "not in 0-100". The
    // number is parsed before its range is looked at, so 99999999999 for slice_size1 is reported
    // as too big for 32 bits. A leading minus is part of a plain number, as -2048 for slice_size1
    // and -4 for text_coord_x_1 pass; a lone "-" is not. rtspport has a gap: 554 and 8554 pass,
    // 555 does not.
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
        {"/data/netport.conf", "srt_passsid", "3", ""},
        {"/data/netport.conf", "srt_passsid", "4", "not in 0-3"},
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
    // EXPECT_EQ carries on after a mismatch, so one run reports each failing row, and the streamed
    // file, key and value tell the rows apart.
    for (const auto &c : cases)
        EXPECT_EQ(setting_range_fault(c.file, c.key, c.value), c.fault) << c.file << " " << c.key << "=" << c.value;
}

// Every key that holds no number has a form: one value outside it is refused (naming why), one
// inside it is taken, for every such key of every settings file.
TEST(SettingForms, EveryKeyRefusesAValueOutsideItsForm)
{
    // Each of these strings is one character over the limit of its key: 1025 against 1024 for
    // userpasswd here, 129 against 128 for devname, 32 against 31 for channelName. The table
    // stores only their c_str() pointers, so they must be declared before it and stay unchanged
    // while it is in use.
    const std::string long_1025_p(1025, 'p');
    const std::string long_129_d(129, 'd');
    const std::string long_32_c(32, 'c');
    const std::string long_33_m(33, 'm');
    // text_osd_str_1 allows 63, so 64 is the shortest text refused for its length alone.
    const std::string long_64_x(64, 'x');
    // srt_passstr has a lower limit too: its row takes the ten characters 0123456789, the shortest
    // allowed, and refuses these 80, one above the longest.
    const std::string long_80_p(80, 'p');
    struct form_case {
        const char *file, *key, *inside, *outside, *fault;
    } cases[] = {
        {"/data/video.conf", "vinorm", "IMG_1080P60", "$(reboot)", "not IMG_1080P60, IMG_1080P50"},
        {"/data/video.conf", "vinorm", "IMG_720P30", "IMG_1080P60x", "not IMG_1080P60"},
        {"/data/video.conf", "ndi_mode", "dante", "<script>", "not off, low, medium, high, ultra or dante"},
        {"/data/video.conf", "protocol_1", "H265", "$(reboot)", "not H264, H265 or MJPEG"},
        {"/data/video.conf", "protocol_2", "MJPEG", "h264", "not H264, H265 or MJPEG"},
        {"/data/video.conf", "profile", "highprofile", "main", "not baseline, mainprofile or highprofile"},
        {"/data/video.conf", "profile", "mainprofile", "svc-t", "not baseline, mainprofile or highprofile"},
        {"/data/video.conf", "size_1", "PIC_UHD4K", "$(reboot)", "not PIC_HD1080, PIC_HD720"},
        {"/data/video.conf", "size_1", "PIC_960_540", "", "empty"},
        {"/data/video.conf", "size_2", "PIC_480_320", "PIC_UHD4K", "not PIC_HD1080"},
        {"/data/video.conf", "rcmode_1", "VBR", "AVBR", "not CBR or VBR"},
        {"/data/video.conf", "rcmode_2", "CBR", "cbr", "not CBR or VBR"},
        {"/data/video.conf", "hdmi_sdi", "2", "3", "not in 0-2"},
        {"/data/audio.conf", "audio_switch", "2", "3", "not 0, 1 or 2"},
        {"/data/audio.conf", "aeformat", "G711A", "MP3", "not AAC or G711A"},
        {"/data/audio.conf", "samplerate", "44.1", "44100", "not 8, 16, 44.1 or 48"},
        {"/data/audio.conf", "streamrate", "128", "64", "not 96 or 128"},
        {"/data/audio.conf", "audioinput", "linein", "spdif", "not linein or aumicin"},
        {"/data/netport.conf", "rtmp1_mrl", "rtmp://10.0.0.9:1935/live/a;b", "http://x/a", "not a URL of rtmp or rtmps"},
        {"/data/netport.conf", "rtmp2_mrl", "rtmps://user:pw@cdn.example.com/app/key", "rtmp://$(reboot)/a",
         "not a URL of rtmp or rtmps"},
        {"/data/netport.conf", "rtmps_ca_file", "/mnt/ca.pem", "a b", "not printable characters without blanks"},
        {"/data/netport.conf", "mcast_addr", "239.1.2.3", "192.168.1.5", "not a multicast address"},
        {"/data/netport.conf", "srt_mode", "rendezvous", "$(reboot)", "not listener, caller or rendezvous"},
        {"/data/netport.conf", "srt_server", "srt.example.com", "a;reboot", "not a host name or address"},
        {"/data/netport.conf", "srt_server", "10.0.0.7", "10.0.0.256", "not a host name or address"},
        {"/data/netport.conf", "srt_addr", "10.9.9.9", "host.example", "not an address such as"},
        {"/data/netport.conf", "srt_passstr", "camera-secret-1", "short", "not 10-79 characters"},
        {"/data/netport.conf", "srt_passstr", "0123456789", long_80_p.c_str(), "longer than 79 characters"},
        {"/data/netport.conf", "srt_streamid_str", "#!::r=live/cam1", "a\x01", "not printable text"},
        {"/data/netport.conf", "ntp_addr", "pool.ntp.org", "<b>x</b>", "not a host name or address"},
        {"/data/netport.conf", "ntp_addr", "a.b", "-o.evil", "not a host name or address"},
        {"/data/netport.conf", "ntp_time_zone", "GMT0", "-u", "not printable characters without blanks"},
        {"/data/netport.conf", "sipserver_en", "1", "yes", "not nothing, 0 or 1"},
        {"/data/netport.conf", "sipserver_domainname", "3402000000", "a b", "not printable characters"},
        {"/data/netport.conf", "sipserver_id", "34020000002000000001", "<x y>", "not printable characters"},
        {"/data/netport.conf", "sipserver_ipaddr", "10.77.0.3", "$(reboot)", "not a host name or address"},
        {"/data/netport.conf", "sipserver_port", "15060", "65536", "not a port of 1-65535"},
        {"/data/netport.conf", "sipdevice_ipc_id", "34020000001320000001", "a b", "not printable characters"},
        {"/data/netport.conf", "sipdevice_ipc_pw", "gbPass-7731", "a\x7f", "not printable text"},
        {"/data/netport.conf", "sipdevice_ipc_alarm_id", "34020000001340000001", "a b", "not printable characters"},
        {"/data/netport.conf", "sipdevice_reg_expiry", "3600", "1h", "not a number"},
        {"/data/netport.conf", "sipsession_transport_protocol", "TCP", "SCTP", "not nothing, UDP, TCP, udp or tcp"},
        {"/data/netport.conf", "sip_main_channel_id", "34020000001310000001", "a b", "not printable characters"},
        {"/data/netport.conf", "sip_sub_channel_id", "34020000001310000002", "a b", "not printable characters"},
        {"/data/netport.conf", "freeddestip", "192.168.1.20", "192.168.1.20;reboot", "not an address"},
        {"/data/record.conf", "prename", "CAM-1_a", "../etc", "a slash"},
        {"/data/record.conf", "prename", "KRV", "12345678901234567", "longer than 16 characters"},
        {"/data/overlay.conf", "text_osd_str_1", "Hall 1 \xe5\xa4\xa7", long_64_x.c_str(),
         "longer than 63 characters"},
        {"/data/overlay.conf", "text_osd_str_2", "Stage <left>", "a\xc3", "not printable text"},
        {"/data/ndi_config.conf", "channelName", "CAM <1> & \"A\"", long_32_c.c_str(),
         "longer than 31 characters"},
        {"/data/ndi_config.conf", "group", "public,studio", "a\x1b[2J", "not printable text"},
        {"/data/ndi_config.conf", "discovery_server", "10.0.0.2:5959,ndi.example", "<script>",
         "not host names or addresses separated by commas"},
        {"/data/ndi_config.conf", "transmit_protocol", "Multicast", "TCPX", "not RUDP, TCP, UDP or Multicast"},
        {"/data/ndi_config.conf", "multicast_ip", "239.255.0.0", "10.0.0.1", "not a multicast address"},
        {"/data/ndi_config.conf", "multicast_mask", "255.255.0.0", "255.0.255.0", "not a network mask"},
        {"/data/ndi_config.conf", "multicast_ttl", "255", "256", "not in 0-255"},
        {"/data/ndi_config.conf", "discovery_en", "1", "on", "not a number"},
        {"/data/ndi_config.conf", "fullndi_en", "0", "2", "not in 0-1"},
        {"/data/ndi_config.conf", "ndi_en", "1", "-1", "not in 0-1"},
        {"/data/ndi_config.conf", "failover_src_name", "STUDIO (Cam 2)", "a\tb", "not printable text"},
        {"/data/ndi_config.conf", "failover_src_url", "10.0.0.3:5961", "a b", "not host names or addresses"},
        {"/data/ndi_config.conf", "genlock_src_name", "HOUSE (Sync)", "\x01", "not printable text"},
        {"/data/ndi_config.conf", "genlock_src_url", "cam.local:5961", "x:0", "not host names or addresses"},
        {"/data/ndi_config.conf", "find_ips", "10.0.0.5, 10.0.0.6", "10.0.0.5;reboot",
         "not host names or addresses separated by commas"},
        {"/data/ndi_config.conf", "find_groups", "public", "\x7f", "not printable text"},
        {"/data/devinfo.conf", "devname", "Hall camera", long_129_d.c_str(), "longer than 128 characters"},
        {"/data/devinfo.conf", "devtype", "PTZ", "a\x01", "not printable text"},
        {"/data/gbdevice.conf", "device_model", "Camera", long_33_m.c_str(), "longer than 32 characters"},
        {"/data/gbdevice.conf", "device_name", "HD Camera", "\x01", "not printable text"},
        {"/data/gbdevice.conf", "manufacturer", "KRV", "\x02", "not printable text"},
        {"/data/gbdevice.conf", "firmware_version", "V1.0", "\x03", "not printable text"},
        {"/data/passwd.conf", "userpasswd", "tulip", long_1025_p.c_str(), "longer than 1024 characters"},
        {"/data/passwd.conf", "guestpasswd", "mango", "\x04", "not printable text"},
    };
    // Both halves matter: a check that refused everything would fail on the inside values, one
    // that took everything on the outside values.
    for (const auto &c : cases) {
        EXPECT_EQ(setting_range_fault(c.file, c.key, c.inside), "") << c.file << " " << c.key << "=" << c.inside;
        // The message is kept in a variable so that a failing row can print what was really
        // returned.
        std::string fault = setting_range_fault(c.file, c.key, c.outside);
        // rfind with position 0 can match only at the very start, so this is a "begins with" test:
        // 0 on a match, npos otherwise. For size_2 the row says "not PIC_HD1080" and the rest of
        // the list may follow. A wrongly accepted value fails here as well, because an empty
        // message does not begin with the row's non-empty text.
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.file << " " << c.key << "=" << c.outside << ": " << fault;
    }
}

// The reader's own check: a text longer than its field is cut there, and a word the reader
// recognises by its beginning, or a near miss its rules read, is the reader's to interpret; a
// value holding characters no value of the form holds is outside.
TEST(SettingForms, TheReadersCheckLeavesCutsAndKnownBeginnings)
{
    // The table above refuses this same h264 for protocol_2 when a page saves it. With true as the
    // last argument it passes, since it is only a near miss made of harmless letters and digits.
    EXPECT_EQ(setting_form_fault("/data/video.conf", "protocol_2", "h264", true), "");
    // Forty letters are no multicast address, but text this long is cut by the reader, so neither
    // its length nor its form is reported.
    EXPECT_EQ(setting_form_fault("/data/netport.conf", "mcast_addr", std::string(40, 'a').c_str(), true), "");
    // The part before the semicolon would be a valid multicast address; the added characters alone
    // make the value fail.
    EXPECT_NE(setting_form_fault("/data/netport.conf", "mcast_addr", "239.1.1.1;x", true), "");
    EXPECT_NE(setting_form_fault("/data/video.conf", "protocol_1", "<script>", true), "");
    // The blank is what fails here. A semicolon in the path is allowed, as the rtmp1_mrl row of
    // the table above shows.
    EXPECT_NE(setting_form_fault("/data/netport.conf", "rtmp1_mrl", "rtmp://a/b c", true), "");
    // Saving more than 31 characters is refused, yet these 40 pass in this mode because the reader
    // cuts the name to its field.
    EXPECT_EQ(setting_form_fault("/data/ndi_config.conf", "channelName", std::string(40, 'c').c_str(), true), "");
    // TCPX passes here but is refused on saving, and setting_form_word offers no word for it
    // either. The three answers belong together; change one only with the others in mind.
    EXPECT_EQ(setting_form_fault("/data/ndi_config.conf", "transmit_protocol", "TCPX", true), "");
    // 8k starts with the word 8, which is what setting_form_word returns for it.
    EXPECT_EQ(setting_form_fault("/data/audio.conf", "samplerate", "8k", true), "");
    EXPECT_NE(setting_form_fault("/data/video.conf", "size_1", "$(reboot)", true), "");
    EXPECT_NE(setting_form_fault("/data/netport.conf", "srt_server", "a;b", true), "");
    // This text is far shorter than the field, so no cut would remove the control byte, and it is
    // refused even in the lenient mode.
    EXPECT_NE(setting_form_fault("/data/ndi_config.conf", "channelName", "a\x01", true), "");
    // a file or key without a form takes anything
    EXPECT_EQ(setting_form_fault("/tmp/video.conf", "size_1", "$(reboot)", true), "");
    // A value can lack a form in two ways: the call before has a known key under a path outside
    // /data, this one a known file with an unlisted key. Here the last argument is left out, so
    // the strict check lets such keys through as well.
    EXPECT_EQ(setting_form_fault("/data/video.conf", "nokey", "$(reboot)"), "");
}

// Every value of the factory files can be saved back from the pages.
TEST(SettingRanges, FactoryValuesPass)
{
    // The bare name is used twice: joined to the factory directory to open the file, and to /data/
    // because the ranges and forms are looked up by that path. A new factory file is checked only
    // once its name is in this list.
    for (const char *name : {"image.conf", "audio.conf", "video.conf", "netport.conf", "record.conf", "overlay.conf",
                             "ndi_config.conf", "devinfo.conf", "gbdevice.conf", "passwd.conf"}) {
        std::ifstream in(factory_conf_dir() + "/" + name);
        // Without this stop, a file that cannot be opened would give no lines and the test would
        // pass having checked nothing.
        ASSERT_TRUE(in) << name;
        std::string line, file = std::string("/data/") + name;
        while (std::getline(in, line)) {
            krv_conf_line l;
            // The fields of l are used only after the parser reports a setting; lines of another
            // kind carry no value to check.
            if (krv_conf_parse_line(line, &l) != KRV_CONF_SETTING)
                continue;
            // The copies provide the terminated strings that the check functions take.
            std::string key(l.key), value(l.value);
            // A default left empty in a factory file goes through here too, so a form that refuses
            // empty text cannot have an empty default.
            EXPECT_EQ(setting_range_fault(file.c_str(), key.c_str(), value.c_str()), "") << file << ": " << line;
            // and every key of them has its range or form (the account names have their own check)
            if (key != "username" && key != "guestname") {
                // A passing value does not prove that its key is known, because a key without a
                // form takes anything. This lookup closes that gap: a key newly added to a factory
                // file fails here until it gets a range or a form.
                EXPECT_TRUE(setting_range_find(file.c_str(), key.c_str()) || setting_form_find(file.c_str(), key.c_str()))
                    << file << ": " << key << " has neither a range nor a form";
            }
        }
    }
}

// The word a door stores for a longer form its reader takes by the word's beginning; nothing
// for a value no word begins, a word followed by characters no word holds, a file whose readers
// compare whole values, or a key without words.
TEST(SettingForms, LongerFormsOfAWordAreStoredAsTheWord)
{
    // word is the text to store in place of value, or empty when there is no replacement. 16000
    // begins with 16 and becomes 16, but 44100 gives nothing: the word is 44.1, and the third
    // character differs. main gives nothing because it is shorter than mainprofile; a word has to
    // be the beginning of the value, not the reverse. In 8k;reboot the beginning matches, but the
    // semicolon rules it out.
    struct {
        const char *file, *key, *value, *word;
    } const cases[] = {
        {"/data/audio.conf", "samplerate", "8k", "8"},
        {"/data/audio.conf", "samplerate", "44.1kHz", "44.1"},
        {"/data/audio.conf", "samplerate", "16000", "16"},
        {"/data/audio.conf", "samplerate", "8", ""},
        {"/data/audio.conf", "samplerate", "44100", ""},
        {"/data/audio.conf", "samplerate", "8k;reboot", ""},
        {"/data/audio.conf", "aeformat", "AAC-LC", "AAC"},
        {"/data/video.conf", "profile", "highprofile", ""},
        {"/data/video.conf", "profile", "main", ""},
        {"/data/video.conf", "vinorm", "IMG_1080P60x", "IMG_1080P60"},
        {"/data/video.conf", "protocol_2", "h264", ""},
        {"/data/ndi_config.conf", "transmit_protocol", "TCPX", ""},
        {"/data/video.conf", "fps_1", "30fps", ""},
    };
    // An empty result is not a refusal: the valid value 8 gives it just as 8k;reboot does. Whether
    // the value may be stored has to be asked of the other checks.
    for (const auto &c : cases)
        EXPECT_EQ(setting_form_word(c.file, c.key, c.value), c.word) << c.key << "=" << c.value;
}
