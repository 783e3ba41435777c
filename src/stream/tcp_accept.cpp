// Accepting connections on a listening TCP socket: the error classes of accept() and the
// retrying accept of the TCP servers.
#include "stream/tcp_accept.h"

#include "krv_log.h"

#include <cerrno>
#include <cstring>
#include <thread>

// Sorts accept() errors into those worth another try and those that end the server; accept_retry
// repeats at once on the former, sleeps when descriptors run out, and returns -1 on the rest.
bool accept_error_transient(int err)
{
    switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

int accept_retry(int listen_sock, sockaddr_storage *peer, const char *tag)
{
    unsigned backoff_ms = 100;
    for (;;) {
        *peer = sockaddr_storage{};
        // accept() overwrites len with the peer address size, so each attempt needs the full size
        // again.
        socklen_t len = sizeof(*peer);
        int c = accept(listen_sock, (sockaddr *)peer, &len);
        if (c >= 0)
            return c;
        int err = errno;
        // Must come before accept_error_transient, which returns false for both codes and would
        // end the server.
        if (err == EMFILE || err == ENFILE) {
            KRV_SYSLOG(LOG_ERR, tag, "accept:%s, retry in %u ms\n", strerror(err), backoff_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
            // Successive waits are 100, 200, 400, 800, then 1000 ms.
            backoff_ms = backoff_ms * 2 > 1000 ? 1000 : backoff_ms * 2;
            continue;
        }
        if (accept_error_transient(err))
            continue;
        KRV_SYSLOG(LOG_ERR, tag, "accept:%s, server ends\n", strerror(err));
        // Logging may have changed errno, so the caller gets the saved value back.
        errno = err;
        return -1;
    }
}
