// A fresh device root with the renderer's and the library's log files in it, a display
// callback that keeps a copy of the last picture, and helpers that compare picture cells with
// the glyph tables.
#pragma once
#include "krv_test_root.h"
#include "util_function.h"
#include "util_libdotmatrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int32_t width = 0, height = 0, bytes = 0;
    std::vector<uint8_t> data;
    uint32_t at(int32_t x, int32_t y) const; // pixel value in the picture's format
};

class DotmatrixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A large-font 8-bit item (text 255 on 6), area w x h, GB2312 text (may be null).
    static util_dotmatrix_t large_item(int32_t w, int32_t h, const char *gb);
    static util_dotmatrix_t small_item(int32_t w, int32_t h, const char *gb);

    // Everything the renderer and the library logged so far.
    std::string dm_log();
    std::string util_log();

    // The display callback: copies the picture into `last`, counts calls, returns 0.
    static int32_t capture(util_dotmatrix_t *item);
    static Picture last;
    static int calls;

    // True when the cell at (line, row) shows the glyph (single- or double-width), every
    // pixel in the item's text or background value.
    static bool cell_shows(const Picture &p, const util_dotmatrix_t &it, int line, int row, uint16_t glyph,
                           bool wide);
    // True when the cell holds only the background value.
    static bool cell_blank(const Picture &p, const util_dotmatrix_t &it, int line, int row, bool wide);

    KrvTestRoot root;
};
