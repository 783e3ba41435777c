// Network replies: reply codes to VISCA frames, the shared inquiry-answer builders and the
// send on the command's channel.
#include "control/net_reply.h"

#include "control/communication_internal.h"
#include "krv_log.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#define LOG_TAG "NET"

namespace {

// Only the send_by_net overload without a reply context reads this copy; answers sent through a
// context carry the sequence stored in that context.
uint8_t g_visca_over_ip_seq[4];

// A row's position in kReplyCodes is its reply code, so rows must stay in the order of
// visca_reply_code; inserting one in the middle would shift every later code.
struct reply_code_row {
    uint8_t frame[4];
    int length;
    int second; // 1: the completion follows the acknowledge (code 3)
    bool socket_nibble; // y goes into the low nibble of byte 1
    const char *log;
};

// Frames per code; y (the socket number) is or-ed into byte 1 where marked.
const reply_code_row kReplyCodes[] = {
    /* 0 */ {{0}, 0, 0, false, nullptr},
    /* 1 */ {{0x90, 0x40, 0xFF}, 3, 0, true, "Preset Start"},
    /* 2 */ {{0x90, 0x50, 0xFF}, 3, 0, true, "Preset Finish"},
    /* 3 */ {{0x90, 0x40, 0xFF}, 3, 1, true, nullptr},
    /* 4 */ {{0x90, 0x60, 0x02, 0xFF}, 4, 0, false, nullptr},
    /* 5 */ {{0x90, 0x60, 0x41, 0xFF}, 4, 0, true, "Can not exec"},
    /* 6 */ {{0x90, 0x60, 0x03, 0xFF}, 4, 0, false, "Buffer full"},
    /* 7 */ {{0x90, 0x40, 0xFF}, 3, 0, false, "Init Start"},
    /* 8 */ {{0x90, 0x50, 0xFF}, 3, 0, false, "Init Complete"},
    /* 9 */ {{0x90, 0x38, 0xFF}, 3, 0, false, "Connect Ok"},
    /* 10 */ {{0x90, 0x40, 0xFF}, 3, 0, true, nullptr},
    /* 11 */ {{0x90, 0x50, 0xFF}, 3, 0, true, nullptr},
};

// Address 1 gives 0x90, the value the fixed frames carry; the cast drops any carry, so address 8
// gives 0x00.
uint8_t first_byte(const net_reply_content_t *content)
{
    return (uint8_t)(0x80 + 16 * content->address);
}

// Four nibbles of a 16-bit value, highest first, one per byte.
void put_nibbles(uint8_t *out, uint16_t value)
{
    // 0x1234 becomes 01 02 03 04. Each output byte stays at or below 0x0F, so a position value can
    // never look like the 0xFF that ends a frame.
    out[0] = (value >> 12) & 0x0F;
    out[1] = (value >> 8) & 0x0F;
    out[2] = (value >> 4) & 0x0F;
    out[3] = value & 0x0F;
}

// MSG_DONTWAIT keeps a full socket buffer from blocking the calling thread: the datagram is then
// given up and the error logged, with no retry.
void udp_send(int fd, const void *data, int length, const struct sockaddr_in *to)
{
    if (!to || sendto(fd, data, (size_t)length, MSG_DONTWAIT, (const sockaddr *)to, sizeof *to) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Sendto Error: %s\n", strerror(errno));
}

// To port 52381 of the sender, whatever port the command came from.
void visca_over_ip_send(int fd, const void *data, int length, const struct sockaddr_in *from)
{
    if (!from) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Sendto Error: no peer\n");
        return;
    }
    // The port is changed in a copy, so the caller's address keeps the port the command really
    // came from.
    sockaddr_in to = *from;
    to.sin_port = htons(VISCA_OVER_IP_PORT);
    udp_send(fd, data, length, &to);
}

void visca_over_ip_wrapped(int fd, const uint8_t seq[4], const void *data, int length,
                           const struct sockaddr_in *from)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    // 64 bytes hold the 8-byte header plus the largest accepted payload of 56; raising
    // VISCA_OVER_IP_MAX_PAYLOAD means enlarging this buffer too.
    uint8_t out[64];
    int total = visca_over_ip_pack(out, seq, data, length);
    if (total < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "reply of %d bytes too long for visca over ip, dropped\n", length);
        return;
    }
    visca_over_ip_send(fd, out, total, from);
}

} // namespace

int visca_over_ip_pack(uint8_t *out, const uint8_t seq[4], const void *payload, int length)
{
    // Checked before the first write, so a rejected payload leaves out untouched.
    if (length < 0 || length > VISCA_OVER_IP_MAX_PAYLOAD)
        return -1;
    out[0] = 0x01;
    out[1] = 0x11;
    // The length is big-endian and counts the payload alone: a 3-byte reply gives 00 03 here and a
    // return value of 11.
    out[2] = (uint8_t)(length >> 8);
    out[3] = (uint8_t)length;
    // The sequence is copied as four raw bytes with no byte-order conversion, so the sender gets
    // back exactly what it sent.
    memcpy(out + 4, seq, 4);
    memcpy(out + VISCA_OVER_IP_HEADER_LEN, payload, (size_t)length);
    return length + VISCA_OVER_IP_HEADER_LEN;
}

// The copy takes no lock, so it relies on setter and getter running on the same thread.
void set_visca_over_ip_seq(const uint8_t seq[4])
{
    memcpy(g_visca_over_ip_seq, seq, 4);
}

void get_visca_over_ip_seq(uint8_t seq[4])
{
    memcpy(seq, g_visca_over_ip_seq, 4);
}

void send_by_net(int channel, int fd, const void *data, int length, const struct sockaddr_in *addr)
{
    switch (channel) {
    case NET_CHANNEL_UDP:
        udp_send(fd, data, length, addr);
        break;
    case NET_CHANNEL_TCP:
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process; with it the send merely fails and is logged.
        if (send(fd, data, (size_t)length, MSG_NOSIGNAL) < 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "Send Error: %s\n", strerror(errno));
        break;
    case NET_CHANNEL_VISCA_OVER_IP:
        visca_over_ip_wrapped(fd, g_visca_over_ip_seq, data, length, addr);
        break;
    case NET_CHANNEL_VISCA_OVER_IP_RAW:
        visca_over_ip_send(fd, data, length, addr);
        break;
    default:
        break;
    }
}

// Handles the two channels where a late answer could go wrong, TCP and wrapped VISCA over IP, and
// leaves the others to the overload above. A null context is dropped here, which the builders
// without their own null test depend on.
void send_by_net(const net_reply_content_t *content, const void *data, int length)
{
    if (!content)
        return;
    switch (content->channel) {
    case NET_CHANNEL_TCP:
        // Descriptor numbers are reused after a close, so the descriptor alone could name a newer
        // client; the generation tells the two apart.
        if (tcp_client_send(content->fd, content->tcp_generation, data, length) < 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "Send Error\n");
        break;
    case NET_CHANNEL_VISCA_OVER_IP:
        // By the time a completion is sent, the global sequence may belong to a later command, so
        // the context's own copy is used.
        visca_over_ip_wrapped(content->fd, content->visca_over_ip_seq, data, length, &content->addr);
        break;
    default:
        send_by_net(content->channel, content->fd, data, length, &content->addr);
        break;
    }
}

void net_reply_message(int code, const net_reply_content_t *content)
{
    // Code 0 is refused here; its empty row only keeps the table index equal to the code.
    if (!content || code <= 0 || code >= (int)(sizeof kReplyCodes / sizeof kReplyCodes[0]))
        return;
    const reply_code_row &row = kReplyCodes[code];
    uint8_t y = (uint8_t)(content->socket_num & 0x0F);
    uint8_t frame[4];
    // The table is constant, so the socket number is merged into a local copy: code 1 with socket
    // 2 turns 0x40 into 0x42.
    memcpy(frame, row.frame, sizeof frame);
    if (row.socket_nibble)
        frame[1] |= y;
    // row.length leaves out the zero padding of the three-byte rows.
    send_by_net(content, frame, row.length);
    // Code 3 with socket 1 sends 90 41 FF and then 90 51 FF, as two separate sends in that order.
    if (row.second) {
        const uint8_t completion[3] = {0x90, (uint8_t)(0x50 | y), 0xFF};
        send_by_net(content, completion, sizeof completion);
    }
    if (row.log)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", row.log);
}

void net_ptz_reply(const net_reply_content_t *content)
{
    if (!content)
        return;
    // Address 1 with socket 2 gives 90 52 FF. Unlike the completion rows of the table, the first
    // byte follows the context's address.
    const uint8_t frame[3] = {first_byte(content), (uint8_t)(0x50 | (content->socket_num & 0x0F)), 0xFF};
    send_by_net(content, frame, sizeof frame);
}

void net_lens_pos_reply(const net_reply_content_t *content, uint16_t value)
{
    if (!content)
        return;
    uint8_t frame[7] = {first_byte(content), 0x50, 0, 0, 0, 0, 0xFF};
    // A value of 0x04D2 fills bytes 2 to 5 with 00 04 0D 02.
    put_nibbles(frame + 2, value);
    send_by_net(content, frame, sizeof frame);
}

void net_pt_pos_reply(const net_reply_content_t *content, uint16_t pan, uint16_t tilt)
{
    if (!content)
        return;
    // Pan takes bytes 2 to 5 and tilt bytes 6 to 9; the terminator is set separately because the
    // initialiser leaves the remaining bytes zero.
    uint8_t frame[11] = {first_byte(content), 0x50};
    put_nibbles(frame + 2, pan);
    put_nibbles(frame + 6, tilt);
    frame[10] = 0xFF;
    send_by_net(content, frame, sizeof frame);
}

void net_pt_zoom_reply(const net_reply_content_t *content, uint16_t pan, uint16_t tilt)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "net_pt_zoom_reply\n");
    if (!content)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "content->address:%d\n", content->address);
    // Without lens parameters no frame is sent at all, so the inquiry gets no answer rather than
    // one with a made-up zoom.
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return;
    }
    uint8_t frame[15] = {first_byte(content), 0x50};
    put_nibbles(frame + 2, pan);
    put_nibbles(frame + 6, tilt);
    // The stored zoom point is converted by Transfer_Zoom_U2V first, then cut to 16 bits because
    // the frame has room for four nibbles.
    put_nibbles(frame + 10, (uint16_t)Transfer_Zoom_U2V(lens->now_zoom_point));
    frame[14] = 0xFF;
    send_by_net(content, frame, sizeof frame);
}

void net_track_mode_reply(const net_reply_content_t *content, uint8_t value)
{
    if (!content) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "net_track_mode_reply: content is NULL\n");
        return;
    }
    const uint8_t frame[4] = {0x90, 0x50, value, 0xFF};
    send_by_net(content, frame, sizeof frame);
}

void net_value_reply(const net_reply_content_t *content, uint8_t value)
{
    // The frame does not depend on the context, so a null one is left for send_by_net to drop; the
    // two nibble builders below do the same.
    const uint8_t frame[4] = {0x90, 0x50, value, 0xFF};
    send_by_net(content, frame, sizeof frame);
}

void net_nibble_reply(const net_reply_content_t *content, uint8_t value)
{
    // The shift binds tighter than the mask, so 0xAB is sent as 0A 0B.
    const uint8_t frame[7] = {0x90, 0x50, 0x00, 0x00, (uint8_t)(value >> 4 & 0x0F), (uint8_t)(value & 0x0F), 0xFF};
    send_by_net(content, frame, sizeof frame);
}

void net_low_nibble_reply(const net_reply_content_t *content, uint8_t value)
{
    // The high nibble is discarded: 0x1C is sent as 0C.
    const uint8_t frame[7] = {0x90, 0x50, 0x00, 0x00, 0x00, (uint8_t)(value & 0x0F), 0xFF};
    send_by_net(content, frame, sizeof frame);
}

void net_stream_query_reply(const net_reply_content_t *content, const uint8_t *inquiry, const uint8_t *value,
                            int length)
{
    uint8_t frame[32];
    // The 8 bytes set aside are the leading 0x88, six echoed bytes and the terminator, which
    // leaves room for 24 value bytes; a longer answer is dropped.
    if (length < 0 || length > (int)sizeof frame - 8)
        return;
    frame[0] = 0x88;
    // The inquiry must have at least seven readable bytes, since bytes 1 to 6 are copied without a
    // length check.
    memcpy(frame + 1, inquiry + 1, 6);
    // With length 0 the value pointer is not touched and may be null.
    if (length > 0)
        memcpy(frame + 7, value, (size_t)length);
    frame[7 + length] = 0xFF;
    send_by_net(content, frame, 8 + length);
}

void net_query_to_stm32_reply_preset_speed(const net_reply_content_t *content, uint8_t p, uint8_t q, uint8_t r)
{
    if (!content)
        return;
    // The three values go out as whole bytes instead of nibbles, so a 0xFF among them would read
    // as the end of the frame.
    const uint8_t frame[6] = {0x90, 0x50, p, q, r, 0xFF};
    send_by_net(content, frame, sizeof frame);
}
