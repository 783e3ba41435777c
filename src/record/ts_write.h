// The MPEG-TS recorder: a job owns one ".ts" file at a time under /mnt/usb and a writer thread
// that muxes the entries of its frame queue into it, starting a new file when the duration has
// passed. The TS record sinks on stream 0 fill that queue from the fan-out: the parameter sets
// and the picture of each H.264 frame as entries, and each AAC frame, all stamped on a 90 kHz
// clock.
#pragma once
#include "config/queue.h"
#include "stream/myrtp.h"

#include <pthread.h>

#include <cstdint>

struct ts_record_state_t {
    int32_t status; // 0 idle, 1 recording, 2 stop requested
    int32_t type;   // 1 video only, 3 video and audio
    char pre_name[17];
    char name[73];
    int32_t duration; // seconds per file
    int64_t start_time;
    stream_sink_t *video_sink;
    stream_sink_t *audio_sink;
    pthread_mutex_t job_mutex;
};

extern ts_record_state_t ts_worker;
extern char ts_cur_filename[128];
extern int ts_fd;

int ts_record_start(int type, const char *prefix, int duration);
int ts_record_stop(void);
int get_ts_record_status(void);
int compare_ts_cur_filename(const char *name, int len);
int create_ts_file_name(const char *prefix, char *name);
int init_ts_file(void);
int close_ts_file(void);
int ts_write_to_file(const uint8_t *data, int len);
int ts_record_mux_frame(int kind, const uint8_t *data, int len, int nal_type, uint64_t timestamp);

// The record sinks' intake, on the encoder pump's thread: 0 queued or dropped, -1 the queue
// was full.
int saving_ts_video(venc_frame_desc_t *frame);
int saving_ts_audio(audio_frame_t *frame);
// The same for the bytes of one H.264 frame (Annex B) with its 90 kHz time / one AAC frame
// with its ADTS header and its sequence number.
int ts_queue_video(const uint8_t *data, int size, uint32_t timestamp);
int ts_queue_audio(const uint8_t *data, int size, uint32_t seq);

// The job's frame queue (test view).
ts_frame_queue_t *ts_record_queue(void);
