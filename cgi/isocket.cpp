/*
 * Each call sends its frame through the replacement transport if one is set, and otherwise through
 * a UDP socket opened and closed for that call alone. The pointer to that transport is the only
 * state kept between calls, so set it before the first send that should use it.
 */
#include "isocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static net_cmd_transport_t g_transport = nullptr;

void set_net_cmd_transport(net_cmd_transport_t transport) { g_transport = transport; }

static sockaddr_in camera_addr()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(CGI_CAMERA_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

int send_net_cmd(char *cmd, int len)
{
    if (g_transport) {
        g_transport(reinterpret_cast<unsigned char *>(cmd), len, nullptr, 0, false);
        return 0;
    }
    // No connection is made, so a successful return does not show that the frame was received.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to = camera_addr();
    if (len > 0)
        sendto(fd, cmd, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return close(fd);
}

int send_net_frame(const unsigned char *cmd, int len)
{
    return send_net_cmd(reinterpret_cast<char *>(const_cast<unsigned char *>(cmd)), len);
}

int send_net_cmd_callback(char *cmd, int len, void *result, callback_t callback)
{
    // Zeroed, so bytes past the received length read as 0 in the callback.
    auto *reply = static_cast<unsigned char *>(calloc(1, 32));
    int n = -1;
    if (g_transport) {
        n = reply ? g_transport(reinterpret_cast<unsigned char *>(cmd), len, reply, 32, true) : -1;
        // A transport that reports 40 is cut to 32, the size of the buffer.
        if (n > 32)
            n = 32;
    } else {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && reply != nullptr) {
            timeval tv{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sockaddr_in to = camera_addr();
            if (len > 0 && sendto(fd, cmd, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&to),
                                  sizeof to) >= 0) {
                ssize_t r = recv(fd, reply, 32, 0);
                n = r >= 0 ? static_cast<int>(r) : -1;
            }
        }
        if (fd >= 0)
            close(fd);
    }
    // Runs on failure too, with n = -1. The reply is freed right afterwards, so the callback must
    // copy what it needs, and reply is null if the allocation failed.
    if (callback)
        callback(n, reply, result);
    free(reply);
    return n;
}
