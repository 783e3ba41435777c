// The digital-zoom thread: moves the encoder's digital zoom towards twice the step that the
// autofocus program last reported, 16 at a time every 5 ms, so the picture zooms smoothly,
// and applies the current step again after a video restart (which resets the zoom).
#pragma once

// Creates the thread: 0, or -1 ("create digital_zoom_main thread failed!").
int digital_zoom_start(void);
void *digital_zoom_main(void *arg);

// The re-apply request of a video restart: set to 1, cleared by the thread once applied.
int set_dzoom_reapply(int value);
int get_dzoom_reapply(void);
// A new digital-zoom step was reported: the thread, asleep while the step is reached, looks.
void digital_zoom_wake(void);

// One pass of the thread after its 5 ms wait, towards `target`: the step moves by 16 when
// it is 16 or more away and is applied when it changed or a re-apply is asked for.
void digital_zoom_follow(int target);
// The step last applied (-1 before the first) and the current step; for tests.
int digital_zoom_last_applied(void);
int digital_zoom_step(void);
// Test hook: the thread ends after its current pass and the step state starts again at 0.
void digital_zoom_stop(void);
