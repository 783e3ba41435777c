// The stop sequence ends the frame pump before it closes the driver and the audio capture.
#include "iav_api_io.h"
#include "krv_test_root.h"
#include "video/mpp_hal_sub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

std::atomic<bool> g_release{false};
std::atomic<int> g_passes{0};

// A driver that has no frame for the pump until the test releases it: the pump waits
// inside a pass, as it does for a stalled encoder.
int stalled_source(venc_frame_desc_t *desc)
{
    g_passes.fetch_add(1);
    while (!g_release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    desc->arg.frame.flags = IAV_FRAME_NO_FRAME;
    return 0;
}

bool wait_for(const std::function<bool()> &cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST(PumpStop, WaitsForThePumpToLeaveAndKeepsLaterPumpsFromRunning)
{
    KrvTestRoot root;
    mpp_hal_sub_reset();
    set_venc_frame_source(stalled_source);
    std::thread pump(AVencProc, nullptr);
    ASSERT_TRUE(wait_for([] { return g_passes.load() > 0; }, 5000));

    // Stuck in a pass: the stop reports that the pump is still inside.
    EXPECT_EQ(AVencProc_stop(100), -1);
    // Once the pass returns the pump sees the stop and leaves.
    g_release = true;
    EXPECT_EQ(AVencProc_stop(5000), 0);
    pump.join();
    EXPECT_EQ(__atomic_load_n(&g_VAencProc_Start, __ATOMIC_RELAXED), 0);

    // A pump started after the stop (a late media start) leaves without a pass.
    int passes = g_passes.load();
    std::thread late(AVencProc, nullptr);
    late.join();
    EXPECT_EQ(g_passes.load(), passes);
    EXPECT_EQ(AVencProc_stop(0), 0);
    set_venc_frame_source(nullptr);
}

} // namespace
