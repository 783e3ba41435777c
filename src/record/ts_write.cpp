#include "audio/krv_audio_start.h"
#include "record/ts_write.h"

#include "record/mp4_write.h"
#include "record/record_control.h"
#include "record/record_space.h"

#include "krv_log.h"
#include "krv_path.h"
#include "stream/myrtp_internal.h"
#include "stream/ts_mux.h"
#include "video/krv_video.h"

#include <sys/uio.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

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
// The errno of the write that failed (a full medium): the job writes nothing more, and the
// file ends at the last whole packet before it.
std::atomic<int> g_write_failed{0};
const int kTsPacket = 188;
ts_frame_queue_t g_queue;

// The entries' 90 kHz clock, kept by the intake on the frame pump's thread: the time of the
// newest video frame, and the audio clock, which the first audio frame after video anchors
// there and the AAC frame count (1024 samples a frame) advances.
struct intake_clock_t {
    bool video_seen;
    uint32_t video_ts;
    bool audio_anchored;
    uint32_t audio_base_ts;
    uint32_t audio_base_seq;
    uint32_t audio_last_seq;
    unsigned audio_rate;
} g_intake;

int queue_entry(const uint8_t *data, int size, int type, uint32_t timestamp)
{
    if (queue_write3(&g_queue, data, (uint32_t)size, type, timestamp) == QUEUE_OK)
        return 0;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "ts queue full, %s frame dropped\n", type == FRAME_TYPE_VIDEO ? "video" : "audio");
    return -1;
}

// One video entry: the bytes [nal, end) of the frame behind a 4-byte start code.
int queue_video_entry(const uint8_t *data, int nal, int end, uint32_t timestamp)
{
    if (record_start_code_at(data, nal) == nal - 4)
        return queue_entry(data + nal - 4, end - nal + 4, FRAME_TYPE_VIDEO, timestamp);
    std::vector<uint8_t> e(4 + (size_t)(end - nal));
    e[3] = 1;
    memcpy(e.data() + 4, data + nal, (size_t)(end - nal));
    return queue_entry(e.data(), (int)e.size(), FRAME_TYPE_VIDEO, timestamp);
}

// The SPS and PPS in front of an SPS-led entry become the muxer's copies, so the parameter
// sets it puts before each IDR are those of the pictures that follow.
void take_params(const uint8_t *entry, int len)
{
    const uint8_t *sps = nullptr, *pps = nullptr;
    int sps_len = 0, pps_len = 0;
    for (const record_nal_unit &u : record_nal_units(entry, len)) {
        int t = entry[u.start] & 0x1f;
        if (t == 7 && !sps) {
            sps = entry + u.start;
            sps_len = u.end - u.start;
        } else if (t == 8 && !pps) {
            pps = entry + u.start;
            pps_len = u.end - u.start;
        }
    }
    ts_record_set_params(sps, sps_len, pps, pps_len);
}

void reset_job(void)
{
    record_reset_job(ts_worker);
}

// Where the last video picture of a file that ends at `end` (a packet boundary) begins: the
// packet that starts a video PES (stream id 0xE0), looked for in the last 4 MiB; `end` when
// none is found there.
off_t last_picture_start(int fd, off_t end)
{
    const off_t kLook = 4 * 1024 * 1024 / kTsPacket * kTsPacket;
    off_t from = end > kLook ? end - kLook : 0;
    std::vector<uint8_t> buf((size_t)(end - from));
    if (buf.empty() || pread(fd, buf.data(), buf.size(), from) != (ssize_t)buf.size())
        return end;
    for (off_t at = (off_t)buf.size() - kTsPacket; at >= 0; at -= kTsPacket) {
        const uint8_t *p = buf.data() + at;
        if (p[0] != 0x47 || !(p[1] & 0x40))
            continue;
        int payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        if (payload + 4 <= kTsPacket && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 &&
            p[payload + 3] == 0xE0)
            return from + at;
    }
    return end;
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
                // The wait is outside the lock: a stop (or a test) taking it is not kept out
                // by a writer that takes it again at once.
                pthread_mutex_unlock(&ts_worker.job_mutex);
                usleep(20 * 1000);
                continue;
            }
            bool end = false;
            if (g_write_failed.load() != 0) {
                // Stopped by a failed write: the frames are dropped, no file is begun and
                // nothing is deleted to make room until the recording is started again.
            } else if (type == FRAME_TYPE_VIDEO) {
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
            if (!end && !g_need_new_file && g_write_failed.load() == 0) {
                struct timeval tv;
                if (record_clock_now(&tv) != 0)
                    end = true;
                else if (record_time_up(tv.tv_sec, ts_worker.start_time, ts_worker.duration))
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
    return record_compare_file_name(ts_cur_filename, name, len);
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
    if (record_format_file_name(prefix, tv.tv_sec, "ts", name) != 0)
        return -1;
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
    // The packets the muxer still holds end this file, and the next one starts afresh.
    ts_record_end_file();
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
    if (g_write_failed.load() != 0)
        return -1;
    off_t before = lseek(ts_fd, 0, SEEK_CUR);
    for (int done = 0; done < len;) {
        ssize_t r = write(ts_fd, data + done, (size_t)(len - done));
        if (r > 0) {
            done += (int)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        int err = r < 0 ? errno : ENOSPC;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write failed, ret: %d\n", (int)r);
        // What part of the block went in is cut off again, and the picture it belonged to:
        // the file ends at a whole packet before that picture and plays to there.
        if (before >= 0) {
            off_t keep = last_picture_start(ts_fd, before / kTsPacket * kTsPacket);
            if (ftruncate(ts_fd, keep) == 0)
                lseek(ts_fd, keep, SEEK_SET);
        }
        g_write_failed.store(err);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s %s, recording stopped\n", ts_cur_filename,
                   err == ENOSPC ? "filled the medium" : strerror(err));
        record_status_write(err == ENOSPC ? "stopped: medium full" : "stopped: write error");
        return -1;
    }
    return 0;
}

int ts_record_mux_frame(int kind, const uint8_t *data, int len, int nal_type, uint64_t timestamp)
{
    if (kind != 0 && kind != 1)
        return 0;
    if (kind == 0 && nal_type == 7)
        take_params(data, len);
    iovec unit{const_cast<uint8_t *>(data), (size_t)len};
    krv_h264_aac_to_ts(0, kind, nal_type, (uint32_t)timestamp, (uint32_t)len, &unit);
    return 0;
}

int ts_queue_video(const uint8_t *data, int size, uint32_t timestamp)
{
    if (get_ts_record_status() != 1 || !data || size < 5)
        return 0;
    record_frame_head head = record_scan_frame_head(data, size);
    if (head.slice < 0)
        return 0; // no picture in it
    g_intake.video_seen = true;
    g_intake.video_ts = timestamp;
    // An SPS-led frame: its parameter sets (with what stands between them and the slice) are
    // one entry, which opens the file's video; the picture is the next.
    if (head.sps >= 0 &&
        queue_video_entry(data, head.sps, record_start_code_at(data, head.slice), timestamp) != 0)
        return -1;
    return queue_video_entry(data, head.slice, size, timestamp);
}

int ts_queue_audio(const uint8_t *data, int size, uint32_t seq)
{
    if (get_ts_record_status() != 1 || !data || size <= 0)
        return 0;
    unsigned rate = 0;
    krv_audio_carried_form(nullptr, &rate, nullptr);
    if (!g_intake.video_seen || rate == 0)
        return 0; // audio starts with the video
    // An audio restart counts its frames from 0 again and may change the rate: the clock is
    // anchored at the video again, so the audio goes on beside the picture.
    if (!g_intake.audio_anchored || rate != g_intake.audio_rate || seq < g_intake.audio_last_seq) {
        g_intake.audio_anchored = true;
        g_intake.audio_base_ts = g_intake.video_ts;
        g_intake.audio_base_seq = seq;
        g_intake.audio_rate = rate;
    }
    g_intake.audio_last_seq = seq;
    uint64_t ticks = (uint64_t)(uint32_t)(seq - g_intake.audio_base_seq) * 92160000u / (uint32_t)rate;
    return queue_entry(data, size, FRAME_TYPE_AUDIO, g_intake.audio_base_ts + (uint32_t)ticks);
}

int saving_ts_video(venc_frame_desc_t *frame)
{
    if (!frame)
        return 0;
    return ts_queue_video(frame_bytes(frame), (int)frame->arg.frame.size, rtp_frame_timestamp(frame, 0));
}

int saving_ts_audio(audio_frame_t *frame)
{
    if (!frame || frame->len < 0 || frame->len > (int)sizeof frame->data)
        return 0;
    return ts_queue_audio(frame->data, frame->len, frame->seq);
}

int ts_record_start(int type, const char *prefix, int duration)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, duration: %d\n", duration);
    // The TS recorder muxes H.264 only (its PMT announces H.264).
    if (get_config_enType(0) != 96) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "only support H264 record\n");
        return -1;
    }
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
    g_write_failed.store(0);
    g_intake = intake_clock_t{};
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
    int r = 0;
    if (ts_worker.video_sink && ts_destroy_sink(ts_worker.video_sink) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Video\n");
        r = -2;
    } else if (ts_worker.audio_sink && ts_destroy_sink(ts_worker.audio_sink) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Audio\n");
        r = -3;
    }
    // Emptied once the sinks are gone, so no frame the pump was handing over stays behind.
    queue_clear3(&g_queue);
    if (r == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ts_destroy_sink finish\n");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Stop ts record finish\n");
    }
    reset_job();
    pthread_mutex_unlock(&ts_worker.job_mutex);
    return r;
}
