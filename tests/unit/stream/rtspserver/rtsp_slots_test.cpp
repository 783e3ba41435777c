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
        for (int i = 0; i <= max_rtsp_workers; i++)
            if (workers[i].used != WORKER_STAT_FREE && workers[i].fd == fd)
                return &workers[i];
        return nullptr;
    }
    static int used_slots()
    {
        int n = 0;
        for (int i = 0; i <= max_rtsp_workers; i++)
            n += workers[i].used != WORKER_STAT_FREE;
        return n;
    }
    KrvTestRoot root;
    std::deque<rtsp_test_conn> conns; // references stay valid as it grows
};

const char kOptions[] = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";

TEST_F(RtspSlots, EightClientsThenOnlyTheLoopbackReserve)
{
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(open(i < 4 ? "10.77.0.3" : "10.77.0.4").accepted, 1) << i;
    rtsp_test_conn &ninth = open("10.77.0.5");
    EXPECT_EQ(ninth.accepted, 0);
    // Answered at once and closed.
    EXPECT_EQ(rtsp_test_request(ninth.client, ""), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 0\r\n\r\n");
    EXPECT_TRUE(rtsp_test_wait_closed(ninth.client));

    rtsp_test_conn &local = open("127.0.0.1");
    EXPECT_EQ(local.accepted, 1);
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex); // the reaper writes the slots
        EXPECT_EQ(workers[max_rtsp_workers].fd, local.server);
    }
    rtsp_test_conn &tenth = open("127.0.0.1");
    EXPECT_EQ(tenth.accepted, 0);

    EXPECT_EQ(rtsp_test_request(conns[0].client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(rtsp_test_request(local.client, kOptions).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(RtspSlots, LoopbackTakesAGeneralSlotFirst)
{
    rtsp_test_conn &local = open("127.0.0.1");
    ASSERT_EQ(local.accepted, 1);
    std::lock_guard<std::mutex> lk(rtsp_server_mutex); // the reaper writes the slots
    EXPECT_EQ(workers[0].fd, local.server);
}

// One host cannot take every slot: its fifth connection is refused while others still get in.
TEST_F(RtspSlots, OnePeerHoldsAtMostFourSlots)
{
    for (int i = 0; i < RTSP_SLOTS_PER_PEER; i++)
        ASSERT_EQ(open("10.77.0.3").accepted, 1) << i;
    rtsp_test_conn &more = open("10.77.0.3");
    EXPECT_EQ(more.accepted, 0);
    EXPECT_EQ(rtsp_test_request(more.client, ""), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 0\r\n\r\n");
    // The camera itself may hold four general slots and its reserve slot besides.
    for (int i = 0; i < RTSP_SLOTS_PER_PEER; i++)
        ASSERT_EQ(open("127.0.0.1").accepted, 1) << i;
    EXPECT_EQ(open("127.0.0.1").accepted, 1);
    EXPECT_EQ(workers[max_rtsp_workers].fd, conns.back().server);
    EXPECT_EQ(open("127.0.0.1").accepted, 0);
    // A slot given back goes to whoever comes next, another host included.
    close(conns[0].client);
    conns[0].client = -1;
    for (int n = 0; n < 200 && used_slots() == 9; n++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(open("10.77.0.4").accepted, 1);
}

// A refusal answers what the client asked (its CSeq when the request is already there) and
// never waits: the accept loop goes on at once.
TEST_F(RtspSlots, RefusalIsAnsweredAtOnce)
{
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(open(i < 4 ? "10.77.0.3" : "10.77.0.4").accepted, 1) << i;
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
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(open(i < 4 ? "10.77.0.3" : "10.77.0.4").accepted, 1);
    close(conns[3].client);
    conns[3].client = -1;
    for (int n = 0; n < 200 && used_slots() == 8; n++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(used_slots(), 7);
    EXPECT_EQ(open("10.77.0.3").accepted, 1);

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
