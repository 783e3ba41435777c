// A device root with the simulated video driver, the IAV descriptor open, and the
// pipeline's settings and masks cleared.
#pragma once
#include "iavsim.h"
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_encode_start.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_avi/krv_realtime_items.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class AviTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The driver in preview, as after a bring-up.
    void preview() { iavsim_set_state(IAV_STATE_PREVIEW); }
    // The format item as krv_stream_init_param leaves it: codec, size and source canvas.
    void prepare_format(int stream, int type, int width, int height, int canvas);
    // The codec settings of an H.264/H.265 stream as the preparation fills them.
    void prepare_h26x(int stream, int gop, int rc_mode, int cbr_bitrate);
    // The stream configured and encoding in the driver.
    void configure_and_start(int stream, int type);
    std::vector<std::string> journal() { return iavsim_journal_texts(); }
    KrvTestRoot root;
};
