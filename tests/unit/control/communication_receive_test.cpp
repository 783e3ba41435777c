#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/ptz_return.h"
#include "seams/ptz.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

namespace {

struct queued_t {
    bytes_t frame;
    int fd;
    sockaddr_in addr;
    uint32_t generation;
};

std::vector<queued_t> take_all(int id)
{
    std::vector<queued_t> out;
    cmd_queue_t *q = communication_queue(id);
    uint8_t buf[CMD_QUEUE_SLOT_SIZE];
    for (int i; (i = queue_read(q, buf)) >= 0;)
        out.push_back({bytes_t(buf, buf + q->len[i]), q->source[i], command_queue_addr(q, i),
                       command_queue_tcp_generation(q, i)});
    return out;
}

std::vector<bytes_t> take_usb(int which)
{
    std::vector<bytes_t> out;
    usb_cmd_queue_t *q = communication_usb_queue(which);
    uint8_t buf[USB_CMD_QUEUE_SLOT_SIZE];
    for (int i; (i = usb_queue_read(q, buf)) >= 0;)
        out.emplace_back(buf, buf + q->len[i]);
    return out;
}

class ReceiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        command_queues_create();
        set_lens_init_flag(1);
        set_track_on_flag(0);
    }
    void udp_in(const std::string &frame_hex)
    {
        udp.send_to_camera(hex(frame_hex));
        ASSERT_EQ(rx_from_udp(udp.camera), 0);
    }
    bool logged(const std::string &text)
    {
        return krv_read_file(root.path("/sim/syslog.log")).find(text) != std::string::npos;
    }

    KrvTestRoot root;
    udp_pair_t udp;
};

// A TCP client on a socket pair, registered in a slot like an accepted connection.
struct tcp_client_t {
    int camera = -1, peer = -1, slot = -1;
    tcp_client_t()
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        camera = sv[0];
        peer = sv[1];
        slot = tcp_client_add(camera);
    }
    ~tcp_client_t()
    {
        if (slot >= 0 && tcp_client_fd(slot) == camera)
            tcp_client_close(slot);
        close(peer);
    }
    // The peer writes the bytes; the receive thread reads them one at a time.
    void in(const bytes_t &b) const
    {
        for (uint8_t v : b) {
            write(peer, &v, 1);
            rx_from_tcp(camera, slot);
        }
    }
};

TEST_F(ReceiveTest, UdpFramesWaitForTheLensAndCarryTheSender)
{
    set_lens_init_flag(0);
    udp_in("81 09 04 47 FF");
    EXPECT_TRUE(take_all(CMD_QUEUE_UDP).empty());
    set_lens_init_flag(1);
    udp_in("88 01 04 07 02 FF");
    auto q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(to_hex(q[0].frame), "88 01 04 07 02 FF"); // rewritten by the dispatcher, not here
    EXPECT_EQ(q[0].fd, udp.camera);
    EXPECT_EQ(q[0].addr.sin_port, udp.client_addr.sin_port);
    EXPECT_EQ(q[0].addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(receive_all(udp.client, 20).empty());
}

// A datagram longer than the receive buffer is dropped whole, never cut and dispatched; one
// that just fits is taken as it is. Both datagram command readers, each with its queue.
TEST_F(ReceiveTest, OversizedDatagramsAreDroppedNotCut)
{
    struct reader_t {
        int (*rx)(int);
        int queue;
    };
    const reader_t readers[] = {{rx_from_udp, CMD_QUEUE_UDP}, {rx_from_visca_over_ip_udp, CMD_QUEUE_VISCA_OVER_IP}};
    for (const reader_t &r : readers) {
        for (size_t size : {257u, 300u, 1400u, 65000u}) {
            // A VISCA frame at the head, so a cut copy would look like a command.
            bytes_t big(size, 0x01);
            big[0] = 0x81;
            big[255] = 0xFF;
            udp.send_to_camera(big);
            EXPECT_EQ(r.rx(udp.camera), 0) << size;
            EXPECT_TRUE(take_all(r.queue).empty()) << size;
        }
        EXPECT_TRUE(logged("longer than 256, dropped"));
        bytes_t fits(256, 0x01);
        fits[0] = 0x81;
        fits[255] = 0xFF;
        udp.send_to_camera(fits);
        EXPECT_EQ(r.rx(udp.camera), 0);
        auto q = take_all(r.queue);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].frame, fits);
    }
    EXPECT_TRUE(receive_all(udp.client, 20).empty()); // dropped silently
}

TEST_F(ReceiveTest, TrackingRefusesNetworkMovementsButNotFocus)
{
    set_track_on_flag(1);
    udp_in("81 01 04 07 02 FF");
    udp_in("FF 01 00 08 20 20 49");
    udp_in("81 01 04 38 02 FF");
    udp_in("81 01 04 08 02 FF");
    udp_in("81 09 04 47 FF");
    auto q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(to_hex(q[0].frame), "81 01 04 38 02 FF");
    EXPECT_EQ(to_hex(q[1].frame), "81 01 04 08 02 FF");
    EXPECT_EQ(to_hex(q[2].frame), "81 09 04 47 FF");
    auto replies = receive_all(udp.client);
    ASSERT_EQ(replies.size(), 1u); // the zoom; Pelco is dropped silently
    EXPECT_EQ(to_hex(replies[0]), "90 60 41 FF");
    EXPECT_TRUE(logged("person_track is on, ptz cmd not executable"));
    EXPECT_TRUE(logged("focus model"));
    EXPECT_TRUE(logged("focus fuc"));

    // Over TCP the same focus frame is refused.
    tcp_client_t c;
    c.in(hex("81 01 04 38 02 FF"));
    EXPECT_EQ(to_hex(receive_stream(c.peer)), "90 60 41 FF");
    EXPECT_TRUE(take_all(CMD_QUEUE_TCP).empty());
}

TEST_F(ReceiveTest, AFullQueueAnswersBufferFullToUnicastViscaOnly)
{
    for (int i = 0; i < CMD_QUEUE_LIMIT; ++i)
        udp_in("81 09 04 47 FF");
    EXPECT_TRUE(receive_all(udp.client, 20).empty());
    udp_in("83 09 04 47 FF");
    udp_in("88 09 04 47 FF");
    udp_in("FF 01 00 08 20 20 49");
    auto replies = receive_all(udp.client);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(to_hex(replies[0]), "90 60 03 FF");
    EXPECT_TRUE(logged("UDP Buff full"));
    EXPECT_EQ(take_all(CMD_QUEUE_UDP).size(), (size_t)CMD_QUEUE_LIMIT);
}

TEST_F(ReceiveTest, ViscaOverIpIsQueuedWholeBeforeTheLensIsReady)
{
    set_lens_init_flag(0);
    udp_in("01 00 00 05 00 00 00 09 81 09 04 47 FF"); // through rx_from_udp: dropped
    udp.send_to_camera(hex("01 00 00 05 00 00 00 09 81 09 04 47 FF"));
    rx_from_visca_over_ip_udp(udp.camera);
    EXPECT_TRUE(take_all(CMD_QUEUE_UDP).empty());
    auto q = take_all(CMD_QUEUE_VISCA_OVER_IP);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(to_hex(q[0].frame), "01 00 00 05 00 00 00 09 81 09 04 47 FF");
}

TEST_F(ReceiveTest, TcpClientsReassembleTheirOwnFrames)
{
    tcp_client_t a, b;
    ASSERT_GE(a.slot, 0);
    ASSERT_GE(b.slot, 0);
    // Bytes of the two clients arrive interleaved.
    a.in(hex("81 09"));
    b.in(hex("82 01 04"));
    a.in(hex("04 47"));
    b.in(hex("07 02 FF"));
    a.in(hex("FF"));
    auto q = take_all(CMD_QUEUE_TCP);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(to_hex(q[0].frame), "82 01 04 07 02 FF");
    EXPECT_EQ(q[0].fd, b.camera);
    EXPECT_EQ(q[0].generation, tcp_client_generation(b.slot));
    EXPECT_EQ(to_hex(q[1].frame), "81 09 04 47 FF");
    EXPECT_EQ(q[1].fd, a.camera);
    EXPECT_EQ(q[1].generation, tcp_client_generation(a.slot));
    EXPECT_NE(q[0].generation, q[1].generation);
    EXPECT_EQ(q[1].addr.sin_family, 0); // TCP frames carry no address

    // 64 bytes without a terminator are lost; the position starts again.
    a.in(bytes_t(64, 0x01));
    a.in(hex("81 09 04 48 FF"));
    q = take_all(CMD_QUEUE_TCP);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(to_hex(q[0].frame), "81 09 04 48 FF");

    set_lens_init_flag(0);
    a.in(hex("81 09 04 48 FF"));
    EXPECT_TRUE(take_all(CMD_QUEUE_TCP).empty());
}

TEST_F(ReceiveTest, NinthTcpClientIsClosedAndTheEightKeepTheirSlots)
{
    std::vector<std::unique_ptr<tcp_client_t>> clients;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        clients.emplace_back(new tcp_client_t);
        EXPECT_EQ(clients.back()->slot, i);
    }
    tcp_client_t ninth;
    EXPECT_EQ(ninth.slot, -1);
    uint8_t b;
    EXPECT_EQ(read(ninth.peer, &b, 1), 0); // closed at once
    EXPECT_EQ(tcp_clients_in_use(), TCP_CLIENT_SLOTS);
    clients[3]->in(hex("81 09 04 47 FF"));
    EXPECT_EQ(take_all(CMD_QUEUE_TCP).size(), 1u);
}

TEST_F(ReceiveTest, AClosedTcpClientLosesItsPendingCompletions)
{
    ptz_return_workers_init();
    tcp_client_t c;
    net_reply_content_t content{};
    content.fd = c.camera;
    content.channel = NET_CHANNEL_TCP;
    content.tcp_generation = tcp_client_generation(c.slot);
    content.ptz_return_type = KRV_PTZ_TYPE_LENS;
    ASSERT_EQ(ptz_return_creat(&content), 1);
    content.fd = 999; // another client's entry stays
    ASSERT_EQ(ptz_return_creat(&content), 1);
    close(c.peer);
    c.peer = -1;
    EXPECT_EQ(rx_from_tcp(c.camera, c.slot), -1);
    EXPECT_EQ(tcp_client_fd(c.slot), 0);
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

TEST_F(ReceiveTest, IdleTcpClientsAreClosedAfterTwentyMinutes)
{
    tcp_client_t c;
    tcp_clients_close_idle(monotonic_us() + TCP_IDLE_LIMIT_US - 1000000);
    EXPECT_EQ(tcp_client_fd(c.slot), c.camera);
    tcp_clients_close_idle(monotonic_us() + TCP_IDLE_LIMIT_US + 1000000);
    EXPECT_EQ(tcp_client_fd(c.slot), 0);
    EXPECT_TRUE(logged("TCP Overtime"));
}

TEST_F(ReceiveTest, ListenerThatCannotBindItsPortFails)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(blocker, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t len = sizeof a;
    getsockname(blocker, (sockaddr *)&a, &len);
    int port = ntohs(a.sin_port);
    set_tcp_ptzport(port);
    ASSERT_EQ(get_tcp_ptzport(), port);
    EXPECT_EQ(new_tcp_socket_listen(), -1);
    EXPECT_TRUE(logged("failed bind"));
    close(blocker);
    int fd = new_tcp_socket_listen();
    EXPECT_GT(fd, 0);
    close(fd);
    set_tcp_ptzport(5678);
}

TEST_F(ReceiveTest, PortSettersKeepUserPortsOnly)
{
    set_udp_port(5000);
    set_udp_port(1024);
    set_udp_port(65536);
    EXPECT_EQ(get_udp_port(), 5000);
    set_http_port(8);
    EXPECT_EQ(get_http_port(), 8);
    set_udp_port(1259);
    set_http_port(80);
}

TEST_F(ReceiveTest, McuLineReportsPositionsAndQueuesFrames)
{
    EXPECT_FLOAT_EQ(get_pt_pan_angle(), 500.0f);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto feed = [&](const std::string &frame_hex) {
        for (uint8_t v : hex(frame_hex)) {
            ASSERT_EQ(write(p[1], &v, 1), 1);
            rx_from_stm32_uart(p[0]);
        }
    };
    feed("71 0F 0F 0F 0F 00 00 00 00 FF");
    EXPECT_FLOAT_EQ(get_pt_pan_angle(), -1 / 14.4f);
    EXPECT_FLOAT_EQ(get_pt_tilt_angle(), 0.0f);
    feed("71 00 00 0E 04 0F 0F 03 08 FF");
    EXPECT_NEAR(get_pt_pan_angle(), 0xE4 / 14.4, 1e-4);
    EXPECT_NEAR(get_pt_tilt_angle(), -200 / 14.4, 1e-4);
    uint8_t report[8];
    get_pt_position_report(report);
    EXPECT_EQ(to_hex(bytes_t(report, report + 8)), "00 00 0E 04 0F 0F 03 08");
    feed("88 09 11 21 FF");
    feed("71 01 FF"); // not a report: queued
    auto q = take_all(CMD_QUEUE_MCU);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(to_hex(q[0].frame), "81 09 11 21 FF");
    EXPECT_EQ(to_hex(q[1].frame), "71 01 FF");
    close(p[0]);
    close(p[1]);
}

TEST_F(ReceiveTest, UsbLineSplitsStreamTwoFramesAndDropsLongOnes)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto feed = [&](const bytes_t &frame) {
        for (uint8_t v : frame) {
            ASSERT_EQ(write(p[1], &v, 1), 1);
            rx_from_usb_uart(p[0]);
        }
    };
    feed(hex("88 0B 01 06 05 01 FF"));
    feed(hex("81 01 04 07 02 FF"));
    bytes_t long_frame(70, 0x01);
    long_frame.back() = 0xFF;
    feed(long_frame);
    auto first = take_usb(0), second = take_usb(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(to_hex(first[0]), "81 01 04 07 02 FF");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(to_hex(second[0]), "81 0B 01 06 05 01 FF");
    close(p[0]);
    close(p[1]);
}

} // namespace
