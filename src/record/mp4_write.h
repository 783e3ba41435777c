// The MP4 recorder: the main stream (H.264) and its AAC audio into MP4 files under /mnt/usb (or
// one named file), a new file each time the job's duration has passed. Frames come from the
// stream fan-out through the MP4 record sinks into a double-buffered queue; a writer thread
// drains it into the file.
#pragma once
#include "config/queue.h"
#include "stream/myrtp.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#define MP4_PRE_NAME_MAX 16
#define MP4_PARAM_SET_MAX 64

struct mp4_record_state_t {
    int32_t status; // 0 idle, 1 recording, 2 stop requested
    int32_t type;   // 1 video only, 3 video and audio
    char pre_name[MP4_PRE_NAME_MAX + 1];
    char name[73];    // the file to be written next (a device path)
    int32_t duration; // seconds per file
    int64_t start_time;
    stream_sink_t *video_sink;
    stream_sink_t *audio_sink;
    pthread_mutex_t job_mutex;
    pthread_mutex_t queue_mutex;
    pthread_cond_t queue_cond;
};

extern mp4_record_state_t mp4_worker;
extern char mp4_cur_filename[128];

// type 1 or 3, prefix, minutes per file. 0 started (or a stop is in progress); -1 already
// recording or a set-up step failed (the recorder stays idle).
int mp4_record_start(int type, const char *prefix, int duration);
// One clip into a named file (a device path) of `length` minutes, video and audio.
int video_start_record(const char *filename, int length);
// 0 stopped; -1 no job; -2 / -3 the video / audio sink could not be removed.
int mp4_record_stop(void);
void video_stop_record(void);

// The record sinks' intake, on the encoder pump's thread: 0 queued or dropped, -1 the queue
// stayed full.
int saving_mp4_video(venc_frame_desc_t *frame);
int saving_mp4_audio(audio_frame_t *frame);
// The same for the bytes of one encoded frame (Annex B) / one AAC frame with its ADTS header.
int mp4_queue_video(const uint8_t *data, int size);
int mp4_queue_audio(const uint8_t *data, int size);

// The main stream's parameter sets (NAL units without start codes) for the next file; a set
// longer than the 64-byte copies is refused and the previous copies are kept. 0, or -1.
int save_mp4_sps_pps(const uint8_t *sps, const uint8_t *pps, int sps_len, int pps_len);
// The copies kept (buffers of 64 bytes); their lengths.
void get_mp4_sps_pps(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len);

int get_mp4_record_status(void);
int compare_mp4_cur_filename(const char *name, int len);
int get_wait_worker_mp4_monitor_flag(void);
// Whether the last job's writer ended because a write failed (a full medium): the file was
// finished and the status file says why.
bool mp4_record_medium_failed(void);
void clear_wait_worker_mp4_monitor_flag(void);
int worker_check_mount_mp4_status(void);
int create_mp4_file_name(const char *prefix, char *name);
int init_mp4_encoder(const char *path, int width, int height, int framerate, int samplerate);
int close_mp4_file(void);
void set_mp4_record_duration(int seconds);
int get_mp4_record_duration(void);

// The prefix rule of file names: at most 16 letters, digits, "_" or "-" (empty allowed).
bool record_prefix_valid(const char *prefix);
// The recording name rule, shared by the MP4 and TS recorders: "/mnt/usb/<prefix>_" and the
// local time `when` as "%d%02d%02d_%02d%02d%02d", then "." and the extension, into `out` (73
// bytes): 0, or -1 (a local-time failure; a name that does not fit logs "sprintf error").
int record_format_file_name(const char *prefix, time_t when, const char *ext, char *out);
// 0 when the first `len` bytes of the name part of `path` (the text after "/mnt/usb/") equal
// `name`, else -1.
int record_compare_file_name(const char *path, const char *name, int len);
// Whether a file begun at `start` has run its `duration` seconds at `now` (an unsigned
// comparison: a clock set back ends the file too).
bool record_time_up(int64_t now, int64_t start, int32_t duration);
// A job record (MP4 or TS) as when no job runs; its locks stay as they are.
template <typename Job> void record_reset_job(Job &job)
{
    job.status = 0;
    job.type = 0;
    memset(job.pre_name, 0, sizeof job.pre_name);
    memset(job.name, 0, sizeof job.name);
    job.duration = 0;
    job.start_time = 0;
    job.video_sink = nullptr;
    job.audio_sink = nullptr;
}

// Video entries waiting in both queue halves (test view).
int mp4_record_queued_video(void);

// The recorder's clock (gettimeofday unless a test sets another; null restores it).
void mp4_record_set_clock(int (*clock)(struct timeval *));
int record_clock_now(struct timeval *tv);

// The video entry a frame becomes (test view): the bytes from its first slice (IDR or not) to
// the frame's end behind a 4-byte start code; empty when the frame holds no slice.
void mp4_video_entry(const uint8_t *data, int size, uint8_t **out, int *out_len);

// The head of an H.264 frame (Annex B) as the recorders cut it: the position of the first byte
// after the start code of its first SPS before the first slice, and of its first slice (IDR
// or not); -1 when absent. The scan stops at the first slice.
struct record_frame_head {
    int sps;
    int slice;
};
record_frame_head record_scan_frame_head(const uint8_t *data, int size);
// Where the start code of the unit whose first byte is at `nal` begins (4 or 3 bytes before).
int record_start_code_at(const uint8_t *data, int nal);
// The NAL units of an Annex B buffer: the first byte after each start code and the unit's end
// (zero bytes before the next start code belong to that start code).
struct record_nal_unit {
    int start;
    int end;
};
std::vector<record_nal_unit> record_nal_units(const uint8_t *p, int size);
// A sample from an entry: every start code (3 or 4 bytes) turned into a 4-byte length.
int mp4_entry_to_sample(const uint8_t *entry, int len, uint8_t *out, int out_size);
