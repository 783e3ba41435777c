// The frame pump's QP governor for a very high main-stream bit rate and its optional
// frame-rate reports.
#include "video/mpp_hal_sub.h"

#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video_live.h"
#include "config/parse_config.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

// Gathers figures frame by frame on the pump thread. The governor adds up main-stream bits into
// seconds and four-second periods, counted in frames rather than by the clock, and after each
// period may move the QP ceiling by one step. The reports count frames by the monotonic clock
// while their flag file exists. The reset at the end restores this state together with the pump's
// counters and parameter-set lengths.
#define LOG_TAG "SOC"

namespace
{

// 63488 kbit/s; below this configured rate the governor does nothing.
const int32_t kGovernorMinKbps = 62 * 1024;
const int64_t kMbit = 1048576;
// Start value for a minimum: the first second with fewer bits than this replaces it.
const int64_t kSmallestStart = 500000000;

// The sums and extremes cover one period, while the ceiling carries over from period to period.
// The floor stays at 1.
struct qp_governor {
    uint64_t frames = 0;
    int64_t second_bits = 0;
    int64_t largest = 0, smallest = kSmallestStart;
    int64_t total = 0;
    int ceiling = 15, floor = 1;
};
qp_governor g_gov;

// A report's flag file, looked at no more than once a second: the reports run on the frame
// pump, where a file check and its path per frame would be waste.
struct flag_poll {
    const char *path;
    bool on = false;
    int64_t next_ms = 0;
};

struct rate_report {
    flag_poll flag;
    bool started = false;
    int64_t start_ms = 0;
    long count = 0;
};
const char *const kFlags[3] = {"/dev/_priFps.stream0", "/dev/_priFps.stream1", "/dev/_priFps.audio"};
rate_report g_stream_rate[2] = {{{kFlags[0]}}, {{kFlags[1]}}}, g_audio_rate = {{kFlags[2]}};
uint32_t g_last_audio_seq = 0;

// The monotonic clock does not jump when the wall clock is set, so intervals stay true.
int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool flag_file(flag_poll &f, int64_t now)
{
    // next_ms starts at 0, so the first call looks at the file at once. After a look at 5000 ms,
    // calls up to 5999 ms return the remembered answer.
    if (now >= f.next_ms) {
        f.on = access(krv_cpath(f.path), F_OK) == 0;
        f.next_ms = now + 1000;
    }
    return f.on;
}

// The period of four seconds ended: move the ceiling towards the target.
void governor_period_end(qp_governor &g, int64_t target)
{
    // A period is four sums of one second each. With a target of 80 Mbit the upper limit is 100:
    // seconds of 70, 90, 90 and 90 average 85 and leave the ceiling alone, while 110, 110, 120 and
    // 120 raise it by one.
    int64_t average = g.total / 4;
    int64_t high = target + 20 * kMbit;
    int ceiling = g.ceiling;
    if (g.largest < target || average < target)
        ceiling--;
    else if (g.smallest > high || average > high)
        ceiling++;
    if (ceiling != g.ceiling) {
        // Keeps the ceiling within 4 to 51; 51 is the highest QP of 8-bit H.264 and H.265.
        g.ceiling = ceiling < 4 ? 4 : ceiling > 51 ? 51 : ceiling;
        dynamic_set_IPqp(0, g.floor, g.ceiling, g.floor, g.ceiling);
    }
    g.largest = 0;
    g.total = 0;
    g.smallest = kSmallestStart;
    g.frames = 0;
}

} // namespace

// Takes the size in bytes of each main-stream frame. Returns 1 when the configured rate is too low
// for it to act, otherwise 0, whether or not the ceiling moved.
int venc_qp_governor(int size)
{
    int32_t kbps = g_media_config.gConfig_bitRate[0];
    if (kbps < kGovernorMinKbps)
        return 1;
    // Whole megabits only: 65000 kbit/s becomes 63 * 1048576 bits.
    int64_t target = (int64_t)(kbps / 1024) * kMbit;
    // At least 1, since the remainders below divide by it.
    uint64_t fps = g_media_config.gConfig_frameRate[0] > 0 ? (uint64_t)g_media_config.gConfig_frameRate[0] : 1;
    qp_governor &g = g_gov;
    g.frames++;
    g.second_bits += (int64_t)size * 8;
    // At 30 frames a second, frames 30, 60, 90 and 120 each close a second, and frame 120 also
    // closes the period.
    if (g.frames % fps != 0)
        return 0;
    if (g.second_bits > g.largest)
        g.largest = g.second_bits;
    if (g.second_bits < g.smallest)
        g.smallest = g.second_bits;
    g.total += g.second_bits;
    g.second_bits = 0;
    if (g.frames % (4 * fps) != 0)
        return 0;
    governor_period_end(g, target);
    return 0;
}

int venc_qp_governor_ceiling(void)
{
    return g_gov.ceiling;
}

void printEncodeFpsNum(int stream)
{
    if (stream < 0 || stream > 1)
        return;
    rate_report &r = g_stream_rate[stream];
    int64_t now = now_ms();
    if (!flag_file(r.flag, now))
        return;
    // The first frame only starts the interval and is not counted, so the count matches the time
    // that follows it.
    if (!r.started) {
        r.started = true;
        r.start_ms = now;
        r.count = 0;
        return;
    }
    r.count++;
    if (now - r.start_ms > 99999) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#chn:%d, test encode fps:%d, timediff=%ldms\n", stream,
                   (int)r.count, (long)(now - r.start_ms));
        r.start_ms = now;
        r.count = 0;
    }
}

// Shares its flag state with printAudioEncodeFpsNum, so the two together look at the file at most
// once a second.
bool audio_encode_fps_report_on(void)
{
    return flag_file(g_audio_rate.flag, now_ms());
}

void printAudioEncodeFpsNum(uint32_t seq)
{
    rate_report &r = g_audio_rate;
    int64_t now = now_ms();
    if (!flag_file(r.flag, now))
        return;
    // The unsigned sum wraps, so 0 after 4294967295 counts as consecutive. A step from 10 to 13 is
    // logged with a difference of 3.
    if (r.started && seq != g_last_audio_seq + 1)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#warning: oldACnt:%lu, aCnt:%lu, diff:%d\n", (unsigned long)g_last_audio_seq,
                   (unsigned long)seq, (int)(seq - g_last_audio_seq));
    g_last_audio_seq = seq;
    if (!r.started) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#test audio encode#\n");
        r.started = true;
        r.start_ms = now;
        r.count = 0;
        return;
    }
    r.count++;
    if (now - r.start_ms > 79999) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#aCnt:%ld, test audio encode fps:%d, timediff=%ldms\n", r.count,
                   (int)(r.count * 1000 / (now - r.start_ms)), (long)(now - r.start_ms));
        r.start_ms = now;
        r.count = 0;
    }
}

void mpp_hal_sub_reset(void)
{
    g_gov = qp_governor{};
    // Rebuilding the report also sets next_ms to 0, so the next call looks at the flag file again.
    for (int i = 0; i < 2; i++)
        g_stream_rate[i] = rate_report{{kFlags[i]}};
    g_audio_rate = rate_report{{kFlags[2]}};
    g_last_audio_seq = 0;
    g_VAencProc_Status = 0;
    const int counts[4] = {4, 5, 6, 2};
    memcpy(venc_frame_count, counts, sizeof counts);
    for (int s = 0; s < 2; s++) {
        enable_get_h264_header[s] = enable_get_h265_header[s] = 1;
        // The bytes of the sets stay in place; zero lengths alone mark them as absent.
        venc_vps_len[s] = venc_sps_len[s] = venc_pps_len[s] = 0;
        vps_base64[s][0] = sps_base64[s][0] = pps_base64[s][0] = profile_level_id[s][0] = 0;
    }
    set_venc_frame_source(nullptr);
}
