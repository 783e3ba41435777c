// The snapshot thread and the HDMI output threads (see mpp_hal_snap.h).
#include "video/mpp_hal_snap.h"

#include "config/parse_config.h"
#include "control/communication.h"
#include "core/raze_gpio.h"
#include "ptz/stm32_func.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/myrtp.h"
#include "video/krv_avi/krv_yuv_cap.h"
#include "video/krv_video.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_start.h"

#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define LOG_TAG "SOC"

namespace {

std::mutex g_snap_lock;
std::condition_variable g_snap_wake; // a request or a codec change, under g_snap_lock
unsigned g_snap_wakes = 0;
int g_snap_request = 0;
int g_snap_serving = 0;

const char kSnapStem[] = "/dev/jpeg/snapshot_tmp";
const char kSnapFlag[] = "/dev/snap_jpg_flag";
const long kSnapCycleUs = 80 * 1000;
// With no request and not both streams H.265 the thread sleeps until a request or a codec
// change, and looks again after this long at the latest.
const auto kSnapIdleLook = std::chrono::seconds(1);

long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A request served: the JPEG is written (0), unless the request was refused meanwhile.
void snap_request_done(void)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    if (g_snap_request == 1)
        g_snap_request = 0;
}

} // namespace

void set_snap_request(int value)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    if (value == 1 && !g_snap_serving) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "snapshot request refused: no snapshot thread\n");
        g_snap_request = -1;
        return;
    }
    g_snap_request = value;
    g_snap_wakes++;
    g_snap_wake.notify_all();
}

void snap_main_wake(void)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    g_snap_wakes++;
    g_snap_wake.notify_all();
}

int get_snap_request(void)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    return g_snap_request;
}

void snap_set_serving(int serving)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    g_snap_serving = serving ? 1 : 0;
    if (!g_snap_serving && g_snap_request == 1)
        g_snap_request = -1;
}

int snap_serving(void)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    return g_snap_serving;
}

int read_whole_file(const char *path, char **out, size_t *length)
{
    int fd = open(krv_cpath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("\nOpen file %s fail\n", path);
        return -1;
    }
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        data.append(chunk, (size_t)n);
    }
    close(fd);
    char *buf = static_cast<char *>(malloc(data.size() + 1));
    if (!buf)
        return -1;
    memcpy(buf, data.data(), data.size());
    buf[data.size()] = 0;
    *out = buf;
    *length = data.size();
    return 0;
}

void *snap_main(void *)
{
    pthread_setname_np(pthread_self(), "snap_main");
    cap_info req{};
    req.format = KRV_YUV420_PLANAR_UV;
    req.buf_id = 1; // Y, the sub stream's buffer
    snprintf(req.path, sizeof req.path, "%s", kSnapStem);
    req.jpeg = 1;
    req.quality = 60;
    req.width = 320;
    req.height = 240;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "file:%s, path:%s\n", kSnapStem, KRV_SNAPSHOT_JPG);
    krv_delay_s(5);
    if (!krv_exists("/dev/jpeg")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: mkdir /dev/jpeg\n");
        mkdir(krv_cpath("/dev/jpeg"), 0755);
    }
    if (krv_cap_pre_operation(0) < 0) {
        printf("init cap error\n");
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init cap error\n");
        snap_set_serving(0);
        return nullptr;
    }
    snap_set_serving(1);
    long long last = 0;
    for (;;) {
        long long now = now_us();
        int size[2];
        getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[1], size);
        req.width = size[0];
        req.height = size[1];
        if (now - last > kSnapCycleUs) {
            bool both_h265 = get_config_enType(0) == 265 && get_config_enType(1) == 265;
            last = now;
            bool capture = get_snap_request() == 1 || both_h265;
            if (capture) {
                int status = -1;
                krv_cap_yuv_data(&req, 1, &status);
                if (status == 0) {
                    if (!krv_exists(kSnapFlag)) {
                        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: touch %s\n", kSnapFlag);
                        krv_touch(kSnapFlag);
                    }
                    snap_request_done();
                }
            }
            if (capture) // the pause after a capture; a cycle without one has nothing to wait for
                sleep_ms(2);
            char *jpeg = nullptr;
            size_t len = 0;
            if (both_h265 && read_whole_file(KRV_SNAPSHOT_JPG, &jpeg, &len) == 0) {
                send_snap_mjpeg_pack(2, reinterpret_cast<const uint8_t *>(jpeg), (int)len);
                free(jpeg);
            }
        }
        // Between cycles there is nothing to look at: sleep to the next cycle (at least the
        // 10 ms of a pass) instead of waking every 10 ms to find it not yet due. While no
        // cycle would capture (no request, not both streams H.265) the cycles change nothing:
        // sleep until a request or a codec change comes. A request then finds the cycle due
        // (more than 80 ms since the last) or waits for it, as before.
        long long due = last + kSnapCycleUs + 1 - now_us();
        std::unique_lock<std::mutex> lk(g_snap_lock);
        bool idle = g_snap_request != 1 && !(get_config_enType(0) == 265 && get_config_enType(1) == 265);
        if (idle) {
            unsigned seen = g_snap_wakes;
            g_snap_wake.wait_for(lk, kSnapIdleLook, [&] { return g_snap_wakes != seen; });
        } else {
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(due > 10000 ? due : 10000));
        }
    }
    return nullptr;
}

// ---- HDMI output ----

void hdmi_connect_modes(int code, const char **hdmi, const char **second)
{
    static const struct {
        int code;
        const char *second;
    } k4k[] = {{16, "1080p30"}, {17, "1080p25"}, {18, "1080p50"},
               {19, "1080p60"}, {20, "1080p29.97"}, {21, "1080p59.94"}};
    const char *h = krv_format_hdmi_text(code);
    if (!h) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "UNkown format,set default 1080p30\n");
        *hdmi = *second = "1080p30";
        return;
    }
    *hdmi = *second = h;
    for (const auto &r : k4k)
        if (r.code == code)
            *second = r.second;
    if (code == 19)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi set to 4k60\n");
}

int hdmi_connect_pass(int handled)
{
    int connected = krv_hdmiedid_get_connect();
    if (get_arm_finish_init_flag() != 1 || get_video_on_state() != 1)
        handled = 1; // nothing is done for the present connection
    if (connected == 1 && handled == 0) {
        int show = get_show_flag();
        osd_set_init_flag(0);
        krv_osd_disable_all();
        krv_fb_clear(show);
        krv_osd_deinit();
        krv_fb_exit(show);
        sleep_ms(50);
        handled = 1;
        const char *hdmi = nullptr, *second = nullptr;
        hdmi_connect_modes(get_video_format_for_stm32(), &hdmi, &second);
        // The SoC SDK's output tool, twice: the first sets both outputs up with the HDMI
        // timing flag, the second switches them to the modes.
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: /usr/local/bin/test_vout --hdmi %s  --htv --lcd %s --htv;"
                                      "/usr/local/bin/test_vout --hdmi %s  --lcd %s\n",
                   hdmi, second, hdmi, second);
        krv_cmd_run({"/usr/local/bin/test_vout", "--hdmi", hdmi, "--htv", "--lcd", second, "--htv"});
        krv_cmd_run({"/usr/local/bin/test_vout", "--hdmi", hdmi, "--lcd", second});
        sleep_ms(50);
        krv_fb_osd_init();
        sleep_ms(50);
        osd_set_init_flag(1);
        show_osd_again();
    } else if (connected != 1 && handled == 1) {
        handled = 0;
    }
    return handled;
}

void *hdmi_connect_main(void *)
{
    pthread_setname_np(pthread_self(), "hdmi_connect_ma"); // the kernel keeps 15 characters
    int handled = 0; // a monitor connected at the start is set up at once
    for (;;) {
        handled = hdmi_connect_pass(handled);
        sleep_ms(300);
    }
    return nullptr;
}

// ---- EDID watcher (started by nothing) ----

namespace {

// Video-format codes from the least demanding to the most; the EDID device reports the best
// mode of the monitor as such a code.
const int kEdidCodes[20] = {24, 25, 8, 5, 4, 15, 3, 2, 11, 7, 6, 12, 1, 0, 10, 17, 16, 20, 18, 19};
const int kFormatCodes[20] = {24, 25, 8, 5, 4, 15, 3, 2, 11, 7, 6, 12, 1, 0, 10, 17, 16, 20, 18, 19};

std::atomic<int> g_edid_stop_flag{0};
std::atomic<int> g_edid_check{0};
std::atomic<int> g_edid_value{80};
std::atomic<int> g_edid_flag{0};

int index_of(const int (&table)[20], int code)
{
    for (int i = 0; i < 20; i++)
        if (table[i] == code)
            return i;
    return -1;
}

} // namespace

void krv_edid_get(int)
{
    if (g_edid_stop_flag.load() == 1)
        g_edid_check.store(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get the signal stop_flag:%d check_edid:%d\n", g_edid_stop_flag.load(),
               g_edid_check.load());
}

int get_edid_check_value(void)
{
    return g_edid_value.load();
}

void set_edid_check_value(int value)
{
    g_edid_value.store(value);
}

void set_edid_stop_flag(int flag)
{
    g_edid_flag.store(flag);
}

int edid_format_unsupported(int edid_code, int format_code)
{
    int e = index_of(kEdidCodes, edid_code), f = index_of(kFormatCodes, format_code);
    if (e < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check edid arry,something value is error\n");
        return -1;
    }
    if (f < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check format arry,something value is error\n");
        return -1;
    }
    return e < f ? 1 : 0;
}

void *hdmi_edid_main(void *)
{
    pthread_setname_np(pthread_self(), "hdmi_edid_main");
    krv_delay_s(30);
    int fd = krv_init_raze_hdmiedid();
    if (fd >= 0) {
        signal(SIGIO, krv_edid_get);
        fcntl(fd, F_SETOWN, getpid());
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    }
    g_edid_stop_flag.store(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "edid_num:%d format_num:%d format:%d sensor_fps:%d\n", 20, 20,
               get_video_format_for_stm32(), get_vi_fps());
    for (;;) {
        krv_delay_s(3);
        if (get_lens_init_flag() != 1)
            continue;
        if (edid_format_unsupported(krv_hdmiedid_get_format(), get_video_format_for_stm32()) != 1)
            continue;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "this HDMI don't support current format,change to 480p60 or 576p50\n");
        int fps = get_vi_fps();
        uint8_t frame[] = {0x81, 0x01, 0x04, 0x24, (uint8_t)(fps == 25 || fps == 50 ? 25 : 24), 0xFF};
        visca_video_format_func(frame, sizeof frame, 0);
    }
    return nullptr;
}
