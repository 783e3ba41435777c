// WebSocket client frames as they arrive on a live-view connection: the input, split at its
// first byte into the bytes kept from before and the bytes the peer then sends (after which it
// closes), is read message after message in each handshake form until the reader ends.
#include "fuzz_root.h"
#include "stream/websocket/ws_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    if (size < 2)
        return 0;
    size_t kept = data[0] % 64;
    if (kept > size - 2)
        kept = size - 2;
    int type = data[1] % 3 == 0 ? RFC6455 : data[1] % 3 == 1 ? HYBI00 : HIXIE75;
    data += 2;
    size -= 2;
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
        return 0;
    std::thread writer([&] {
        size_t off = kept;
        while (off < size) {
            ssize_t r = send(fd[1], data + off, size - off, MSG_NOSIGNAL);
            if (r <= 0)
                break;
            off += (size_t)r;
        }
        shutdown(fd[1], SHUT_WR);
    });
    ws_headers_t h;
    h.type = type;
    ws_client_t c;
    c.socket = fd[0];
    c.headers = &h;
    std::vector<uint8_t> next(data, data + kept);
    for (int i = 0; i < 64; i++) {
        int r = communicate(&c, next.data(), next.size());
        if (r != CONTINUE)
            break;
        next = c.message->next;
        delete c.message;
        c.message = nullptr;
    }
    delete c.message;
    shutdown(fd[0], SHUT_RDWR);
    writer.join();
    close(fd[0]);
    close(fd[1]);
    return 0;
}
