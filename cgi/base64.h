// Base64 decoding (RFC 4648, standard alphabet) for the password transport.
#pragma once
#include <cstddef>

// Decodes `len` characters into `out` (room for len / 4 * 3 bytes); returns the number of
// bytes written, 0 for malformed text (length 0 or not a multiple of 4, a character outside
// the alphabet before the trailing "=", more than two "=").
size_t b64_decode(const char *enc, size_t len, unsigned char *out);
size_t b64_get_decoded_buffer_size(size_t len);
