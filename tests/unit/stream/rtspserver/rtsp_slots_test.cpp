// Connection slots, the reaper, the media-send error path and the process-wide counters.
#include "stream/rtspserver/rtsp_server.h"
#include "rtsp_test_conn.h"

#include "krv_test_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <thread>

namespace {

class RtspSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rtsp_workers_init(), 0);
        ASSERT_TRUE(rtsp_test_wait_all_free());
    }
    void TearDown() override
    {
        for (rtsp_test_conn &c : conns)
            if (c.client >= 0)
                close(c.client);
        EXPECT_TRUE(rtsp_test_wait_all_free());
    }
    rtsp_test_conn &open(const char *ip)
    {
        conns.push_back(rtsp_test_connect(ip));
        return conns.back();
    }
    static rtsp_worker_t *slot_of(int fd)
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex); // the reaper writes the slots
        for (rtsp_worker_t &w : workers)
            if (w.used != WORKER_STAT_FREE && w.fd == fd)
                return &w;
        return nullptr;
    }
    static int used_slots()
    {
        int n = 0;
        for (const rtsp_worker_t &w : workers)
            n += w.used != WORKER_STAT_FREE;
        return n;
    }
    // A connection that has got as far as PLAY: it takes a player place (1) or is refused (0).
    int play(rtsp_test_conn &c)
    {
        rtsp_worker_t *w = slot_of(c.server);
        return w ? rtsp_worker_take_player(w) : -1;
    }
    static int place_of(rtsp_worker_t *w)
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        return w ? w->player : -1;
    }
    KrvTestRoot root;
    std::deque<rtsp_test_conn> conns; // references stay valid as it grows
};

const char kOptions[] = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";

const char kRefused[] = "RTSP/1.0 503 Service Unavailable\r\nCSeq: 0\r\n\r\n";

// Eight players from one address (a recorder, a proxy, viewers behind one NAT) all play;
// then only the loopback place is left.
TEST_F(RtspSlots, EightPlayersFromOneAddressThenOnlyTheLoopbackPlace)
{
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(open("10.77.0.3").accepted, 1) << i;
        ASSERT_EQ(play(conns.back()), 1) << i;
        EXPECT_EQ(place_of(slot_of(conns.back().server)), RTSP_PLAYER_GENERAL);
    }
    for (const char *ip : {"10.77.0.3", "10.77.0.5"}) {
        rtsp_test_conn &ninth = open(ip);
        EXPECT_EQ(ninth.accepted, 0) << ip;
        // Answered at once and closed.
        EXPECT_EQ(rtsp_test_request(ninth.client, ""), kRefused) << ip;
        EXPECT_TRUE(rtsp_test_wait_closed(ninth.client)) << ip;
    }

    rtsp_test_conn &local = open("127.0.0.1");
    ASSERT_EQ(local.accepted, 1);
    EXPECT_EQ(rtsp_test_request(local.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // A second loopback connection may come in too, until one of them plays.
    rtsp_test_conn &local2 = open("127.0.0.1");
    ASSERT_EQ(local2.accepted, 1);
    EXPECT_EQ(play(local), 1);
    EXPECT_EQ(place_of(slot_of(local.server)), RTSP_PLAYER_LOCAL);
    EXPECT_EQ(play(local2), 0) << "the loopback place is held";
    EXPECT_EQ(open("127.0.0.1").accepted, 0);

    EXPECT_EQ(rtsp_test_request(conns[0].client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(rtsp_test_request(local.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // A player that goes gives its place to whoever comes next, another host included.
    close(conns[0].client);
    conns[0].client = -1;
    rtsp_test_conn *next = nullptr;
    for (int n = 0; n < 200; n++) {
        next = &open("10.77.0.6");
        if (next->accepted)
            break;
        close(next->client);
        next->client = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(next->accepted, 1);
    EXPECT_EQ(play(*next), 1);
}

TEST_F(RtspSlots, LoopbackTakesAGeneralPlaceFirst)
{
    rtsp_test_conn &local = open("127.0.0.1");
    ASSERT_EQ(local.accepted, 1);
    ASSERT_EQ(play(local), 1);
    EXPECT_EQ(place_of(slot_of(local.server)), RTSP_PLAYER_GENERAL);
}

// Connections that do not play share a pool apart from the players, a share of it per
// address: a new one that finds its address's share or the pool full closes the oldest of
// its own address, or of the address holding the most, and comes in. Players are never
// closed for it.
TEST_F(RtspSlots, ConnectionsThatDoNotPlayMakeRoomForNewOnes)
{
    rtsp_test_conn &player = open("10.77.0.3");
    ASSERT_EQ(player.accepted, 1);
    ASSERT_EQ(play(player), 1);
    for (int i = 0; i < RTSP_PENDING_PER_PEER; i++)
        ASSERT_EQ(open("10.77.0.3").accepted, 1) << i;
    // The address's share is full: its oldest waiting connection goes, not its player.
    ASSERT_EQ(open("10.77.0.3").accepted, 1);
    EXPECT_TRUE(rtsp_test_wait_closed(conns[1].client));
    conns[1].client = -1;
    for (size_t i = 2; i < conns.size(); i++)
        EXPECT_EQ(rtsp_test_request(conns[i].client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << i;
    EXPECT_EQ(rtsp_test_request(player.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);

    // The pool fills: 8 from .3, 7 from .4, 1 from .5.
    for (int i = 0; i < RTSP_PENDING_SLOTS - RTSP_PENDING_PER_PEER - 1; i++)
        ASSERT_EQ(open("10.77.0.4").accepted, 1) << i;
    rtsp_test_conn &lone = open("10.77.0.5");
    ASSERT_EQ(lone.accepted, 1);
    // A newcomer from yet another address closes the oldest of the address holding the most.
    rtsp_test_conn &newcomer = open("10.77.0.6");
    ASSERT_EQ(newcomer.accepted, 1);
    EXPECT_TRUE(rtsp_test_wait_closed(conns[2].client));
    conns[2].client = -1;
    // .3 now holds 7 like .4; the next newcomer closes the older of the two shares' oldest.
    ASSERT_EQ(open("10.77.0.7").accepted, 1);
    EXPECT_TRUE(rtsp_test_wait_closed(conns[3].client));
    conns[3].client = -1;
    // The lone connection, the newcomers and the player are still served.
    for (rtsp_test_conn *c : {&lone, &newcomer, &conns.back(), &player})
        EXPECT_EQ(rtsp_test_request(c->client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(play(lone), 1);
}

// An address that opens connections faster than it completes requests is refused at once
// past its budget (no answer, nobody displaced), while other addresses come in; a request
// completed on one of its connections gives it one back. When the pool is full, the address
// that opened the most lately makes room, not a viewer that opened one.
TEST_F(RtspSlots, AcceptBudgetOfAnAddress)
{
    rtsp_test_conn &viewer = open("10.77.0.3");
    ASSERT_EQ(viewer.accepted, 1);
    for (int i = 0; i < RTSP_ACCEPT_BURST; i++)
        ASSERT_EQ(open("10.77.0.8").accepted, 1) << i;
    rtsp_test_conn &over = open("10.77.0.8");
    EXPECT_EQ(over.accepted, 0) << "past its budget";
    EXPECT_TRUE(rtsp_test_wait_closed(over.client, 500));
    EXPECT_EQ(rtsp_test_request(over.client, kOptions), "") << "refused without an answer";
    EXPECT_EQ(open("10.77.0.10").accepted, 1) << "another address";
    // A request completed on its newest connection gives .8 one back.
    rtsp_test_conn &newest = conns[RTSP_ACCEPT_BURST];
    EXPECT_EQ(rtsp_test_request(newest.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(open("10.77.0.8").accepted, 1);
    EXPECT_EQ(open("10.77.0.8").accepted, 0);
    // The pool overflows: the address that opened the most makes room, the viewer stays.
    for (int i = 0; i < RTSP_PENDING_PER_PEER; i++)
        ASSERT_EQ(open("10.77.0.9").accepted, 1) << i;
    EXPECT_EQ(rtsp_test_request(viewer.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(rtsp_test_request(conns.back().client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(play(viewer), 1);
}

// A connection that came in while places were free and reaches PLAY once they are all held
// is refused at PLAY.
TEST_F(RtspSlots, PlayIsRefusedWhenEveryPlaceIsHeld)
{
    rtsp_test_conn &late = open("10.77.0.4");
    ASSERT_EQ(late.accepted, 1);
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(open("10.77.0.3").accepted, 1) << i;
        ASSERT_EQ(play(conns.back()), 1) << i;
    }
    EXPECT_EQ(play(late), 0);
    EXPECT_EQ(place_of(slot_of(late.server)), RTSP_PLAYER_NONE);
    EXPECT_EQ(rtsp_test_request(late.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

// A refusal answers what the client asked (its CSeq when the request is already there) and
// waits no more than a moment for it: the accept loop goes on at once.
TEST_F(RtspSlots, RefusalIsAnsweredAtOnce)
{
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(open("10.77.0.3").accepted, 1) << i;
        ASSERT_EQ(play(conns.back()), 1) << i;
    }
    rtsp_test_conn late = rtsp_test_connect_with("10.77.0.6", "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(late.accepted, 0);
    EXPECT_EQ(rtsp_test_request(late.client, ""), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 7\r\n\r\n");
    close(late.client);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++) {
        rtsp_test_conn r = rtsp_test_connect("10.77.0.7");
        EXPECT_EQ(r.accepted, 0);
        close(r.client);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "50 refusals";
}

// A connection that sends nothing, or half a request and then a byte now and again, gives
// its slot back within its deadlines; one that plays is never cut for being quiet.
TEST_F(RtspSlots, SilentAndSlowClientsAreCutPlayersAreNot)
{
    setenv("KRV_DELAY_SCALE", "0.05", 1); // request deadline 0.5 s, idle limit 3 s
    rtsp_test_conn &silent = open("10.77.0.3");
    rtsp_test_conn &slow = open("10.77.0.4");
    rtsp_test_conn &idle = open("10.77.0.5");
    rtsp_test_conn &player = open("10.77.0.6");
    ASSERT_EQ(silent.accepted + slow.accepted + idle.accepted + player.accepted, 4);
    slot_of(player.server)->streaming = 1;
    EXPECT_EQ(rtsp_test_request(idle.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(rtsp_test_request(player.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    auto start = std::chrono::steady_clock::now();
    std::thread trickle([&] {
        const char text[] = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\n";
        for (size_t i = 0; i < sizeof text - 1; i++) {
            if (send(slow.client, text + i, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(rtsp_test_wait_closed(silent.client, 3000));
    EXPECT_TRUE(rtsp_test_wait_closed(slow.client, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    trickle.join();
    // The connection that asked once and then stays quiet is cut after the idle limit.
    EXPECT_TRUE(rtsp_test_wait_closed(idle.client, 6000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The player, quiet as long, still answers.
    EXPECT_EQ(rtsp_test_request(player.client, "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n").rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    for (int n = 0; n < 200 && used_slots() != 1; n++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(used_slots(), 1);
    unsetenv("KRV_DELAY_SCALE");
}

TEST_F(RtspSlots, ClientThatVanishesFreesItsSlot)
{
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(open("10.77.0.3").accepted, 1);
        ASSERT_EQ(play(conns.back()), 1) << i;
    }
    close(conns[3].client);
    conns[3].client = -1;
    for (int n = 0; n < 200 && used_slots() == 8; n++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(used_slots(), 7);
    EXPECT_EQ(open("10.77.0.3").accepted, 1);
    EXPECT_EQ(play(conns.back()), 1);
}

// A session with one media, attached by hand as SETUP would leave it.
INTERNAL_RTSP *attach_session(rtsp_worker_t *w, int server_sock, int tcp)
{
    INTERNAL_RTSP *info = new INTERNAL_RTSP();
    info->fd = w->fd;
    rtsp_source_t src;
    rtsp_media_t m;
    m.server_sock = server_sock;
    m.tcp = tcp;
    src.medias.push_back(m);
    info->sources.push_back(src);
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    w->rtsp_info = info;
    return info;
}

TEST_F(RtspSlots, MediaSendErrorOnUdpSocketEndsTheConnection)
{
    rtsp_test_conn &c = open("10.77.0.3");
    ASSERT_EQ(c.accepted, 1);
    rtsp_worker_t *w = slot_of(c.server);
    ASSERT_NE(w, nullptr);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    attach_session(w, udp, 0);

    EXPECT_EQ(rtspserver_mediasend_err_handler(udp), 0);
    EXPECT_EQ(w->used, WORKER_STAT_USED) << "not streaming yet";
    w->streaming = 1;
    rtspserver_mediasend_err_handler(udp + 1000); // a socket of no slot (a WebSocket)
    EXPECT_EQ(w->used, WORKER_STAT_USED);

    rtspserver_mediasend_err_handler(udp);
    EXPECT_TRUE(rtsp_test_wait_closed(c.client, 1000));
    EXPECT_TRUE(rtsp_test_wait_all_free(1000));
    EXPECT_EQ(fcntl(udp, F_GETFD), -1) << "the media's socket was closed with the session";
}

TEST_F(RtspSlots, MediaSendErrorOnInterleavedMediaEndsTheConnection)
{
    rtsp_test_conn &c = open("10.77.0.3");
    rtsp_test_conn &other = open("10.77.0.4");
    ASSERT_EQ(c.accepted + other.accepted, 2);
    rtsp_worker_t *w = slot_of(c.server);
    attach_session(w, -1, 1);
    w->streaming = 1;
    rtspserver_mediasend_err_handler(c.server);
    EXPECT_TRUE(rtsp_test_wait_closed(c.client, 1000));
    for (int n = 0; n < 100 && used_slots() != 1; n++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(used_slots(), 1);
    EXPECT_EQ(rtsp_test_request(other.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST(RtspCounters, PortsSsrcAndSessionIds)
{
    rtsp_counters_set(6000, 0x289acf6b, 0x1a2b3c4d);
    EXPECT_EQ(get_server_port(), 6002);
    EXPECT_EQ(get_server_port(), 6004);
    rtsp_counters_set(65532, 0, 0);
    EXPECT_EQ(get_server_port(), 65534);
    EXPECT_EQ(get_server_port(), 6002);

    rtsp_counters_set(6000, 0x289acf6b, 0x1a2b3c4d);
    EXPECT_EQ(get_ssrc(), 0x289acf6bu);
    EXPECT_EQ(get_ssrc(), 0x289acf6cu);
    uint32_t id = 0;
    EXPECT_EQ(get_session_id(&id), 0);
    EXPECT_EQ(id, 439041101u);
    get_session_id(&id);
    EXPECT_EQ(id, 439041102u);
}

} // namespace
