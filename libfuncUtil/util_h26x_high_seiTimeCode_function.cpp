#include "util_h26x_high_seiTimeCode_function.h"

#include "util_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define UTIL_MODULE "util_h26x_high_seiTimeCode_function"

// While this file exists the drift check logs what it measures.
static const char kDriftLogFlag[] = "/dev/util_h26x_high_seiTimeCode";

#define SEI_DRIFT_LOG(fmt, ...)                                 \
    do {                                                        \
        if (access(krv_cpath(kDriftLogFlag), F_OK) == 0)        \
            UTIL_LOG(fmt, ##__VA_ARGS__);                       \
    } while (0)

static int32_t real_localtime(struct tm *tm, int32_t *usec)
{
    return pUtilFunc->common_high->Func_get_local_time(tm, usec);
}

static void real_wallclock(struct timeval *tv)
{
    gettimeofday(tv, nullptr);
}

static h26x_sei_localtime_fn g_localtime = real_localtime;
static h26x_sei_wallclock_fn g_wallclock = real_wallclock;

void util_h26x_sei_set_clock(h26x_sei_localtime_fn local, h26x_sei_wallclock_fn wall)
{
    g_localtime = local ? local : real_localtime;
    g_wallclock = wall ? wall : real_wallclock;
}

static bool is_h264(const h26x_sei_timing_t *p)
{
    return p->cfg.codec == H26X_CODEC_H264;
}

static bool is_h265(const h26x_sei_timing_t *p)
{
    return p->cfg.codec == H26X_CODEC_H265;
}

// 2997 counts as 30 frames a second, 5994 as 60.
static int32_t rounded_rate(const h26x_sei_timing_t *p)
{
    return (p->cfg.frame_rate + 50) / 100;
}

// The time code of the configured codec as hours, minutes, seconds and frames (for logs).
struct sei_hmsf {
    int h, m, s, f;
};
static sei_hmsf codec_hmsf(const h26x_sei_timing_t *p)
{
    if (is_h265(p))
        return {p->h265.hours_value, p->h265.minutes_value, p->h265.seconds_value, p->h265.n_frames};
    return {p->h264.hours_value, p->h264.minutes_value, p->h264.seconds_value, p->h264.n_frames};
}

static void sei_timing_reset(h26x_sei_timing_t *p, const h26x_sei_timing_cfg_t *cfg)
{
    memset(p, 0, sizeof *p);
    p->cfg = *cfg;
    p->state = H26X_SEI_NOT_STARTED;
    p->h264 = {0, 2, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1};
    p->h265 = {1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    p->next_check = cfg->first_check;
}

static int32_t Func_h26x_high_sei_timing_exit_list_function(h26x_sei_timing_list_t *phstList)
{
    if (!phstList) {
        UTIL_LOG("error: phstList is NULL!\n");
        return -1;
    }
    int32_t old = phstList->num;
    free(phstList->phst);
    phstList->phst = nullptr;
    phstList->num = 0;
    UTIL_LOG("free succeed, num;%d\n", old);
    return 0;
}

static int32_t Func_h26x_high_sei_timing_init_list_function(h26x_sei_timing_list_t *phstList,
                                                            const h26x_sei_timing_cfg_t *phstcp, int32_t max)
{
    if (!phstList || !phstcp || max <= 0) {
        UTIL_LOG("error: phstList or phstcp is NULL, max:%d!!!\n", max);
        return -1;
    }
    if (phstList->phst)
        Func_h26x_high_sei_timing_exit_list_function(phstList);
    phstList->phst = (h26x_sei_timing_t *)calloc((size_t)max, sizeof(h26x_sei_timing_t));
    if (!phstList->phst) {
        DBG_ERR("error: malloc failed!!!!!\n");
        UTIL_LOG("error, malloc failed!!!\n");
        return -1;
    }
    phstList->num = max;
    UTIL_LOG("malloc succeed, stcp num;%d\n", max);
    for (int32_t i = 0; i < max; ++i) {
        h26x_sei_timing_t *p = &phstList->phst[i];
        sei_timing_reset(p, &phstcp[i]);
        if (p->cfg.setTimeCode_callback) {
            UTIL_LOG("setTimeCode_callback[%d];%p\n", i, (void *)p->cfg.setTimeCode_callback);
            p->cfg.setTimeCode_callback(p);
        }
    }
    return 0;
}

// Sets both field sets from the local time; -1 when the clock cannot be read or still
// reads 1970 (not set yet).
static int32_t Func_h26x_high_sei_sync_local_time(h26x_sei_timing_t *p)
{
    struct tm tm{};
    int32_t usec = 0;
    if (g_localtime(&tm, &usec) != 0) {
        UTIL_LOG("error: get local time\n");
        return -1;
    }
    uint32_t frames = (uint32_t)((int64_t)rounded_rate(p) * usec / 1000000);
    p->h264.hours_value = p->h265.hours_value = (uint8_t)(tm.tm_hour & 0x1F);
    p->h264.minutes_value = p->h265.minutes_value = (uint8_t)(tm.tm_min & 0x3F);
    p->h264.seconds_value = p->h265.seconds_value = (uint8_t)(tm.tm_sec & 0x3F);
    p->h264.n_frames = (uint8_t)frames;
    p->h265.n_frames = (uint16_t)(frames & 0x1FF);
    return tm.tm_year + 1900 == 1970 ? -1 : 0;
}

// Compares the frames counted since the reference with the wall clock; resyncs from local
// time when they differ by two frames or more (returns 1), otherwise schedules the next
// check, sooner the larger the drift.
static int32_t Func_h26x_high_correct_tv_sei_sync_local_time_diffence_func(h26x_sei_timing_t *p)
{
    struct timeval now{};
    if (p->tv_ref.tv_sec == 0 && p->tv_ref.tv_usec == 0) {
        g_wallclock(&p->tv_ref);
        return 0;
    }
    p->frames++;
    if (p->next_check == 0 || p->frames % p->next_check != 0)
        return 0;
    g_wallclock(&now);
    int64_t elapsed = (int64_t)(now.tv_sec - p->tv_ref.tv_sec) * 1000 + (now.tv_usec - p->tv_ref.tv_usec) / 1000;
    int64_t expected = (int64_t)p->cfg.frame_rate * elapsed / 1000 / 100;
    float d = (float)p->frames - (float)expected;
    int32_t i = (int32_t)(d + 0.5f);
    int32_t rate = rounded_rate(p);
    if (i < -1 || i > 1) {
        sei_hmsf t = codec_hmsf(p);
        SEI_DRIFT_LOG("cur time:%02d:%02d:%02d.%02d\n", t.h, t.m, t.s, t.f);
        Func_h26x_high_sei_sync_local_time(p);
        t = codec_hmsf(p);
        SEI_DRIFT_LOG("sync system time:%02d:%02d:%02d.%02d\n", t.h, t.m, t.s, t.f);
        p->tv_ref = now;
        p->next_check = (uint64_t)rate * 1800;
        SEI_DRIFT_LOG("###warning: cnt:%d, diff:%d, ###=:%.3f, wait:%ds\n", (int)p->frames, i, d, 1800);
        p->frames = 0;
        return 1;
    }
    int32_t a = abs((int32_t)(d * 1200));
    int32_t w = a >= 1800 ? 1 : 1800 - a;
    p->next_check += (uint64_t)rate * (uint64_t)w;
    SEI_DRIFT_LOG("data: cnt:%d, diff:%d, ###=:%.3f, wait:%ds\n", (int)p->frames, i, d, w);
    return 0;
}

// cpb_removal_delay runs 2, 4, ... up to twice the rate and should equal that maximum on key
// frames exactly; any other key-frame spacing is reported.
static void h264_delay_step(h26x_sei_timing_t *p, int32_t rate)
{
    h264_sei_pic_timing_t &t = p->h264;
    uint32_t max = (uint32_t)rate * 2;
    if (p->state == H26X_SEI_STARTED) {
        t.dpb_output_delay = 2;
        t.cpb_removal_delay = max;
    } else {
        t.cpb_removal_delay += 2;
        if (t.cpb_removal_delay > max)
            t.cpb_removal_delay = 2;
    }
    if ((p->idr_flag == 1 && t.cpb_removal_delay != max) || (p->idr_flag == 0 && t.cpb_removal_delay == max)) {
        UTIL_LOG("warning, outRange, idr_flag=%d, cpb=%d, max=%d!\n", p->idr_flag, (int)t.cpb_removal_delay, (int)max);
        if (p->idr_flag == 1)
            t.cpb_removal_delay = max;
    }
}

template <class T> static void timecode_carry(T &tc, int32_t rate)
{
    if (tc.n_frames >= rate) {
        tc.seconds_value++;
        tc.n_frames = 0;
    }
    if (tc.seconds_value > 59) {
        tc.minutes_value++;
        tc.seconds_value = 0;
    }
    if (tc.minutes_value > 59) {
        tc.hours_value++;
        tc.minutes_value = 0;
    }
    if (tc.hours_value > 23)
        tc.hours_value = 0;
}

// Drop-frame counting of 29.97 and 59.94: frame numbers 0 and 1 (0 to 3) are skipped at the
// start of every minute except each tenth.
template <class T> static void timecode_drop(T &tc, int32_t frame_rate)
{
    int drop = frame_rate == 2997 ? 2 : frame_rate == 5994 ? 4 : 0;
    if (!drop)
        return;
    tc.counting_type = 4;
    if (tc.n_frames == 0 && tc.seconds_value == 0 && tc.minutes_value % 10 != 0) {
        tc.n_frames = (uint8_t)drop;
        tc.cnt_dropped_flag = 1;
    }
}

static void Func_h26x_high_sei_set_timing_nframes(h26x_sei_timing_t *p)
{
    int32_t rate = rounded_rate(p);
    if (p->state >= H26X_SEI_STARTED) {
        if (p->cfg.setTimeCode_callback)
            p->cfg.setTimeCode_callback(p);
        else if (is_h264(p))
            h264_delay_step(p, rate);
        if (p->state == H26X_SEI_STARTED) {
            p->state = H26X_SEI_RUNNING;
            UTIL_LOG("no add one frame\n");
        } else if (is_h264(p)) {
            p->h264.n_frames++;
        } else if (is_h265(p)) {
            p->h265.n_frames = (uint16_t)((p->h265.n_frames + 1) % 512);
        }
        if (p->cfg.drift_correct == 1)
            Func_h26x_high_correct_tv_sei_sync_local_time_diffence_func(p);
    }
    if (is_h264(p)) {
        timecode_carry(p->h264, rate);
        p->h264.ct_type = 0; // progressive
        timecode_drop(p->h264, p->cfg.frame_rate);
    } else if (is_h265(p)) {
        timecode_carry(p->h265, rate);
        timecode_drop(p->h265, p->cfg.frame_rate);
    }
}

// Key pictures and parameter sets: H.264 SPS, PPS, IDR; H.265 VPS, SPS, PPS, IDR_W_RADL.
static bool is_key_unit(int32_t codec, uint32_t header)
{
    if (codec == H26X_CODEC_H264) {
        uint32_t t = header & 0x1F;
        return t == 7 || t == 8 || t == 5;
    }
    if (codec == H26X_CODEC_H265) {
        uint32_t t = (header >> 1) & 0x3F;
        return t == 32 || t == 33 || t == 34 || t == 19;
    }
    return false;
}

static int32_t Func_h26x_high_sei_timing_nframes_start_function(h26x_sei_timing_t *phst,
                                                                const h26x_frame_buf_info_t *phfbi)
{
    if (!phst || !phfbi) {
        UTIL_LOG("error: phst or phfbi is NULL!\n");
        return -1;
    }
    phst->idr_flag = 0;
    int32_t count = phfbi->count < 8 ? phfbi->count : 8;
    for (int32_t i = 0; i < count; ++i) {
        if (is_key_unit(phst->cfg.codec, phfbi->nalu[i].header)) {
            phst->idr_flag = 1;
            break;
        }
    }
    if (!phst->cfg.enable) {
        if (is_h264(phst))
            phst->h264.clock_timestamp_flag = 0;
        else if (is_h265(phst))
            phst->h265.clock_timestamp_flag = 0;
        return 0;
    }
    if (phst->state == H26X_SEI_NOT_STARTED) {
        phst->state = Func_h26x_high_sei_sync_local_time(phst);
        if (phst->idr_flag == 0)
            phst->state = H26X_SEI_NOT_STARTED;
        if (phst->state == H26X_SEI_STARTED) {
            sei_hmsf t = codec_hmsf(phst);
            UTIL_LOG("sync system time:%02d:%02d:%02d.%02d, flag=%d\n", t.h, t.m, t.s, t.f, phst->idr_flag);
        }
    }
    Func_h26x_high_sei_set_timing_nframes(phst);
    return 0;
}

// One syntax element of the SEI payload: its value and its length in bits.
struct sei_field {
    uint32_t value;
    int bits;
};

// Field lists in syntax order; returns the count. The clock timestamp follows only when its
// flag is set.
static int sei_h264_fields(const h26x_sei_timing_t *p, sei_field *f)
{
    const h264_sei_pic_timing_t &t = p->h264;
    int n = 0;
    f[n++] = {t.cpb_removal_delay, (p->cfg.cpb_removal_delay_length_minus1 + 1) % 256};
    f[n++] = {t.dpb_output_delay, (p->cfg.dpb_output_delay_length_minus1 + 1) % 256};
    f[n++] = {t.pic_struct, 4};
    f[n++] = {t.clock_timestamp_flag, 1};
    if (!t.clock_timestamp_flag)
        return n;
    f[n++] = {t.ct_type, 2};
    f[n++] = {t.nuit_field_based_flag, 1};
    f[n++] = {t.counting_type, 5};
    f[n++] = {t.full_timestamp_flag, 1}; // the full form is always written
    f[n++] = {t.discontinuity_flag, 1};
    f[n++] = {t.cnt_dropped_flag, 1};
    f[n++] = {t.n_frames, 8};
    f[n++] = {t.seconds_value, 6};
    f[n++] = {t.minutes_value, 6};
    f[n++] = {t.hours_value, 5};
    f[n++] = {(uint32_t)t.time_offset, (p->cfg.time_offset_length_minus1 + 1) % 256};
    return n;
}

static int sei_h265_fields(h26x_sei_timing_t *p, sei_field *f)
{
    h265_sei_time_code_t &t = p->h265;
    t.time_offset_length = t.counting_type ? 21 : 0;
    int n = 0;
    f[n++] = {t.num_clock_ts, 2};
    f[n++] = {t.clock_timestamp_flag, 1};
    if (!t.clock_timestamp_flag)
        return n;
    f[n++] = {t.units_field_based_flag, 1};
    f[n++] = {t.counting_type, 5};
    f[n++] = {t.full_timestamp_flag, 1};
    f[n++] = {t.discontinuity_flag, 1};
    f[n++] = {t.cnt_dropped_flag, 1};
    f[n++] = {t.n_frames, 9};
    f[n++] = {t.seconds_value, 6};
    f[n++] = {t.minutes_value, 6};
    f[n++] = {t.hours_value, 5};
    f[n++] = {t.time_offset_length, 5};
    f[n++] = {(uint32_t)t.time_offset_value, t.time_offset_length};
    return n;
}

// Writes the fields most significant bit first from bit position `start`; returns the number
// of bits written. A bit that would fall at or beyond `len` bytes ends that field.
static int sei_write_fields(uint8_t *data, int32_t len, int start, const sei_field *f, int n)
{
    int pos = start;
    for (int k = 0; k < n; ++k) {
        for (int b = f[k].bits - 1; b >= 0; --b) {
            int index = pos / 8;
            if (index >= len) {
                UTIL_LOG("error: outrange data array, index=%d, len=%d\n", index, len);
                break;
            }
            uint8_t mask = (uint8_t)(0x80 >> (pos % 8));
            bool one = b < 32 && ((f[k].value >> b) & 1u);
            data[index] = one ? (uint8_t)(data[index] | mask) : (uint8_t)(data[index] & ~mask);
            pos++;
        }
    }
    return pos - start;
}

// Builds the SEI NAL unit (start code, NAL header, payload type and size, payload, RBSP
// stop bit) into the record's buffer; returns its length before emulation prevention.
static int32_t Func_h26x_high_sei_getDataFromSeiTiming(h26x_sei_timing_t *p)
{
    static const uint8_t kH264Head[] = {0x00, 0x00, 0x00, 0x01, 0x06, 0x01};       // SEI, pic_timing
    static const uint8_t kH265Head[] = {0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x88}; // prefix SEI, time_code
    sei_field f[16];
    bool h264 = is_h264(p);
    int n = h264 ? sei_h264_fields(p, f) : sei_h265_fields(p, f);
    const uint8_t *head = h264 ? kH264Head : kH265Head;
    int head_len = h264 ? (int)sizeof kH264Head : (int)sizeof kH265Head;
    bool clock = h264 ? p->h264.clock_timestamp_flag : p->h265.clock_timestamp_flag;
    int sum = 0;
    for (int k = 0; k < n; ++k)
        sum += f[k].bits;
    int payload = (sum % 256 + 7) / 8;
    // Stale bits of an earlier, escaped unit must not show through the padding.
    memset(p->data, 0, sizeof p->data);
    memcpy(p->data, head, (size_t)head_len);
    p->data[head_len] = (uint8_t)payload;
    if (clock && sum % 8 != 0) {
        if (h264)
            UTIL_LOG("warning, not alin of 8, pstSei->data[6]=%d\n", sum);
        else
            UTIL_LOG("warning, not alin of 8, pstSei->data[7]=%d\n", sum);
    }
    int32_t len = payload + head_len + 2;
    int bits = sei_write_fields(p->data, len, (head_len + 1) * 8, f, n);
    if (clock && (bits % 8 != 0 || bits != 8 * payload))
        UTIL_LOG("error, bits=%d\n", bits);
    p->data[len - 1] = 0x80; // rbsp_stop_one_bit and alignment
    return len;
}

// The unit with emulation prevention: after the start code, a 0x03 goes before any byte of
// value 0 to 3 that follows two zero bytes.
static int32_t Func_h26x_high_sei_get_tim_buf_data(h26x_sei_timing_t *p)
{
    if (!is_h264(p) && !is_h265(p))
        return 4; // no unit for an unknown codec: the buffer stays as it was
    int32_t len = Func_h26x_high_sei_getDataFromSeiTiming(p);
    if (len < 0)
        return len;
    uint8_t out[sizeof p->data];
    memcpy(out, p->data, 4);
    int32_t o = 4;
    int zeros = 0;
    for (int32_t i = 4; i < len && o < (int32_t)sizeof out; ++i) {
        if (zeros >= 2 && p->data[i] <= 3) {
            out[o++] = 0x03;
            zeros = 0;
            if (o >= (int32_t)sizeof out)
                break;
        }
        out[o++] = p->data[i];
        zeros = p->data[i] == 0 ? zeros + 1 : 0;
    }
    memcpy(p->data, out, (size_t)o);
    p->len = o;
    return o;
}

static int32_t Func_h26x_high_sei_video_fill_timecode_function(h26x_sei_timing_t *phst)
{
    if (!phst)
        return -1;
    int32_t len = Func_h26x_high_sei_get_tim_buf_data(phst);
    if (len < 0) {
        UTIL_LOG("error, Func_h26x_high_sei_get_tim_buf_data:%d\n", len);
        return -1;
    }
    return len;
}

const util_h26x_seiTimeCode_ops_t util_h26x_seiTimeCode_ops = {
    Func_h26x_high_sei_video_fill_timecode_function,
    Func_h26x_high_sei_timing_nframes_start_function,
    Func_h26x_high_sei_timing_init_list_function,
    Func_h26x_high_sei_timing_exit_list_function,
};
