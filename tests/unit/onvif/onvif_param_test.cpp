// The in-memory device state: init_param's records and the helpers it uses.
#include "krv_image_modes.h"
#include "krv_test_root.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {
// Checks how the device state held in memory is built, first through the small parsers and mappers
// and then through init_param as a whole. The InitParam fixture puts camera values into globals
// and configuration files under a test root, and init_param turns both into the ONVIF records that
// the tests read back. Those records are globals too, so the inputs must be in place before
// init_param is called. The last step of the full test carries the profile table on into the
// settings record.
TEST(OnvifParam, NetmaskPrefixLength)
{
    const struct {
        const char *mask;
        int len;
    } cases[] = {{"255.255.255.255", 32}, {"255.255.255.0", 24}, {"255.255.0.0", 16}, {"255.0.0.0", 8},
                 {"255.255.255.128", 25}, {"0.0.0.0", 0},         {"Error", 0},       {"255.0.255.0", 8}};
    for (const auto &c : cases)
        EXPECT_EQ(ipv4_str2prefixlen(c.mask), c.len) << c.mask;
}

TEST(OnvifParam, RouteLineGateway)
{
    unsigned long gw = 0;
    // Up and gateway flags: 10.77.0.1 written least significant byte first.
    EXPECT_EQ(net_search_gateway2("eth0\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0", &gw), 0);
    EXPECT_EQ(gw, 0x01004D0Aul);
    // A route without the gateway flag, and one that is down.
    EXPECT_EQ(net_search_gateway2("eth0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", &gw), -1);
    // Flag bit 1 means up and bit 2 means gateway, and both are required. Here 0002 has a gateway
    // but is not up.
    EXPECT_EQ(net_search_gateway2("eth0\t00000000\t01004D0A\t0002\t0\t0\t0\t00000000\t0\t0\t0", &gw), -1);
    // A line without the expected columns is refused like an unusable route.
    EXPECT_EQ(net_search_gateway2("garbage", &gw), -1);
}

TEST(OnvifParam, PureMacAndInstanceId)
{
    char out[24];
    // Colons are dropped and letters lowered, so the result is 12 characters plus the terminator.
    get_pure_mac("00:1A:2B:3C:4D:5E", out);
    EXPECT_STREQ(out, "001a2b3c4d5e");
    // A null source is tolerated and returns 0; nothing is checked about the buffer in that case.
    EXPECT_EQ(get_pure_mac(nullptr, out), 0);
    // The id is computed from this global, not from an argument, so it has to be set first.
    snprintf(g_local_mac, sizeof g_local_mac, "AA:BB:CC:DD:EE:FF");
    // The last four octets form the number, CC DD EE FF here. Addresses that differ in their first
    // two octets alone therefore share an id.
    EXPECT_EQ(mac_to_instanceid(), 0xCCDDEEFFu);
    // Lower-case digits must parse the same way as capitals.
    snprintf(g_local_mac, sizeof g_local_mac, "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(mac_to_instanceid(), 0x2B3C4D5Eu);
}

TEST(OnvifParam, DhcpSwitch)
{
    KrvTestRoot root;
    EXPECT_EQ(get_dhcp_on_off(), 0); // no file
    // The key must stand at the very start of a line, so a leading # or blank hides it. The number
    // is returned as written, which is why dhcp=2 gives 2, and a file without the key counts as
    // off.
    const struct {
        const char *text;
        int want;
    } cases[] = {{"dhcp=1\n", 1},           {"#dhcp=1\n", 0},  {" dhcp=1\n", 0},
                 {"ipaddr=1.2.3.4\ndhcp=1\n", 1}, {"dhcp=2\n", 2}, {"gateway=1.1.1.1\n", 0},
                 // Set twice: the last line counts, as the web's and the start scripts' readers take it.
                 {"dhcp=0\ndhcp=1\n", 1}, {"dhcp=1\nipaddr=1.2.3.4\ndhcp=0\n", 0}};
    // The file is rewritten for each case and must be read again on each call; a cached value
    // would fail here.
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/net.conf"), c.text);
        EXPECT_EQ(get_dhcp_on_off(), c.want) << c.text;
    }
}

TEST(OnvifParam, FirmwareVersionText)
{
    char out[32];
    // The version runs from the first digit, with trailing blanks and line ends removed but inner
    // text kept, as in 1.0 beta. No digit gives an empty text. The 32 sevens are cut to 31, which
    // leaves room for the terminator in the 32-byte buffer.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {{"ver1.2.3\n", "1.2.3"},  {"no digits here", ""}, {std::string(32, '7'), std::string(31, '7')},
                 {"V2", "2"},             {"2.0.80\r\n", "2.0.80"}, {"2.0.80 \t\n\n", "2.0.80"},
                 {"v 1.0 beta\n", "1.0 beta"}};
    for (const auto &c : cases) {
        onvif_firmware_from_text(c.text.data(), c.text.size(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.want) << c.text;
    }
}

TEST(OnvifParam, ExposureModeAndCodecMapping)
{
    // Only full auto is AUTO: manual, the priorities, the codes camcored never stores and -1
    // for an unreadable record are MANUAL.
    const int modes[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {-1, 1}, {10, 1}, {11, 1}, {13, 1}};
    for (const auto &m : modes)
        EXPECT_EQ(krv_ae_mode_onvif(m[0]), m[1]) << m[0];
    // Codec codes 1, 2 and 3 map to 0, 2 and 3. For code 0 the flag decides: true gives 2, and
    // false gives 0, the same value as the third argument passed here.
    EXPECT_EQ(onvif_encoding_from_codec(2, true, 0), 2);
    EXPECT_EQ(onvif_encoding_from_codec(1, true, 0), 0);
    EXPECT_EQ(onvif_encoding_from_codec(3, false, 0), 3);
    EXPECT_EQ(onvif_encoding_from_codec(0, true, 0), 2);
    EXPECT_EQ(onvif_encoding_from_codec(0, false, 0), 0);
}

class InitParam : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These globals stand in for what the camera would report, and init_param reads them, so
        // they must be set before it runs.
        snprintf(g_hostname, sizeof g_hostname, "cam");
        snprintf(g_manufacturer, sizeof g_manufacturer, "N");
        snprintf(g_model, sizeof g_model, "zpw");
        g_rtsp_port = 8554;
        // Both size answers are in, so neither size wait sleeps.
        g_video_resolution_received = g_sub_video_resolution_received = 1;
        // Main and sub stream get different values throughout, so a mix-up between the two shows
        // in the checks.
        g_video_resolution_width = 1280;
        g_video_resolution_height = 720;
        g_sub_video_resolution_width = 640;
        g_sub_video_resolution_height = 360;
        // These are the camera's codec codes, not ONVIF ones: 3 stays 3 in the encoder record,
        // while 1 becomes 0.
        g_video_encoding = 3;
        g_sub_video_encoding = 1;
        g_video_qfactor = 85;
        g_video_framerate = 25;
        g_sub_video_framerate = 15;
        g_video_bitrate = 6144;
        g_sub_video_bitrate = 512;
        g_video_gop = 50;
        g_sub_video_gop = 30;
        g_video_profile = 3;
        g_audio_bitrate = 128;
        g_audio_samplerate = 48;
        // The RTSP port is the same 8554 as in g_rtsp_port, so the two sources agree. The HTTP
        // port is given in this file alone.
        krv_write_file(root.path("/data/netport.conf"), "httpport = \"8080\"\nrtspport = \"8554\"\n");
        krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"pw\"\n");
        krv_write_file(root.path("/data/net.conf"), "dhcp=1\n");
    }
    // Resets the two flags so that later tests do not start with the size answers marked as
    // received. The other globals keep their values.
    void TearDown() override { g_video_resolution_received = g_sub_video_resolution_received = 0; }
    KrvTestRoot root;
};

// Builds the raw image of an exposure record: 14 int32_t values, 56 bytes, in the machine's own
// byte order. The mode is the second value; the rest are fixed filler for these tests.
std::string exposure_record(int32_t mode)
{
    int32_t v[14] = {1, mode, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0};
    return std::string(reinterpret_cast<const char *>(v), sizeof v);
}

TEST_F(InitParam, FillsTheRecordsFromTheCameraAndTheFiles)
{
    // No line end follows the version here, so the parser must cope with text that simply stops.
    krv_write_file(root.path("/home/version_file"), "ver3.4.5");
    krv_write_file(root.path("/data/audio.conf"), "aeformat = \"AAC\"\n");
    krv_write_file(root.path("/dev/krv_exposure.dat"), exposure_record(0));
    init_param();

    char ip[16] = "";
    const std::string addr = get_eth0_ip(ip) == 0 ? ip : "Error";
    EXPECT_EQ(std::string(g_local_ipaddr), addr);
    EXPECT_STREQ(g_stMediaUri[0].aszUri, ("rtsp://" + addr + ":8554/stream1").c_str());
    EXPECT_STREQ(g_stMediaUri[5].aszUri, ("rtsp://" + addr + ":8554/multicast2").c_str());
    EXPECT_STREQ(g_stMediaUri[5].aszTimeout, "PT0S");
    // The URI table has gaps: entry 2 stays empty although entry 5 is filled, so an index is a
    // fixed position and not a running count.
    EXPECT_EQ(g_stMediaUri[2].aszUri[0], 0);
    // The camera's own address is the manual NTP entry that init_param fills in.
    EXPECT_STREQ(g_stNTPInfo.stNTPManual[0].aszIPv4Address, addr.c_str());

    EXPECT_STREQ(tg_stDevice_Info.aszFirmwareVersion, "3.4.5");
    EXPECT_STREQ(tg_stDevice_Info.aszSerialNumber, "0123456789");
    EXPECT_STREQ(tg_stDevice_Info.aszHardwareId, "002");
    EXPECT_STREQ(tg_stDevice_Info.aszModel, "zpw");
    EXPECT_STREQ(g_stHostnameInfo.aszName, "cam");
    EXPECT_EQ(g_stNetworkInterfaces.s32DHCP, 1);
    EXPECT_EQ(g_stNetworkInterfaces.s32MTU, 1500);
    // HTTP comes first and RTSP second, with the ports taken from the settings above.
    EXPECT_EQ(g_stNetworkProtocols.s32__sizeNetworkProtocols, 2);
    EXPECT_EQ(g_stNetworkProtocols.stNetworkProtocols[0].s32Port, 8080);
    EXPECT_EQ(g_stNetworkProtocols.stNetworkProtocols[1].s32Name, 2);
    EXPECT_EQ(g_stNetworkProtocols.stNetworkProtocols[1].s32Port, 8554);
    EXPECT_STREQ(g_stSystemDateTime.aszTZ, "UTC+08:00");
    EXPECT_EQ(g_stUsers.s32__sizeUser, 1);
    EXPECT_STREQ(g_stUsers.stUser[0].aszUsername, "admin");
    EXPECT_STREQ(g_stUsers.stUser[0].aszPassword, "pw");

    const onvif_video_source_t &vs = g_stVideoSources.stVideoSource[0];
    EXPECT_STREQ(vs.asztoken, "VideoStream");
    EXPECT_EQ(vs.s32Width, 1280);
    EXPECT_EQ(vs.s32Height, 720);
    EXPECT_EQ(vs.stImaging.s32ExposureMode, 0);
    EXPECT_FLOAT_EQ(vs.stImaging.f32Brightness, 7.0f);
    EXPECT_FLOAT_EQ(vs.stImaging.stWindow.f32left, 15.0f);
    EXPECT_FLOAT_EQ(vs.stImaging.f32CbGain, 70.0f);
    // The bounds stay at 1920 even though the source itself reports the 1280 set by the fixture.
    EXPECT_EQ(g_stVideoSourceConfigurations.stVideoSourceCfg[0].stBounds.s32width, 1920);

    // Two encoders are filled in and counted; the third entry exists in the table but keeps an
    // empty token.
    ASSERT_EQ(g_stVideoEncoderConfigurations.s32__size, 2);
    const onvif_video_encoder_configuration_t &m = g_stVideoEncoderConfigurations.stVideoEncoderCfg[0];
    const onvif_video_encoder_configuration_t &s = g_stVideoEncoderConfigurations.stVideoEncoderCfg[1];
    EXPECT_STREQ(m.asztoken, "mainVideoStream_Encoder_Token");
    EXPECT_EQ(m.s32Encoding, 3);
    EXPECT_EQ(m.s32Width, 1280);
    EXPECT_EQ(m.s32Height, 720);
    EXPECT_FLOAT_EQ(m.f32Quality, 85.0f);
    EXPECT_EQ(m.s32FrameRateLimit, 25);
    EXPECT_EQ(m.s32BitrateLimit, 6144);
    EXPECT_EQ(m.s32H264GovLength, 50);
    EXPECT_EQ(m.s32H264Profile, 3);
    EXPECT_STREQ(m.stMulticast.aszIPv4Address, "224.1.2.3");
    EXPECT_EQ(m.stMulticast.s32Port, 6688);
    EXPECT_EQ(s.s32Encoding, 0); // MJPEG
    EXPECT_EQ(s.s32Width, 640);
    EXPECT_EQ(s.s32Height, 360);
    // The sub stream does not follow g_video_qfactor, which is 85 here.
    EXPECT_FLOAT_EQ(s.f32Quality, 70.0f);
    // This length is 25 although the sub stream's GOP was set to 30, so it does not come from that
    // global.
    EXPECT_EQ(s.s32Mpeg4GovLength, 25);
    EXPECT_EQ(s.s32H264Profile, 3);
    EXPECT_EQ(g_stVideoEncoderConfigurations.stVideoEncoderCfg[2].asztoken[0], 0);

    const onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    // For AAC the bitrate and sample rate are taken from the audio globals. Compare the G711 case
    // in the next test, where the bitrate is replaced.
    EXPECT_EQ(a.s32Encoding, 2);
    EXPECT_EQ(a.s32Bitrate, 128);
    EXPECT_EQ(a.s32SampleRate, 48);
    // The audio multicast port is 554 and does not follow the configured RTSP port 8554.
    EXPECT_EQ(a.stMulticast.s32Port, 554);
    EXPECT_STREQ(a.stMulticast.aszIPv4Address, addr.c_str());
    EXPECT_EQ(g_stAudioEncoderOptions.stOptions[0].s32BitrateList[0], 128);
    EXPECT_EQ(g_stAudioEncoderOptions.stOptions[1].s32SampleRateList[0], 48);
    EXPECT_STREQ(g_stAudioSourceConfigurations.stAudioSourceCfg[0].asztoken, "AudioStream_Config_Token");

    const onvif_ptz_node_t &n = g_stPTZNode.stPTZNode[0];
    EXPECT_EQ(g_stPTZNode.s32__sizePTZNode, 1);
    EXPECT_STREQ(n.asztoken, "ptznode_token_0");
    EXPECT_EQ(n.s32MaximumNumberOfPresets, 254);
    EXPECT_EQ(n.s32HomeSupported, 1);
    EXPECT_STREQ(n.aszAuxiliaryCommands[0], "test");
    EXPECT_STREQ(n.stSupportedPTZSpaces.stAbsolutePanTiltPositionSpace.stSpace[0].aszURI,
                 "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
    EXPECT_FLOAT_EQ(n.stSupportedPTZSpaces.stAbsolutePanTiltPositionSpace.stSpace[0].stYRange.f32Max, 3.0f);
    EXPECT_STREQ(n.stSupportedPTZSpaces.stZoomSpeedSpace.stSpace[0].aszURI,
                 "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace");
    const onvif_ptz_configuration_t &c = g_stPTZConfiguration.stPTZConfiguration[0];
    EXPECT_STREQ(c.asztoken, "PTZCfgToken_0");
    EXPECT_STREQ(c.stDefaultPTZSpeed.aszPanTiltSpace,
                 "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace");
    EXPECT_STREQ(c.stPanTiltLimits.aszURI, "http://www.onvif.org/ver20/ptz/wsdl");
    EXPECT_STREQ(g_stPTZConfigurationOptions.aszPTZTimeoutMax, "PT10S");
    EXPECT_STREQ(g_stRelativeMove.stSpeed.stZoom.aszSpace,
                 "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace");
    EXPECT_FLOAT_EQ(g_stContinuousMove.stVelocity.stPanTilt.f32x, -0.5f);
    EXPECT_STREQ(g_stContinuousMove.aszTimeout, "5");
    EXPECT_FLOAT_EQ(g_stPtzStatus.stPosition.stZoom.f32x, 0.5f);
    EXPECT_STREQ(g_stPtzStatus.aszError, "NoError");

    ASSERT_EQ(g_stProfiles.s32__sizeProfiles, 2);
    EXPECT_STREQ(g_stProfiles.stProfile[1].asztoken, "secondStream_Profile_Token");
    EXPECT_EQ(g_stProfiles.stProfile[1].s32VideoEncoderIndex, 1);
    // A profile holds the encoder settings themselves beside the index, so both have to agree with
    // the encoder table.
    EXPECT_EQ(g_stProfiles.stProfile[1].stVideoEncoderCfg.s32Width, 640);
    EXPECT_STREQ(g_stProfiles.stProfile[0].stPTZCfg.asztoken, "PTZCfgToken_0");

    EXPECT_FLOAT_EQ(g_stImagingOptions.stExposureTime.f32Max, 0.033f);
    EXPECT_EQ(g_stImagingOptions.stIrCutFilterMode.s32__size, 3);
    EXPECT_FLOAT_EQ(g_stImagingOptions.stYbGain.f32Max, 254.0f);

    // The profile table goes into the settings record; profile slot 2 keeps its default.
    ASSERT_EQ(InitConfigService(), 0);
    // This comes last because it moves the two profiles that init_param built into g_OnvifSysInfo.
    Nvt_Congig_Init();
    EXPECT_STREQ(g_OnvifSysInfo.profile[0].name, "mainStream");
    EXPECT_EQ(g_OnvifSysInfo.profile[1].video_encoder, 1);
    EXPECT_STREQ(g_OnvifSysInfo.profile[2].name, "thirdStream");
    EXPECT_STREQ(g_OnvifSysInfo.names[4], "AudioStream");
}

TEST_F(InitParam, FallbacksWithoutFilesAndWithG711)
{
    // G711U gives encoding 0 and a bitrate of 16 in place of the fixture's 128, while the sample
    // rate of 48 is kept.
    krv_write_file(root.path("/data/audio.conf"), "aeformat = \"G711U\"\n");
    // Mode 3 is not full auto, so it is reported as 1, manual.
    krv_write_file(root.path("/dev/krv_exposure.dat"), exposure_record(3));
    init_param();
    // Without a version file a built-in version text is reported.
    EXPECT_STREQ(tg_stDevice_Info.aszFirmwareVersion, "W38.J2");
    EXPECT_EQ(g_stVideoSources.stVideoSource[0].stImaging.s32ExposureMode, 1);
    const onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    EXPECT_EQ(a.s32Encoding, 0);
    EXPECT_EQ(a.s32Bitrate, 16);
    EXPECT_EQ(a.s32SampleRate, 48);
    // An unreadable exposure record gives MANUAL, not an invalid -1.
    unlink(root.path("/dev/krv_exposure.dat").c_str());
    // Running init_param a second time is allowed and reads the exposure record afresh.
    init_param();
    EXPECT_EQ(g_stVideoSources.stVideoSource[0].stImaging.s32ExposureMode, 1);
}
} // namespace
