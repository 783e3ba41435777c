// The tracking-box record camcored's tracking controller keeps in /dev/track_box_data_sm
// (1144 bytes, mapped shared), with the read and write words that are its only locking.
#pragma once
#include <cstdint>

struct tag_rect {
    int32_t left, right, top, bottom, area;
    float eye_point[4];
};

constexpr int TRACK_BOX_MAX = 10;

struct tag_bbox {
    int32_t version;
    int32_t num; // valid rectangles
    int32_t currentIdx;
    int32_t idx_index[TRACK_BOX_MAX];
    tag_rect rect[TRACK_BOX_MAX];
    tag_rect head_rect[TRACK_BOX_MAX];
    tag_rect face_rect[TRACK_BOX_MAX];
};

struct tag_bbox_sh_mem {
    int32_t write;
    int32_t read;
    int32_t box_status;
    tag_bbox box_data;
};
static_assert(sizeof(tag_rect) == 36 && sizeof(tag_bbox) == 1132 && sizeof(tag_bbox_sh_mem) == 1144,
              "the record's layout is shared with camcored");

// Copies the boxes and box_status: 0, or -1 when the record is missing, unmappable or being
// read by another reader.
int box_data_read_sh_mem(tag_bbox *box, int32_t *shoulddraw);

// The live page's objects of a box set: {"ID":..,"X":..} joined by ",", at most ten.
void track_box_objects(const tag_bbox *box, char *out, unsigned long out_size);
