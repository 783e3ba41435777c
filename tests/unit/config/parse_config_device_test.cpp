/*
 * Checks the parsers for the NDI, device information and GB device files, along with the getters
 * that give out the GB device names. The tests write a file, parse it and look at the shared
 * g_media_config, where texts from an earlier read can outlive a later one. The GB device parser
 * differs from the others in that it creates its file when there is none, and its name and model
 * can be filled from the device information file.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"

#include <gmock/gmock.h>

#include <unistd.h>

using ::testing::HasSubstr;

namespace
{

media_config_t &C = g_media_config;
const char kNdi[] = "/data/ndi_config.conf";
const char kDevinfo[] = "/data/devinfo.conf";
const char kGbdevice[] = "/data/gbdevice.conf";
// The exact text the parser must write, blank lines included. The four entries take 25, 27, 22 and
// 27 bytes, which makes the 101 checked below.
const char kGbdeviceDefault[] = "device_model = \"Camera\"\n\ndevice_name = \"HD Camera\"\n\nmanufacturer = \"KRV\"\n\n"
                                "firmware_version = \"V1.0\"\n\n";

class DeviceConf : public ConfTest
{
};

TEST_F(DeviceConf, NdiFullFile)
{
    write(kNdi, "channelName = \"cam-1\"\ngroup = \"studio\"\ndiscovery_en = \"1\"\ndiscovery_server = \"10.0.0.2\"\n"
                "transmit_protocol = \"Multicast\"\nmulticast_ip = \"239.255.0.0\"\nmulticast_mask = \"255.255.0.0\"\n"
                "multicast_ttl = \"4\"\nfullndi_en = \"1\"\nndi_en = \"1\"\nfailover_src_name = \"A\"\n"
                "failover_src_url = \"10.0.0.3:5961\"\ngenlock_src_name = \"B\"\ngenlock_src_url = \"10.0.0.4:5961\"\n"
                "find_ips = \"10.0.0.5\"\nfind_groups = \"public\"\n");
    ASSERT_EQ(parse_ndi_config(kNdi), 0);
    EXPECT_EQ(str(C.gConfig_ndi_channelName), "cam-1");
    EXPECT_EQ(str(C.gConfig_group), "studio");
    EXPECT_EQ(C.gConfig_ndi_discovery_en, 1);
    EXPECT_EQ(str(C.gConfig_ndi_discovery_server), "10.0.0.2");
    EXPECT_EQ(C.gConfig_ndi_transmit_protocol, 3);
    EXPECT_EQ(str(C.gConfig_ndi_multicast_ip), "239.255.0.0");
    EXPECT_EQ(str(C.gConfig_ndi_multicast_mask), "255.255.0.0");
    EXPECT_EQ(C.gConfig_ndi_multicast_ttl, 4);
    EXPECT_EQ(str(C.gConfig_ndi_failver_name), "A");
    EXPECT_EQ(str(C.gConfig_ndi_failver_url), "10.0.0.3:5961");
    EXPECT_EQ(str(C.gConfig_ndi_genlock_srcName), "B");
    EXPECT_EQ(str(C.gConfig_ndi_genlock_srcUrl), "10.0.0.4:5961");
    EXPECT_EQ(str(C.gConfig_ndi_find_ips), "10.0.0.5");
    EXPECT_EQ(str(C.gConfig_ndi_find_groups), "public");
}

TEST_F(DeviceConf, NdiTransmitProtocolAndLimits)
{
    // The protocol name is matched by case and by its beginning: "Multicast2" still counts as
    // Multicast, but "Multi" is too short and "udp" has the wrong case. Names that do not match
    // give 0, the same as RUDP.
    const struct {
        const char *text;
        int want;
    } cases[] = {{"RUDP", 0}, {"TCPX", 1}, {"UDP", 2}, {"udp", 0}, {"Multi", 0}, {"Multicast2", 3}};
    for (const auto &c : cases) {
        parse_config_reset();
        write(kNdi, std::string("transmit_protocol = \"") + c.text + "\"\n");
        // The 9 is a value no row expects, so a result of 0 proves that the parser wrote the
        // field.
        C.gConfig_ndi_transmit_protocol = 9;
        ASSERT_EQ(parse_ndi_config(kNdi), 0);
        EXPECT_EQ(C.gConfig_ndi_transmit_protocol, c.want) << c.text;
    }
    // A name of 40 characters is cut to 31, and a number that cannot be read becomes 0.
    write(kNdi, "channelName = \"" + std::string(40, 'c') + "\"\nmulticast_ttl = \"x\"\n");
    ASSERT_EQ(parse_ndi_config(kNdi), 0);
    EXPECT_EQ(str(C.gConfig_ndi_channelName), std::string(31, 'c'));
    EXPECT_EQ(C.gConfig_ndi_multicast_ttl, 0);
}

TEST_F(DeviceConf, NdiMissingKeysAndTextsKeptBetweenReads)
{
    write(kNdi, "group = \"studio\"\n");
    ASSERT_EQ(parse_ndi_config(kNdi), 0);
    // There is no reset before this second read. The group text from the first file survives
    // although its key is now missing, while the missing numbers are set to 0.
    write(kNdi, "channelName = \"x\"\n");
    ASSERT_EQ(parse_ndi_config(kNdi), 0);
    EXPECT_EQ(str(C.gConfig_group), "studio");
    EXPECT_EQ(C.gConfig_ndi_multicast_ttl, 0);
    EXPECT_EQ(C.gConfig_ndi_transmit_protocol, 0);
    EXPECT_THAT(syslog(), HasSubstr("transmit_protocol_str is NULL, set NDI_TRANSMIT_PROTOCOL_RUDP"));
    EXPECT_THAT(syslog(), HasSubstr("discovery_en_str is NULL,set default 0"));
    EXPECT_THAT(syslog(), HasSubstr("gConfig_ndi_discovery_server is NULL"));
}

// An unknown key must not end the read: the key after it is still taken and the result stays 0.
TEST_F(DeviceConf, UndeclaredKeyOnTheSecondLine)
{
    write(kNdi, "channelName = \"first\"\nbogus = \"1\"\ngroup = \"third\"\n");
    ASSERT_EQ(parse_ndi_config(kNdi), 0);
    EXPECT_EQ(str(C.gConfig_ndi_channelName), "first");
    EXPECT_EQ(str(C.gConfig_group), "third");
}

TEST_F(DeviceConf, MissingFilesFail)
{
    EXPECT_EQ(parse_ndi_config(kNdi), -1);
    EXPECT_EQ(parse_devinfo_config(kDevinfo), -1);
    EXPECT_THAT(syslog(), HasSubstr("open ndi_config.conf fail:"));
    EXPECT_THAT(syslog(), HasSubstr("open devinfo.conf fail:"));
    // With no file the built-in 1 stays, whereas a file that lacks the key gives 0.
    EXPECT_EQ(C.gConfig_ndi_multicast_ttl, 1);
}

TEST_F(DeviceConf, MissingGbdeviceFileIsWrittenWithItsDefault)
{
    ASSERT_EQ(parse_gbdevice_config(kGbdevice), 0);
    EXPECT_EQ(read(kGbdevice), kGbdeviceDefault);
    EXPECT_EQ(read(kGbdevice).size(), 101u);
    EXPECT_STREQ(get_gbdevice_name(), "HD Camera");
    EXPECT_STREQ(get_gbdevice_model(), "Camera");
    EXPECT_EQ(str(C.gConfig_gbdevice_manufacturer), "KRV");
    EXPECT_STREQ(get_gbdevice_firmware_version(), "V1.0");
    EXPECT_THAT(syslog(), HasSubstr("gbdevice_name_str:HD Camera"));
}

TEST_F(DeviceConf, GbdeviceNamesFallBackToTheDevice)
{
    // Before any file is read the getters return an empty text, not a null pointer.
    EXPECT_STREQ(get_gbdevice_name(), "");
    EXPECT_STREQ(get_gbdevice_model(), "");
    write(kDevinfo, "devname = \"studio-cam\"\ndevtype = \"PTZ\"\n");
    ASSERT_EQ(parse_devinfo_config(kDevinfo), 0);
    // An empty device_name and a missing device_model both fall back, to devname and devtype of
    // the file read just above. The manufacturer has no such source here and is only cut, from 40
    // characters to 32.
    write(kGbdevice, "device_name = \"\"\nmanufacturer = \"" + std::string(40, 'm') + "\"\n");
    ASSERT_EQ(parse_gbdevice_config(kGbdevice), 0);
    EXPECT_STREQ(get_gbdevice_name(), "studio-cam");
    EXPECT_STREQ(get_gbdevice_model(), "PTZ");
    EXPECT_EQ(str(C.gConfig_gbdevice_manufacturer), std::string(32, 'm'));
    EXPECT_THAT(syslog(), HasSubstr("gbdevice_model_str is NULL"));
}

TEST_F(DeviceConf, GbdeviceFileThatCannotBeCreated)
{
    ::rmdir(root.path("/data").c_str());
    // The directory has been removed, so the default file cannot be written and there is nothing
    // to parse; the result is -1 instead of the usual 0.
    EXPECT_EQ(parse_gbdevice_config(kGbdevice), -1);
    EXPECT_THAT(syslog(), HasSubstr("cfg_parse error!"));
}

} // namespace
