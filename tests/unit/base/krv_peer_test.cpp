#include "krv_peer.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(KrvPeer, LinkDownErrorsAreTransientAndAClosedPortIsNot)
{
    for (int err : {ENETUNREACH, EHOSTUNREACH, ENETDOWN, ENOBUFS, EAGAIN, EPERM})
        EXPECT_TRUE(krv_udp_error_transient(err)) << err;
    for (int err : {ECONNREFUSED, EBADF, EINVAL, EMSGSIZE, ENOTSOCK, 0})
        EXPECT_FALSE(krv_udp_error_transient(err)) << err;
}
