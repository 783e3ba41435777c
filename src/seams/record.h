// Seam: recording and the SDK servers, until that subsystem is built.
#pragma once
#include <cstdint>

int sdk_record_control_auto_run(void);

// MP4 recording of the main stream into a file (the booth passes the length value 10);
// 0, or -1 when it cannot record.
int video_start_record(const char *filename, int length);
void video_stop_record(void);

// Copies of the main stream's H.264 SPS and PPS for the MP4 writer (at most 128 bytes each).
void save_mp4_sps_pps(const uint8_t *sps, const uint8_t *pps, int sps_len, int pps_len);
int seam_mp4_sps_len(void); // test hooks: the lengths kept
int seam_mp4_pps_len(void);

// Thread bodies of the SDK control, file download and record playback servers (log and return).
void *sdkserver_main(void *arg);
void *sdk_fileserver_main(void *arg);
void *sdk_recordserver_main(void *arg);
