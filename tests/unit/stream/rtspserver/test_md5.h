// The MD5 (RFC 1321) of a text as 32 lower-case hex digits, computed with the crypto library
// directly, to build the digest responses a client would send.
#pragma once
#include <string>

std::string test_md5_hex(const std::string &data);
