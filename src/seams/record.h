// Seam: recording and the SDK servers, until that subsystem is built.
#pragma once

int sdk_record_control_auto_run(void);

// MP4 recording of the main stream into a file (the booth passes the length value 10);
// 0, or -1 when it cannot record.
int video_start_record(const char *filename, int length);
void video_stop_record(void);
