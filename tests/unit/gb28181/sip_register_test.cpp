/*
 * Checks the SIP text of a GB28181 device: parameters are cut out of a Digest challenge, and
 * REGISTER, digest REGISTER and keepalive MESSAGE requests are built into a caller's buffer.
 * Requests that fit go back through Sip_ParseHead, so builder and parser are tested against each
 * other. Parsed header values keep the blank after the colon, which is why many expected strings
 * begin with a space.
 */
#include "gb28181/gb_md5.h"
#include "gb28181/sip_parse.h"
#include "gb28181/sip_register.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Starts from an all-zero struct, so a field not set here reads as zero. The argument goes
// straight into nSIPProtocol, where 0 must give UDP and 1 TCP in the Via line.
ServerParameter_t Params(int tcp)
{
    ServerParameter_t p = {};
    strcpy(p.cDeviceIP, "10.0.0.2");
    strcpy(p.cSIPServerIP, "10.0.0.1");
    p.nSIPServerPort = 5060;
    strcpy(p.cSIPServerID, "34020000002000000001");
    strcpy(p.cSIPServerDomainname, "3402000000");
    strcpy(p.cDeviceID, "34020000001320000001");
    strcpy(p.cDevicePwd, "12345678");
    p.nLocalPort = 5060;
    p.nKeepAlive = 60;
    p.nRegisterExpiry = 3600;
    p.nSIPProtocol = tcp;
    return p;
}

std::string Md5Hex(const std::string &s)
{
    GbMd5_ctx ctx;
    unsigned char d[16];
    char hex[33];
    GbMd5_Init(&ctx);
    GbMd5_Update(&ctx, (const unsigned char *)s.data(), (uint32_t)s.size());
    GbMd5_Final(d, &ctx);
    GbDigest_CvtHex(d, hex);
    return hex;
}

// A quote is removed from each end only when both are there: "half keeps its quote and a lone
// quote stays. The name matches in either case (REALM for realm=), and an absent or empty
// parameter gives an empty string.
TEST(SipChallenge, QuotesStrippedOnlyInPairs)
{
    struct {
        const char *challenge, *name, *out;
    } cases[] = {
        {"Digest realm=\"3402000000\",nonce=\"ab12\",", "realm=", "3402000000"},
        {"Digest realm=\"3402000000\",nonce=\"ab12\",", "nonce=", "ab12"},
        {"Digest REALM=plain,nonce=x,", "realm=", "plain"},
        {"Digest realm=\"half,nonce=x,", "realm=", "\"half"},
        {"Digest realm=\",", "realm=", "\""},
        {"Digest realm=\"\",", "realm=", ""},
        {"Digest realm=x", "nonce=", ""},
        {"Digest nonce=", "nonce=", ""},
    };
    for (auto &c : cases) {
        char out[101];
        Sip_ChallengeParam(c.challenge, c.name, out, sizeof out);
        EXPECT_STREQ(c.out, out) << c.challenge;
    }
    // A value of 150 characters is cut to the 100 that fit in 101 bytes with the terminator.
    std::string longv = "Digest nonce=" + std::string(150, 'n') + ",";
    char out[101];
    Sip_ChallengeParam(longv.c_str(), "nonce=", out, sizeof out);
    EXPECT_EQ(100u, strlen(out));
}

TEST(SipRegisterText, RegisterOverUdpAndTcp)
{
    for (int tcp = 0; tcp < 2; tcp++) {
        ServerParameter_t p = Params(tcp);
        char buf[1024];
        int n = Sip_BuildRegister(buf, sizeof buf, &p, "5a3f", 7, 3600);
        ASSERT_GT(n, 0);
        EXPECT_EQ((size_t)n, strlen(buf));
        SipHead_t h;
        ASSERT_EQ(0, Sip_ParseHead(buf, &h));
        EXPECT_STREQ("REGISTER sip:34020000002000000001@3402000000 SIP/2.0", h.cFirstLine);
        // Compares 47 characters, up to the end of the branch prefix z9hG4bK; the rest of the
        // branch is left open.
        EXPECT_EQ(0, strncmp(h.cVia, tcp ? " SIP/2.0/TCP 10.0.0.2:5060;rport;branch=z9hG4bK"
                                         : " SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK",
                             47));
        EXPECT_STREQ(" <sip:34020000001320000001@3402000000>;tag=185326220", h.cFrom);
        EXPECT_STREQ(" <sip:34020000001320000001@3402000000>", h.cTo);
        EXPECT_STREQ(" 5a3f", h.CallID);
        EXPECT_STREQ(" 7 REGISTER", h.cCSeq);
        EXPECT_STREQ(" <sip:34020000001320000001@10.0.0.2:5060>", h.cContact);
        EXPECT_EQ(70, h.nMaxForwards);
        EXPECT_EQ(0, h.nContentLength);
        EXPECT_EQ(3600, Sip_GetIntField(buf, "Expires:", "\r\n"));
        EXPECT_EQ(0, strcmp(buf + n - 4, "\r\n\r\n"));
        EXPECT_EQ(nullptr, strstr(buf, "12345678"));
        Sip_FreeHead(&h);
    }
    ServerParameter_t p = Params(0);
    // 64 bytes cannot hold the request, and the builder must report that as -1.
    char small[64];
    EXPECT_EQ(-1, Sip_BuildRegister(small, sizeof small, &p, "5a3f", 1, 3600));
}

// The digest answer carries realm and nonce in one pair of quotes each, keeps the Call-ID of
// the REGISTER it answers and its response is the one the platform computes.
TEST(SipRegisterText, DigestRegister)
{
    ServerParameter_t p = Params(0);
    char buf[2048];
    // Challenge and Call-ID go in with the leading blank that parsed values have, and the output
    // must still show a single one. The last argument is the expiry: 0 becomes Expires: 0, which
    // in SIP ends the registration.
    int n = Sip_BuildDigestRegister(buf, sizeof buf, &p,
                                    " Digest realm=\"3402000000\",nonce=\"9bd055\"", " 5a3f", 2, 0);
    ASSERT_GT(n, 0);
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(buf, &h));
    EXPECT_STREQ(" 5a3f", h.CallID);
    EXPECT_STREQ(" 2 REGISTER", h.cCSeq);
    char auth[512] = {0};
    ASSERT_GT(Sip_GetField(buf, "Authorization:", auth, sizeof auth, "\r\n"), 0);
    // The digest URI carries the device ID, unlike the request line of the plain REGISTER above,
    // which names the server ID. The response is the MD5 of HA1, nonce and HA2 joined by colons,
    // without qop.
    std::string uri = "sip:34020000001320000001@3402000000";
    std::string ha1 = Md5Hex("34020000001320000001:3402000000:12345678");
    std::string ha2 = Md5Hex("REGISTER:" + uri);
    std::string expect = " Digest username=\"34020000001320000001\",realm=\"3402000000\","
                         "nonce=\"9bd055\",uri=\"" + uri + "\",response=\"" +
                         Md5Hex(ha1 + ":9bd055:" + ha2) + "\",algorithm=MD5";
    EXPECT_EQ(expect, auth);
    EXPECT_EQ(0, Sip_GetIntField(buf, "Expires:", "\r\n"));
    EXPECT_EQ(nullptr, strstr(buf, "12345678"));
    Sip_FreeHead(&h);
}

TEST(SipRegisterText, Keepalive)
{
    ServerParameter_t p = Params(0);
    char buf[1024];
    int n = Sip_BuildKeepalive(buf, sizeof buf, &p, "77aa", 5, "beef");
    ASSERT_GT(n, 0);
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(buf, &h));
    EXPECT_STREQ("MESSAGE sip:34020000002000000001@3402000000 SIP/2.0", h.cFirstLine);
    EXPECT_STREQ("beef", h.cFromTag);
    EXPECT_STREQ(" <sip:34020000002000000001@3402000000>", h.cTo);
    // The 5 given to the builder comes out as the SN of the XML body, not as the CSeq number.
    EXPECT_STREQ(" 20 MESSAGE", h.cCSeq);
    ASSERT_NE(nullptr, h.pBody);
    EXPECT_EQ((int)strlen(h.pBody), h.nContentLength);
    char cmd[32] = {0};
    Xml_GetElement(h.pBody, "<CmdType>", cmd, sizeof cmd);
    EXPECT_STREQ("Keepalive", cmd);
    EXPECT_EQ(5, Xml_GetIntElement(h.pBody, "<SN>"));
    Sip_FreeHead(&h);
}
} // namespace
