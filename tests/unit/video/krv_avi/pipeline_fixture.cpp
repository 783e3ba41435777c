/*
 * Puts the process-wide option state and the simulator into a known start state for each test, and
 * offers helpers to build a plan, run a bring-up and check the order of journal entries. Tests may
 * change main_stream and sub_stream before calling plan(), which reads them at that moment.
 */
#include "pipeline_fixture.h"

void PipelineTest::SetUp()
{
    AviTest::SetUp();
    iavsim_set_encode_mode(IAVSIM_ENCODE_LIVE);
    krv_reset_avi_param();
    krv_avi_first_call_reset();
    cfg_changed_src_buf_map = 0;
    canvas4_idle_flag = 0;
    // Pending with pattern 0, so the first bring-up sends an unmirrored pattern to the driver.
    vin_mirror_pending = 1;
    vin_mirror_pattern = 0;
    vin_bayer_pattern = 255;
    vcap_cfg_pending = 0;
    set_dual_vo_flag(0);
    set_source_crop_enable(0);
    set_sei_timecode_mode(0);
    krv_set_iav_custom_type(1);
    hdmi_color_format[0] = '\0';
    main_stream = iav_test_stream{};
    sub_stream = iav_test_stream{};
    sub_stream.width = 320, sub_stream.height = 240, sub_stream.kbps = 500;
}

void PipelineTest::TearDown()
{
    iavsim_reset();
    krv_set_iav_custom_type(0);
    AviTest::TearDown();
}

video_para_t PipelineTest::plan(int code, int show)
{
    // Building a plan also changes this shared flag, so the last plan() call decides it for
    // whatever runs next.
    set_dual_vo_flag(show == 2 ? 1 : 0);
    return iav_test_plan(code, show, main_stream, sub_stream, 30);
}

::testing::AssertionResult PipelineTest::in_order(const std::vector<std::string> &journal,
                                                  std::initializer_list<const char *> texts)
{
    size_t at = 0;
    for (const char *t : texts) {
        while (at < journal.size() && journal[at].find(t) == std::string::npos)
            at++;
        if (at == journal.size())
            return ::testing::AssertionFailure() << "\"" << t << "\" not found in order";
        // Steps past the match, so a text listed twice needs two separate entries.
        at++;
    }
    return ::testing::AssertionSuccess();
}

void PipelineTest::bring_up(int code, int show)
{
    video_para_t p = plan(code, show);
    ASSERT_EQ(krv_int_avi(&p), 0);
    iavsim_journal_clear();
}
