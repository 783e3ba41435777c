// The back-off of the SRT caller and rendezvous between attempts that did not connect.
#include "stream/ts_output.h"

#include <gtest/gtest.h>

namespace
{

TEST(SrtRetry, DelayDoublesFromOneSecondToSixteen)
{
    struct row {
        int failures, ms;
    } rows[] = {{0, 0}, {1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 16000}, {6, 16000}, {100, 16000}};
    for (const row &r : rows)
        EXPECT_EQ(srt_retry_delay_ms(r.failures), r.ms) << r.failures;
}

} // namespace
