// The command processing thread: every 10 ms one message from each queue in a fixed order
// (VISCA over IP, the microcontroller, UDP, TCP), then the autofocus start-up watch and the
// tracker keep-alive. With every queue empty and nothing to watch it sleeps until a frame is
// queued instead of waking every 10 ms; a frame from an address that had nothing waiting
// shortens the current pause (to no less than 2 ms), so a controller is answered at once
// while other addresses keep a queue busy.
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "control/net_command.h"
#include "ptz/ptz_return.h"
#include "core/raze_gpio.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "ptz/af_link.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/mcu_link.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/track_area.h"

#include <unistd.h>

#include <cstring>
#include <string>

#define LOG_TAG "PROC"

#define AF_OVERTIME_US 37999999LL
#define AF_POLL_US 1000000LL
#define AI_KEEPALIVE_US 299999LL
#define AI_NOTIFY_PORT 8791
#define SOC_ERROR_AF_OVERTIME 0x20
#define PASS_PERIOD_US 10000
#define PROMPT_MIN_US 2000 // a pass never ends its pause sooner: at most 500 passes a second
// With nothing queued and nothing to watch the thread sleeps until a frame is queued; it
// still looks round this often, for a move started where no frame passes this thread.
#define IDLE_WAIT_MS 250

namespace {

long long g_last_af_poll_us = 0;
// The prompt-frame count when the network queues were last served: a prompt frame queued
// since then is still waiting.
unsigned g_prompt_served = 0;
long long g_last_keepalive_us = 0;

bool visca_frame(const uint8_t *frame, int length)
{
    return length >= 2 && frame[0] >= 0x81 && frame[0] <= 0x88 && frame[length - 1] == 0xFF;
}

bool queues_empty(void)
{
    for (int id = 0; id < CMD_QUEUE_COUNT; ++id)
        if (queue_count(communication_queue(id)) > 0)
            return false;
    return true;
}

// Something the pass looks at on a clock rather than on a frame: the start-up exchange and its
// re-sends, the busy line and the completions waiting on it, the network-info page's time-out,
// the autofocus watch and the tracker keep-alive.
bool timed_work_pending(void)
{
    if (!command_process_table_open() || !get_af_ok_flag())
        return true;
    if (pt_move_flag() == 1 || ptz_return_pending_count() > 0 || net_query_timer_on())
        return true;
    return get_track_return_armed_flag() == 1 && track_area_get(get_track_area()->track) == 1;
}

// The pause of every pass: 10 ms while frames wait or something is watched, so each channel
// is served at its usual pace in its usual order; otherwise a sleep until the next frame. A
// frame from an address that had nothing waiting ends a busy pause after PROMPT_MIN_US: the
// queues take the fewest-waiting address first, so that is the frame served next, and a
// flood (whose addresses always have frames waiting) keeps its 10 ms pace.
void pass_pause(bool got_mcu_frame)
{
    unsigned seen = command_process_events();
    if (got_mcu_frame || !queues_empty() || timed_work_pending()) {
        command_process_pause(PASS_PERIOD_US, PROMPT_MIN_US, g_prompt_served);
        return;
    }
    command_process_wait_event(IDLE_WAIT_MS, seen);
}

} // namespace

bool network_frame_accepted(const uint8_t *frame, int length)
{
    return visca_frame(frame, length) || (length == 7 && frame[0] == 0xFF) || (length == 8 && frame[0] == 0xA0);
}

bool visca_over_ip_frame_accepted(const uint8_t *frame, int length)
{
    static const uint8_t kControlReset[] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    if (length >= 8 && memcmp(frame, kControlReset, sizeof kControlReset) == 0)
        return true;
    return length > VISCA_OVER_IP_HEADER_LEN && visca_frame(frame + 8, length - 8) &&
           (frame[2] << 8 | frame[3]) == length - VISCA_OVER_IP_HEADER_LEN;
}

// A VISCA-over-IP datagram: the control reset is answered here; commands whose length field
// agrees with the datagram go to the dispatcher; anything else is dropped.
void command_process_visca_over_ip_step(void)
{
    cmd_queue_t *q = communication_queue(CMD_QUEUE_VISCA_OVER_IP);
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    command_frame_info_t info{};
    int index = command_queue_take(q, frame, &info);
    if (index < 0)
        return;
    int length = info.length;
    int fd = info.fd;
    sockaddr_in from = info.addr;
    krv_log_peer_scope log_peer(info.peer); // the handlers log what the sender asked for
    static const uint8_t kControlReset[] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    if (length >= 8 && memcmp(frame, kControlReset, sizeof kControlReset) == 0) {
        static const uint8_t kReply[] = {0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
        send_by_net(NET_CHANNEL_VISCA_OVER_IP_RAW, fd, kReply, sizeof kReply, &from);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "VISCA_OVER_IP control reply\n");
        return;
    }
    if (length <= VISCA_OVER_IP_HEADER_LEN || !visca_frame(frame + 8, length - 8))
        return;
    int payload_length = frame[2] << 8 | frame[3];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_over_ip_pl_len = %d\n", payload_length);
    if (payload_length != length - VISCA_OVER_IP_HEADER_LEN)
        return;
    int address = frame[8] - 0x80;
    frame[8] = 0x81;
    net_command_process(frame, length, NET_CHANNEL_VISCA_OVER_IP, fd, address, index + 1, &from);
}

// A UDP or TCP frame: VISCA (address from the first byte, which becomes 0x81), Pelco-D or
// Pelco-P (address in byte 1).
void command_process_network_step(int queue_id, int channel)
{
    cmd_queue_t *q = communication_queue(queue_id);
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    command_frame_info_t info{};
    int index = command_queue_take(q, frame, &info);
    if (index < 0)
        return;
    int length = info.length;
    int fd = info.fd;
    sockaddr_in from = info.addr;
    uint32_t generation = channel == NET_CHANNEL_TCP ? info.tcp_generation : 0;
    krv_log_peer_scope log_peer(info.peer);
    int address;
    if (visca_frame(frame, length)) {
        address = frame[0] - 0x80;
        frame[0] = 0x81;
    } else if ((frame[0] == 0xFF && length == 7) || (frame[0] == 0xA0 && length == 8)) {
        address = frame[1];
    } else {
        return;
    }
    net_command_process(frame, length, channel, fd, address, index + 1, &from, generation);
}

namespace {

void af_watch(long long now_us)
{
    if (!command_process_table_open() || get_af_ok_flag())
        return;
    long long elapsed = now_us - command_process_time_ref();
    if (elapsed > AF_OVERTIME_US) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "af time_gap: %u\n", (unsigned)elapsed);
        set_osd_menu_show_flag(1);
        std::string page = "AF Init overtime " + std::string(13, '\n') + '\xFF';
        osd_show_text_page(page.c_str(), 0);
        set_soc_error_bits(SOC_ERROR_AF_OVERTIME);
    } else if (now_us - g_last_af_poll_us >= AF_POLL_US) {
        g_last_af_poll_us = now_us;
        send_for_receive_af_error_state();
    }
}

void tracker_keepalive(long long now_us)
{
    if (get_track_return_armed_flag() != 1 || track_area_get(get_track_area()->track) != 1)
        return;
    if (now_us - g_last_keepalive_us <= AI_KEEPALIVE_US)
        return;
    g_last_keepalive_us = now_us;
    static const uint8_t kBackAtStart[] = {0x81, 0x01, 0x0F, 0x00, 0x00, 0x03, 0xFF};
    send_udp_to_local_port(kBackAtStart, sizeof kBackAtStart, AI_NOTIFY_PORT);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "resend to ai ...............................................\n");
}

} // namespace

void command_process_start(void)
{
    // image_cmd_mutex is initialised statically, before any thread can take it.
    command_process_mcu_start(monotonic_us());
    krv_init_raze_gpio();
    krv_raze_gpio_prepare(PT_BUSY_GPIO);
    set_lens_init_flag(0);
}

void command_process_pass(void)
{
    if (pt_stop_edge_check())
        ptz_return_pt_stop_process();
    long long now = monotonic_us();
    ptz_return_preset_watch(now);
    show_net_query_timer();
    command_process_visca_over_ip_step();

    cmd_queue_t *mcu = communication_queue(CMD_QUEUE_MCU);
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    command_frame_info_t info{};
    int index = command_queue_take(mcu, frame, &info);
    int length = index >= 0 ? info.length : 0;
    pass_pause(index >= 0);
    if (command_process_mcu(frame, length, index >= 0 ? index + 1 : -1, now))
        return;

    g_prompt_served = command_process_prompt_events();
    command_process_network_step(CMD_QUEUE_UDP, NET_CHANNEL_UDP);
    command_process_network_step(CMD_QUEUE_TCP, NET_CHANNEL_TCP);
    af_watch(now);
    lens_init_watch(now);
    mcu_link_watch(now);
    tracker_keepalive(now);
}

void *command_process_main(void *)
{
    set_thread_name("command_process_main");
    command_process_start();
    while (!command_process_stopping())
        command_process_pass();
    return nullptr;
}
