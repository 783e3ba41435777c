// WebSocket opening handshakes as a local client sends them: the completeness check, the
// parser of every form and the answer built from what it accepted.
#include "fuzz_root.h"
#include "stream/websocket/ws_protocol.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    if (size > WS_MAX_REQUEST)
        return 0;
    std::string request(reinterpret_cast<const char *>(data), size);
    ws_request_complete(request);
    ws_headers_t h;
    const char *reason = nullptr, *answer = nullptr;
    if (ws_parse_request(request, &h, &reason, &answer) == 0)
        ws_build_response(h);
    for (const std::string *k : {&h.key1, &h.key2})
        ws_hybi00_key_part(*k);
    return 0;
}
