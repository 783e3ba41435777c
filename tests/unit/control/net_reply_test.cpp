/*
 * Checks the VISCA replies sent to network clients, byte by byte. The UDP tests fill a reply
 * context from a socket pair, call a reply function and compare the frames that reach the client
 * side as hex text. The TCP test builds its context by hand from a registered client slot, because
 * there the descriptor and the generation of the slot together decide who may get the answer. One
 * further test calls the VISCA over IP packer directly on plain buffers, with no socket.
 */
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "control/net_reply.h"
#include "net_test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct code_case {
    int code;
    int socket_num;
    std::vector<std::string> frames;
};

TEST(NetReply, EachCodeSendsItsFrames)
{
    KrvTestRoot root;
    // Where the low digit of the second byte follows the socket number, 1 gives 41 or 51 and 2
    // gives 42 or 52. Codes 7 and 8 send 40 and 50 even for socket 2. Codes 0, 12 and -1 send
    // nothing.
    const code_case cases[] = {
        {0, 1, {}},
        {1, 1, {"90 41 FF"}},
        {1, 2, {"90 42 FF"}},
        {2, 2, {"90 52 FF"}},
        {3, 1, {"90 41 FF", "90 51 FF"}},
        {4, 2, {"90 60 02 FF"}},
        {5, 2, {"90 62 41 FF"}},
        {5, 0, {"90 60 41 FF"}},
        {6, 1, {"90 60 03 FF"}},
        {7, 2, {"90 40 FF"}},
        {8, 2, {"90 50 FF"}},
        {9, 1, {"90 38 FF"}},
        {10, 2, {"90 42 FF"}},
        {11, 1, {"90 51 FF"}},
        {12, 1, {}},
        {-1, 1, {}},
    };
    udp_pair_t udp;
    for (const code_case &c : cases) {
        net_reply_content_t content = udp.content(3, c.socket_num); // the address never shows
        net_reply_message(c.code, &content);
        std::vector<std::string> got;
        // Silence shows only by waiting, so the cases without frames use the smaller limit.
        for (const bytes_t &b : receive_all(udp.client, c.frames.empty() ? 50 : 200))
            got.push_back(to_hex(b));
        EXPECT_EQ(got, c.frames) << "code " << c.code;
    }
}

TEST(NetReply, BuildersPutTheAddressInTheFirstByte)
{
    KrvTestRoot root;
    udp_pair_t udp;
    net_reply_content_t c = udp.content(3, 2);
    // The value goes out one hex digit to a byte: 0x1234 becomes 01 02 03 04. Address 3 gives the
    // first byte 0x80 + 3 * 16 = 0xB0.
    net_lens_pos_reply(&c, 0x1234);
    net_pt_pos_reply(&c, 0xFFF0, 0x0012);
    net_ptz_reply(&c);
    net_track_mode_reply(&c, 0x07);
    net_query_to_stm32_reply_preset_speed(&c, 1, 2, 3);
    c.address = 16; // 0x80 + 16 * 16 wraps
    net_lens_pos_reply(&c, 0);
    std::vector<std::string> got;
    for (const bytes_t &b : receive_all(udp.client))
        got.push_back(to_hex(b));
    // The track mode and preset speed answers begin with 90 although the address is still 3; the
    // other builders follow the address.
    EXPECT_EQ(got, (std::vector<std::string>{"B0 50 01 02 03 04 FF", "B0 50 0F 0F 0F 00 00 00 01 02 FF", "B0 52 FF",
                                             "90 50 07 FF", "90 50 01 02 03 FF", "80 50 00 00 00 00 FF"}));
    net_track_mode_reply(nullptr, 1); // logged, nothing sent
    EXPECT_NE(krv_read_file(root.path("/sim/syslog.log")).find("net_track_mode_reply: content is NULL"),
              std::string::npos);
}

TEST(NetReply, PanTiltZoomAnswerNeedsTheLensMap)
{
    KrvTestRoot root;
    udp_pair_t udp;
    net_reply_content_t c = udp.content(1, 1);
    net_pt_zoom_reply(&c, 1, 2);
    EXPECT_TRUE(receive_all(udp.client, 50).empty());
    EXPECT_NE(krv_read_file(root.path("/sim/syslog.log")).find("please check af is not start?or not the config file"),
              std::string::npos);
    // now_zoom_point 0x0800 of max 0x4000: the VISCA scale equals the lens scale.
    const uint16_t lens[8] = {0x0800, 0, 0x4000, 0, 0, 0, 0, 0};
    // Once the map exists the same call answers. Pan 1, tilt 2 and zoom 0x0800 follow 90 50 as
    // four digits each, twelve bytes before the closing FF.
    krv_write_file(root.path("/dev/sm_af_zoom_focus_value"), std::string((const char *)lens, sizeof lens));
    net_pt_zoom_reply(&c, 1, 2);
    auto got = receive_all(udp.client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(to_hex(got[0]), "90 50 00 00 00 01 00 00 00 02 00 08 00 00 FF");
}

TEST(NetReply, ViscaOverIpHeaderCarriesLengthAndSequence)
{
    uint8_t out[64];
    const uint8_t seq[4] = {0x00, 0x00, 0x00, 0x07};
    const bytes_t payload = hex("90 50 00 00 00 00 FF");
    // Eight header bytes and seven payload bytes make 15. The header is 01 11, the length 00 07,
    // then the four sequence bytes unchanged.
    ASSERT_EQ(visca_over_ip_pack(out, seq, payload.data(), (int)payload.size()), 15);
    EXPECT_EQ(to_hex(bytes_t(out, out + 15)), "01 11 00 07 00 00 00 07 90 50 00 00 00 00 FF");
    uint8_t big[57] = {};
    // 8 + 57 = 65 is one byte too many, while 56 fills the buffer exactly.
    EXPECT_EQ(visca_over_ip_pack(out, seq, big, 57), -1); // beyond the 64-byte buffer
    EXPECT_EQ(visca_over_ip_pack(out, seq, big, 56), 64);
}

TEST(NetReply, TcpAnswersReachOnlyTheClientThatAsked)
{
    KrvTestRoot root;
    int a[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    int slot = tcp_client_add(a[0]);
    ASSERT_GE(slot, 0);
    net_reply_content_t c{};
    c.fd = a[0];
    c.channel = NET_CHANNEL_TCP;
    c.socket_num = 1;
    // The generation tells this connection from a later one that gets the same descriptor number.
    c.tcp_generation = tcp_client_generation(slot);
    net_reply_message(3, &c);
    EXPECT_EQ(to_hex(receive_stream(a[1])), "90 41 FF 90 51 FF");

    // The client goes; the next connection gets the same descriptor number.
    tcp_client_close(slot);
    close(a[1]);
    int b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    int slot2 = tcp_client_add(b[0]);
    ASSERT_GE(slot2, 0);
    ASSERT_EQ(b[0], c.fd) << "the descriptor number was not reused; the check below would prove nothing";
    // The context still holds the old generation, so the frame must not reach the new peer,
    // although the descriptor in it is valid again.
    net_reply_message(2, &c); // a late completion owed to the first client
    EXPECT_TRUE(receive_stream(b[1], 50).empty());
    tcp_client_close(slot2);
    close(b[1]);
}

} // namespace
