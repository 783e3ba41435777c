/*
 * Plays the autofocus program's side of the link over loopback UDP and builds the records that
 * tests compare or feed in. Constructing af_peer_t points the link's command port at a socket of
 * its own, so what the link sends waits there until messages() collects it as hex. In the other
 * direction, event() sends a datagram through a second socket pair and has rx_from_af read it at
 * once. The expected messages use the same hex form, so both sides compare as strings.
 */
#include "af_test_util.h"

#include "ptz/af_link.h"
#include "control/communication_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

static int bound_loopback_udp(sockaddr_in *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof *addr;
    getsockname(fd, (sockaddr *)addr, &len);
    return fd;
}

af_peer_t::af_peer_t()
{
    sockaddr_in a{};
    commands = bound_loopback_udp(&a);
    // The kernel chooses the port during bind, so it can be handed to the link only now; a is
    // reused for the events address next.
    af_link_set_command_port(ntohs(a.sin_port));
    events = bound_loopback_udp(&a);
    sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    connect(sender, (sockaddr *)&a, sizeof a);
}

af_peer_t::~af_peer_t()
{
    // The port setting outlives this object, so it goes back to the default before the socket
    // closes.
    af_link_set_command_port(AF_COMMAND_PORT);
    close(commands);
    close(events);
    close(sender);
}

std::vector<std::string> af_peer_t::messages(int wait_ms)
{
    std::vector<std::string> out;
    for (const bytes_t &b : receive_all(commands, wait_ms))
        out.push_back(to_hex(b));
    return out;
}

int af_peer_t::event(const bytes_t &datagram)
{
    send(sender, datagram.data(), datagram.size(), 0);
    return rx_from_af(events);
}

std::string w0(const lens_cmd_t &c)
{
    lens_command_t r{};
    r.mode = (uint8_t)c.mode;
    r.focus_speed = (uint8_t)c.focus_speed;
    r.zoom_speed = (uint8_t)c.zoom_speed;
    r.focus_dir = (uint8_t)c.focus_dir;
    r.zoom_dir = (uint8_t)c.zoom_dir;
    r.zoom_target = (uint16_t)c.zoom_target;
    r.focus_target = (uint16_t)c.focus_target;
    r.autofocus_en = (uint8_t)c.autofocus_en;
    r.af_sensitivity = (uint8_t)c.af_sensitivity;
    r.af_region = (uint8_t)c.af_region;
    // Two header bytes, 'w' and 0, come before the raw record.
    bytes_t b(2 + sizeof r);
    b[0] = 'w';
    memcpy(b.data() + 2, &r, sizeof r);
    return to_hex(b);
}

bytes_t af_status(int lens_move)
{
    bytes_t b = {'r', 0};
    b.resize(20);
    // Offset 12 counts from the end of the two-byte header, so the value lands in byte 14 of 20.
    b[2 + 12] = (uint8_t)lens_move;
    return b;
}

void write_lens_file(const std::string &path, const uint16_t fields[8])
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Eight fields of two bytes make 16; the file is opened without truncation, so an existing
    // mapping keeps its pages.
    if (pwrite(fd, fields, 16, 0) != 16)
        perror("write lens file");
    close(fd);
}

