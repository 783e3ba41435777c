// The SDP offer of a platform's INVITE as the camera's GB/T 28181 client reads it: the item
// reader with every item and a range of output rooms, then the whole INVITE handler (the split
// into media descriptions, the slots, the answer and its pending entry) and an ACK for it,
// for a UDP offer, which opens and closes the media socket. The SIP socket is one end of a
// datagram socket pair; the answers are drained from the other end.
#include "fuzz_root.h"
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
int g_pair[2] = {-1, -1};

void Setup()
{
    fuzz_make_root();
    std::filesystem::create_directories(fuzz_root_path() + "/sim");
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, g_pair) != 0)
        abort();
    ServerParameter_t &p = g_running_param;
    memset(&p, 0, sizeof p);
    strcpy(p.cDeviceIP, "127.0.0.1");
    strcpy(p.cSIPServerIP, "127.0.0.1");
    p.nSIPServerPort = 15060;
    strcpy(p.cSIPServerDomainname, "3402000000");
    strcpy(p.cDeviceID, "34020000001320000001");
    strcpy(p.cMainChannelId, "34020000001310000001");
    strcpy(p.cSubChanneId, "34020000001310000002");
    p.nLocalPort = 5060;
    p.nMainStreamChannelId = 1;
    p.nSubStreamChanneId = 2;
    Server_Init_Resources();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > 4096)
        return 0;
    std::string sdp((const char *)data, size);
    sdp = sdp.c_str(); // the handlers see text up to its first NUL, as received
    for (int item = -1; item <= 8; item++)
        for (int room : {1, 4, 11, 20, 50}) {
            char out[64];
            memset(out, 0x7E, sizeof out);
            SDP_GetItem(sdp.c_str(), item, out, room);
        }
    SipHead_t h;
    memset(&h, 0, sizeof h);
    strcpy(h.cFirstLine, "INVITE sip:34020000001310000001@3402000000 SIP/2.0");
    strcpy(h.CallID, " fuzz");
    strcpy(h.cCSeq, " 1 INVITE");
    h.pBody = strdup(sdp.c_str());
    sockaddr_in a = {};
    ResponseProc_INVITE(g_pair[0], &g_running_param, &h, &a, sizeof a);
    // The ACK starts the media toward the offer's peer: a UDP media only (a connected datagram
    // socket sends nothing until a frame comes), since a TCP connect could wait its 6 s for a
    // made-up address. The stop closes what was opened.
    if (!strstr(sdp.c_str(), "TCP/RTP/AVP")) {
        ResponseProc_ACK(g_pair[0], &g_running_param, &h, &a, sizeof a);
    } else {
        PendingRequest_t e;
        if (PendingReq_Take(h.CallID, &e))
            free(e.Extra);
    }
    StopSendMedia(0, 2);
    free(h.pBody);
    char buf[4096];
    while (recv(g_pair[1], buf, sizeof buf, 0) > 0) {
    }
    return 0;
}
