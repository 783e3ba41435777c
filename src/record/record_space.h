// Storage tests of the recorders: is /mnt/usb mounted, is there room for one more file, which
// files are recordings, and removal of the oldest recording. Each test exists for MP4 and for
// MPEG-TS recordings.
#pragma once
#include <cstdint>

#define RECORD_STORAGE_DIR "/mnt/usb"

// The recording name rule. `name` is a bare file name, `ext` ".mp4" or ".ts" (searched anywhere
// in the name). 1 when the name counts as a recording, with its date (YYYYMMDD) and time
// (HHMMSS); 0 when it does not. The file itself (exists, not a folder) is not looked at.
int recording_name_parse(const char *name, const char *ext, int *date, int *time);

// 0 mounted, 1 not mounted, -1 when the mount table cannot be read.
int check_mount_mp4(void);
int check_mount_nolog_mp4(void);

// 0 when the free space holds twice one file of `seconds`; -1 otherwise, when statfs fails or
// /mnt/usb is not vfat.
int check_disk_space_mp4(int seconds);
int check_disk_space_ts(int seconds);

// 0 when free space plus the recordings that may be deleted hold more than twice one file of
// `minutes`; -1 otherwise or on the failures above.
int check_recording_space_mp4(int minutes);
int check_recording_space_ts(int minutes);

// Removes the oldest recording. 0 removed or none there; -1 when /mnt/usb cannot be read, the
// removal failed, or the only candidate is the file being recorded; -2 when no recording is
// left that may be removed (so deleting cannot make room).
int delete_old_file_mp4(void);
int delete_old_file_ts(void);

// The callers' delete-and-retest loop: while check_disk_space_*(seconds) fails, the oldest
// recording is deleted. 0 once the test passes; -1 when it cannot pass (storage gone, not
// vfat, nothing left to delete or a deletion failed), logged "not enough space".
// `mounted_test`, when given, is asked before each round and ends the loop when non-zero.
int record_make_room_mp4(int seconds, int (*mounted_test)(void));
int record_make_room_ts(int seconds, int (*mounted_test)(void));
