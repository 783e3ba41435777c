// RTSP request texts as a client sends them: the request parser with the record reused across
// requests as a connection's worker does, the reply texts of the parsed request, the digest
// check against the accounts of a scratch device root with one connection's nonce on a clock
// the input moves (fresh, expired, matching or not), the SET_PARAMETER encoder control, the
// client-side reply reader, and the
// reading of messages from a connection, to its end and under a deadline with the client
// still connected.
#include "fuzz_root.h"
#include "krv_path.h"
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void make_root()
{
    std::string dir = fuzz_make_root();
    std::ofstream(std::string(dir) + "/data/passwd.conf")
        << "username = \"admin\"\nuserpasswd = \"pa%20ss\"\nguestname = \"guest\"\nguestpasswd = \"x\"\n";
}

rtsp_request_t g_req;  // one connection: fields carry over from request to request
rtsp_nonce_t g_nonce; // and its digest nonce
long long g_clock_ms = 1000000;

// The bytes as a connection delivers them, read unit by unit into a small buffer until the
// stream ends; or, with the client keeping the connection open, until the deadline ends a
// unit that never completes.
void receive_all(const uint8_t *data, size_t size, bool keep_open)
{
    int sv[2];
    if (size > 65536 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    if (write(sv[1], data, size) == (ssize_t)size) {
        if (!keep_open) {
            close(sv[1]);
            sv[1] = -1;
        }
        std::vector<char> buf(512);
        int len = 0;
        long long deadline = keep_open ? rtsp_now_ms() + 1 : 0;
        while (receive_message_until(sv[0], buf.data(), (int)buf.size(), &len, deadline) != -1) {
        }
    }
    close(sv[0]);
    if (sv[1] >= 0)
        close(sv[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (make_root(), true);
    (void)ready;
    receive_all(data, size, false);
    receive_all(data, size, true);
    // An exact-size copy, so that any read past the message is caught.
    std::vector<char> text(data, data + size);
    if (!unpack_rtsp_req(&g_req, text.data(), (int)text.size()))
        return 0;
    char reply[4096];
    rtsp_response_t *res = rtsp_options_res(&g_req);
    if (res)
        pack_rtsp_res(res, reply, sizeof reply, &g_req);
    free_rtsp_res(res);
    res = new_rtsp_setup_res(g_req.session, 0, 6002, 0, 1, g_req.interleaved, &g_req);
    if (res)
        pack_rtsp_res(res, reply, sizeof reply, &g_req);
    free_rtsp_res(res);
    get_uri_stream_index(g_req.uri);
    if (g_req.method == RTSP_METHOD_DESCRIBE) {
        // The first byte moves the clock (up to past a nonce's life) and may make the
        // request carry the connection's own nonce, as a client that read the challenge does.
        uint8_t knob = size ? data[0] : 0;
        g_clock_ms += (long long)(knob >> 1) * 1000;
        if ((knob & 1) && g_nonce.value[0])
            memcpy(g_req.nonce, g_nonce.value, RTSP_NONCE_SIZE);
        res = nullptr;
        rtsp_auth_check(&g_nonce, &g_req, g_clock_ms, &res);
        if (res)
            pack_rtsp_res(res, reply, sizeof reply, &g_req);
        free_rtsp_res(res);
    }
    if (g_req.method == RTSP_METHOD_SET_PARAMETER) {
        // The encoder control with the parsed lines, on a connection without a session and
        // without a running pipeline: the settings are checked and stored, the encoder
        // requests fail.
        static rtsp_worker_t slot;
        res = rtsp_server_setparameter(&slot, &g_req);
        if (res)
            pack_rtsp_res(res, reply, sizeof reply, &g_req);
        free_rtsp_res(res);
    }
    rtsp_response_t client = {};
    if (unpack_rtsp_res(&client, text.data(), (int)text.size()))
        free(client.body);
    return 0;
}
