// Helpers of the command-system tests: frames written as hex text, a UDP pair on loopback
// standing for a command socket and its client, and a TCP client registered in a slot.
#pragma once
#include "net_reply.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

using bytes_t = std::vector<uint8_t>;

// "81 09 04 47 FF" -> the bytes.
bytes_t hex(const std::string &text);
std::string to_hex(const bytes_t &b);

// A camera-side UDP socket and a client socket, both on 127.0.0.1.
struct udp_pair_t {
    int camera = -1;
    int client = -1;
    sockaddr_in camera_addr{};
    sockaddr_in client_addr{};
    udp_pair_t();
    ~udp_pair_t();
    udp_pair_t(const udp_pair_t &) = delete;
    udp_pair_t &operator=(const udp_pair_t &) = delete;
    void send_to_camera(const bytes_t &b) const;
    // A reply context of channel UDP whose answers go to the client.
    net_reply_content_t content(int address = 1, int socket_num = 1) const;
};

// Datagrams (or stream bytes, as one entry per read) waiting on fd; waits up to wait_ms for
// the first one and a few milliseconds for each further one.
std::vector<bytes_t> receive_all(int fd, int wait_ms = 200);
// All bytes of a stream socket that arrive within wait_ms, concatenated.
bytes_t receive_stream(int fd, int wait_ms = 200);
