// The image service's threads (auto-iris loop, exposure statistics loop, auto-gamma) share
// one stop: camcored's ordered stop calls image_threads_stop, which wakes every sleeping loop
// and waits for it to end. Sleeps of a loop go through image_thread_sleep_ms so they end at
// once on the stop.
#pragma once
#include <functional>

// Starts a named loop thread; false when it could not be started.
bool image_thread_start(const char *name, std::function<void()> body);
// Sleeps up to `ms` (waits of a second or more follow the delay scale); false once stopping.
bool image_thread_sleep_ms(unsigned ms);
bool image_threads_stopping(void);
// Stops and joins every loop thread; later starts are possible again (tests).
void image_threads_stop(void);
