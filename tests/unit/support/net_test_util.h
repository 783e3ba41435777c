// Helpers of the command-system tests: frames written as hex text, a UDP pair on loopback
// standing for a command socket and its client, and a TCP client registered in a slot.
#pragma once
#include "control/net_reply.h"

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

// The microcontroller's and the USB side's lines as non-blocking pipes, set as the camera's
// line descriptors for the object's life; what the camera writes is read back as hex text.
struct serial_lines_t {
    int mcu[2] = {-1, -1};
    int usb[2] = {-1, -1};
    serial_lines_t();
    ~serial_lines_t();
    serial_lines_t(const serial_lines_t &) = delete;
    serial_lines_t &operator=(const serial_lines_t &) = delete;
    std::string mcu_text(); // everything written to the microcontroller since the last call
    std::string usb_text();
};

// Writes the 16-byte lens block (now zoom, now focus, max zoom, max focus, min zoom, ...).
void write_lens_block(const std::string &root_dir, uint16_t now_zoom, uint16_t now_focus, uint16_t max_zoom,
                      uint16_t min_zoom = 0);
