/*
 * Sorts the errno of a failed datagram send with one switch: listed values are transient, the rest
 * are not.
 */
#include "krv_peer.h"

#include <cerrno>

bool krv_udp_error_transient(int err)
{
    switch (err) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ENOBUFS:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EPERM:
    case EADDRNOTAVAIL:
        return true;
    default:
        return false;
    }
}
