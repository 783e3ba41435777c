#include "img_aaa.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

namespace {
std::mutex g_mutex;
// The journal keeps the last kJournalMax calls: the image loops call the library hundreds of
// times a second for as long as the program runs, and a journal that kept every call would
// grow without end (about 250 kB a minute). Tests read far fewer calls than this back.
constexpr size_t kJournalMax = 8192;
std::deque<std::string> g_journal;
std::map<std::string, int> g_fail;
std::map<std::string, int64_t> g_value;
img_shutter_info g_shutter{};
img_agc_info g_agc{};
int32_t g_exposures = 1;
img_ae_meter_config g_meter{};
img_ae_line_config g_line{};
img_ae_line_config g_aeb_line{};
std::vector<uint32_t> g_sharpen;
std::vector<uint32_t> g_mctf;
img_tone_curve g_tone{};
img_ce_config g_ce{};
img_ce_table g_ce_in{};
img_ce_table g_ce_out{};
uint32_t g_wb_r = 2200, g_wb_b = 2300;
int32_t g_black = 0;
img_awb_gain g_custom{};
double g_scene = 0;
uint16_t g_cfa = 0;
std::vector<uint32_t> g_hist_override;
img_custom_aeflow g_aeflow{};
img_flow_api g_flow_api{};
uint16_t g_metering_number = 0;
std::vector<uint8_t> g_metering_body;

// The AE line of the image tuning: a plain three-segment line without anti-flicker.
img_ae_line_config tuning_line()
{
    img_ae_line_config l{};
    l.anti_flicker_mode = 0;
    l.line[0] = {{51200, 0, 0}, {17066667, 0, 0}};
    l.line[1] = {{17066667, 0, 0}, {17066667, 30, 0}};
    l.line[2] = {{17066667, 30, 0}, {17066667, 42, 0}};
    l.line_count = 3;
    l.line_count2 = 3;
    l.shutter_min = 51200;
    l.shutter_max = 17066667;
    l.gain_max = 42;
    l.gain_min = 0;
    return l;
}

// The line in force at power-on: the image tuning loads the 50 Hz flicker-free line of a
// 30 fps input (the camera's default anti-flicker is 50 Hz).
img_ae_line_config flicker_free_line()
{
    img_ae_line_config l{};
    l.anti_flicker_mode = 0;
    l.line[0] = {{5120000, 0, 0}, {5120000, 6, 0}};
    l.line[1] = {{10240000, 0, 0}, {10240000, 6, 0}};
    l.line[2] = {{15360000, 0, 0}, {15360000, 42, 0}};
    l.line_count = 3;
    l.line_count2 = 3;
    l.shutter_min = 5120000;
    l.shutter_max = 15360000;
    l.gain_max = 42;
    l.gain_min = 0;
    return l;
}

// What the stand-in knows of its files under $KRV_ROOT/sim (the journal, the failure and the
// scene knobs), kept while none of them is created, removed or renamed: the loops call the
// library many times a second, and opening the journal and asking for both knobs on every
// call was most of its cost. Called with the lock held.
struct sim_files {
    std::string dir; // the sim folder the knowledge is of
    sim_file_watch watch;
    unsigned long version = 0;
    bool known = false;
    int journal = -1; // the journal, open for appending
    bool fail = true, scene = true; // whether the knob files may exist
};

sim_files &files()
{
    static sim_files *f = new sim_files; // never destroyed: loops may call while the process exits
    std::string dir = krv_sim_file("");
    unsigned long version = 0;
    if (dir != f->dir) {
        f->dir = dir;
        f->watch.watch({dir + "imgaaa.log", dir + "imgaaa.fail", dir + "scene"});
        f->known = false;
    }
    version = f->watch.version();
    if (!f->known || version != f->version) {
        f->version = version;
        f->known = true;
        if (f->journal >= 0)
            close(f->journal);
        f->journal = -1;
        f->fail = f->scene = true; // looked at by the next use
    }
    return *f;
}

void write_file(const std::string &line)
{
    sim_files &f = files();
    if (f.dir.empty())
        return;
    if (f.journal < 0)
        f.journal = open((f.dir + "imgaaa.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f.journal < 0)
        return;
    std::string text = line + "\n";
    ssize_t w = write(f.journal, text.data(), text.size());
    (void)w;
}

// Failures asked for by a test of a running program: "name count" lines.
void take_fail_file()
{
    sim_files &sf = files();
    if (sf.dir.empty() || !sf.fail)
        return;
    std::string file = sf.dir + "imgaaa.fail";
    if (access(file.c_str(), F_OK) != 0) {
        sf.fail = false; // until the watch sees it created
        return;
    }
    std::ifstream f(file);
    std::string name;
    int count;
    while (f >> name >> count)
        g_fail[name] = count;
    unlink(file.c_str());
}

// Records the call and answers whether it is to fail. Called with the lock held.
bool enter(const std::string &name, const std::string &args)
{
    take_fail_file();
    std::string line = args.empty() ? name : name + " " + args;
    auto it = g_fail.find(name);
    bool fail = it != g_fail.end() && it->second > 0;
    if (fail) {
        it->second--;
        line += " -> fail";
    }
    if (g_journal.size() >= kJournalMax)
        g_journal.pop_front();
    g_journal.push_back(line);
    write_file(line);
    return fail;
}

std::string num(int64_t v) { return std::to_string(v); }

int set_word(const char *call, const char *key, int64_t v)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(call, num(v)))
        return -1;
    g_value[key] = v;
    return 0;
}

template <typename T> std::string join(const T *p, int n)
{
    std::ostringstream s;
    for (int i = 0; i < n; i++)
        s << (i ? "," : "") << p[i];
    return s.str();
}

void reset_locked()
{
    g_journal.clear();
    g_fail.clear();
    g_value.clear();
    g_exposures = 1;
    g_shutter = {};
    g_agc = {};
    for (int i = 0; i < IMG_MAX_EXPOSURES; i++) {
        g_shutter.time[i] = 17066667; // 1/30 s
        g_agc.agc[i] = 6 << 24;
    }
    g_meter = {};
    g_aeb_line = tuning_line();
    g_line = flicker_free_line();
    g_sharpen.clear();
    g_mctf.clear();
    g_value["color_style"] = 0;
    for (int i = 0; i < IMG_TONE_ENTRIES; i++)
        g_tone.red[i] = g_tone.green[i] = g_tone.blue[i] = (i * 1023 * 2 + 255) / 510;
    g_ce = {};
    g_ce.enable = 1;
    g_ce.radius = 32;
    g_ce.epsilon = 7;
    for (int i = 0; i < IMG_CE_TABLE; i++) {
        g_ce_in.value[i] = (uint32_t)(i * 37 % 4096);
        g_ce_out.value[i] = (uint32_t)(4095 - i * 9 % 4096);
    }
    g_wb_r = 2200;
    g_wb_b = 2300;
    g_black = 0;
    g_custom = {};
    g_value["awb_speed"] = 48;
    g_aeflow = {};
    g_flow_api = {};
    g_scene = 0;
    g_cfa = 0;
    g_hist_override.clear();
    g_metering_number = 0;
    g_metering_body.clear();
}

struct Init {
    Init() { reset_locked(); }
} g_init;
} // namespace

int imgflow_set_sensor_shutter_max(uint32_t x, uint8_t) { return set_word(__func__, "shutter_max", x); }
int imgflow_set_sensor_shutter_min(uint32_t x, uint8_t) { return set_word(__func__, "shutter_min", x); }
int imgflow_set_sensor_agc_max(int32_t db, uint8_t) { return set_word(__func__, "agc_max", db); }
int imgflow_set_sensor_agc_min(int32_t db, uint8_t) { return set_word(__func__, "agc_min", db); }
int imgflow_set_ae_status(int32_t on, uint8_t) { return set_word(__func__, "ae_status", on); }
int imgflow_set_ae_auto_knee(int32_t v, uint8_t) { return set_word(__func__, "knee", v); }
int imgflow_set_ae_speed(int32_t v, uint8_t) { return set_word(__func__, "ae_speed", v); }
int imgflow_set_ae_target_adj(int32_t v, uint8_t) { return set_word(__func__, "target_adj", v); }
int imgflow_set_ae_target_ratio(int32_t v, uint8_t) { return set_word(__func__, "target_ratio", v); }
int imgflow_set_color_style(int32_t v, uint8_t) { return set_word(__func__, "color_style", v); }
int imgflow_set_color_brightness(int32_t v, uint8_t) { return set_word(__func__, "brightness", v); }
int imgflow_set_color_hue(int32_t v, uint8_t) { return set_word(__func__, "hue", v); }
int imgflow_set_color_saturation(int32_t v, uint8_t) { return set_word(__func__, "saturation", v); }
int imgflow_set_bw_mode(int32_t v, uint8_t) { return set_word(__func__, "bw_mode", v); }
int imgflow_set_video_freeze(int32_t v, uint8_t) { return set_word(__func__, "freeze", v); }

static double settle_locked();

int imgflow_get_sensor_shutter_time(img_shutter_info *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    settle_locked();
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_shutter;
    return 0;
}

int imgflow_get_sensor_agc(img_agc_info *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    settle_locked();
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_agc;
    return 0;
}

int imgflow_get_sensor_agc_max(int32_t *db, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !db)
        return -1;
    auto it = g_value.find("agc_max");
    *db = it == g_value.end() ? 42 : (int32_t)it->second;
    return 0;
}

int imgflow_get_ae_target_ratio(int32_t *ratio, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !ratio)
        return -1;
    auto it = g_value.find("target_ratio");
    *ratio = it == g_value.end() ? 1024 : (int32_t)it->second;
    return 0;
}

int imgflow_get_ae_target(int32_t *target, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !target)
        return -1;
    auto it = g_value.find("target_ratio");
    int64_t ratio = it == g_value.end() ? 1024 : it->second;
    *target = (int32_t)(ratio * 186 / 1024); // the library's base target scaled by the ratio
    return 0;
}

int imgflow_get_ae_meter_config(img_ae_meter_config *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_meter;
    return 0;
}

int imgflow_set_ae_meter_config(const img_ae_meter_config *in, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in)
        return -1;
    if (enter(__func__, "mode=" + num(in->mode) + " " + join(in->weight, IMG_AE_TILES)))
        return -1;
    g_meter = *in;
    return 0;
}

static std::string line_text(const img_ae_line_config &c)
{
    std::ostringstream s;
    s << "flicker=" << c.anti_flicker_mode << " count=" << c.line_count << "/" << c.line_count2;
    for (int i = 0; i < c.line_count && i < IMG_AE_LINES; i++)
        s << " [" << c.line[i].start.shutter << "," << c.line[i].start.db << "," << c.line[i].start.iris << "->"
          << c.line[i].end.shutter << "," << c.line[i].end.db << "," << c.line[i].end.iris << "]";
    s << " shutter=" << c.shutter_min << ".." << c.shutter_max << " gain=" << c.gain_min << ".." << c.gain_max;
    return s.str();
}

int imgflow_get_ae_line_config(img_ae_line_config *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_line;
    return 0;
}

int imgflow_set_ae_line_config(const img_ae_line_config *in, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in)
        return -1;
    if (enter(__func__, line_text(*in)))
        return -1;
    g_line = *in;
    return 0;
}

int imgflow_get_ae_line_from_aeb_config(img_ae_line_config *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_aeb_line;
    return 0;
}

int imgflow_get_cfa_luma(uint16_t *luma, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    double y = settle_locked();
    if (enter(__func__, "") || !luma)
        return -1;
    *luma = y > 0 ? (uint16_t)std::lround(y * 154.0 / 58.0) : g_cfa;
    return 0;
}

int imgflow_get_color_style(int32_t *style, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !style)
        return -1;
    *style = (int32_t)g_value["color_style"];
    return 0;
}

int imgflow_set_sharpen_property_ratio(const uint32_t ratio[12], uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!ratio || enter(__func__, join(ratio, 12)))
        return -1;
    g_sharpen.assign(ratio, ratio + 12);
    return 0;
}

int imgflow_set_mctf_property_ratio(const uint32_t ratio[5], uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!ratio || enter(__func__, join(ratio, 5)))
        return -1;
    g_mctf.assign(ratio, ratio + 5);
    return 0;
}

int get_img_config(img_config_info *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    out->exposures = g_exposures;
    return 0;
}

void img_aaa_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    reset_locked();
}

std::vector<std::string> img_aaa_sim_journal(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return std::vector<std::string>(g_journal.begin(), g_journal.end());
}

void img_aaa_sim_clear_journal(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_journal.clear();
}

void img_aaa_sim_fail(const std::string &name, int count)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_fail[name] = count;
}

int64_t img_aaa_sim_value(const std::string &name)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_value.find(name);
    return it == g_value.end() ? 0 : it->second;
}

void img_aaa_sim_set_sensor(uint32_t shutter_512m, int32_t db)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    for (int i = 0; i < IMG_MAX_EXPOSURES; i++) {
        g_shutter.time[i] = shutter_512m;
        g_agc.agc[i] = (int32_t)((uint32_t)db << 24);
    }
}

void img_aaa_sim_set_exposures(int32_t n)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_exposures = n;
}

std::vector<uint32_t> img_aaa_sim_sharpen(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_sharpen;
}

std::vector<uint32_t> img_aaa_sim_mctf(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_mctf;
}

img_ae_meter_config img_aaa_sim_meter(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_meter;
}

img_ae_line_config img_aaa_sim_line(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_line;
}

void img_aaa_sim_set_line(const img_ae_line_config &line)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_line = line;
}

int imgflow_set_awb_method(int32_t v, uint8_t) { return set_word(__func__, "awb_method", v); }
int imgflow_set_awb_mode(int32_t v, uint8_t) { return set_word(__func__, "awb_mode", v); }
int imgflow_set_awb_speed(int32_t v, uint8_t) { return set_word(__func__, "awb_speed", v); }

int imgflow_get_awb_speed(int32_t *speed, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !speed)
        return -1;
    *speed = (int32_t)g_value["awb_speed"];
    return 0;
}

int imgflow_get_awb_manual_gain(img_awb_gain *out, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = {g_wb_r, 1024, g_wb_b};
    return 0;
}

int imgflow_set_awb_custom_gain(const img_awb_gain *in, uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in || enter(__func__, num(in->r_gain) + " " + num(in->g_gain) + " " + num(in->b_gain)))
        return -1;
    g_custom = *in;
    return 0;
}

int imgflow_set_wb_property_ratio(const uint8_t ratio[2], uint8_t)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!ratio || enter(__func__, num(ratio[0]) + " " + num(ratio[1])))
        return -1;
    g_value["wb_ratio_r"] = ratio[0];
    g_value["wb_ratio_b"] = ratio[1];
    return 0;
}

int ik_get_tone_curve(uint8_t, img_tone_curve *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_tone;
    return 0;
}

int ik_set_tone_curve(uint8_t, const img_tone_curve *in)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in)
        return -1;
    // Journal the sample entries the service's tables fix.
    static const int kAt[] = {16, 32, 64, 96, 128, 160, 192, 224, 255};
    std::ostringstream s;
    for (int i : kAt)
        s << (i == 16 ? "" : ",") << in->red[i];
    if (enter(__func__, s.str()))
        return -1;
    for (int i = 0; i < IMG_TONE_ENTRIES; i++)
        if (in->red[i] < 0 || in->red[i] > 1023 || in->green[i] < 0 || in->green[i] > 1023 || in->blue[i] < 0 ||
            in->blue[i] > 1023)
            return -1; // entries outside 0..1023 are refused
    g_tone = *in;
    return 0;
}

int ik_get_ce(uint8_t, img_ce_config *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    *out = g_ce;
    return 0;
}

int ik_set_ce(uint8_t, const img_ce_config *in)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in || enter(__func__, "shift=" + num(in->boost_gain_shift) + " " + join(in->boost_table, IMG_CE_BOOSTS)))
        return -1;
    g_ce = *in;
    return 0;
}

static int get_table(const char *call, const img_ce_table &from, img_ce_table *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(call, "") || !out)
        return -1;
    *out = from;
    return 0;
}

static int set_table(const char *call, img_ce_table &to, const img_ce_table *in)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!in || enter(call, ""))
        return -1;
    to = *in;
    return 0;
}

int ik_get_ce_input_table(uint8_t, img_ce_table *out) { return get_table(__func__, g_ce_in, out); }
int ik_set_ce_input_table(uint8_t, const img_ce_table *in) { return set_table(__func__, g_ce_in, in); }
int ik_get_ce_out_table(uint8_t, img_ce_table *out) { return get_table(__func__, g_ce_out, out); }
int ik_set_ce_out_table(uint8_t, const img_ce_table *in) { return set_table(__func__, g_ce_out, in); }

int ik_get_before_ce_wb_gain(uint8_t, img_wb_gain *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    out->gain[0] = (int32_t)(g_wb_r << 2);
    out->gain[1] = 1024 << 2;
    out->gain[2] = (int32_t)(g_wb_b << 2);
    return 0;
}

int ik_get_exp0_frontend_static_blc(uint8_t, img_static_blc *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, "") || !out)
        return -1;
    for (int i = 0; i < 4; i++)
        out->black_level[i] = g_black;
    return 0;
}

img_tone_curve img_aaa_sim_tone_curve(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_tone;
}

img_ce_config img_aaa_sim_ce(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_ce;
}

img_ce_table img_aaa_sim_ce_table(int out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return out ? g_ce_out : g_ce_in;
}

void img_aaa_sim_set_wb_gain(uint32_t r, uint32_t b)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_wb_r = r;
    g_wb_b = b;
}

void img_aaa_sim_set_black_level(int32_t b)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_black = b;
}

img_awb_gain img_aaa_sim_custom_gain(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_custom;
}

int imgflow_register_custom_aeflow_func(const img_custom_aeflow *flow, int32_t enable)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!flow || enter(__func__, num(enable)))
        return -1;
    g_aeflow = *flow;
    return 0;
}

int imgflow_calc_ai_metering_luma_stat(void *, void *, uint16_t number, const void *body)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, num(number)))
        return -1;
    g_metering_number = number;
    const uint8_t *b = static_cast<const uint8_t *>(body);
    g_metering_body.assign(b, b + (b ? 1024 : 0));
    return 0;
}

int register_img_flow_api(const img_flow_api *api, int32_t ch)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!api || enter(__func__, num(ch)))
        return -1;
    g_flow_api = *api;
    return 0;
}

int img_aaa_sim_run_aeflow(void *context, void *data)
{
    img_aeflow_fn fn;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        fn = g_aeflow.fn[0];
    }
    return fn ? fn(context, data) : -2;
}

uint16_t img_aaa_sim_metering_number(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_metering_number;
}

std::vector<uint8_t> img_aaa_sim_metering_body(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_metering_body;
}

img_flow_api img_aaa_sim_flow_api(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_flow_api;
}

// ---- scene model and statistics --------------------------------------------------------

namespace {
const double kRefShutter = 17066667.0; // 1/30 s: the scene brightness is the luma there at 0 dB

// The light let through by the iris: (2.8 / F)^2 with the F-number of the position.
double iris_factor()
{
    std::string path = krv_path("/dev/sm_af_iris_value");
    std::ifstream f(path, std::ios::binary);
    unsigned char rec[36];
    if (!f || !f.read(reinterpret_cast<char *>(rec), sizeof rec))
        return 1.0;
    int pos = (int16_t)(rec[2] | rec[3] << 8);
    static const double kF[12] = {1.8, 2.0, 2.4, 2.8, 3.4, 4.0, 4.8, 5.6, 6.8, 8.0, 9.6, 11.0};
    double F;
    if (pos >= 960)
        F = 1.8;
    else if (pos <= 300)
        F = 11.0;
    else {
        int i = (960 - pos) / 60;
        double frac = (960 - 60 * i - pos) / 60.0;
        F = kF[i] + (kF[i + 1] - kF[i]) * frac;
    }
    return (2.8 / F) * (2.8 / F);
}

double scene_locked()
{
    sim_files &sf = files();
    if (!sf.dir.empty() && sf.scene) {
        std::ifstream f(sf.dir + "scene");
        if (!f)
            sf.scene = false; // absent until the watch sees it created
        double v;
        if (f && (f >> v) && std::isfinite(v) && v >= 0)
            return v;
    }
    return g_scene;
}

double g_luma = 0; // 8-bit mean of the last settle
} // namespace

// Walks the AE line to the exposure that meets the target; returns the 8-bit mean luma.
static double settle_locked()
{
    double scene = scene_locked();
    if (scene <= 0) {
        g_luma = 0;
        return 0;
    }
    double light = scene * iris_factor();
    auto it = g_value.find("ae_status");
    bool ae_on = it == g_value.end() || it->second != 0;
    if (ae_on) {
        auto r = g_value.find("target_ratio");
        double ratio = r == g_value.end() ? 1024 : (double)r->second;
        double want = 58.0 * ratio / 1024.0 / light; // relative exposure wanted
        const img_ae_line_config &l = g_line;
        int n = l.line_count < 1 ? 1 : l.line_count > IMG_AE_LINES ? IMG_AE_LINES : l.line_count;
        double sh = l.line[0].start.shutter, db = l.line[0].start.db;
        auto expo = [](double s, double g) { return s / kRefShutter * std::pow(10.0, g / 20.0); };
        if (want > expo(sh, db)) {
            sh = l.line[n - 1].end.shutter;
            db = l.line[n - 1].end.db;
            for (int i = 0; i < n; i++) {
                const img_ae_line &seg = l.line[i];
                double lo = expo(seg.start.shutter, seg.start.db), hi = expo(seg.end.shutter, seg.end.db);
                if (want > hi)
                    continue;
                if (want < lo) { // between two lines: the start of this one
                    sh = seg.start.shutter;
                    db = seg.start.db;
                } else if (seg.start.shutter != seg.end.shutter) {
                    db = seg.start.db;
                    sh = want / std::pow(10.0, db / 20.0) * kRefShutter;
                } else {
                    sh = seg.start.shutter;
                    db = std::floor(20.0 * std::log10(want / (sh / kRefShutter)) + 0.5);
                    if (db > seg.end.db)
                        db = seg.end.db;
                    if (db < seg.start.db)
                        db = seg.start.db;
                }
                break;
            }
        }
        for (int i = 0; i < IMG_MAX_EXPOSURES; i++) {
            g_shutter.time[i] = (uint32_t)sh;
            g_agc.agc[i] = (int32_t)((uint32_t)(int)db << 24);
        }
    }
    double y = light * g_shutter.time[0] / kRefShutter * std::pow(10.0, (g_agc.agc[0] >> 24) / 20.0);
    g_luma = y > 255 ? 255 : y;
    return g_luma;
}

namespace {
// 128-bin index of an 8-bit value (the ISP's compressed histogram).
int bin_of(double v)
{
    int x = (int)v;
    if (x < 0)
        x = 0;
    if (x > 255)
        x = 255;
    if (x < 64)
        return x;
    if (x < 129)
        return (x + 63) / 2 > 95 ? 95 : (x + 63) / 2;
    int i = (x + 253) / 4;
    return i > 127 ? 127 : i;
}

void model_histograms(double mean, uint32_t *rgb)
{
    const int kN = 4096;
    // Pixel reflectances of the scene (mean 1): a fifth in shadow, most mid-tones, and a
    // bright tenth of highlights, as in an ordinary lit room.
    static const double kChannel[3] = {1.0, 1.0, 0.95};
    memset(rgb, 0, sizeof(uint32_t) * 384);
    for (int k = 0; k < kN; k++) {
        double x = (k + 0.5) / kN;
        double r = x < 0.2 ? 0.1 + 0.1 * (x / 0.2) : x < 0.92 ? 0.5 + 0.75 * ((x - 0.2) / 0.72)
                                                             : 3.9 + 0.7 * ((x - 0.92) / 0.08);
        for (int c = 0; c < 3; c++)
            rgb[128 * c + bin_of(mean * r * kChannel[c])]++;
    }
}
} // namespace

int img_get_lastest_aaa_stats(int iav_fd, img_aaa_stat_desc *desc)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    double y = settle_locked();
    if (enter(__func__, "") || iav_fd < 0 || !desc || !desc->buf[4])
        return -1;
    uint32_t *h = static_cast<uint32_t *>(desc->buf[4]);
    if (g_hist_override.size() == 384)
        memcpy(h, g_hist_override.data(), 384 * sizeof(uint32_t));
    else if (y > 0)
        model_histograms(y, h);
    return 0;
}

int parse_aaa_data(const img_aaa_stat_desc *desc, const img_vin_config *config, void *out)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (enter(__func__, config ? "layout=" + num(config->exposure_layout) + " category=" +
                                     num(config->sensor_category) + " bayer=" + num(config->bayer_pattern)
                               : std::string()) ||
        !desc || !config || !out || !desc->buf[4])
        return -1;
    unsigned char *o = static_cast<unsigned char *>(out);
    memcpy(o + IMG_AAA_HIST_OFFSET, desc->buf[4], 384 * sizeof(uint32_t));
    return 0;
}

void img_aaa_sim_set_scene(double luma)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_scene = luma;
}

double img_aaa_sim_scene_luma(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return settle_locked();
}

void img_aaa_sim_set_histograms(const std::vector<uint32_t> &rgb)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_hist_override = rgb;
}

void img_aaa_sim_set_cfa_luma(uint16_t luma)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_cfa = luma;
}
