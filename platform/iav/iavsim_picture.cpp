// The moving test scene of the simulated sensor (see iavsim_picture.h).
#include "iavsim_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace iavsim {

namespace {

// Draws each frame from its number, the stream id and the view window alone, so the same arguments
// give the same picture. Scene coordinates are scaled to the picture, and the layers are painted
// over each other: bars on every row, then the square, the noise and the code, with mirroring
// applied to the finished planes. The planes must already have been sized by picture_alloc(),
// because drawing writes into them without resizing. The only shared state is a noise table that
// is built once and then just read.
struct yuv {
    uint8_t y, u, v;
};
// 75 % colour bars (BT.601): white, yellow, cyan, green, magenta, red, blue, black.
const yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                      {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
const int kBarWidth = IAVSIM_SCENE_WIDTH / 8;
// The bars return to their starting place after 3840 / 16 = 240 frames.
const int kScrollPerFrame = 16;    // scene pixels
const int kSquare = 240;           // the moving square's side, scene pixels
const int kNoiseTop = 1620;        // the noise band starts here (scene rows)
const size_t kNoiseBytes = 1u << 20;
const int kCodeBits = 22;

const std::vector<uint8_t> &noise()
{
    // Never destroyed: encoder threads still draw while exit runs the static destructors, and
    // a table first built on such a thread would be freed before the threads are stopped.
    static const std::vector<uint8_t> &n = *[] {
        auto *v = new std::vector<uint8_t>(kNoiseBytes);
        uint32_t s = 0x12345678;
        for (uint8_t &b : *v) {
            s = s * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods. The remainder is 0 to 79, so the values run from 88 to 167.
            b = (uint8_t)(88 + ((s >> 24) % 80)); // mid grey +- 40
        }
        return v;
    }();
    return n;
}

uint32_t hash(uint32_t a, uint32_t b)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    return h * 0xC2B2AE3Du;
}

// The scene column under picture column x.
double scene_x(const view_window &v, int x, int width)
{
    // The half samples the centre of the pixel: column 0 of a 1920 wide picture showing the full
    // scene lies at 1.0.
    return v.x + (x + 0.5) * v.width / width;
}
double scene_y(const view_window &v, int y, int height)
{
    return v.y + (y + 0.5) * v.height / height;
}

// One row of bars (luma and chroma) for the frame; every row of the picture starts as it.
void bar_rows(const picture &p, const view_window &v, uint32_t frame_num, std::vector<uint8_t> &ly,
              std::vector<uint8_t> &lu, std::vector<uint8_t> &lv)
{
    int scroll = (int)((frame_num * (uint32_t)kScrollPerFrame) % IAVSIM_SCENE_WIDTH);
    ly.resize((size_t)p.width);
    lu.resize((size_t)p.width / 2);
    lv.resize((size_t)p.width / 2);
    for (int x = 0; x < p.width; x++) {
        // Adding the scroll moves the bars left. With that same column at frame 30, 1 + 480 = 481
        // falls into bar 1, yellow. A view starting left of the scene can give a negative column,
        // which takes bar 0.
        int sx = ((int)scene_x(v, x, p.width) + scroll) % IAVSIM_SCENE_WIDTH;
        const yuv &c = kBars[(sx < 0 ? 0 : sx) / kBarWidth];
        ly[(size_t)x] = c.y;
        if (!(x & 1)) {
            lu[(size_t)x / 2] = c.u;
            lv[(size_t)x / 2] = c.v;
        }
    }
}

// Clips to the picture, so callers may pass rectangles partly or wholly outside it; an empty
// result writes nothing.
void fill_rect(picture &p, int x0, int y0, int x1, int y1, uint8_t y, uint8_t u, uint8_t v)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width), y1 = std::min(y1, p.height);
    for (int r = y0; r < y1; r++)
        memset(&p.y[(size_t)r * p.width + x0], y, (size_t)std::max(0, x1 - x0));
    int cw = p.width / 2;
    // Chroma is rounded outwards to cover odd edges: x0 = 3, x1 = 7 fills chroma columns 1 to 3,
    // which belong to luma 2 to 7.
    for (int r = y0 / 2; r < (y1 + 1) / 2; r++) {
        memset(&p.u[(size_t)r * cw + x0 / 2], u, (size_t)std::max(0, (x1 + 1) / 2 - x0 / 2));
        memset(&p.v[(size_t)r * cw + x0 / 2], v, (size_t)std::max(0, (x1 + 1) / 2 - x0 / 2));
    }
}

// The square moves along a diagonal and bounces back, one lap every 256 frames.
void draw_square(picture &p, const view_window &v, uint32_t frame_num)
{
    uint32_t t = frame_num % 256;
    double f = (t < 128 ? t : 256 - t) / 128.0;
    // At the far end (f = 1) the square starts at 3400, 1280 and ends at 3640, 1520, so it stays
    // 100 rows above the noise.
    double sx = 200 + f * (IAVSIM_SCENE_WIDTH - 400 - kSquare), sy = 100 + f * (kNoiseTop - 200 - kSquare);
    int x0 = (int)((sx - v.x) * p.width / v.width), x1 = (int)((sx + kSquare - v.x) * p.width / v.width);
    int y0 = (int)((sy - v.y) * p.height / v.height), y1 = (int)((sy + kSquare - v.y) * p.height / v.height);
    fill_rect(p, x0, y0, x1, y1, 235, 128, 128);
}

void draw_noise(picture &p, const view_window &v, uint32_t frame_num)
{
    const std::vector<uint8_t> &n = noise();
    int cw = p.width / 2;
    for (int y = 0; y < p.height; y++) {
        if (scene_y(v, y, p.height) < kNoiseTop)
            continue;
        // The remainder keeps off + width inside the table, which needs a picture narrower than
        // the table. Hashing frame and row gives noise that changes between frames yet is
        // repeatable.
        size_t off = hash(frame_num, (uint32_t)y) % (kNoiseBytes - (size_t)p.width);
        memcpy(&p.y[(size_t)y * p.width], &n[off], (size_t)p.width);
        if (!(y & 1)) {
            memset(&p.u[(size_t)(y / 2) * cw], 128, (size_t)cw);
            memset(&p.v[(size_t)(y / 2) * cw], 128, (size_t)cw);
        }
    }
}

void draw_code(picture &p, uint32_t frame_num, uint32_t stream)
{
    int b = picture_code_block(p.width);
    // Stream 3, frame 5 gives 0x230005. Only the low 4 and 16 bits fit, so the frame number in the
    // code starts again at 0 after 65535.
    uint32_t bits = (2u << 20) | ((stream & 0xF) << 16) | (frame_num & 0xFFFF); // marker 1, 0
    for (int i = 0; i < kCodeBits; i++) {
        bool one = (bits >> (kCodeBits - 1 - i)) & 1;
        fill_rect(p, b + i * b, b, b + (i + 1) * b, 2 * b, one ? 235 : 16, 128, 128);
    }
}

void mirror_plane(std::vector<uint8_t> &plane, int width, int height, bool h, bool v)
{
    if (h)
        for (int r = 0; r < height; r++)
            std::reverse(plane.begin() + (std::ptrdiff_t)r * width, plane.begin() + (std::ptrdiff_t)(r + 1) * width);
    // Swapping half the rows is enough; the middle row of an odd height stays in place.
    if (v)
        for (int r = 0; r < height / 2; r++)
            std::swap_ranges(plane.begin() + (std::ptrdiff_t)r * width, plane.begin() + (std::ptrdiff_t)(r + 1) * width,
                             plane.begin() + (std::ptrdiff_t)(height - 1 - r) * width);
}

} // namespace

int picture_code_block(int width)
{
    // An even block size aligns the block edges with the chroma samples: width 1000 gives 15,
    // rounded down to 14.
    return std::max(8, (width / 64) & ~1);
}

// Width and height have to be even: the chroma planes hold half of each, and drawing writes a
// chroma sample for every even luma column and row. The frame starts out black.
void picture_alloc(picture &p, int width, int height)
{
    p.width = width;
    p.height = height;
    p.y.assign((size_t)width * height, 16);
    p.u.assign((size_t)(width / 2) * (height / 2), 128);
    p.v.assign((size_t)(width / 2) * (height / 2), 128);
}

void picture_render(picture &p, const view_window &view, uint32_t frame_num, uint32_t stream, bool hflip,
                    bool vflip)
{
    std::vector<uint8_t> ly, lu, lv;
    bar_rows(p, view, frame_num, ly, lu, lv);
    int cw = p.width / 2;
    for (int y = 0; y < p.height; y++) {
        memcpy(&p.y[(size_t)y * p.width], ly.data(), (size_t)p.width);
        if (!(y & 1)) {
            memcpy(&p.u[(size_t)(y / 2) * cw], lu.data(), (size_t)cw);
            memcpy(&p.v[(size_t)(y / 2) * cw], lv.data(), (size_t)cw);
        }
    }
    draw_square(p, view, frame_num);
    draw_noise(p, view, frame_num);
    draw_code(p, frame_num, stream);
    mirror_plane(p.y, p.width, p.height, hflip, vflip);
    mirror_plane(p.u, cw, p.height / 2, hflip, vflip);
    mirror_plane(p.v, cw, p.height / 2, hflip, vflip);
}

} // namespace iavsim
