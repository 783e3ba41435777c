// The shared writer of an RTSP connection: replies written while the pump sends interleaved
// media land between whole packets, nothing waits for a socket that does not take data, and a
// client that stops reading is dropped by the send-queue rule with one log line.
#include "myrtp_fixture.h"

#include "krv_file.h"
#include "krv_peer.h"
#include "stream/myrtp_internal.h"
#include "stream/rtp_conn_out.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

class ConnOutTest : public MyrtpTest {};

// Reads until `total` bytes came (or 10 s passed). Whenever the socket stays empty for a
// moment, the writer is pushed on, as the pump's next frame would.
std::string read_all(int fd, rtp_conn_out *out, size_t total)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[65536];
    while (got.size() < total && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            rtp_conn_out_flush(out);
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

TEST_F(ConnOutTest, RepliesLandBetweenWholeInterleavedPackets)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    int small = 8192;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    rtp_conn_out *out = rtp_conn_out_open(sv[0]);
    ASSERT_EQ(out, rtp_conn_out_find(sv[0]));
    rtp_conn_out_unref(out);

    // The pump: 200 frames of 20 packets each, one gather write per frame.
    const int kFrames = 200, kPackets = 20, kPayload = 1000, kReplies = 50;
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n";
    std::thread pump([&] {
        std::vector<uint8_t> payload(kPayload, 0x5a);
        uint8_t head[kPackets][4];
        iovec iov[2 * kPackets];
        for (int f = 0; f < kFrames; f++) {
            for (int k = 0; k < kPackets; k++) {
                head[k][0] = '$';
                head[k][1] = (uint8_t)k;
                uint16_t be = htons((uint16_t)kPayload);
                memcpy(&head[k][2], &be, 2);
                iov[2 * k] = {head[k], 4};
                iov[2 * k + 1] = {payload.data(), payload.size()};
            }
            EXPECT_EQ(0, rtp_conn_out_write(out, iov, 2 * kPackets));
            std::this_thread::yield();
        }
    });
    // The worker: replies meanwhile.
    std::thread worker([&] {
        for (int r = 0; r < kReplies; r++)
            EXPECT_EQ(0, rtp_conn_out_reply(out, reply.data(), reply.size(), 10000));
    });
    size_t total = (size_t)kFrames * kPackets * (4 + kPayload) + kReplies * reply.size();
    std::string got = read_all(sv[1], out, total);
    pump.join();
    worker.join();
    ASSERT_EQ(total, got.size());

    int packets = 0, replies = 0;
    for (size_t at = 0; at < got.size();) {
        if (got[at] == '$') {
            ASSERT_LE(at + 4 + kPayload, got.size());
            EXPECT_EQ(packets % kPackets, (uint8_t)got[at + 1]) << "packets out of order at " << at;
            EXPECT_EQ(kPayload, (uint8_t)got[at + 2] << 8 | (uint8_t)got[at + 3]);
            EXPECT_EQ(std::string(kPayload, 0x5a), got.substr(at + 4, kPayload)) << "a packet cut at " << at;
            at += 4 + kPayload;
            packets++;
        } else {
            ASSERT_EQ(reply, got.substr(at, reply.size())) << "a reply cut at " << at;
            at += reply.size();
            replies++;
        }
    }
    EXPECT_EQ(kFrames * kPackets, packets);
    EXPECT_EQ(kReplies, replies);
    rtp_conn_out_forget(sv[0]);
    EXPECT_EQ(nullptr, rtp_conn_out_find(sv[0]));
    close(sv[0]);
    close(sv[1]);
}

std::vector<int> g_failed;
int record_failure(int sock)
{
    g_failed.push_back(sock);
    return 0;
}

TEST_F(ConnOutTest, ClientThatStopsReadingIsDroppedWithoutWaiting)
{
    stream_pair stalled, player;
    rtp_conn_out_open(stalled.fd[0]); // as the connection's worker does (the table keeps it)
    stream_sink_t *s1 = rtp_create_tcpsink(stalled.fd[0], 1, 0, "/1/trackID=0", nullptr);
    stream_sink_t *s2 = rtp_create_tcpsink(player.fd[0], 2, 0, "/1/trackID=0", nullptr);
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    venc_frame_desc_t f = put_frame(concat({nal264(7, 20), nal264(8, 6), nal264(5, 200000)}));
    // What the player reads, without waiting.
    size_t player_bytes = 0;
    auto take = [&] {
        char buf[65536];
        for (ssize_t n; (n = recv(player.fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            player_bytes += (size_t)n;
    };
    // Half a second of the stall clock per frame: the stalled reader's queue is full after a
    // dozen frames, and it is dropped once it took nothing for the stall limit after that.
    use_test_clock();
    std::vector<int> marked_at;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; i++) { // 8 MB to each: far more than the send-queue limit
        size_t before = g_failed.size();
        EXPECT_EQ(0, send_h264_pack(0, &f));
        if (g_failed.size() > before)
            marked_at.push_back(i);
        take();
        g_test_clock_ms += 500;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 5.0); // no write waited for the stalled reader
    while (rtp_conn_out_flush(s2->u.rtp_tsink.out) > 0)
        take();
    take();
    // SPS, PPS and 143 FU-A fragments a frame: the player lost nothing.
    const size_t frame_bytes = (16 + 20) + (16 + 6) + 143 * (16 + 2) + 199999;
    EXPECT_EQ(40 * frame_bytes, player_bytes);
    ASSERT_FALSE(g_failed.empty());
    for (int sock : g_failed)
        EXPECT_EQ(stalled.fd[0], sock);
    // Not before the stall limit had passed since its queue was full.
    EXPECT_GE(marked_at.front(), (int)(RTPTCP_SENDQ_LIMIT / frame_bytes) - 1 + krv_peer_stall_limit_ms / 500);
    std::string log = krv_read_file(root_.path("/sim/syslog.log"));
    size_t first = log.find("rtptcp tx queue full,drop!");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find("rtptcp tx queue full,drop!", first + 1)) << "logged once per stall";
    first = log.find("took nothing for 10 s with its send queue full: dropped");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find("took nothing for 10 s", first + 1)) << "logged once per peer";
    fanout_set_mediasend_err_handler(nullptr);
    EXPECT_EQ(0, rtp_destroy_tcpsink(0, 1, 0, s1));
    EXPECT_EQ(0, rtp_destroy_tcpsink(0, 2, 0, s2));
    rtp_conn_out_forget(stalled.fd[0]);
}

} // namespace

namespace
{

// The pump hands every frame in the same descriptor: each frame is cut anew, so every client
// gets that frame's bytes and not the packets of the one before.
TEST_F(ConnOutTest, EveryFrameInTheSameDescriptorIsCutAnew)
{
    stream_pair a, b;
    stream_sink_t *s1 = rtp_create_tcpsink(a.fd[0], 1, 0, "/1/trackID=0", nullptr);
    stream_sink_t *s2 = rtp_create_tcpsink(b.fd[0], 2, 0, "/1/trackID=0", nullptr);
    venc_frame_desc_t d = put_frame(concat({nal264(7, 20), nal264(8, 6), nal264(5, 3000)}));
    EXPECT_EQ(0, send_h264_pack(0, &d));
    EXPECT_EQ(5u, a.drain().size());
    EXPECT_EQ(5u, b.drain().size());
    bytes next = nal264(1, 500);
    d = put_frame(next);
    EXPECT_EQ(0, send_h264_pack(0, &d));
    for (stream_pair *p : {&a, &b}) {
        std::vector<bytes> got = p->drain();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(bytes(next.begin() + 4, next.end()), bytes(got[0].begin() + 12, got[0].end()));
    }
    EXPECT_EQ(0, rtp_destroy_tcpsink(0, 1, 0, s1));
    EXPECT_EQ(0, rtp_destroy_tcpsink(0, 2, 0, s2));
}

} // namespace

namespace
{

// A TCP connection on loopback: [0] the camera's end, [1] the player's; the player's receive
// buffer as given (small: a player that stops reading soon stops acknowledging).
struct tcp_pair {
    int fd[2] = {-1, -1};
    explicit tcp_pair(int rcvbuf = 0)
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a));
        EXPECT_EQ(0, listen(l, 1));
        EXPECT_EQ(0, getsockname(l, reinterpret_cast<sockaddr *>(&a), &len));
        fd[1] = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf)
            setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        EXPECT_EQ(0, connect(fd[1], reinterpret_cast<sockaddr *>(&a), sizeof a));
        fd[0] = accept(l, nullptr, nullptr);
        close(l);
    }
    ~tcp_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

int g_outq_queries;
int counted_outq(int sock, int *bytes)
{
    g_outq_queries++;
    return ioctl(sock, SIOCOUTQ, bytes);
}

// On a TCP connection the writer knows how much at most can still wait in the socket (its last
// count plus what it handed over since), so a player that keeps up costs a count about once per
// send-queue limit instead of once per frame, and gets every frame; a player that stops reading
// is still dropped once the socket and the writer hold more than the limit, from then on every
// frame, each asked anew.
TEST_F(ConnOutTest, TcpSendQueueIsCountedOncePerLimitNotPerFrame)
{
    g_failed.clear();
    fanout_set_mediasend_err_handler(record_failure);
    rtp_set_sendq_query(counted_outq);
    venc_frame_desc_t f = put_frame(concat({nal264(7, 20), nal264(8, 6), nal264(5, 200000)}));
    const size_t frame_bytes = (16 + 20) + (16 + 6) + 143 * (16 + 2) + 199999;
    const int kFrames = 40; // 8 MB: more than three limits
    {
        tcp_pair player;
        rtp_conn_out *out = rtp_conn_out_open(player.fd[0]); // as the connection's worker does
        stream_sink_t *s = rtp_create_tcpsink(player.fd[0], 1, 0, "/1/trackID=0", nullptr);
        g_outq_queries = 0;
        size_t got = 0;
        char buf[65536];
        for (int i = 0; i < kFrames; i++) {
            ASSERT_EQ(0, send_h264_pack(0, &f));
            while (got < (size_t)(i + 1) * frame_bytes) { // the player keeps up
                if (rtp_conn_out_flush(out) < 0)
                    break;
                pollfd p{player.fd[1], POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0)
                    break;
                ssize_t n = recv(player.fd[1], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    got += (size_t)n;
            }
        }
        EXPECT_EQ(kFrames * frame_bytes, got);
        EXPECT_TRUE(g_failed.empty());
        EXPECT_GE(g_outq_queries, 1);
        EXPECT_LE(g_outq_queries, (int)(kFrames * frame_bytes / (RTPTCP_SENDQ_LIMIT - frame_bytes)) + 2);
        EXPECT_EQ(0, rtp_destroy_tcpsink(0, 1, 0, s));
        rtp_conn_out_forget(player.fd[0]);
    }
    {
        tcp_pair stalled(16384);
        rtp_conn_out_open(stalled.fd[0]);
        stream_sink_t *s = rtp_create_tcpsink(stalled.fd[0], 2, 0, "/1/trackID=0", nullptr);
        std::vector<int> dropped_at, asked;
        use_test_clock();
        const int kStallFrames = krv_peer_stall_limit_ms / 1000; // one second a frame
        for (int i = 0; i < kFrames; i++) {
            size_t before = g_failed.size();
            int queries = g_outq_queries;
            ASSERT_EQ(0, send_h264_pack(0, &f));
            if (g_failed.size() > before)
                dropped_at.push_back(i);
            asked.push_back(g_outq_queries - queries);
            g_test_clock_ms += 1000;
        }
        ASSERT_FALSE(dropped_at.empty());
        // Its data is dropped once the limit beyond what the player's socket took is full
        // (about a dozen of these frames), from then on each frame asked; it is dropped itself
        // once it took nothing for the stall limit, from then on at every frame.
        int taken = 0;
        ASSERT_EQ(0, ioctl(stalled.fd[1], FIONREAD, &taken));
        int full_at = dropped_at.front() - kStallFrames;
        EXPECT_GE(full_at, (int)(RTPTCP_SENDQ_LIMIT / frame_bytes) - 1);
        EXPECT_LE(full_at, (int)((RTPTCP_SENDQ_LIMIT + (size_t)taken) / frame_bytes) + 1) << taken;
        EXPECT_EQ(kFrames - dropped_at.front(), (int)dropped_at.size());
        for (int i = full_at; i <= dropped_at.front(); i++)
            EXPECT_EQ(1, asked[(size_t)i]) << i;
        EXPECT_EQ(0, rtp_destroy_tcpsink(0, 2, 0, s));
        rtp_conn_out_forget(stalled.fd[0]);
    }
    rtp_set_sendq_query(nullptr);
    fanout_set_mediasend_err_handler(nullptr);
}

} // namespace
