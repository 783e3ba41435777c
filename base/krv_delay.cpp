/*
 * Turns a nominal wait into a sleep, reading the factor afresh for each wait of a second or more.
 */
#include "krv_delay.h"

#include "krv_path.h"

#include <chrono>
#include <cstdlib>
#include <thread>

double krv_delay_scale()
{
    if (!krv_simulation())
        return 1.0;
    const char *s = getenv("KRV_DELAY_SCALE");
    if (!s || !*s)
        return 1.0;
    char *end = nullptr;
    double v = strtod(s, &end);
    // Negating the comparison also rejects NaN, which strtod accepts.
    if (end == s || *end || !(v > 0.0) || v > 1.0)
        return 1.0;
    return v;
}

unsigned krv_delay_scaled_ms(unsigned ms)
{
    if (ms < 1000)
        return ms;
    // 1015 ms at 0.05 is 50.75, rounded to 51.
    return (unsigned)(ms * krv_delay_scale() + 0.5);
}

void krv_delay_s(double seconds)
{
    if (seconds <= 0)
        return;
    unsigned ms = krv_delay_scaled_ms((unsigned)(seconds * 1000.0 + 0.5));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
