// The small driver operations of zindrel's main sequence: mapping the bitstream buffer,
// idle, system resource, canvases, video processing, stream formats, and a stopwatch.
#pragma once
#include <cstdint>

uint8_t *map_bsb(uint32_t *size);
void enter_idle();
int get_system_resource(uint8_t *record);
int setup_system_resource();
int reset_video_proc();
int setup_canvases();
void restore_video_proc();
int setup_stream_formats();
void timer_start();
void timer_report();
