// The timecode of streams 0 and 1: synchronised with the local clock on the first key frame,
// advanced one frame per access unit with SMPTE drop-frame counting, and checked against the
// clock now and then.
#include "video/sei_h264.h"

#include "krv_clock.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "core/ntp_process.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#define LOG_TAG "SOC"

sei_timing_record_t sei_timing[SEI_TIMING_STREAMS];

namespace {

struct sync_state {
    int state;    // -1 not synchronised, 0 just synchronised, 1 running
    bool started; // the drift check took its start time
    struct timeval start;
    long frames; // counted since the start time
    long check;  // the drift check acts when frames is a multiple of this
};
// The check value is a frame count, so 3600 puts the first comparison two minutes in at 30
// frames/s.
const sync_state kSyncStart[SEI_TIMING_STREAMS] = {{-1, false, {0, 0}, 0, 3600}, {-1, false, {0, 0}, 0, 1800}};
sync_state g_sync[SEI_TIMING_STREAMS] = {kSyncStart[0], kSyncStart[1]};
struct tm g_spare_clock{};
int (*g_clock)(struct timeval *) = nullptr;

void now(struct timeval *tv)
{
    if (g_clock)
        g_clock(tv);
    else
        gettimeofday(tv, nullptr);
}

bool drift_log_on()
{
    return access(krv_cpath("/dev/_priCorrectVITC.h26x"), F_OK) == 0;
}

// The time fields of the record's codec.
struct hmsf {
    int h, m, s, f;
};
hmsf get_time(const sei_timing_record_t &r)
{
    if (r.codec == 3)
        return {(int)r.h265.hours, (int)r.h265.minutes, (int)r.h265.seconds, (int)r.h265.n_frames};
    return {(int)r.h264.hours, (int)r.h264.minutes, (int)r.h264.seconds, (int)r.h264.n_frames};
}
// Both codec halves get the same time, so get_time finds it whichever codec the record names
// later.
void put_time(sei_timing_record_t &r, const hmsf &t)
{
    r.h264.hours = r.h265.hours = (uint32_t)t.h;
    r.h264.minutes = r.h265.minutes = (uint32_t)t.m;
    r.h264.seconds = r.h265.seconds = (uint32_t)t.s;
    r.h264.n_frames = (uint32_t)t.f;
    r.h265.n_frames = (uint32_t)t.f;
}

// 2 for a 30 frames/s stream, 4 for 60, on an output of the 29.97 or 59.94 family; else 0.
int drop_factor(const sei_timing_record_t &r)
{
    int code = format_frac_rate_code(r.video_format, 0);
    if (code != 65536 && code != 65537)
        return 0;
    return r.frame_rate == 30 ? 2 : r.frame_rate == 60 ? 4 : 0;
}

// Expects a time at most one frame past a valid one, since an overflowing field goes to 0 instead
// of being reduced. Working from frames up to hours lets one step ripple through: at rate 30,
// 23:59:59 with frame 30 becomes 00:00:00 with frame 0.
void carry(hmsf &t, int rate)
{
    if (rate > 0 && t.f >= rate) {
        t.f = 0;
        t.s++;
    }
    if (t.s >= 60)
        t.s = 0, t.m++;
    if (t.m >= 60)
        t.m = 0, t.h++;
    if (t.h >= 24)
        t.h = 0;
}

void set_flags(sei_timing_record_t &r)
{
    r.h264.cpb_removal_delay_length_minus1 = 15;
    r.h264.dpb_output_delay_length_minus1 = 5;
    r.h264.time_offset_length_minus1 = 24;
    r.h264.time_offset = 1;
    r.h264.clock_timestamp_flag = r.h265.clock_timestamp_flag = 1;
    r.h264.counting_type = r.h265.counting_type = 1;
    r.h264.full_timestamp_flag = r.h265.full_timestamp_flag = 1;
    r.h265.num_clock_ts = 1;
}

// Needs a time that has been through carry, because a new minute is recognised by second 0 and
// frame 0. At 30 frames/s, 10:00:59.29 is followed by 10:01:00.02, while 10:10:00.00 stays.
// Skipping 2 numbers in 54 minutes of an hour removes 108 of 108000, which matches 29.97 frames/s.
void drop_frames(int stream, sei_timing_record_t &r, hmsf &t)
{
    int factor = drop_factor(r);
    r.h264.cnt_dropped_flag = r.h265.cnt_dropped_flag = 0;
    if (!factor)
        return;
    r.h264.counting_type = r.h265.counting_type = 4;
    if (t.f == 0 && t.s == 0 && t.m % 10 != 0) {
        t.f = factor;
        r.h264.cnt_dropped_flag = r.h265.cnt_dropped_flag = 1;
        if (stream == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "chn:%d, lost_nframes:%d\n", stream, factor);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%d,%d,%d, n=%d\n", t.h, t.m, t.s, t.f);
        }
    }
}

} // namespace

void sei_timing_set_clock(int (*clock)(struct timeval *tv))
{
    g_clock = clock;
}

// State and records go back together, so the next key frame takes its time from the clock again.
// An installed clock stays in place.
void sei_timing_reset(void)
{
    for (int i = 0; i < SEI_TIMING_STREAMS; i++) {
        g_sync[i] = kSyncStart[i];
        sei_timing[i] = sei_timing_record_t{};
    }
}

// Needs rec->frame_rate filled in. A local year of 1970 gives -1, which keeps the caller
// unsynchronised, but the time fields are written all the same.
int h26x_sei_sync_system_time(sei_timing_record_t *rec)
{
    struct timeval tv;
    now(&tv);
    krv_tzset();
    struct tm tm{};
    time_t t = tv.tv_sec;
    localtime_r(&t, &tm);
    // The frame number is the elapsed share of the second: at 30 frames/s, 500000 microseconds
    // give 15 and 999999 give 29, so it stays below the rate.
    put_time(*rec, hmsf{tm.tm_hour, tm.tm_min, tm.tm_sec, (int)((long)rec->frame_rate * tv.tv_usec / 1000000)});
    return tm.tm_year + 1900 == 1970 ? -1 : 0;
}

int h26x_sei_time_update_disabled(void)
{
    return 1;
}

void h26x_sei_set_local_time(const struct tm *time)
{
    g_spare_clock.tm_hour = time->tm_hour;
    g_spare_clock.tm_min = time->tm_min;
    g_spare_clock.tm_sec = time->tm_sec;
}

// Compares the frames counted since s.start with the number the clock allows for that time. A
// result of 1 means rec was rewritten from the clock, so the caller must reread its copy.
int correct_tv_sei_sync_local_time_diffence_func(int stream, sei_timing_record_t *rec)
{
    sync_state &s = g_sync[stream];
    struct timeval tv;
    now(&tv);
    if (!s.started) {
        s.started = true;
        s.start = tv;
        return 0;
    }
    s.frames++;
    // A resync at frame rate 0 leaves check at 0, and the remainder would then divide by zero.
    if (s.check <= 0 || s.frames % s.check != 0)
        return 0;
    // The microsecond part may be negative: from 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms.
    long elapsed = (tv.tv_sec - s.start.tv_sec) * 1000 + (tv.tv_usec - s.start.tv_usec) / 1000;
    int factor = drop_factor(*rec);
    // Hundredths of a frame per second keep 29.97 a whole number. At a plain 30, 120000 ms give
    // 3000 * 120000 / 1000 / 100 = 3600 frames.
    long rate = factor == 2 ? 2997 : factor == 4 ? 5994 : rec->frame_rate * 100L;
    long expected = rate * elapsed / 1000 / 100;
    double g = (double)s.frames - (double)expected;
    int h = (int)(g + 0.5);
    if (h < -1 || h > 1) {
        hmsf t = get_time(*rec);
        if (drift_log_on())
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "chn:%d, cur time:%02d:%02d:%02d.%02d\n", stream, t.h, t.m, t.s, t.f);
        h26x_sei_sync_system_time(rec);
        t = get_time(*rec);
        if (drift_log_on()) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "chn:%d, sync system time:%02d:%02d:%02d.%02d\n", stream, t.h, t.m, t.s, t.f);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "###warning: cnt:%d, diff:%d, ###=:%.3f, wait:%ds\n", (int)s.frames, h, g,
                       1800);
        }
        s.start = tv;
        s.check = rec->frame_rate * 1800L;
        s.frames = 0;
        return 1;
    }
    // The larger the difference, the sooner the next look: none waits 1800 s, one frame 600 s. The
    // frame count runs on here, so check grows instead: at 30 frames/s with no difference, 3600
    // becomes 57600.
    int l = abs((int)(g * 1200));
    int wait = l >= 1800 ? 1 : 1800 - l;
    s.check += rec->frame_rate * (long)wait;
    if (drift_log_on())
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "###chn;%d, data: cnt:%d, diff:%d, ###=:%.3f, wait:%ds\n", stream,
                   (int)s.frames, h, g, wait);
    return 0;
}

// The record carries the timecode from one access unit to the next, so each call for a stream must
// pass the same one, with codec, key_frame, frame_rate and video_format already set.
int h26x_sei_set_timing_nframes(int stream, sei_timing_record_t *rec)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS || !rec)
        return -1;
    sei_timing_record_t &r = *rec;
    sync_state &s = g_sync[stream];
    set_flags(r);
    if (!get_ntp_enable()) {
        r.h264.clock_timestamp_flag = r.h265.clock_timestamp_flag = 0;
        return 0;
    }
    hmsf t = get_time(r);
    if (s.state == -1) {
        // Until a key frame meets a valid clock, the state returns to -1 and each unit takes its
        // time straight from the clock.
        s.state = h26x_sei_sync_system_time(&r);
        if (!r.key_frame)
            s.state = -1;
        t = get_time(r);
        if (s.state == 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "sync system time:%02d:%02d:%02d.%02d, chn=%d, flag=%d\n", t.h, t.m, t.s,
                       t.f, stream, r.key_frame);
    } else if (s.state == 0) {
        // The second unit repeats the time of the first; counting begins with the third.
        s.state = 1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no add one frame\n");
    } else {
        t.f++;
        if (stream == 0 && r.codec == 1 && t.s == 59)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "pSeiArray->attr[channel].h264_sei.n_frames : %d\n", t.f);
    }
    if (stream == 0 && (s.state == 0 || s.state == 1)) {
        // The time must be in the record before the check, which logs it from there and may
        // replace it.
        put_time(r, t);
        if (correct_tv_sei_sync_local_time_diffence_func(0, &r) == 1)
            t = get_time(r);
    }
    carry(t, r.frame_rate);
    r.h264.ct_type = 0;
    drop_frames(stream, r, t);
    put_time(r, t);
    return 0;
}

int h26x_sei_frame_timing_update(int stream, const venc_frame_desc_t *desc)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS || !desc)
        return -1;
    // The time fields are left alone here, because the next timecode is counted from them.
    sei_timing_record_t &r = sei_timing[stream];
    uint32_t type = desc->arg.frame.stream_type;
    r.codec = type == IAV_STREAM_TYPE_H264 ? 1 : type == IAV_STREAM_TYPE_H265 ? 3 : 0;
    r.key_frame = desc->arg.frame.pic_type == IAV_PIC_IDR ? 1 : 0;
    r.frame_rate = g_media_config.gConfig_frameRate[stream];
    r.video_format = get_video_format_for_stm32();
    return h26x_sei_set_timing_nframes(stream, &r);
}
