// The debug options of the encode start: options 0, 4 and 11, the wait-next-frame test and
// the audits of interrupts, ioctls, delays, drops, underflows and sync failures.
#include "video/krv_avi/krv_debug_cfg.h"

#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_avi/krv_vin.h"

#include <sys/time.h>

#include <cstdio>

// do_debug_setup only reads these requests, so they stay in force for later calls until
// debug_options_reset or a new value replaces them.
debug_options_t debug_options;

namespace {

// Only the argument part of the payload matters: both ids are overwritten in a local copy, and the
// caller's record stays as it was.
int set_option(uint32_t id, const iav_debug_cfg &payload)
{
    iav_debug_cfg c = payload;
    c.id = 0;
    c.cid = id;
    return IAV_REQUEST(IAV_IOC_SET_DEBUG_CONFIG, &c);
}

int set_value(uint32_t id, uint32_t value)
{
    iav_debug_cfg c{};
    c.arg.value = value;
    return set_option(id, c);
}

// Clears the whole record first, so nothing from an earlier read is sent along. The index picks
// the item to report; the counted audits leave it at 0 and get their counters in one answer.
int read_option(uint32_t id, iav_debug_cfg *c, uint32_t index = 0)
{
    *c = iav_debug_cfg{};
    c->cid = id;
    c->arg.audit.index = index;
    return IAV_REQUEST(IAV_IOC_GET_DEBUG_CONFIG, c);
}

// Callers test the set flag first, so a value of 0 is sent as an explicit disable and not taken
// for a missing option.
int audit_enable(uint32_t id, const debug_audit_opt_t &o, uint32_t index)
{
    iav_debug_cfg c{};
    c.arg.audit.index = index;
    c.arg.audit.enable = o.enable.value;
    return set_option(id, c);
}

void print_times(const iav_debug_audit &a)
{
    // With nothing counted the average prints as 0, which avoids a division by zero; 3000 us over
    // 100 events gives 30.
    printf("   Avg (us) : %llu\n", (unsigned long long)(a.count ? a.total_us / a.count : 0));
    printf("   Max (us) : %d\n", (int)a.max_us);
    printf("   Min (us) : %d\n", (int)a.min_us);
    printf("   Cur (us) : %d\n", (int)a.cur_us);
}

// Interrupts (index 1 VENC, 0 VDSP) and ioctls (index 1 IMGPROC, 0 IAV).
int audit_int_or_ioctl(uint32_t id, const debug_audit_opt_t &o, bool ioctl)
{
    // One option switches both indexes; if index 0 fails, index 1 is not sent.
    if (o.enable.set && (audit_enable(id, o, 0) < 0 || audit_enable(id, o, 1) < 0))
        return -1;
    if (!o.report.set)
        return 0;
    // The report asks for index 0, and the name printed follows the index found in the answer.
    iav_debug_cfg c;
    if (read_option(id, &c) < 0)
        return -1;
    const iav_debug_audit &a = c.arg.audit;
    printf(ioctl ? "==== [Audit - IOCTL Info] ====\n" : "==== [Audit - INT Info] ====\n");
    printf("     Update : %s\n", a.enable ? "Enable" : "Disable");
    if (ioctl)
        printf("   IOCTL NO : %s\n", a.index == 1 ? "IMGPROC" : "IAV");
    else
        printf("     IRQ NO : %s\n", a.index == 1 ? "VENC" : "VDSP");
    printf(ioctl ? "IOCTL times : %llu\n" : "  ISR times : %llu\n", (unsigned long long)a.count);
    print_times(a);
    return 0;
}

int audit_yuv_delay(const debug_audit_opt_t &o)
{
    if (o.enable.set && audit_enable(IAV_DEBUG_AUDIT_YUV_DELAY, o, 0) < 0)
        return -1;
    if (!o.report.set)
        return 0;
    iav_debug_cfg c;
    if (read_option(IAV_DEBUG_AUDIT_YUV_DELAY, &c) < 0)
        return -1;
    printf("==== [Audit - YUV delay Info] ====\n");
    printf("Frame count : %llu\n", (unsigned long long)c.arg.audit.count);
    print_times(c.arg.audit);
    return 0;
}

int audit_vout_vin_delay(const debug_audit_opt_t &o)
{
    if (o.enable.set)
        for (uint32_t v = 0; v < IAV_VOUT_NUM; v++)
            if (audit_enable(IAV_DEBUG_AUDIT_VOUT_VIN_DELAY, o, v) < 0)
                return -1;
    if (!o.report.set)
        return 0;
    iav_debug_cfg c;
    // The content of this first answer is not used; a failure here ends the report before any
    // output is listed.
    if (read_option(IAV_DEBUG_AUDIT_VOUT_VIN_DELAY, &c) < 0)
        return -1;
    for (uint32_t v = 0; v < IAV_VOUT_NUM; v++) {
        iav_vout_params p{};
        p.id = v;
        if (IAV_REQUEST(IAV_IOC_VOUT_GET_PARAMS, &p) < 0)
            return -1;
        // An output without video is listed as 0 and its delay audit is not read.
        int enabled = (p.flags & IAV_VOUT_FLAG_VIDEO) ? 1 : 0;
        printf("vout[%d] enable = %d\n", v, enabled);
        if (!enabled)
            continue;
        iav_debug_cfg d;
        if (read_option(IAV_DEBUG_AUDIT_VOUT_VIN_DELAY, &d, v) < 0)
            return -1;
        printf("==== [Audit - VOUT-VIN delay Info] ====\n");
        printf("       VOUT : %d\n", v);
        printf("Frame count : %llu\n", (unsigned long long)d.arg.audit.count);
        print_times(d.arg.audit);
    }
    return 0;
}

// The counted audits: per channel, per stream, per output, or one count.
int audit_counts(uint32_t id, const debug_audit_opt_t &o)
{
    // Unlike the timed audits, the switch carries no index: one value is sent for the whole audit.
    if (o.enable.set && set_value(id, o.enable.value) < 0)
        return -1;
    if (!o.report.set)
        return 0;
    iav_debug_cfg c;
    if (read_option(id, &c) < 0)
        return -1;
    // Filled only for the channel and stream audits, which need to know how many counters to
    // print.
    iav_system_resource res;
    switch (id) {
    case IAV_DEBUG_AUDIT_IDSP_DROP:
        if (get_system_resource(&res) < 0)
            return -1;
        printf("==== [Audit - IDSP Info] ====\n");
        // The limit of 14 bounds the index into the counters whatever channel number the resource
        // reports.
        for (int ch = 0; ch < res.chan_num && ch < 14; ch++) {
            // Here -1 is a marker and not a count, so it is printed as a word.
            if (c.arg.counts[ch] == -1)
                printf("Chan[%d] idsp frame drop count: IGNORED\n", ch);
            else
                printf("Chan[%d] idsp frame drop count: %d\n", ch, c.arg.counts[ch]);
        }
        return 0;
    case IAV_DEBUG_AUDIT_ENC_DROP:
        if (get_system_resource(&res) < 0)
            return -1;
        printf("==== [Audit - Enc Info] ====\n");
        for (int s = 0; s < res.max_num_encode && s < 14; s++)
            printf("Stream[%d] enc frame drop count: %d\n", s, c.arg.counts[s]);
        return 0;
    case IAV_DEBUG_AUDIT_VOUT_UNDERFLOW:
        printf("==== [Audit - Vout Underflow Info] ====\n");
        for (int v = 0; v < IAV_VOUT_NUM; v++)
            printf("Voutc[%d] underflow count: %d\n", v, c.arg.counts[v]);
        return 0;
    case IAV_DEBUG_AUDIT_ENC_SYNC_FAIL:
        printf("==== [Audit - Encode Sync Fail Info] ====\n");
        printf("enc sync fail count: %d\n", c.arg.counts[0]);
        return 0;
    // Serves the EIS sync audit, the one id do_debug_setup passes that has no case of its own.
    default:
        printf("==== [Audit - EIS Sync Fail Info] ====\n");
        printf("eis sync fail count: %d\n", c.arg.counts[0]);
        return 0;
    }
}

// The long long constant makes the product 64 bits wide even where tv_sec is narrower; 2 s and 5
// us give 2000005.
long long now_us()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000000ll + tv.tv_usec;
}

} // namespace

void debug_options_reset(void)
{
    debug_options = debug_options_t{};
}

// Measures the time between frames. The first wait of a round lines up with a frame and only the
// second is timed, so a call made in mid-frame does not shorten the result. A failed wait returns
// at once, without the summary.
int wait_next_frame_test(void)
{
    // The starting minimum is about 268 seconds in microseconds, far above a normal frame wait, so
    // the first round replaces it.
    unsigned max = 0, min = 0xFFFFFFF;
    unsigned long long total = 0;
    printf("== Start to [Wait for Next Frame] ==\n");
    for (int i = 0; i < 30; i++) {
        if (IAV_REQUEST_VALUE(IAV_IOC_WAIT_NEXT_IDSP_FRAME, 0) < 0)
            return -1;
        long long t0 = now_us();
        if (IAV_REQUEST_VALUE(IAV_IOC_WAIT_NEXT_IDSP_FRAME, 0) < 0)
            return -1;
        unsigned d = (unsigned)(now_us() - t0);
        printf(" [%03d] Wait [%06d us] for next frame.\n", i, d);
        max = d > max ? d : max;
        min = d < min ? d : min;
        total += d;
    }
    // Dividing by the fixed 30 is right because this line is reached only after all 30 rounds have
    // succeeded.
    printf("== Max [%06d us] Min [%06d us] Avg [%06d us] ==\n", max, min, (unsigned)(total / 30));
    return 0;
}

// Runs the requests in a fixed order and skips those not set. Apart from the wait test, the first
// failure ends the set-up: later requests are not sent and earlier ones are not undone.
int do_debug_setup(void)
{
    const debug_options_t &o = debug_options;
    if (o.option0.set && set_value(IAV_DEBUG_OPTION_0, o.option0.value) < 0)
        return -1;
    if (o.option4.set && set_value(IAV_DEBUG_OPTION_4, o.option4.value) < 0)
        return -1;
    // Blocks the caller for roughly 60 frames, two waits in each of 30 rounds, or about 2 seconds
    // at 30 frames/s.
    if (o.wait_next_frame.set)
        wait_next_frame_test(); // its failure is only printed
    if (audit_int_or_ioctl(IAV_DEBUG_AUDIT_INT, o.audit_int, false) < 0 ||
        audit_int_or_ioctl(IAV_DEBUG_AUDIT_IOCTL, o.audit_ioctl, true) < 0 || audit_yuv_delay(o.audit_yuv_delay) < 0 ||
        audit_vout_vin_delay(o.audit_vout_vin_delay) < 0 || audit_counts(IAV_DEBUG_AUDIT_IDSP_DROP, o.audit_idsp_drop) < 0 ||
        audit_counts(IAV_DEBUG_AUDIT_ENC_DROP, o.audit_enc_drop) < 0 ||
        audit_counts(IAV_DEBUG_AUDIT_VOUT_UNDERFLOW, o.audit_vout_underflow) < 0 ||
        audit_counts(IAV_DEBUG_AUDIT_ENC_SYNC_FAIL, o.audit_enc_sync_fail) < 0 ||
        audit_counts(IAV_DEBUG_AUDIT_EIS_SYNC_FAIL, o.audit_eis_sync_fail) < 0)
        return -1;
    if (o.option11.set) {
        // This option has two fields, so it builds its own payload instead of going through
        // set_value, which carries a single word.
        iav_debug_cfg c{};
        c.arg.option11.value32 = o.option11.value32;
        c.arg.option11.value8 = o.option11.value8;
        if (set_option(IAV_DEBUG_OPTION_11, c) < 0)
            return -1;
    }
    return 0;
}
