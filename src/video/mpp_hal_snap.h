// The snapshot thread and the HDMI output threads.
//
// snap_main turns the sub stream's source buffer (Y) into /dev/jpeg/snapshot.jpg on request,
// and every ~80 ms while both streams are H.265, handing each of those JPEGs to the MJPEG
// WebSocket viewers. hdmi_connect_main (with both outputs) rebuilds the HDMI output and the
// OSD when a monitor is plugged in. hdmi_edid_main, an EDID watcher, is offered but started
// by nothing.
#pragma once
#include <cstddef>
#include <cstdint>

void *snap_main(void *arg);
void *hdmi_connect_main(void *arg);
void *hdmi_edid_main(void *arg);

// The snapshot request: 1 asks for a JPEG; snap_main sets it back to 0 once the JPEG is
// written. A capture that failed leaves the request open, so the next pass tries again.
// While no snapshot thread serves requests (it has not set up its capture, or gave up), a
// request is refused at once: the request reads -1 (neither pending nor written), and
// callers must not take a file left at /dev/jpeg/snapshot.jpg for a new picture.
void set_snap_request(int value);
// Wakes the snapshot thread to look at the codecs again (they were set or read anew).
void snap_main_wake(void);
int get_snap_request(void);
// Whether a snapshot thread serves requests. snap_main sets it once its capture set-up
// succeeded; a test standing in for the thread sets it too. Clearing it refuses an open request.
void snap_set_serving(int serving);
int snap_serving(void);

// A whole file (a device path) into a new buffer with a NUL byte after the data; the caller
// frees it with free(). 0, or -1 when the file cannot be opened or read.
int read_whole_file(const char *path, char **out, size_t *length);

// One pass of hdmi_connect_main (every 300 ms): the handled flag after the pass, given the
// one before it (0 after an unplug; 1 once the connection was served or must not be touched).
int hdmi_connect_pass(int handled);
// The two output modes hdmi_connect_main gives test_vout for a video-format code.
void hdmi_connect_modes(int code, const char **hdmi, const char **second);

// The EDID watcher's signal handler and its accessors (called by nothing but the watcher).
void krv_edid_get(int sig);
int get_edid_check_value(void); // starts at 80
void set_edid_check_value(int value);
void set_edid_stop_flag(int flag);
// The watcher's test: 1 when the monitor's EDID code lies before the video-format code in
// the watcher's tables, 0 when not, -1 when either is not in them.
int edid_format_unsupported(int edid_code, int format_code);
