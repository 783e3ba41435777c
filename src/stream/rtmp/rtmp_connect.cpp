// The TCP connection of a link, bounded in time. librtmp's own connect blocks until the
// kernel gives up on a server that does not answer (some two minutes of SYN retries), which
// would hold the other link's attempt and the link's back-off; here the socket is connected
// without blocking, given up after the timeout, and handed to librtmp for the TLS and RTMP
// handshakes (RTMP_Connect1), set up as librtmp sets up its own.
#include "stream/rtmp/rtmp_internal.h"

#include "krv_log.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#define LOG_TAG LOG_TAG_RTMP

namespace
{

// A connected blocking socket to `ai`, or -1 (errno set) when it fails or the deadline passes.
int connect_until(const addrinfo *ai, std::chrono::steady_clock::time_point deadline)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return -1;
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    while (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, (int)left.count());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = n == 0 ? ETIMEDOUT : errno;
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        errno = err;
        break;
    }
    if (rc < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int rtmp_connect_bounded(RTMP *r, int timeout_ms)
{
    if (!r || !r->Link.hostname.av_val || r->Link.hostname.av_len <= 0)
        return 0;
    std::string host(r->Link.hostname.av_val, (size_t)r->Link.hostname.av_len);
    char port[8];
    snprintf(port, sizeof port, "%u", r->Link.port ? (unsigned)r->Link.port : 1935u);
    addrinfo hints{};
    hints.ai_family = AF_INET; // as librtmp's own connect
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    int gai = getaddrinfo(host.c_str(), port, &hints, &res);
    if (gai != 0) {
        if (!rtmp_attempt_quiet())
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp: cannot resolve the server: %s\n", gai_strerror(gai));
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int fd = -1, err = 0;
    for (const addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = connect_until(ai, deadline);
        err = errno;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        if (!rtmp_attempt_quiet())
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp: cannot connect to the server: %s\n", strerror(err));
        return 0;
    }
    // What librtmp's connect sets: reads wait the link's timeout, small writes go out at once.
    timeval tv{r->Link.timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    r->m_sb.sb_socket = fd;
    r->m_sb.sb_timedout = 0;
    r->m_pausing = 0;
    r->m_fDuration = 0.0;
    r->m_bSendCounter = 1;
    return RTMP_Connect1(r, nullptr);
}
