#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/ptz_return.h"
#include "core/raze_gpio.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

class PtzReturnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ptz_return_workers_init();
        set_lens_stop_flag(0);
        set_preset_stop_count(0);
        std::filesystem::create_directories(root.path("/sim/gpio"));
        busy(0);
        // The busy line is read through the board GPIO device.
        krv_write_file(root.path("/dev/krv_gpio"), "");
        raze_gpio_test_reset();
        ASSERT_GE(krv_init_raze_gpio(), 0);
    }
    void TearDown() override { raze_gpio_test_reset(); }
    void busy(int level) { krv_write_file(root.path("/sim/gpio/156"), std::to_string(level) + "\n"); }
    // Registers a context of the kind whose completion goes to the client (address 1, socket n).
    int wait_for(int kind, int socket_num = 1, int pt_stop_mark = 0)
    {
        net_reply_content_t c = udp.content(1, socket_num);
        c.ptz_return_type = kind;
        c.pt_stop_mark = pt_stop_mark;
        return ptz_return_creat(&c);
    }
    std::vector<std::string> answers(int wait_ms = 100)
    {
        std::vector<std::string> got;
        for (const bytes_t &b : receive_all(udp.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    bool logged(const std::string &text)
    {
        return krv_read_file(root.path("/sim/syslog.log")).find(text) != std::string::npos;
    }

    KrvTestRoot root;
    udp_pair_t udp;
};

using V = std::vector<std::string>;

TEST_F(PtzReturnTest, EightEntriesFitTheNinthDoesNot)
{
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i)
        EXPECT_EQ(wait_for(KRV_PTZ_TYPE_LENS), 1) << i;
    EXPECT_EQ(wait_for(KRV_PTZ_TYPE_LENS), 0);
    EXPECT_TRUE(logged("failure"));
    EXPECT_EQ(ptz_return_af_stop_process(), 1);
    EXPECT_EQ(answers().size(), (size_t)PTZ_RETURN_SLOTS);
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_EQ(wait_for(KRV_PTZ_TYPE_LENS), 1);
}

TEST_F(PtzReturnTest, LensStopsCompleteLensMovesAndBusyLineEdgesPanTiltMoves)
{
    wait_for(KRV_PTZ_TYPE_LENS, 1);
    wait_for(KRV_PTZ_TYPE_PT, 2);
    ptz_return_af_stop_process();
    EXPECT_EQ(answers(), V{"90 51 FF"});
    ptz_return_pt_stop_process();
    EXPECT_EQ(answers(), V{"90 52 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 0);
}

TEST_F(PtzReturnTest, PresetWhoseHeadStopsFirstIsAnsweredAfterTheLensStop)
{
    wait_for(KRV_PTZ_TYPE_PRESET, 1, 1);
    busy(1);
    EXPECT_EQ(pt_stop_edge_check(), 0);
    busy(0);
    ASSERT_EQ(pt_stop_edge_check(), 1);
    ptz_return_pt_stop_process(); // the lens has not stopped yet: the entry waits
    EXPECT_TRUE(answers(50).empty());
    auto start = std::chrono::steady_clock::now();
    ptz_return_af_stop_process(); // line low 200 ms after the lens stop: answered
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(answers(), V{"90 51 FF"});
}

TEST_F(PtzReturnTest, PresetWhoseLensStopsFirstIsAnsweredAtTheFallingEdge)
{
    wait_for(KRV_PTZ_TYPE_PRESET, 2, 1);
    busy(1);
    pt_stop_edge_check();
    ptz_return_af_stop_process(); // the head still moves
    set_lens_stop_flag(1);        // as the autofocus link does after every lens stop
    set_preset_stop_count(0);
    EXPECT_TRUE(answers(50).empty());
    busy(0);
    ASSERT_EQ(pt_stop_edge_check(), 1);
    ptz_return_pt_stop_process();
    EXPECT_EQ(answers(), V{"90 52 FF"});
    EXPECT_EQ(get_lens_stop_flag(), 0);
}

TEST_F(PtzReturnTest, BreakRules)
{
    wait_for(KRV_PTZ_TYPE_PRESET);
    wait_for(KRV_PTZ_TYPE_PT);
    EXPECT_EQ(ptz_return_pos_to_break_process(), 0); // the preset stays
    EXPECT_TRUE(logged("Can not break"));
    EXPECT_EQ(answers(), V{"90 51 FF"});
    EXPECT_EQ(ptz_return_pending_count(), 1);

    wait_for(KRV_PTZ_TYPE_LENS);
    EXPECT_EQ(ptz_return_preset_break_process_clean_status(), 1); // the preset leaves unanswered
    EXPECT_TRUE(answers(50).empty());
    EXPECT_EQ(ptz_return_pending_count(), 1);

    wait_for(KRV_PTZ_TYPE_PT);
    wait_for(KRV_PTZ_TYPE_PRESET);
    EXPECT_EQ(ptz_return_preset_break_process(), 1); // everything answers now
    EXPECT_EQ(answers().size(), 3u);
    EXPECT_EQ(ptz_return_pending_count(), 0);
    EXPECT_EQ(ptz_return_pos_to_break_process(), 1);
}

TEST_F(PtzReturnTest, BusyLineEdgesAndThePanTiltStatusWait)
{
    EXPECT_EQ(pt_move_flag(), 0);
    busy(1);
    EXPECT_EQ(pt_move_flag(), 1);
    EXPECT_EQ(pt_stop_edge_check(), 0);
    EXPECT_EQ(pt_stop_edge_check(), 0);
    busy(0);
    EXPECT_EQ(pt_stop_edge_check(), 1);
    EXPECT_EQ(pt_stop_edge_check(), 0);
    busy(1);
    raze_gpio_test_reset(); // without the GPIO device a read gives the pin number: never moving
    EXPECT_EQ(pt_move_flag(), 0);

    EXPECT_EQ(waiting_pt_stop_status(2), -1);
    EXPECT_EQ(get_pt_status_flag(), -1);
    EXPECT_TRUE(logged("num: 2"));
}

long long steady_us(void)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A preset recall (or home) whose stops never complete it: the watch answers it once head and
// lens have been still long enough, with the completion when something moved since it was
// registered and "not executable" when nothing did. Times are offsets from the registration.
TEST_F(PtzReturnTest, PresetWatchAnswersAStillRecallOnce)
{
    struct Pass {
        long long at_ms;
        int busy;
    };
    struct Case {
        const char *what;
        std::vector<Pass> passes;
        V answers;
    };
    const Case cases[] = {
        {"head moved, then still past the limit", {{100, 1}, {500, 1}, {600, 0}, {3400, 0}, {3600, 0}}, {"90 51 FF"}},
        {"head moved, still not long enough", {{100, 1}, {500, 1}, {600, 0}, {3400, 0}}, {}},
        {"nothing ever moved", {{100, 0}, {2900, 0}, {3100, 0}}, {"90 61 41 FF"}},
        {"the head still moving", {{100, 1}, {6000, 1}, {9000, 1}}, {}},
    };
    for (const Case &c : cases) {
        ptz_return_workers_init();
        wait_for(KRV_PTZ_TYPE_LENS, 2); // not the watch's business
        ASSERT_EQ(wait_for(KRV_PTZ_TYPE_PRESET, 1, 1), 1);
        long long t0 = steady_us();
        for (const Pass &p : c.passes) {
            busy(p.busy);
            ptz_return_preset_watch(t0 + p.at_ms * 1000);
        }
        EXPECT_EQ(answers(), c.answers) << c.what;
        EXPECT_EQ(ptz_return_pending_count(), c.answers.empty() ? 2 : 1) << c.what;
    }
    EXPECT_TRUE(logged("never started"));
    EXPECT_TRUE(logged("still without its stops"));
    busy(0);
}

} // namespace
