/*
 * Picks on each call between the system clock and a small text file of two numbers, which the
 * setter replaces and the reader extrapolates from under one shared lock; a second lock serialises
 * the time zone calls.
 */
#include "krv_clock.h"

#include "krv_path.h"

#include <sys/time.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace
{
std::mutex g_clock_lock;
}

int krv_set_wall_clock(time_t seconds)
{
    if (seconds < 0)
        return -1;
    if (!krv_simulation()) {
        struct timeval tv = {seconds, 0};
        return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
    }
    std::lock_guard<std::mutex> lock(g_clock_lock);
    std::string path = krv_sim_file("clock");
    // The record is written beside the old one and renamed over it only after a successful close,
    // so a failure here leaves the earlier record readable.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return -1;
    // The set time, then the host time it was set at, so reads can run the clock on.
    fprintf(f, "%lld %lld\n", (long long)seconds, (long long)time(nullptr));
    bool ok = fclose(f) == 0;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
        return -1;
    return 0;
}

time_t krv_wall_clock()
{
    time_t now = time(nullptr);
    if (!krv_simulation())
        return now;
    std::lock_guard<std::mutex> lock(g_clock_lock);
    std::ifstream in(krv_sim_file("clock"));
    long long set = 0, at = 0;
    if (!(in >> set >> at))
        return now;
    // With 1000 recorded at host time 5000, a read at host time 5060 gives 1000 + 60 = 1060.
    return (time_t)(set + (now - at));
}

namespace
{
std::mutex g_zone_lock;
}

void krv_tzset()
{
    std::lock_guard<std::mutex> hold(g_zone_lock);
    tzset();
}

time_t krv_mktime(struct tm *tm)
{
    std::lock_guard<std::mutex> hold(g_zone_lock);
    return mktime(tm);
}
