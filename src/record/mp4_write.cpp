/*
 * Records the live H.264 and AAC frames into consecutive MP4 files. Frames come in through
 * mp4_queue_video and mp4_queue_audio and wait in a queue, from which one writer thread takes
 * them, makes the file, appends samples and changes to a new file when the time is up or the audio
 * takes another form. job_mutex covers the job and the open file, queue_mutex the queue, so frames
 * can still be queued while the writer holds the job. A started job has to be ended with
 * mp4_record_stop even when the writer has already ended on its own, because the stop joins the
 * thread and resets the job.
 */
#include "record/mp4_write.h"

#include "audio/krv_aacenc.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"

#include "record/mp4_file.h"
#include "record/record_control.h"
#include "record/record_space.h"

#include "krv_log.h"
#include "krv_path.h"
#include "stream/myrtp_internal.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#define LOG_TAG "SDK"
#define NAL_SLICE 1
#define NAL_IDR 5
#define NAL_SPS 7

// The status is 0 without a job, 1 while recording and 2 while the writer finishes the file. A job
// of type 3 has an audio sink, another type has video only.
mp4_record_state_t mp4_worker = {0, 0, "", "", 0, 0, nullptr, nullptr, PTHREAD_MUTEX_INITIALIZER,
                                 PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
char mp4_cur_filename[128];

namespace
{

// Guards both parameter sets and their lengths, so that init_mp4_encoder gets an SPS and a PPS
// that were stored together.
std::mutex g_param_mutex;
uint8_t g_sps[MP4_PARAM_SET_MAX], g_pps[MP4_PARAM_SET_MAX];
int g_sps_len = 0, g_pps_len = 0;

pthread_t g_writer;
bool g_writer_started = false;
mp4_file *g_file = nullptr;
std::string g_file_path; // the host path of the open file
int g_video_track = 0, g_audio_track = 0;
// The open file's audio: the ADTS rate index of its track and the audio form generation it
// was made under. Audio of another form ends the file and the next one takes the new form.
int g_track_rate_index = -1;
uint32_t g_file_audio_form = 0;
std::atomic<bool> g_audio_form_changed{false};
// The file after an audio change begins with the first key frame after the first audio of
// the new form (the restarted encoder takes a while to deliver), so both tracks start together.
enum { AFTER_CHANGE_NONE, AFTER_CHANGE_AUDIO, AFTER_CHANGE_KEY } g_after_change = AFTER_CHANGE_NONE;

// The encoding and rate the audio frames carry: AAC at its rate, or 0 (no AAC: no audio track).
int carried_aac_rate(void)
{
    int type = KRV_AUDIO_AAC;
    unsigned rate = 0;
    krv_audio_carried_form(&type, &rate, nullptr);
    return type == KRV_AUDIO_AAC ? (int)rate : 0;
}
// Set once the open file has its key frame. Slices and audio before that are dropped, since the
// pictures could not be decoded without it.
int g_idr_written = 0;
// When set, no file is open for the coming frames and the next suitable video entry makes one.
// close_mp4_file clears it, so it has to be set after a close.
int g_need_new_file = 0;
// 0 while the job runs, 1 when the writer is asked to give up, 2 when the writer has given up and
// closed its file. Any value but 0 makes the queueing functions drop frames. Requests go from 0 to
// 1 by compare and exchange, so that they do not overwrite a 2.
std::atomic<int> g_wait_flag{0};
// Lets a stop reach the writer without the job lock, which the writer may be holding in a long
// drain.
std::atomic<bool> g_stop_requested{false};
// The full length of a file in seconds. mp4_worker.duration is derived from it for each generated
// name and may be shorter.
int g_base_duration = 0;
std::atomic<bool> g_medium_failed{false}; // the job's writes failed: told once, the job ends
// New entries go into g_queue_write; peeking, reading and counting take both queues together.
frame_queue_t g_queue_write, g_queue_read;
std::vector<uint8_t> g_sample;

int (*g_clock)(struct timeval *) = nullptr;

const int kPrefixMax = MP4_PRE_NAME_MAX;

void reset_job(void)
{
    g_after_change = AFTER_CHANGE_NONE;
    record_reset_job(mp4_worker);
}

// Start codes in an Annex B buffer: the position of the first byte of each NAL unit (after
// its 3- or 4-byte start code) and where its start code began.
struct nal_pos {
    int code; // start code position
    int nal;  // first byte of the NAL unit
};

std::vector<nal_pos> scan_nals(const uint8_t *p, int size)
{
    std::vector<nal_pos> units;
    for (int i = 0; i + 3 <= size;) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // A zero before the three-byte code makes it a four-byte one. For 00 00 00 01 65 the
            // match is at 1, so the code starts at 0 and the unit at 4.
            int code = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
            units.push_back({code, i + 3});
            i += 3;
        } else {
            i++;
        }
    }
    return units;
}

// Trailing zero bytes before the next start code belong to it, not to the unit.
int nal_end(const uint8_t *p, const std::vector<nal_pos> &units, size_t k, int size)
{
    int end = k + 1 < units.size() ? units[k + 1].code : size;
    while (end > units[k].nal && k + 1 < units.size() && p[end - 1] == 0)
        end--;
    return end;
}

int queue_entry(const uint8_t *data, int size, int type, int attempts, const char *full_text)
{
    // Waits 60 ms between attempts in the caller's thread: six attempts hold it for about 300 ms,
    // five for about 240 ms. After the last one the frame is lost and -1 returned.
    for (int i = 0; i < attempts; i++) {
        int r = queue_write2(&mp4_worker.queue_mutex, &mp4_worker.queue_cond, &g_queue_write, data, (uint32_t)size,
                             type);
        if (r == QUEUE_OK)
            return 0;
        if (i + 1 < attempts)
            usleep(60 * 1000);
    }
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", full_text);
    return -1;
}

int clock_now(struct timeval *tv)
{
    // File names, start times and the rotation check all take their time here, so a clock set with
    // mp4_record_set_clock governs them together.
    return g_clock ? g_clock(tv) : gettimeofday(tv, nullptr);
}

void log_pthread_error(const char *what, int ret)
{
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s ret: %d\n", what, ret);
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: %s\n", strerror(ret));
}

// After a write: when the medium is full (or a write failed) the job ends here, once: the file
// is finished into the room kept for it, the status says why, and nothing more is written
// (and nothing deleted) until the recording is started again. True when the job ends.
bool medium_failed(void)
{
    // The file's error is asked rather than the result of the write: a write that went on into the
    // kept room succeeds, and yet the medium is full.
    int err = mp4_file_error(g_file);
    if (err == 0 || g_medium_failed.load())
        return g_medium_failed.load();
    g_medium_failed.store(true);
    if (err == ENOSPC)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "recording medium full: %s ends here, recording stopped\n", mp4_cur_filename);
    else
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to %s failed: %s, recording stopped\n", mp4_cur_filename, strerror(err));
    record_status_write(err == ENOSPC ? "stopped: medium full" : "stopped: write error");
    int expected = 0;
    // The file is not closed here. The writer sees the flag at the top of its next pass and closes
    // it there.
    g_wait_flag.compare_exchange_strong(expected, 1);
    return true;
}

// The room kept beside a file for its index: the index takes some bytes per sample (video at
// the stream's rate, audio some 47 frames a second) over the file's duration, and the muxer's
// buffer and the index's own boxes some more.
uint64_t index_room(int framerate)
{
    uint64_t seconds = (uint64_t)(mp4_worker.duration > 0 ? mp4_worker.duration : 60);
    uint64_t per_second = (uint64_t)(framerate > 0 ? framerate : 30) + 50;
    // A file of 61 seconds at 25 frames gives 262144 + 16 * 61 * 75 = 335344 bytes. An unset
    // duration counts as 60 seconds and an unset rate as 30 frames.
    return 256 * 1024 + 16 * seconds * per_second;
}

// Writes one video entry as a sample; false when the write failed.
bool write_video(const uint8_t *entry, int len, bool sync)
{
    // The sample can be longer than the entry, as each three-byte start code becomes a four-byte
    // length. The 64 spare bytes cover 64 such units; beyond that the conversion fails and so does
    // the write. The buffer only grows, so it is not allocated anew for each frame.
    if (g_sample.size() < (size_t)len + 64)
        g_sample.resize((size_t)len + 64);
    int n = mp4_entry_to_sample(entry, len, g_sample.data(), (int)g_sample.size());
    if (n <= 0)
        return false;
    return mp4_file_write_sample(g_file, g_video_track, g_sample.data(), n, sync) == 0;
}

// The AAC frame without its ADTS header (7 bytes, 9 with a CRC).
bool write_audio(const uint8_t *entry, int len)
{
    if (!g_file || !g_audio_track)
        return true; // a video-only file takes no audio
    // The lowest bit of the second ADTS byte is 1 when there is no CRC, which makes the header 7
    // bytes long.
    int header = (len > 1 && (entry[1] & 1) == 0) ? 9 : 7;
    if (len <= header)
        return false;
    // A frame of another rate than the track's (the audio was restarted with a new rate) does
    // not go in under the track's description: the file ends and the next takes the new rate.
    if (entry[0] == 0xFF && (entry[1] & 0xF0) == 0xF0 && ((entry[2] >> 2) & 0x0F) != g_track_rate_index) {
        // Reported as success, since nothing failed on the medium. The frame is left out, and the
        // flag makes the writer change files after this entry.
        g_audio_form_changed.store(true);
        return true;
    }
    return mp4_file_write_sample(g_file, g_audio_track, entry + header, len - header, false) == 0;
}

void write_audio_logged(const uint8_t *entry, int len)
{
    bool ok = write_audio(entry, len);
    // A failure that ends the job has been logged by medium_failed already, so it is not reported
    // a second time here.
    if (medium_failed())
        return;
    if (!ok) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "audio MP4WriteSample error\n");
        worker_check_mount_mp4_status();
    }
}

// Drains the entries up to the next IDR into the open file (rotation and stop). At rotation
// the drain waits for that IDR while frames flow; a stop request ends the wait.
void drain(bool at_stop)
{
    if (worker_check_mount_mp4_status() != 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "wait_worker_mp4_monitor_flag;%d\n", g_wait_flag.load());
        return;
    }
    for (;;) {
        // Looked at before each entry, because a failed write or a lost mount inside this loop
        // sets the flag.
        if (g_wait_flag.load() != 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "wait_worker_mp4_monitor_flag;%d\n", g_wait_flag.load());
            return;
        }
        int32_t type = 0;
        int nal = queue_peek_nal_type2(&mp4_worker.queue_mutex, &mp4_worker.queue_cond, &g_queue_read,
                                       &g_queue_write, &type);
        if (nal == -1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "queue is empty; continue\n");
            usleep(20 * 1000);
            // At a stop the first empty queue ends the drain. At rotation an empty queue only
            // means that the key frame has not come yet, so the loop goes on unless a stop is
            // requested.
            if (at_stop || g_stop_requested.load())
                return;
            continue;
        }
        // The key frame is only peeked at and stays in the queue, so that it becomes the first
        // picture of the next file.
        if (nal == NAL_IDR) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "### video frame, idr break\n");
            return;
        }
        int32_t len = 0, t = 0;
        uint8_t *e = (uint8_t *)queue_read2(&mp4_worker.queue_mutex, &mp4_worker.queue_cond, &g_queue_read,
                                            &g_queue_write, &len, &t);
        if (!e) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "p_data == NULL\n");
            return;
        }
        // -2 is the peek's answer for an audio entry; video entries give their NAL unit type.
        if (nal == -2) {
            write_audio_logged(e, len);
        } else if (nal == NAL_SLICE && g_idr_written && !g_audio_form_changed.load()) {
            // (After an audio change the file ends with the last audio of its form: the
            // pictures up to the next key frame, which opens the next file, are left out.)
            bool ok = write_video(e, len, false);
            if (!medium_failed() && !ok) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "video MP4WriteSample error_Slice\n");
                worker_check_mount_mp4_status();
            }
        }
        free(e);
    }
}

// Rotation to the next file; false when the writer must end.
bool rotate(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "record time out\n");
    if (g_file) {
        // Runs under the job lock. The queue can still fill meanwhile, since the queueing
        // functions do not take that lock.
        drain(false);
        close_mp4_file();
        sync();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current record file save success\n");
    }
    char name[73];
    // The name comes before the room is made because create_mp4_file_name also sets
    // mp4_worker.duration, on which the room depends.
    if (create_mp4_file_name(mp4_worker.pre_name, name) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create_mp4_file_name failed\n");
        return false;
    }
    memcpy(mp4_worker.name, name, sizeof mp4_worker.name);
    snprintf(mp4_cur_filename, sizeof mp4_cur_filename, "%s", name);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "rebuild file: pre_name:%s, name:%s\n", mp4_worker.pre_name, name);
    if (record_make_room_mp4(mp4_worker.duration, worker_check_mount_mp4_status) != 0) {
        if (g_wait_flag.load() != 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "wait_worker_mp4_monitor_flag;%d\n", g_wait_flag.load());
        } else {
            // No room can be made: the job ends as when the storage is gone, so nothing is
            // written into a full medium and the record control can see it.
            record_status_write("not enough space");
            int expected = 0;
            g_wait_flag.compare_exchange_strong(expected, 1);
        }
    }
    // The file itself is made by handle_entry with the next video entry. This has to follow
    // close_mp4_file, which clears the flag. When no room was found the writer ends at the top of
    // its next pass, before it reads another entry.
    g_need_new_file = 1;
    mp4_worker.status = 1;
    return true;
}

enum pass_result { PASS_NEXT, PASS_END };

pass_result handle_entry(uint8_t *e, int32_t len, int32_t type)
{
    if (type == FRAME_TYPE_VIDEO) {
        // After an audio change, pictures are dropped until the new audio has shown up, and from
        // then on until a key frame. Byte 4 follows the four-byte start code that mp4_video_entry
        // puts in front, so 0x65 & 0x1f = 5 is a key frame and 0x41 & 0x1f = 1 a plain slice.
        if (g_need_new_file && (g_after_change == AFTER_CHANGE_AUDIO ||
                                (g_after_change == AFTER_CHANGE_KEY && (len <= 4 || (e[4] & 0x1f) != NAL_IDR))))
            return PASS_NEXT;
        g_after_change = AFTER_CHANGE_NONE;
        // The entry that makes the file is not used up by this; it goes on below and is written if
        // it is a key frame.
        while (g_need_new_file) {
            int w = 0, h = 0;
            get_stream_pic_size(0, &w, &h);
            const char *path = mp4_worker.name[0] ? mp4_worker.name : mp4_cur_filename;
            if (init_mp4_encoder(path, w, h, get_framerate(0), carried_aac_rate()) != 0) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "init_mp4_encoder failed\n");
                return PASS_END;
            }
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "init mp4 record success\n");
            struct timeval tv;
            if (clock_now(&tv) != 0) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "##### gettimeofday(&tv, NULL) == -1\n");
                return PASS_NEXT;
            }
            // The time of a file made here counts from its making, not from the rotation, so
            // waiting for a frame does not shorten it.
            mp4_worker.start_time = tv.tv_sec;
            g_need_new_file = 0;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "goto START_WRITE_VIDEO_FRAME\n");
        }
        int nal = len > 4 ? e[4] & 0x1f : 0;
        if (nal == NAL_IDR) {
            bool ok = write_video(e, len, true);
            if (medium_failed())
                return PASS_NEXT;
            if (!ok) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "video MP4WriteSample error_I_frame\n");
                if (worker_check_mount_mp4_status() != 0)
                    return PASS_NEXT;
            }
            g_idr_written = 1;
        } else if (nal == NAL_SLICE && g_idr_written) {
            bool ok = write_video(e, len, false);
            if (medium_failed())
                return PASS_NEXT;
            if (!ok) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "video MP4WriteSample error_Slice\n");
                if (worker_check_mount_mp4_status() != 0)
                    return PASS_NEXT;
            }
        }
    } else if (type == FRAME_TYPE_AUDIO) {
        // The audio of a file begins with its first key frame, as its pictures do.
        if (!g_need_new_file && g_idr_written) {
            write_audio_logged(e, len);
        } else if (g_after_change == AFTER_CHANGE_AUDIO) {
            // This audio frame is itself dropped. It only shows that the restarted encoder
            // delivers, and a key frame is requested at once so that the new file need not wait
            // for the next regular one.
            g_after_change = AFTER_CHANGE_KEY;
            krv_force_idr_frame(0, 0);
        }
    }
    return PASS_NEXT;
}

void *worker_mp4_monitor_fun(void *)
{
    prctl(PR_SET_NAME, "worker_mp4_moni");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter worker_mp4_monitor_fun\n");
    g_wait_flag.store(0);
    for (;;) {
        // Checked on each pass before anything is read. The file is closed under the job lock and
        // the flag goes to 2 only afterwards, so a 2 means that the file is finished.
        if (g_wait_flag.load() != 0) {
            pthread_mutex_lock(&mp4_worker.job_mutex);
            if (g_file) {
                close_mp4_file();
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "force MP4Close success\n");
            }
            g_wait_flag.store(2);
            pthread_mutex_unlock(&mp4_worker.job_mutex);
            usleep(10 * 1000);
            return nullptr;
        }
        pthread_mutex_lock(&mp4_worker.job_mutex);
        if (mp4_worker.status == 1) {
            bool end = false;
            int32_t peek_type = 0;
            // Once a stop is requested the queue is treated as empty. The entries stay where they
            // are for the last drain, and the job lock is let go between passes so that
            // mp4_record_stop can take it.
            int nal = g_stop_requested.load() ? -1
                                              : queue_peek_nal_type2(&mp4_worker.queue_mutex, &mp4_worker.queue_cond,
                                                                     &g_queue_read, &g_queue_write, &peek_type);
            if (nal == -1) {
                pthread_mutex_unlock(&mp4_worker.job_mutex);
                usleep(20 * 1000);
                continue;
            }
            int32_t len = 0, type = 0;
            uint8_t *e = (uint8_t *)queue_read2(&mp4_worker.queue_mutex, &mp4_worker.queue_cond, &g_queue_read,
                                                &g_queue_write, &len, &type);
            if (e) {
                end = handle_entry(e, len, type) == PASS_END;
                free(e);
            }
            // The file's end is checked after each entry, so without frames there is no rotation.
            // While a file is still to be made there is nothing to end, and after a failed medium
            // no new file may follow.
            if (!end && !g_need_new_file && !g_medium_failed.load()) {
                struct timeval tv;
                if (clock_now(&tv) != 0) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "##### gettimeofday(&tv, NULL) == -1\n");
                    end = true;
                } else if (record_time_up(tv.tv_sec, mp4_worker.start_time, mp4_worker.duration)) {
                    end = !rotate();
                } else if (g_file && (g_audio_form_changed.load() ||
                                      (mp4_worker.type == 3 && g_file_audio_form != krv_audio_form_generation()))) {
                    KRV_SYSLOG(LOG_INFO, LOG_TAG, "the audio changed its form: %s ends, a new file follows\n",
                               mp4_cur_filename);
                    // Set here too for a change noticed by the generation alone, so that the drain
                    // leaves the remaining pictures out. init_mp4_encoder clears it for the next
                    // file.
                    g_audio_form_changed.store(true);
                    end = !rotate();
                    // G.711 brings no audio here: its file begins with the next key frame.
                    g_after_change = carried_aac_rate() > 0 ? AFTER_CHANGE_AUDIO : AFTER_CHANGE_KEY;
                }
            }
            if (end) {
                // The writer ends on its own: the sinks drop frames from now on instead of
                // filling the queue, and the record control stops the job.
                if (g_file)
                    close_mp4_file();
                g_wait_flag.store(2);
                pthread_mutex_unlock(&mp4_worker.job_mutex);
                return nullptr;
            }
            pthread_mutex_unlock(&mp4_worker.job_mutex);
        } else if (mp4_worker.status == 2) {
            if (g_file) {
                // Writes what was queued before the stop, up to the next key frame or the end of
                // the queue.
                drain(true);
                close_mp4_file();
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "MP4Close success\n");
            }
            int r = pthread_mutex_unlock(&mp4_worker.job_mutex);
            if (r != 0)
                log_pthread_error("pthread_mutex_unlock failed", r);
            return nullptr;
        } else {
            pthread_mutex_unlock(&mp4_worker.job_mutex);
            usleep(20 * 1000);
        }
    }
}

// The common start of a job; the job lock is held by the caller.
int start_job(int type, const char *prefix, int minutes, const char *clip_path)
{
    int w = 0, h = 0;
    // Clears what the former job left behind; the type, prefix and flags below have to be set
    // after it.
    reset_job();
    mp4_worker.status = 1;
    mp4_worker.type = type;
    snprintf(mp4_worker.pre_name, sizeof mp4_worker.pre_name, "%s", prefix ? prefix : "");
    get_stream_pic_size(0, &w, &h);
    int rate = carried_aac_rate(), fps = get_framerate(0);
    g_need_new_file = 0;
    g_idr_written = 0;
    g_stop_requested.store(false);
    g_wait_flag.store(0);
    g_medium_failed.store(false);

    // Undoes a start at whatever point it failed: the sinks go first, then the file and the queues
    // they fed. Parts that do not exist yet are skipped, and the job is back at status 0 for the
    // next try.
    auto fail = [&](const char *text) {
        if (text)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", text);
        if (mp4_worker.video_sink)
            mp4_destroy_sink(mp4_worker.video_sink);
        if (mp4_worker.audio_sink)
            mp4_destroy_sink(mp4_worker.audio_sink);
        if (g_file)
            close_mp4_file();
        queue_clear2(&g_queue_write);
        queue_clear2(&g_queue_read);
        reset_job();
        return -1;
    };

    if (queue_create2(&g_queue_write, FRAME_QUEUE_MAX) < 0 || queue_create2(&g_queue_read, FRAME_QUEUE_MAX) < 0)
        return fail("queue_create2 failed");
    char name[73];
    if (clip_path) {
        snprintf(mp4_worker.name, sizeof mp4_worker.name, "%s", clip_path);
    } else {
        if (create_mp4_file_name(prefix, name) != 0)
            return fail("create_mp4_file_name failed");
        snprintf(mp4_cur_filename, sizeof mp4_cur_filename, "%s", name);
        memcpy(mp4_worker.name, name, sizeof mp4_worker.name);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "mp4_cur_filename: %s\n", mp4_cur_filename);
    }
    mp4_worker.video_sink = mp4_create_sink(1);
    if (type == 3)
        mp4_worker.audio_sink = mp4_create_sink(0);
    if (clip_path)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_sink: %p, audio_sink: %p\n", (void *)mp4_worker.video_sink,
                   (void *)mp4_worker.audio_sink);
    if (!mp4_worker.video_sink || (type == 3 && !mp4_worker.audio_sink))
        return fail("mp4_create_sink failed");
    int sps_len = 0, pps_len = 0;
    get_mp4_sps_pps(nullptr, &sps_len, nullptr, &pps_len);
    if (sps_len == 0 || pps_len == 0) {
        // The encoder has not handed its parameter sets over yet: the file is made by the
        // first video entry (they come with the first frame), as after a rotation.
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no sps/pps yet, the file is made with the first frame\n");
        g_need_new_file = 1;
    } else if (init_mp4_encoder(mp4_worker.name, w, h, fps, rate) != 0) {
        // Taking the name away while the file is open is fine on Linux; the descriptor is closed
        // by fail.
        unlink(krv_path(mp4_worker.name).c_str()); // nothing was recorded into it
        return fail("init_mp4_encoder failed");
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "init mp4 record success\n");
    }
    struct timeval tv;
    if (clock_now(&tv) != 0)
        return fail("gettimeofday error");
    // One second is added to the minutes, so one minute gives 61.
    mp4_worker.duration = minutes * 60 + 1;
    // Kept as the base from which create_mp4_file_name works out the duration of the files that
    // follow.
    set_mp4_record_duration(mp4_worker.duration);
    mp4_worker.start_time = tv.tv_sec;
    // Nothing is written before the first key frame, so a clip requests one now instead of losing
    // its beginning.
    if (clip_path)
        krv_force_idr_frame(0, 0);
    // The caller holds the job lock, so the writer cannot handle an entry before this function has
    // finished.
    int r = pthread_create(&g_writer, nullptr, worker_mp4_monitor_fun, nullptr);
    if (r != 0) {
        // pthread_create returns its error and does not set errno, which perror reads.
        errno = r;
        perror("pthread_create\n");
        return fail("pthread_create error");
    }
    g_writer_started = true;
    return 0;
}

} // namespace

bool record_prefix_valid(const char *prefix)
{
    if (!prefix)
        return false;
    size_t n = strlen(prefix);
    if (n > (size_t)kPrefixMax)
        return false;
    // Letters, digits, '_' and '-' leave no room for a '/' or a '.', so a prefix cannot lead into
    // another directory. An empty prefix is valid, a null one is not.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)prefix[i];
        if (!isalnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

int record_format_file_name(const char *prefix, time_t when, const char *ext, char *out)
{
    struct tm tm;
    if (!prefix || !ext || !out || !localtime_r(&when, &tm))
        return -1;
    // `out` needs room for 73 bytes, the size of this buffer, and is left untouched on failure.
    // The prefix "cam" on 5 March 2024 at 07:08:09 gives cam_20240305_070809.mp4 in the storage
    // directory.
    char buf[73];
    int n = snprintf(buf, sizeof buf, RECORD_STORAGE_DIR "/%s_%d%02d%02d_%02d%02d%02d.%s", prefix, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ext);
    if (n < 0 || n >= (int)sizeof buf) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sprintf error\n");
        return -1;
    }
    memcpy(out, buf, (size_t)n + 1);
    return 0;
}

int record_compare_file_name(const char *path, const char *name, int len)
{
    if (!path || !name || len < 0)
        return -1;
    const char *prefix = RECORD_STORAGE_DIR "/";
    // The storage directory is taken off `path` only, so `name` is expected without it. Only the
    // first `len` bytes are compared: a longer file name with the same beginning matches too, and
    // a length of 0 matches any.
    if (!strncmp(path, prefix, strlen(prefix)))
        path += strlen(prefix);
    return strncmp(path, name, (size_t)len) == 0 ? 0 : -1;
}

bool record_time_up(int64_t now, int64_t start, int32_t duration)
{
    // The difference is taken as unsigned, so a clock set back behind the start gives a huge value
    // and ends the file at once, instead of stretching it until the clock has caught up.
    return (uint64_t)(now - start) >= (uint64_t)(uint32_t)duration;
}

void mp4_record_set_clock(int (*clock)(struct timeval *)) { g_clock = clock; }

int mp4_record_queued_video(void)
{
    return queue_get_video_num2(&mp4_worker.queue_mutex, nullptr, &g_queue_read, &g_queue_write);
}
int record_clock_now(struct timeval *tv) { return clock_now(tv); }

record_frame_head record_scan_frame_head(const uint8_t *data, int size)
{
    record_frame_head head{-1, -1};
    if (!data || size < 5)
        return head;
    // The units up to the first slice; the scan stops there (the pump's thread pays for it).
    for (int i = 0; i + 3 < size;) {
        // Looks for the 01 of a start code. The range ends one byte before the last, so a hit
        // always has a NAL header byte after it.
        const uint8_t *hit = (const uint8_t *)memchr(data + i + 2, 1, (size_t)(size - i - 3));
        if (!hit)
            return head;
        int one = (int)(hit - data);
        if (data[one - 1] != 0 || data[one - 2] != 0) {
            // No start code here; the next search begins right behind this 01, as it starts at i +
            // 2. For 00 00 00 01 67 the first search hits index 3 and the unit is at 4, type 0x67
            // & 0x1f = 7.
            i = one - 1;
            continue;
        }
        int nal = one + 1;
        i = nal;
        int t = data[nal] & 0x1f;
        if (t == NAL_SPS && head.sps < 0)
            head.sps = nal;
        if (t == NAL_SLICE || t == NAL_IDR) {
            head.slice = nal;
            return head;
        }
    }
    return head;
}

int record_start_code_at(const uint8_t *data, int nal)
{
    // The start code is four bytes long when a zero stands before its three bytes, otherwise
    // three.
    return nal >= 4 && data[nal - 4] == 0 ? nal - 4 : nal - 3;
}

void mp4_video_entry(const uint8_t *data, int size, uint8_t **out, int *out_len)
{
    *out = nullptr;
    *out_len = 0;
    // Whatever precedes the first slice is cut off, parameter sets included; the file holds those
    // in its avcC. A slice at 40 in a frame of 1000 bytes gives 960 bytes and an entry of 964.
    // `out` stays null without a slice or without memory, otherwise the caller frees it.
    int nal = record_scan_frame_head(data, size).slice;
    if (nal < 0)
        return;
    int body = size - nal;
    uint8_t *e = (uint8_t *)malloc((size_t)body + 4);
    if (!e)
        return;
    e[0] = e[1] = e[2] = 0;
    e[3] = 1;
    memcpy(e + 4, data + nal, (size_t)body);
    *out = e;
    *out_len = body + 4;
}

std::vector<record_nal_unit> record_nal_units(const uint8_t *p, int size)
{
    std::vector<nal_pos> units = scan_nals(p, size);
    std::vector<record_nal_unit> out;
    for (size_t k = 0; k < units.size(); k++)
        out.push_back({units[k].nal, nal_end(p, units, k, size)});
    return out;
}

int mp4_entry_to_sample(const uint8_t *entry, int len, uint8_t *out, int out_size)
{
    if (!entry || !out || len < 5)
        return -1;
    int n = 0;
    for (const record_nal_unit &u : record_nal_units(entry, len)) {
        int start = u.start;
        int size = u.end - start;
        // A start code directly followed by another, or at the very end, has no unit and gets no
        // length.
        if (size <= 0)
            continue;
        if (n + 4 + size > out_size)
            return -1;
        // The length goes in big-endian and without the four bytes it takes itself: a unit of 300
        // bytes starts with 00 00 01 2C.
        out[n] = (uint8_t)(size >> 24);
        out[n + 1] = (uint8_t)(size >> 16);
        out[n + 2] = (uint8_t)(size >> 8);
        out[n + 3] = (uint8_t)size;
        memcpy(out + n + 4, entry + start, (size_t)size);
        n += 4 + size;
    }
    return n;
}

int mp4_queue_video(const uint8_t *data, int size)
{
    // A frame dropped because the writer has given up counts as handled; -1 is returned only when
    // the queue did not take it.
    if (g_wait_flag.load() != 0)
        return 0;
    if (!data || size < 5)
        return 0;
    uint8_t *entry = nullptr;
    int len = 0;
    mp4_video_entry(data, size, &entry, &len);
    if (!entry)
        return 0; // no slice in the frame: nothing to record
    int r = queue_entry(entry, len, FRAME_TYPE_VIDEO, 6, "######  video num == 5");
    // Freed whether it was queued or not, so the queue must not hold on to this pointer.
    free(entry);
    return r;
}

int mp4_queue_audio(const uint8_t *data, int size)
{
    if (g_wait_flag.load() != 0)
        return 0;
    if (!data || size <= 0)
        return 0;
    return queue_entry(data, size, FRAME_TYPE_AUDIO, 5, "######  audio num == 5");
}

int saving_mp4_video(venc_frame_desc_t *frame)
{
    if (g_wait_flag.load() != 0)
        return 0;
    if (!frame)
        return 0;
    return mp4_queue_video(frame_bytes(frame), (int)frame->arg.frame.size);
}

int saving_mp4_audio(audio_frame_t *frame)
{
    if (!frame)
        return 0;
    int len = frame->len;
    // A length that does not fit the frame's own buffer drops the frame, since that many bytes
    // could not be read from it.
    if (len < 0 || len > (int)sizeof frame->data)
        return 0;
    return mp4_queue_audio(frame->data, len);
}

int save_mp4_sps_pps(const uint8_t *sps, const uint8_t *pps, int sps_len, int pps_len)
{
    if (!sps || !pps || sps_len < 0 || pps_len < 0)
        return -1;
    // Sets that are too long leave the former pair in place rather than storing a cut one.
    if (sps_len > MP4_PARAM_SET_MAX || pps_len > MP4_PARAM_SET_MAX) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sps %d or pps %d longer than %d bytes, not kept\n", sps_len, pps_len,
                   MP4_PARAM_SET_MAX);
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_param_mutex);
    memcpy(g_sps, sps, (size_t)sps_len);
    memcpy(g_pps, pps, (size_t)pps_len);
    g_sps_len = sps_len;
    g_pps_len = pps_len;
    return 0;
}

void get_mp4_sps_pps(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len)
{
    std::lock_guard<std::mutex> lk(g_param_mutex);
    // The whole buffer is copied whatever the length, so `sps` and `pps` must each hold
    // MP4_PARAM_SET_MAX bytes. Any pointer may be null when that value is not wanted.
    if (sps)
        memcpy(sps, g_sps, sizeof g_sps);
    if (pps)
        memcpy(pps, g_pps, sizeof g_pps);
    if (sps_len)
        *sps_len = g_sps_len;
    if (pps_len)
        *pps_len = g_pps_len;
}

int get_mp4_record_status(void)
{
    // Read without the job lock, because the writer can hold that through a whole drain and a
    // caller would wait for it.
    return std::atomic_ref<int32_t>(mp4_worker.status).load(std::memory_order_relaxed);
}

int compare_mp4_cur_filename(const char *name, int len)
{
    return record_compare_file_name(mp4_cur_filename, name, len);
}

int get_wait_worker_mp4_monitor_flag(void) { return g_wait_flag.load(); }
bool mp4_record_medium_failed(void) { return g_medium_failed.load(); }
void clear_wait_worker_mp4_monitor_flag(void) { g_wait_flag.store(0); }

int worker_check_mount_mp4_status(void)
{
    if (check_mount_nolog_mp4() == 0)
        return 0;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "No Mount, ready stop recording\n");
    // A missing mount does not close anything here; it asks the writer to give up, and an earlier
    // request or a finished writer is left as it is.
    int expected = 0;
    g_wait_flag.compare_exchange_strong(expected, 1);
    return -1;
}

int create_mp4_file_name(const char *prefix, char *name)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (!prefix || !name || !record_prefix_valid(prefix)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NULL\n");
        return -1;
    }
    struct timeval tv;
    if (clock_now(&tv) != 0)
        return -1;
    int fps = get_framerate(0);
    int backlog = 0;
    if (fps > 0) {
        int videos = queue_get_video_num2(&mp4_worker.queue_mutex, nullptr, &g_queue_read, &g_queue_write);
        // Frames still queued were taken earlier than now, so the next file starts that much in
        // the past. With 75 frames waiting at 25 a second the name goes back 3 seconds, and a file
        // of 61 seconds is given 58. Less than a full second counts as none.
        backlog = videos > 0 ? videos / fps : 0;
    }
    time_t when = tv.tv_sec;
    if (backlog > 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### video_num: %d, offset: %d\n", backlog * fps, backlog);
        when -= backlog;
        mp4_worker.duration = g_base_duration - backlog;
    } else {
        mp4_worker.duration = g_base_duration;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mp4_worker.duration: %d\n", mp4_worker.duration);
    if (record_format_file_name(prefix, when, "mp4", name) != 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int init_mp4_encoder(const char *path, int width, int height, int framerate, int samplerate)
{
    if (!path)
        return -1;
    if (g_file)
        close_mp4_file();
    std::string host = krv_path(path);
    g_file = mp4_file_create(host.c_str(), 90000);
    g_file_path = host;
    if (!g_file) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "MP4Create failed\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "m_width: %d, m_height: %d, v_framerate: %d, a_samplerate: %d\n", width, height,
               framerate, samplerate);
    // The kept room has to lie on the same medium as the recording, so it goes into the same
    // directory: /mnt/usb/a.mp4 gives /mnt/usb/. If it cannot be had, the recording goes on
    // without it.
    std::string dir = host.substr(0, host.rfind('/') + 1);
    if (mp4_file_reserve(g_file, (dir + RECORD_ROOM_NAME).c_str(), index_room(framerate)) != 0)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "no room kept for the index of %s: %s\n", path, strerror(errno));
    uint8_t sps[MP4_PARAM_SET_MAX], pps[MP4_PARAM_SET_MAX];
    int sps_len = 0, pps_len = 0;
    get_mp4_sps_pps(sps, &sps_len, pps, &pps_len);
    // The track's clock runs at 90000 ticks a second, so 25 frames give 3600 ticks each and 30
    // give 3000.
    uint32_t sample_duration = framerate > 0 ? 90000u / (uint32_t)framerate : 0;
    if (!sample_duration) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no frame rate, 25 fps assumed\n");
        sample_duration = 3600;
    }
    // Fails while no parameter sets are stored, because the track cannot be described without
    // them. A failure from here on leaves g_file open, and both callers close it.
    g_video_track = mp4_file_add_h264(g_file, 90000, sample_duration, width, height, sps, sps_len, pps, pps_len);
    if (g_video_track < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "add video track failed\n");
        g_video_track = 0;
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "MP4AddH264VideoTrack Finish\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "####sps: %02x %02x %02x %02x\n", sps[0], sps[1], sps[2], sps[3]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "####pps: %02x %02x %02x %02x\n", pps[0], pps_len > 1 ? pps[1] : 0,
               pps_len > 2 ? pps[2] : 0, pps_len > 3 ? pps[3] : 0);
    g_audio_track = 0;
    g_track_rate_index = -1;
    g_audio_form_changed.store(false);
    // The writer compares this with the current generation and ends the file when they differ,
    // even if the sample rate stayed the same.
    g_file_audio_form = krv_audio_form_generation();
    // Audio that is no AAC (G.711) has no form in these files: the file holds no audio track.
    if (mp4_worker.type == 3 && samplerate > 0) {
        g_track_rate_index = krv_adts_rate_index((unsigned)samplerate);
        uint8_t config[2];
        // The AudioSpecificConfig of the real rate (the encoder is stereo AAC LC).
        if (!mp4_aac_config((uint32_t)samplerate, 2, config) ||
            (g_audio_track = mp4_file_add_aac(g_file, (uint32_t)samplerate, 2, 1024, config, 2)) < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "add audio track failed\n");
            g_audio_track = 0;
            return -1;
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "MP4AddAudioTrack Finish\n");
    return 0;
}

int close_mp4_file(void)
{
    if (g_file) {
        if (mp4_file_close(g_file) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "MP4Close failed\n");
            // A file the medium had no room for at all holds nothing to play: it goes.
            struct stat st;
            if (g_medium_failed.load() && stat(g_file_path.c_str(), &st) == 0 && st.st_size == 0 &&
                unlink(g_file_path.c_str()) == 0)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s got no byte, removed\n", g_file_path.c_str());
        }
        // mp4_file_close frees the file even when it reports a failure, so the pointer must not be
        // used again.
        g_file = nullptr;
    }
    // Also clears the key frame mark, so the next file again waits for a key frame of its own.
    g_video_track = g_audio_track = 0;
    g_idr_written = 0;
    g_need_new_file = 0;
    return 0;
}

void set_mp4_record_duration(int seconds) { g_base_duration = seconds; }
int get_mp4_record_duration(void) { return g_base_duration; }

int mp4_record_start(int type, const char *prefix, int duration)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, duration: %d\n", duration);
    // Only H.264 frames reach the recorder: another codec would give a file whose video track
    // announces pictures it never gets.
    if (get_config_enType(0) != 96) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "only support H264 record\n");
        return -1;
    }
    pthread_mutex_lock(&mp4_worker.job_mutex);
    if (mp4_worker.status == 1) {
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Had start record\n");
        return -1;
    }
    if (mp4_worker.status == 2) {
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        return 0;
    }
    struct timeval tv;
    if (clock_now(&tv) != 0 || !record_prefix_valid(prefix ? prefix : "")) {
        if (prefix && !record_prefix_valid(prefix)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "NULL\n");
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create_mp4_file_name failed\n");
        }
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        return -1;
    }
    // `duration` is in minutes here, the room is asked for in seconds. This comes before
    // start_job, so a medium without room is left without a new file.
    if (record_make_room_mp4(duration * 60, nullptr) != 0) {
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        return -1;
    }
    int r = start_job(type, prefix, duration, nullptr);
    pthread_mutex_unlock(&mp4_worker.job_mutex);
    return r;
}

int video_start_record(const char *filename, int length)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "filename: %s, video_length: %d\n", filename ? filename : "(null)", length);
    if (get_config_enType(0) != 96) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "only support H264 record\n");
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "now,enType:%d\n", get_config_enType(0));
        record_status_write("only support H264 record");
        return -1;
    }
    // The path has to fit mp4_worker.name with its terminating zero; a longer one is refused, not
    // cut.
    if (!filename || strlen(filename) >= sizeof mp4_worker.name)
        return -1;
    pthread_mutex_lock(&mp4_worker.job_mutex);
    if (mp4_worker.status == 1) {
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Had start record\n");
        return -1;
    }
    if (mp4_worker.status == 2) {
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        return 0;
    }
    // A clip is recorded with audio, under the given path instead of a generated name; `length` is
    // in minutes.
    int r = start_job(3, "", length, filename);
    pthread_mutex_unlock(&mp4_worker.job_mutex);
    return r;
}

int mp4_record_stop(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter mp4_record_stop\n");
    // Set before the job lock is taken: a writer that waits in a rotation for the next key frame
    // holds that lock, and this flag is what ends its wait.
    g_stop_requested.store(true);
    pthread_mutex_lock(&mp4_worker.queue_mutex);
    pthread_cond_signal(&mp4_worker.queue_cond);
    pthread_mutex_unlock(&mp4_worker.queue_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pthread_cond_signal\n");
    pthread_mutex_lock(&mp4_worker.job_mutex);
    if (mp4_worker.status == 0) {
        g_stop_requested.store(false);
        pthread_mutex_unlock(&mp4_worker.job_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Running\n");
        return -1;
    }
    // A job without an audio sink (video only) has nothing to remove there.
    if (mp4_worker.video_sink) {
        // The sinks go before the status changes, so that the writer's last drain works on a queue
        // they no longer fill.
        if (mp4_destroy_sink(mp4_worker.video_sink) != 0) {
            pthread_mutex_unlock(&mp4_worker.job_mutex);
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Video\n");
            return -2;
        }
        mp4_worker.video_sink = nullptr;
    }
    if (mp4_worker.audio_sink) {
        if (mp4_destroy_sink(mp4_worker.audio_sink) != 0) {
            pthread_mutex_unlock(&mp4_worker.job_mutex);
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "NO Sink Audio\n");
            return -3;
        }
        mp4_worker.audio_sink = nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mp4_destroy_sink finish\n");
    mp4_worker.status = 2;
    pthread_mutex_unlock(&mp4_worker.job_mutex);
    int status = 0;
    if (g_writer_started) {
        // The lock is released before the join, because the writer needs it to see status 2 and to
        // finish the file. A writer that ended earlier is joined here as well.
        status = pthread_join(g_writer, nullptr);
        g_writer_started = false;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pthread_join finish status: %d\n", status);
    pthread_mutex_lock(&mp4_worker.job_mutex);
    if (g_file)
        close_mp4_file();
    // The queues are cleared only after the join, as the writer reads from both until it returns.
    queue_clear2(&g_queue_write);
    queue_clear2(&g_queue_read);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Stop mp4 record finish\n");
    reset_job();
    g_stop_requested.store(false);
    pthread_mutex_unlock(&mp4_worker.job_mutex);
    return 0;
}

void video_stop_record(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    mp4_record_stop();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
}
