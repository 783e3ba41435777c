// The application side of the USB camera as small doubles for the gadget tool: the stream and
// encoder hooks keep what they are given, the upgrade unit's application functions record
// their calls on standard output, and a feeder sends media files through the library's
// senders whenever a stream starts.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "uvc.h"

extern std::atomic<bool> g_stop;
extern std::vector<uvc_dev_t *> g_devs;
extern std::string g_media;
extern uint16_t g_cam_w, g_cam_h;
extern int g_frames;

// The value of option `key=...` as text ("" when absent).
std::string opt_text(const char *key, int argc, char **argv);
// Feeds every started stream once per start, until g_stop.
void feed_loop();
// Access units of an Annex B H.264 stream (each with its start codes).
std::vector<std::vector<uint8_t>> h264_access_units(const std::vector<uint8_t> &es);
// The pictures of a concatenated JPEG stream.
std::vector<std::vector<uint8_t>> jpeg_pictures(const std::vector<uint8_t> &data);
