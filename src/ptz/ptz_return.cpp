// Delayed completion replies: a table of eight reply contexts waiting for a lens stop or the
// end of a pan-tilt move, guarded by one mutex, and the busy-line edge detector.
#include "ptz/mcu_link.h"
#include "ptz/ptz_return.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "core/raze_gpio.h"
#include "ptz/af_link.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#define LOG_TAG "PTZRET"

namespace {

struct ptz_return_slot_t {
    int32_t used;
    net_reply_content_t content;
    long long since_us; // registration time (monotonic)
    bool moved;         // the head or the lens was seen moving since then
    int preset;         // the preset a preset set waits for
};

// A preset recall or home whose head and lens have both been still this long, without the
// stops completing it, is answered anyway: a stop report lost on the way, or a recall the
// microcontroller did not carry out, must not keep the requester waiting for good.
#define PRESET_STILL_LIMIT_MS 3000
// The microcontroller reports a stored preset within a few milliseconds; a set whose report
// has not come by then was not stored.
#define PRESET_STORE_LIMIT_MS 3000
// Once the microcontroller's line is lost, pending moves wait this long for their stops
// (the busy line is a wire of its own) before they are refused.
#define LINE_LOST_GRACE_MS 1000

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
ptz_return_slot_t g_slots[PTZ_RETURN_SLOTS];
std::atomic<int> g_lens_stop_flag{0};
std::atomic<int> g_preset_stop_count{0};
std::atomic<long long> g_line_lost_us{0}; // when the microcontroller's line was lost; 0 while up
bool g_line_lost_logged = false;          // processing thread only

// The edge detector's state (processing thread only).
int g_last_level = 0;
int g_edge_armed = 0;

// What the preset watch saw last (processing thread only).
long long g_last_motion_us = 0;
bool g_watch_seen = false;
int g_last_zoom = -1, g_last_focus = -1;

long long monotonic_now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Sends the entry's completion and frees it (mutex held).
void complete(ptz_return_slot_t &slot)
{
    net_ptz_reply(&slot.content);
    slot.used = 0;
}

bool kind_between(const ptz_return_slot_t &slot, int low, int high)
{
    return slot.used && slot.content.ptz_return_type >= low && slot.content.ptz_return_type <= high;
}

} // namespace

void ptz_return_workers_init(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    pthread_mutex_lock(&g_mutex);
    for (auto &slot : g_slots)
        slot = ptz_return_slot_t{};
    pthread_mutex_unlock(&g_mutex);
    g_last_motion_us = 0;
    g_watch_seen = false;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
}

int ptz_return_creat(const net_reply_content_t *content)
{
    return ptz_return_creat_preset_store(content, -1);
}

int ptz_return_creat_preset_store(const net_reply_content_t *content, int preset)
{
    if (!content)
        return 0;
    pthread_mutex_lock(&g_mutex);
    int count = 0, highest = -1;
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i)
        if (g_slots[i].used) {
            ++count;
            highest = i;
        }
    if (count >= PTZ_RETURN_SLOTS) {
        pthread_mutex_unlock(&g_mutex);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "failure\n");
        return 0;
    }
    // After the highest entry, wrapping to 0; the lowest free slot when that one is taken.
    int i = (highest < 0 || highest == PTZ_RETURN_SLOTS - 1) ? 0 : highest + 1;
    if (g_slots[i].used)
        for (i = 0; g_slots[i].used; ++i) {
        }
    g_slots[i].content = *content;
    if (preset >= 0)
        g_slots[i].content.ptz_return_type = KRV_PTZ_TYPE_PRESET_STORE;
    g_slots[i].preset = preset;
    g_slots[i].used = 1;
    g_slots[i].since_us = monotonic_now_us();
    g_slots[i].moved = false;
    pthread_mutex_unlock(&g_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return 1;
}

void ptz_return_preset_stored(int preset, bool stored)
{
    pthread_mutex_lock(&g_mutex);
    for (auto &slot : g_slots) {
        if (!kind_between(slot, KRV_PTZ_TYPE_PRESET_STORE, KRV_PTZ_TYPE_PRESET_STORE) || slot.preset != preset)
            continue;
        if (stored) {
            complete(slot);
        } else {
            net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &slot.content);
            slot.used = 0;
        }
    }
    pthread_mutex_unlock(&g_mutex);
}

void ptz_return_mcu_line_lost(void)
{
    long long expected = 0;
    g_line_lost_us.compare_exchange_strong(expected, monotonic_now_us());
}

void ptz_return_mcu_line_back(void)
{
    g_line_lost_us = 0;
}

int ptz_return_af_stop_process(void)
{
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i) {
        ptz_return_slot_t &slot = g_slots[i];
        if (!slot.used)
            continue;
        if (slot.content.ptz_return_type == KRV_PTZ_TYPE_LENS) {
            complete(slot);
        } else if (slot.content.ptz_return_type == KRV_PTZ_TYPE_PRESET) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "### KRV_PTZ_TYPE_PRESET,i:%d,used:%d\n", i, slot.used);
            usleep(200 * 1000);
            if (!pt_move_flag()) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "### reply\n");
                complete(slot);
            }
        }
    }
    pthread_mutex_unlock(&g_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return 1;
}

int ptz_return_pt_stop_process(void)
{
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i) {
        ptz_return_slot_t &slot = g_slots[i];
        if (!slot.used)
            continue;
        if (slot.content.ptz_return_type == KRV_PTZ_TYPE_PT) {
            complete(slot);
        } else if (slot.content.ptz_return_type == KRV_PTZ_TYPE_PRESET) {
            ++g_preset_stop_count;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "!!!!next_flag%d, g_lens_stop_flag:%d\n", g_preset_stop_count.load(),
                       g_lens_stop_flag.load());
            if (slot.content.pt_stop_mark == 1 && g_preset_stop_count > 0 && g_lens_stop_flag == 1) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "!!!pt reply, i:%d\n", i);
                complete(slot);
                g_preset_stop_count = 0;
                g_lens_stop_flag = 0;
            } else {
                slot.content.stop_mark = 1;
            }
        }
    }
    pthread_mutex_unlock(&g_mutex);
    return 1;
}

int ptz_return_preset_break_process(void)
{
    pthread_mutex_lock(&g_mutex);
    for (auto &slot : g_slots)
        if (kind_between(slot, 1, 6))
            complete(slot);
    pthread_mutex_unlock(&g_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return 1;
}

int ptz_return_pos_to_break_process(void)
{
    int result = 1;
    pthread_mutex_lock(&g_mutex);
    for (auto &slot : g_slots) {
        if (kind_between(slot, 4, 5)) {
            complete(slot);
        } else if (kind_between(slot, KRV_PTZ_TYPE_PRESET, KRV_PTZ_TYPE_PRESET)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Can not break\n");
            result = 0;
        }
    }
    pthread_mutex_unlock(&g_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return result;
}

int ptz_return_preset_break_process_clean_status(void)
{
    pthread_mutex_lock(&g_mutex);
    for (auto &slot : g_slots)
        if (kind_between(slot, KRV_PTZ_TYPE_PRESET, KRV_PTZ_TYPE_PRESET))
            slot.used = 0;
    pthread_mutex_unlock(&g_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
    return 1;
}

void ptz_return_drop_tcp_client(int fd, uint32_t generation)
{
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i) {
        net_reply_content_t &c = g_slots[i].content;
        if (g_slots[i].used && c.channel == NET_CHANNEL_TCP && c.fd == fd && c.tcp_generation == generation) {
            g_slots[i].used = 0;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "tcp client %d gone, pending reply %d dropped\n", fd, i);
        }
    }
    pthread_mutex_unlock(&g_mutex);
}

int ptz_return_pending_count(void)
{
    pthread_mutex_lock(&g_mutex);
    int n = 0;
    for (const auto &slot : g_slots)
        n += slot.used ? 1 : 0;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

namespace {

// Refuses the entries whose answer can no longer come (mutex held): preset sets whose report
// is overdue, and moves that wait for the microcontroller while its line is lost.
void refuse_overdue(long long now_us)
{
    unsigned store_ms = krv_delay_scaled_ms(PRESET_STORE_LIMIT_MS);
    long long store_limit_us = (store_ms < 1000 ? 1000 : store_ms) * 1000LL;
    long long lost_us = g_line_lost_us.load();
    if (lost_us == 0)
        lost_us = mcu_link_down_since(); // open but silent
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i) {
        ptz_return_slot_t &slot = g_slots[i];
        if (!slot.used)
            continue;
        int kind = slot.content.ptz_return_type;
        if (kind == KRV_PTZ_TYPE_PRESET_STORE && now_us - slot.since_us >= store_limit_us) {
            static krv_log_every unreported_log(10);
            unsigned skipped = 0;
            if (unreported_log.due(&skipped))
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "preset %d not reported by the microcontroller, not stored (%u more since)\n",
                           slot.preset, skipped);
            net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &slot.content);
            slot.used = 0;
            continue;
        }
        bool needs_line = kind == KRV_PTZ_TYPE_PT || kind == KRV_PTZ_TYPE_PRESET || kind == KRV_PTZ_TYPE_PRESET_STORE;
        long long waiting_since = slot.since_us > lost_us ? slot.since_us : lost_us;
        if (lost_us != 0 && needs_line && now_us - waiting_since >= LINE_LOST_GRACE_MS * 1000LL) {
            if (!g_line_lost_logged)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "microcontroller line lost: pending moves refused until it is back\n");
            g_line_lost_logged = true;
            net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &slot.content);
            slot.used = 0;
        }
    }
    if (lost_us == 0)
        g_line_lost_logged = false;
}

} // namespace

void ptz_return_preset_watch(long long now_us)
{
    pthread_mutex_lock(&g_mutex);
    refuse_overdue(now_us);
    bool waiting = false;
    for (const auto &slot : g_slots)
        waiting = waiting || kind_between(slot, KRV_PTZ_TYPE_PRESET, KRV_PTZ_TYPE_PRESET);
    pthread_mutex_unlock(&g_mutex);
    if (!waiting) {
        g_watch_seen = false;
        return;
    }
    // The busy line shows the head moving; the lens block the lens, between its stop reports.
    bool moving = pt_move_flag() == 1;
    const lens_parameter_t *lens = get_lens_parameter_if_mapped();
    int zoom = lens ? lens->now_zoom_point : -1, focus = lens ? lens->now_focus_point : -1;
    if (g_watch_seen && (zoom != g_last_zoom || focus != g_last_focus))
        moving = true;
    g_watch_seen = true;
    g_last_zoom = zoom;
    g_last_focus = focus;
    if (moving)
        g_last_motion_us = now_us;
    // At least a second even when waits are shortened: a stop report is that quick.
    unsigned limit_ms = krv_delay_scaled_ms(PRESET_STILL_LIMIT_MS);
    long long limit_us = (limit_ms < 1000 ? 1000 : limit_ms) * 1000LL;
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < PTZ_RETURN_SLOTS; ++i) {
        ptz_return_slot_t &slot = g_slots[i];
        if (!kind_between(slot, KRV_PTZ_TYPE_PRESET, KRV_PTZ_TYPE_PRESET))
            continue;
        if (moving)
            slot.moved = true;
        long long still_since = slot.since_us > g_last_motion_us ? slot.since_us : g_last_motion_us;
        if (now_us - still_since < limit_us)
            continue;
        if (slot.moved) {
            // Head and lens are where the move took them: that is the end of the recall.
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset move %d still without its stops, answered\n", i);
            complete(slot);
        } else {
            // Nothing moved at all: the microcontroller did not take the recall.
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "preset move %d never started\n", i);
            net_reply_message(VISCA_REPLY_NOT_EXECUTABLE, &slot.content);
            slot.used = 0;
        }
    }
    pthread_mutex_unlock(&g_mutex);
}

int pt_move_flag(void)
{
    return krv_raze_gpio_get(PT_BUSY_GPIO) == 1 ? 1 : 0;
}

int pt_stop_edge_check(void)
{
    int level = pt_move_flag();
    int edge = 0;
    if (g_last_level == 0 && level == 1)
        g_edge_armed = 1;
    else if (g_last_level == 1 && level == 0 && g_edge_armed) {
        g_edge_armed = 0;
        edge = 1;
    }
    g_last_level = level;
    return edge;
}

int waiting_pt_stop_status(int count)
{
    set_pt_status_flag(-1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_pt_status_flag(-1)\n");
    int polls = 0;
    bool stopped = false;
    while (polls < count) {
        ++polls;
        if (get_pt_status_flag() == 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "get_pt_status_flag() == 0\n");
            stopped = true;
            break;
        }
        usleep(100 * 1000);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "num: %d\n", polls);
    return stopped ? 0 : -1;
}

int get_lens_stop_flag(void)
{
    return g_lens_stop_flag;
}

void set_lens_stop_flag(int flag)
{
    g_lens_stop_flag = flag;
}

void set_preset_stop_count(int count)
{
    g_preset_stop_count = count;
}
