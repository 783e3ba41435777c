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
// Tests what the device announces on the network, first as plain strings and then as real UDP
// messages. set_scopes replaces the global scope table that the list builder and the raw Hello
// read, so a test calls it before asking for a text. The datagram test sends a request through
// exchange(), which serves one message on a discovery context and returns the answer, or an empty
// string if none arrives. That test also uses the global discovery mode and the authentication
// switch.
void set_scopes(std::initializer_list<const char *> texts)
{
    memset(g_OnvifSysInfo.scopes, 0, sizeof g_OnvifSysInfo.scopes);
    int n = 0;
    for (const char *t : texts)
        snprintf(g_OnvifSysInfo.scopes[n++].text, 256, "%s", t);
}

// The endpoint is a fixed UUID prefix followed by the MAC address in lower case without colons, so
// it stays the same across restarts. The service address leaves out port 80, the default for HTTP.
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
    // The empty entry in the middle checks that unused slots are skipped and do not end the list.
    set_scopes({"onvif://www.onvif.org/type/ptz", "", "onvif://www.onvif.org/name/old name",
                "onvif://www.onvif.org/manufacturer/x", "onvif://www.onvif.org/location/a b c"});
    // Form 0 returns the stored texts unchanged, each followed by a blank, including blanks inside
    // a scope.
    EXPECT_EQ(discovery_scope_list(0, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/old name "
              "onvif://www.onvif.org/manufacturer/x onvif://www.onvif.org/location/a b c ");
    // Form 1 takes the first blank out of the name and location values: old name becomes oldname,
    // but a b c becomes ab c.
    EXPECT_EQ(discovery_scope_list(1, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/oldname "
              "onvif://www.onvif.org/manufacturer/x onvif://www.onvif.org/location/ab c ");
    // Form 2 puts the global host name and manufacturer in place of the stored values and turns
    // blanks, commas and dots into underscores, so My cam, v1.0 is sent as My_cam__v1_0. The
    // location is treated as in form 1.
    EXPECT_EQ(discovery_scope_list(2, 1023),
              "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/My_cam__v1_0 "
              "onvif://www.onvif.org/manufacturer/N__Co onvif://www.onvif.org/location/ab c ");
    // The second argument limits the length, and the list is cut at exactly that many characters,
    // even in the middle of a scope.
    EXPECT_EQ(discovery_scope_list(0, 10).size(), 10u);
}

TEST(OnvifDiscovery, RawHelloEscapesScopes)
{
    // The location holds all five characters that XML reserves, so a missing replacement for any
    // of them shows up in the comparison below.
    set_scopes({"onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/location/a<b&c\"d'e>f"});
    const std::string t = scope_hello_text("00:11:22:AA:BB:CC", "10.77.0.2", 81);
    EXPECT_NE(t.find("<wsdd:Scopes>onvif://www.onvif.org/type/ptz onvif://www.onvif.org/location/"
                     "a&lt;b&amp;c&quot;d&apos;e&gt;f </wsdd:Scopes>"),
              std::string::npos);
    EXPECT_NE(t.find("<wsa:MessageID>uuid:39ade894-2df3-50b2-a205-001122aabbcc</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(t.find("<wsa:Address>urn:uuid:39ade894-2df3-50b2-a205-001122aabbcc</wsa:Address>"), std::string::npos);
    EXPECT_NE(t.find("<wsdd:XAddrs>http://10.77.0.2:81/onvif/device_service </wsdd:XAddrs>"), std::string::npos);
    // The closing tag has 20 characters and the line break two, so the last 22 characters show
    // that the message is complete.
    EXPECT_EQ(t.substr(t.size() - 22), "</SOAP-ENV:Envelope>\r\n");
}

// Each scope carries 200 characters that grow to four when escaped, so even three scopes exceed
// the 2047-character limit. The scope list has to give way, never the closing tags. Address and
// port take their longest forms to leave the least room.
TEST(OnvifDiscovery, LongRawHelloStaysWellFormed)
{
    memset(g_OnvifSysInfo.scopes, 0, sizeof g_OnvifSysInfo.scopes);
    for (auto &s : g_OnvifSysInfo.scopes)
        snprintf(s.text, sizeof s.text, "onvif://www.onvif.org/x/%s", std::string(200, '<').c_str());
    const std::string t = scope_hello_text("00:11:22:AA:BB:CC", "255.255.255.255", 65535);
    EXPECT_LE(t.size(), 2047u);
    EXPECT_EQ(t.substr(t.size() - 22), "</SOAP-ENV:Envelope>\r\n");
    // 13 is the length of the opening Scopes tag, so the text starts with the first scope.
    const std::string scopes = t.substr(t.find("<wsdd:Scopes>") + 13);
    const std::string list = scopes.substr(0, scopes.find("</wsdd:Scopes>"));
    // The list may hold plain characters or whole replacements. A cut inside one, leaving for
    // example an ampersand and a single letter, would fail to match.
    EXPECT_TRUE(std::regex_match(list, std::regex("([^&<>]|&lt;)*"))) << list;
    // Keeps the test from passing with a list that was dropped altogether.
    EXPECT_GT(list.size(), 100u);
}

// The message identifier starts with uuid: while the endpoint address starts with urn:uuid:, and
// both carry the same number as the Hello, so receivers can match the two.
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

#include "krv_test_root.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A datagram served on a discovery context bound to UDP 3702 (in the test's own network
// namespace): a Probe is answered to its sender, a Hello gets nothing back.
std::string exchange(struct soap *ctx, const std::string &datagram)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(3702);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The datagram is sent before the service call because everything runs in one thread: it waits
    // in the socket's receive queue until the context reads it.
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
    onvif_soap_serve_once(ctx);
    // Releases the data of this one message but keeps the context and its socket for the next
    // exchange.
    soap_destroy(ctx);
    soap_end(ctx);
    std::string got;
    struct pollfd p = {fd, POLLIN, 0};
    // No answer is a valid outcome, so the wait ends after 300 ms and the empty string is
    // returned.
    if (poll(&p, 1, 300) == 1) {
        // Large enough for any UDP datagram, because recv would silently drop the part that does
        // not fit.
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            got.assign(buf, size_t(n));
    }
    close(fd);
    return got;
}

// The fixed message identifier is what an answer has to repeat in RelatesTo, and the action ends
// in the given word, such as Probe or Hello.
std::string envelope(const std::string &action, const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:MessageID>urn:uuid:m-1"
           "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To><a:Action>"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           action + "</a:Action></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

TEST(OnvifDiscovery, DatagramsOnTheDiscoveryPort)
{
    KrvTestRoot root;
    // The scopes left by earlier tests are replaced by the defaults, so the Probe meets a known
    // device description.
    GetOnvifSysInfoDefault(&g_OnvifSysInfo);
    g_onvif_authentication = 0;
    struct soap ctx;
    ASSERT_EQ(onvif_udp_context(&ctx, true, false), 0);
    const std::string reply =
        exchange(&ctx, envelope("Probe", "<d:Probe><d:Types xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
                                         "dn:NetworkVideoTransmitter</d:Types></d:Probe>"));
    EXPECT_NE(reply.find("<wsa:RelatesTo>urn:uuid:m-1</wsa:RelatesTo>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<wsdd:ProbeMatches>"), std::string::npos) << reply;
    // Answers on the discovery port are bare SOAP envelopes; an HTTP header would make them
    // unreadable to clients.
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply;
    // One-way messages that need no answer get none, not even an empty one.
    EXPECT_EQ(exchange(&ctx, envelope("Hello", "<d:Hello><a:EndpointReference><a:Address>urn:x</a:Address>"
                                               "</a:EndpointReference><d:MetadataVersion>1</d:MetadataVersion>"
                                               "</d:Hello>")),
              "");
    // A Probe for a device type that this camera does not have is ignored instead of being
    // answered with an empty match list.
    EXPECT_EQ(exchange(&ctx, envelope("Probe", "<d:Probe><d:Types>dn:NetworkVideoDisplay</d:Types></d:Probe>")), "");
    // NonDiscoverable: Probes are not answered.
    g_OnvifSysInfo.discovery_mode = 1;
    EXPECT_EQ(exchange(&ctx, envelope("Probe", "<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>")),
              "");
    // Back to discoverable, since the setting is global and would silence Probes in later tests.
    g_OnvifSysInfo.discovery_mode = 0;
    soap_done(&ctx);
}
} // namespace
