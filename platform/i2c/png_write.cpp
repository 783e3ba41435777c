#include "png_write.h"

#include <zlib.h>

#include <cstdio>

namespace {

void put_u32(std::string &out, uint32_t v)
{
    out += (char)(v >> 24);
    out += (char)(v >> 16);
    out += (char)(v >> 8);
    out += (char)v;
}

// A chunk: length, type, data and the CRC over type and data.
void put_chunk(std::string &out, const char *type, const std::string &data)
{
    put_u32(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

} // namespace

namespace {

// One PNG of rows of `row_bytes` bytes; colour type 0 (grey), 2 (RGB) or, with a palette
// (PLTE and tRNS chunks), 3 (8-bit indices), 8 bits.
int write_png(const std::string &path, unsigned width, unsigned height, unsigned channels, const uint8_t *pixels,
              const std::string &palette = std::string(), const std::string &alpha = std::string(), int level = 6)
{
    const size_t row_bytes = (size_t)width * channels;
    std::string raw;
    raw.reserve((row_bytes + 1) * height);
    for (unsigned y = 0; y < height; y++) {
        raw += '\0'; // filter type 0 for every row
        raw.append((const char *)pixels + (size_t)y * row_bytes, row_bytes);
    }
    uLongf zlen = compressBound(raw.size());
    std::string z(zlen, '\0');
    if (compress2((Bytef *)z.data(), &zlen, (const Bytef *)raw.data(), raw.size(), level) != Z_OK)
        return -1;
    z.resize(zlen);

    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    // 8 bits, the colour type, deflate, no filter, no interlace.
    ihdr += '\x08';
    ihdr += (char)(!palette.empty() ? 3 : channels == 3 ? 2 : 0);
    ihdr += std::string("\x00\x00\x00", 3);
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", ihdr);
    if (!palette.empty()) {
        put_chunk(png, "PLTE", palette);
        put_chunk(png, "tRNS", alpha);
    }
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", "");

    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return -1;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}

} // namespace

int png_write_grey(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels)
{
    if (pixels.size() != (size_t)width * height)
        return -1;
    return write_png(path, width, height, 1, pixels.data());
}

int png_write_rgb(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels)
{
    if (pixels.size() != (size_t)width * height * 3)
        return -1;
    return write_png(path, width, height, 3, pixels.data());
}

int png_write_indexed(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &pixels,
                      const uint8_t rgb[256 * 3], const uint8_t alpha[256])
{
    if (pixels.size() != (size_t)width * height)
        return -1;
    // Level 1: the framebuffer stand-in writes one at every pan.
    return write_png(path, width, height, 1, pixels.data(), std::string((const char *)rgb, 256 * 3),
                     std::string((const char *)alpha, 256), 1);
}
