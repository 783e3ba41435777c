/*
 * Shortens waits by KRV_DELAY_SCALE, but only while a simulated root is set.
 */
#include "krv_delay.h"
#include "krv_path.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(KrvDelay, ScaleAppliesOnlyInSimulationAndToLongWaits)
{
    setenv("KRV_DELAY_SCALE", "0.05", 1);
    unsetenv("KRV_ROOT");
    krv_path_reset();
    EXPECT_EQ(krv_delay_scaled_ms(20000), 20000u); // the product's timing is unchanged
    {
        KrvTestRoot root;
        // 20000 * 0.05 = 1000, while 999 is too short to be scaled.
        EXPECT_EQ(krv_delay_scaled_ms(20000), 1000u);
        EXPECT_EQ(krv_delay_scaled_ms(999), 999u);
        // A scale that is no number, not above 0 or too large leaves the wait unchanged.
        for (const char *bad : {"", "x", "0", "-1", "2", "0.5x"}) {
            setenv("KRV_DELAY_SCALE", bad, 1);
            EXPECT_EQ(krv_delay_scaled_ms(3000), 3000u) << bad;
        }
    }
    unsetenv("KRV_DELAY_SCALE");
}
