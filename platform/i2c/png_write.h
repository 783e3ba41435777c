// A minimal PNG writer for the stand-ins' pictures: 8-bit greyscale or RGB, no filtering.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes width x height grey pixels (row by row) to path: 0, or -1.
int png_write_grey(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels);
// Writes width x height RGB pixels (3 bytes each, row by row) to path: 0, or -1.
int png_write_rgb(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels);
// Writes width x height 8-bit indices with their palette (256 RGB entries) and transparency
// (256 alpha values) to path, quickly compressed: 0, or -1.
int png_write_indexed(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels,
                      const uint8_t rgb[256 * 3], const uint8_t alpha[256]);
