// Answers to network commands: the reply context of one command, the reply codes of the
// handlers, the frames a code turns into, the shared inquiry-answer builders and the send on
// the command's own channel (UDP, TCP or VISCA over IP).
#pragma once
#include <netinet/in.h>

#include <cstdint>

// A handler's result; net_reply_message turns it into reply frames.
enum visca_reply_code {
    VISCA_REPLY_NONE = 0,           // answered by the handler itself, or nothing to send
    VISCA_REPLY_ACK = 1,            // acknowledge now, completion later
    VISCA_REPLY_COMPLETION = 2,
    VISCA_REPLY_ACK_COMPLETION = 3,
    VISCA_REPLY_SYNTAX_ERROR = 4,
    VISCA_REPLY_NOT_EXECUTABLE = 5,
    VISCA_REPLY_BUFFER_FULL = 6,
    VISCA_REPLY_INIT_START = 7,
    VISCA_REPLY_INIT_COMPLETE = 8,
    VISCA_REPLY_CONNECT_OK = 9,
    VISCA_REPLY_ACK_ONLY = 10,
    VISCA_REPLY_COMPLETION_ONLY = 11,
};

// Channels of a reply context. 0 (an unused context) sends nothing.
enum {
    NET_CHANNEL_UDP = 2,
    NET_CHANNEL_TCP = 3,
    NET_CHANNEL_VISCA_OVER_IP = 4,
    NET_CHANNEL_VISCA_OVER_IP_RAW = 5, // unwrapped, to port 52381 of the sender
};

enum { NET_PROTOCOL_VISCA = 0, NET_PROTOCOL_PELCO_D = 1, NET_PROTOCOL_PELCO_P = 2 };

// What a registered reply context waits for (ptz_return_type).
enum {
    KRV_PTZ_TYPE_NONE = 0,
    KRV_PTZ_TYPE_LENS = 2,   // zoom or focus move: the next lens stop
    KRV_PTZ_TYPE_PT = 5,     // pan-tilt move: the next falling edge of the busy line
    KRV_PTZ_TYPE_PRESET = 6, // preset recall or home: the later of both
};

#define VISCA_OVER_IP_PORT 52381
#define VISCA_OVER_IP_HEADER_LEN 8
#define VISCA_OVER_IP_MAX_PAYLOAD 56 // header and payload are built in 64 bytes

// The reply context of one network command, copied whole into the completion table and into
// the saved requesters of the handlers. The first nine fields are the context proper; the
// last two let an answer given later still reach the right peer.
struct net_reply_content_t {
    int32_t fd;
    int32_t channel;
    int32_t protocol;
    struct sockaddr_in addr; // the sender (all zero for TCP)
    int32_t address;         // VISCA: first byte - 0x80; Pelco: byte 1
    int32_t socket_num;      // 1 or 2 from the queue slot; 0 in replies of the receive thread
    int32_t ptz_return_type;
    int32_t stop_mark;       // first stop mark (lens stopped, for preset entries)
    int32_t pt_stop_mark;    // second stop mark (pan-tilt stopped)
    uint8_t visca_over_ip_seq[4]; // the sequence field of the command, as received
    uint32_t tcp_generation;      // TCP: the client slot's generation when the command came
};

// Sends the frames of a reply code on the content's channel, then logs the code's line.
void net_reply_message(int code, const net_reply_content_t *content);

// Sends an answer on a channel: 2 UDP to the sender, 3 TCP on the descriptor, 4 VISCA over IP
// (header with the sequence of the last command dispatched, to port 52381 of the sender),
// 5 unchanged to port 52381 of the sender; any other channel sends nothing.
void send_by_net(int channel, int fd, const void *data, int length, const struct sockaddr_in *addr);
// The same for a reply context: VISCA-over-IP answers carry the context's own sequence, and a
// TCP answer goes out only while the client that sent the command still holds its slot.
void send_by_net(const net_reply_content_t *content, const void *data, int length);

// Inquiry answers shared by several handlers. z0 = 0x80 + 16 x address (modulo 256).
void net_ptz_reply(const net_reply_content_t *content);                  // z0 5y FF
void net_lens_pos_reply(const net_reply_content_t *content, uint16_t value); // z0 50 0p 0q 0r 0s FF
void net_pt_pos_reply(const net_reply_content_t *content, uint16_t pan, uint16_t tilt);
void net_pt_zoom_reply(const net_reply_content_t *content, uint16_t pan, uint16_t tilt);
void net_track_mode_reply(const net_reply_content_t *content, uint8_t value); // 90 50 vv FF
// Setting inquiries of the image handlers; the first byte is 0x90 whatever the address.
void net_value_reply(const net_reply_content_t *content, uint8_t value);      // 90 50 vv FF
void net_nibble_reply(const net_reply_content_t *content, uint8_t value);     // 90 50 00 00 0p 0q FF
void net_low_nibble_reply(const net_reply_content_t *content, uint8_t value); // 90 50 00 00 00 0q FF
// Stream inquiries 81 19 06 55 AA gg ii FF: 88, the inquiry's bytes 1 to 6, the value bytes, FF.
void net_stream_query_reply(const net_reply_content_t *content, const uint8_t *inquiry, const uint8_t *value,
                            int length);
void net_query_to_stm32_reply_preset_speed(const net_reply_content_t *content, uint8_t p, uint8_t q, uint8_t r);

// Builds header and payload into out (at least 64 bytes): the total length, or -1 when the
// payload does not fit.
int visca_over_ip_pack(uint8_t *out, const uint8_t seq[4], const void *payload, int length);

// The sequence field of the last VISCA-over-IP command dispatched (processing thread only).
void set_visca_over_ip_seq(const uint8_t seq[4]);
void get_visca_over_ip_seq(uint8_t seq[4]);
