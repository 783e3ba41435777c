// The microcontroller's line as the commands see it, and the inquiries forwarded to it.
//
// Inquiries whose answer comes from the microcontroller wait in a queue per answer, oldest
// first, and only the oldest is outstanding on the line: its answer is that requester's and
// nobody else's, so several controllers asking at once each get their own answer, in the order
// they asked. An answer that does not come is the requester's error after a short time; the
// microcontroller, which answers at once when it is there, then counts as silent until it sends
// anything again, and meanwhile every command that needs it is refused at once. When it is
// back, what the start-up sent it (language, speeds, presets, the preset speed set) is sent
// again: a microcontroller that restarted has lost them.
#include "ptz/mcu_link.h"

#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca.h"
#include "ptz/visca_system.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#define LOG_TAG "MCU"

namespace {

// The microcontroller answers an inquiry within a few milliseconds: one that has sent nothing
// at all this long after an inquiry is not answering.
constexpr long long kSilentAfterUs = 500 * 1000LL;
// An answer lost while other frames (position reports of a move) still come.
constexpr long long kAnswerLostUs = 3 * 1000 * 1000LL;
// Inquiries other than the position's may go unanswered by a microcontroller that does not
// know them: the requesters waiting for the answer get the error after this long, and the line
// does not count as silent for it.
constexpr long long kOtherAnswerUs = 1000 * 1000LL;
// A command sent to the microcontroller that brought nothing back this long makes the camera
// ask it for the position; a silent one is asked again this often, so that its return is
// noticed.
constexpr long long kQuietAfterUseUs = 500 * 1000LL;
constexpr unsigned kProbePeriodMs = 2000;
constexpr unsigned kProbeMinMs = 500;
// A microcontroller that answers again is given this long to report a restart (its format
// report) before the settings are sent to it as to one that only fell silent.
constexpr long long kRestartReportUs = 300 * 1000LL;

struct pending_t {
    int kind;
    net_reply_content_t requester;
    bool sent;
    long long sent_us;
};

std::mutex g_lock;
std::deque<pending_t> g_position; // position answers
std::deque<pending_t> g_track;    // track-mode answers
std::deque<pending_t> g_type;     // microcontroller-type answers

std::atomic<bool> g_hung_up{false};
std::atomic<bool> g_silent{false};
std::atomic<long long> g_down_since_us{0};
std::atomic<long long> g_last_rx_us{0};
std::atomic<long long> g_back_us{0}; // when it answered again; 0 when nothing is due
std::atomic<bool> g_resync_on_finish{false};
std::atomic<long long> g_last_use_us{0};
long long g_last_probe_us = 0; // processing thread

std::mutex g_speed_lock;
std::vector<uint8_t> g_preset_speed_frame;

std::deque<pending_t> &queue_of(int kind)
{
    return kind == MCU_INQUIRY_TRACK_MODE ? g_track : kind == MCU_INQUIRY_MCU_TYPE ? g_type : g_position;
}

void send_inquiry(pending_t &p, long long now_us)
{
    static const uint8_t kPosition[] = {0x81, 0x09, 0x06, 0x12, 0x01, 0xFF};
    static const uint8_t kTrackMode[] = {0x81, 0x09, 0x11, 0x20, 0xFF};
    static const uint8_t kMcuType[] = {0x81, 0x09, 0x11, 0x21, 0xFF};
    if (p.kind == MCU_INQUIRY_TRACK_MODE)
        PRODUCT_write(PRODUCT_TARGET_STM32, kTrackMode, sizeof kTrackMode);
    else if (p.kind == MCU_INQUIRY_MCU_TYPE)
        PRODUCT_write(PRODUCT_TARGET_STM32, kMcuType, sizeof kMcuType);
    else
        PRODUCT_write(PRODUCT_TARGET_STM32, kPosition, sizeof kPosition);
    p.sent = true;
    p.sent_us = now_us;
}

void mark_down(long long now_us)
{
    long long expected = 0;
    g_down_since_us.compare_exchange_strong(expected, now_us);
}

// Takes every waiting inquiry out (lock held); their requesters get the error.
void take_all(std::deque<pending_t> &q, std::vector<pending_t> &refused)
{
    for (auto &p : q)
        refused.push_back(p);
    q.clear();
}

void refuse(const std::vector<pending_t> &refused)
{
    for (const auto &p : refused)
        if (p.kind != MCU_INQUIRY_OWN)
            net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &p.requester);
}

// The settings the start-up sent, for a microcontroller that answers again.
void send_settings_again(void)
{
    resend_arm_language();
    resend_preset_table();
    std::vector<uint8_t> speed;
    {
        std::lock_guard<std::mutex> hold(g_speed_lock);
        speed = g_preset_speed_frame;
    }
    if (!speed.empty()) {
        PRODUCT_write(PRODUCT_TARGET_STM32, speed.data(), (int)speed.size());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset speed sent again\n");
    }
}

} // namespace

bool mcu_link_down(void)
{
    return g_hung_up || g_silent;
}

long long mcu_link_down_since(void)
{
    return mcu_link_down() ? g_down_since_us.load() : 0;
}

void mcu_link_used(void)
{
    g_last_use_us = monotonic_us();
}

void mcu_link_frame_received(void)
{
    const long long now = monotonic_us();
    g_last_rx_us = now;
    if (g_hung_up.exchange(false) | g_silent.exchange(false)) {
        g_down_since_us = 0;
        g_back_us = now;
    }
}

void mcu_link_hung_up(void)
{
    g_hung_up = true;
    mark_down(monotonic_us());
}

void mcu_link_reopened(void)
{
    // Open again, but nobody has answered yet: silent until the microcontroller speaks (the
    // probes of a quiet line ask it).
    g_silent = true;
    g_hung_up = false;
}

int mcu_inquiry_forward(int kind, const net_reply_content_t *requester)
{
    const long long now = monotonic_us();
    std::lock_guard<std::mutex> hold(g_lock);
    // The camera's own probe goes out while the line is silent: its answer ends the silence.
    if (g_hung_up || (g_silent && kind != MCU_INQUIRY_OWN))
        return VISCA_REPLY_NOT_EXECUTABLE;
    std::deque<pending_t> &q = queue_of(kind);
    pending_t p{kind, requester ? *requester : net_reply_content_t{}, false, 0};
    q.push_back(p);
    if (q.size() == 1)
        send_inquiry(q.front(), now);
    return VISCA_REPLY_NONE;
}

bool mcu_inquiry_answered(int answer_kind, int *kind, net_reply_content_t *requester)
{
    const long long now = monotonic_us();
    std::lock_guard<std::mutex> hold(g_lock);
    std::deque<pending_t> &q = queue_of(answer_kind);
    if (q.empty() || !q.front().sent)
        return false;
    *kind = q.front().kind;
    *requester = q.front().requester;
    q.pop_front();
    if (!q.empty())
        send_inquiry(q.front(), now);
    return true;
}

void mcu_inquiry_take_all(int answer_kind, std::vector<net_reply_content_t> &requesters)
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::deque<pending_t> &q = queue_of(answer_kind);
    for (const auto &p : q)
        requesters.push_back(p.requester);
    q.clear();
}

int mcu_inquiry_waiting(int answer_kind)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const std::deque<pending_t> &q = queue_of(answer_kind);
    return q.empty() ? -1 : q.front().kind;
}

bool mcu_inquiry_pending(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return !g_position.empty() || !g_track.empty() || !g_type.empty();
}

void mcu_link_remember_preset_speed(const uint8_t *frame, int length)
{
    std::lock_guard<std::mutex> hold(g_speed_lock);
    g_preset_speed_frame.assign(frame, frame + length);
}

void mcu_link_restarted(int index)
{
    KRV_SYSLOG(LOG_WARNING, LOG_TAG, "the microcontroller started anew: start-up exchange again\n");
    g_back_us = 0;
    reply_message(7, index);
    reply_message(8, index);
    uart_send_soc_init_finished_func();
    send_pt_max_speed_query();
    g_resync_on_finish = true;
}

void mcu_link_after_finish(void)
{
    if (!g_resync_on_finish.exchange(false))
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "language, presets and preset speed sent again after the microcontroller's restart\n");
    send_settings_again();
}

void mcu_link_watch(long long pass_us)
{
    // The pass began before its pause: the inquiries' times are taken now.
    const long long now_us = pass_us > monotonic_us() ? pass_us : monotonic_us();
    std::vector<pending_t> refused;
    bool fell_silent = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (std::deque<pending_t> *q : {&g_position, &g_track, &g_type}) {
            if (g_hung_up) {
                take_all(*q, refused);
                continue;
            }
            if (q->empty() || !q->front().sent)
                continue;
            const long long waited = now_us - q->front().sent_us;
            const bool position = q == &g_position;
            const bool nothing_since = position && g_last_rx_us.load() < q->front().sent_us;
            if (!((nothing_since && waited > kSilentAfterUs) || waited > (position ? kAnswerLostUs : kOtherAnswerUs)))
                continue;
            refused.push_back(q->front());
            q->pop_front();
            if (nothing_since && !g_silent) {
                g_silent = true;
                mark_down(now_us);
                fell_silent = true;
            }
            // The others waiting asked the same unanswered question (or the line is silent).
            if (g_silent || !position)
                take_all(*q, refused);
            else if (!q->empty())
                send_inquiry(q->front(), now_us);
        }
    }
    if (fell_silent)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "the microcontroller does not answer: commands that need it refused\n");
    refuse(refused);

    long long back = g_back_us.load();
    if (back != 0 && now_us - back >= kRestartReportUs && g_back_us.compare_exchange_strong(back, 0)) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "the microcontroller answers again: start-up settings sent again\n");
        send_pt_max_speed_query();
        send_settings_again();
    }

    // The microcontroller is asked for the position when a command sent to it brought nothing
    // back, and again and again while it is silent.
    unsigned period_ms = krv_delay_scaled_ms(kProbePeriodMs);
    const long long period_us = (period_ms < kProbeMinMs ? kProbeMinMs : period_ms) * 1000LL;
    const long long used = g_last_use_us.load();
    const bool quiet_after_use =
        used > g_last_rx_us.load() && now_us - used >= kQuietAfterUseUs && g_last_probe_us < used;
    const bool silent_retry = g_silent && now_us - g_last_probe_us >= period_us;
    if (!g_hung_up && command_process_table_open() && (quiet_after_use || silent_retry) &&
        mcu_inquiry_waiting(MCU_INQUIRY_POSITION) < 0) {
        g_last_probe_us = now_us;
        mcu_inquiry_forward(MCU_INQUIRY_OWN, nullptr);
    }
}

void mcu_link_test_reset(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_position.clear();
    g_track.clear();
    g_type.clear();
    g_hung_up = false;
    g_silent = false;
    g_down_since_us = 0;
    g_last_rx_us = 0;
    g_back_us = 0;
    g_resync_on_finish = false;
    g_last_probe_us = 0;
    g_last_use_us = 0;
    std::lock_guard<std::mutex> speed(g_speed_lock);
    g_preset_speed_frame.clear();
}
