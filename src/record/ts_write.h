// The MPEG-TS recorder: a job owns one ".ts" file at a time under /mnt/usb and a writer thread
// that muxes the entries of its frame queue into it, starting a new file when the duration has
// passed. No delivery fills that queue: the fan-out has no case for the TS record sinks, so a
// job makes its first (empty) file and keeps it open until it is stopped.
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

// The job's frame queue (tests append to it as a delivery would).
ts_frame_queue_t *ts_record_queue(void);
