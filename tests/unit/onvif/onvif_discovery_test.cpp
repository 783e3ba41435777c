// Discovery texts: the endpoint address, the service address, the scope lists and the raw
// Hello and Bye, whose client-set scope texts are escaped.
#include "onvif_discovery.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace {
void set_scopes(std::initializer_list<const char *> texts)
{
    memset(g_OnvifSysInfo.scopes, 0, sizeof g_OnvifSysInfo.scopes);
    int n = 0;
    for (const char *t : texts)
        snprintf(g_OnvifSysInfo.scopes[n++].text, 256, "%s", t);
}

TEST(OnvifDiscovery, EndpointAndServiceAddress)
{
    EXPECT_EQ(discovery_endpoint("00:11:22:AA:BB:CC"), "urn:uuid:39ade894-2df3-50b2-a205-001122aabbcc");
    EXPECT_EQ(discovery_xaddrs("10.77.0.2", 81), "http://10.77.0.2:81/onvif/device_service");
    EXPECT_EQ(discovery_xaddrs("10.77.0.2", 80), "http://10.77.0.2/onvif/device_service");
}

TEST(OnvifDiscovery, ScopeLists)
{
    snprintf(g_hostname, sizeof g_hostname, "My cam, v1.0");
    snprintf(tg_stDevice_Info.aszManufacturer, sizeof tg_stDevice_Info.aszManufacturer, "N. Co");
    set_scopes({"onvif://www.onvif.org/type/ptz", "", "onvif://www.onvif.org/name/old name",
                "onvif://www.onvif.org/manufacturer/x", "onvif://www.onvif.org/location/a b c"});
    EXPECT_EQ(discovery_scope_list(0, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/old name "
              "onvif://www.onvif.org/manufacturer/x onvif://www.onvif.org/location/a b c ");
    EXPECT_EQ(discovery_scope_list(1, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/oldname "
              "onvif://www.onvif.org/manufacturer/x onvif://www.onvif.org/location/ab c ");
    EXPECT_EQ(discovery_scope_list(2, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/My_cam__v1_0 "
              "onvif://www.onvif.org/manufacturer/N__Co onvif://www.onvif.org/location/ab c ");
    EXPECT_EQ(discovery_scope_list(0, 10).size(), 10u);
}

TEST(OnvifDiscovery, RawHelloEscapesScopes)
{
    set_scopes({"onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/location/a<b&c\"d'e>f"});
    const std::string t = scope_hello_text("00:11:22:AA:BB:CC", "10.77.0.2", 81);
    EXPECT_NE(t.find("<wsdd:Scopes>onvif://www.onvif.org/type/ptz onvif://www.onvif.org/location/"
                     "a&lt;b&amp;c&quot;d&apos;e&gt;f </wsdd:Scopes>"),
              std::string::npos);
    EXPECT_NE(t.find("<wsa:MessageID>uuid:39ade894-2df3-50b2-a205-001122aabbcc</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(t.find("<wsa:Address>urn:uuid:39ade894-2df3-50b2-a205-001122aabbcc</wsa:Address>"), std::string::npos);
    EXPECT_NE(t.find("<wsdd:XAddrs>http://10.77.0.2:81/onvif/device_service </wsdd:XAddrs>"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 22), "</SOAP-ENV:Envelope>\r\n");
}

TEST(OnvifDiscovery, LongRawHelloStaysWellFormed)
{
    memset(g_OnvifSysInfo.scopes, 0, sizeof g_OnvifSysInfo.scopes);
    for (auto &s : g_OnvifSysInfo.scopes)
        snprintf(s.text, sizeof s.text, "onvif://www.onvif.org/x/%s", std::string(200, '<').c_str());
    const std::string t = scope_hello_text("00:11:22:AA:BB:CC", "255.255.255.255", 65535);
    EXPECT_LE(t.size(), 2047u);
    EXPECT_EQ(t.substr(t.size() - 22), "</SOAP-ENV:Envelope>\r\n");
    const std::string scopes = t.substr(t.find("<wsdd:Scopes>") + 13);
    const std::string list = scopes.substr(0, scopes.find("</wsdd:Scopes>"));
    EXPECT_TRUE(std::regex_match(list, std::regex("([^&<>]|&lt;)*"))) << list;
    EXPECT_GT(list.size(), 100u);
}

TEST(OnvifDiscovery, RawBye)
{
    const std::string t = scope_bye_text("00:11:22:AA:BB:CC");
    EXPECT_NE(t.find("<wsa:MessageID>uuid:39ade894-2df3-50b2-a205-001122aabbcc</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(t.find("<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye</wsa:Action>"),
              std::string::npos);
    EXPECT_NE(t.find("<wsdd:Bye><wsa:EndpointReference><wsa:Address>urn:uuid:39ade894-2df3-50b2-a205-001122aabbcc"),
              std::string::npos);
}
} // namespace
