// The GB/T 28181 client's handlers on a socket pair standing in for the SIP socket: the
// parameter record from the settings, the 200 OK and the answers to queries, the controls and
// the PTZ frames on the command loopback, the camera interface.
#include "config/parse_config.h"
#include "gb28181/gb_client.h"
#include "krv_clock.h"
#include "krv_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const char kDevice[] = "34020000001320000001";

// Calls the handlers directly, with one end of a socket pair as the SIP socket. Deliver() parses a
// MESSAGE and passes it to the dispatcher, and Sent() reads from the other end what the handler
// wrote. The parameter record g_running_param is global, so SetUp fills it again for every test.
class GbClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Datagram sockets keep message boundaries, so one receive returns exactly one SIP
        // message.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp_), 0);
        memset(&g_running_param, 0, sizeof g_running_param);
        ServerParameter_t &p = g_running_param;
        strcpy(p.cDeviceIP, "10.77.0.2");
        strcpy(p.cSIPServerIP, "10.77.0.3");
        p.nSIPServerPort = 15060;
        strcpy(p.cSIPServerID, "34020000002000000001");
        strcpy(p.cSIPServerDomainname, "3402000000");
        strcpy(p.cDeviceID, kDevice);
        // A text that appears nowhere else, so that a test can search the replies for it and prove
        // that the password is not sent.
        strcpy(p.cDevicePwd, "secret-pw");
        strcpy(p.cDeviceAlarmId, "34020000001340000001");
        p.nLocalPort = 5060;
        p.nKeepAlive = 60;
        p.nRegisterExpiry = 3600;
        Server_Init_Resources();
    }
    void TearDown() override
    {
        close(sp_[0]);
        close(sp_[1]);
    }

    // Hands one platform MESSAGE with this body to the dispatcher; its result.
    int Deliver(const std::string &body, const char *via = "SIP/2.0/UDP 10.77.0.3:15060;rport;branch=z9hG4bK1")
    {
        std::string m = std::string("MESSAGE sip:") + kDevice + "@3402000000 SIP/2.0\r\nVia: " + via +
                        "\r\nFrom: <sip:34020000002000000001@3402000000>;tag=77\r\nTo: <sip:" + kDevice +
                        "@3402000000>\r\nCall-ID: abc123\r\nCSeq: 9 MESSAGE\r\n"
                        "Content-Type: Application/MANSCDP+xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
        SipHead_t h;
        Sip_ParseHead(m.c_str(), &h);
        // The sender's address is left all zero, so the port 15060 that appears in rport cannot
        // come from it. The proxy test rules out the Via's own port too, which leaves
        // nSIPServerPort.
        sockaddr_in a = {};
        int rc = ResponseProc_MESSAGE(sp_[0], &g_running_param, &h, &a, sizeof a);
        // The parsed head must stay alive until the handler has returned, and is then released
        // here.
        Sip_FreeHead(&h);
        return rc;
    }
    // Every message the handler sent.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        char buf[8192];
        pollfd pfd = {sp_[1], POLLIN, 0};
        // A zero timeout is enough, because the handler runs in this thread and its messages are
        // already queued when it returns.
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = recv(sp_[1], buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.emplace_back(buf, (size_t)n);
        }
        return out;
    }
    // Builds a query for this device. The sequence number sn has to come back in the answer, as
    // the first query test checks.
    static std::string Query(const char *cmd, int sn)
    {
        return std::string("<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>") + cmd + "</CmdType>\r\n<SN>" +
               std::to_string(sn) + "</SN>\r\n<DeviceID>" + kDevice + "</DeviceID>\r\n</Query>\r\n";
    }
    // Wraps inner in a DeviceControl command, so that each test supplies only the element it is
    // about.
    static std::string Control(const std::string &inner)
    {
        return std::string("<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n<SN>5</SN>\r\n"
                           "<DeviceID>") + kDevice + "</DeviceID>\r\n" + inner + "\r\n</Control>\r\n";
    }
    // Everything after the blank line that ends the head; m must contain that line.
    static std::string Body(const std::string &m) { return m.substr(m.find("\r\n\r\n") + 4); }
    static std::string Header(const std::string &m, const std::string &name)
    {
        // Searching with the line break in front finds the name only at the start of a line, and
        // gives the first such header. The result is empty when there is none.
        size_t at = m.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return "";
        at += name.size() + 4; // the blank after the colon; a copied value keeps its own

        return m.substr(at, m.find("\r\n", at) - at);
    }
    int sp_[2];
};

// The PTZ loopback destination, 127.0.0.1 port 1259, as the command interpreter listens.
class Loopback
{
public:
    Loopback()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // Allows the fixed port to be bound again soon after an earlier run.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(1259);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is kept and not asserted, so a test can skip itself when another program
        // holds the port.
        ok_ = bind(fd_, (sockaddr *)&a, sizeof a) == 0;
    }
    ~Loopback() { close(fd_); }
    bool ok() const { return ok_; }
    // The frames received so far, as upper-case hexadecimal, with the sender's port.
    std::vector<std::string> Frames(int *port = nullptr)
    {
        std::vector<std::string> out;
        unsigned char buf[64];
        pollfd pfd = {fd_, POLLIN, 0};
        // Waits up to 50 ms for each further frame, so checking that nothing was sent costs one
        // such wait.
        while (poll(&pfd, 1, 50) > 0) {
            sockaddr_in from = {};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, (sockaddr *)&from, &len);
            if (n <= 0)
                break;
            if (port)
                *port = ntohs(from.sin_port);
            std::string s;
            char b[4];
            for (ssize_t i = 0; i < n; i++) {
                // Every byte but the first gets a blank in front. A blank, two digits and the
                // terminator just fill the four bytes of b.
                snprintf(b, sizeof b, i ? " %02X" : "%02X", buf[i]);
                s += b;
            }
            out.push_back(s);
        }
        return out;
    }

private:
    int fd_;
    bool ok_ = false;
};
} // namespace

TEST_F(GbClient, QueryAnswersWithRportThenItsResponse)
{
    // The longer word passes because the comparison stops at the end of the keyword.
    ASSERT_EQ(Deliver(Query("catalogue", 17)), 0); // only the keyword's length is compared
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    // The request's Via had an rport without a value, and the answer fills in 15060. The leading
    // blank is the request's own, copied after the one the answer writes.
    EXPECT_EQ(Header(sent[0], "Via"), " SIP/2.0/UDP 10.77.0.3:15060;rport=15060;branch=z9hG4bK1");
    EXPECT_EQ(Header(sent[0], "Call-ID"), " abc123");
    EXPECT_EQ(Header(sent[0], "From"), " <sip:34020000002000000001@3402000000>;tag=77");
    const std::string &r = sent[1];
    EXPECT_EQ(r.rfind("MESSAGE sip:34020000002000000001@3402000000 SIP/2.0\r\n", 0), 0u);
    // The reply is a new request with its own CSeq, and has no doubled blank because nothing was
    // copied.
    EXPECT_EQ(Header(r, "CSeq"), "20 MESSAGE");
    EXPECT_EQ(std::stoul(Header(r, "Content-Length")), Body(r).size());
    EXPECT_NE(Body(r).find("<SN>17</SN>\r\n"), std::string::npos);
    EXPECT_NE(Body(r).find("<SumNum>1</SumNum>"), std::string::npos);
    // The reply waits for the platform's answer, so it is counted as pending until a result
    // arrives.
    EXPECT_EQ(PendingReq_Count(), 1);
    // The platform's 200 to the reply takes the pending entry.
    std::string ok = "SIP/2.0 200 OK\r\nCall-ID: " + Header(r, "Call-ID") + "\r\nCSeq: 20 MESSAGE\r\n\r\n";
    SipHead_t h;
    Sip_ParseHead(ok.c_str(), &h);
    sockaddr_in a = {};
    EXPECT_EQ(ResponseProc_Result(sp_[0], &g_running_param, &h, &a, sizeof a), 0);
    EXPECT_EQ(PendingReq_Count(), 0);
}

TEST_F(GbClient, ViaWithoutRportAndUnknownQueryGetOnlyThe200)
{
    // The query type is not one the client answers, so only the 200 is sent. The Via had no rport,
    // and none is added.
    ASSERT_EQ(Deliver(Query("Alarm", 3), "SIP/2.0/UDP 10.77.0.3:15060;branch=z9hG4bK2"), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Header(sent[0], "Via"), " SIP/2.0/UDP 10.77.0.3:15060;branch=z9hG4bK2");
}

// Every Via line of a message, in order, value as written.
std::vector<std::string> ViaLines(const std::string &m)
{
    std::vector<std::string> out;
    // Stops at the blank line, so a similar text in a body is not counted. Each search resumes two
    // characters on, past the line break just found, so that the same line is not matched twice.
    for (size_t at = m.find("\r\nVia:"); at != std::string::npos && at < m.find("\r\n\r\n");
         at = m.find("\r\nVia:", at + 2))
        out.push_back(m.substr(at + 2, m.find("\r\n", at + 2) - at - 2));
    return out;
}

TEST_F(GbClient, AnswersCarryEveryViaOfARequestThroughAProxy)
{
    // A proxy put its Via on top of the platform's; the 200 OK gives the top one the treatment
    // of its form and copies the one below unchanged, so the proxy can pass the answer back.
    const std::string below = "SIP/2.0/UDP 10.77.0.3:15060;rport=15060;received=10.77.0.3;branch=z9hG4bK1";
    // The top Via ends in an rport without a value, and the one below already has its value. This
    // shows whether just the top line is changed.
    const std::string vias = "SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx;rport\r\nVia: " + below;
    // For a query or a control the empty rport is filled in. The answer to a Response body instead
    // appends another ;rport to the line as it stands, which is why the third row has it twice.
    const struct {
        std::string body;
        std::string top;
    } cases[] = {
        {Query("DeviceInfo", 3), "Via:  SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx;rport=15060"},
        {Control("<PTZCmd>A50F0100000000B5</PTZCmd>"), "Via:  SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx;rport=15060"},
        {"<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Alarm</CmdType>\r\n<SN>4</SN>\r\n</Response>\r\n",
         "Via:  SIP/2.0/UDP 10.77.0.9:5060;branch=z9hG4bKpx;rport;rport"},
    };
    for (const auto &c : cases) {
        Deliver(c.body, vias.c_str());
        auto sent = Sent();
        ASSERT_FALSE(sent.empty()) << c.body;
        ASSERT_EQ(sent[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
        // Comparing the whole list checks the order and the number of Via lines as well as their
        // text.
        EXPECT_EQ(ViaLines(sent[0]), (std::vector<std::string>{c.top, "Via: " + below})) << sent[0];
        EXPECT_NE(sent[0].find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
    }
}

TEST_F(GbClient, BodiesOfTheQueries)
{
    struct Case {
        const char *cmd;
        // Fragments that the body has to contain. The server address and the expiry of 3600 come
        // from the record filled in SetUp; the ten records are counted from 0, so the last one has
        // Address 9.
        std::vector<const char *> has;
    } cases[] = {
        {"DeviceInfo", {"<DeviceType>NVR</DeviceType>\n", "<Firmware>v1.0.0</Firmware>\n", "<Port>80</Port>\n"}},
        {"DeviceStatus", {"<DutyStatus>OFFDUTY</DutyStatus>\r\n", "<Alarmstatus Num = \"1\">", "</Alarmstatus>\r\n</Response>"}},
        {"RecordInfo", {"<SumNum>10</SumNum>", "<RecordList Num=\"10\">", "<Address>Address 9</Address>",
                        "<EndTime>2014-11-17T1:20:30</EndTime>", "<Name>IPC</Name>"}},
        {"ConfigDownload", {"<SIPServerIP>10.77.0.3</SIPServerIP>", "<Expiration>3600</Expiration>",
                            "<HeartBeatCount>3</HeartBeatCount>"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Deliver(Query(c.cmd, 8)), 0) << c.cmd;
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u) << c.cmd;
        std::string b = Body(sent[1]);
        // The stated length must equal the real one, or the platform would cut the body short or
        // wait for more.
        EXPECT_EQ(std::stoul(Header(sent[1], "Content-Length")), b.size()) << c.cmd;
        for (const char *h : c.has)
            EXPECT_NE(b.find(h), std::string::npos) << c.cmd << " lacks " << h << "\n" << b;
        EXPECT_EQ(sent[1].find("secret-pw"), std::string::npos) << c.cmd;
    }
}

TEST_F(GbClient, GuardCommandsAndDeviceConfig)
{
    // The text is compared without regard to case and over its own length, so "setguard" and the
    // short "Set" both switch the guard on, while "SetGuardX" is longer than the keyword and
    // leaves the flag at 0. The resets in between make sure that each 1 is newly set.
    struct Case {
        const char *guard;
        int flag;
    } cases[] = {{"SetGuard", 1}, {"ResetGuard", 0}, {"setguard", 1}, {"ResetGuard", 0},
                 {"Set", 1},      {"ResetGuard", 0}, {"SetGuardX", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(Deliver(Control(std::string("<GuardCmd>") + c.guard + "</GuardCmd>")), 0);
        EXPECT_EQ(g_stuChannelInfo[0].bIsListen, c.flag) << c.guard;
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u) << c.guard;
        EXPECT_NE(Body(sent[1]).find("<Result>OK</Result>"), std::string::npos);
        EXPECT_EQ(Header(sent[1], "CSeq"), " 9 MESSAGE"); // copied from the request
        // The Call-ID is made by the client, ending in the device's address, although the CSeq is
        // copied from the request.
        EXPECT_NE(Header(sent[1], "Call-ID").find("@10.77.0.2"), std::string::npos);
    }
    // The reply repeats the DeviceID given in the body, even when it is not this camera's own.
    ASSERT_EQ(Deliver("<Control><CmdType>DeviceConfig</CmdType><SN>4</SN><DeviceID>elsewhere</DeviceID></Control>"), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(Body(sent[1]).find("<DeviceID>elsewhere</DeviceID>"), std::string::npos);
}

TEST_F(GbClient, ControlsWithoutResponseAndMissingBody)
{
    // The flag is global, so it is cleared before the command to show that the command sets it,
    // and again afterwards so that it does not reach later tests.
    g_nNeedLogout = 0;
    ASSERT_EQ(Deliver(Control("<TeleBoot>Boot</TeleBoot>")), 0);
    EXPECT_EQ(g_nNeedLogout, 1);
    g_nNeedLogout = 0;
    EXPECT_EQ(Sent().size(), 1u);
    ASSERT_EQ(Deliver(Control("<AlarmCmd>ResetAlarm</AlarmCmd>")), 0);
    EXPECT_EQ(Sent().size(), 1u);
    ASSERT_EQ(Deliver("<Notify><CmdType>Alarm</CmdType></Notify>"), 0); // neither answered nor a 200
    EXPECT_EQ(Sent().size(), 0u);
    ASSERT_EQ(Deliver("<Response><CmdType>Alarm</CmdType></Response>"), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The request has rport in its Via already. Here the check is only that the answer keeps the
    // parameter.
    EXPECT_NE(Header(sent[0], "Via").find(";rport"), std::string::npos);
    // A message without a body has its own result, -4.
    EXPECT_EQ(Deliver(""), -4);
}

TEST_F(GbClient, PtzCommandsBecomeLoopbackFrames)
{
    // The receiver is bound before the command sender is set up, so no frame can arrive at a
    // closed port.
    Loopback lb;
    if (!lb.ok())
        GTEST_SKIP() << "port 1259 taken";
    send_ptz_cmd_init();
    // The fourth byte of the command selects the movement: 01 right, 02 left, 04 down, 08 up, 10
    // zoom in, 20 zoom out. 00 stops everything and therefore gives two frames, one for pan and
    // tilt and one for zoom. 0A is 08 and 02 together, which matches no single movement and yields
    // nothing. The pan speeds 1F and FF both end up as AB in the frame.
    struct Case {
        const char *cmd;
        std::vector<std::string> frames;
    } cases[] = {
        {"A50F01011F00000F", {"88 01 06 01 AB 00 02 03 FF"}},
        {"A50F0102FF0000FF", {"88 01 06 01 AB 00 01 03 FF"}},
        {"A50F010400100000", {"88 01 06 01 00 CD 03 02 FF"}},
        {"A50F010800100000", {"88 01 06 01 01 CD 03 01 FF"}},
        {"A50F011000005000", {"88 01 04 07 2A FF"}},
        {"A50F012000005000", {"88 01 04 07 3A FF"}},
        {"A50F010000000000", {"88 01 06 01 03 03 03 03 FF", "88 01 04 07 00 FF"}},
        {"A50F010A00101000", {}}, // diagonal: no frame of its own
        {"A50F010a00101000", {}}, // lower case: nothing
        {"A50F01", {}},           // too short
        {"A50F01FF00000000", {}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Deliver(Control(std::string("<PTZCmd>") + c.cmd + "</PTZCmd>")), 0) << c.cmd;
        EXPECT_EQ(Sent().size(), 1u) << c.cmd; // the 200 only
        int port = 0;
        // The receiver is emptied for every row, so frames of one command cannot be taken for
        // those of the next.
        EXPECT_EQ(lb.Frames(&port), c.frames) << c.cmd;
        if (!c.frames.empty()) {
            // The frames come from one fixed source port, 1261, and not from one picked by the
            // system.
            EXPECT_EQ(port, 1261);
        }
    }
    // Guard and PTZ in one body: the guard decides, no frame.
    ASSERT_EQ(Deliver(Control("<GuardCmd>SetGuard</GuardCmd><PTZCmd>A50F01011F00000F</PTZCmd>")), 0);
    EXPECT_TRUE(lb.Frames().empty());
    EXPECT_EQ(g_stuChannelInfo[0].bIsListen, 1);
}

TEST(GbParam, StreamChannelsAndMissingSettings)
{
    // The settings are shared by the whole process, so a copy is kept here and put back at the
    // end.
    media_config_t saved = g_media_config;
    media_config_t &C = g_media_config;
    C.gConfig_sipserver_ipaddr = "10.77.0.3";
    C.gConfig_sipserver_domainname = "3402000000";
    C.gConfig_sipserver_id = "34020000002000000001";
    C.gConfig_sipdevice_ipc_id = kDevice;
    C.gConfig_sipdevice_ipc_pw = "pw";
    // Port and expiry are text in the settings and turn into numbers in the record, as the
    // comparison with 15060u shows.
    C.gConfig_sipserver_port = "15060";
    C.gConfig_sipdevice_reg_expiry = "3600";
    C.gConfig_sipdevice_ipc_alarm_id = "1";
    C.gConfig_sip_protocol = 1;
    // The text is the main channel, then optionally a comma and the sub channel. A main channel
    // that is 0, empty or unset becomes 1. A missing sub channel is 0, and so is one equal to the
    // main channel: "2,2" gives 2 and 0, while "3,1" keeps both.
    struct Case {
        const char *channels;
        uint32_t main, sub;
    } cases[] = {{"2,2", 2, 0}, {"0", 1, 0}, {"3,1", 3, 1}, {"", 1, 0}, {nullptr, 1, 0}, {"2", 2, 0}};
    for (const Case &c : cases) {
        C.gConfig_sip_stream_channels = c.channels;
        ServerParameter_t p;
        ASSERT_EQ(Krv_28181_ServerPara_Init(&p), 0);
        EXPECT_EQ(p.nMainStreamChannelId, c.main) << (c.channels ? c.channels : "(unset)");
        EXPECT_EQ(p.nSubStreamChanneId, c.sub) << (c.channels ? c.channels : "(unset)");
        EXPECT_EQ(p.nSIPServerPort, 15060u);
        EXPECT_EQ(p.nSIPProtocol, 1u);
        EXPECT_EQ(p.nLocalPort, 5060u);
        EXPECT_EQ(p.nKeepAlive, 60u);
    }
    // One missing mandatory setting, here the password, makes the whole initialisation fail.
    C.gConfig_sipdevice_ipc_pw = nullptr;
    ServerParameter_t p;
    EXPECT_EQ(Krv_28181_ServerPara_Init(&p), -1);
    g_media_config = saved;
}

TEST(GbParam, HostNames)
{
    char out[20];
    EXPECT_EQ(hostname_to_ip("10.1.2.3", out, sizeof out), 0);
    EXPECT_STREQ(out, "10.1.2.3");
    EXPECT_EQ(hostname_to_ip("localhost", out, sizeof out), 0);
    EXPECT_EQ(hostname_to_ip(nullptr, out, sizeof out), -1);
    // The address needs nine bytes with its terminator. A buffer that is too small gives an error
    // and not a shortened address.
    char tiny[4];
    EXPECT_EQ(hostname_to_ip("10.1.2.3", tiny, sizeof tiny), -1);
    ServerParameter_t src = {}, dst = {};
    // The source record may hold a name or an address, and the copy has to end up with an address.
    strcpy(src.cSIPServerIP, "127.0.0.1");
    EXPECT_EQ(SetServerParam(&dst, &src), 0);
    EXPECT_STREQ(dst.cSIPServerIP, "127.0.0.1");
    // The .invalid domain is reserved and never resolves, so this fails with or without a network.
    strcpy(src.cSIPServerIP, "no-such-host.invalid");
    EXPECT_EQ(SetServerParam(&dst, &src), -1);
}

TEST(GbCamera, RecordListAndCatalogAndClock)
{
    // Each pair is the room in the list and the count expected back. At most ten records are
    // given: room for 20 returns 10, and room for 3 returns 3.
    for (auto [room, want] : {std::pair{3, 3}, std::pair{20, 10}, std::pair{0, 0}}) {
        // One element more than the room, so that the pointer is usable even when the room is 0.
        std::vector<RecordInfoItem_t> items((size_t)room + 1);
        RecordInfoItem_t q = {};
        // The count goes in as the room available and comes back as the number of items filled.
        RecordInfoList_t list = {room, items.data()};
        EXPECT_EQ(Interface_QueryRecordLog(&q, &list), 0);
        EXPECT_EQ(list.count, want);
    }
    RecordInfoList_t nolist = {5, nullptr};
    RecordInfoItem_t q = {};
    // A list without storage is accepted and the call succeeds, while a missing query is an error.
    EXPECT_EQ(CommonFun_QueryRecordLog(&q, &nolist), 0);
    EXPECT_EQ(CommonFun_QueryRecordLog(nullptr, &nolist), -1);
    DevCatalogInfo_t c = {};
    EXPECT_EQ(CommonFun_GetDevCatalog(nullptr, &c), 0);
    EXPECT_STREQ(c.manufacturer, "KRV");
    EXPECT_EQ(CommonFun_GetDevCatalog(nullptr, nullptr), -1);

    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a literal pointer.
    char tmpl[] = "/tmp/gbclockXXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/sim");
    setenv("KRV_ROOT", root.c_str(), 1);
    // Makes the path code take up the new KRV_ROOT. The same call follows the unsetenv at the end,
    // so that later tests do not use the deleted folder.
    krv_path_reset();
    g_running_param.nRegisterExpiry = 3600;
    g_running_param.nKeepAlive = 60;
    DateTime_t t = {2024, 5, 1, 10, 20, 30};
    EXPECT_EQ(Interface_SetDataTime(&t), 0);
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and May is 4.
    tm.tm_year = 124, tm.tm_mon = 4, tm.tm_mday = 1, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30;
    time_t want = mktime(&tm);
    // The clock keeps running between the set and the check, so two seconds are allowed.
    EXPECT_LE(std::labs(krv_wall_clock() - want), 2);
    // Setting the time restarts both timers. Registration is due 240 seconds before its expiry of
    // 3600, and the keepalive gets its full 60.
    EXPECT_EQ(lefttime_reg, 3360);
    EXPECT_EQ(lefttime_Keepalive, 60);
    // All zero (no Date): before the epoch, refused; the clock stays, the timers restart.
    lefttime_reg = 0;
    DateTime_t zero = {};
    EXPECT_EQ(Interface_SetDataTime(&zero), 0);
    EXPECT_LE(std::labs(krv_wall_clock() - want), 2);
    // The value was set to 0 just before, so 3360 proves that the timer was restarted although the
    // date was refused.
    EXPECT_EQ(lefttime_reg, 3360);
    EXPECT_EQ(Interface_SetDataTime(nullptr), -1);
    unsetenv("KRV_ROOT");
    krv_path_reset();
    std::filesystem::remove_all(root);
}
