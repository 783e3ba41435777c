// The photo and video booth of the customer edition: one command starts a series of four
// photos or four short videos on a detached thread of its own.
#include "core/custom_zrn.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "record/mp4_write.h"
#include "video/mpp_hal_snap.h"

#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

// Runs a booth series from command to finished files. The command function decodes the frame,
// stores the timings in atomics and starts a detached thread, which claims its busy flag, deletes
// the files of the last series, makes four new ones and releases the flag. For photos the same
// thread both raises the request file and answers it, passing the file name through g_photo_name.
// Photos and videos have separate flags and locks, so one series of each kind can run at the same
// time.
#define LOG_TAG "ZRN"

namespace {

const int kSeriesCount = 4;
const int kRecordLengthArg = 10; // the length value the booth hands to the recorder
const char kSnapshotFile[] = "/dev/jpeg/snapshot.jpg";
const int kSnapshotWaitMs = 2000;

std::mutex g_photo_mutex;
std::mutex g_video_mutex;
std::mutex g_name_mutex;
// Set by the command on the command thread, read by the series threads.
std::atomic<int32_t> g_photo_interval{0};
std::atomic<int32_t> g_video_pause{0};
// Starts at 2, the same length that set_video_booth_times substitutes for 0.
std::atomic<int32_t> g_video_length{2};
char g_photo_name[64] = "";
int32_t g_photo_busy = 0;
int32_t g_video_busy = 0;

// Sets the busy flag unless it is set already, in one locked step: true when it was free.
bool try_begin(std::mutex &m, int32_t &busy)
{
    std::lock_guard<std::mutex> lk(m);
    if (busy)
        return false;
    busy = 1;
    return true;
}

// To be called only by the thread whose try_begin succeeded; a refused thread returns without it,
// or it would free the flag of the series still running.
void end_series(std::mutex &m, int32_t &busy)
{
    std::lock_guard<std::mutex> lk(m);
    busy = 0;
}

// Any direction other than 0 and 1 changes nothing, and so does a null value. Storing a nonzero
// value through direction 0 blocks new series of that kind until the flag is cleared.
void flag_control(std::mutex &m, int32_t &busy, int32_t direction, int32_t *value)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (value) {
        std::lock_guard<std::mutex> lk(m);
        if (direction == 1)
            *value = busy;
        else if (direction == 0)
            busy = *value;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
}

// "rm -rf <pattern>" as a library call.
void remove_matching(const char *pattern)
{
    glob_t g{};
    if (glob(krv_cpath(pattern), 0, nullptr, &g) == 0) {
        // With an error code remove_all does not throw, so one file that cannot be removed does
        // not stop the rest.
        std::error_code ec;
        for (size_t i = 0; i < g.gl_pathc; ++i)
            std::filesystem::remove_all(g.gl_pathv[i], ec);
    }
    globfree(&g);
}

void touch(const char *device_path)
{
    // Only the existence of the file counts, so it is neither truncated nor written.
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// The taker of a photo request: a snapshot of the running stream, kept as <photo name>.jpg.
// Without a snapshot written for it the request stays unanswered (the flag file stays) and
// no older snapshot is passed off as the photo.
void take_requested_photo(void)
{
    if (access(krv_cpath(photo_flag_file), F_OK) != 0)
        return;
    set_snap_request(1);
    // The request value is the handshake: 1 is pending and 0 means the snapshot was written. The
    // loop polls every 10 ms, at most 200 times, and a value other than 0 after it counts as
    // failure.
    for (int waited = 0; get_snap_request() == 1 && waited < kSnapshotWaitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The zero fill is needed, because get_photo_name copies no terminator; with at most 63
    // characters the last byte stays zero.
    char name[64] = "";
    get_photo_name(name);
    if (get_snap_request() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no snapshot for %s\n", name);
        return;
    }
    std::error_code ec;
    // The stored name has no extension: "/dev/photo1" becomes "/dev/photo1.jpg".
    std::filesystem::copy_file(krv_path(kSnapshotFile), krv_path(std::string(name) + ".jpg"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no snapshot for %s\n", name);
        return;
    }
    // Reached only after a successful copy, so a vanished flag file means that the photo is in
    // place.
    unlink(krv_cpath(photo_flag_file));
}

// A result of 0 means the thread exists, not that a series began: the busy check comes later,
// inside the thread, so a command sent during a running series also gets 0. The thread id is
// dropped because the body detaches itself.
int32_t start_series(void *(*body)(void *), const char *error)
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, body, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", error);
        return -1;
    }
    return 0;
}

} // namespace

void set_photo_interval(int32_t seconds)
{
    g_photo_interval = seconds;
}

int32_t get_photo_interval(void)
{
    return g_photo_interval;
}

void set_video_booth_times(int32_t pause, int32_t length)
{
    // Lengths 0, 7 and 15 become 2, 7 and 10. The pause is stored as given.
    if (length > 10)
        length = 10;
    if (length == 0)
        length = 2;
    g_video_pause = pause;
    g_video_length = length;
}

void set_photo_name(const char *name)
{
    std::lock_guard<std::mutex> lk(g_name_mutex);
    memset(g_photo_name, 0, sizeof g_photo_name);
    snprintf(g_photo_name, sizeof g_photo_name, "%s", name ? name : "");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "photo_name: %s\n", g_photo_name);
}

void get_photo_name(char *buf)
{
    if (!buf)
        return;
    std::lock_guard<std::mutex> lk(g_name_mutex);
    // The caller must supply a zeroed buffer of 64 bytes to get a terminated text.
    memcpy(buf, g_photo_name, strlen(g_photo_name));
}

void g_photo_work_flag_control(int32_t direction, int32_t *value)
{
    flag_control(g_photo_mutex, g_photo_busy, direction, value);
}

void g_video_work_flag_control(int32_t direction, int32_t *value)
{
    flag_control(g_video_mutex, g_video_busy, direction, value);
}

void *photo_control_main(void *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "interval: %d\n", get_photo_interval());
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "photo_control_m"); // the kernel keeps 15 characters
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: touch %s\n", photo_flag_file);
    if (!try_begin(g_photo_mutex, g_photo_busy)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current photo working!\n");
        return nullptr;
    }
    // Comes after the flag is claimed, so that a refused thread cannot delete the photos of the
    // running series. The pattern does not match the request file, whose name does not end in
    // .jpg.
    remove_matching("/dev/photo*.jpg");
    for (int n = 1; n <= kSeriesCount; ++n) {
        char name[64];
        snprintf(name, sizeof name, "/dev/photo%d", n);
        set_photo_name(name);
        touch(photo_flag_file);
        take_requested_photo();
        // Four photos have three pauses. The interval is read anew each time, so a command
        // arriving mid-series changes the pauses still to come, even though its own thread is
        // refused.
        if (n < kSeriesCount)
            krv_delay_s(get_photo_interval());
    }
    sync();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "photo create finish!\n");
    // Released last, after sync, so a reader that sees the flag clear finds the series complete.
    end_series(g_photo_mutex, g_photo_busy);
    return nullptr;
}

void *video_control_main(void *)
{
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "video_control_m");
    if (!try_begin(g_video_mutex, g_video_busy)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current video recording!\n");
        return nullptr;
    }
    remove_matching("/dev/video*.mp4");
    for (int n = 1; n <= kSeriesCount; ++n) {
        char name[64];
        snprintf(name, sizeof name, "/dev/video%d.mp4", n);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "filename: %s\n", name);
        video_start_record(name, kRecordLengthArg);
        // The delay between start and stop sets the length of the clip; g_video_length does not
        // reach the recorder itself.
        krv_delay_s(g_video_length);
        video_stop_record();
        if (n < kSeriesCount)
            krv_delay_s(g_video_pause);
    }
    sync();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video create finish!\n");
    end_series(g_video_mutex, g_video_busy);
    return nullptr;
}

int32_t custom_ZRN_photo_video_control_cmd_func(const uint8_t *frame)
{
    // Beyond the null check the frame must have at least 9 bytes, since byte 8 is read whatever
    // the mode.
    if (!frame)
        return -1;
    // Format and quantity are only logged; the series length stays kSeriesCount. Bytes 6 to 8 of
    // 05 01 0C give a pause of 5, mode 1 and length 12, which is then limited to 10.
    int32_t format = frame[4] & 0x0F, quantity = frame[5] & 0x0F, pause_time = frame[6] & 0x0F;
    int32_t mode = frame[7] & 0x0F, video_length = frame[8] & 0x0F;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format: %d, quantity: %d, pause_time: %d, mode: %d, video_length: %d\n", format,
               quantity, pause_time, mode, video_length);
    if (mode == 0) {
        // The timings are stored before the thread is created, so its first read already sees
        // them.
        set_photo_interval(pause_time);
        return start_series(photo_control_main, "create photo_control_main thread failed!");
    }
    if (mode == 1) {
        set_video_booth_times(pause_time, video_length);
        return start_series(video_control_main, "create video_control_main thread failed!");
    }
    return 0;
}
