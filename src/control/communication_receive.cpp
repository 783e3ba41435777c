// The command receive thread: opens the command sockets and the USB-side line, waits on all
// of them at once and cuts what arrives into frames of the command queues. UDP and
// VISCA-over-IP datagrams are one frame each; TCP is reassembled per client
// (communication_tcp.cpp), the serial lines byte by byte (communication_uart.cpp).
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "control/net_command.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "control/serial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#define LOG_TAG "RECV"

#define VISCA_LOOPBACK_PORT 1259
#define AF_EVENT_PORT 7000
#define VISCA_OVER_IP_LISTEN_PORT 52381
#define TRACK_CMD_PORT 21259
#define RECEIVE_MAX 256
// Datagrams read from one ready socket in one pass: a flood is read as fast as it comes, so
// that a controller's datagram never waits behind a backlog in the socket.
#define RECEIVE_BURST 64

namespace {

// Frames the tracking filter refuses but the network side still lets through: focus mode
// and focus drive (address byte not compared).
bool focus_frame_allowed_while_tracking(const uint8_t *frame, int length)
{
    if (length != 6 || frame[1] != 0x01 || frame[2] != 0x04 || frame[5] != 0xFF)
        return false;
    if (frame[3] == 0x38) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "focus model\n");
        return true;
    }
    if (frame[3] == 0x08) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "focus fuc\n");
        return true;
    }
    return false;
}

bool is_visca_unicast(uint8_t first)
{
    return first >= 0x81 && first <= 0x87;
}

bool tracking_active(void)
{
    int state = get_track_on_flag();
    return state == 1 || state == 2;
}

int open_udp_socket(uint32_t bind_addr, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failed create socket\n");
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(bind_addr);
    if (bind(fd, (const sockaddr *)&a, sizeof a) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failed listen: port %d: %s\n", port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

struct receive_channels_t {
    int udp = 0, af = 0, listener = 0, usb = 0, udp2 = 0, visca_over_ip = 0, track = 0;
};

// Opens the channels in their order; false (after the log line) ends the thread.
bool open_channels(receive_channels_t &ch)
{
    if ((ch.udp = new_udp_command_socket(VISCA_LOOPBACK_PORT)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_udp_socket fail\n");
        return false;
    }
    set_udp_command_socket(ch.udp);
    if ((ch.af = new_udp_af_socket(AF_EVENT_PORT)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_udp_socket fail\n");
        return false;
    }
    if ((ch.listener = new_tcp_socket_listen()) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_tcp_socket fail\n");
        return false;
    }
    if ((ch.usb = uartinit("/dev/ttyS3", 2)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "usb_uartdev fail\n");
        return false;
    }
    set_usb_uart_fd(ch.usb);
    if (get_udp_port() != VISCA_LOOPBACK_PORT && (ch.udp2 = new_udp_command_socket(get_udp_port())) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_udp_socket fail\n");
        return false;
    }
    ch.visca_over_ip = new_udp_command_socket(VISCA_OVER_IP_LISTEN_PORT);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "over_ip\n");
    int flag = open(krv_cpath("/dev/udp_done_flag"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (flag >= 0)
        close(flag);
    if (ch.visca_over_ip < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_udp_socket fail\n");
        return false;
    }
    if ((ch.track = new_udp_command_socket(TRACK_CMD_PORT)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "new_udp_command_socket fail\n");
        return false;
    }
    return true;
}

void accept_client(int listener)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listener, (sockaddr *)&peer, &len, SOCK_CLOEXEC);
    if (fd <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "select fail!\n");
        return;
    }
    krv_log_peer_scope log_peer((const sockaddr *)&peer);
    if (tcp_client_add(fd) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "TCP RX NUMBER FULL\n");
}

// One pass: wait up to 3 s on every channel, then serve the ready ones in their fixed order.
// Until when the USB-side line is left out of the wait (monotonic_us()): a line whose far end
// hung up (the USB host gone, a closed terminal) is reported ready at once with nothing to
// read, and would otherwise wake this thread on every pass. Meanwhile it is opened anew every
// second, so a peer that comes back is heard again.
long long g_usb_rest_until_us = 0;
long long g_usb_next_reopen_us = 0;
const long long USB_REST_US = 100 * 1000;
const long long USB_REOPEN_US = 1000 * 1000;

void usb_line_retry(int fd, long long now)
{
    if (g_usb_rest_until_us == 0 || now < g_usb_next_reopen_us)
        return;
    g_usb_next_reopen_us = now + USB_REOPEN_US;
    if (!serial_line_reopen("/dev/ttyS3", fd))
        return;
    g_usb_rest_until_us = 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb line open again\n");
}

void receive_pass(const receive_channels_t &ch)
{
    const long long now = monotonic_us();
    tcp_clients_close_idle(now);
    usb_line_retry(ch.usb, now);
    const bool usb_resting = now < g_usb_rest_until_us;
    const int fixed[] = {ch.udp, ch.af, usb_resting ? -1 : ch.usb, ch.udp2, ch.visca_over_ip, ch.track};
    std::vector<pollfd> set;
    for (int fd : fixed)
        set.push_back({fd > 0 ? fd : -1, POLLIN, 0});
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s) {
        int fd = tcp_client_fd(s);
        set.push_back({fd > 0 ? fd : -1, POLLIN, 0});
    }
    set.push_back({ch.listener, POLLIN, 0});
    set.push_back({command_receive_wake_fd(), POLLIN, 0});
    const int wait_ms = usb_resting ? (int)((g_usb_rest_until_us - now + 999) / 1000) : 3000;
    if (poll(set.data(), set.size(), wait_ms) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "select fail!\n");
        return;
    }
    if (command_receive_stopping())
        return;
    set.pop_back();
    auto ready = [&](size_t i) { return set[i].fd > 0 && (set[i].revents & (POLLIN | POLLERR | POLLHUP)); };
    int (*const readers[])(int) = {rx_from_udp, rx_from_af, rx_from_usb_uart, rx_from_udp,
                                   rx_from_visca_over_ip_udp, rx_from_person_track_udp};
    for (size_t i = 0; i < sizeof readers / sizeof readers[0]; ++i) {
        if (!ready(i))
            continue;
        if (readers[i] == rx_from_udp || readers[i] == rx_from_visca_over_ip_udp) {
            for (int k = 0; k < RECEIVE_BURST && readers[i](set[i].fd) >= 0; ++k) {
            }
            continue;
        }
        if (readers[i] == rx_from_af) {
            // The autofocus program answers every lens command of every client: what its
            // events make us log is bounded as a remote peer's lines are.
            krv_log_peer_scope cause(krv_log_cause{"the autofocus program"});
            rx_from_af(set[i].fd);
            continue;
        }
        // The USB-side line said ready but gave nothing to read: it has hung up.
        if (readers[i](set[i].fd) < 0 && set[i].fd == ch.usb) {
            if (g_usb_rest_until_us == 0) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "usb line hung up\n");
                g_usb_next_reopen_us = monotonic_us() + USB_REST_US;
            }
            g_usb_rest_until_us = monotonic_us() + USB_REST_US;
        }
    }
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s) {
        size_t i = 6 + (size_t)s;
        // The slot may have been closed and given again since the set was built.
        if (ready(i) && tcp_client_fd(s) == set[i].fd)
            rx_from_tcp(set[i].fd, s);
    }
    if (ready(set.size() - 1))
        accept_client(ch.listener);
}

} // namespace

int new_udp_command_socket(int port)
{
    return open_udp_socket(port == TRACK_CMD_PORT ? INADDR_LOOPBACK : INADDR_ANY, port);
}

int new_udp_af_socket(int port)
{
    return open_udp_socket(INADDR_LOOPBACK, port);
}

int new_tcp_socket_listen(void)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failed create socket\n");
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)get_tcp_ptzport());
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // A listener that could not bind its port would listen on a random one: that is no
    // command channel at all.
    if (bind(fd, (const sockaddr *)&a, sizeof a) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failed bind: port %d: %s\n", get_tcp_ptzport(), strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 8) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failed listen\n");
        close(fd);
        return -1;
    }
    return fd;
}

int receive_blocked_by_lens(bool needs_lens_ready)
{
    if (get_lens_calibration_flag())
        return 1;
    return needs_lens_ready && get_lens_init_flag() != 1 ? 1 : 0;
}

void receive_reply(int code, int channel, int fd, const struct sockaddr_in *addr, const uint8_t *frame,
                   int length, uint32_t tcp_generation)
{
    net_reply_content_t content{};
    content.fd = fd;
    content.channel = channel;
    if (addr)
        content.addr = *addr;
    const uint8_t *visca = frame;
    if (channel == NET_CHANNEL_VISCA_OVER_IP && length >= VISCA_OVER_IP_HEADER_LEN) {
        memcpy(content.visca_over_ip_seq, frame + 4, 4);
        visca = length > VISCA_OVER_IP_HEADER_LEN ? frame + VISCA_OVER_IP_HEADER_LEN : nullptr;
    }
    content.address = visca ? visca[0] - 0x80 : 0;
    content.tcp_generation = tcp_generation;
    net_reply_message(code, &content);
}

// One datagram of a command socket and its sender: its length (0 for none), RECEIVE_NOTHING
// when none is waiting, or -1 after "Receive error". A datagram longer than the buffer is no frame of ours: cut to the buffer
// it would be a different command, so it is dropped whole (0).
static ssize_t receive_datagram(int fd, uint8_t *frame, size_t size, sockaddr_in *from)
{
    socklen_t flen = sizeof *from;
    ssize_t n = recvfrom(fd, frame, size, MSG_DONTWAIT | MSG_TRUNC, (sockaddr *)from, &flen);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return RECEIVE_NOTHING; // the socket is drained
    if (n < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Receive error\n");
        return n;
    }
    if ((size_t)n > size) {
        krv_log_peer_scope log_peer((const sockaddr *)from);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "datagram of %zd bytes longer than %zu, dropped\n", n, size);
        return 0;
    }
    return n;
}

int rx_from_udp(int fd)
{
    uint8_t frame[RECEIVE_MAX];
    sockaddr_in from{};
    ssize_t n = receive_datagram(fd, frame, sizeof frame, &from);
    if (n < 0)
        return (int)n;
    krv_log_peer_scope log_peer((const sockaddr *)&from); // what the sender makes us log
    if (n == 0 || receive_blocked_by_lens(true))
        return 0;
    int len = (int)n;
    if (!network_frame_accepted(frame, len))
        return 0; // no form the processing thread carries out: it would drop it unanswered
    if (tracking_active() && check_cmd_from_person_track(frame, len, 1)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "person_track is on, ptz cmd not executable\n");
        if (!focus_frame_allowed_while_tracking(frame, len)) {
            if (frame[0] != 0xFF && frame[0] != 0xA0)
                receive_reply(VISCA_REPLY_NOT_EXECUTABLE, NET_CHANNEL_UDP, fd, &from, frame, len, 0);
            return 0;
        }
    }
    if (command_queue_write(communication_queue(CMD_QUEUE_UDP), frame, len, fd, &from, 0) == QUEUE_FULL) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "UDP Buff full\n");
        if (is_visca_unicast(frame[0]))
            receive_reply(VISCA_REPLY_BUFFER_FULL, NET_CHANNEL_UDP, fd, &from, frame, len, 0);
    }
    return 0;
}

int rx_from_visca_over_ip_udp(int fd)
{
    uint8_t frame[RECEIVE_MAX];
    sockaddr_in from{};
    ssize_t n = receive_datagram(fd, frame, sizeof frame, &from);
    if (n < 0)
        return (int)n;
    krv_log_peer_scope log_peer((const sockaddr *)&from);
    if (n == 0 || receive_blocked_by_lens(false))
        return 0;
    int len = (int)n;
    if (!visca_over_ip_frame_accepted(frame, len))
        return 0; // the processing thread would drop it unanswered
    if (tracking_active() && check_cmd_from_person_track(frame, len, 1)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "person_track is on, ptz cmd not executable\n");
        receive_reply(VISCA_REPLY_NOT_EXECUTABLE, NET_CHANNEL_VISCA_OVER_IP, fd, &from, frame, len, 0);
        return 0;
    }
    if (command_queue_write(communication_queue(CMD_QUEUE_VISCA_OVER_IP), frame, len, fd, &from, 0) == QUEUE_FULL) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "UDP Buff full\n");
        if (len > VISCA_OVER_IP_HEADER_LEN && is_visca_unicast(frame[VISCA_OVER_IP_HEADER_LEN]))
            receive_reply(VISCA_REPLY_BUFFER_FULL, NET_CHANNEL_VISCA_OVER_IP, fd, &from, frame, len, 0);
    }
    return 0;
}

void *command_receive_main(void *)
{
    set_thread_name("command_receive_main");
    static receive_channels_t channels;
    if (!open_channels(channels))
        return (void *)-1;
    while (!command_receive_stopping())
        receive_pass(channels);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "command receive thread stops\n");
    return nullptr;
}
