// Long fixed waits of the programs (the 20 s before supervision starts, the 60 s DHCP
// fallback, ...). Every wait of a second or more goes through here: on the product the time
// is exact; in simulation the environment variable KRV_DELAY_SCALE (a factor such as 0.05)
// shortens them so integration tests stay quick.
#pragma once

// The scale in effect: 1 on the product or when KRV_DELAY_SCALE is unset or invalid.
double krv_delay_scale();

// The number of milliseconds to wait for a nominal wait of `ms`; waits below one second
// are never scaled.
unsigned krv_delay_scaled_ms(unsigned ms);

// Sleeps for the scaled time of a nominal `seconds` (fractions allowed).
void krv_delay_s(double seconds);
