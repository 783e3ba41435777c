// The SDK control protocol's message stream as a connection's worker reads it: headers with
// any declared length, payloads, stream starts and stops, key frames and the rest of the message set. The
// input is written into one end of a socket pair whose other end a worker serves; the target
// waits until the worker has torn the connection down. Configuration bodies have their own
// target (SETCONFIG and GETCONFIG become keep-alives here), and so do PTZ and preset requests,
// whose frames would go to whatever listens on this machine's command port.
#include "fuzz_root.h"
#include "record/sdk_server.h"

#include "stream/myrtp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    static bool ready = [] {
        media_sink_lists_init();
        return initialize_sdk_globals() == 0;
    }();
    if (!ready)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    // Walk the messages as the worker will and defuse the configuration requests.
    size_t pos = 0;
    while (pos + 12 <= in.size()) {
        uint32_t type, length;
        memcpy(&type, &in[pos], 4);
        memcpy(&length, &in[pos + 4], 4);
        if (type == 0x1061 || type == 0x1071 || type == 0x1031 || type == 0x1041) {
            type = 0x1021;
            memcpy(&in[pos], &type, 4);
        }
        if (length > 4084)
            length = 4084;
        pos += 12 + length;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    if (!sdk_worker_create(sv[0], nullptr)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    std::thread drain([fd = sv[1]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    size_t sent = 0;
    while (sent < in.size()) {
        ssize_t n = send(sv[1], in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);
    for (int i = 0; i < 2000 && sdk_workers_in_use() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shutdown(sv[1], SHUT_RDWR);
    drain.join();
    close(sv[1]);
    return 0;
}
