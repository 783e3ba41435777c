// The auto-iris loop: every 34 ms, from the autofocus program's iris record and the exposure
// state, it closes the lens iris when the picture stays too bright at the base exposure,
// opens it when gain or exposure time climb, keeps it within the zoom-dependent open limit,
// and switches the AE line between the flicker-free set and the set with fast shutter times
// while the iris is at its closed end. Also the start-up of both image loops.
#include "image/image_loops.h"
#include "image/image_service.h"
#include "image/image_settings.h"
#include "image/image_threads.h"
#include "img_aaa.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/stm32_func.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
// Top gain in dB for each step of the sensor gain setting. krv_iris_reset clamps the setting to
// 0..15 before indexing, so 15 or more gives 45 dB.
const int kGainDb[16] = {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 41, 43, 45};
// Each entry is the zoom position where that zoom index begins. The lookup needs ascending order,
// and the last entry opens a range without an upper end.
const int kZoom4[20] = {0, 1660, 2468, 2984, 3352, 3636, 3868, 4056, 4216, 4352,
                        4472, 4572, 4660, 4736, 4804, 4830, 4860, 4885, 4900, 4912};
const int kZoom5[12] = {0, 2174, 3428, 4108, 4604, 4974, 5266, 5508, 5716, 5916, 6102, 6176};
const int kZoom6[25] = {0,    1980, 2996, 3644, 4104, 4456, 4740, 4972, 5168, 5328, 5460, 5572, 5660,
                        5730, 5790, 5834, 5870, 5900, 5924, 5942, 5960, 5972, 5976, 5980, 5984};
const int kZoomDefault[12] = {0, 2100, 3208, 3912, 4420, 4812, 5132, 5392, 5620, 5816, 5988, 6096};

// Shutter times in units of 1/512,000,000 s: 1/100 s is 5,120,000 and 3/100 s is 15,360,000.
enum : uint32_t {
    S8000 = 64000,
    S120 = 4266667,
    S100 = 5120000,
    S60 = 8533333,
    S50 = 10240000,
    S3_100 = 15360000,
    S30 = 17066667,
};

// Guards the callback and the plain loop state below. It stays held while the callback runs, so a
// callback that calls krv_iris_state or krv_iris_reset would deadlock.
std::mutex g_mutex;
auto_iris_callback_t g_callback = nullptr;
std::atomic<int> g_iris_started{0};
std::atomic<int> g_ae_started{0};
// Process-wide loop state.
int g_state = 0;
// True when the last regulating command carried a non-zero step, so that one more command with
// step 0 still goes out to end the movement.
bool g_moved = false;
bool g_fast = false;
// The loop's own counters and command.
int g_i = 0, g_j = 0, g_k = 0;
// The zoom position the loop has accepted; a differing one is taken over only after ten periods.
int g_last_zoom = 0;
// Kept from one period to the next: a branch that leaves step alone repeats the previous step.
iris_command g_cmd;
int g_limit_table[30];
// AE line sets [fps class][mains][fast?].
img_ae_line g_sets[3][2][4];

// Reads a little-endian signed 16-bit value, so the bytes FE FF give -2.
int16_t field(const uint8_t *rec, int off) { return (int16_t)(rec[off] | rec[off + 1] << 8); }

void build_sets(int G)
{
    auto L = [](uint32_t s0, int g0, uint32_t s1, int g1) {
        img_ae_line l{};
        l.start = {s0, g0, 0};
        l.end = {s1, g1, 0};
        return l;
    };
    // 50 fps.
    g_sets[0][0][0] = L(S8000, 0, S100, 0);
    g_sets[0][0][1] = L(S100, 0, S100, 6);
    g_sets[0][0][2] = L(S50, 0, S50, 6);
    g_sets[0][0][3] = L(S50, 0, S50, G);
    g_sets[0][1][0] = L(S8000, 0, S120, 0);
    g_sets[0][1][1] = L(S120, 0, S120, 6);
    g_sets[0][1][2] = L(S60, 0, S60, 6);
    g_sets[0][1][3] = L(S60, 0, S60, G);
    // Above 30 fps, not 50.
    g_sets[1][0][0] = L(S8000, 0, S100, 0);
    g_sets[1][0][1] = L(S100, 0, S100, 6);
    g_sets[1][0][2] = L(S100, 0, S100, 6);
    g_sets[1][0][3] = L(S100, 0, S100, G);
    g_sets[1][1][0] = L(S8000, 0, S120, 0);
    g_sets[1][1][1] = L(S120, 0, S120, 6);
    g_sets[1][1][2] = L(S60, 0, S60, 6);
    g_sets[1][1][3] = L(S60, 0, S60, G);
    // 30 fps or less.
    g_sets[2][0][0] = L(S8000, 0, S100, 0);
    g_sets[2][0][1] = L(S100, 0, S100, 6);
    g_sets[2][0][2] = L(S50, 0, S50, 6);
    g_sets[2][0][3] = L(S3_100, 0, S3_100, G);
    g_sets[2][1][0] = L(S8000, 0, S120, 6);
    g_sets[2][1][1] = L(S120, 0, S120, 6);
    g_sets[2][1][2] = L(S60, 0, S60, 6);
    g_sets[2][1][3] = L(S30, 0, S30, G);
}

void send()
{
    if (g_callback)
        g_callback(&g_cmd);
}

// Loads the fast (4-line) or flicker-free (3-line) set: false when a library call failed
// or slow shutter is on, which ends the loop.
bool load_set(bool fast, int mains)
{
    // The frame rate is read at each switch, so a set follows the rate in force at that moment: 50
    // gives class 0, 60 gives class 1, 25 gives class 2.
    int fps = get_vi_fps();
    int cls = fps == 50 ? 0 : fps > 30 ? 1 : 2;
    img_ae_line_config cfg{};
    // Starting from the current configuration keeps the fields that are not overwritten below.
    if (imgflow_get_ae_line_config(&cfg, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_line_config error!\n");
        return false;
    }
    if (cfg.slow_shutter) {
        KRV_SYSLOG(LOG_INFO, SOC, "set anti-flicker only when slow_shutter is disabled.\n");
        return false;
    }
    img_ae_line_config aeb{};
    if (imgflow_get_ae_line_from_aeb_config(&aeb, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_line_from_aeb_config error!\n");
        return false;
    }
    // mains indexes the second dimension and must be 0 or 1; krv_iris_period returns before this
    // call for other flicker settings.
    const img_ae_line *set = g_sets[cls][mains];
    int n = fast ? 4 : 3;
    const img_ae_line *from = fast ? set : set + 1;
    memset(cfg.line, 0, sizeof cfg.line);
    for (int i = 0; i < n; i++)
        cfg.line[i] = from[i];
    cfg.anti_flicker_mode = mains;
    cfg.line_count = n;
    cfg.line_count2 = n;
    cfg.shutter_min = from[0].start.shutter;
    cfg.shutter_max = from[n - 1].end.shutter;
    cfg.gain_max = from[n - 1].end.db;
    cfg.gain_min = from[1].start.db;
    // The iris mutex is held through this wait, so krv_iris_state and the other locking calls can
    // block for 100 ms or more.
    usleep(100 * 1000);
    if (imgflow_set_ae_line_config(&cfg, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_line_config error!\n");
        return false;
    }
    KRV_SYSLOG(LOG_INFO, SOC, " sensor_gain_max %d\n", cfg.gain_max);
    return true;
}

// P is the iris position, B the closed end, L the open limit and s the step size; larger positions
// are more open. The step is set only at the 30th counted period, about one second, so a short
// bright moment does not move the iris. The count survives periods that do not qualify, until
// state 2 or 4 clears it.
void start_closing(int P, int B, int L, int s)
{
    g_state = 1;
    g_i = g_i < 30 ? g_i + 1 : 30;
    g_cmd.mode = 0;
    g_cmd.position = (int16_t)L;
    if (P <= B) {
        g_state = 2;
        g_cmd.step = 0;
    } else if (g_i == 30) {
        g_cmd.step = (int16_t)-s;
    }
}

// Mirror of start_closing towards L, with the same 30-period delay for a full step. The last
// partial step does not wait: with L 200, s 2 and P 199 the step is 1 at once.
void start_opening(int P, int L, int s)
{
    g_state = 3;
    g_i = g_i < 30 ? g_i + 1 : 30;
    g_cmd.mode = 0;
    g_cmd.position = (int16_t)L;
    if (P < L) {
        if (P > L - s)
            g_cmd.step = (int16_t)(L - P);
        else if (g_i == 30 && g_state == 3)
            g_cmd.step = (int16_t)s;
    } else {
        g_state = 4;
        g_cmd.step = 0;
    }
}

// Only prepares the zero step. The end of krv_iris_period sends it if the iris was moving, and
// clears g_i because state is 2 or 4 here.
void stop_with(int state, int L)
{
    g_state = state;
    g_cmd.mode = 0;
    g_cmd.position = (int16_t)L;
    g_cmd.step = 0;
}

// Rebuilds the open limit per zoom index from the record in each period, so limits changed by the
// autofocus program apply at once. The entries filled must cover the indexes krv_iris_zoom_index
// can return: 0..24 for type 6, 0..19 for type 4 and 0..11 otherwise.
void refill_limits(const uint8_t *rec, int type)
{
    if (type == 6) {
        g_limit_table[0] = g_limit_table[1] = field(rec, 14);
        for (int i = 2; i < 25; i++)
            g_limit_table[i] = field(rec, 16);
    } else if (type == 4) {
        g_limit_table[0] = (field(rec, 12) + field(rec, 14)) / 2;
        bool variant = krv_get_iris_table_variant() == 1;
        g_limit_table[1] = variant ? field(rec, 18) : field(rec, 16);
        for (int i = 2; i < 20; i++)
            g_limit_table[i] = variant ? field(rec, 24) : field(rec, 20);
    } else {
        g_limit_table[0] = field(rec, 12);
        for (int i = 1; i < 30; i++)
            g_limit_table[i] = field(rec, 14);
    }
}

// Luma target before scaling by the AE target ratio. Type 1 is tested first, so the HLG setting
// does not affect it.
int target_base(int type)
{
    if (type == 1)
        return 52;
    if (get_hlg_gamma_enable_value() == 1)
        return 40;
    return type == 5 ? 162 : 154;
}
} // namespace

// For type 5, zoom 3000 lies between 2174 and 3428 and gives index 1; 6176 and above give 11.
int krv_iris_zoom_index(int type, int zoom)
{
    const int *t = kZoomDefault;
    int n = 12;
    if (type == 4) {
        t = kZoom4;
        n = 20;
    } else if (type == 5) {
        t = kZoom5;
        n = 12;
    } else if (type == 6) {
        t = kZoom6;
        n = 25;
    }
    if (zoom < t[0])
        return 0; // below the table (not sent by the autofocus program)
    for (int i = 0; i < n - 1; i++)
        if (t[i] <= zoom && zoom < t[i + 1])
            return i;
    return n - 1;
}

// Setting the accepted zoom to 0 makes the first non-zero zoom wait ten periods before regulation
// begins. The gain limit is read only here, so a later change of the setting reaches the line sets
// at the next reset.
void krv_iris_reset(auto_iris_callback_t callback)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_callback = callback;
    g_state = 0;
    g_moved = false;
    g_fast = false;
    g_i = g_j = g_k = 0;
    g_last_zoom = 0;
    memset(&g_cmd, 0, sizeof g_cmd);
    memset(g_limit_table, 0, sizeof g_limit_table);
    int gi = krv_get_sensor_gain_max();
    build_sets(kGainDb[gi < 0 ? 0 : gi > 15 ? 15 : gi]);
}

// 0 after a reset, 1 closing, 2 closing ended, 3 opening, 4 opening ended or open limit reached.
int krv_iris_state(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_state;
}

int krv_iris_fast_lines(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_fast ? 1 : 0;
}

int krv_iris_period(const uint8_t rec[AF_IRIS_RECORD_SIZE])
{
    std::lock_guard<std::mutex> lk(g_mutex);
    int iso = get_exp_iso(), max_iso = get_exp_max_iso(), shutter = get_exp_shutter();
    // A failed reading gives no exposure to decide on: skip the period.
    if (iso < 0 || max_iso < 0 || shutter < 0)
        return 0;
    // Exposure as ISO times shutter: ISO 100 with shutter reading 10000 (1/100 s in microseconds)
    // gives 1000, and 8333 (1/120 s) gives 833. The thresholds below are on this scale.
    long E = (long)iso * shutter / 1000;
    int type = krv_get_aaa_custom_type();
    int base = target_base(type);
    // This L from the record remains the open limit for type 9 only; other types replace it from
    // the zoom table.
    int L = field(rec, 10), B = field(rec, 26), H = field(rec, 18);
    refill_limits(rec, type);
    if (field(rec, 0) == 0 || krv_get_exposure_mode() == 2)
        return 0;
    int P = field(rec, 2);
    // Type 7 is not regulated: the iris is sent to the position at offset 10 and held there.
    if (type == 7) {
        if (P != field(rec, 10)) {
            g_cmd.mode = 1;
            g_cmd.position = field(rec, 10);
            send();
            KRV_SYSLOG(LOG_INFO, SOC, "gavelo\n");
        }
        return 0;
    }
    uint16_t Y = 0;
    int32_t R = 0;
    if (imgflow_get_cfa_luma(&Y, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_cfa_luma error!\n");
        return -1;
    }
    if (imgflow_get_ae_target_ratio(&R, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_target_ratio error!\n");
        return -1;
    }
    if ((g_state == 1 || g_state == 3) && imgflow_set_ae_target_adj(2, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_target_adj error!\n");
        return -1;
    }
    // A ratio of 1024 means 1.0: with base 154 it gives m100 = 154, m90 = 138 and m85 = 130. The
    // 64-bit product keeps the multiplication by 90 from overflowing.
    int64_t T = (int64_t)R * base;
    int m85 = (int16_t)(T * 85 / 102400), m90 = (int16_t)(T * 90 / 102400), m100 = (int16_t)(T / 1024);
    // A picture at least twice as bright as the target moves the iris fastest; with m100 = 154
    // that starts at luma 308.
    int s = Y >= 2 * m100 ? 3 : (P > H ? 2 : 1);
    if (type == 5)
        s *= 2;
    int Z = field(rec, 8);
    // No regulation while the zoom is changing. Ten periods with a differing zoom, about 340 ms,
    // are skipped before the new value is accepted.
    if (Z != g_last_zoom) {
        g_j = g_j < 10 ? g_j + 1 : 10;
        if (g_j == 10) {
            g_last_zoom = Z;
            g_j = 0;
        }
        return 0;
    }
    if (type != 9) {
        L = g_limit_table[krv_iris_zoom_index(type, Z)];
        // Keeps the open limit from falling below the closed end, which would leave no valid
        // range.
        if (L < B)
            L = B;
        // Zooming can lower the limit below the present position. After ten periods the iris steps
        // down, then lands exactly with an absolute move: with L 100, s 2 and P 105 it goes 103,
        // 101, 100. g_j stays at 10 meanwhile, so the steps follow without a new wait.
        if (P > L) {
            g_j = g_j < 10 ? g_j + 1 : 10;
            if (g_j == 10) {
                if (L + s < P) {
                    g_cmd.mode = 0;
                    g_cmd.position = (int16_t)L;
                    g_cmd.step = (int16_t)-s;
                    send();
                } else {
                    g_cmd.mode = 1;
                    g_cmd.position = (int16_t)L;
                    g_cmd.step = 0;
                    send();
                    g_j = 0;
                    KRV_SYSLOG(LOG_INFO, SOC, "curZoom %d curIris %d\n", Z, P);
                }
            }
            return 0;
        }
        g_j = 0;
    }
    // The limits.
    if (P < B + s && g_state == 1) {
        g_state = 2;
        g_cmd.mode = 0;
        g_cmd.step = (int16_t)(B - P);
    }
    if (P < B && g_state == 1) {
        g_state = 2;
        g_cmd.step = 0;
    }
    if (P > L - s) {
        g_state = 4;
        g_cmd.mode = 0;
        g_cmd.step = (int16_t)(L - P);
    }
    // Only type 9 can get here with P above L; the other types returned in the branch above.
    if (P > L) {
        g_state = 4;
        g_cmd.step = 0;
    }
    int mode = krv_get_exposure_mode();
    // This mode decides by ISO alone. Starting to close at 103 and stopping above 120, like
    // opening above 260 and stopping at 209, leaves gaps that keep the iris from swinging back and
    // forth.
    if (mode == 10) {
        if (g_state != 3 && iso <= 103 && Y > m90)
            start_closing(P, B, L, s);
        if (g_state == 1 && (iso > 120 || Y < m85)) {
            stop_with(2, L);
            KRV_SYSLOG(LOG_INFO, SOC, "iris close stop\n");
        }
        // With a maximum ISO of 259 or less, 260 cannot be reached, so being at the maximum with a
        // dark picture starts the opening instead.
        if (g_state != 1 && (iso > 260 || (max_iso <= 259 && iso == max_iso && Y < m85)))
            start_opening(P, L, s);
        if (g_state == 3 && ((iso <= 209 && max_iso > 210) || (max_iso <= 209 && iso < max_iso && Y > m90)))
            stop_with(4, L);
    } else {
        int flicker = g_img.anti_flicker; // 0 50 Hz, 1 60 Hz, other off
        // Without flicker avoidance the iris goes to its open limit in triple steps and stays
        // there. With L 100, s 1 and P 98 the last step is 2.
        if (flicker != 0 && flicker != 1) {
            g_cmd.position = (int16_t)L;
            g_cmd.mode = 0;
            if (P < L) {
                if (P < B) {
                    g_cmd.mode = 1;
                    g_cmd.position = (int16_t)B;
                } else {
                    g_cmd.step = (int16_t)(P > L - 3 * s ? L - P : 3 * s);
                }
            } else {
                g_cmd.step = 0;
            }
            send();
            return 0;
        }
        bool hz50 = flicker == 0;
        // Closing starts only when exposure sits at the base, ISO 100 at 1/100 s or 1/120 s, and
        // the picture is still too bright: there the flicker-free set has no shorter shutter time
        // to offer.
        if (g_state != 3 && Y > m90 && ((hz50 && E > 994 && E < 1006) || (!hz50 && E > 827 && E <= 840)))
            start_closing(P, B, L, s);
        if (g_state == 1 && ((hz50 && E > 1200) || (!hz50 && E > 1000) || Y < m85)) {
            stop_with(2, L);
            KRV_SYSLOG(LOG_INFO, SOC, "iris close stop\n");
        }
        if (g_state != 1 && ((hz50 && E > 2600) || (hz50 && max_iso <= 259 && iso == max_iso && Y < m85) ||
                             (!hz50 && E > 2160)))
            start_opening(P, L, s);
        if (g_state == 3 && ((hz50 && ((E <= 2099 && max_iso > 210) ||
                                       (max_iso <= 209 && iso < max_iso && Y > m90 && E < 2100))) ||
                             (!hz50 && E <= 1749)))
            stop_with(4, L);
        // AE line switching at the closed end.
        if (P <= B && !g_fast) {
            g_k = g_k < 10 ? g_k + 1 : 10;
            if (g_k == 10) {
                if (!load_set(true, flicker))
                    return -1;
                g_fast = true;
                g_k = 0;
            }
        } else if (P > B && g_fast) {
            g_k = g_k < 10 ? g_k + 1 : 10;
            if (g_k == 10) {
                if (!load_set(false, flicker))
                    return -1;
                g_fast = false;
                g_k = 0;
            }
        }
    }
    if (g_state == 2 || g_state == 4)
        g_i = 0;
    // A position below the closed end overrides whatever was decided above with an absolute move
    // to B.
    if (P < B) {
        g_cmd.mode = 1;
        g_cmd.position = (int16_t)B;
        // A step of 2 followed by a stop sends 2, then 0 once, then nothing until the next
        // movement. In state 1 commands go out even with step 0.
        send();
    } else if (g_moved || g_cmd.step != 0 || g_state == 1) {
        send();
        g_moved = g_cmd.step != 0;
    }
    return 0;
}

namespace {
void auto_iris_control_main()
{
    KRV_SYSLOG(LOG_INFO, SOC, "enter\n");
    auto_iris_callback_t cb;
    {
        // The callback is copied and the lock released first, because krv_iris_reset takes the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> lk(g_mutex);
        cb = g_callback;
    }
    krv_iris_reset(cb);
    std::string path = krv_path("/dev/sm_af_iris_value");
    int fd = open(path.c_str(), O_RDONLY);
    const uint8_t *map = nullptr;
    uint8_t rec[AF_IRIS_RECORD_SIZE];
    while (image_thread_sleep_ms(34)) {
        if (!get_af_stat_enable()) {
            if (!image_thread_sleep_ms(4000))
                break;
            continue;
        }
        // The record file may appear after this thread starts, so opening and mapping are retried
        // each period until they succeed.
        if (!map) {
            struct stat st{};
            if (fd < 0) {
                // The size is checked before mapping because reading a mapping of an empty file
                // raises SIGBUS.
                fd = open(path.c_str(), O_RDONLY);
            } else if (fstat(fd, &st) == 0 && st.st_size >= AF_IRIS_RECORD_SIZE) {
                void *p = mmap(nullptr, AF_IRIS_RECORD_SIZE, PROT_READ, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED)
                    map = static_cast<const uint8_t *>(p);
            }
            continue;
        }
        // Working on a copy keeps the fields from changing between two reads within one period.
        memcpy(rec, map, sizeof rec);
        if (krv_iris_period(rec) < 0)
            break;
    }
    if (map)
        munmap(const_cast<uint8_t *>(map), AF_IRIS_RECORD_SIZE);
    if (fd >= 0)
        close(fd);
    // Lets a later init_auto_iris_control start the loop again after it has ended.
    g_iris_started = 0;
}
} // namespace

// A repeated call replaces the callback of the running loop and starts only the threads that are
// not running. If the second thread fails to start, the result is -1 while the iris loop keeps
// running.
int init_auto_iris_control(auto_iris_callback_t callback)
{
    KRV_SYSLOG(LOG_INFO, SOC, "enter\n");
    if (!callback) {
        KRV_SYSLOG(LOG_INFO, SOC, "cb == NULL\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_callback = callback;
    }
    // The atomic exchange lets only one of several concurrent callers start the thread.
    if (!g_iris_started.exchange(1)) {
        if (!image_thread_start("auto_iris_control_main", auto_iris_control_main)) {
            g_iris_started = 0;
            KRV_SYSLOG(LOG_INFO, SOC, "create auto_iris_control_main thread failed!\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, SOC, "create auto_iris_control_main thread OK!\n");
    }
    if (!g_ae_started.exchange(1)) {
        // The wrapper clears the flag when the statistics loop returns, so that it too can be
        // started again.
        if (!image_thread_start("krv_ae_pthread", [] {
                krv_ae_pthread(nullptr);
                g_ae_started = 0;
            })) {
            g_ae_started = 0;
            KRV_SYSLOG(LOG_INFO, SOC, "create krv_ae_pthread running thread failed!\n");
            return -1;
        }
    }
    KRV_SYSLOG(LOG_INFO, SOC, "leave\n");
    return 0;
}
