// The microcontroller's line as the commands see it, and the inquiries forwarded to it.
//
// Inquiries whose answer comes from the microcontroller wait per answer, and only one is
// outstanding on the line at a time: its answer is that requester's and nobody else's, so
// several controllers asking at once each get their own answer, in the order they asked. The
// waiting inquiries are taken from the sender address with the fewest waiting first, and
// within an address from its controllers in turn, so one controller's volume cannot hold
// another's answers back. An
// inquiry that has no answer 0.5 s after it came is answered the inquiry's error; its answer,
// should it still come, is nobody's. The microcontroller, which answers at once when it is
// there, counts as silent when it sends nothing at all after an inquiry, and meanwhile every
// command that needs it is refused at once. When it is back, what the start-up sent it
// (language, speeds, presets, the preset speed set) is sent again, paced as the
// microcontroller takes it, without holding the processing thread: one that restarted has lost
// them.
#include "ptz/mcu_link.h"

#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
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

// What a controller may wait for an inquiry's answer before it is given the error.
constexpr long long kAnswerDueUs = 500 * 1000LL;
// The microcontroller answers an inquiry within a few milliseconds: one that has sent nothing
// at all this long after an inquiry is not answering.
constexpr long long kSilentAfterUs = 500 * 1000LL;
// An answer lost while other frames (position reports of a move) still come: the next
// inquiry goes out.
constexpr long long kAnswerLostUs = 500 * 1000LL;
// Inquiries other than the position's may go unanswered by a microcontroller that does not
// know them: the line does not count as silent for them, and the next goes out after this.
constexpr long long kOtherAnswerUs = 500 * 1000LL;
// An answer read from the line but not yet taken by the processing thread after this long
// was dropped on the way (a full queue).
constexpr long long kAnswerQueuedUs = 2000 * 1000LL;
// Inquiries one sender address may have waiting; the oldest gives way to the newest.
constexpr size_t kAddressShare = 16;
// A command sent to the microcontroller that brought nothing back this long makes the camera
// ask it for the position; a silent one is asked again this often, so that its return is
// noticed.
constexpr long long kQuietAfterUseUs = 500 * 1000LL;
constexpr unsigned kProbePeriodMs = 2000;
constexpr unsigned kProbeMinMs = 500;
// A microcontroller that answers again is given this long to report a restart (its format
// report) before the settings are sent to it as to one that only fell silent.
constexpr long long kRestartReportUs = 300 * 1000LL;
// The settings sent again go 200 ms apart, as the start-up's preset resend spaces them: the
// microcontroller stores each in its flash.
constexpr long long kResendGapUs = 200 * 1000LL;

struct pending_t {
    int kind;
    net_reply_content_t requester;
    uint64_t controller; // the channel and the sender's address and port, or the TCP connection
    long long asked_us;
};

struct address_turn_t {
    uint32_t address; // IPv4, network order; 0 for the camera's own inquiries
    uint64_t last_controller;
    std::deque<pending_t> waiting; // oldest first
};

// The inquiries of one answer: the one outstanding on the line and those waiting their turn.
struct inquiry_line_t {
    std::deque<address_turn_t> turns; // the addresses with inquiries waiting
    bool outstanding = false;
    bool for_requester = false; // the outstanding one's requester still waits
    pending_t out{};
    long long sent_us = 0;
    std::atomic<long long> answer_rx_us{0}; // when the line's reader last read such an answer
};

std::mutex g_lock;
inquiry_line_t g_position; // position answers (position, pan-tilt-zoom, the camera's own)
inquiry_line_t g_track;    // track-mode answers
inquiry_line_t g_type;     // microcontroller-type answers
inquiry_line_t g_preset_speed; // preset-speed answers

std::atomic<bool> g_hung_up{false};
std::atomic<bool> g_silent{false};
std::atomic<long long> g_down_since_us{0};
std::atomic<long long> g_last_rx_us{0};
std::atomic<long long> g_back_us{0}; // when it answered again; 0 when nothing is due
std::atomic<bool> g_resync_on_finish{false};
// Notices of the start-up exchange of a microcontroller that came back, counted instead of
// logged: the line that ends its return gives the count.
std::atomic<unsigned> g_exchange_held{0};
std::atomic<long long> g_last_use_us{0};
long long g_last_probe_us = 0; // processing thread

std::mutex g_speed_lock;
std::vector<uint8_t> g_preset_speed_frame;

// The settings being sent again (processing thread only).
struct resend_t {
    std::vector<std::vector<uint8_t>> frames;
    size_t next = 0;
    long long due_us = 0;
    int presets = 0;
    bool with_speed = false;
    unsigned rounds = 0; // returns since the last line about them
    long long last_line_us = 0;
} g_resend;

// Lines of the microcontroller's returns (the start-up exchange again, the settings sent
// again) and of the inquiries' errors: counted per window, not one for every flap or inquiry.
const krv_log_cause kReturnCause{"the microcontroller's returns"};
const krv_log_cause kInquiryCause{"the inquiries to the microcontroller"};

inquiry_line_t &line_of(int kind)
{
    switch (kind) {
    case MCU_INQUIRY_TRACK_MODE:
        return g_track;
    case MCU_INQUIRY_MCU_TYPE:
        return g_type;
    case MCU_INQUIRY_PRESET_SPEED:
        return g_preset_speed;
    default:
        return g_position;
    }
}

uint32_t address_of(const net_reply_content_t &r)
{
    return r.channel == NET_CHANNEL_TCP ? tcp_client_peer(r.fd) : r.addr.sin_addr.s_addr;
}

uint64_t controller_of(const net_reply_content_t &r)
{
    if (r.channel == NET_CHANNEL_TCP)
        return (uint64_t)NET_CHANNEL_TCP << 56 | (uint64_t)(uint32_t)r.fd << 24 | (r.tcp_generation & 0xFFFFFF);
    return (uint64_t)(r.channel & 0xFF) << 56 | (uint64_t)r.addr.sin_addr.s_addr << 16 | r.addr.sin_port;
}

void write_inquiry(int kind)
{
    static const uint8_t kPosition[] = {0x81, 0x09, 0x06, 0x12, 0x01, 0xFF};
    static const uint8_t kTrackMode[] = {0x81, 0x09, 0x11, 0x20, 0xFF};
    static const uint8_t kMcuType[] = {0x81, 0x09, 0x11, 0x21, 0xFF};
    static const uint8_t kPresetSpeed[] = {0x81, 0x09, 0x11, 0x19, 0xFF};
    if (kind == MCU_INQUIRY_TRACK_MODE)
        PRODUCT_write(PRODUCT_TARGET_STM32, kTrackMode, sizeof kTrackMode);
    else if (kind == MCU_INQUIRY_MCU_TYPE)
        PRODUCT_write(PRODUCT_TARGET_STM32, kMcuType, sizeof kMcuType);
    else if (kind == MCU_INQUIRY_PRESET_SPEED)
        PRODUCT_write(PRODUCT_TARGET_STM32, kPresetSpeed, sizeof kPresetSpeed);
    else
        PRODUCT_write(PRODUCT_TARGET_STM32, kPosition, sizeof kPosition);
}

// Lock held: the next inquiry in turn goes out, when none is outstanding.
void send_next(inquiry_line_t &line, long long now_us)
{
    if (line.outstanding || line.turns.empty())
        return;
    // The address with the fewest inquiries waiting goes first (of equals, the one whose
    // inquiry waits longest): a controller that asks at a usual pace is served before those
    // that keep many waiting, however many addresses they send from.
    auto next = line.turns.begin();
    for (auto t = line.turns.begin(); t != line.turns.end(); ++t)
        if (t->waiting.size() < next->waiting.size() ||
            (t->waiting.size() == next->waiting.size() && t->waiting.front().asked_us < next->waiting.front().asked_us))
            next = t;
    address_turn_t turn = std::move(*next);
    line.turns.erase(next);
    auto pick = turn.waiting.begin();
    for (auto it = turn.waiting.begin(); it != turn.waiting.end(); ++it)
        if (it->controller != turn.last_controller) {
            pick = it;
            break;
        }
    line.out = *pick;
    turn.waiting.erase(pick);
    turn.last_controller = line.out.controller;
    if (!turn.waiting.empty())
        line.turns.push_back(std::move(turn));
    line.outstanding = true;
    line.for_requester = true;
    line.sent_us = now_us;
    write_inquiry(line.out.kind);
}

// Lock held: every inquiry of the line, outstanding and waiting, is taken out.
void take_all(inquiry_line_t &line, std::vector<pending_t> &refused)
{
    if (line.outstanding && line.for_requester)
        refused.push_back(line.out);
    line.outstanding = false;
    line.for_requester = false;
    for (auto &turn : line.turns)
        for (auto &p : turn.waiting)
            refused.push_back(p);
    line.turns.clear();
}

// Lock held: the waiting inquiries asked longer ago than the answer is due.
void take_overdue(inquiry_line_t &line, long long now_us, std::vector<pending_t> &refused)
{
    for (auto t = line.turns.begin(); t != line.turns.end();) {
        while (!t->waiting.empty() && now_us - t->waiting.front().asked_us > kAnswerDueUs) {
            refused.push_back(t->waiting.front());
            t->waiting.pop_front();
        }
        t = t->waiting.empty() ? line.turns.erase(t) : t + 1;
    }
}

// An inquiry's error (90 60 41 FF): inquiries carry no socket number. Its line counted with
// the others.
void refuse(const std::vector<pending_t> &refused)
{
    if (refused.empty())
        return;
    krv_log_peer_scope scope(kInquiryCause);
    for (const auto &p : refused) {
        if (p.kind == MCU_INQUIRY_OWN)
            continue;
        net_reply_content_t to = p.requester;
        to.socket_num = 0;
        net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &to);
    }
}

void mark_down(long long now_us)
{
    long long expected = 0;
    g_down_since_us.compare_exchange_strong(expected, now_us);
}

// The settings the start-up sent, for a microcontroller that answers again: the language at
// once, then the presets and the preset speed set one by one from mcu_link_watch.
void start_resend(long long now_us)
{
    krv_log_peer_scope scope(kReturnCause);
    {
        krv_log_quiet_scope quiet(&g_exchange_held);
        resend_arm_language();
    }
    if (g_resend.next >= g_resend.frames.size()) {
        g_resend.frames.clear();
        g_resend.next = 0;
        g_resend.due_us = now_us + kResendGapUs;
    }
    const auto presets = preset_sync_frames();
    for (const auto &f : presets)
        g_resend.frames.emplace_back(f.begin(), f.end());
    g_resend.presets = (int)presets.size();
    {
        std::lock_guard<std::mutex> hold(g_speed_lock);
        g_resend.with_speed = !g_preset_speed_frame.empty();
        if (g_resend.with_speed)
            g_resend.frames.push_back(g_preset_speed_frame);
    }
    ++g_resend.rounds;
}

// One frame of the resend when it is due; a line when it is done (a few a minute, with the
// count of returns since the last one).
void resend_step(long long now_us)
{
    if (g_resend.next >= g_resend.frames.size() || now_us < g_resend.due_us)
        return;
    if (g_hung_up) {
        g_resend.frames.clear(); // it lost the line again: it gets them all when it is back
        g_resend.next = 0;
        return;
    }
    const auto &f = g_resend.frames[g_resend.next++];
    PRODUCT_write(PRODUCT_TARGET_STM32, f.data(), (int)f.size());
    g_resend.due_us = now_us + kResendGapUs;
    if (g_resend.next < g_resend.frames.size())
        return;
    g_resend.frames.clear();
    g_resend.next = 0;
    if (g_resend.last_line_us == 0 || now_us - g_resend.last_line_us >= 10 * 1000 * 1000LL) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG,
                   "language, %d presets%s sent again to the microcontroller (%u returns since the last report, "
                   "%u lines of their start-up exchanges not logged)\n",
                   g_resend.presets, g_resend.with_speed ? " and the preset speed" : "", g_resend.rounds,
                   g_exchange_held.exchange(0));
        g_resend.rounds = 0;
        g_resend.last_line_us = now_us;
    }
}

bool answer_arrived(const inquiry_line_t &line)
{
    return line.answer_rx_us.load() >= line.sent_us;
}

// Lock held: the outstanding inquiry of the line and the waiting ones past their time.
// True when the line fell silent here.
bool watch_line(inquiry_line_t &line, long long now_us, std::vector<pending_t> &refused)
{
    if (g_hung_up) {
        take_all(line, refused);
        return false;
    }
    take_overdue(line, now_us, refused);
    if (!line.outstanding) {
        send_next(line, now_us);
        return false;
    }
    const long long waited = now_us - line.sent_us;
    const bool position = &line == &g_position;
    if (answer_arrived(line)) {
        if (waited <= kAnswerQueuedUs)
            return false; // read, on its way to the processing thread
    } else if (line.for_requester && now_us - line.out.asked_us > kAnswerDueUs) {
        refused.push_back(line.out); // its answer, should it come, is nobody's
        line.for_requester = false;
    }
    const bool nothing_since = position && g_last_rx_us.load() < line.sent_us;
    if (nothing_since && waited > kSilentAfterUs) {
        if (line.for_requester)
            refused.push_back(line.out);
        line.outstanding = line.for_requester = false;
        if (!g_silent) {
            g_silent = true;
            mark_down(now_us);
            return true;
        }
        return false;
    }
    if (waited > (position ? kAnswerLostUs : kOtherAnswerUs)) {
        if (line.for_requester)
            refused.push_back(line.out);
        line.outstanding = line.for_requester = false;
        // The others waiting asked the same question, which this microcontroller does not
        // answer; a position answer lost on the line costs only its own requester.
        if (!position)
            take_all(line, refused);
        send_next(line, now_us);
    }
    return false;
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

void mcu_link_frame_received(const uint8_t *frame, int length)
{
    const long long now = monotonic_us();
    g_last_rx_us = now;
    // The answers of the inquiries, as the serial table knows them: 81 09 06 12 (pan, tilt)
    // ii FF with ii other than 0 (0 answers a preset store), 81 0A 11 13 pp FF, 81 09 11 21 pp FF,
    // 81 09 11 19 pp qq rr FF.
    static const uint8_t kPosition[] = {0x81, 0x09, 0x06, 0x12};
    static const uint8_t kTrackMode[] = {0x81, 0x0A, 0x11, 0x13};
    static const uint8_t kMcuType[] = {0x81, 0x09, 0x11, 0x21};
    static const uint8_t kPresetSpeed[] = {0x81, 0x09, 0x11, 0x19};
    if (frame && length == 14 && memcmp(frame, kPosition, 4) == 0 && frame[12] != 0)
        g_position.answer_rx_us = now;
    else if (frame && length == 6 && memcmp(frame, kTrackMode, 4) == 0)
        g_track.answer_rx_us = now;
    else if (frame && length == 6 && memcmp(frame, kMcuType, 4) == 0)
        g_type.answer_rx_us = now;
    else if (frame && length == 8 && memcmp(frame, kPresetSpeed, 4) == 0)
        g_preset_speed.answer_rx_us = now;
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
    pending_t p{kind, requester ? *requester : net_reply_content_t{}, 0, now};
    uint32_t address = 0; // the camera's own
    if (requester) {
        address = address_of(*requester);
        p.controller = controller_of(*requester);
    }
    std::vector<pending_t> refused;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The camera's own probe goes out while the line is silent: its answer ends the silence.
        if (g_hung_up || (g_silent && kind != MCU_INQUIRY_OWN))
            return VISCA_REPLY_NOT_EXECUTABLE;
        inquiry_line_t &line = line_of(kind);
        address_turn_t *turn = nullptr;
        for (auto &t : line.turns)
            if (t.address == address) {
                turn = &t;
                break;
            }
        if (!turn) {
            line.turns.push_back(address_turn_t{address, 0, {}});
            turn = &line.turns.back();
        }
        turn->waiting.push_back(p);
        if (turn->waiting.size() > kAddressShare) {
            refused.push_back(turn->waiting.front());
            turn->waiting.pop_front();
        }
        send_next(line, now);
    }
    refuse(refused);
    return VISCA_REPLY_NONE;
}

bool mcu_inquiry_answered(int answer_kind, int *kind, net_reply_content_t *requester)
{
    const long long now = monotonic_us();
    std::lock_guard<std::mutex> hold(g_lock);
    inquiry_line_t &line = line_of(answer_kind);
    if (!line.outstanding)
        return false;
    // An answer whose requester had its error already: nobody's (the camera keeps the angles).
    *kind = line.for_requester ? line.out.kind : MCU_INQUIRY_OWN;
    *requester = line.for_requester ? line.out.requester : net_reply_content_t{};
    line.outstanding = line.for_requester = false;
    send_next(line, now);
    return true;
}

void mcu_inquiry_take_all(int answer_kind, std::vector<net_reply_content_t> &requesters)
{
    std::vector<pending_t> taken;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        take_all(line_of(answer_kind), taken);
    }
    for (const auto &p : taken)
        if (p.kind != MCU_INQUIRY_OWN)
            requesters.push_back(p.requester);
}

int mcu_inquiry_waiting(int answer_kind)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const inquiry_line_t &line = line_of(answer_kind);
    if (line.outstanding)
        return line.for_requester ? line.out.kind : MCU_INQUIRY_OWN;
    return line.turns.empty() ? -1 : line.turns.front().waiting.front().kind;
}

bool mcu_inquiry_pending(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (const inquiry_line_t *line : {&g_position, &g_track, &g_type, &g_preset_speed})
        if (line->outstanding || !line->turns.empty())
            return true;
    return false;
}

void mcu_link_remember_preset_speed(const uint8_t *frame, int length)
{
    std::lock_guard<std::mutex> hold(g_speed_lock);
    g_preset_speed_frame.assign(frame, frame + length);
}

void mcu_link_restarted(int index)
{
    krv_log_peer_scope scope(kReturnCause);
    KRV_SYSLOG(LOG_WARNING, LOG_TAG, "the microcontroller started anew: start-up exchange again\n");
    g_back_us = 0;
    g_resend.frames.clear(); // it gets them once its start-up is finished
    g_resend.next = 0;
    {
        krv_log_quiet_scope quiet(&g_exchange_held);
        reply_message(7, index);
        reply_message(8, index);
        uart_send_soc_init_finished_func();
        send_pt_max_speed_query();
    }
    g_resync_on_finish = true;
}

bool mcu_link_returning(void)
{
    return g_resync_on_finish || g_resend.next < g_resend.frames.size();
}

std::atomic<unsigned> *mcu_link_exchange_held(void)
{
    return mcu_link_returning() ? &g_exchange_held : nullptr;
}

void mcu_link_write_paced(const uint8_t *frame, int length)
{
    if (!mcu_link_returning()) {
        PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
        return;
    }
    if (g_resend.next >= g_resend.frames.size()) {
        g_resend.frames.clear();
        g_resend.next = 0;
        g_resend.due_us = monotonic_us() + kResendGapUs;
    }
    g_resend.frames.emplace_back(frame, frame + length);
}

void mcu_link_after_finish(void)
{
    if (!g_resync_on_finish.exchange(false))
        return;
    start_resend(monotonic_us());
}

void mcu_link_watch(long long pass_us)
{
    // The pass began before its pause: the inquiries' times are taken now.
    const long long now_us = pass_us > monotonic_us() ? pass_us : monotonic_us();
    std::vector<pending_t> refused;
    bool fell_silent = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (inquiry_line_t *line : {&g_position, &g_track, &g_type, &g_preset_speed})
            fell_silent |= watch_line(*line, now_us, refused);
        // A silent microcontroller answers none of the others either.
        if (g_silent)
            for (inquiry_line_t *line : {&g_position, &g_track, &g_type, &g_preset_speed})
                take_all(*line, refused);
    }
    if (fell_silent)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "the microcontroller does not answer: commands that need it refused\n");
    refuse(refused);

    long long back = g_back_us.load();
    if (back != 0 && now_us - back >= kRestartReportUs && g_back_us.compare_exchange_strong(back, 0)) {
        krv_log_peer_scope scope(kReturnCause);
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "the microcontroller answers again: start-up settings sent again\n");
        send_pt_max_speed_query();
        start_resend(now_us);
    }
    resend_step(now_us);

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
    for (inquiry_line_t *line : {&g_position, &g_track, &g_type, &g_preset_speed}) {
        line->turns.clear();
        line->outstanding = line->for_requester = false;
        line->sent_us = 0;
        line->answer_rx_us = 0;
    }
    g_hung_up = false;
    g_silent = false;
    g_down_since_us = 0;
    g_last_rx_us = 0;
    g_back_us = 0;
    g_resync_on_finish = false;
    g_last_probe_us = 0;
    g_last_use_us = 0;
    g_resend = resend_t{};
    std::lock_guard<std::mutex> speed(g_speed_lock);
    g_preset_speed_frame.clear();
}
