// The FreeD service: checksums, angle forms, the message layouts, the ring of control
// messages, the control commands and where position messages go.
#include "config/parse_config.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/af_link.h"
#include "ptz/freed/freed.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string hex_of(const uint8_t *p, int n) { return to_hex(bytes_t(p, p + n)); }

// Each test gets its own temporary root, serial line recorder and UDP pair. Input goes in through
// control() and report(). Effects are read back through peer_got(), lines.mcu_text(), freed_log()
// and freed_get_state(). The service and g_media_config are process-wide, so both SetUp and
// TearDown put them into a known state.
class FreedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        freed_test_reset();
        g_media_config.gConfig_freedoutput_en = 0;
        g_media_config.gConfig_freeddest_ip = nullptr;
        g_media_config.gConfig_frameRate[0] = 30;
        lens_parameter_unmap();
        // 0x0123 is the focus value that the stream test later finds in bytes 24 and 25 of a plain
        // message.
        write_lens_block(root.dir(), 0, 0x0123, 16384);
        // The peer: a client socket whose port is the data port the camera answers to.
        g_media_config.gConfig_freeddataport = ntohs(udp.client_addr.sin_port);
        freed_set_reply_socket(udp.camera);
        sockaddr_in peer = udp.client_addr;
        peer.sin_port = htons(40000); // the port it sent from: answers go to the data port
        freed_set_peer(&peer);
    }
    void TearDown() override
    {
        freed_test_reset();
        g_media_config.gConfig_freedoutput_en = 0;
        g_media_config.gConfig_freeddest_ip = nullptr;
        // The port of this test's socket must not stay in the global settings once the socket is
        // gone.
        g_media_config.gConfig_freeddataport = 19148;
        lens_parameter_unmap();
    }
    // Feeds one whole control message, checksum included, to the handler as if it had arrived on
    // the socket, and hands back the handler's result.
    int control(const std::string &h)
    {
        bytes_t m = hex(h);
        return virtual_command_handle(m.data(), (int)m.size());
    }
    // Plays the part of the MCU: stores one pan and tilt report, then lets the service send
    // whatever that report triggers.
    void report(uint16_t pan, uint16_t tilt)
    {
        uint8_t d[8];
        for (int i = 0; i < 4; ++i) {
            // The report carries one nibble per byte, highest first, so 0x0E10 becomes 0, E, 1, 0.
            // The shift binds tighter than the mask, so the line needs no further brackets.
            d[i] = pan >> (12 - 4 * i) & 0xF;
            d[4 + i] = tilt >> (12 - 4 * i) & 0xF;
        }
        set_pt_position_report(d, 0, 0);
        send_ptz_position_from_freed();
    }
    // Collects what reached the peer's data port within wait_ms. An empty list therefore means
    // silence for that long, which is why the negative checks pass a shorter wait.
    std::vector<std::string> peer_got(int wait_ms = 100)
    {
        std::vector<std::string> got;
        for (const bytes_t &b : receive_all(udp.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    std::string freed_log() { return krv_read_file(root.path(FREED_LOG_PATH)); }

    KrvTestRoot root;
    serial_lines_t lines;
    udp_pair_t udp;
};

TEST_F(FreedTest, Checksums)
{
    // The checksum is 0x40 minus every byte, modulo 256. For D0 01 01 the bytes add up to D2, and
    // 0x140 - 0xD2 is 6E. With no bytes the start value 0x40 is left.
    const struct {
        const char *bytes;
        uint8_t sum;
    } rows[] = {{"D0 01 01", 0x6E}, {"A4 FF 02", 0x9B}, {"A4 01 02", 0x99}, {"D0 FF 00", 0x71}, {"", 0x40}};
    for (const auto &r : rows) {
        bytes_t b = hex(r.bytes);
        EXPECT_EQ(freed_checksum(b.data(), (int)b.size()), r.sum) << r.bytes;
    }
}

TEST_F(FreedTest, AngleForms)
{
    // A position is a signed 16-bit count of 14.4 steps per degree, so 0x0E10 is 3600 steps or 250
    // degrees, and 0xFF70 is -144 steps or -10 degrees. The plain form is degrees times 32768 in
    // 24-bit two's complement: 250 gives 0x7D0000. The Radamec form is 0x80000 plus 900 per
    // degree: 524288 + 225000 is 0x0B6EE8.
    const struct {
        uint16_t position;
        float degrees;
        uint32_t plain, radamec;
    } rows[] = {
        {0x0E10, 250.0f, 0x7D0000, 0x0B6EE8},
        {0xFF70, -10.0f, 0xFB0000, 0x07DCD8},
        {0x0000, 0.0f, 0x000000, 0x080000},
        {0x0090, 10.0f, 0x050000, 0x082328},
        {0xF1F0, -250.0f, 0x830000, 0x049118}, // -3600: 0x80000 - 225000
    };
    for (const auto &r : rows) {
        EXPECT_NEAR(freed_position_degrees(r.position), r.degrees, 0.001f) << r.position;
        EXPECT_EQ(freed_plain_angle(r.position), r.plain) << std::hex << r.position;
        uint32_t rad = freed_radamec_angle(r.position);
        // One count of slack is left for rounding in this form, while the plain form has to match
        // exactly.
        EXPECT_NEAR((double)rad, (double)r.radamec, 1.0) << std::hex << r.position;
    }
}

TEST_F(FreedTest, MessageLayouts)
{
    // Pan and tilt take three bytes each from offset 2, bytes 8 to 19 stay zero, and the two lens
    // values follow at 20 and 23, also three bytes each. The checksum in byte 28 covers the 28
    // bytes before it.
    uint8_t plain[FREED_PLAIN_LEN];
    freed_build_plain(plain, 1, 0x0E10, 0xFF70, 0x1234, 0x0123);
    EXPECT_EQ(hex_of(plain, 8), "D1 01 7D 00 00 FB 00 00");
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(plain[i], 0) << i;
    EXPECT_EQ(hex_of(plain + 20, 8), "00 12 34 00 01 23 00 00");
    EXPECT_EQ(plain[28], freed_checksum(plain, 28));

    // Here the lens values follow the angles directly, at 8 and 11, and the zero bytes come after
    // them. The checksum is byte 29, so this message is one byte longer than the plain one.
    uint8_t rad[FREED_RADAMEC_LEN];
    freed_build_radamec(rad, 1, 0x0E10, 0xFF70, 0x1234, 0x0123);
    EXPECT_EQ(hex_of(rad, 14), "A2 01 0B 6E E8 07 DC D8 00 12 34 00 01 23");
    for (int i = 14; i < 29; ++i)
        EXPECT_EQ(rad[i], 0) << i;
    EXPECT_EQ(rad[29], freed_checksum(rad, 29));
}

TEST_F(FreedTest, RingHoldsSevenMessages)
{
    freed_msg_queue_t q{};
    ASSERT_EQ(msg_queue_init(&q), 0);
    // A queue that has been set up already is refused and stays usable, as the pushes below show.
    EXPECT_EQ(msg_queue_init(&q), -1);
    uint8_t out[FREED_MSG_SLOT];
    EXPECT_EQ(msg_queue_pop(&q, out), 3);
    for (uint8_t i = 0; i < 7; ++i) {
        uint8_t m[4] = {0xD0, i, 0x01, 0};
        EXPECT_EQ(msg_queue_push(&q, m, 4), 0) << (int)i;
    }
    uint8_t eighth[4] = {0xD0, 7, 1, 0};
    // A full ring answers 2 and drops the new message. The pops below still return 0 to 6 in
    // order, so nothing older was overwritten.
    EXPECT_EQ(msg_queue_push(&q, eighth, 4), 2);
    uint8_t big[64];
    memset(big, 0xAB, sizeof big);
    for (uint8_t i = 0; i < 7; ++i) {
        ASSERT_EQ(msg_queue_pop(&q, out), 0);
        EXPECT_EQ(out[1], i);
        // Only four bytes were pushed, so the byte after them has to come out as zero and not as
        // leftovers.
        EXPECT_EQ(out[4], 0);
    }
    EXPECT_EQ(msg_queue_pop(&q, out), 3);
    EXPECT_EQ(msg_queue_push(&q, big, 64), 0); // cut to the slot
    ASSERT_EQ(msg_queue_pop(&q, out), 0);
    EXPECT_EQ(out[31], 0xAB);
    // The buffer made by msg_queue_init belongs to the caller, so the test releases it.
    free(q.buffer);
}

TEST_F(FreedTest, PlainStreamStartsAndSendsEachReport)
{
    EXPECT_EQ(control("D0 01 01 6E"), 0);
    EXPECT_EQ(freed_get_state().plain_on, 1);
    // 1E is 30, the frame rate from SetUp. Reading the MCU text also empties it, so the later
    // check sees only the stop message, which has 00 in that place.
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 78 01 1E FF");
    EXPECT_NE(freed_log().find("D0-01 Start stream mode fps 30"), std::string::npos);
    EXPECT_NE(freed_log().find("]>> enter D_N_handle"), std::string::npos);
    EXPECT_NE(freed_log().find("[data:"), std::string::npos);

    send_ptz_position_from_freed(); // the stored report is stale until a new one arrives
    EXPECT_TRUE(peer_got(50).empty());
    report(0x0E10, 0x0000);
    std::vector<std::string> got = peer_got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 26), "D1 01 7D 00 00 00 00 00 00");
    bytes_t msg = hex(got[0]);
    ASSERT_EQ(msg.size(), 29u);
    EXPECT_EQ(msg[28], freed_checksum(msg.data(), 28));
    EXPECT_EQ(msg[23], 0);
    EXPECT_EQ(msg[24], 0x01); // focus 0x0123
    EXPECT_EQ(msg[25], 0x23);
    // A second report gives a second message without a new command, unlike the one-shot requests.
    report(0xFF70, 0x0000);
    EXPECT_EQ(peer_got().size(), 1u);

    EXPECT_EQ(control("D0 01 00 6F"), 0);
    EXPECT_EQ(freed_get_state().plain_on, 0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 78 01 00 FF");
    report(0x0E10, 0x0000);
    EXPECT_TRUE(peer_got(50).empty());
}

TEST_F(FreedTest, BadChecksumIsIgnored)
{
    // The right checksum is 6E. The message is logged and refused before it changes the state or
    // reaches the MCU.
    EXPECT_EQ(control("D0 01 01 6F"), -1);
    EXPECT_NE(freed_log().find("command error!"), std::string::npos);
    EXPECT_EQ(freed_get_state().plain_on, 0);
    EXPECT_EQ(lines.mcu_text(), "");
    // The sum for B0 01 01 would be 8E, yet the result is 0 and not -1, so the family is looked at
    // before the checksum.
    EXPECT_EQ(control("B0 01 01 00"), 0); // another family: nothing
    EXPECT_EQ(control("D0 01 07 68"), 0); // an unlisted command: nothing
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(FreedTest, CameraIdRequestIsAnsweredAtTheDataPort)
{
    // FF addresses any camera, and the answer carries this camera's number 01. It arrives at
    // udp.client although the peer sent from port 40000, because the port is replaced by the data
    // port.
    EXPECT_EQ(control("A4 FF 02 9B"), 0);
    EXPECT_EQ(peer_got(), std::vector<std::string>{"A4 01 02 99"});
    EXPECT_EQ(control("A4 01 02 99"), -1); // not a request for any camera
    EXPECT_TRUE(peer_got(50).empty());
}

TEST_F(FreedTest, RadamecStreamAndOneShots)
{
    EXPECT_EQ(control("A4 01 01 9A"), 0);
    freed_state_t st = freed_get_state();
    EXPECT_EQ(st.radamec_on, 1);
    EXPECT_EQ(st.plain_on, 0);
    report(0x0E10, 0xFF70);
    std::vector<std::string> got = peer_got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 23), "A2 01 0B 6E E8 07 DC D8");
    EXPECT_EQ(hex(got[0]).size(), 30u);
    EXPECT_EQ(control("A4 01 00 9B"), 0);
    // Discards the MCU text of the stream start and stop, so that the next check sees only what
    // the one-shot request causes.
    lines.mcu_text();

    // One plain message on request, then the reports stop again.
    EXPECT_EQ(control("D0 01 D1 9E"), 0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 78 01 1E FF");
    report(0x0090, 0x0000);
    got = peer_got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 8), "D1 01 05");
    // The service turned the position reports off by itself once the requested message was out, so
    // the next report sends nothing.
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 78 01 00 FF");
    report(0x0090, 0x0000);
    EXPECT_TRUE(peer_got(50).empty());

    EXPECT_EQ(control("A4 01 FF 9C"), 0);
    report(0x0090, 0x0000);
    got = peer_got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 2), "A2");
}

TEST_F(FreedTest, OutputGoesToTheDestinationOnEveryReport)
{
    udp_pair_t dest;
    g_media_config.gConfig_freedoutput_en = 1;
    g_media_config.gConfig_freeddest_ip = "127.0.0.1";
    // The output shares the data port setting with the peer's answers. Pointing it at dest leaves
    // udp.client without traffic, which the empty peer_got() below confirms.
    g_media_config.gConfig_freeddataport = ntohs(dest.client_addr.sin_port);
    report(0x0E10, 0x0000);
    report(0x0E10, 0x0000);
    std::vector<bytes_t> got = receive_all(dest.client, 100);
    ASSERT_EQ(got.size(), 2u);
    for (const auto &m : got) {
        ASSERT_EQ(m.size(), 29u);
        EXPECT_EQ(m[0], 0xD1);
    }
    EXPECT_TRUE(peer_got(50).empty());

    // Stopping a peer's stream leaves the reports of the output on.
    EXPECT_EQ(control("D0 01 00 6F"), 0);
    EXPECT_EQ(lines.mcu_text(), "");
    // Turning the reports off is held back while the output is enabled, since the output depends
    // on them. Once the setting is cleared, the same call does reach the MCU.
    set_ptz_position_report(0);
    EXPECT_EQ(lines.mcu_text(), "");
    g_media_config.gConfig_freedoutput_en = 0;
    set_ptz_position_report(0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 78 01 00 FF");
}

TEST_F(FreedTest, FreezeFollowsThePicture)
{
    // The image service keeps the freeze in simulation; neither touches the position reports.
    EXPECT_EQ(control("D0 01 03 6C"), 0);
    EXPECT_EQ(freed_get_state().frozen, 1);
    EXPECT_EQ(control("D0 01 02 6D"), 0);
    EXPECT_EQ(freed_get_state().frozen, 0);
    EXPECT_EQ(lines.mcu_text(), "");
}

} // namespace
