/*
 * Answers whether the recording medium is mounted and has room, and wins room by deleting the
 * oldest recordings. Space needs are worked out from the current video and audio bitrates, with a
 * factor of two as margin. Before a recording starts, old recordings of its kind are merely
 * counted as usable room; the make-room loop is what deletes them, one at a time, measuring again
 * after each. Age comes from the date and time in the file name, not from the file system. One set
 * of helpers serves both formats, and the short functions at the end bind it to MP4 or TS.
 */
#include "record/record_space.h"

#include "record/mp4_write.h"
#include "record/record_cmd.h"
#include "record/ts_write.h"

#include "krv_log.h"
#include "krv_path.h"
#include "storage_statfs.h"
#include "video/krv_video.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define LOG_TAG "SDK"

namespace
{

// What differs between the formats: the extension that picks the files, and which writer
// is_current() asks about the file in progress.
struct kind_ops {
    const char *ext;
    bool mp4;
};
const kind_ops kMp4 = {".mp4", true};
const kind_ops kTs = {".ts", false};

// statfs of /mnt/usb: free bytes, or -1 (logged) when it fails or is not vfat.
int storage_free(unsigned long long *free_bytes, bool log_type)
{
    struct statfs s;
    if (storage_statfs(RECORD_STORAGE_DIR, &s) != 0) {
        perror("statfs");
        return -1;
    }
    if (log_type)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "s.f_type:%#lx\n", (unsigned long)s.f_type);
    // With nothing mounted, statfs answers for the file system that holds the empty folder. The
    // type test keeps that space from being taken for room on the medium. On failure *free_bytes
    // is left unset.
    if ((unsigned long)s.f_type != STORAGE_VFAT_MAGIC) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "umount\n");
        return -1;
    }
    *free_bytes = (unsigned long long)s.f_bavail * (unsigned long long)s.f_bsize;
    return 0;
}

// A negative bitrate counts as 0. Cast to unsigned as it is, it would turn into a huge number and
// no medium would ever have enough room.
unsigned long long stream_kbps(void)
{
    int v = get_bitrate(0);
    int a = get_audio_bitrate_kbps();
    return (unsigned long long)(v > 0 ? v : 0) + (unsigned long long)(a > 0 ? a : 0);
}

int check_disk_space(const kind_ops &k, int seconds)
{
    (void)k;
    unsigned long long free_bytes = 0;
    if (storage_free(&free_bytes, false) != 0)
        return -1;
    // Bytes for the given seconds. At 4096 kbps in all, 10 seconds give 10 * 4096 * 1024 / 8 =
    // 5242880 bytes, and twice that, 10485760, must be free. Zero or negative seconds need
    // nothing, so any vfat medium passes.
    unsigned long long need = (unsigned long long)(seconds > 0 ? seconds : 0) * stream_kbps() * 1024 / 8;
    return free_bytes >= 2 * need ? 0 : -1;
}

// A directory entry of /mnt/usb that is a recording of the kind: its path, size, date and time.
bool is_recording(const kind_ops &k, const char *name, int *date, int *time, unsigned long long *size,
                  bool trace)
{
    if (!strcmp(name, ".") || !strcmp(name, "..")) {
        if (trace)
            DBG_INFO(". or ..\n");
        return false;
    }
    std::string path = krv_path(std::string(RECORD_STORAGE_DIR "/") + name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (trace) {
            DBG_ERR("stat:%s\n", name);
            perror("stat");
        }
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (trace)
            DBG_INFO("dir:%s\n", name);
        return false;
    }
    // Date, time and size are filled in only for an accepted name, so callers may read them only
    // after true. Folders were sorted out above, even those named like a recording.
    if (!recording_name_parse(name, k.ext, date, time))
        return false;
    if (size)
        *size = (unsigned long long)st.st_size;
    return true;
}

int check_recording_space(const kind_ops &k, int minutes)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter duration:%d\n", minutes);
    int v = get_bitrate(0), a = get_audio_bitrate_kbps();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_bitrate:%d, audio_bitrate:%d\n", v, a);
    unsigned long long free_bytes = 0;
    if (storage_free(&free_bytes, true) != 0)
        return -1;
    // The same sum as in check_disk_space(), but for minutes: 61440 is 60 * 1024. Ten minutes at
    // 4096 kbps need 314572800 bytes, so more than 629145600 must be available.
    unsigned long long need = (unsigned long long)(minutes > 0 ? minutes : 0) * stream_kbps() * 61440 / 8;
    // When the free space alone is enough, the folder is not read at all.
    if (free_bytes > 2 * need) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "enough\n");
        return 0;
    }
    DIR *d = opendir(krv_path(RECORD_STORAGE_DIR).c_str());
    if (!d) {
        DBG_ERR("NULL\n");
        return -1;
    }
    unsigned long long buf_size = 0;
    while (struct dirent *e = readdir(d)) {
        int date, time;
        unsigned long long size = 0;
        if (is_recording(k, e->d_name, &date, &time, &size, true))
            buf_size += size;
    }
    closedir(d);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "avail:%llu, buf_size:%llu, file_size:%llu\n", free_bytes, buf_size, need);
    // Recordings of this kind count as free, since make_room() may delete them later. With 100 MB
    // free, 600 MB of old recordings and a need of 300 MB, 700 is more than 600 and the check
    // passes. Recordings of the other kind do not count.
    if (buf_size + free_bytes > 2 * need)
        return 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave no enough space\n");
    return -1;
}

// The file name part of the file being recorded equals `name` (over the name's length).
bool is_current(const kind_ops &k, const char *name)
{
    // The writer's status is asked first, so a name is compared only while that writer runs.
    if (k.mp4)
        return get_mp4_record_status() == 1 && compare_mp4_cur_filename(name, (int)strlen(name)) == 0;
    return get_ts_record_status() == 1 && compare_ts_cur_filename(name, (int)strlen(name)) == 0;
}

// Time decides only on equal dates: 90000 is older than 100000 on the same day. Equal stamps are
// not older, so the search keeps the first one it met.
bool older(int date, int time, int than_date, int than_time)
{
    return date < than_date || (date == than_date && time < than_time);
}

// Picks the candidate in one pass over the folder and removes it after the folder is closed.
// Returns 0 after a deletion or when no candidate was met, -2 when just the file being recorded
// was left, and -1 when the folder or the removal failed.
int delete_old_file(const kind_ops &k)
{
    DIR *d = opendir(krv_path(RECORD_STORAGE_DIR).c_str());
    if (!d) {
        DBG_ERR("NULL\n");
        return -1;
    }
    // The oldest recording that is not the file being written: the file being written is
    // never a candidate, so a deletion can never cut the running recording short.
    std::string oldest;
    int odate = 0, otime = 0;
    bool skipped_current = false;
    while (struct dirent *e = readdir(d)) {
        int date, time;
        if (!is_recording(k, e->d_name, &date, &time, nullptr, false))
            continue;
        if (strlen(e->d_name) > 83)
            continue; // longer than any name the recorders make
        if (is_current(k, e->d_name)) {
            skipped_current = true;
            continue;
        }
        // An empty name means that no candidate has been found yet, so the zeros in odate and
        // otime are never compared.
        if (oldest.empty() || older(date, time, odate, otime)) {
            oldest = e->d_name;
            odate = date;
            otime = time;
        }
    }
    closedir(d);
    if (oldest.empty()) {
        if (skipped_current)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "only the file being recorded is left\n");
        return skipped_current ? -2 : 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "remove:%s\n", oldest.c_str());
    if (remove(krv_path(std::string(RECORD_STORAGE_DIR "/") + oldest).c_str()) != 0) {
        perror("remove");
        return -1;
    }
    return 0;
}

// Leaves out the file being recorded, as it cannot be given up. The -1 for a folder that cannot be
// opened is treated by make_room() like a count of 0.
int count_recordings(const kind_ops &k)
{
    DIR *d = opendir(krv_path(RECORD_STORAGE_DIR).c_str());
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        int date, time;
        if (is_recording(k, e->d_name, &date, &time, nullptr, false) && !is_current(k, e->d_name))
            n++;
    }
    closedir(d);
    return n;
}

// Deletes one recording per turn, then tests the mount and the space again, so no more is removed
// than needed. mounted_test may be null; when given, a result other than 0 ends the loop before
// anything else is touched.
int make_room(const kind_ops &k, int seconds, int (*mounted_test)(void))
{
    for (;;) {
        if (mounted_test && mounted_test() != 0)
            return -1;
        if (check_disk_space(k, seconds) == 0)
            return 0;
        // Deleting helps only while the storage is a vfat file system and a recording other
        // than the one being written is left; otherwise the loop would never end.
        unsigned long long free_bytes;
        if (storage_free(&free_bytes, false) != 0 || count_recordings(k) <= 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "not enough space\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "need delete\n");
        int r = delete_old_file(k);
        if (r != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "delete_old_file error\n");
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "not enough space\n");
            return -1;
        }
    }
}

// Looks for the storage folder in the output of the mount program: 0 when a line names it, 1 when
// none does, -1 when the program could not be run. Callers that test for 0 treat the last two
// alike.
int check_mount(bool log)
{
    if (log)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    std::string out;
    if (record_pipe({"mount"}, RECORD_STORAGE_DIR, &out) != 0) {
        if (log) {
            perror("popen\n");
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "popen failed\n");
        }
        return -1;
    }
    int r = out.empty() ? 1 : 0;
    if (log) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", r == 0 ? "Mount" : "Unmount");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    }
    return r;
}

// The leading decimal digits of a text, as atoi reads them (no sign, no blanks: the rule
// dates names, which hold neither), capped so a long run of digits cannot overflow.
long leading_number(const char *s, bool *has_digit)
{
    // Text that does not start with a digit also gives 0, so has_digit is what tells it from a
    // real 000000, which is midnight.
    long v = 0;
    *has_digit = isdigit((unsigned char)*s) != 0;
    for (; isdigit((unsigned char)*s); ++s)
        if (v < 100000000000L)
            v = v * 10 + (*s - '0');
    return v;
}

} // namespace

// Accepts "date_time" with or without a prefix. "cam_20200105_093000.mp4" has two underscores, so
// the date is read after the first and the time after the second, giving 20200105 and 93000.
// "20200105_093000.mp4" has one, so the date is read from the start. A prefix with its own
// underscore moves the fields: in "a_b_20200105_093000.mp4" the date text begins at "b", reads as
// 0 and is refused.
int recording_name_parse(const char *name, const char *ext, int *date, int *time)
{
    if (!name || !ext || !strstr(name, ext))
        return 0;
    const char *u1 = strchr(name, '_');
    if (!u1)
        return 0;
    const char *u2 = strchr(u1 + 1, '_');
    const char *date_text = u2 ? u1 + 1 : name;
    const char *time_text = u2 ? u2 + 1 : u1 + 1;
    bool d_digit, t_digit;
    long d = leading_number(date_text, &d_digit);
    long t = leading_number(time_text, &t_digit);
    // A range test, not a calendar test, which is enough for sorting by age. A date without digits
    // reads as 0 and fails here, so d_digit needs no test of its own, while a time of 0 is valid
    // and needs t_digit. Both values fit an int after these tests.
    if (d < 19700101 || d > 20999999)
        return 0;
    if (!t_digit || t > 239999)
        return 0;
    if (date)
        *date = (int)d;
    if (time)
        *time = (int)t;
    return 1;
}

// The mount test is the same for both formats, the two versions differ only in logging. The quiet
// one is for callers that ask again and again, like the auto-run.
int check_mount_mp4(void) { return check_mount(true); }
int check_mount_nolog_mp4(void) { return check_mount(false); }
// The disk-space checks and the make-room calls take seconds, the recording-space checks take
// minutes.
int check_disk_space_mp4(int seconds) { return check_disk_space(kMp4, seconds); }
int check_disk_space_ts(int seconds) { return check_disk_space(kTs, seconds); }
int check_recording_space_mp4(int minutes) { return check_recording_space(kMp4, minutes); }
int check_recording_space_ts(int minutes) { return check_recording_space(kTs, minutes); }
int delete_old_file_mp4(void) { return delete_old_file(kMp4); }
int delete_old_file_ts(void) { return delete_old_file(kTs); }
// Each deletes recordings of its own kind only, so an MP4 recording gains no room from old TS
// files.
int record_make_room_mp4(int seconds, int (*mounted_test)(void)) { return make_room(kMp4, seconds, mounted_test); }
int record_make_room_ts(int seconds, int (*mounted_test)(void)) { return make_room(kTs, seconds, mounted_test); }
