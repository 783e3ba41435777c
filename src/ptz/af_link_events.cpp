// The events of the autofocus program (127.0.0.1:7000, read on the command receive thread):
// lens stops, which finish the camera's start-up the first time and complete waiting zoom and
// focus commands later; calibration and error states; the AF statistics exchange.
#include "ptz/af_link.h"

#include "control/communication.h"
#include "control/communication_internal.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "krv_delay.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_return.h"
#include "core/raze_gpio.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/visca_system.h"
#include "ptz/visca_handlers.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_dzoom.h"
#include "video/krv_video_start.h"
#include "ptz/stm32_func.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#define LOG_TAG "AFLINK"

#define AF_STATIC_SAVED_SIZE 254
#define AF_STATIC_SIZE 144
#define AF_STATIC_PG_SIZE 176
#define SOC_ERROR_ZOOM 4
#define SOC_ERROR_FOCUS 8
#define SOC_ERROR_UNKNOWN 16

namespace {

std::mutex g_status_lock;
lens_command_t g_status;
std::atomic<int> g_af_ok_flag{0};
std::atomic<int> g_calibration_flag{0};
std::atomic<int> g_calibration_pending{0};
std::atomic<int> g_exposure_restore_flag{0};
std::atomic<int> g_iris_value{0};
std::atomic<int> g_af_version{0}; // mode << 16 | big << 8 | little
std::mutex g_requester_lock;
net_reply_content_t g_calibration_requester;
std::atomic<int> g_af_static_saved_flag{0};
uint8_t g_af_static_saved[AF_STATIC_SAVED_SIZE];

void write_mcu(const uint8_t *frame, size_t len)
{
    int fd = get_stm32_fd();
    if (fd > 0 && write(fd, frame, len) != (ssize_t)len)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to the microcontroller failed\n");
}

void show_error_page(const char *first_line)
{
    set_osd_menu_show_flag(1);
    std::string page = first_line + std::string(13, '\n') + '\xFF';
    osd_show_text_page(page.c_str(), 0);
}

void init_hdmi_output(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi #jshdmi#\n");
    if (access(krv_cpath("/data/krv_dvi_flag"), F_OK) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#jshdmi# dvi\n");
        set_hdmi_dvi_mode(0);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "#jshdmi# hdmi\n");
        set_hdmi_dvi_mode(1);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "begin krv_vout_set\n");
    krv_vout_switch_video(get_iav_fd(), 1, 1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "end krv_vout_set\n");
    mpp_hdmi_op_enable_func(1);
}

void init_sdi_output(void)
{
    if (get_sdi_rate_3g_flag() == 1)
        raze_sdi_gpio_start_3g();
    else
        raze_sdi_gpio_start_hd();
    krv_vout_switch_video(get_iav_fd(), 0, 1);
    mpp_set_sdi_levelA_or_levelB_func(-1, get_video_format_for_stm32());
}

// The first lens stop after the media start: the video outputs come up and the network
// receivers start taking commands.
// The first stop can come from the receive thread (a report) and from the processing thread
// (lens_init_watch) at once: the start-up is finished once.
std::mutex g_lens_init_lock;

void lens_init(void)
{
    std::lock_guard<std::mutex> once(g_lens_init_lock);
    if (get_lens_init_flag() == 1)
        return;
    set_lens_init_flag(1);
    int show = get_show_flag();
    if (show == 1 || show == 2)
        init_hdmi_output();
    if (show == 0 || show == 2)
        init_sdi_output();
    send_for_video_restart(get_vi_fps());
    focus_mode_apply();
    send_for_receive_af_version();
    send_af_stop_signal_to_stm32(0);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init_vo is ok\n");
    krv_ispImage_update_max_zoom_func(lensPara_get_max_zoom_point());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens stop\n");
}

// A later lens stop: the microcontroller hears of it with the zoom position, and the zoom and
// focus commands waiting for it are completed.
void lens_stopped(void)
{
    send_af_stop_signal_to_stm32(0);
    // The flag goes up before the waiting entries are looked at: a busy-line fall handled
    // while they are (the processing thread waits on their lock) must already see the lens
    // stopped, or a recall whose head stops at that moment would wait for a stop that has
    // come and gone.
    set_lens_stop_flag(1);
    set_preset_stop_count(0);
    ptz_return_af_stop_process();
    int zoom = lensPara_get_now_zoom_point();
    if (zoom < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return;
    }
    uint16_t v = (uint16_t)Transfer_Zoom_U2V(zoom);
    const uint8_t report[] = {0x81, 0x01, 0x04, 0x47, (uint8_t)(v >> 12 & 0x0F), (uint8_t)(v >> 8 & 0x0F),
                              (uint8_t)(v >> 4 & 0x0F), (uint8_t)(v & 0x0F), 0xFF};
    write_mcu(report, sizeof report);
}

void on_status(const uint8_t *p, int)
{
    lens_command_t status;
    memcpy(&status, p, sizeof status);
    {
        std::lock_guard<std::mutex> hold(g_status_lock);
        g_status = status;
    }
    set_lens_stop_flag(0);
    if (status.lens_move != 0)
        return;
    if (get_lens_init_flag() == 1)
        lens_stopped();
    else if (get_media_started())
        lens_init();
}

void on_position(const uint8_t *p, int)
{
    uint16_t zoom, focus;
    memcpy(&zoom, p, 2);
    memcpy(&focus, p + 2, 2);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "now_focus_point: %4x  now_zoom_point:%4x\n", focus, zoom);
}

void on_iris(const uint8_t *p, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get iris value:%d\n", p[1]);
    g_iris_value = 12 - p[1];
}

void calibration_finished(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens calibration finish\n");
    reply_message(2, 1);
    if (g_calibration_pending) {
        static const uint8_t kCompletion[] = {0x90, 0x52, 0xFF};
        std::lock_guard<std::mutex> hold(g_requester_lock);
        send_by_net(&g_calibration_requester, kCompletion, sizeof kCompletion);
    }
    g_calibration_pending = 0;
    g_calibration_flag = 0;
    if (g_exposure_restore_flag == 1) {
        if (krv_set_exposure_mode(krv_get_saved_exposure_mode(), get_iav_fd()) == 2)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "exposure set error\n");
        g_exposure_restore_flag = 0;
    }
}

void on_calibration(const uint8_t *p, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "lens_calibration_t_ing:%d\n", p[1]);
    if (p[1] == 0) {
        calibration_finished();
        return;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "doing lens calibration\n");
    send_for_receive_lens_calibration();
    krv_delay_s(2);
}

void on_version(const uint8_t *p, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "af version mode: %d , af version big :%d , af version little:%d\n", p[0], p[1],
               p[2]);
    set_af_version(p[0], p[1], p[2]);
}

void on_error_state(const uint8_t *p, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "error_message.message:%d\n", p[0]);
    if (g_af_ok_flag || !command_process_table_open())
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "af4\n");
    if (p[0] == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "af5\n");
        g_af_ok_flag = 1;
        return;
    }
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "AF module Error: %d\n", p[0]);
    switch (p[0]) {
    case 2: show_error_page("  Zoom Error  "); set_soc_error_bits(SOC_ERROR_ZOOM); break;
    case 3: show_error_page("  Focus Error"); set_soc_error_bits(SOC_ERROR_FOCUS); break;
    case 4: show_error_page("  Zoom Focus Error"); set_soc_error_bits(SOC_ERROR_ZOOM | SOC_ERROR_FOCUS); break;
    default: show_error_page("  Unknown Error  "); set_soc_error_bits(SOC_ERROR_UNKNOWN); break;
    }
}

// The program asks for the AF statistics: the requested length picks the record kind.
void on_af_static_request(const uint8_t *, int payload_length)
{
    if (payload_length != AF_STATIC_SIZE && payload_length != AF_STATIC_PG_SIZE) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "AF statistics of %d bytes not known\n", payload_length);
        return;
    }
    pthread_mutex_lock(&image_cmd_mutex);
    uint8_t record[AF_STATIC_PG_SIZE] = {};
    int length = payload_length;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "GET_AFSTATIC0:%d\n", length);
    get_af_static(record, &length); // while statistics are off the zero record stays
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "GET_AFSTATIC1:%d\n", length);
    send_for_get_af_static(record, payload_length);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "GET_AFSTATIC2\n");
    pthread_mutex_unlock(&image_cmd_mutex);
}

void on_dzoom_step(const uint8_t *p, int)
{
    uint16_t step;
    memcpy(&step, p, 2);
    set_dzoom_step(step);
    digital_zoom_wake();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "g_dzoom_step:%d\n", step);
}

void on_af_static_config(const uint8_t *p, int payload_length)
{
    pthread_mutex_lock(&image_cmd_mutex);
    uint8_t config[AF_STATIC_SAVED_SIZE] = {};
    memcpy(config, p, (size_t)(payload_length < AF_STATIC_SAVED_SIZE ? payload_length : AF_STATIC_SAVED_SIZE));
    set_af_static((const void *)config); // the image kernel's setter
    if (!g_af_static_saved_flag) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "saving af_buf once\n");
        memcpy(g_af_static_saved, config, sizeof config);
        g_af_static_saved_flag = 1;
    }
    pthread_mutex_unlock(&image_cmd_mutex);
}

// The events by first byte and type, with the payload length each needs at least.
struct af_event_t {
    uint8_t kind;
    uint8_t type;
    int min_payload;
    void (*handle)(const uint8_t *payload, int payload_length);
};
const af_event_t kEvents[] = {
    {'r', AF_R_STATUS, (int)sizeof(lens_command_t), on_status},
    {'r', AF_R_POSITION, 4, on_position},
    {'r', AF_R_IRIS, 2, on_iris},
    {'r', AF_R_CALIBRATION, 2, on_calibration},
    {'r', AF_R_VERSION, 3, on_version},
    {'r', AF_R_ERROR_STATE, 1, on_error_state},
    {'r', AF_R_AF_STATIC, 0, on_af_static_request},
    {'w', AF_W_DZOOM_STEP, 2, on_dzoom_step},
    {'w', AF_W_AF_STATIC_CONFIG, 1, on_af_static_config},
};

} // namespace

int rx_from_af(int fd)
{
    uint8_t msg[AF_EVENT_MAX] = {};
    ssize_t n = recv(fd, msg, sizeof msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Receive error\n");
        return -1;
    }
    if ((size_t)n > sizeof msg) { // cut to the buffer it would be another event: dropped
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "event of %zd bytes longer than %zu, dropped\n", n, sizeof msg);
        return 0;
    }
    if (n < 2)
        return 0;
    int payload_length = (int)n - 2;
    for (const af_event_t &e : kEvents) {
        if (msg[0] != e.kind || msg[1] != e.type)
            continue;
        if (payload_length < e.min_payload)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "event %c %d of %d bytes too short\n", e.kind, e.type, (int)n);
        else
            e.handle(msg + 2, payload_length);
        break;
    }
    return 0;
}

void set_af_version(uint8_t mode, uint8_t big, uint8_t little)
{
    g_af_version = mode << 16 | big << 8 | little;
}

af_version_t get_af_version(void)
{
    int v = g_af_version;
    return af_version_t{(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

int get_lens_iris_value(void) { return g_iris_value; }

lens_command_t get_lens_status(void)
{
    std::lock_guard<std::mutex> hold(g_status_lock);
    return g_status;
}

int get_af_ok_flag(void) { return g_af_ok_flag; }
int get_lens_calibration_flag(void) { return g_calibration_flag; }
void set_lens_calibration_flag(int flag) { g_calibration_flag = flag; }
int get_lens_calibration_pending(void) { return g_calibration_pending; }
void set_lens_calibration_pending(int flag) { g_calibration_pending = flag; }

void set_lens_calibration_requester(const net_reply_content_t *content)
{
    std::lock_guard<std::mutex> hold(g_requester_lock);
    g_calibration_requester = content ? *content : net_reply_content_t{};
}

void set_exposure_restore_flag(int flag) { g_exposure_restore_flag = flag; }

const uint8_t *get_af_static_saved(void)
{
    return g_af_static_saved_flag ? g_af_static_saved : nullptr;
}

void af_link_reset(void)
{
    g_af_ok_flag = 0;
    g_calibration_flag = 0;
    g_calibration_pending = 0;
    g_exposure_restore_flag = 0;
    g_iris_value = 0;
    g_af_version = 0;
    g_af_static_saved_flag = 0;
    set_lens_calibration_requester(nullptr);
    std::lock_guard<std::mutex> hold(g_status_lock);
    g_status = lens_command_t{};
}

namespace {
long long g_media_seen_us = 0;
long long g_last_status_ask_us = 0;
// The time the autofocus program has for its start-up (its error-state answer is awaited as
// long).
constexpr unsigned kLensInitWaitMs = 38000;
} // namespace

void lens_init_watch(long long now_us)
{
    if (get_lens_init_flag() == 1 || !get_media_started())
        return;
    if (g_media_seen_us == 0)
        g_media_seen_us = now_us;
    // An autofocus program that finished its own start before this run (it outlived a
    // camcored that was killed) reports no first stop by itself: it is asked for its status.
    if (now_us - g_last_status_ask_us >= 1000000LL) {
        g_last_status_ask_us = now_us;
        send_for_receive_af_stop_state();
    }
    // One that never answers does not keep the camera from taking commands for ever: after
    // the autofocus start-up time the start-up is finished without it.
    if (now_us - g_media_seen_us > (long long)krv_delay_scaled_ms(kLensInitWaitMs) * 1000LL) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no lens stop from the autofocus program in %u ms: commands taken without it\n",
                   krv_delay_scaled_ms(kLensInitWaitMs));
        lens_init();
    }
}
