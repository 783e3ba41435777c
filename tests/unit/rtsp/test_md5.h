// A small MD5 (RFC 1321) of the tests' own, independent of the library the product uses, to
// compute the digest responses a client would send.
#pragma once
#include <string>

std::string test_md5_hex(const std::string &data);
