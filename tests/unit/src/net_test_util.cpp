/*
 * Converts between bytes and hex text and moves datagrams over loopback sockets for the command
 * tests. A udp_pair_t opens both ends, send_to_camera() plays the client, and content() builds the
 * context through which answers travel back to it.
 */
#include "net_test_util.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

bytes_t hex(const std::string &text)
{
    bytes_t out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok)
        out.push_back((uint8_t)std::stoul(tok, nullptr, 16));
    return out;
}

std::string to_hex(const bytes_t &b)
{
    std::string s;
    // Two digits, the space and the terminating zero fill it exactly.
    char buf[4];
    for (uint8_t v : b) {
        snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

static int bound_udp(sockaddr_in *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    // The port was left at 0, so the system picked a free one; getsockname tells which.
    socklen_t len = sizeof *addr;
    getsockname(fd, (sockaddr *)addr, &len);
    return fd;
}

udp_pair_t::udp_pair_t()
{
    camera = bound_udp(&camera_addr);
    client = bound_udp(&client_addr);
}

udp_pair_t::~udp_pair_t()
{
    close(camera);
    close(client);
}

void udp_pair_t::send_to_camera(const bytes_t &b) const
{
    sendto(client, b.data(), b.size(), 0, (const sockaddr *)&camera_addr, sizeof camera_addr);
}

net_reply_content_t udp_pair_t::content(int address, int socket_num) const
{
    net_reply_content_t c{};
    c.fd = camera;
    c.channel = NET_CHANNEL_UDP;
    c.addr = client_addr;
    c.address = address;
    c.socket_num = socket_num;
    return c;
}

std::vector<bytes_t> receive_all(int fd, int wait_ms)
{
    std::vector<bytes_t> out;
    for (int wait = wait_ms;; wait = 20) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            break;
        uint8_t buf[2048];
        // Each datagram beyond 2048 bytes is cut to that size. A result of 0, such as a closed
        // stream, ends the loop.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.emplace_back(buf, buf + n);
    }
    return out;
}

bytes_t receive_stream(int fd, int wait_ms)
{
    bytes_t all;
    for (const bytes_t &b : receive_all(fd, wait_ms))
        all.insert(all.end(), b.begin(), b.end());
    return all;
}
