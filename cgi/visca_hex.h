// Reads the bytes of a camera command the web page composes as hexadecimal text
// ("81,01,04,07,02,FF").
#pragma once

// Reads `count` values (count <= out_size) from the text: each hexadecimal with optional
// leading blanks, sign and 0x prefix, digits up to the first other character, its low 8 bits
// kept; one "," directly after a value is skipped; values missing at the end read as 0.
// Returns the number of bytes written, or -1 for a count outside 1..out_size.
int visca_hex_read(const char *text, int count, unsigned char *out, int out_size);
