#include "record/ts_write.h"

#include "record/mp4_write.h"
#include "record/record_space.h"

#include "krv_log.h"
#include "krv_path.h"
#include "stream/ts_mux.h"

#include <sys/uio.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#define LOG_TAG "SDK"


ts_record_state_t ts_worker = {0, 0, "", "", 0, 0, nullptr, nullptr, PTHREAD_MUTEX_INITIALIZER};
char ts_cur_filename[128];
int ts_fd = -1;

namespace
{

pthread_t g_writer;
bool g_writer_started = false;
int g_sps_seen = 0;
int g_need_new_file = 0;
ts_frame_queue_t g_queue;

void reset_job(void)
{
    ts_worker.status = 0;
    ts_worker.type = 0;
    memset(ts_worker.pre_name, 0, sizeof ts_worker.pre_name);
    memset(ts_worker.name, 0, sizeof ts_worker.name);
    ts_worker.duration = 0;
    ts_worker.start_time = 0;
    ts_worker.video_sink = nullptr;
    ts_worker.audio_sink = nullptr;
}

void rotate(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "record time out\n");
    close_ts_file();
    // Deleting stops once it cannot help (nothing left, not vfat): the next file is then
    // written into what room there is.
    record_make_room_ts(ts_worker.duration, nullptr);
    g_need_new_file = 1;
    ts_worker.status = 1;
    queue_clear3(&g_queue);
}

void *worker_ts_monitor_fun(void *)
{
    prctl(PR_SET_NAME, "worker_ts_monito");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter worker_ts_monitor_fun\n");
    for (;;) {
        pthread_mutex_lock(&ts_worker.job_mutex);
        if (ts_worker.status == 1) {
            int32_t len = 0, type = 0;
            uint64_t ts = 0;
            uint8_t *e = (uint8_t *)queue_read3(&g_queue, &len, &type, &ts);
            if (!e) {
                usleep(20 * 1000);
                pthread_mutex_unlock(&ts_worker.job_mutex);
                continue;
            }
            bool end = false;
            if (type == FRAME_TYPE_VIDEO) {
                if (g_need_new_file) {
                    struct timeval tv;
                    char name[73];
                    if (record_clock_now(&tv) == 0) {
                        if (create_ts_file_name(ts_worker.pre_name, name) != 0) {
                            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create_ts_file_name failed\n");
                            end = true;
                        } else {
                            snprintf(ts_cur_filename, sizeof ts_cur_filename, "%s", name);
                            memcpy(ts_worker.name, name, sizeof ts_worker.name);
                            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rebuild file: pre_name:%s, name:%s\n", ts_worker.pre_name,
                                       name);
                            init_ts_file();
                            KRV_SYSLOG(LOG_INFO, LOG_TAG, "init ts record success\n");
                            ts_worker.start_time = tv.tv_sec;
                            g_need_new_file = 0;
                        }
                    }
                } else {
                    int nal = len > 4 ? e[4] & 0x1f : 0;
                    if (nal == 7) {
                        ts_record_mux_frame(0, e, len, nal, ts);
                        g_sps_seen = 1;
                    } else if ((nal == 5 || nal == 1) && g_sps_seen) {
                        ts_record_mux_frame(0, e, len, nal, ts);
                    }
                }
            } else if (type == FRAME_TYPE_AUDIO && !g_need_new_file) {
                ts_record_mux_frame(1, e, len, 0, ts);
            }
            free(e);
            if (!end && !g_need_new_file) {
                struct timeval tv;
                if (record_clock_now(&tv) != 0)
                    end = true;
                else if ((uint64_t)(tv.tv_sec - ts_worker.start_time) >= (uint64_t)(uint32_t)ts_worker.duration)
                    rotate();
            }
            pthread_mutex_unlock(&ts_worker.job_mutex);
            if (end)
                return nullptr;
        } else if (ts_worker.status == 2) {
            close_ts_file();
            int r = pthread_mutex_unlock(&ts_worker.job_mutex);
            if (r != 0) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "pthread_mutex_unlock failed ret: %d\n", r);
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: %s\n", strerror(r));
            }
            sync();
            return nullptr;
        } else {
            pthread_mutex_unlock(&ts_worker.job_mutex);
            usleep(20 * 1000);
        }
    }
}

} // namespace

ts_frame_queue_t *ts_record_queue(void) { return &g_queue; }

int get_ts_record_status(void)
{
    return std::atomic_ref<int32_t>(ts_worker.status).load(std::memory_order_relaxed);
}

int compare_ts_cur_filename(const char *name, int len)
{
    if (!name || len < 0)
        return -1;
    const char *base = ts_cur_filename;
    const char *prefix = RECORD_STORAGE_DIR "/";
    if (!strncmp(base, prefix, strlen(prefix)))
        base += strlen(prefix);
    return strncmp(base, name, (size_t)len) == 0 ? 0 : -1;
}

int create_ts_file_name(const char *prefix, char *name)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (!prefix || !name || !record_prefix_valid(prefix)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NULL\n");
        return -1;
    }
    struct timeval tv;
    if (record_clock_now(&tv) != 0)
        return -1;
    time_t when = tv.tv_sec;
    struct tm tm;
    if (!localtime_r(&when, &tm))
        return -1;
    char buf[73];
    int n = snprintf(buf, sizeof buf, RECORD_STORAGE_DIR "/%s_%d%02d%02d_%02d%02d%02d.ts", prefix, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n < 0 || n >= (int)sizeof buf) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sprintf error\n");
        return -1;
    }
    memcpy(name, buf, (size_t)n + 1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int init_ts_file(void)
{
    if (ts_fd >= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "The file has been initialized\n");
        return -1;
    }
    ts_fd = open(krv_path(ts_cur_filename).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (ts_fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", ts_cur_filename);
        return -1;
    }
    return 0;
}

int close_ts_file(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (ts_fd >= 0)
        close(ts_fd);
    ts_fd = -1;
    g_sps_seen = 0;
    g_need_new_file = 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int ts_write_to_file(const uint8_t *data, int len)
{
    if (ts_fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ts_fd == -1\n");
        return 0;
    }
    ssize_t r = write(ts_fd, data, (size_t)len);
    if (r < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write failed, ret: %d\n", (int)r);
        return -1;
    }
    return 0;
}

int ts_record_mux_frame(int kind, const uint8_t *data, int len, int nal_type, uint64_t timestamp)
{
    if (kind != 0 && kind != 1)
        return 0;
    iovec unit{const_cast<uint8_t *>(data), (size_t)len};
    krv_h264_aac_to_ts(0, kind, nal_type, (uint32_t)timestamp, (uint32_t)len, &unit);
    return 0;
}

int ts_record_start(int type, const char *prefix, int duration)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, duration: %d\n", duration);
    struct timeval start;
    if (record_clock_now(&start) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "gettimeofday error\n");
        return -1;
    }
    pthread_mutex_lock(&ts_worker.job_mutex);
    if (ts_worker.status == 1) {
        pthread_mutex_unlock(&ts_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Had start record\n");
        return -1;
    }
    if (ts_worker.status == 2) {
        pthread_mutex_unlock(&ts_worker.job_mutex);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
        return 0;
    }
    char name[73];
    if (create_ts_file_name(prefix, name) != 0) {
        pthread_mutex_unlock(&ts_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create_ts_file_name failed\n");
        return -1;
    }
    snprintf(ts_cur_filename, sizeof ts_cur_filename, "%s", name);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ts_cur_filename: %s\n", ts_cur_filename);
    if (record_make_room_ts(duration * 60, nullptr) != 0) {
        pthread_mutex_unlock(&ts_worker.job_mutex);
        return -1;
    }
    reset_job();
    ts_worker.status = 1;
    ts_worker.type = type;
    snprintf(ts_worker.pre_name, sizeof ts_worker.pre_name, "%s", prefix);
    memcpy(ts_worker.name, name, sizeof ts_worker.name);
    g_need_new_file = 0;
    g_sps_seen = 0;
    // The muxer's record instance writes its full blocks into the open recording file.
    ts_set_record_write(ts_write_to_file);
    init_ts_file();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init ts record success\n");
    ts_worker.duration = duration * 60;
    ts_worker.start_time = start.tv_sec;
    if (queue_create3(&g_queue, 256) < 0) {
        close_ts_file();
        reset_job();
        pthread_mutex_unlock(&ts_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "queue_create3 failed\n");
        return -1;
    }
    pthread_mutex_unlock(&ts_worker.job_mutex);
    int r = pthread_create(&g_writer, nullptr, worker_ts_monitor_fun, nullptr);
    if (r != 0) {
        errno = r;
        perror("pthread_create\n");
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pthread_create error\n");
        pthread_mutex_lock(&ts_worker.job_mutex);
        close_ts_file();
        reset_job();
        pthread_mutex_unlock(&ts_worker.job_mutex);
        return -1;
    }
    g_writer_started = true;
    pthread_mutex_lock(&ts_worker.job_mutex);
    ts_worker.video_sink = ts_create_sink(1);
    if (type == 3)
        ts_worker.audio_sink = ts_create_sink(0);
    pthread_mutex_unlock(&ts_worker.job_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int ts_record_stop(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter ts_record_stop\n");
    pthread_mutex_lock(&ts_worker.job_mutex);
    if (ts_worker.status == 0) {
        pthread_mutex_unlock(&ts_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Running\n");
        return -1;
    }
    ts_worker.status = 2;
    pthread_mutex_unlock(&ts_worker.job_mutex);
    int status = 0;
    if (g_writer_started) {
        status = pthread_join(g_writer, nullptr);
        g_writer_started = false;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pthread_join finish status: %d\n", status);
    pthread_mutex_lock(&ts_worker.job_mutex);
    queue_clear3(&g_queue);
    int r = 0;
    if (ts_worker.video_sink && ts_destroy_sink(ts_worker.video_sink) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Video\n");
        r = -2;
    } else if (ts_worker.audio_sink && ts_destroy_sink(ts_worker.audio_sink) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Audio\n");
        r = -3;
    }
    if (r == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ts_destroy_sink finish\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Stop ts record finish\n");
    }
    reset_job();
    pthread_mutex_unlock(&ts_worker.job_mutex);
    return r;
}
