// Stand-in for the SoC calibration library, as far as the pipeline calls it.
//
// A calibration file holds rows of 12 bytes (source id, register address, value; 32-bit
// little-endian words). The names given are device paths (mapped under the device root in
// simulation). The multi-channel configuration files of the vendor's format are not read by
// this stand-in: asking for one fails.
#pragma once
#include <cstdint>

struct mcl_calib_row {
    uint32_t vsrc_id;
    uint32_t addr;
    uint32_t data;
};

// The number of rows of a calibration file, or -1 when it cannot be read or is not whole rows.
int mcl_get_calib_data_size(const char *file);
// Reads `rows` rows into `out`: 0, or -1.
int mcl_load_calib_data(const char *file, mcl_calib_row *out, int rows);
// A multi-channel configuration from a file: always -1 here.
int mcl_get_multi_chan_cfg(const char *file, void *cfg);
