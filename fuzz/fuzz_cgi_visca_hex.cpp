// The hexadecimal frame text of the pass-through page: a count, then the text.
#include <cstdint>
#include <string>

#include "visca_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int count = data[0] % 30;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    unsigned char out[24];
    int n = visca_hex_read(text.c_str(), count, out, sizeof out);
    if ((count >= 1 && count <= 24) != (n == count))
        __builtin_trap();
    return 0;
}
