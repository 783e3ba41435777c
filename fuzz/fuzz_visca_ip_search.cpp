// A device-search datagram as the responder's receive loop takes it: the first 14 bytes of a
// zero-filled 512-byte buffer checked and, for a request, answered (here to a local socket).
#include "control/visca_ip_search.h"
#include "fuzz_root.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

visca_ip_search_t *setup(int *drain)
{
    static visca_ip_search_t ctx;
    static int sink = -1;
    if (sink < 0) {
        fuzz_make_root();
        sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sink, (sockaddr *)&a, sizeof a);
        socklen_t len = sizeof ctx.addr;
        getsockname(sink, (sockaddr *)&ctx.addr, &len);
        ctx.broadcast = ctx.addr;
        ctx.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    *drain = sink;
    return &ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int drain;
    visca_ip_search_t *ctx = setup(&drain);
    uint8_t buf[512] = {};
    memcpy(buf, data, size < sizeof buf ? size : sizeof buf);
    search_request_ok(data, (int)size);
    broadcast_receive(ctx, buf, SEARCH_REQUEST_LEN);
    uint8_t sink[1024];
    while (recv(drain, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
