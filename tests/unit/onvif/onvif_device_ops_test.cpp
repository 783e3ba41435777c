// Host name and address checks, netmask texts, shutter indexes, encoder size lines and the
// stream URI and resolution getters of the device layer.
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include "onvif_media.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Checks the device layer behind the ONVIF operations: which host names and address texts are
// accepted, how numbers are turned into masks, shutter steps and configuration lines, and what the
// stream getters return. Most tests walk a table of inputs and expected results. Some functions
// read or write process-wide state, such as g_hostname, g_stHostnameInfo, g_stMediaUri and
// g_dial_uhd4k_state, so these tests set the state they depend on before calling.
int onvif_shutter_index(float t);

TEST(OnvifDeviceOps, HostnameCheck)
{
    struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"camera-1", true},     {"10.0.0.1", true},      {"cam.example", true},  {"1.2.3.4x", true},
        {"127.0.0.1", false},   {"10.0.0.255", false},   {"224.1.1.1", false},   {"-cam", false},
        {"cam-", false},        {"cam.", false},         {"cam_1", false},       {"", false},
        {"10.0.0.300", false},
        // Texts that begin with four numbers are checked whole: nothing may ride behind them.
        {"10.0.0.1 onvif://www.onvif.org/name/x", false}, {"10.0.0.1<b>", false}, {"10.0.0.1\n", false},
        {"1.2.3.4 ", false},    {"cam era", false},      {"cam\xc3\xa9", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(check_hostname(c.name), c.ok) << c.name;
    EXPECT_FALSE(check_hostname(nullptr));
    // The length limit is inclusive: 255 characters pass and 256 do not.
    EXPECT_TRUE(check_hostname(std::string(255, 'a').c_str()));
    EXPECT_FALSE(check_hostname(std::string(256, 'a').c_str()));
}

// An accepted name becomes the announced device name (255 characters at most) and the
// reported host name (127 at most); a refused or missing name leaves both as they were.
TEST(OnvifDeviceOps, SetOnvifHostnameStoresBothNames)
{
    struct soap soap;
    soap_init(&soap);
    snprintf(g_hostname, sizeof g_hostname, "before");
    snprintf(g_stHostnameInfo.aszName, sizeof g_stHostnameInfo.aszName, "before");
    _tds__SetHostname req{};
    _tds__SetHostnameResponse resp{};
    // 200 characters lie between the two limits, so the announced name is kept whole while the
    // reported one is cut to 127.
    std::string longname(200, 'a');
    req.Name = &longname[0];
    EXPECT_EQ(SetOnvifHostname(&soap, &req, &resp), SOAP_OK);
    EXPECT_EQ(std::string(g_hostname), longname);
    EXPECT_EQ(std::string(g_stHostnameInfo.aszName), std::string(127, 'a'));
    for (const char *bad : {"cam_1", "127.0.0.1", ""}) {
        std::string name(bad);
        req.Name = &name[0];
        EXPECT_NE(SetOnvifHostname(&soap, &req, &resp), SOAP_OK) << bad;
        EXPECT_EQ(std::string(g_hostname), longname) << bad;
    }
    // A request without a name is answered with success, unlike a refused name, which produces a
    // fault.
    req.Name = nullptr;
    EXPECT_EQ(SetOnvifHostname(&soap, &req, &resp), SOAP_OK);
    EXPECT_EQ(std::string(g_stHostnameInfo.aszName), std::string(127, 'a'));
    // The gSOAP order matters: first the managed objects, then the remaining temporary data, and
    // the context itself last.
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
}

TEST(OnvifDeviceOps, DeviceLayerSettersChangeNothing)
{
    camera_ip_param_t dns{};
    snprintf(dns.aszIpAddr, sizeof dns.aszIpAddr, "10.0.0.53");
    // A filled record gives 0 and a null pointer -1; these checks cover the return values.
    EXPECT_EQ(CameraSetDNS(&dns), 0);
    EXPECT_EQ(CameraSetDNS(nullptr), -1);
    EXPECT_EQ(CameraSetFactoryDefault(1), 0);
    EXPECT_EQ(CameraUpgradeFirmware("/tmp/fw.bin", "OK"), 0);
}

// The text must consist of four decimal numbers from 0 to 255 and nothing else. A lone 0 is
// allowed but 01 is not, since some parsers read a leading zero as octal.
TEST(OnvifDeviceOps, Ipv4TextCheck)
{
    struct {
        const char *text;
        bool ok;
    } cases[] = {{"192.168.1.50", true}, {"0.0.0.0", true},      {"256.1.1.1", false}, {"1..2.3", false},
                 {"1.2.3.", false},      {"01.2.3.4", false},    {"1.2.3", false},     {"", false},
                 {"1.2.3.4 ", false},    {"1.2.3.4\nnameserver 9.9.9.9", false},       {"1.2.3.4x", false},
                 {".1.2.3", false}};
    for (auto &c : cases)
        EXPECT_EQ(ipv4_text_check(c.text), c.ok) << c.text;
    EXPECT_FALSE(ipv4_text_check(nullptr));
}

// Prefix lengths outside 0 to 32 are clamped to the nearer end, so 40 acts as 32 and -5 as 0. A
// prefix of 20 leaves four bits for the third octet, 11110000, which is 240.
TEST(OnvifDeviceOps, Netmask)
{
    struct {
        int prefix;
        const char *mask;
    } cases[] = {{24, "255.255.255.0"}, {0, "0.0.0.0"},     {32, "255.255.255.255"}, {40, "255.255.255.255"},
                 {1, "128.0.0.0"},      {-5, "0.0.0.0"},    {20, "255.255.240.0"}};
    for (auto &c : cases) {
        char out[16];
        GetNetworkNetmask(c.prefix, out);
        EXPECT_STREQ(out, c.mask) << c.prefix;
    }
}

TEST(OnvifDeviceOps, ShutterIndex)
{
    struct {
        float t;
        int index;
    } cases[] = {{0.016f, 1}, {0.03f, 1}, {0.5f, 0}, {0.00005f, 16}, {0.01f, 3}, {0.0333f, 0}, {0.0001f, 16}};
    for (auto &c : cases)
        EXPECT_EQ(onvif_shutter_index(c.t), c.index) << c.t;
}

// The first argument is the zero-based stream, while the key counts from one, so stream 1 writes
// size_2. A null result means that the stream does not offer the size. The blank before the equals
// sign differs between sizes and is compared exactly, so it must be kept.
TEST(OnvifDeviceOps, SizeLines)
{
    // The 4K size depends on this global state, which is set before each use and returned to 0 so
    // that the other sizes are checked without it.
    g_dial_uhd4k_state = 0;
    EXPECT_EQ(onvif_size_line(0, 3840, 2160), nullptr);
    g_dial_uhd4k_state = 1;
    EXPECT_STREQ(onvif_size_line(0, 3840, 2160), "size_1 = \"PIC_UHD4K\"");
    g_dial_uhd4k_state = 0;
    EXPECT_STREQ(onvif_size_line(1, 1280, 720), "size_2= \"PIC_HD720\"");
    EXPECT_STREQ(onvif_size_line(1, 1920, 1080), "size_2 = \"PIC_HD1080\"");
    EXPECT_STREQ(onvif_size_line(2, 480, 270), "size_3 = \"PIC_480_270\"");
    EXPECT_STREQ(onvif_size_line(1, 720, 576), "size_2= \"PIC_D1\"");
    EXPECT_EQ(onvif_size_line(0, 720, 576), nullptr);
    EXPECT_EQ(onvif_size_line(1, 960, 540), nullptr);
    EXPECT_EQ(onvif_size_line(3, 1920, 1080), nullptr);
}

TEST(OnvifDeviceOps, StreamUriAndResolutions)
{
    snprintf(g_stMediaUri[1].aszUri, sizeof g_stMediaUri[1].aszUri, "rtsp://10.0.0.2:554/stream2");
    char out[128];
    // The marker shows that an index without a stream, here 2, leaves the caller's buffer
    // untouched.
    memset(out, 'x', sizeof out);
    CameraGetStreamUri(2, out);
    EXPECT_EQ(out[0], 'x');
    CameraGetStreamUri(1, out);
    EXPECT_STREQ(out, "rtsp://10.0.0.2:554/stream2");

    camera_resolution_list_t list;
    memset(&list, 0, sizeof list);
    g_dial_uhd4k_state = 0;
    CameraGetResolutionsAvailable(0, &list);
    EXPECT_EQ(list.iCount, 7);
    // Any nonzero state would do in the size line test's sense; here 0xFF adds 3840x2160 as an
    // eighth entry behind the usual seven.
    g_dial_uhd4k_state = 0xFF;
    CameraGetResolutionsAvailable(0, &list);
    ASSERT_EQ(list.iCount, 8);
    EXPECT_EQ(list.stRes[7].iWidth, 3840);
    EXPECT_EQ(list.stRes[7].iHeight, 2160);
    g_dial_uhd4k_state = 0;
    // A stream number that does not exist must not alter the list, so the made-up count has to
    // survive the call.
    list.iCount = 42;
    CameraGetResolutionsAvailable(5, &list);
    EXPECT_EQ(list.iCount, 42);
}
