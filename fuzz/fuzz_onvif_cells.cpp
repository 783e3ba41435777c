// The ActiveCells decoder: Base64, then PackBits into the 50-byte cell stream, then the 18 row
// words the analytics configuration keeps; the result must encode again.
#include "onvif_common.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    unsigned char cells[ONVIF_CELL_BYTES] = {0};
    getdecells(text.c_str(), cells);
    uint64_t rows[ONVIF_CELL_ROWS];
    int last = 0;
    cell_bits_to_rows(cells, ONVIF_CELL_BYTES, rows, ONVIF_CELL_ROWS, &last);
    int count = 0;
    cell_rows_to_bits(rows, int(sizeof rows), cells, &count);
    char out[80] = {0};
    getencells(cells, out);
    // Raw PackBits input straight into a short row.
    unsigned char row[7];
    rle_unpack_row(row, data, int(sizeof row), int(size));
    return 0;
}
