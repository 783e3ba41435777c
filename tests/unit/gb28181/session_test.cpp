// The GB/T 28181 media sessions on a datagram socket pair standing in for the SIP socket: the
// platform's INVITE and its SDP answer, the ACK that starts the media, BYE, malformed offers,
// and the camera's own audio broadcast INVITE with its ACK and BYE.
#include "config/parse_config.h"
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The main and sub channel ids differ only in their last digit, so a comparison that stops short
// of the end cannot tell the streams apart. The device id is a third value: answers carry it in o=
// and a=username, while To names the channel asked for.
const char kDevice[] = "34020000001320000001";
const char kMain[] = "34020000001310000001";
const char kSub[] = "34020000001310000002";

// The media text goes in last and unchanged, so it must bring its own line ends and may hold
// several m= sections. The address lands in both o= and c=, which lets one argument spoil the two
// together.
std::string Offer(const std::string &media, const char *session = "Play", const char *addr = "127.0.0.1")
{
    return std::string("v=0\r\no=x 0 0 IN IP4 ") + addr + "\r\ns=" + session + "\r\nc=IN IP4 " + addr +
           "\r\nt=0 0\r\n" + media;
}

// The y= line closes the section. Two results joined make a two-media offer, and an attribute
// appended after them belongs to the second one.
std::string Udp(int port, const char *ssrc = "0200000123")
{
    return "m=video " + std::to_string(port) + " RTP/AVP 96\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\ny=" + ssrc +
           "\r\n";
}

// Handlers write their answers into one end of a fresh socket pair and the test reads them from
// the other. They also keep their state in globals that outlive a test, so SetUp has to put back
// each one that a case depends on.
class GbSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Datagram sockets keep message boundaries, so one recv yields exactly one SIP message.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp_), 0);
        // The reference names the global itself: the memset clears whatever an earlier test
        // configured, and each field not set below stays zero or empty.
        ServerParameter_t &p = g_running_param;
        memset(&p, 0, sizeof p);
        strcpy(p.cDeviceIP, "127.0.0.1");
        strcpy(p.cSIPServerIP, "127.0.0.1");
        p.nSIPServerPort = 15060;
        strcpy(p.cSIPServerDomainname, "3402000000");
        strcpy(p.cDeviceID, kDevice);
        strcpy(p.cDevicePwd, "secret-pw");
        strcpy(p.cMainChannelId, kMain);
        strcpy(p.cSubChanneId, kSub);
        p.nLocalPort = 5060;
        p.nMainStreamChannelId = 1;
        Server_Init_Resources();
        // The tests share one process, so sending left over from an earlier test is ended before
        // the state below is reset.
        StopSendMedia(0, 2);
        g_cSavedAck[0] = '\0';
        g_cSSRC[0] = '\0';
        // An INVITE for TCP media leaves this at 1, as the last test of this suite expects, and it
        // would otherwise carry over into the next test.
        media_recv_type = 0;
        g_isEasyCVR = 0;
        media_config_t &C = g_media_config;
        // Index 0 is stream one and index 1 is stream two. The pairs differ in every value, so the
        // f= line of an answer shows which stream it was built from.
        C.gConfig_enType[0] = 96, C.gConfig_enType[1] = 265;
        C.gConfig_frameRate[0] = 30, C.gConfig_frameRate[1] = 25;
        C.gConfig_bitRate[0] = 4000, C.gConfig_bitRate[1] = 512;
        C.gConfig_audio_switch = 1;
    }
    void TearDown() override
    {
        StopSendMedia(0, 2);
        close(sp_[0]);
        close(sp_[1]);
    }
    // Method and target are each written in two places that must agree: request line with CSeq,
    // and request line with To. The default Call-ID puts an INVITE, ACK and BYE built without one
    // into the same dialog; a test passes another id to step outside it.
    std::string Request(const char *method, const char *target, const std::string &body, const char *call = "c1")
    {
        return std::string(method) + " sip:" + target + "@3402000000 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:15060;branch=z9hG4bK7\r\n"
               "From: <sip:34020000002000000001@3402000000>;tag=f1\r\nTo: <sip:" + target +
               "@3402000000>\r\nCall-ID: " + call + "\r\nCSeq: 20 " + method +
               "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    // The handlers share one signature, so a single helper can parse a text, run the handler on it
    // and release the parsed body. Nothing in the head outlives this call, so whatever a handler
    // needs later it must have stored itself.
    int Handle(const std::string &msg, int (*fn)(int, ServerParameter_t *, SipHead_t *, sockaddr_in *, int))
    {
        SipHead_t h;
        Sip_ParseHead(msg.c_str(), &h);
        sockaddr_in a = {};
        int rc = fn(sp_[0], &g_running_param, &h, &a, sizeof a);
        Sip_FreeHead(&h);
        return rc;
    }
    // The zero timeout means this never waits: it returns what was sent before the call, possibly
    // nothing. Reading also empties the socket, so the next call sees only later messages.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        char buf[8192];
        pollfd pfd = {sp_[1], POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = recv(sp_[1], buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // recv adds no terminating zero, so the string is built from the received length.
            out.emplace_back(buf, (size_t)n);
        }
        return out;
    }
    int sp_[2];
};

// SetUp makes stream one the main one. Asking for the sub channel has to switch the SDP, the
// current stream id and the saved SSRC over to stream two.
TEST_F(GbSession, InviteForTheSubChannelAnswersWithStreamTwo)
{
    ASSERT_EQ(Handle(Request("INVITE", kSub, Offer(Udp(30000))), ResponseProc_INVITE), 0);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    const std::string &a = s[0];
    // rfind with position 0 can match only at the very start, so this and the similar checks below
    // test for a prefix.
    EXPECT_EQ(a.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    // Two blanks follow the colon because the parsed header value keeps its own leading blank
    // behind the one the answer writes.
    EXPECT_NE(a.find("To:  <sip:34020000001310000002@3402000000>;tag=949c43d7\r\n"), std::string::npos);
    EXPECT_NE(a.find(";received=127.0.0.1\r\n"), std::string::npos);
    // The blank line in the pattern pins v=0 as the first line of the body. The o= line names the
    // device although the request was for a channel.
    EXPECT_NE(a.find("\r\n\r\nv=0\r\no=34020000001320000001 0 0 IN IP4 127.0.0.1\r\ns=play\r\n"), std::string::npos);
    EXPECT_NE(a.find("m=video 8413 RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\na=username:" +
                     std::string(kDevice) + "\r\n"),
              std::string::npos);
    // Stream 2 is H.265 at 25 fps and 512 kbit/s.
    EXPECT_NE(a.find("\r\nf=v/9/"), std::string::npos);
    // 25 and 512 are the entries at index 1 of the configuration; an answer built from stream one
    // would show 30 and 4000 here.
    EXPECT_NE(a.find("/25/1/512a/1/8/1\r\ny=0200000123\r\n"), std::string::npos);
    EXPECT_EQ(g_nMainStreamChannelId, 2);
    EXPECT_STREQ(g_cSSRC, "0200000123");
    // The password sits in the same parameter block that the answer takes its ids from, so the
    // test makes sure it stays out of the message.
    EXPECT_EQ(a.find("secret-pw"), std::string::npos);
    // The answered INVITE stays in the pending list, which is why the count is one although
    // nothing was sent on the camera's own account.
    EXPECT_EQ(PendingReq_Count(), 1);
}

// With TCP the answer takes the opposite role: an active offer gets passive on port 8412, a
// passive one gets active on 8413. A slides section gets port 8415 if a sub stream is configured,
// and otherwise port 0, which is how SDP declines one media and keeps the rest. A Download session
// gets no answer at all.
TEST_F(GbSession, SetupAndSlidesAndSessionNames)
{
    struct Case {
        std::string media;
        const char *session;
        int sub;
        std::vector<const char *> want; // lines of the answer, empty: no answer
    } cases[] = {
        {"m=video 30000 TCP/RTP/AVP 96\r\na=setup:active\r\n", "Play", 0,
         {"m=video 8412 TCP/RTP/AVP 96\r\na=setup:passive\r\n"}},
        {"m=video 30000 TCP/RTP/AVP 96\r\na=setup:passive\r\n", "Play", 0,
         {"m=video 8413 TCP/RTP/AVP 96\r\na=setup:active\r\n"}},
        {Udp(30000) + Udp(30002) + "a=content:slides\r\n", "Play", 2,
         {"m=video 8413 RTP/AVP 96\r\n", "m=video 8415 RTP/AVP 96\r\n"}},
        {Udp(30000) + Udp(30002) + "a=content:slides\r\n", "Play", 0,
         {"m=video 8413 RTP/AVP 96\r\n", "m=video 0 RTP/AVP 96\r\n"}},
        {Udp(30000), "Playback", 0, {"m=video 8413 RTP/AVP 96\r\n"}},
        {Udp(30000), "Download", 0, {}},
    };
    for (const Case &c : cases) {
        g_running_param.nSubStreamChanneId = (uint32_t)c.sub;
        // The target matches neither configured channel id, yet the INVITE is still expected to be
        // answered.
        Handle(Request("INVITE", "other", Offer(c.media, c.session)), ResponseProc_INVITE);
        std::vector<std::string> s = Sent();
        if (c.want.empty()) {
            EXPECT_TRUE(s.empty()) << c.session;
            continue;
        }
        // ASSERT leaves the test here if there is no answer, so s[0] below is never read from an
        // empty vector.
        ASSERT_EQ(s.size(), 1u) << c.media;
        for (const char *line : c.want)
            EXPECT_NE(s[0].find(line), std::string::npos) << line << " in\n" << s[0];
    }
}

// Values longer than the fields of the offer's record are refused, never copied past them.
TEST_F(GbSession, MalformedOffersAreBounded)
{
    std::string big(600, '9');
    // peer and ssrc are what the parsed record must hold afterwards. A value that does not fit
    // leaves the address empty or lets the SSRC fall back to 0100001001. Fields are judged one by
    // one: in the second case the 27-character address is dropped while the valid SSRC is kept.
    struct Case {
        std::string body;
        const char *peer;
        const char *ssrc;
    } cases[] = {
        {Offer(Udp(30000, "01234567890123456789")), "127.0.0.1", "0100001001"},
        {Offer(Udp(30000), "Play", "100.100.100.100.100.100.100"), "", "0200000123"},
        {Offer(Udp(30000, big.c_str()), "Play", big.c_str()), "", "0100001001"},
        {Offer("m=" + big + "\r\ny=" + big), "127.0.0.1", "0100001001"},
        {"c=IN IP4\r\ns=Play\r\nm=\r\ny=\r\n", "", "0100001001"},
        {"s=Play\r\nm=video 1 RTP/AVP 96 c=IN IP4 " + big, "", "0100001001"},
    };
    for (const Case &c : cases) {
        Handle(Request("INVITE", kMain, c.body), ResponseProc_INVITE);
        EXPECT_STREQ(IncomingInviteSDP.cPeerIP, c.peer);
        EXPECT_STREQ(IncomingInviteSDP.m_media[0].m_cSSRC, c.ssrc);
        EXPECT_LE(IncomingInviteSDP.nMediaCount, 2u);
        // This only empties the socket. Whether a malformed offer is answered is not checked here.
        Sent();
    }
    char out[20];
    // The second argument picks the item: 0 the c= address, 1 the m= port, 2 the s= name and 3 the
    // y= value. For text the result is the length without the terminating zero, 7 for 1.2.3.4.
    EXPECT_EQ(SDP_GetItem("c=IN IP4 1.2.3.4\r\n", 0, out, sizeof out), 7);
    EXPECT_STREQ(out, "1.2.3.4");
    // This address has 20 characters and would need 21 bytes with its zero, one more than out
    // holds, so it is refused and not cut.
    EXPECT_EQ(SDP_GetItem("c=IN IP4 100.100.100.100.1000\r\n", 0, out, sizeof out), -1);
    // Eleven digits need twelve bytes and fail in eleven; the ten digits on the next line fit
    // exactly.
    EXPECT_EQ(SDP_GetItem("y=12345678901\r\n", 3, out, 11), -1);
    EXPECT_EQ(SDP_GetItem("y=1234567890\r\n", 3, out, 11), 10);
    uint32_t port = 0;
    // The line letter matches in either case. A port is stored as a 4-byte number, so the result
    // is 4 and not a text length, and the 2-byte size below is refused.
    EXPECT_EQ(SDP_GetItem("M=video 15060 RTP/AVP 96\r\n", 1, &port, 4), 4);
    EXPECT_EQ(port, 15060u);
    EXPECT_EQ(SDP_GetItem("m=video 15060\r\n", 1, &port, 2), -1);
    EXPECT_EQ(SDP_GetItem(nullptr, 0, out, 20), -1);
    // An item that is there but empty gives the same -1 as a missing one.
    EXPECT_EQ(SDP_GetItem("s=\r\n", 2, out, 20), -1);
}

// The INVITE only records where the media should go; the socket is opened by an ACK with the same
// Call-ID. The test then follows one key frame to a real UDP receiver before ending the dialog.
TEST_F(GbSession, AckStartsUdpMediaAndByeStopsIt)
{
    int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sink, (sockaddr *)&a, sizeof a), 0);
    socklen_t al = sizeof a;
    // The bind used port 0, so the kernel chose a free one. It has to be read back before the
    // offer can name it.
    getsockname(sink, (sockaddr *)&a, &al);
    Handle(Request("INVITE", kMain, Offer(Udp(ntohs(a.sin_port)))), ResponseProc_INVITE);
    Handle(Request("ACK", kMain, "", "unknown"), ResponseProc_ACK);
    EXPECT_EQ(g_fdSend, -1);
    Handle(Request("ACK", kMain, ""), ResponseProc_ACK);
    ASSERT_GE(g_fdSend, 0);
    EXPECT_EQ(g_stPsSender[0].nStreamId, 1);
    // A start code followed by 0x67, whose low five bits are 7, is an H.264 SPS. A frame that
    // begins with it gets the 70-byte key frame head instead of the 28-byte one.
    uint8_t key[64] = {0, 0, 0, 1, 0x67};
    SendVideoMedia(0, 5, key, sizeof key);
    uint8_t buf[2048];
    // Twelve bytes of RTP header, 70 of program-stream head and the 64 of the frame fit one
    // datagram, 146 bytes in all.
    ASSERT_EQ(recv(sink, buf, sizeof buf, 0), 12 + 70 + 64);
    // The SSRC is in bytes 8 to 11 of the RTP header, high byte first. The text 0200000123 must be
    // read as decimal: its leading zero does not make it octal.
    EXPECT_EQ(buf[8] << 24 | buf[9] << 16 | buf[10] << 8 | buf[11], 200000123);
    // The INVITE's answer is taken off the socket here, so the count further down covers the two
    // BYE answers alone.
    Sent();
    Handle(Request("BYE", kMain, "", "other"), ResponseProc_BYE); // answered, nothing stops
    EXPECT_GE(g_fdSend, 0);
    Handle(Request("BYE", kMain, ""), ResponseProc_BYE);
    EXPECT_EQ(g_fdSend, -1);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(s[1].find("CSeq:  20 BYE\r\n"), std::string::npos);
    close(sink);
}

TEST_F(GbSession, InviteAndByeAnswersCarryEveryVia)
{
    // Through a proxy: its Via on top, the platform's below. The answers keep the Parts' top
    // line (with received= for the INVITE) and copy the lower Via unchanged after it.
    const std::string below = "Via: SIP/2.0/UDP 10.77.0.3:15060;rport=15060;branch=z9hG4bK7";
    // The proxy's Via goes in right behind the request line, which makes it the top one. The
    // platform's line is found by its full text, and its line end is not part of the replaced
    // range, so it stays in place.
    auto proxied = [&](std::string msg) {
        size_t at = msg.find("\r\n") + 2;
        msg.insert(at, "Via: SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx\r\n");
        size_t own = msg.find("Via: SIP/2.0/UDP 127.0.0.1:15060;branch=z9hG4bK7\r\n");
        return msg.replace(own, strlen("Via: SIP/2.0/UDP 127.0.0.1:15060;branch=z9hG4bK7"), below);
    };
    // The search includes the line end before the name, so a Via inside another value does not
    // count, and it stops at the blank line, so the body is not searched. Lines are returned
    // without their line ends.
    auto vias = [](const std::string &m) {
        std::vector<std::string> out;
        for (size_t at = m.find("\r\nVia:"); at != std::string::npos && at < m.find("\r\n\r\n");
             at = m.find("\r\nVia:", at + 2))
            out.push_back(m.substr(at + 2, m.find("\r\n", at + 2) - at - 2));
        return out;
    };
    Handle(proxied(Request("INVITE", kMain, Offer(Udp(30000)))), ResponseProc_INVITE);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    // The top line is written anew from the parsed value and so shows two blanks; the lower one is
    // copied as it came, with one.
    EXPECT_EQ(vias(s[0]), (std::vector<std::string>{
                              "Via:  SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx;received=127.0.0.1", below}));
    // The SDP answer's length is still what Content-Length says.
    size_t body = s[0].find("\r\n\r\n") + 4;
    // 16 is the length of the searched text, so the number starts there and stoul stops at the
    // line end. The extra Via line must add nothing to it, since it belongs to the head.
    size_t cl = s[0].find("Content-Length: ") + 16;
    EXPECT_EQ(std::stoul(s[0].substr(cl)), s[0].size() - body);
    Handle(proxied(Request("BYE", kMain, "")), ResponseProc_BYE);
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(vias(s[0]), (std::vector<std::string>{"Via:  SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx", below}));
}

TEST_F(GbSession, InviteAnswerCarriesEveryRecordRouteInOrder)
{
    std::string invite = Request("INVITE", kMain, Offer(Udp(30000)));
    // The second line holds two entries. An answer has to repeat it as it is, without splitting or
    // reordering, because the caller derives its route from that order.
    const std::string rr = "Record-Route: <sip:10.77.0.9:5060;lr;ftag=1>\r\nRecord-Route: <sip:p2.example;lr>, "
                           "<sip:p3;lr>\r\n";
    invite.insert(invite.find("\r\n") + 2, rr);
    Handle(invite, ResponseProc_INVITE);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("\r\n" + rr), std::string::npos) << s[0];
    // Being found is not enough: the lines must stand before the blank line, as part of the head.
    EXPECT_LT(s[0].find(rr), s[0].find("\r\n\r\n"));
    // A BYE answer opens no dialog: no Record-Route there.
    std::string bye = Request("BYE", kMain, "");
    bye.insert(bye.find("\r\n") + 2, rr);
    Handle(bye, ResponseProc_BYE);
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].find("Record-Route"), std::string::npos);
}

// Here the camera is the caller: the test plays the platform and writes the 200 itself, taking the
// Call-ID from the client's global. The dialog runs from INVITE to ACK to BYE, and the receiving
// state is checked after each step.
TEST_F(GbSession, BroadcastInviteAckAndBye)
{
    // The INVITE is addressed to this id, so it must be set before the call. It is expected to be
    // empty again once the 200 has been accepted.
    strcpy(g_cBroadcastSourceId, "34020000001370000001");
    ASSERT_EQ(Send_INVITE(sp_[0], &g_running_param), 0);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind("INVITE sip:34020000001370000001@127.0.0.1:15060 SIP/2.0\r\n", 0), 0u);
    EXPECT_NE(s[0].find("Subject: 34020000001370000001:1," + std::string(kDevice) + ":1\r\n"), std::string::npos);
    EXPECT_NE(s[0].find("m=audio 8409 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=recvonly\r\nf=v////a/1/8/1\r\n"
                        "y=0100001001\r\n"),
              std::string::npos);
    std::string call = g_cInviteCallID;
    // A 200 with another Call-ID is not acknowledged.
    std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\nFrom: <sip:" + std::string(kDevice) +
                     "@3402000000>;tag=a1\r\nTo: <sip:34020000001370000001@127.0.0.1:15060>;tag=b2\r\nCall-ID: ";
    std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 30400 RTP/AVP 8\r\n";
    std::string tail = "\r\nCSeq: 1 INVITE\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Handle(ok + "zzz" + tail, ResponseProc_Result);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Gb28181_AudioReceiving(), 0);
    Handle(ok + call + tail, ResponseProc_Result);
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind("ACK sip:34020000001370000001@127.0.0.1:15060 SIP/2.0\r\n", 0), 0u);
    // The ACK has to repeat the To tag b2, which the camera learns only from the 200.
    EXPECT_NE(s[0].find("To:  <sip:34020000001370000001@127.0.0.1:15060>;tag=b2\r\n"), std::string::npos);
    EXPECT_EQ(Gb28181_AudioReceiving(), 1);
    sockaddr_in local = {};
    socklen_t len = sizeof local;
    // The offer promised port 8409, so the socket opened after the 200 must really be bound to it.
    ASSERT_GE(g_fdAudioRecv, 0);
    getsockname(g_fdAudioRecv, (sockaddr *)&local, &len);
    EXPECT_EQ(ntohs(local.sin_port), 8409);
    EXPECT_EQ(g_cBroadcastSourceId[0], '\0');
    // The camera's BYE goes on the client's SIP socket.
    g_SipSock = sp_[0];
    EXPECT_EQ(Send_BYE(), 0);
    // The handle belongs to the fixture and is closed in TearDown, so the global must not keep it.
    g_SipSock = -1;
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind("BYE sip:34020000001370000001@127.0.0.1:15060 SIP/2.0\r\n", 0), 0u);
    EXPECT_NE(s[0].find("CSeq: 1 BYE\r\n"), std::string::npos);
    EXPECT_EQ(Gb28181_AudioReceiving(), 0);
    EXPECT_EQ(Send_BYE(), -1); // no dialog left
}

// Through a record-routing proxy the camera's own dialog follows its route set: the ACK and
// the BYE go to the 200's Contact with the Record-Route entries as Route lines, last first.
TEST_F(GbSession, BroadcastAckAndByeFollowTheRouteSet)
{
    strcpy(g_cBroadcastSourceId, "34020000001370000001");
    ASSERT_EQ(Send_INVITE(sp_[0], &g_running_param), 0);
    ASSERT_EQ(Sent().size(), 1u);
    std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 30400 RTP/AVP 8\r\n";
    // Contact, the two proxies and the INVITE's own target all have different addresses, so each
    // check below shows which one was used.
    std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\nRecord-Route: <sip:10.0.0.8;lr>\r\n"
                     "Record-Route: <sip:10.0.0.9:5070;lr;ftag=x>\r\nFrom: <sip:" + std::string(kDevice) +
                     "@3402000000>;tag=a1\r\nTo: <sip:34020000001370000001@127.0.0.1:15060>;tag=b2\r\n"
                     "Contact: <sip:34020000001370000001@10.0.0.7:5062>\r\nCall-ID: " +
                     std::string(g_cInviteCallID) + "\r\nCSeq: 1 INVITE\r\nContent-Length: " +
                     std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Handle(ok, ResponseProc_Result);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    // The proxy nearest the callee wrote its entry first and the one nearest the camera last.
    // Reversed, the list starts with the camera's next hop.
    const std::string route = "Route: <sip:10.0.0.9:5070;lr;ftag=x>\r\nRoute: <sip:10.0.0.8;lr>\r\n";
    EXPECT_EQ(s[0].rfind("ACK sip:34020000001370000001@10.0.0.7:5062 SIP/2.0\r\n", 0), 0u) << s[0];
    EXPECT_NE(s[0].find(route), std::string::npos) << s[0];
    g_SipSock = sp_[0];
    EXPECT_EQ(Send_BYE(), 0);
    g_SipSock = -1;
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    // The 200's parsed head has been freed by now, so Contact and route must have been stored with
    // the dialog when the 200 was handled.
    EXPECT_EQ(s[0].rfind("BYE sip:34020000001370000001@10.0.0.7:5062 SIP/2.0\r\n", 0), 0u) << s[0];
    EXPECT_NE(s[0].find(route), std::string::npos) << s[0];
}

// Two dialogs are open at once, live1 for video and the camera's own for audio. A BYE must end
// only the one whose Call-ID it carries.
TEST_F(GbSession, PlatformByeForTheBroadcastLeavesLiveVideo)
{
    int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sink, (sockaddr *)&a, sizeof a), 0);
    socklen_t al = sizeof a;
    getsockname(sink, (sockaddr *)&a, &al);
    Handle(Request("INVITE", kMain, Offer(Udp(ntohs(a.sin_port))), "live1"), ResponseProc_INVITE);
    Handle(Request("ACK", kMain, "", "live1"), ResponseProc_ACK);
    ASSERT_GE(g_fdSend, 0);
    strcpy(g_cBroadcastSourceId, "34020000001370000001");
    ASSERT_EQ(Send_INVITE(sp_[0], &g_running_param), 0);
    std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 30400 RTP/AVP 8\r\n";
    // From and To are made up and there is no Via; the Call-ID is what ties this answer to the
    // INVITE.
    std::string ok = "SIP/2.0 200 OK\r\nFrom: <sip:a@b>;tag=a1\r\nTo: <sip:c@d>;tag=b2\r\nCall-ID: " +
                     std::string(g_cInviteCallID) + "\r\nCSeq: 1 INVITE\r\nContent-Length: " +
                     std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Handle(ok, ResponseProc_Result);
    ASSERT_EQ(Gb28181_AudioReceiving(), 1);
    Handle(Request("BYE", "34020000001370000001", "", g_cInviteCallID), ResponseProc_BYE);
    EXPECT_EQ(Gb28181_AudioReceiving(), 0);
    EXPECT_GE(g_fdSend, 0); // live video goes on
    close(sink);
}

// A live session over TCP makes the audio offer use TCP as well, on port 8410 with an active role,
// where the UDP offer above has port 8409 and no setup line.
TEST_F(GbSession, BroadcastOfferFollowsTheLiveTransport)
{
    Handle(Request("INVITE", kMain, Offer("m=video 30000 TCP/RTP/AVP 96\r\na=setup:active\r\n")), ResponseProc_INVITE);
    Sent();
    EXPECT_EQ(media_recv_type, 1);
    g_isEasyCVR = 1;
    strcpy(g_cBroadcastSourceId, "34020000001370000001");
    ASSERT_EQ(Send_INVITE(sp_[0], &g_running_param), 0);
    std::vector<std::string> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("m=audio 8410 TCP/RTP/AVP 8\r\na=setup:active\r\n"), std::string::npos);
    EXPECT_NE(s[0].find("y=0100001001\r\n"), std::string::npos);
    g_isEasyCVR = 0;
}
} // namespace
