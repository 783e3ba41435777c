// The UsernameToken digest check: nonce, created and password texts from the input (split at
// the first two NUL bytes), compared with a stored password; and the user name the connection
// loop reads from the raw bytes of a request (the whole input).
#include "onvif_server.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    (void)onvif_token_user(in, 0, in.size());
    (void)onvif_token_user(in, in.find("UsernameToken"), in.size() / 2);
    size_t a = in.find('\0');
    size_t b = a == std::string::npos ? std::string::npos : in.find('\0', a + 1);
    if (b == std::string::npos)
        return 0;
    std::string nonce = in.substr(0, a), created = in.substr(a + 1, b - a - 1), password = in.substr(b + 1);
    onvif_digest_matches(nonce.c_str(), created.c_str(), password.c_str(), "pw");
    return 0;
}
