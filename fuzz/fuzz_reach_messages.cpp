// Messages of the recorder-control protocol as a connection hands them on: logins, parameter
// requests, key-frame requests and far control, each with its payload, for one connection on
// a socket pair. The input is a sequence of {type, length, payload} records; a reboot request
// is left to the tests.
#include "fuzz_root.h"
#include "record/reach_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    static bool once = [] {
        reach_set_account_password("k7q");
        return true;
    }();
    (void)once;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    int logged_in = 0;
    size_t pos = 0;
    while (pos + 2 <= size) {
        uint8_t type = data[pos];
        size_t len = data[pos + 1];
        pos += 2;
        if (len > REACH_RECV_BUFFER - REACH_HEADER_SIZE)
            len = REACH_RECV_BUFFER - REACH_HEADER_SIZE;
        if (len > size - pos)
            len = size - pos;
        if (type == REACH_MSG_REBOOT)
            type = REACH_MSG_REQ_IFRAME;
        if (reach_handle_message(0, sv[0], type, data + pos, (int)len, &logged_in) != 0)
            break;
        pos += len;
    }
    uint8_t frames[2][16];
    int lens[2];
    if (size > 1)
        reach_farctrl_frames(data[0], data[1], frames, lens);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
