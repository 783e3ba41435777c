// A device root with the simulated driver and every piece of the pipeline's option state
// (plan, input, outputs, buffers, first-call markers) as at program start, board type 1.
#pragma once
#include "avi_fixture.h"
#include "video/krv_avi/buffer_cfg.h"
#include "iav_test_plan.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_debug_cfg.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <gmock/gmock.h>

#include <initializer_list>
#include <string>
#include <vector>

class PipelineTest : public AviTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // The camera's plan for a format code: main 640x360 H.264, sub 320x240 H.264.
    video_para_t plan(int code = 6, int show = 1);
    // Each text is a substring of a journal entry, in this order (others may come between).
    static ::testing::AssertionResult in_order(const std::vector<std::string> &journal,
                                               std::initializer_list<const char *> texts);
    // The driver preview as after a bring-up of plan(), journal cleared.
    void bring_up(int code = 6, int show = 1);
    iav_test_stream main_stream, sub_stream;
};
