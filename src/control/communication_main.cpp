// Start of the command system, the command queues, the channel descriptors and the small
// shared records of the channels (ports, pan-tilt angles, direction permissions, lens flags).
#include "control/communication.h"
#include "control/communication_internal.h"
#include "config/queue.h"

#include "video/krv_avi/krv_avi_helpers.h"
#include "krv_log.h"
#include "ptz/ptz_return.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "usb/ucam_file.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#define LOG_TAG "COMM"

// A frame of up to 512 bytes takes about 0.55 s at 9600 baud.
#define STM32_DRAIN_LIMIT_MS 1000

pthread_mutex_t image_cmd_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The queues are large records: allocated once, zeroed, for the life of the process.
std::unique_ptr<cmd_queue_t[]> g_queues;
std::unique_ptr<usb_cmd_queue_t[]> g_usb_queues;

std::atomic<int> g_stm32_fd{0};
std::atomic<int> g_usb_uart_fd{0};
std::atomic<int> g_udp_command_socket{0};

int32_t g_http_port = 80;
int32_t g_tcp_ptzport = 5678;
int32_t g_udp_port = 1259;

std::atomic<float> g_pan_angle{500.0f};
std::atomic<float> g_tilt_angle{500.0f};
uint8_t g_position_report[8];
std::mutex g_position_report_lock; // the MCU reader writes, the FreeD service marks it stale
std::atomic<int> g_direction_allowed[4] = {1, 1, 1, 1}; // pan left, pan right, tilt up, tilt down

// The receive threads, kept so the stop can end them before it closes their descriptors.
std::mutex g_receive_lock;
pthread_t g_uart_thread, g_receive_thread;
bool g_uart_thread_started = false, g_receive_thread_started = false;
std::atomic<bool> g_receive_stop{false};
std::atomic<int> g_receive_wake{-1}; // an eventfd in the receive thread's wait: written at stop

std::atomic<int> g_lens_init_flag{0};
std::atomic<uint16_t> g_dzoom_step{0};

bool user_port(int32_t port)
{
    return port > 1024 && port <= 65535;
}

// Waits until the line has sent what was written to it, as tcdrain does, but no longer than
// the limit: a peer that stops reading must not hold the caller for ever.
int line_drain_bounded(int fd, int limit_ms)
{
    long long deadline = monotonic_us() + limit_ms * 1000LL;
    for (;;) {
        int pending = 0;
        if (ioctl(fd, TIOCOUTQ, &pending) != 0)
            return tcdrain(fd); // not a terminal that reports its queue
        if (pending == 0)
            return 0;
        if (monotonic_us() >= deadline) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "line %d still holds %d bytes, not waiting longer\n", fd, pending);
            return -1;
        }
        usleep(1000);
    }
}

} // namespace

long long monotonic_us(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void set_thread_name(const char *name)
{
    char cut[16];
    snprintf(cut, sizeof cut, "%s", name);
    pthread_setname_np(pthread_self(), cut);
}

void command_queues_create(void)
{
    if (!g_queues) {
        g_queues.reset(new cmd_queue_t[CMD_QUEUE_COUNT]());
        g_usb_queues.reset(new usb_cmd_queue_t[2]());
    }
    for (int i = 0; i < CMD_QUEUE_COUNT; ++i)
        queue_create(&g_queues[i], CMD_QUEUE_SLOTS, CMD_QUEUE_LIMIT);
    for (int i = 0; i < 2; ++i)
        usb_queue_create(&g_usb_queues[i], USB_QUEUE_SLOTS, USB_QUEUE_LIMIT);
}

cmd_queue_t *communication_queue(int id)
{
    return g_queues && id >= 0 && id < CMD_QUEUE_COUNT ? &g_queues[id] : nullptr;
}

usb_cmd_queue_t *communication_usb_queue(int which)
{
    return g_usb_queues && (which == 0 || which == 1) ? &g_usb_queues[which] : nullptr;
}

namespace {

// The network queues (UDP, TCP, VISCA over IP) are shared fairly between the addresses that
// send to them: one address holds at most COMMAND_QUEUE_SHARE slots (its oldest frame makes
// room for its newest), a full queue makes room by dropping the oldest frame of the address
// that holds the most, and the processing thread takes first from the address with the fewest
// frames waiting. A controller's frame is therefore served at the next pass however hard
// other addresses flood the port. The camera's own programs (the web programs, onvifd, the
// GB/T 28181 client) all send from 127.0.0.1: together they are no stranger and may fill the
// whole queue, as the queue's own limit allows, while an outside address that comes still
// gets its share. Writer and reader of these queues hold g_fair_lock, since both move frames
// inside the ring.
std::mutex g_fair_lock;

bool fair_queue(const cmd_queue_t *q)
{
    return q && g_queues && q != &g_queues[CMD_QUEUE_MCU] && q >= &g_queues[0] && q < &g_queues[CMD_QUEUE_COUNT];
}

int fair_channel(const cmd_queue_t *q)
{
    if (q == &g_queues[CMD_QUEUE_TCP])
        return NET_CHANNEL_TCP;
    return q == &g_queues[CMD_QUEUE_VISCA_OVER_IP] ? NET_CHANNEL_VISCA_OVER_IP : NET_CHANNEL_UDP;
}

int ring_pos_index(const cmd_queue_t *q, const uint8_t *pos)
{
    return (int)((pos - &q->data[0][0]) / CMD_QUEUE_SLOT_SIZE);
}

// The sender's address of a queued frame: the IPv4 address of a datagram's sender, or the
// TCP peer kept above the generation (network order; 0 when not known).
uint32_t slot_source_key(const cmd_queue_t *q, int i)
{
    if (q->context[i][0] == 0 && q->context[i][1] != 0)
        return (uint32_t)(q->context[i][1] >> 32);
    sockaddr_in a{};
    memcpy(&a, q->context[i], sizeof a);
    return a.sin_addr.s_addr;
}

void move_slot(cmd_queue_t *q, int from, int to)
{
    memcpy(q->data[to], q->data[from], CMD_QUEUE_SLOT_SIZE);
    q->len[to] = q->len[from];
    q->source[to] = q->source[from];
    q->context[to][0] = q->context[from][0];
    q->context[to][1] = q->context[from][1];
}

// Live slots of the ring, oldest first.
int live_slots(const cmd_queue_t *q, int *out)
{
    int r = ring_pos_index(q, q->read_pos.load(std::memory_order_acquire));
    int w = ring_pos_index(q, q->write_pos.load(std::memory_order_acquire));
    int n = 0;
    for (int i = r; i != w; i = (i + 1) % q->slots)
        out[n++] = i;
    return n;
}

// The frames one sender may keep waiting: the camera's own programs the whole queue.
int share_of(const cmd_queue_t *q, uint32_t key)
{
    return key == htonl(INADDR_LOOPBACK) ? q->limit : COMMAND_QUEUE_SHARE;
}

int count_key(const cmd_queue_t *q, const int *live, int n, uint32_t key)
{
    int c = 0;
    for (int k = 0; k < n; ++k)
        c += slot_source_key(q, live[k]) == key ? 1 : 0;
    return c;
}

struct evicted_frame_t {
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    int length = 0, fd = 0;
    sockaddr_in addr{};
    uint32_t generation = 0;
};

// Under g_fair_lock: removes live[victim] from the ring (the newer frames move back by one)
// and keeps a copy for its answer.
void evict(cmd_queue_t *q, const int *live, int n, int victim, evicted_frame_t *ev)
{
    int s = live[victim];
    ev->length = q->len[s];
    memcpy(ev->frame, q->data[s], sizeof ev->frame);
    ev->fd = q->source[s];
    ev->addr = command_queue_addr(q, s);
    ev->generation = command_queue_tcp_generation(q, s);
    for (int k = victim; k + 1 < n; ++k)
        move_slot(q, live[k + 1], live[k]);
    q->write_pos.store(&q->data[live[n - 1]][0], std::memory_order_release);
}

// Under g_fair_lock: makes room for a frame from key; false when the frame has to be refused.
// *quiet tells whether the address had no frame waiting in this queue.
bool make_room(cmd_queue_t *q, uint32_t key, evicted_frame_t *ev, bool *quiet)
{
    int live[CMD_QUEUE_MAX_SLOTS];
    int n = live_slots(q, live);
    int mine = count_key(q, live, n, key);
    *quiet = mine == 0;
    if (mine >= share_of(q, key) && mine < q->limit) {
        for (int k = 0; k < n; ++k)
            if (slot_source_key(q, live[k]) == key) {
                evict(q, live, n, k, ev);
                return true;
            }
    }
    if (n < q->limit)
        return true;
    // Only an address that would still hold more than the newcomer gives up a frame.
    int victim = -1, most = mine + 1;
    for (int k = 0; k < n; ++k) {
        int c = count_key(q, live, n, slot_source_key(q, live[k]));
        if (c > most) {
            most = c;
            victim = k;
        }
    }
    if (victim < 0)
        return false; // shared evenly already: the queue is simply full
    // The oldest frame of the address that holds the most.
    uint32_t flooder = slot_source_key(q, live[victim]);
    for (int k = 0; k < n; ++k)
        if (slot_source_key(q, live[k]) == flooder) {
            evict(q, live, n, k, ev);
            return true;
        }
    return false;
}

// The processing thread sleeps on this while every queue is empty; writers wake it.
std::mutex g_wake_lock;
std::condition_variable g_wake_cond;
std::atomic<bool> g_process_sleeping{false};
std::atomic<unsigned> g_wake_events{0};
std::atomic<unsigned> g_prompt_events{0};

} // namespace

void command_process_notify(bool prompt)
{
    g_wake_events.fetch_add(1);
    if (prompt)
        g_prompt_events.fetch_add(1);
    if (g_process_sleeping.load()) {
        std::lock_guard<std::mutex> hold(g_wake_lock);
        g_wake_cond.notify_all();
    }
}

bool command_process_wait_event(int timeout_ms, unsigned seen)
{
    std::unique_lock<std::mutex> hold(g_wake_lock);
    g_process_sleeping.store(true);
    bool woken = g_wake_cond.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
        return g_wake_events.load() != seen || command_process_stopping();
    });
    g_process_sleeping.store(false);
    return woken;
}

unsigned command_process_events(void)
{
    return g_wake_events.load();
}

unsigned command_process_prompt_events(void)
{
    return g_prompt_events.load();
}

void command_process_pause(int period_us, int min_us, unsigned prompt_seen)
{
    usleep((useconds_t)min_us);
    std::unique_lock<std::mutex> hold(g_wake_lock);
    g_process_sleeping.store(true);
    g_wake_cond.wait_for(hold, std::chrono::microseconds(period_us - min_us), [&] {
        return g_prompt_events.load() != prompt_seen || command_process_stopping();
    });
    g_process_sleeping.store(false);
}

int command_queue_write(cmd_queue_t *q, const void *frame, int length, int fd, const struct sockaddr_in *addr,
                        uint32_t tcp_generation)
{
    if (length < 0 || length > CMD_QUEUE_SLOT_SIZE)
        return -1;
    uint64_t context[2] = {0, 0};
    uint32_t key = 0;
    if (addr) {
        memcpy(context, addr, sizeof *addr);
        key = addr->sin_addr.s_addr;
    } else if (tcp_generation != 0) {
        key = tcp_client_peer(fd);
        context[1] = (uint64_t)key << 32 | tcp_generation;
    }
    if (!fair_queue(q)) {
        int r = queue_write(q, frame, (uint16_t)length, fd, context[0], context[1]);
        if (r == QUEUE_OK)
            command_process_notify();
        return r;
    }
    int r;
    evicted_frame_t ev;
    bool quiet = false;
    {
        std::lock_guard<std::mutex> hold(g_fair_lock);
        r = make_room(q, key, &ev, &quiet) ? queue_write(q, frame, (uint16_t)length, fd, context[0], context[1])
                                           : QUEUE_FULL;
    }
    if (r == QUEUE_OK)
        command_process_notify(quiet);
    if (ev.length > 0) {
        // The frame that made room is not carried out: its sender is told the buffer was full.
        int channel = fair_channel(q);
        const uint8_t *visca = ev.frame + (channel == NET_CHANNEL_VISCA_OVER_IP ? VISCA_OVER_IP_HEADER_LEN : 0);
        bool has_visca = channel != NET_CHANNEL_VISCA_OVER_IP || ev.length > VISCA_OVER_IP_HEADER_LEN;
        if (has_visca && visca[0] >= 0x81 && visca[0] <= 0x87)
            receive_reply(VISCA_REPLY_BUFFER_FULL, channel, ev.fd, channel == NET_CHANNEL_TCP ? nullptr : &ev.addr,
                          ev.frame, ev.length, ev.generation);
    }
    return r;
}

int command_queue_take(cmd_queue_t *q, uint8_t *dst, command_frame_info_t *info)
{
    if (!q)
        return -1;
    std::unique_lock<std::mutex> hold(g_fair_lock, std::defer_lock);
    if (fair_queue(q)) {
        hold.lock();
        int live[CMD_QUEUE_MAX_SLOTS];
        int n = live_slots(q, live);
        // The oldest frame of the address with the fewest frames waiting goes first: the
        // chosen one moves to the read position, the older ones of others one place on.
        int best = -1, fewest = 0;
        for (int k = 0; k < n; ++k) {
            int c = count_key(q, live, n, slot_source_key(q, live[k]));
            if (best < 0 || c < fewest) {
                best = k;
                fewest = c;
            }
        }
        if (best > 0) {
            uint8_t keep[CMD_QUEUE_SLOT_SIZE];
            cmd_queue_t &t = *q;
            int s = live[best];
            memcpy(keep, t.data[s], sizeof keep);
            uint16_t len = t.len[s], source = t.source[s];
            uint64_t c0 = t.context[s][0], c1 = t.context[s][1];
            for (int k = best; k > 0; --k)
                move_slot(q, live[k - 1], live[k]);
            s = live[0];
            memcpy(t.data[s], keep, sizeof keep);
            t.len[s] = len;
            t.source[s] = source;
            t.context[s][0] = c0;
            t.context[s][1] = c1;
        }
    }
    int index = queue_read(q, dst);
    if (index >= 0 && info) {
        info->length = q->len[index];
        info->fd = q->source[index];
        info->addr = command_queue_addr(q, index);
        info->tcp_generation = command_queue_tcp_generation(q, index);
        info->peer = slot_source_key(q, index);
    }
    return index;
}

struct sockaddr_in command_queue_addr(const cmd_queue_t *q, int index)
{
    sockaddr_in addr{};
    if (q->context[index][0] == 0 && q->context[index][1] != 0)
        return addr; // a TCP frame: no address, only the generation
    memcpy(&addr, q->context[index], sizeof addr);
    return addr;
}

uint32_t command_queue_tcp_generation(const cmd_queue_t *q, int index)
{
    return q->context[index][0] == 0 ? (uint32_t)q->context[index][1] : 0;
}

void communication_init(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "communication_init\n");
    ptz_return_list_init();
    ptz_return_workers_init();
    command_queues_create();
    ucam_file_init();
    command_receive();
    command_process();
}

int command_receive(void)
{
    std::lock_guard<std::mutex> hold(g_receive_lock);
    g_receive_stop = false;
    if (g_receive_wake < 0) {
        g_receive_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    } else {
        // The last stop's wake-up is spent: left in, the new threads' waits would end at once.
        uint64_t count;
        ssize_t r = read(g_receive_wake, &count, sizeof count);
        (void)r;
    }
    g_uart_thread_started = pthread_create(&g_uart_thread, nullptr, command_receive_uart_main, nullptr) == 0;
    if (!g_uart_thread_started) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create uart command thread failed!\n");
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create uart command thread OK!\n");
    g_receive_thread_started = pthread_create(&g_receive_thread, nullptr, command_receive_main, nullptr) == 0;
    if (!g_receive_thread_started) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create command thread failed!\n");
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create command thread OK!\n");
    pthread_t t;
    if (pthread_create(&t, nullptr, poslimt_main, nullptr) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create poslimt_main thread failed!\n");
    else
        pthread_detach(t);
    return 0;
}

int command_receive_stop(void)
{
    std::lock_guard<std::mutex> hold(g_receive_lock);
    g_receive_stop = true;
    if (g_receive_wake >= 0) {
        uint64_t one = 1;
        ssize_t w = write(g_receive_wake, &one, sizeof one);
        (void)w;
    }
    if (g_uart_thread_started)
        pthread_join(g_uart_thread, nullptr);
    if (g_receive_thread_started)
        pthread_join(g_receive_thread, nullptr);
    g_uart_thread_started = g_receive_thread_started = false;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "command receive threads stopped\n");
    return 0;
}

bool command_receive_stopping(void)
{
    return g_receive_stop;
}

int command_receive_wake_fd(void)
{
    return g_receive_wake;
}

namespace {
// The processing thread and the two USB-side threads: joinable, so that the stop sequence can
// end them before it closes the lines they write to.
std::atomic<bool> g_process_stop{false};
pthread_t g_process_threads[3];
int g_process_thread_count = 0;
} // namespace

bool command_process_stopping(void)
{
    return g_process_stop.load(std::memory_order_relaxed);
}

int command_process(void)
{
    void *(*const threads[])(void *) = {command_process_main, usb_command_process_main,
                                        usb_stream2_command_process_main};
    g_process_stop = false;
    g_process_thread_count = 0;
    for (auto fn : threads) {
        pthread_t t;
        if (pthread_create(&t, nullptr, fn, nullptr) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create command thread failed!\n");
            return -1;
        }
        g_process_threads[g_process_thread_count++] = t;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create command thread OK!\n");
    return 0;
}

int command_process_stop(void)
{
    g_process_stop = true;
    command_process_notify(true);
    usb_queue_interrupt(); // the USB-side threads sleep on their queues
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2; // a handler waits at most a line drain: 2 s is plenty
    int busy = 0;
    for (int i = 0; i < g_process_thread_count; ++i)
        if (pthread_timedjoin_np(g_process_threads[i], nullptr, &deadline) != 0) {
            pthread_detach(g_process_threads[i]);
            busy++;
        }
    g_process_thread_count = 0;
    if (busy) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%d command thread(s) still busy at stop\n", busy);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "command processing threads stopped\n");
    return 0;
}

void clear_queue(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    for (int id : {CMD_QUEUE_MCU, CMD_QUEUE_TCP, CMD_QUEUE_UDP})
        if (cmd_queue_t *q = communication_queue(id)) {
            std::lock_guard<std::mutex> hold(g_fair_lock);
            queue_clear(q);
        }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
}

int get_stm32_fd(void) { return g_stm32_fd.load(); }
int get_usb_uart_fd(void) { return g_usb_uart_fd.load(); }
int get_udp_command_socket(void) { return g_udp_command_socket.load(); }
void set_stm32_fd(int fd) { g_stm32_fd = fd > 0 ? fd : 0; }
void set_usb_uart_fd(int fd) { g_usb_uart_fd = fd > 0 ? fd : 0; }
void set_udp_command_socket(int fd) { g_udp_command_socket = fd > 0 ? fd : 0; }

void set_http_port(int32_t port) { g_http_port = port; }
void set_tcp_ptzport(int32_t port)
{
    if (user_port(port))
        g_tcp_ptzport = port;
}
void set_udp_port(int32_t port)
{
    if (user_port(port))
        g_udp_port = port;
}
int get_http_port(void) { return g_http_port; }
int get_tcp_ptzport(void) { return g_tcp_ptzport; }
int get_udp_port(void) { return g_udp_port; }

int stm32_write_checked(const uint8_t *frame, int length, int status)
{
    if (status != 0 && status != 1)
        return status;
    int fd = get_stm32_fd();
    if (fd <= 0 || write(fd, frame, (size_t)length) != length)
        return -1;
    return line_drain_bounded(fd, STM32_DRAIN_LIMIT_MS);
}

void send_udp_to_local_port(const void *data, int length, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_ANY); // 0.0.0.0: the local host
    sendto(fd, data, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(fd);
}

float pt_position_to_angle(int16_t value)
{
    return (float)value / 14.4f;
}

float get_pt_pan_angle(void) { return g_pan_angle.load(); }
float get_pt_tilt_angle(void) { return g_tilt_angle.load(); }

// Called by the MCU reader for every position report.
void set_pt_position_report(const uint8_t data[8], float pan, float tilt)
{
    {
        std::lock_guard<std::mutex> hold(g_position_report_lock);
        memcpy(g_position_report, data, sizeof g_position_report);
    }
    g_pan_angle = pan;
    g_tilt_angle = tilt;
}

void get_pt_position_report(uint8_t data[8])
{
    std::lock_guard<std::mutex> hold(g_position_report_lock);
    memcpy(data, g_position_report, sizeof g_position_report);
}

void invalidate_pt_position_report(void)
{
    std::lock_guard<std::mutex> hold(g_position_report_lock);
    g_position_report[0] = 0xFF;
}

void set_pt_angles_unknown(void)
{
    g_pan_angle = 500.0f;
    g_tilt_angle = 500.0f;
}

int get_pan_left_allowed(void) { return g_direction_allowed[0]; }
int get_pan_right_allowed(void) { return g_direction_allowed[1]; }
int get_tilt_up_allowed(void) { return g_direction_allowed[2]; }
int get_tilt_down_allowed(void) { return g_direction_allowed[3]; }
void set_pan_left_allowed(int allowed) { g_direction_allowed[0] = allowed; }
void set_pan_right_allowed(int allowed) { g_direction_allowed[1] = allowed; }
void set_tilt_up_allowed(int allowed) { g_direction_allowed[2] = allowed; }
void set_tilt_down_allowed(int allowed) { g_direction_allowed[3] = allowed; }

int get_lens_init_flag(void) { return g_lens_init_flag; }
void set_lens_init_flag(int flag) { g_lens_init_flag = flag; }

uint16_t get_dzoom_step(void) { return g_dzoom_step; }
void set_dzoom_step(uint16_t step) { g_dzoom_step = step; }

void set_af_static_by_soc(void)
{
    const uint8_t *config = get_af_static_saved();
    if (config)
        set_af_static(config);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set af done\n");
}
