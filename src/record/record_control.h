// Record control: storage mount, unmount and format on request, recording start and stop, the
// automatic-recording rule, deletion of recordings, and the record status line.
#pragma once
#include <cstdint>

// SDK result codes.
enum sdk_record_code : uint32_t {
    SDK_RECORD_PARAM_ERROR = 0x54000,
    SDK_RECORD_NOT_MOUNTED = 0x54002,
    SDK_RECORD_NO_DISK = 0x54003,
    SDK_RECORD_BUSY = 0x54004,
    SDK_RECORD_STARTED = 0x54005,
    SDK_RECORD_STOPPED = 0x54007,
    SDK_RECORD_LIST_FAILED = 0x54008,
    SDK_RECORD_LIST_DONE = 0x54009,
    SDK_RECORD_UMOUNT_FAILED = 0x54012,
    SDK_RECORD_UMOUNTED = 0x54013,
    SDK_RECORD_MOUNT_FAILED = 0x54014,
    SDK_RECORD_MOUNTED = 0x54015,
    SDK_RECORD_SIZE_FAILED = 0x54016,
    SDK_RECORD_SIZE_DONE = 0x54017,
    SDK_RECORD_FORMAT_FAILED = 0x55000,
    SDK_RECORD_FORMAT_STARTED = 0x55001,
    SDK_RECORD_NO_RECORDING = 0x55002,
    SDK_RECORD_NO_SINK = 0x55003,
    SDK_RECORD_ALREADY_MOUNTED = 0x55004,
    SDK_RECORD_NO_SPACE = 0x55005,
};

#define RECORD_STATUS_FILE "/dev/record_status"
// The room kept beside an MP4 recording for its index (in the recording's folder).
#define RECORD_ROOM_NAME ".krv_record_room"

// Replaces the record status line (the text and a newline).
void record_status_write(const char *text);
// At start, before anything records: what a recording cut by a crash or a power loss left is
// put right, the status line that still says it records and the room kept for its index on
// the medium (logged when found). The room is looked for again when the medium is mounted.
void record_leftovers_clear(void);

uint32_t sdk_record_control_umount_udisk(int report);
uint32_t sdk_record_control_mount_udisk(int report);
uint32_t sdk_record_control_format_udisk(int report);

// Automatic start from the record settings: 0 reached the writer, -1 a check refused it.
int sdk_record_control_start(void);
int sdk_record_control_stop(void);
int sdk_record_control_init(void);
int sdk_record_control_exit(void);
// At the stop of camcored: the running MP4 and TS recordings are finished (their files closed,
// the room kept for the index given back), the status says "no recording", and the automatic
// recording starts no more.
void record_stop_at_exit(void);
// Once a second from the supervision loop (after its 40th second).
int sdk_record_control_auto_run(void);
// Recordings hold H.264 only: a recording running while the main stream is another codec
// (changed since it started) is stopped, its file closed with what it holds. 1 stopped, 0 not.
// Called by the supervision loop and before the encoders restart with new settings.
int sdk_record_control_codec_check(void);
// The auto-run state: 0 before the first automatic start, 1 after it, -1 after exit.
int sdk_record_control_auto_state(void);
void sdk_record_control_reset(void); // test hook: state 0

// 0 done, -2 bad mode or name, -3 refused while recording.
int delete_record_file(int mode, const char *name);

// The SDK record commands: start (format 0 MP4, 1 TS; stream type 0 video and audio, 1 video;
// minutes 10..60; prefix), stop (format) and delete (mode, name). Result codes.
uint32_t sdk_record_start_cmd(int format, int stream_type, int duration, const char *prefix);
uint32_t sdk_record_stop_cmd(int format);
uint32_t sdk_record_delete_cmd(int mode, const char *name);

// The automatic-recording settings (enable, minutes, file-name prefix, stream type), shared by
// the SDK commands and the auto-run: written and read whole under the recorder's lock.
struct record_auto_settings_t {
    int32_t enable;
    int32_t duration;
    char prename[17];
    int32_t type;
};
void record_auto_settings_get(record_auto_settings_t *out);
void record_auto_settings_set(const record_auto_settings_t *in);
