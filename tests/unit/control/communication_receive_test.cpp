#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/ptz_return.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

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
        if (r.queue == CMD_QUEUE_VISCA_OVER_IP) { // a header whose length field fits
            fits[2] = 0x00;
            fits[3] = 256 - 8;
            fits[8] = 0x81;
        }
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

// A sender on its own loopback address (127.0.0.n) that sends to the camera's UDP socket.
struct sender_t {
    int fd = -1;
    explicit sender_t(int n)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u | (uint32_t)n);
        bind(fd, (const sockaddr *)&a, sizeof a);
    }
    ~sender_t() { close(fd); }
    void send(const udp_pair_t &udp, const std::string &frame_hex) const
    {
        bytes_t b = hex(frame_hex);
        sendto(fd, b.data(), b.size(), 0, (const sockaddr *)&udp.camera_addr, sizeof udp.camera_addr);
        rx_from_udp(udp.camera);
    }
};

uint32_t from_host(const queued_t &f)
{
    return ntohl(f.addr.sin_addr.s_addr) & 0xFF;
}

// One address floods: it keeps only its share of the queue, its oldest frames making room
// (each answered "buffer full"); a queue full of several addresses' frames makes room for a
// newcomer at the expense of the one holding the most; a queue shared equally is full.
TEST_F(ReceiveTest, AFloodingAddressHoldsOnlyItsShareOfTheQueue)
{
    sender_t flooder(7);
    for (int i = 0; i < CMD_QUEUE_LIMIT; ++i)
        flooder.send(udp, i % 2 ? "81 09 04 47 FF" : "88 09 04 47 FF"); // broadcasts get no answer
    auto replies = receive_all(flooder.fd);
    EXPECT_EQ(replies.size(), (size_t)(CMD_QUEUE_LIMIT - COMMAND_QUEUE_SHARE) / 2);
    for (const auto &r : replies)
        EXPECT_EQ(to_hex(r), "90 60 03 FF");
    auto q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), (size_t)COMMAND_QUEUE_SHARE);
    EXPECT_EQ(to_hex(q.back().frame), "88 09 04 47 FF"); // the newest ones stay

    // Four addresses fill the queue (8 + 8 + 8 + 7); a fifth still gets in, the first
    // address (holding the most, with the oldest frame) losing its oldest.
    std::vector<std::unique_ptr<sender_t>> s;
    for (int n = 2; n <= 6; ++n)
        s.push_back(std::make_unique<sender_t>(n));
    for (int i = 0; i < CMD_QUEUE_LIMIT; ++i)
        s[(size_t)i / COMMAND_QUEUE_SHARE]->send(udp, i == 0 ? "81 01 04 07 02 FF" : "81 09 04 47 FF");
    s[4]->send(udp, "81 09 04 48 FF");
    q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), (size_t)CMD_QUEUE_LIMIT);
    int first = 0, fifth = 0;
    for (const auto &f : q) {
        first += from_host(f) == 2;
        fifth += from_host(f) == 6;
        EXPECT_NE(to_hex(f.frame), "81 01 04 07 02 FF"); // the oldest of the first address
    }
    EXPECT_EQ(first, COMMAND_QUEUE_SHARE - 1);
    EXPECT_EQ(fifth, 1);

    // 31 addresses with one frame each: the 32nd address is refused, as any full queue.
    std::vector<std::unique_ptr<sender_t>> many;
    for (int n = 10; n < 10 + CMD_QUEUE_LIMIT + 1; ++n)
        many.push_back(std::make_unique<sender_t>(n));
    for (auto &m : many)
        m->send(udp, "81 09 04 47 FF");
    EXPECT_TRUE(logged("UDP Buff full"));
    EXPECT_EQ(take_all(CMD_QUEUE_UDP).size(), (size_t)CMD_QUEUE_LIMIT);
}

// The camera's own programs send from 127.0.0.1, each frame from a fresh socket: together
// they keep the whole queue in the order they sent, a full queue refusing their newest frames
// only (40 inquiries behind a busy pass: 9 answered "buffer full"); an outside address that
// comes still gets in, and the programs' oldest frame makes room for it.
TEST_F(ReceiveTest, TheCamerasOwnProgramsKeepTheWholeQueue)
{
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bytes_t b = hex("81 09 04 47 FF");
        b[3] = (uint8_t)(0x10 + i); // 81 09 04 nn FF tells the frames apart
        sendto(fd, b.data(), b.size(), 0, (const sockaddr *)&udp.camera_addr, sizeof udp.camera_addr);
        rx_from_udp(udp.camera);
        fds.push_back(fd);
    }
    for (int i = 0; i < 40; ++i) {
        auto r = receive_all(fds[(size_t)i], i < CMD_QUEUE_LIMIT ? 0 : 200);
        EXPECT_EQ(r.size(), i < CMD_QUEUE_LIMIT ? 0u : 1u) << i;
        if (!r.empty())
            EXPECT_EQ(to_hex(r[0]), "90 60 03 FF") << i;
    }
    auto q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), (size_t)CMD_QUEUE_LIMIT);
    for (size_t i = 0; i < q.size(); ++i)
        EXPECT_EQ(q[i].frame[3], 0x10 + i) << i;

    for (int i = 0; i < CMD_QUEUE_LIMIT; ++i)
        udp_in("81 09 04 47 FF");
    sender_t outside(2);
    outside.send(udp, "81 09 04 48 FF");
    EXPECT_EQ(receive_all(udp.client).size(), 1u); // the programs' oldest frame made room
    q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), (size_t)CMD_QUEUE_LIMIT);
    EXPECT_EQ(to_hex(q.back().frame), "81 09 04 48 FF");
    for (int fd : fds)
        close(fd);
}

// The processing thread takes the oldest frame of the address with the fewest waiting: a
// controller's one frame goes before a flood queued ahead of it; each address keeps its order.
TEST_F(ReceiveTest, TheAddressWithTheFewestFramesWaitingIsServedFirst)
{
    sender_t flood_a(2), flood_b(3), controller(4);
    for (int i = 0; i < 6; ++i) {
        flood_a.send(udp, i == 0 ? "81 01 04 07 02 FF" : "81 01 04 07 03 FF");
        flood_b.send(udp, "81 01 04 08 02 FF");
    }
    controller.send(udp, "81 09 04 47 FF");
    cmd_queue_t *q = communication_queue(CMD_QUEUE_UDP);
    uint8_t buf[CMD_QUEUE_SLOT_SIZE];
    command_frame_info_t info{};
    ASSERT_GE(command_queue_take(q, buf, &info), 0);
    EXPECT_EQ(to_hex(bytes_t(buf, buf + info.length)), "81 09 04 47 FF");
    EXPECT_EQ(ntohl(info.addr.sin_addr.s_addr), 0x7F000004u);
    ASSERT_GE(command_queue_take(q, buf, &info), 0);
    EXPECT_EQ(to_hex(bytes_t(buf, buf + info.length)), "81 01 04 07 02 FF"); // a's oldest, in order
    int taken = 2;
    while (command_queue_take(q, buf, &info) >= 0)
        ++taken;
    EXPECT_EQ(taken, 13);
}

// Frames of no form the processing thread carries out never take a place in a queue.
TEST_F(ReceiveTest, FramesThatCanNeverBeCarriedOutAreNotQueued)
{
    const char *udp_frames[] = {"81 09 04 47", "00 01 02 FF", "FF 01 00 08 20 20", "A0 01 00 08 20 20 AF",
                                "89 09 04 47 FF", "81 09 04 47 FF"};
    for (const char *f : udp_frames)
        udp_in(f);
    auto q = take_all(CMD_QUEUE_UDP);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(to_hex(q[0].frame), "81 09 04 47 FF");
    const char *vip_frames[] = {"01 00 00 05 00 00 00 01 81 09 04 47 00 FF", "01 00 00 05 00 00 00 01 81 09 04 47 00",
                                "01 00", "02 00 00 01 00 00 00 00 01", "01 00 00 05 00 00 00 02 81 09 04 47 FF"};
    for (const char *f : vip_frames) {
        udp.send_to_camera(hex(f));
        rx_from_visca_over_ip_udp(udp.camera);
    }
    q = take_all(CMD_QUEUE_VISCA_OVER_IP);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(to_hex(q[0].frame), "02 00 00 01 00 00 00 00 01");
    EXPECT_EQ(to_hex(q[1].frame), "01 00 00 05 00 00 00 02 81 09 04 47 FF");
    tcp_client_t c;
    c.in(hex("00 01 FF 81 09 04 47 FF"));
    q = take_all(CMD_QUEUE_TCP);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(to_hex(q[0].frame), "81 09 04 47 FF");
    EXPECT_TRUE(receive_all(udp.client, 20).empty());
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

// A TCP connection over the loopback from a chosen source address: the camera's end and
// the client's.
struct tcp_pair_t {
    int camera = -1, client = -1;
    explicit tcp_pair_t(const char *source)
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(l, (sockaddr *)&a, sizeof a);
        listen(l, 1);
        getsockname(l, (sockaddr *)&a, &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        bind(client, (sockaddr *)&from, sizeof from);
        if (connect(client, (sockaddr *)&a, sizeof a) == 0)
            camera = accept(l, nullptr, nullptr);
        close(l);
    }
    ~tcp_pair_t() { close(client); }
    bool closed_by_camera() const
    {
        uint8_t b;
        timeval tv{2, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return read(client, &b, 1) == 0;
    }
};

// With every slot taken, a new client gets the slot idle the longest once that has been idle
// past the grace; answers owed to the client it replaced are dropped.
TEST_F(ReceiveTest, IdleTcpClientMakesRoomAfterTheGrace)
{
    const long long grace_us = (long long)TCP_TAKEOVER_GRACE_MS * 1000;
    std::vector<std::unique_ptr<tcp_client_t>> clients;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i)
        clients.emplace_back(new tcp_client_t);
    long long t0 = monotonic_us();
    clients[0]->in(hex("81 09 04 47 FF")); // slot 0 is in use now; slot 1 is the oldest
    take_all(CMD_QUEUE_TCP);
    uint32_t old_generation = tcp_client_generation(1);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(tcp_client_add_at(sv[0], t0 + grace_us / 2), -1) << "within the grace";
    uint8_t b;
    EXPECT_EQ(read(sv[1], &b, 1), 0);
    close(sv[1]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(tcp_client_add_at(sv[0], t0 + grace_us + 1000000), 1);
    EXPECT_EQ(read(clients[1]->peer, &b, 1), 0) << "the idle client is closed";
    EXPECT_EQ(tcp_client_fd(1), sv[0]);
    EXPECT_NE(tcp_client_generation(1), old_generation);
    EXPECT_EQ(tcp_client_send(clients[1]->camera, old_generation, "\x90\x41\xff", 3), -1);
    EXPECT_EQ(tcp_client_send(sv[0], tcp_client_generation(1), "\x90\x41\xff", 3), 3);
    EXPECT_TRUE(logged("taken over from an idle client"));
    tcp_client_close(1);
    close(sv[1]);
}

// One host holds at most TCP_CLIENTS_PER_PEER slots; past that it can only replace its own
// idle client, never another host's.
TEST_F(ReceiveTest, OnePeerCannotHoldEveryTcpSlot)
{
    std::vector<std::unique_ptr<tcp_pair_t>> pairs;
    std::vector<int> slots;
    long long t0 = monotonic_us();
    for (int i = 0; i < TCP_CLIENTS_PER_PEER; ++i) {
        pairs.emplace_back(new tcp_pair_t("127.0.0.2"));
        ASSERT_GE(pairs.back()->camera, 0);
        slots.push_back(tcp_client_add_at(pairs.back()->camera, t0 + i));
        EXPECT_GE(slots.back(), 0);
    }
    tcp_pair_t more("127.0.0.2");
    EXPECT_EQ(tcp_client_add_at(more.camera, t0 + 10), -1);
    EXPECT_TRUE(more.closed_by_camera());
    tcp_pair_t other("127.0.0.3");
    int other_slot = tcp_client_add_at(other.camera, t0);
    EXPECT_GE(other_slot, 0) << "another host still gets in";
    // After the grace the peer's fifth connection replaces its own oldest one.
    tcp_pair_t fifth("127.0.0.2");
    const long long later = t0 + (long long)TCP_TAKEOVER_GRACE_MS * 1000 + 1000000;
    EXPECT_EQ(tcp_client_add_at(fifth.camera, later), slots[0]);
    EXPECT_TRUE(pairs[0]->closed_by_camera());
    EXPECT_EQ(tcp_client_fd(other_slot), other.camera);
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s)
        tcp_client_close(s);
}

// Only a complete command of the tables keeps a slot: with every slot held by two addresses,
// holders that send a lone 0xFF, a frame of no command or a run cut for length make room for
// controllers of other addresses at once; a lone connection that sent only part of a frame
// keeps the grace to finish it, then goes before the holders that sent commands, which keep
// their slots until they have gone past the grace without one.
TEST_F(ReceiveTest, OnlyCommandsKeepATcpSlotWhenControllersWait)
{
    struct holder_t {
        const char *source;
        bytes_t sends;
    } holders[] = {
        {"127.0.0.2", hex("FF")},             // a lone terminator
        {"127.0.0.2", hex("81 7F 00 00 FF")}, // no command of the tables
        {"127.0.0.2", bytes_t(64, 0x01)},     // a run cut for length
        {"127.0.0.2", hex("81 09 04")},       // a partial frame
        {"127.0.0.3", hex("81 09 04 47 FF")}, // commands
        {"127.0.0.3", hex("81 09 04 39 FF")},
        {"127.0.0.3", hex("81 01 04 07 00 FF")},
        {"127.0.0.3", hex("81 09 04 48 FF")},
    };
    std::vector<std::unique_ptr<tcp_pair_t>> pairs;
    std::vector<int> slots;
    for (const holder_t &h : holders) {
        pairs.emplace_back(new tcp_pair_t(h.source));
        slots.push_back(tcp_client_add(pairs.back()->camera));
        ASSERT_GE(slots.back(), 0);
    }
    for (size_t i = 0; i < pairs.size(); ++i)
        for (uint8_t b : holders[i].sends) {
            ASSERT_EQ(write(pairs[i]->client, &b, 1), 1);
            rx_from_tcp(pairs[i]->camera, slots[i]);
        }
    take_all(CMD_QUEUE_TCP);
    // Controllers from three more addresses: each is given a slot at once, in this order.
    std::vector<std::unique_ptr<tcp_pair_t>> newcomers;
    for (size_t k = 0; k < 3; ++k) {
        std::string source = "127.0.0." + std::to_string(10 + k);
        newcomers.emplace_back(new tcp_pair_t(source.c_str()));
        EXPECT_EQ(tcp_client_add(newcomers.back()->camera), slots[k]) << source;
        EXPECT_TRUE(pairs[k]->closed_by_camera()) << source;
    }
    tcp_pair_t fourth("127.0.0.13"), fifth("127.0.0.14"), sixth("127.0.0.15");
    EXPECT_EQ(tcp_client_add(fourth.camera), -1);
    for (size_t i = 3; i < pairs.size(); ++i)
        EXPECT_EQ(tcp_client_fd(slots[i]), pairs[i]->camera);
    const long long later = monotonic_us() + (long long)TCP_TAKEOVER_GRACE_MS * 1000 + 1000000;
    EXPECT_EQ(tcp_client_add_at(fifth.camera, later), slots[3]);
    EXPECT_EQ(tcp_client_add_at(sixth.camera, later), slots[0]); // a newcomer that sent nothing
    EXPECT_TRUE(newcomers[0]->closed_by_camera());
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s)
        tcp_client_close(s);
}

// A client that sends bytes but no command for twenty minutes is closed as a silent one is.
TEST_F(ReceiveTest, BytesWithoutCommandsDoNotKeepATcpClientFromItsTimeOut)
{
    const long long minute_us = 60000000LL;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int idle = tcp_client_add_at(sv[0], monotonic_us() - minute_us); // connected a minute ago
    ASSERT_GE(idle, 0);
    tcp_client_t controller;
    for (uint8_t b : hex("FF 81 09 7F FF 81 09")) { // bytes, but no command
        ASSERT_EQ(write(sv[1], &b, 1), 1);
        rx_from_tcp(sv[0], idle);
    }
    controller.in(hex("81 09 04 47 FF"));
    take_all(CMD_QUEUE_TCP);
    tcp_clients_close_idle(monotonic_us() + TCP_IDLE_LIMIT_US - minute_us / 2);
    EXPECT_EQ(tcp_client_fd(idle), 0);
    EXPECT_EQ(tcp_client_fd(controller.slot), controller.camera);
    close(sv[1]);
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
