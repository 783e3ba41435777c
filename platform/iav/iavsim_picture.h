// The simulated sensor's picture: a moving test scene drawn into a YUV 4:2:0 frame.
//
// The scene lives in sensor coordinates (3840 x 2160): eight colour bars that scroll to the
// left, a white square that moves across them, and a band of fresh noise along the bottom
// (it gives the rate control something to spend bits on). A frame shows the part of the
// scene its source buffers take (the view window) scaled to the frame's size.
//
// A block code in the top left corner makes every frame machine-readable: 22 blocks of B x B
// luma pixels (B = max(8, width / 64) rounded down to even), from x = B, y = B: a white and a
// black marker block, then the stream id in 4 bits and the frame number in 16 bits, most
// significant bit first, white (235) for 1 and black (16) for 0. The code is drawn before
// the mirror is applied, so a mirrored picture shows it mirrored in the opposite corner.
#pragma once
#include <cstdint>
#include <vector>

namespace iavsim {

#define IAVSIM_SCENE_WIDTH 3840
#define IAVSIM_SCENE_HEIGHT 2160

struct view_window {
    double x, y, width, height; // in scene coordinates
};

struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v; // strides width and width / 2
};

void picture_alloc(picture &p, int width, int height);
// Draws frame `frame_num` of stream `stream`; hflip and vflip mirror the whole picture.
void picture_render(picture &p, const view_window &view, uint32_t frame_num, uint32_t stream, bool hflip,
                    bool vflip);
int picture_code_block(int width);

} // namespace iavsim
