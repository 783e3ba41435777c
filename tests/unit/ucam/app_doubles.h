// The application's stream and encoder hooks as doubles for the library's tests: they record
// what they are given and answer as the test sets.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

struct app_double_state {
    std::atomic<int> on{0};
    std::atomic<int> format_calls{0};
    std::atomic<int> resolution_calls{0};
    std::atomic<int> key_frame_requests{0};
    std::atomic<int> fail_format{0};
    std::atomic<uint32_t> rate_mode_given{0};
    std::atomic<int> events_connected{0}, events_disconnected{0};
    void reset()
    {
        on = format_calls = resolution_calls = key_frame_requests = fail_format = 0;
        rate_mode_given = 0;
        events_connected = events_disconnected = 0;
    }
};
extern app_double_state g_app;
