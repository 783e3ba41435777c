// A minimal PNG writer for the stand-ins' pictures: 8-bit greyscale, no filtering.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes width x height grey pixels (row by row) to path: 0, or -1.
int png_write_grey(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels);
