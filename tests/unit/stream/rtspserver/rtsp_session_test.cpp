// Sessions and methods over a real connection: DESCRIBE, SETUP, PLAY, TEARDOWN and the
// worker's handling of CSeq, unsupported methods, interleaved frames and hostile requests.
#include "stream/rtspserver/rtsp_server.h"
#include "rtsp_test_conn.h"

#include "config/parse_config.h"
#include "krv_test_root.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each test acts as the client on c.client and looks at the server's side of the same connection
// through w, its worker slot, so a reply can be compared with the state behind it. The slots are
// shared by the whole process, which is why SetUp and TearDown both wait until they are free: a
// connection left from one test would otherwise take a place in the next.
class RtspSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rtsp_workers_init(), 0);
        ASSERT_TRUE(rtsp_test_wait_all_free());
        // Known starting values make the numbers in the replies predictable. Ports are handed out
        // in pairs after the first value, so 6000 gives the first media 6002 and the second 6004;
        // the other two values are the first ssrc and the session number.
        rtsp_counters_set(6000, 0x289acf6b, 0x1a2b3c4d);
    }
    void TearDown() override
    {
        // The setting is global and a failed assertion leaves a test early, so it is put back here
        // for the tests that follow.
        g_media_config.gConfig_rtsp_auth_en = 0;
        // A test that closes the client itself sets it to -1. A second close could hit an
        // unrelated descriptor that has since been given the same number.
        if (c.client >= 0)
            close(c.client);
        EXPECT_TRUE(rtsp_test_wait_all_free());
    }
    void connect(const char *ip = "10.77.0.3")
    {
        c = rtsp_test_connect(ip);
        ASSERT_EQ(c.accepted, 1);
        // The slot is found by the server's end of the connection. The state is checked as well,
        // because a descriptor number alone says nothing about a slot that is free.
        for (rtsp_worker_t &slot : workers)
            if (slot.used != WORKER_STAT_FREE && slot.fd == c.server)
                w = &slot;
        ASSERT_NE(w, nullptr);
    }
    std::string req(const std::string &method, const std::string &uri, int cseq, const std::string &extra = "",
                    int timeout_ms = 2000)
    {
        // extra holds whole header lines, each with its own CRLF; the last CRLF added here is the
        // empty line that ends the header.
        std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra + "\r\n";
        return rtsp_test_request(c.client, text, timeout_ms);
    }
    // Cuts at the first CRLF and keeps the blank after a code without a reason phrase, hence the
    // expected "RTSP/1.0 501 " with a space at its end. An empty reply gives an empty status.
    static std::string status(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }
    // 439041101 is 0x1a2b3c4d, the session value set in SetUp.
    std::string session() const { return "Session: 439041101\r\n"; }

    KrvTestRoot root;
    rtsp_test_conn c;
    rtsp_worker_t *w = nullptr;
};

// Counts the directory entries, which include "." and ".." and the descriptor opendir() itself
// uses. The result is too high by the same amount on each call, so it is good for comparing two
// counts, not as a number of its own.
int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

const char kTcp0[] = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
const char kTcp2[] = "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n";

TEST_F(RtspSession, DescribeSetupPlayTeardownInterleaved)
{
    connect();
    std::string r = req("OPTIONS", "rtsp://cam/1", 1);
    EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
    EXPECT_NE(r.find("Public: OPTIONS,DESCRIBE"), std::string::npos);
    // Neither OPTIONS nor DESCRIBE names a session; the Session line first appears in the answer
    // to SETUP.
    EXPECT_EQ(rtsp_test_header(r, "Session"), "");

    r = req("DESCRIBE", "rtsp://cam/1", 2, "Accept: application/sdp\r\n");
    EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
    EXPECT_NE(r.find("m=video 0 RTP/AVP"), std::string::npos);
    EXPECT_EQ(rtsp_test_header(r, "Session"), "");
    ASSERT_NE(w->rtsp_info, nullptr);
    EXPECT_EQ(w->rtsp_info->described_uri, "rtsp://cam/1");

    for (int cseq : {3, 4}) { // the same SETUP twice gives one media
        r = req("SETUP", "rtsp://cam/1/trackID=0", cseq, kTcp0);
        EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
        EXPECT_EQ(rtsp_test_header(r, "Session"), "439041101");
        EXPECT_EQ(rtsp_test_header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    }
    ASSERT_EQ(w->rtsp_info->sources.size(), 1u);
    ASSERT_EQ(w->rtsp_info->sources[0].medias.size(), 1u);
    // m refers into the vector of medias. PLAY adds none, so it stays valid below, but a SETUP of
    // another track placed after this line could move the elements.
    const rtsp_media_t &m = w->rtsp_info->sources[0].medias[0];
    EXPECT_EQ(m.media_uri, "rtsp://cam/1/trackID=0");
    EXPECT_EQ(m.ssrc, 0x289acf6bu);
    EXPECT_EQ(m.server_port, 6002u);

    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 5, session())), "RTSP/1.0 200 OK");
    EXPECT_EQ(w->streaming, 1);
    EXPECT_EQ(m.state, RTSP_MEDIA_STARTED);
    EXPECT_NE(m.sink, nullptr);
    stream_sink_t *first = m.sink;
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 6, session())), "RTSP/1.0 200 OK");
    EXPECT_EQ(m.sink, first) << "a second PLAY makes no further sink";

    r = req("TEARDOWN", "rtsp://cam/1", 7, session());
    EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
    // A TEARDOWN of the described URI ends the whole connection from the server's side, unlike one
    // that names a single track. The session is released with it, so m must not be read from here
    // on.
    EXPECT_TRUE(rtsp_test_wait_closed(c.client));
    EXPECT_TRUE(rtsp_test_wait_all_free());
}

// PLAY when every player place is held (by others that played meanwhile) is answered 503 and
// starts nothing; once a place is free again the same session plays.
TEST_F(RtspSession, PlayWithoutAFreePlaceIsRefused)
{
    connect();
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    ASSERT_EQ(status(req("SETUP", "rtsp://cam/1/trackID=0", 2, kTcp0)), "RTSP/1.0 200 OK");
    std::vector<rtsp_test_conn> players;
    // Players are counted apart from connections: this many more are accepted beside the one under
    // test. Marking their slots directly takes up the player places without a DESCRIBE, SETUP and
    // PLAY for each.
    for (int i = 0; i < max_rtsp_workers; i++) {
        players.push_back(rtsp_test_connect("10.77.0.4"));
        ASSERT_EQ(players.back().accepted, 1);
        // The server's own threads work on the slots too, so the search and the change are made
        // under the lock.
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        for (rtsp_worker_t &slot : workers)
            if (slot.used != WORKER_STAT_FREE && slot.fd == players.back().server)
                slot.player = RTSP_PLAYER_GENERAL;
    }
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 3, session())), "RTSP/1.0 503 Service Unavailable");
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        const rtsp_media_t &m = w->rtsp_info->sources[0].medias[0];
        // The refused PLAY leaves the media as SETUP made it, which is what lets the same session
        // play later without a new SETUP.
        EXPECT_EQ(m.state, RTSP_MEDIA_SETUP);
        EXPECT_EQ(m.sink, nullptr);
        EXPECT_EQ(w->streaming, 0);
        EXPECT_EQ(w->player, RTSP_PLAYER_NONE);
    }
    // One place is enough for the waiting session. It comes free some time after this close, not
    // with it, so the PLAY below is repeated for up to 200 rounds with 10 ms between them.
    close(players[0].client);
    std::string r;
    for (int n = 0; n < 200; n++) { // until the reaper gave the place back
        // The CSeq grows with every try, as a lower one than before would be refused for that
        // reason alone.
        r = req("PLAY", "rtsp://cam/1", 4 + n, session());
        if (status(r) == "RTSP/1.0 200 OK")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(w->streaming, 1);
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        EXPECT_EQ(w->player, RTSP_PLAYER_GENERAL);
    }
    // Starts at 1 because the first player's client is closed already.
    for (size_t i = 1; i < players.size(); i++)
        close(players[i].client);
}

TEST_F(RtspSession, CSeqOrderPauseAndKeepAlive)
{
    connect();
    // The same method succeeds below after DESCRIBE, with no SETUP in between and no Session line:
    // it is DESCRIBE that gives the connection the state this method needs.
    EXPECT_EQ(status(req("GET_PARAMETER", "rtsp://cam/1", 1)), "RTSP/1.0 501 ") << "no session yet";
    EXPECT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 5)), "RTSP/1.0 200 OK");
    // The highest CSeq so far is 5, so 4 is refused, while the 5 that follows is accepted although
    // it repeats.
    EXPECT_EQ(status(req("OPTIONS", "rtsp://cam/1", 4)), "RTSP/1.0 501 ") << "lower CSeq";
    EXPECT_EQ(status(req("GET_PARAMETER", "rtsp://cam/1", 5)), "RTSP/1.0 200 OK") << "equal CSeq";
    EXPECT_EQ(status(req("PAUSE", "rtsp://cam/1", 6, session())), "RTSP/1.0 501 ");
    // Encoder control on a connection with a session is answered 200.
    EXPECT_EQ(status(req("SET_PARAMETER", "rtsp://cam/1", 7, "gop: 30\r\n")), "RTSP/1.0 200 OK");
}

// Every request with a CSeq gets an answer, so a client never waits for its own time-out.
TEST_F(RtspSession, SetupBeforeDescribeIsAnswered)
{
    connect();
    EXPECT_EQ(status(req("SETUP", "rtsp://cam/1/trackID=0", 1, kTcp0)), "RTSP/1.0 455 Method Not Valid in This State");
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 2, session())), "RTSP/1.0 501 ");
    // The SETUP and PLAY refused before have not changed the state: without a DESCRIBE, a SETUP
    // gets 455 with or without a track in its URI.
    EXPECT_EQ(status(req("SETUP", "rtsp://cam/1", 3, kTcp0)), "RTSP/1.0 455 Method Not Valid in This State");
    EXPECT_EQ(status(req("OPTIONS", "rtsp://cam/1", 4)), "RTSP/1.0 200 OK") << "the connection stays";
}

// With authentication on, SETUP and PLAY after a refused DESCRIBE get the challenge.
TEST_F(RtspSession, SetupAfterAChallengeGetsTheChallenge)
{
    g_media_config.gConfig_rtsp_auth_en = 1;
    connect();
    std::string r = req("DESCRIBE", "rtsp://cam/1", 1);
    EXPECT_EQ(status(r), "RTSP/1.0 401 Unauthorized");
    // The nonce belongs to the connection. The SETUP below must be challenged with this same
    // value, not a fresh one, so that what the client works out from the first challenge still
    // fits.
    std::string nonce = w->nonce.value;
    ASSERT_EQ(nonce.size(), 32u);
    r = req("SETUP", "rtsp://cam/1/trackID=0", 2, kTcp0);
    EXPECT_EQ(status(r), "RTSP/1.0 401 Unauthorized");
    EXPECT_NE(r.find("nonce=\"" + nonce + "\""), std::string::npos) << r;
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 3, session())), "RTSP/1.0 401 Unauthorized");
    g_media_config.gConfig_rtsp_auth_en = 0;
}

TEST_F(RtspSession, AvStreamFormAndPartialTeardown)
{
    connect();
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/ch1/sub/av_stream", 1)), "RTSP/1.0 200 OK");
    // The long form is stored as the short one: ch1/sub becomes 2. The track URIs are stored in
    // the short form too, and a TEARDOWN of one track is matched against that.
    EXPECT_EQ(w->rtsp_info->described_uri, "rtsp://cam/2");
    ASSERT_EQ(status(req("SETUP", "rtsp://cam/ch1/sub/av_stream/trackID=0", 2, kTcp0)), "RTSP/1.0 200 OK");
    ASSERT_EQ(status(req("SETUP", "rtsp://cam/ch1/sub/av_stream/trackID=1", 3, kTcp2)), "RTSP/1.0 200 OK");
    ASSERT_EQ(w->rtsp_info->sources[0].medias.size(), 2u);
    EXPECT_EQ(w->rtsp_info->sources[0].medias[1].media_uri, "rtsp://cam/2/trackID=1");
    EXPECT_EQ(w->rtsp_info->sources[0].medias[1].server_port, 6004u);

    // A track URI in another form than the described one removes nothing.
    EXPECT_EQ(status(req("TEARDOWN", "rtsp://cam/ch1/sub/av_stream/trackID=0", 4, session())), "RTSP/1.0 200 OK");
    EXPECT_EQ(w->rtsp_info->sources[0].medias.size(), 2u);
    EXPECT_EQ(status(req("TEARDOWN", "rtsp://cam/2/trackID=1", 5, session())), "RTSP/1.0 200 OK");
    // With one track removed, the session lives on with the other, and the connection stays open.
    ASSERT_NE(w->rtsp_info, nullptr);
    EXPECT_EQ(w->rtsp_info->sources[0].medias.size(), 1u);
    EXPECT_EQ(status(req("OPTIONS", "rtsp://cam/2", 6)), "RTSP/1.0 200 OK") << "the connection stays";
}

TEST_F(RtspSession, StreamsTheSettingsDoNotHoldStayInBounds)
{
    connect();
    // All four requests carry CSeq 1, which is allowed because an equal number is accepted. Some
    // answer has to come for each URI; its status does not matter here.
    for (const char *uri : {"rtsp://cam/3", "rtsp://cam/live/av0", "rtsp://cam/13", "rtsp://cam/stream3"}) {
        EXPECT_NE(req("DESCRIBE", uri, 1), "") << uri;
    }
    EXPECT_EQ(w->rtsp_info->described_uri, "rtsp://cam/3");
    EXPECT_EQ(status(req("SETUP", "rtsp://cam/3/trackID=0", 2, kTcp0)), "RTSP/1.0 200 OK");
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/3", 3, session())), "RTSP/1.0 200 OK");
}

TEST_F(RtspSession, UdpSetupBindsAServerPortAndTheReleaseClosesIt)
{
    // The process number spreads the ports, so test processes running side by side seldom meet on
    // the same ones. The base stays even: process 12345 gives 40000 + 345 * 2 = 40690, and the
    // first media is then tried on 40692.
    rtsp_counters_set((uint16_t)(40000 + (getpid() % 4000) * 2), 0x289acf6b, 0x1a2b3c4d);
    connect("127.0.0.1");
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    std::string r = req("SETUP", "rtsp://cam/1/trackID=0", 2, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n");
    ASSERT_EQ(status(r), "RTSP/1.0 200 OK");
    {
        // The reaper frees the session on its own thread: read it under the slot lock.
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        const rtsp_media_t &m = w->rtsp_info->sources[0].medias[0];
        std::string want = "RTP/AVP;unicast;mode=play;client_port=5000-5001;server_port=" +
                           std::to_string(m.server_port) + "-" + std::to_string(m.server_port + 1) + ";ssrc=289acf6b";
        EXPECT_EQ(rtsp_test_header(r, "Transport"), want);
        EXPECT_GE(m.server_sock, 0);
    }
    // The client goes away without PLAY or TEARDOWN: the reaper releases the session.
    close(c.client);
    c.client = -1;
    EXPECT_TRUE(rtsp_test_wait_all_free());
}

// A session holds one transport per track: SETUPs for the same track with other suffixes or
// other client ports replace it without a new socket, track numbers that are not 0 or 1 (or a
// track the description does not offer) are not found, and SETUPs for ever new described
// URIs stop at the session's bound. Thousands of them leave the descriptors where they were.
TEST_F(RtspSession, SetupHoldsOneTransportPerTrackAndBoundedDescriptors)
{
    uint16_t base = (uint16_t)(42000 + (getpid() % 2000) * 2);
    rtsp_counters_set(base, 0x289acf6b, 0x1a2b3c4d);
    connect("127.0.0.1"); // UDP media can connect to the peer; its description has no audio
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    // Taken after DESCRIBE and before the first SETUP, so both ends of the connection are in the
    // count and no media socket is.
    int before = open_descriptors();
    int cseq = 2;
    auto udp = [](int port) { return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                                     std::to_string(port + 1) + "\r\n"; };
    std::string r = req("SETUP", "rtsp://cam/1/trackID=0", cseq++, udp(5000));
    ASSERT_EQ(status(r), "RTSP/1.0 200 OK");
    std::string first_port = rtsp_test_header(r, "Transport");
    // Keeps the header from server_port= to its end, so the comparison in the loop covers the ssrc
    // as well as the two ports.
    first_port = first_port.substr(first_port.find("server_port="));
    for (int i = 0; i < 1000; i++) {
        // A suffix that starts with "?" or "/" after trackID=0 still means track 0, whereas
        // further digits or letters, as in the cases below, make it another track that is not
        // found.
        const std::string suffix[] = {"", "?x=" + std::to_string(i), "/" + std::to_string(i)};
        if (i % 7 == 3) { // now and then interleaved, and back
            ASSERT_EQ(status(req("SETUP", "rtsp://cam/1/trackID=0", cseq++, kTcp2)), "RTSP/1.0 200 OK") << i;
            continue;
        }
        r = req("SETUP", "rtsp://cam/1/trackID=0" + suffix[i % 3], cseq++, udp(5000 + 2 * (i % 50)));
        ASSERT_EQ(status(r), "RTSP/1.0 200 OK") << i;
        EXPECT_NE(r.find(first_port), std::string::npos) << "the media keeps its server ports: " << r;
    }
    struct {
        const char *uri;
        const char *status;
    } cases[] = {
        {"rtsp://cam/1/trackID=100000", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=1000001", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=01", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=2", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=0x", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=", "RTSP/1.0 404 Not found"},
        {"rtsp://cam/1/trackID=1", "RTSP/1.0 404 Not found"}, // no audio described for 127.0.0.1
    };
    for (int i = 0; i < 1000; i++) {
        // This c hides the fixture's connection inside the loop; req() still sends on the member.
        const auto &c = cases[i % (sizeof cases / sizeof cases[0])];
        EXPECT_EQ(status(req("SETUP", c.uri, cseq++, udp(6000))), c.status) << c.uri;
    }
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        ASSERT_EQ(w->rtsp_info->sources.size(), 1u);
        ASSERT_EQ(w->rtsp_info->sources[0].medias.size(), 1u);
        // The last accepted SETUP is i = 999: 999 % 7 is 5, so it was a UDP one, and it asked for
        // 5000 + 2 * 49 = 5098. The refused requests with port 6000 left that untouched.
        EXPECT_EQ(w->rtsp_info->sources[0].medias[0].client_port, 5098u);
    }
    // Other described URIs (any host text) each add a source, up to the session's bound.
    int refused = 0;
    for (int i = 0; i < 500; i++) {
        std::string host = "rtsp://h" + std::to_string(i);
        ASSERT_EQ(status(req("DESCRIBE", host + "/1", cseq++)), "RTSP/1.0 200 OK");
        refused += status(req("SETUP", host + "/1/trackID=0", cseq++, udp(7000))) == "RTSP/1.0 453 Not Enough Bandwidth";
    }
    EXPECT_EQ(refused, 500 - (RTSP_SESSION_MEDIAS - 1));
    EXPECT_LE(open_descriptors(), before + RTSP_SESSION_MEDIAS);
    close(c.client);
    c.client = -1;
    EXPECT_TRUE(rtsp_test_wait_all_free());
    // The client's end was part of the first count and is closed now, so the number must be at
    // least one lower. The check has to follow the wait, since the sockets are closed on another
    // thread.
    EXPECT_LE(open_descriptors(), before - 1) << "the release closes every socket of the session";
}

// A server port that another socket of the camera holds is skipped: the SETUP gets the next.
TEST_F(RtspSession, UdpSetupSkipsAServerPortInUse)
{
    uint16_t base = (uint16_t)(46000 + (getpid() % 2000) * 2);
    rtsp_counters_set(base, 0x289acf6b, 0x1a2b3c4d);
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The first media would get base + 2. With that port held on every local address, the SETUP
    // has to move on to the next pair, base + 4; the socket therefore stays open until the reply
    // is in.
    a.sin_port = htons((uint16_t)(base + 2));
    ASSERT_EQ(bind(taken, (const sockaddr *)&a, sizeof a), 0);
    connect("127.0.0.1");
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    std::string r = req("SETUP", "rtsp://cam/1/trackID=0", 2, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n");
    EXPECT_EQ(status(r), "RTSP/1.0 200 OK");
    EXPECT_NE(r.find("server_port=" + std::to_string(base + 4) + "-"), std::string::npos) << r;
    close(taken);
}

// Interleaved channels: video and audio never share a pair, whatever the client asks; a PLAY
// of a session that no SETUP made is answered 454.
TEST_F(RtspSession, InterleavedPairsAndUnknownSessions)
{
    connect();
    ASSERT_EQ(status(req("DESCRIBE", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    // The number sent is the one a SETUP would hand out, yet it is refused until a SETUP has been
    // made.
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 2, session())), "RTSP/1.0 454 Session Not Found") << "no SETUP yet";
    std::string r = req("SETUP", "rtsp://cam/1/trackID=0", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    // The pair follows from the track, not from the request: track 0 gets 0-1 although 4-5 was
    // asked for, and track 1 gets 2-3 in all three rounds below.
    EXPECT_EQ(rtsp_test_header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    for (const char *asked : {"interleaved=6-7", "interleaved=0-1", "unicast"}) {
        r = req("SETUP", "rtsp://cam/1/trackID=1", 4, std::string("Transport: RTP/AVP/TCP;unicast;") + asked + "\r\n");
        EXPECT_EQ(status(r), "RTSP/1.0 200 OK") << asked;
        EXPECT_EQ(rtsp_test_header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3") << asked;
    }
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        // The three SETUPs of track 1 replaced one another, leaving one media per track. The
        // stored value is the first channel of the pair.
        ASSERT_EQ(w->rtsp_info->sources[0].medias.size(), 2u);
        EXPECT_EQ(w->rtsp_info->sources[0].medias[0].interleaved, 0u);
        EXPECT_EQ(w->rtsp_info->sources[0].medias[1].interleaved, 2u);
    }
    // One above the right number, an unrelated one, and one below it with a parameter behind; none
    // may start the stream.
    for (const char *other : {"Session: 439041102\r\n", "Session: 1\r\n", "Session: 439041100;timeout=60\r\n"})
        EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 5, other)), "RTSP/1.0 454 Session Not Found") << other;
    EXPECT_EQ(w->streaming, 0);
    EXPECT_EQ(status(req("PLAY", "rtsp://cam/1", 6, session())), "RTSP/1.0 200 OK");
    EXPECT_EQ(w->streaming, 1);
    // Once playing, a SETUP asking another transport for a track keeps the one in use.
    r = req("SETUP", "rtsp://cam/1/trackID=0", 7, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n");
    EXPECT_EQ(status(r), "RTSP/1.0 455 Method Not Valid in This State");
}

TEST_F(RtspSession, HostileInputLeavesTheConnectionUsable)
{
    connect();
    std::string frame = std::string("$\x01\xff\xff", 4) + std::string(65535, 'x'); // consumed, no reply
    // The length bytes ff ff announce 65535 bytes of payload. If the server left a part of it
    // unread, the OPTIONS below would be taken for more payload. MSG_NOSIGNAL turns a connection
    // closed early into a failed check instead of a signal that ends the test program.
    ASSERT_EQ(send(c.client, frame.data(), frame.size(), MSG_NOSIGNAL), (ssize_t)frame.size());
    EXPECT_EQ(status(req("OPTIONS", "rtsp://cam/1", 1)), "RTSP/1.0 200 OK");
    // The worker accepts the name only as "CSeq", so this request counts as having none, but the
    // refusal looks it up in any case and still returns the 2.
    std::string r = rtsp_test_request(c.client, "OPTIONS rtsp://cam/1 RTSP/1.0\r\ncseq: 2\r\n\r\n");
    EXPECT_EQ(status(r), "RTSP/1.0 405 Method Not Allowed") << "no CSeq";
    EXPECT_EQ(rtsp_test_header(r, "CSeq"), "2") << "the refusal answers the request it refuses";
    r = rtsp_test_request(c.client, "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\nX: " + std::string(5000, 'a') +
                                        "\r\n\r\n");
    EXPECT_EQ(status(r), "RTSP/1.0 405 Method Not Allowed") << "oversized";
    // The oversized request was dropped whole: had its tail remained, this one would not be read
    // from its start.
    EXPECT_EQ(status(req("OPTIONS", "rtsp://cam/1", 11)), "RTSP/1.0 200 OK");
}

} // namespace
