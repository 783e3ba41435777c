// The SDK date overlay thread follows the date switch while a settings read changes it.
#include "config/parse_config.h"
#include "core/main_app.h"
#include "extern_libdotmatrixUtil_interface.h"
#include "image/krv_osd.h"
#include "krv_test_child.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// Atomic because the overlay thread counts while the test body polls the value.
std::atomic<int> g_dates_drawn{0};

// The main-stream date item's redraws; a blank text is the cleared date.
int32_t count_date(util_dotmatrix_t *item)
{
    if (item && item->gb_str && item->gb_str[0] != ' ')
        g_dates_drawn++;
    return 0;
}

bool wait_until(const std::function<bool()> &cond, double seconds = 60)
{
    return krv_wait_until(cond, seconds);
}

size_t count_of(const std::string &text, const std::string &what)
{
    return krv_count_of(text, what);
}

TEST(OverlayTime, DateSwitchReadInWhileTheThreadRunsIsFollowed)
{
    KrvTestRoot root;
    // Shortens the nominal delays to a hundredth. It is set before the child starts so that the
    // child inherits it.
    setenv("KRV_DELAY_SCALE", "0.01", 1);
    // Rewrites the whole file and reads it in again, as a settings change would. The second stream
    // stays off throughout.
    auto set_date = [&](int on) {
        krv_write_file(root.path("/data/overlay.conf"), "time_show_en_1 = \"" + std::to_string(on) +
                                                            "\"\ntime_show_en_2 = \"0\"\n");
        return parse_overlay_config("/data/overlay.conf");
    };
    // Counts the log lines instead of looking for one, so the second clearing can be told from the
    // first.
    auto cleared = [&] { return count_of(krv_read_file(root.path("/sim/syslog.log")), "chn:0, clean sdk date"); };
    // The thread runs until its process ends.
    EXPECT_TRUE(krv_run_in_child([&] {
        ASSERT_EQ(sample_list_dotmatrix_attr_init(), 0);
        ASSERT_EQ(sample_dotmatrix_setDisplayFunCallBack(4, count_date), 0);
        osd_set_init_flag(1);
        // The switch is off before the thread starts, so the first thing to wait for is a clearing
        // and not a drawn date.
        ASSERT_EQ(set_date(0), 0);
        ASSERT_EQ(sdk_overlay_update_time_main(), 0);
        ASSERT_TRUE(wait_until([&] { return cleared() == 1; }));
        // Taken just before switching on, so a redraw counted earlier cannot satisfy the wait.
        int drawn = g_dates_drawn.load();
        ASSERT_EQ(set_date(1), 0);
        ASSERT_TRUE(wait_until([&] { return g_dates_drawn.load() > drawn; })) << "the date is drawn";
        ASSERT_EQ(set_date(0), 0);
        EXPECT_TRUE(wait_until([&] { return cleared() == 2; })) << "the date is cleared again";
    }));
    unsetenv("KRV_DELAY_SCALE");
}

} // namespace
