// RTSP request texts as a client sends them: the request parser with the record reused across
// requests as a connection's worker does, the reply texts of the parsed request, the digest
// check against the accounts of a scratch device root, the client-side reply reader, and the
// reading of messages from a connection.
#include "fuzz_root.h"
#include "krv_path.h"
#include "stream/rtspserver/parse_rtsp.h"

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

rtsp_request_t g_req; // one connection: fields carry over from request to request

// The bytes as a connection delivers them, read unit by unit into a small buffer until the
// stream ends.
void receive_all(const uint8_t *data, size_t size)
{
    int sv[2];
    if (size > 65536 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    if (write(sv[1], data, size) == (ssize_t)size) {
        close(sv[1]);
        sv[1] = -1;
        std::vector<char> buf(512);
        int len = 0;
        while (receive_message(sv[0], buf.data(), (int)buf.size(), &len) != -1) {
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
    receive_all(data, size);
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
        res = nullptr;
        rtsp_auth_check(&g_req, &res);
        if (res)
            pack_rtsp_res(res, reply, sizeof reply, &g_req);
        free_rtsp_res(res);
    }
    rtsp_response_t client = {};
    if (unpack_rtsp_res(&client, text.data(), (int)text.size()))
        free(client.body);
    return 0;
}
