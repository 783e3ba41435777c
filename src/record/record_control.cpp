/*
 * Puts storage requests and recording jobs behind one recursive lock, and turns their outcomes
 * into either a status line in a file or a numeric result code. Requests come in three ways: SDK
 * commands that return codes, a control frame whose outcome shows up in the status line, and a
 * periodic pass that follows the settings in g_media_config. That pass ends jobs whose medium,
 * codec or writer has gone away and starts a new one when the settings ask for it. The MP4 and TS
 * writers do the recording itself, and their status getters are asked before nearly every decision
 * here. After an exit the pass does nothing more until its state is reset.
 */
#include "record/record_control.h"

#include "record/krv_disk.h"
#include "record/mp4_write.h"
#include "record/record_space.h"
#include "record/ts_write.h"

#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "control/net_command_handlers.h"
#include "control/net_reply.h"
#include "krv_delay.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define LOG_TAG "SDK"
#define CODEC_H264 96

namespace
{

// Mount, unmount, format and recording start and stop never overlap, so a format never runs
// under a starting recording. Recursive: the auto-run stops and starts through the same
// functions the other callers use.
std::recursive_mutex g_storage_lock;
// Atomic because the auto-run reads it once before taking the lock, and the exit paths store -1
// without holding the lock.
std::atomic<int> g_auto_state{0};

// With report 0 the caller still gets its result code, but the status line keeps its previous
// text.
void report_text(int report, const char *text)
{
    if (report)
        record_status_write(text);
}

// Either kind of disk is enough. The SD-card lookup runs only when the first one finds nothing,
// and the text both fill in is dropped, as only their 0 for "found" counts.
bool disk_present(void)
{
    char text[DISK_TEXT_SIZE];
    return find_disk_string(text) == 0 || find_disk_string_sd_card(text) == 0;
}

// Turns the stream type of the settings into the value the writers take: 0 gives 3, 1 gives 1. Any
// other setting gives 0, which is handed to the writer as it is.
int stream_type_of(int type, bool log)
{
    if (type == 0) {
        if (log)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "stream type: video+audio\n");
        return 3;
    }
    if (type == 1) {
        if (log)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "stream type: video\n");
        return 1;
    }
    return 0;
}

} // namespace

// A null text leaves a line holding just the newline. The newline belongs to the format: readers
// in this file compare the whole content with "recording\n", so a change here must be made there
// too.
void record_status_write(const char *text)
{
    krv_file_write_whole(RECORD_STATUS_FILE, std::string(text ? text : "") + "\n");
}

namespace {

// The room a cut recording kept on the medium, removed while nothing records.
void remove_record_room(void)
{
    // A running MP4 job still owns its room, so the callers that end a job must stop it before
    // they come here. TS is not asked about, because the room belongs to MP4 recordings.
    if (get_mp4_record_status() == 1)
        return;
    const char *room = RECORD_STORAGE_DIR "/" RECORD_ROOM_NAME;
    // A failed unlink is the normal case, with no room left behind or no medium mounted, and stays
    // silent. The warning appears just when something was really removed.
    if (unlink(krv_cpath(room)) == 0)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%s of a recording cut short removed\n", room);
}

} // namespace

void record_leftovers_clear(void)
{
    // Only the exact text "recording\n" is replaced. Other texts, such as "not disk", still
    // describe the last request and stay.
    std::string status;
    if (krv_file_read_whole(RECORD_STATUS_FILE, status) == 0 && status == "recording\n") {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "the recording of an earlier run was cut short: status \"no recording\"\n");
        record_status_write("no recording");
    }
    remove_record_room();
}

// Checks for a disk, then for an existing mount, and only then mounts. A second request on a
// mounted medium therefore changes nothing and answers SDK_RECORD_ALREADY_MOUNTED.
uint32_t sdk_record_control_mount_udisk(int report)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (!disk_present()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Disk\n");
        report_text(report, "not disk");
        return SDK_RECORD_NO_DISK;
    }
    // Just 0 means mounted. Both 1 (not in the mount list) and -1 (the list could not be read) go
    // on to the mount attempt.
    if (check_mount_mp4() == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Mount\n");
        report_text(report, "mounting");
        return SDK_RECORD_ALREADY_MOUNTED;
    }
    char scratch[DISK_TEXT_SIZE];
    int usb = mount_disk(scratch);
    // The SD-card pass only when the USB disk did not mount: it would mount over it.
    int sd = usb == 0 ? -1 : mount_disk_sd_card(scratch);
    // The -1 given to sd when the USB disk mounted is a placeholder for the skipped pass. With usb
    // 0 and sd -1 this test is false and the mount counts as done, as it does with usb failed and
    // sd 0.
    if (usb != 0 && sd != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "MOUNT UDISK_FIAL\n");
        report_text(report, "mount udisk failed");
        return SDK_RECORD_MOUNT_FAILED;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "MOUNT UDISK_OK\n");
    // The medium can be reached only from here on, so a room left by an earlier run is looked for
    // now, before a new recording can make its own.
    remove_record_room();
    report_text(report, "mount udisk ok");
    return SDK_RECORD_MOUNTED;
}

// Refuses while either writer runs, since its open file lies on the medium. The lock is held from
// these tests to the unmount, so no start through this file can slip in between.
uint32_t sdk_record_control_umount_udisk(int report)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (!disk_present()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Disk\n");
        report_text(report, "not disk");
        return SDK_RECORD_NO_DISK;
    }
    // A mount list that could not be read (-1) is also answered as not mounted.
    if (check_mount_mp4() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "No Mount\n");
        report_text(report, "not mount");
        return SDK_RECORD_NOT_MOUNTED;
    }
    if (get_mp4_record_status() == 1) {
        report_text(report, "mp4 recording");
        return SDK_RECORD_BUSY;
    }
    if (get_ts_record_status() == 1) {
        report_text(report, "ts recording");
        return SDK_RECORD_BUSY;
    }
    if (umount_record_storage() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "UNMOUNT UDISK_FIAL\n");
        report_text(report, "umount udisk failed");
        return SDK_RECORD_UMOUNT_FAILED;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "UNMOUNT UDISK_OK\n");
    report_text(report, "umount udisk ok");
    return SDK_RECORD_UMOUNTED;
}

// Asks about running recordings before it looks for the disk, so a busy recorder answers
// SDK_RECORD_BUSY even when the disk has been pulled. A mounted medium is not required.
uint32_t sdk_record_control_format_udisk(int report)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (get_mp4_record_status() == 1) {
        report_text(report, "mp4 recording");
        return SDK_RECORD_BUSY;
    }
    if (get_ts_record_status() == 1) {
        report_text(report, "ts recording");
        return SDK_RECORD_BUSY;
    }
    if (!disk_present()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Disk\n");
        report_text(report, "not disk");
        return SDK_RECORD_NO_DISK;
    }
    // The SD-card format is tried half a second after the first one fails, and the request fails
    // only when both do. The lock stays held during the pause, so other storage requests wait.
    if (format_disk() != 0) {
        usleep(500 * 1000);
        if (format_disk_sd() != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "FORMAT UDISK_FIAL\n");
            report_text(report, "format udisk failed");
            return SDK_RECORD_FORMAT_FAILED;
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "FORMAT UDISK_OK\n");
    report_text(report, "format udisk ok");
    return SDK_RECORD_FORMAT_STARTED;
}

// A chain of checks in which the first refusal writes its own status text and returns -1. Codec
// and settings come before the disk, so a wrong setting is reported even with no disk plugged in.
int sdk_record_control_start(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    const media_config_t &c = g_media_config;
    if (get_config_enType(0) != CODEC_H264) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "only support H264 record\n");
        record_status_write("only support H264 record");
        return -1;
    }
    // Any positive number of minutes passes here, while the SDK start command accepts just 10 to
    // 60.
    if (c.gConfig_record_duration <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "duration not valid\n");
        record_status_write("duration not valid");
        return -1;
    }
    if (!record_prefix_valid(c.gConfig_record_prename)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "prename not valid\n");
        record_status_write("prename not valid");
        return -1;
    }
    if (!disk_present()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Disk\n");
        record_status_write("not disk");
        return -1;
    }
    if (check_mount_mp4() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not mount, try mount disk\n");
        record_status_write("not mount");
        return -1;
    }
    // A second start leaves the running job alone. It writes "recording" again, so the status
    // stays true although the call returns -1.
    if (get_mp4_record_status() == 1) {
        record_status_write("recording");
        return -1;
    }
    // Counts old MP4 recordings as room that can be won back, so a medium filled with them still
    // passes. Nothing is deleted by this check.
    if (check_recording_space_mp4(c.gConfig_record_duration) != 0) {
        record_status_write("not enough space");
        return -1;
    }
    int type = stream_type_of(c.gConfig_record_type, true);
    // A writer that refuses to start still leads to a return of 0. The caller learns of it from
    // the status text "no recording", not from the return value.
    if (mp4_record_start(type, c.gConfig_record_prename, c.gConfig_record_duration) == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "start record failed\n");
        record_status_write("no recording");
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "starting record\n");
        record_status_write("recording");
    }
    return 0;
}

// The writer's result shows in the status text and the log, while the function itself returns 0
// whatever happened. Results 0 (stopped) and -1 (nothing was running) both end as "no recording",
// -2 and -3 as "no sink", and any other value leaves the status as it was.
int sdk_record_control_stop(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    int r = mp4_record_stop();
    if (r == 0 || r == -1)
        record_status_write("no recording");
    else if (r == -2 || r == -3)
        record_status_write("no sink");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, ret=%d\n", r);
    return 0;
}

// Makes the first automatic start. With the automatic recording off, r stays 0 and nothing is
// started, so 0 does not prove that a recording runs.
int sdk_record_control_init(void)
{
    int r = 0;
    if (g_media_config.gConfig_record_auto_enable == 1)
        r = sdk_record_control_start();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init sdk record, auto_enable:%d, ret=%d\n",
               g_media_config.gConfig_record_auto_enable, r);
    return r;
}

int sdk_record_control_exit(void)
{
    int r = 0;
    if (get_mp4_record_status() == 1)
        r = sdk_record_control_stop();
    // From here on each auto-run pass returns at its first test, until sdk_record_control_reset()
    // puts the state back to 0.
    g_auto_state.store(-1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "exit sdk record, ret=%d\n", r);
    return r;
}

void record_stop_at_exit(void)
{
    // No automatic start after this one (the auto-run looks at the state under the lock).
    g_auto_state.store(-1);
    // An auto-run pass already under way finishes first. Whatever it started is then seen by the
    // tests below and stopped.
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    // Taken before the stops, because the status text and the log line at the end depend on
    // whether something was running when the exit came.
    bool recorded = get_mp4_record_status() == 1 || get_ts_record_status() == 1;
    if (get_mp4_record_status() == 1)
        mp4_record_stop();
    if (get_ts_record_status() == 1)
        ts_record_stop();
    std::string status;
    // The file is read only when nothing was running here. It catches a status line that still
    // says "recording" with no job behind it, and leaves other texts alone.
    if (recorded || (krv_file_read_whole(RECORD_STATUS_FILE, status) == 0 && status == "recording\n"))
        record_status_write("no recording");
    // Must follow the MP4 stop, as the removal returns at once while that job still runs.
    remove_record_room();
    if (recorded)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "recording stopped by the stop of the camera: status \"no recording\"\n");
}

void record_auto_settings_get(record_auto_settings_t *out)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    const media_config_t &c = g_media_config;
    out->enable = c.gConfig_record_auto_enable;
    out->duration = c.gConfig_record_duration;
    // Both are 16 characters and a NUL; the copy keeps the terminator whatever the stored text.
    static_assert(sizeof out->prename == sizeof c.gConfig_record_prename, "prefix buffers differ");
    memcpy(out->prename, c.gConfig_record_prename, sizeof out->prename);
    out->prename[sizeof out->prename - 1] = '\0';
    out->type = c.gConfig_record_type;
}

// Changes memory only and checks nothing: the range, prefix and codec tests are made when a
// recording starts. Holding the lock keeps a start from mixing old and new values.
void record_auto_settings_set(const record_auto_settings_t *in)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    media_config_t &c = g_media_config;
    c.gConfig_record_auto_enable = in->enable;
    c.gConfig_record_duration = in->duration;
    // At most 16 characters are kept, then the NUL. The %s reads up to a terminator, so the caller
    // must have put one into in->prename.
    snprintf(c.gConfig_record_prename, sizeof c.gConfig_record_prename, "%s", in->prename);
    c.gConfig_record_type = in->type;
}

// Set when the writer ended on a full or failing medium: the automatic recording waits for the
// owner (a start or stop of the record control, the medium taken out) instead of starting
// into the same medium every second, and deleting recordings to do so.
std::atomic<bool> g_auto_held{false};

int sdk_record_control_auto_state(void) { return g_auto_state.load(); }
void sdk_record_control_reset(void) { g_auto_state.store(0); }

// Does nothing while the main stream is H.264 or neither writer runs. The auto-run calls it with
// the lock already held, which works because the lock is recursive. After a stop the status names
// the codec as the reason, and the auto-run makes no start that could overwrite it until the
// stream is H.264 again.
int sdk_record_control_codec_check(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (get_config_enType(0) == CODEC_H264 || (get_mp4_record_status() != 1 && get_ts_record_status() != 1))
        return 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "main stream no longer H264 (enType:%d): recording stopped\n", get_config_enType(0));
    if (get_mp4_record_status() == 1)
        mp4_record_stop();
    if (get_ts_record_status() == 1)
        ts_record_stop();
    record_status_write("only support H264 record");
    return 1;
}

// The steps run in a fixed order: codec, medium gone, medium failed, writer ended, recording
// switched off, and last the start. The stop steps come first so that a job ended in this pass can
// be followed by a new one in the same pass.
int sdk_record_control_auto_run(void)
{
    // Without the lock, so that a pass after the exit does not wait behind a long format. The test
    // is repeated under the lock because the state may change during the wait.
    if (g_auto_state.load() == -1)
        return 0;
    // Held for the whole pass, so the stop of the camera never comes between the state test
    // and a start.
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (g_auto_state.load() == -1)
        return 0;
    sdk_record_control_codec_check();
    if (check_mount_nolog_mp4() != 0) {
        // With the medium gone the hold has no more purpose. The next medium to be mounted gets a
        // fresh automatic start.
        g_auto_held.store(false);
        if (get_mp4_record_status() == 1) {
            int i = 0;
            // Gives the writer up to 400 x 10 ms, about 4 seconds, to reach flag value 2, which
            // the steps below also take as "writer ended". The stop follows in either case, and
            // the lock is held all the while.
            for (; i < 400 && get_wait_worker_mp4_monitor_flag() != 2; i++)
                usleep(10 * 1000);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "wait i:%d(per:10ms)\n", i);
            sdk_record_control_stop();
            // A flag left at 2 would make the next recording look as if its writer had already
            // ended, and the following pass would stop it.
            clear_wait_worker_mp4_monitor_flag();
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "stop recording, set wait_flag 0, cur_wait_flag:%d\n",
                       get_wait_worker_mp4_monitor_flag());
        }
        return 0;
    }
    const media_config_t &c = g_media_config;
    // Must come before the general "writer ended" step, whose stop would replace the failure text
    // with "no recording". Clearing the flag also keeps that step from running for the same job.
    if (get_mp4_record_status() == 1 && get_wait_worker_mp4_monitor_flag() == 2 && mp4_record_medium_failed()) {
        // The failure and the stop were told and written to the status: the job is ended
        // without another status text.
        mp4_record_stop();
        clear_wait_worker_mp4_monitor_flag();
        g_auto_held.store(true);
    }
    if (get_mp4_record_status() == 1 && get_wait_worker_mp4_monitor_flag() == 2) {
        // The writer ended on its own (no room left, a file it could not create): the job is
        // stopped so the rule below can try again and report why it cannot record.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "writer ended, stop.... sdk_record_control_stop\n");
        sdk_record_control_stop();
        clear_wait_worker_mp4_monitor_flag();
    }
    // Looks only at the setting and the MP4 status, whichever call started the recording. Turning
    // the setting off therefore ends it at the next pass.
    if (c.gConfig_record_auto_enable == 0 && get_mp4_record_status() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "stop.... sdk_record_control_stop\n");
        sdk_record_control_stop();
    }
    // The value must be exactly 1 to start and exactly 0 to stop, so any other value leaves things
    // as they are. The hold keeps a failed medium from being tried again on each pass.
    if (c.gConfig_record_auto_enable != 1 || get_mp4_record_status() == 1 || get_config_enType(0) != CODEC_H264 ||
        g_auto_held.load())
        return 0;
    // The state becomes 1 before the first attempt, so even a refused one counts as made. Later
    // passes call the start directly and repeat it until it succeeds, each refusal renewing its
    // status text.
    if (g_auto_state.load() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "restart.... sdk_record_control_start\n");
        sdk_record_control_start();
    } else {
        g_auto_state.store(1);
        sdk_record_control_init();
    }
    return 0;
}

int delete_record_file(int mode, const char *name)
{
    if (mode == 0) {
        // The name must be one entry of the recording folder. A slash could lead out of it, and
        // "." and ".." name folders, so these are refused along with null and empty names.
        if (!name || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
            return -2;
        int len = (int)strlen(name);
        // Each writer is asked about its file name only while it runs. Other recordings can still
        // be deleted during a recording.
        if ((get_mp4_record_status() == 1 && compare_mp4_cur_filename(name, len) == 0) ||
            (get_ts_record_status() == 1 && compare_ts_cur_filename(name, len) == 0)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error\n");
            return -3;
        }
        std::string path = std::string(RECORD_STORAGE_DIR "/") + name;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: %s\n", path.c_str());
        // The result of the removal is not passed on: 0 says that the request was accepted, not
        // that a file of this name was there.
        remove(krv_path(path).c_str());
        return 0;
    }
    // Deleting everything is refused while either writer runs, unlike the single delete, which
    // protects just the file being written.
    if (mode == 1) {
        if (get_mp4_record_status() == 1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "mp4 recording\n");
            return -3;
        }
        if (get_ts_record_status() == 1) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "ts recording\n");
            return -3;
        }
        DIR *d = opendir(krv_path(RECORD_STORAGE_DIR).c_str());
        if (!d)
            return 0;
        while (struct dirent *e = readdir(d)) {
            size_t n = strlen(e->d_name);
            // The length tests keep the pointer inside the name: for "ab", n is 2, and n - 4 would
            // point before its start. Only the ending counts here, so "a.mp4" goes too although it
            // carries no date.
            bool mp4 = n >= 4 && !strcmp(e->d_name + n - 4, ".mp4");
            bool ts = n >= 3 && !strcmp(e->d_name + n - 3, ".ts");
            if (mp4 || ts)
                remove(krv_path(std::string(RECORD_STORAGE_DIR "/") + e->d_name).c_str());
        }
        closedir(d);
        return 0;
    }
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "param error, type: %d\n", mode);
    return -2;
}

// Answers with a code and leaves the status line alone. The parameters are checked first, so a bad
// request gets SDK_RECORD_PARAM_ERROR with or without a disk, and a running recording of either
// format blocks a start of both.
uint32_t sdk_record_start_cmd(int format, int stream_type, int duration, const char *prefix)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    if (duration < 10 || duration > 60) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "duration not valid\n");
        return SDK_RECORD_PARAM_ERROR;
    }
    if (!record_prefix_valid(prefix)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "prename not valid\n");
        return SDK_RECORD_PARAM_ERROR;
    }
    if (format != 0 && format != 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "format not valid: %d\n", format);
        return SDK_RECORD_PARAM_ERROR;
    }
    if (!disk_present())
        return SDK_RECORD_NO_DISK;
    if (check_mount_mp4() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not mount\n");
        return SDK_RECORD_NOT_MOUNTED;
    }
    if (get_mp4_record_status() == 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mp4 recording\n");
        return SDK_RECORD_BUSY;
    }
    if (get_ts_record_status() == 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ts recording\n");
        return SDK_RECORD_BUSY;
    }
    // The check goes by format because only old recordings of the same kind count as room to be
    // won back.
    int space = format == 0 ? check_recording_space_mp4(duration) : check_recording_space_ts(duration);
    if (space != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not enough space\n");
        return SDK_RECORD_NO_SPACE;
    }
    int type = stream_type_of(stream_type, false);
    int r;
    if (format == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Record Format: MP4\n");
        r = mp4_record_start(type, prefix, duration);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Record Format: TS\n");
        r = ts_record_start(type, prefix, duration);
    }
    if (r == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "start record failed\n");
        return SDK_RECORD_BUSY;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "starting record\n");
    return SDK_RECORD_STARTED;
}

// Maps the writer's result to a code: 0 stopped, -1 nothing was recording, -2 or -3 no sink. A
// format other than 0 or 1 stops nothing and returns plain 0, which is none of the result codes.
uint32_t sdk_record_stop_cmd(int format)
{
    std::lock_guard<std::recursive_mutex> lk(g_storage_lock);
    int r;
    if (format == 0)
        r = mp4_record_stop();
    else if (format == 1)
        r = ts_record_stop();
    else
        return 0;
    switch (r) {
    case -1:
        return SDK_RECORD_NO_RECORDING;
    case -2:
    case -3:
        return SDK_RECORD_NO_SINK;
    case 0:
        return SDK_RECORD_STOPPED;
    default:
        return 0;
    }
}

uint32_t sdk_record_delete_cmd(int mode, const char *name)
{
    if (!disk_present())
        return SDK_RECORD_NO_DISK;
    if (check_mount_mp4() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "No Mount\n");
        return SDK_RECORD_NOT_MOUNTED;
    }
    // Success is plain 0 here, not one of the SDK codes. The default case takes the -2 of a bad
    // mode or name.
    switch (delete_record_file(mode, name)) {
    case 0:
        return 0;
    case -3:
        return SDK_RECORD_BUSY;
    default:
        return SDK_RECORD_PARAM_ERROR;
    }
}

// The record-control command 81 0A 03 01 op FF of the command interpreter: op 0 unmount, 1
// mount, 4 format (with the status text); 2 start and 3 stop re-read /data/record.conf and set
// the automatic recording in memory only, which the auto-run follows within a second.
int net_visca_record_control_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    // The op is the fifth byte, frame[4], so the caller must hand over at least five bytes.
    if (!frame)
        return VISCA_REPLY_NOT_EXECUTABLE;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_record_control_cmd %d\n", frame[4]);
    switch (frame[4]) {
    case 0:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### umount Record\n");
        sdk_record_control_umount_udisk(1);
        break;
    case 1:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### mount Record\n");
        sdk_record_control_mount_udisk(1);
        break;
    case 4:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### format Record\n");
        sdk_record_control_format_udisk(1);
        break;
    case 2:
    case 3: {
        int want = frame[4] == 2 ? 1 : 0;
        // The wait and the sync come before the reload, so a settings file still being written
        // when the command arrives has a second to be completed.
        krv_delay_s(1);
        sync();
        reload_record_config();
        if (g_media_config.gConfig_record_auto_enable != want)
            KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: auto_enable:%d, and force set %d\n",
                       g_media_config.gConfig_record_auto_enable, want);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", want ? "### Start Record" : "### Stop Record");
        // The command wins over the file: if the reloaded setting is 0 and the op is 2, the value
        // becomes 1. Nothing is started or stopped here, the next auto-run pass acts on it.
        g_media_config.gConfig_record_auto_enable = want;
        g_auto_held.store(false);
        break;
    }
    default:
        break;
    }
    // Unknown ops and failed storage requests get the same reply. The outcome of a mount, unmount
    // or format can be read in the status line only.
    return VISCA_REPLY_ACK_COMPLETION;
}
