// The digital-zoom thread: the step follows twice the reported step, 16 at a time.
#include "control/communication.h"
#include "dzoom_fixture.h"
#include "video/krv_dzoom.h"

#include <chrono>
#include <thread>

namespace {

class DzoomThread : public DzoomTest {
protected:
    void SetUp() override
    {
        DzoomTest::SetUp();
        digital_zoom_stop(); // step 0, nothing applied, no request
        set_dzoom_step(0);
    }
    void TearDown() override
    {
        // The thread uses the IAV descriptor, so it has to stop before the base class closes it.
        digital_zoom_stop();
        DzoomTest::TearDown();
    }
    // The steps applied by `passes` passes towards target.
    std::vector<int> follow(int target, int passes)
    {
        std::vector<int> applied;
        for (int i = 0; i < passes; i++) {
            // A pass is judged by the driver's journal and not by a changed step, so applying the
            // same step again is seen too. A pass that applies twice still adds one entry.
            int before = count("IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1");
            digital_zoom_follow(target);
            if (count("IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1") != before)
                applied.push_back(digital_zoom_last_applied());
        }
        return applied;
    }
    static std::vector<int> range(int from, int to, int by)
    {
        std::vector<int> v;
        // Both ends are included and the sign of `by` sets the direction; it must not be 0.
        for (int s = from; by > 0 ? s <= to : s >= to; s += by)
            v.push_back(s);
        return v;
    }
};

TEST_F(DzoomThread, StepsUpBy16AndStopsWithin15OfTheTarget)
{
    // Twelve passes reach 192; the 8 left to 200 are less than a step, so the other eight passes
    // do nothing.
    EXPECT_EQ(follow(200, 20), range(16, 192, 16)); // reported step 100
    EXPECT_EQ(digital_zoom_step(), 192);
    // 192 is the pipeline's window for step 192.
    expect_window(window(), 96, 54, 3648, 2052);
}

TEST_F(DzoomThread, FallsBackTo0AndNeverBelow)
{
    follow(200, 20);
    EXPECT_EQ(follow(0, 20), range(176, 0, -16));
    EXPECT_EQ(digital_zoom_step(), 0);
    expect_window(window(), 0, 0, 3840, 2160);
    EXPECT_EQ(follow(10, 5), std::vector<int>{}); // within 15: nothing moves
}

TEST_F(DzoomThread, ReapplyAfterARestartEvenWithoutMovement)
{
    follow(64, 10);
    ASSERT_EQ(digital_zoom_last_applied(), 64);
    ASSERT_EQ(set_dzoom_reapply(1), 0);
    EXPECT_EQ(get_dzoom_reapply(), 1);
    EXPECT_EQ(follow(64, 3), std::vector<int>{64}); // once, then the request is cleared
    EXPECT_EQ(get_dzoom_reapply(), 0);
    // A step that moves and a request in the same pass: applied twice.
    set_dzoom_reapply(1);
    int before = count("IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1");
    digital_zoom_follow(96);
    // One request repeats the current step 64 and the other applies the move to 80.
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1") - before, 2);
    EXPECT_EQ(digital_zoom_step(), 80);
}

TEST_F(DzoomThread, FailedDriverRequestIsLoggedAndTheStepCountsAsApplied)
{
    iavsim_fail(IAV_IOC_CFG_VIDEO_PROC, EIO, 1);
    digital_zoom_follow(32);
    EXPECT_EQ(digital_zoom_last_applied(), 16);
    EXPECT_NE(syslog().find("error: krv_digital_ptz_by_step failed!step:16,w:0,h:0,x:0,y:0"), std::string::npos);
    // The failed step 16 is not tried again: this pass moves on to 32.
    digital_zoom_follow(32);
    EXPECT_EQ(digital_zoom_last_applied(), 32);
}

TEST_F(DzoomThread, ThreadFollowsTheReportedStep)
{
    set_dzoom_step(50); // target 100: 16 ... 96
    ASSERT_EQ(digital_zoom_start(), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline turns a stuck thread into a failed check instead of an endless wait. 96 is the
    // last step for target 100, as only 4 remain.
    while (digital_zoom_last_applied() != 96 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(digital_zoom_last_applied(), 96);
    set_dzoom_step(0);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (digital_zoom_last_applied() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(digital_zoom_last_applied(), 0);
    // Stopped before the window is read, so no pass can change it meanwhile.
    digital_zoom_stop();
    expect_window(window(), 0, 0, 3840, 2160);
    EXPECT_NE(syslog().find("Creat digital_zoom_main success"), std::string::npos);
}

} // namespace
