/*
 * Gives network and serial tests real descriptors to talk through, and hex text to compare the
 * traffic with. A udp_pair_t joins a camera and a client socket over loopback, and serial_lines_t
 * puts pipes in place of the two serial lines for as long as it lives. Whatever the code under
 * test writes is then gathered from the other end without blocking for long.
 */
#include "net_test_util.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

// Reads tokens parted by white space, so "81 01 FF" gives three bytes; a token that does not start
// as a hex number makes stoul throw.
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
    // Two digits, a space and the terminating zero fill the four bytes exactly; the last space is
    // removed after the loop.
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
    // The port stays 0, so the kernel picks a free one and getsockname reports it; parallel tests
    // do not collide.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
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

// Describes a request as if it had come from the client, so a reply sent through camera to addr
// arrives at the client socket.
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
    // The first message may take wait_ms, each later one 20 ms after the one before; a quiet gap
    // ends the collection.
    for (int wait = wait_ms;; wait = 20) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            break;
        uint8_t buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // An empty datagram or a closed stream also gives 0 and ends the loop.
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

#include "control/communication_internal.h"

#include <fcntl.h>

#include <fstream>

serial_lines_t::serial_lines_t()
{
    // The pipes are non-blocking so that drain can stop at an empty one instead of hanging.
    if (pipe2(mcu, O_NONBLOCK | O_CLOEXEC) == 0 && pipe2(usb, O_NONBLOCK | O_CLOEXEC) == 0) {
        set_stm32_fd(mcu[1]);
        set_usb_uart_fd(usb[1]);
    }
}

serial_lines_t::~serial_lines_t()
{
    // The write ends are withdrawn before they close, since a closed descriptor number may soon
    // belong to another file.
    set_stm32_fd(0);
    set_usb_uart_fd(0);
    for (int fd : {mcu[0], mcu[1], usb[0], usb[1]})
        if (fd >= 0)
            close(fd);
}

static std::string drain(int fd)
{
    bytes_t all;
    uint8_t buf[256];
    // An empty pipe makes read return -1, which ends the loop; what was read is consumed, so the
    // next call shows only newer bytes.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        all.insert(all.end(), buf, buf + n);
    return to_hex(all);
}

std::string serial_lines_t::mcu_text() { return drain(mcu[0]); }
std::string serial_lines_t::usb_text() { return drain(usb[0]); }

void write_lens_block(const std::string &root_dir, uint16_t now_zoom, uint16_t now_focus, uint16_t max_zoom,
                      uint16_t min_zoom)
{
    // The maximum zoom fills both the third and the last field, and the fourth is fixed at 0x1000.
    const uint16_t block[8] = {now_zoom, now_focus, max_zoom, 0x1000, min_zoom, 0, 0, max_zoom};
    std::ofstream(root_dir + "/dev/sm_af_zoom_focus_value", std::ios::binary)
        .write(reinterpret_cast<const char *>(block), sizeof block);
}
