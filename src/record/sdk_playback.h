// The record playback server on TCP 7776: a client sends one request with a start and a stop
// time and receives a status, then the media information and the H.264 and AAC frames of
// every MP4 recording of /mnt/usb that overlaps the interval, oldest first, then an end
// status. One playback runs at a time.
#pragma once
#include <cstdint>
#include <ctime>

#define SDK_RECORD_PLAYBACK_PORT 7776
#define PLAYBACK_REQUEST_SIZE 304
#define PLAYBACK_MAX_FILES 96
#define PLAYBACK_NAME_SIZE 96

struct record_time_t {
    int32_t year, month, day, hour, minute;
};

enum playback_status : int32_t {
    PLAYBACK_BEGIN = 1,
    PLAYBACK_END = 4,
    PLAYBACK_NONE = 6,
    PLAYBACK_FOUND = 7,
};

enum playback_kind { PLAYBACK_VIDEO = 1, PLAYBACK_AUDIO = 2, PLAYBACK_MEDIA_INFO = 3, PLAYBACK_STATUS = 4 };

struct record_media_info_t {
    int32_t width, height, frame_rate;
    int32_t v_start, v_end;
    int32_t audio_rate;
    int32_t a_start, a_end;
    int32_t sps_len, pps_len;
    uint8_t sps[32];
    uint8_t pps[32];
};
static_assert(sizeof(record_media_info_t) == 104, "wire record");

struct record_playback_state_t {
    int32_t running;
    int sock;
    int count;
    int32_t sizes[PLAYBACK_MAX_FILES];
    char names[PLAYBACK_MAX_FILES][PLAYBACK_NAME_SIZE];
    record_time_t start, stop;
};

void *sdk_recordserver_main(void *arg);
void *sdk_recordserver_fun(void *arg);
int get_record_stream(int sock, const record_time_t *start, const record_time_t *stop);
// Fills the playback table: the number of files, -1 when /mnt/usb cannot be opened.
int find_record_file(const record_time_t *start, const record_time_t *stop);
int check_record_time(const char *name, const record_time_t *start, const record_time_t *stop);
time_t get_record_file_time(const char *name);
void *record_file_stream_main(void *arg);
int read_video_audio_param(const char *name, record_media_info_t *info);
// Also takes the interval (the playback's own in the product).
int calculate_start_stop_pos(const char *name, record_media_info_t *info, const record_time_t *start,
                             const record_time_t *stop);
int resolve_mp4_fun(const char *name, record_media_info_t *info);
// kind: playback_kind; frame_kind is the video frame kind (1 IDR, 2 slice).
int send_record_stream(int sock, int kind, const void *data, int len, uint32_t ms, uint32_t frame_kind = 0);
// The table of the last search (tests).
const record_playback_state_t *record_playback_state(void);
int record_playback_running(void);
void sdk_recordserver_stop(void);
