// The exposure statistics loop: once a second, from the ISP histograms, the exposure and the
// lens F-number, a luma target bounded by highlights and shadows, smoothed and written as
// the AE target ratio on top of the user's exposure level; and the white-balance fine
// tuning from the ISP's red and blue gains.
#include "image/image_loops.h"
#include "image/image_service.h"
#include "image/image_settings.h"
#include "image/image_stats.h"
#include "image/image_threads.h"
#include "img_aaa.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {
// Breakpoints must rise strictly, because the interpolation divides by the gap between neighbours.
// They are in hundredths of a stop, as computed in krv_ae_statistics_compute. The end values 30
// and 80 are repeated as literals in krv_ae_table_target and must change together with it.
const float kBrightnessBp[14] = {-1000, -700, -300, 0, 100, 165, 200, 260, 300, 340, 365, 390, 410, 900};
const float kBrightnessT[14] = {30, 30, 30, 33, 36, 38, 40, 42, 46, 47, 48, 50, 52, 80};

// The loop's state; the loop thread is its only user apart from tests.
std::mutex g_mutex;
ae_statistics_params g_params;
iris_fnumber_table g_fn;
awb_finetuning_table g_awb;
// Rows are red, green and blue, in the order krv_ae_expand_hist writes them.
int32_t g_work[3][256];
// The last target that was written successfully, which is the starting point for smoothing the
// next one.
float g_prev_target = 0;
// Latch that makes the restore of the user's settings run once per stop, not every second.
bool g_stopped = false;
// The last interpolated pair, reused when a gain ratio matches no segment.
int g_last_red = 0, g_last_blue = 0;
uint32_t g_hist[IMAGE_HIST_BYTES / 4];
ae_statistics_input g_in;
ae_statistics_output g_out;

void load_params()
{
    // The initialiser is positional, so the values must stay in the field order of
    // ae_statistics_params.
    g_params = {1, 160.0f, 220.0f, 1.0f, 14.0f, 0.08f, 0.01f, 0.03f, 0.0f, 0.18f, 0.78f, 1.35f};
}

bool is_finite(double v) { return std::isfinite(v); }

// Dark mean and the two top-band means of one channel.
void band_means(const int32_t *h, float *dark, float *band1, float *band2)
{
    double N = 0;
    for (int i = 0; i < 256; i++)
        N += h[i];
    const ae_statistics_params &p = g_params;
    // Dark band.
    double target = p.dark_fraction * N, count = 0;
    int b = 0;
    // Walks up from black until the darkest dark_fraction of the pixels is covered.
    for (b = 0; b < 256; b++) {
        count += h[b];
        if (count >= target)
            break;
    }
    // The loop ends with b at 256 if the count never reaches the target, and the index must stay
    // inside the histogram.
    if (b > 255)
        b = 255;
    double sum = 0;
    for (int j = 0; j <= b; j++)
        sum += (double)j * h[j];
    // Bin b is usually needed only in part, so the surplus is taken out again. With a target of
    // 10, 4 pixels in bin 2 and 8 in bin 3, the sum is 32 - 2 * 3 = 26 and the mean 2.6.
    sum -= (count - target) * b;
    // Black pixels would add nothing to the sum, and a dark mean of 0 would make the shadow bounds
    // divide by zero. They count as 0.3 to 0.7 each, by the share of bin 1: 60 pixels in bin 0 and
    // 40 in bin 1 give 0.4.
    if (h[0] != 0) {
        double f = (double)h[1] / ((double)h[0] + h[1]);
        f = f < 0.3 ? 0.3 : f > 0.7 ? 0.7 : f;
        sum += h[0] * f;
    }
    *dark = (float)(sum / target);
    // Top bands.
    count = 0;
    int b1 = 255, b2 = 255;
    double r1 = 0, r2 = 0;
    bool got1 = false, got2 = false, done1 = false;
    *band1 = *band2 = NAN;
    // Each band is the mean of the pixels ranked between an inner and an outer fraction from the
    // top. With limits of 10 and 30 pixels, 15 pixels in bin 250 and 20 in bin 240, five at 250
    // and fifteen at 240 remain, so the mean is 242.5.
    for (int k = 255; k >= 0; k--) {
        count += h[k];
        if (!got1 && count >= p.inner1 * N) {
            b1 = k;
            // The pixels of bin b1 that belong to the excluded inner part; they are subtracted
            // when the band closes.
            r1 = p.inner1 * N - (count - h[k]);
            got1 = true;
        }
        if (!got2 && count >= p.inner2 * N) {
            b2 = k;
            r2 = p.inner2 * N - (count - h[k]);
            got2 = true;
        }
        if (!done1 && count >= p.outer1 * N) {
            double s = 0;
            for (int j = k; j <= b1; j++)
                s += (double)j * h[j];
            *band1 = (float)((s - ((count - p.outer1 * N) * k + b1 * r1)) / ((p.outer1 - p.inner1) * N));
            done1 = true;
        }
        // Ends the scan, so the first band stays NaN unless its outer limit was reached by this
        // bin.
        if (count >= p.outer2 * N) {
            double s = 0;
            for (int j = k; j <= b2; j++)
                s += (double)j * h[j];
            *band2 = (float)((s - ((count - p.outer2 * N) * k + b2 * r2)) / ((p.outer2 - p.inner2) * N));
            break;
        }
    }
}

// Opens and maps the iris record read-only and shared; retries with a short pause.
const uint8_t *map_iris_record()
{
    std::string path = krv_path("/dev/sm_af_iris_value");
    for (;;) {
        // The record may not exist yet or may still be short, so opening is retried until it
        // succeeds or the sleep reports false.
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st{};
        // A record shorter than its 36 bytes would fault when read through the map.
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size < AF_IRIS_RECORD_SIZE)) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            void *p = mmap(nullptr, AF_IRIS_RECORD_SIZE, PROT_READ, MAP_SHARED, fd, 0);
            // The mapping stays valid after the descriptor is closed.
            close(fd);
            if (p != MAP_FAILED)
                return static_cast<const uint8_t *>(p);
        }
        if (!image_thread_sleep_ms(100))
            return nullptr;
    }
}
} // namespace

void Krv_AwbFinetuning_array_Init(void)
{
    // Thresholds must fall from left to right for the segment search. The first and last columns
    // are repeated as literals in auto_awb_finetuning.
    g_awb = {1, {1.46f, 1.11f, 0.8f, 0.42f}, {132, 135, 141, 153}, {124, 124, 117, 112}};
    KRV_SYSLOG(LOG_INFO, SOC, "awb finetuning init!\n");
}

void Krv_FnArray_init(void)
{
    // Default positions run from 960 down to 300; krv_ae_fnumber replaces them with those of each
    // record it is given.
    for (int i = 0; i < 12; i++)
        g_fn.pos[i] = (int16_t)(960 - 60 * i);
    static const float kF[12] = {1.8f, 2.0f, 2.4f, 2.8f, 3.4f, 4.0f, 4.8f, 5.6f, 6.8f, 8.0f, 9.6f, 11.0f};
    memcpy(g_fn.fnumber, kF, sizeof kF);
    KRV_SYSLOG(LOG_INFO, SOC, "Fn array data init!\n");
}

void krv_ae_reset(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    memset(g_work, 0, sizeof g_work);
    load_params();
    Krv_AwbFinetuning_array_Init();
    Krv_FnArray_init();
    g_prev_target = 0;
    g_stopped = false;
    g_last_red = g_last_blue = 0;
}

float krv_ae_previous_target(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_prev_target;
}

float krv_ae_table_target(float bv)
{
    if (bv <= -1000)
        return 30;
    if (bv >= 900)
        return 80;
    // Linear interpolation inside the matching segment: a bv of 50 lies between 0 and 100 and
    // gives 33 + 3 / 100 * 50 = 34.5. A NaN fails every comparison and falls through to the end.
    for (int i = 0; i < 13; i++)
        if (kBrightnessBp[i] <= bv && bv <= kBrightnessBp[i + 1])
            return kBrightnessT[i] +
                   (kBrightnessT[i + 1] - kBrightnessT[i]) / (kBrightnessBp[i + 1] - kBrightnessBp[i]) *
                       (bv - kBrightnessBp[i]);
    return NAN; // not a number: no segment
}

float krv_ae_fnumber(const uint8_t rec[AF_IRIS_RECORD_SIZE])
{
    // The record holds little-endian signed 16-bit values: the current position at byte 2 and
    // twelve table positions from byte 10. The positions fall as the F-number rises.
    for (int i = 0; i < 12; i++)
        g_fn.pos[i] = (int16_t)(rec[10 + 2 * i] | rec[11 + 2 * i] << 8);
    int p = (int16_t)(rec[2] | rec[3] << 8);
    if (p <= g_fn.pos[11])
        return g_fn.fnumber[11];
    if (p >= g_fn.pos[0])
        return 1.8f;
    // With neighbouring positions 960 and 900 for F1.8 and F2.0, position 930 gives 1.9.
    for (int i = 0; i < 11; i++)
        if (g_fn.pos[i] >= p && p >= g_fn.pos[i + 1])
            return g_fn.fnumber[i] + (g_fn.fnumber[i + 1] - g_fn.fnumber[i]) /
                                         (float)(g_fn.pos[i + 1] - g_fn.pos[i]) * (float)(p - g_fn.pos[i]);
    return NAN; // positions out of order: no segment
}

void krv_ae_expand_hist(const uint32_t *src, double scale, int32_t work[3][256])
{
    // Source order R, G, B.
    for (int ch = 0; ch < 3; ch++) {
        bool past_end_seen = false;
        for (int i = 0; i < 128; i++) {
            // The 128 source bins get coarser towards white: codes 0 to 63 in steps of 1, 65 to
            // 127 in steps of 2, 131 to 255 in steps of 4.
            int c = i < 64 ? i : i < 96 ? 2 * i - 63 : 4 * i - 253;
            double t = std::floor(scale * c);
            int32_t v = (int32_t)src[128 * ch + i];
            if (!(t < 255)) { // past the last bin (or not a number): into bin 255
                // Bin 255 collects several source bins, so it is cleared at the first one;
                // otherwise it would keep growing from period to period.
                if (!past_end_seen)
                    work[ch][255] = 0;
                past_end_seen = true;
                work[ch][255] += v;
                continue;
            }
            // Plain assignment loses nothing while the scale is at least 1, since two source codes
            // then never land in the same bin.
            work[ch][t < 0 ? 0 : (int)t] = v;
        }
    }
}

int auto_awb_finetuning(float x)
{
    int red = g_last_red, blue = g_last_blue;
    const awb_finetuning_table &a = g_awb;
    if (x <= 0.42f) {
        red = 153;
        blue = 112;
    } else if (x >= 1.46f) {
        red = 132;
        blue = 124;
    } else {
        for (int i = 0; i < 3; i++)
            if (a.thr[i] >= x && x >= a.thr[i + 1]) {
                // The cast truncates towards zero. For x = 1.0, between 1.11 and 0.8, red is 135 +
                // 2 = 137 and blue is 124 - 2 = 122.
                red = a.red[i] + (int)((float)(a.red[i + 1] - a.red[i]) / (a.thr[i + 1] - a.thr[i]) * (x - a.thr[i]));
                blue = a.blue[i] +
                       (int)((float)(a.blue[i + 1] - a.blue[i]) / (a.thr[i + 1] - a.thr[i]) * (x - a.thr[i]));
                break;
            }
    }
    g_last_red = red;
    g_last_blue = blue;
    // Each step of the user's offset adds 3. The sum must stay within 0 to 255, because the cast
    // keeps only the low eight bits.
    uint8_t ratio[2] = {(uint8_t)(krv_get_awb_rgain_offset() * 3 + red),
                        (uint8_t)(krv_get_awb_bgain_offset() * 3 + blue)};
    if (imgflow_set_wb_property_ratio(ratio, 0) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_wb_property_ratio error!\n");
        return -1;
    }
    return 0;
}

void krv_awb_finetuning_last(int *red, int *blue)
{
    if (red)
        *red = g_last_red;
    if (blue)
        *blue = g_last_blue;
}

int krv_ae_statistics_compute(const ae_statistics_input *in, ae_statistics_output *out)
{
    if (!in || !out)
        return -1;
    out->enable = g_params.enable;
    if (g_params.enable == 0)
        return -1;
    // The caller may pass the input that already sits inside the output, and then no copy is
    // needed.
    if (&out->in != in)
        out->in = *in;
    // Green luma mean.
    double n = 0, s = 0;
    for (int i = 0; i < 256; i++) {
        n += in->green[i];
        s += (double)i * in->green[i];
    }
    float m = (float)(s / n);
    float dark[3], b1[3], b2[3];
    band_means(in->red, &dark[0], &b1[0], &b2[0]);
    band_means(in->green, &dark[1], &b1[1], &b2[1]);
    band_means(in->blue, &dark[2], &b1[2], &b2[2]);
    // Red and blue are brought to white-balanced levels so that they compare with green, which is
    // taken as it is.
    dark[0] *= in->red_gain;
    b1[0] *= in->red_gain;
    b2[0] *= in->red_gain;
    dark[2] *= in->blue_gain;
    b1[2] *= in->blue_gain;
    b2[2] *= in->blue_gain;
    // A tenth of the red to blue imbalance raises the target: gains of 1.5 and 1.0 give a factor
    // of 1.05.
    float k = (in->red_gain / in->blue_gain - 1) / 10;
    // fmax ignores a NaN when the other value is a number, so a channel without a usable band
    // drops out of the maximum.
    float H1 = std::fmax(b1[0], std::fmax(b1[1], b1[2]));
    float H2 = std::fmax(b2[0], std::fmax(b2[1], b2[2]));
    float S = dark[1];
    const ae_statistics_params &p = g_params;
    // Each bound is the green mean that would bring a band to its limit if the picture scaled
    // evenly: a mean of 50 with a band at 100 and a limit of 200 gives 100.
    float c1 = m * (p.top_target / H2), c2 = m * (p.top_limit / H1);
    float c3 = m * (p.shadow_min / S), c4 = m * (p.shadow_max / S);
    // Scene brightness in stops, from aperture, shutter and gain, times 100. F2.0, 15625 us, gain
    // 1, a mean of 46 and a base target of 58 give 100 * (2 + 6 - 4.27), about 373.
    float t1 = (float)(2 * std::log2((double)in->fnumber));
    float t2 = (float)std::log2((double)in->shutter_us / 1000000.0);
    float t3 = (float)std::log2((double)in->gain_factor * 46.0 / m * in->base_target / 3.0);
    float bv = 100 * (t1 - t2 - t3);
    float T0 = in->flag ? krv_ae_table_target(bv) : in->given_target;
    float t = T0;
    // Swapping puts the old target into the bound, so conflicting bounds settle; the cap
    // guards against values that never compare (not a number).
    for (int guard = 0; guard < 64; guard++) {
        if (t < c1)
            std::swap(t, c1);
        if (t < c3)
            std::swap(t, c3);
        if (t > c2)
            std::swap(t, c2);
        if (t > c4)
            std::swap(t, c4);
        if (t >= c1 && t >= c3 && t <= c2 && t <= c4)
            break;
    }
    int status = t == T0 ? 0 : t == c1 ? 3 : t == c2 ? 1 : t == c3 ? 4 : t == c4 ? 2 : 0;
    // Highlights and shadows may move the target only within a range proportional to the starting
    // target.
    t = std::fmin(t, p.upper_clamp * T0);
    t = std::fmax(t, p.lower_clamp * T0);
    out->brightness = bv;
    out->table_target = T0;
    out->final_target = (k + 1) * t;
    out->green_mean = m;
    for (int c = 0; c < 3; c++) {
        // Three entries per channel, so index 5 is the second top band of green.
        out->band[3 * c] = dark[c];
        out->band[3 * c + 1] = b1[c];
        out->band[3 * c + 2] = b2[c];
    }
    out->status = status;
    return 0;
}

int krv_ae_period(const uint8_t rec[AF_IRIS_RECORD_SIZE])
{
    std::lock_guard<std::mutex> lk(g_mutex);
    // Read again every period, so a change in the configuration file takes effect without a
    // restart. A missing file gives -1 and leaves the loop enabled.
    g_params.enable = get_hlg_gamma_enable_value() == 1 ? 0 : 1;
    int style = krv_get_img_style();
    if (g_params.enable == 0 || (style != 0 && style != 4 && style != 9)) {
        if (!g_stopped) {
            krv_reapply_exposure_level();
            krv_reapply_awb_rgain_tuning();
            krv_reapply_awb_bgain_tuning();
            g_stopped = true;
            KRV_SYSLOG(LOG_INFO, SOC, "krv_ae stop!\n");
        }
        return 0;
    }
    g_stopped = false;
    krv_get_hist_data(g_hist);
    float F = krv_ae_fnumber(rec);
    img_static_blc blc{};
    bool readings_ok = ik_get_exp0_frontend_static_blc(0, &blc) == 0;
    int32_t b = blc.black_level[0];
    // The level is expected to be negative: -4096 gives 64 and a scale of 256 / 192 = 1.33.
    // Negating as unsigned avoids overflow at the lowest integer.
    double scale = 256.0 / (256 - ((int32_t)(-(uint32_t)b) >> 6));
    if (is_finite(scale) && scale > 0)
        krv_ae_expand_hist(g_hist, scale, g_work);
    else
        readings_ok = false;
    img_wb_gain wb{};
    if (ik_get_before_ce_wb_gain(0, &wb) < 0)
        readings_ok = false;
    // After the shift 1024 stands for a gain of 1.0, so a raw 6144 becomes 1536, or 1.5.
    int red = wb.gain[0] >> 2, blue = wb.gain[2] >> 2;
    int32_t target = 0, ratio = 0;
    uint16_t luma = 0;
    // A failure here or in the next two reads returns -1, which ends the thread's loop, while a
    // failed reading recorded in readings_ok only skips the period.
    if (imgflow_get_ae_target(&target, 0) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_target error!\n");
        return -1;
    }
    if (imgflow_get_cfa_luma(&luma, 0) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_cfa_luma error!\n");
        return -1;
    }
    if (imgflow_get_ae_target_ratio(&ratio, 0) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_target_ratio error!\n");
        return -1;
    }
    // Takes the ratio now in force back out, 1024 being neutral, so the loop does not feed on its
    // own output. A ratio of 0 gives a value that is not finite and is rejected below.
    float base = (float)((double)target * 1024 / ratio / 3.2);
    int shutter = get_exp_shutter(), iso = get_exp_iso();
    if (shutter < 0 || iso < 0)
        readings_ok = false;
    ae_statistics_input &in = g_in;
    in.flag = 1;
    in.shutter_us = (float)shutter;
    in.gain_factor = (float)iso / 100;
    in.fnumber = F;
    if (krv_get_aaa_custom_type() == 5) {
        in.base_target = 35.0f;
        KRV_SYSLOG(LOG_INFO, SOC, "GAVELO\n");
    } else {
        in.base_target = 58.0f;
    }
    memcpy(in.green, g_work[1], sizeof in.green);
    memcpy(in.red, g_work[0], sizeof in.red);
    memcpy(in.blue, g_work[2], sizeof in.blue);
    in.red_gain = (float)red / 1024;
    in.blue_gain = (float)blue / 1024;
    // Runs before the check of the readings, so white balance is still written in a period whose
    // exposure is skipped. Two zero gains give NaN, which repeats the last pair.
    if (g_awb.enable && krv_get_white_balance_mode() == 0)
        auto_awb_finetuning(((float)red / 1024) / ((float)blue / 1024));
    // A failed reading, or a value that is not finite, skips the period and keeps the
    // previous target: no ratio is computed from it.
    if (!readings_ok || !is_finite(F) || !is_finite(base) || base <= 0)
        return 0;
    if (krv_ae_statistics_compute(&in, &g_out) < 0)
        return 0;
    float final_target = g_out.final_target;
    if (!is_finite(final_target))
        return 0;
    // The integer part of the difference is not 0 (compared as a float, so that no value
    // overflows a conversion).
    float diff = final_target - g_prev_target;
    // Half of the difference is taken each period: from 40 towards 50 the target goes to 45, 47.5,
    // 48.75 and 49.375, then rests because less than 1 is left.
    if (std::fabs(diff) >= 1.0f) {
        float nt = g_prev_target + diff * 0.5f;
        // Exposure level 7 is neutral. Level 8 with a target of 45 and a base of 50 gives 1124 *
        // 0.9, written as 1011.
        double r = ((krv_get_exposure_level() - 7) * 100 + 1024) * (double)nt / base;
        if (!is_finite(r) || r > 2147483647.0 || r < -2147483648.0)
            return 0;
        if (imgflow_set_ae_target_ratio((int32_t)r, 0) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_target_ratio error!\n");
            return -1;
        }
        // Stored only after a successful write, so a failed one does not advance the smoothing.
        g_prev_target = nt;
    }
    return 0;
}

void *krv_ae_pthread(void *)
{
    krv_ae_reset();
    const uint8_t *map = map_iris_record();
    if (!map)
        return nullptr;
    uint8_t rec[AF_IRIS_RECORD_SIZE];
    while (!image_threads_stopping()) {
        // Without AF statistics nothing is computed, and the switch is polled every four seconds.
        if (!get_af_stat_enable()) {
            if (!image_thread_sleep_ms(4000))
                break;
            continue;
        }
        // The mapped record can change at any time, so the period works on its own copy.
        memcpy(rec, map, sizeof rec);
        if (krv_ae_period(rec) < 0)
            break;
        if (!image_thread_sleep_ms(1000))
            break;
    }
    munmap(const_cast<uint8_t *>(map), AF_IRIS_RECORD_SIZE);
    return nullptr;
}
