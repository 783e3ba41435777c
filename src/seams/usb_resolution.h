// Seam: the USB device side's resolution store, until the USB subsystem is built. It is
// the real mapping of a width and height onto a stream's picture-size code, which the RTSP
// encoder control uses too.
#pragma once

// Stores the stream, width and height (log "g_stream: %d ,g_width: %d, g_height: %d").
void set_width_height(int stream, int width, int height);
// 1 when the stored stream already has that size; otherwise its picture-size code is set
// from the pair (unlisted pairs take the stream's default) and 0 is returned.
int update_all_resolution(void);
