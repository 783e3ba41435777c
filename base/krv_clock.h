// The one way the programs set and read "the camera's time". On the product the system clock
// is set (settimeofday) and read. In simulation the host's clock is never touched: the time
// given is recorded in $KRV_ROOT/sim/clock together with the host time at that moment, and
// krv_wall_clock() reads the recorded time running on from there.
#pragma once
#include <ctime>

// Sets the wall clock to `seconds` since the epoch (zero microseconds). A time before the
// epoch is refused, as the system refuses it. 0, or -1 when refused.
int krv_set_wall_clock(time_t seconds);
// The camera's current wall-clock time in seconds.
time_t krv_wall_clock();

// The time zone re-read from the system (tzset), and a local time turned into seconds since
// the epoch (mktime, which re-reads the zone as well), one thread at a time: every re-read of
// the zone frees the C library's copy of its name and makes a new one.
void krv_tzset();
time_t krv_mktime(struct tm *tm);
