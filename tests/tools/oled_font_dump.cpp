// Prints the front panel's 16x32 font for tests that decode the panel's picture: one line per
// character code 0..127, "<code> <64 glyph bytes in hexadecimal>" (byte k * 4 + p: column k,
// page p, bit 0 the top row).
#include "core/oled/oled_font.h"

#include <cstdio>

int main()
{
    for (size_t code = 0; code < oled_font16x32.size(); code++) {
        printf("%zu ", code);
        for (uint8_t b : oled_font16x32[code])
            printf("%02x", b);
        printf("\n");
    }
    return 0;
}
