// What the platform sends the camera's GB/T 28181 client, through the whole receive path: one
// read of the SIP socket, the message reader, the dispatch by method and by the CSeq of
// answers, the REGISTER answers (401 challenge, 200 with its Date), the MANSCDP routing, the
// queries' answers, the controls and the PTZ command decoding. The SIP socket is one end of
// a datagram socket pair; what the client sends is drained from the other end.
#include "fuzz_root.h"
#include "gb28181/gb_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace
{
int g_pair[2] = {-1, -1};

void Setup()
{
    fuzz_make_root();
    std::filesystem::create_directories(fuzz_root_path() + "/sim");
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, g_pair) != 0)
        abort();
    int big = 1 << 20;
    setsockopt(g_pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(g_pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ServerParameter_t &p = g_running_param;
    memset(&p, 0, sizeof p);
    strcpy(p.cDeviceIP, "10.77.0.2");
    strcpy(p.cSIPServerIP, "10.77.0.3");
    p.nSIPServerPort = 15060;
    strcpy(p.cSIPServerID, "34020000002000000001");
    strcpy(p.cSIPServerDomainname, "3402000000");
    strcpy(p.cDeviceID, "34020000001320000001");
    strcpy(p.cDevicePwd, "12345678");
    strcpy(p.cDeviceAlarmId, "34020000001340000001");
    p.nLocalPort = 5060;
    p.nKeepAlive = 60;
    p.nRegisterExpiry = 3600;
    Server_Init_Resources();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
    if (size == 0 || size > 8192)
        return 0;
    if (send(g_pair[1], data, size, 0) < 0)
        return 0;
    // A REGISTER sent before, so that answers to it find their pending entry now and then.
    if (size > 0 && data[0] == 'S') {
        PendingRequest_t e = {};
        strcpy(e.CallID, "1a2b");
        strcpy(e.Method, "REGISTER");
        e.IsRegister = data[size - 1] & 1;
        PendingReq_Add(&e);
    }
    ProcessRequest(g_pair[0]);
    char buf[65536];
    while (recv(g_pair[1], buf, sizeof buf, 0) > 0) {
    }
    return 0;
}
