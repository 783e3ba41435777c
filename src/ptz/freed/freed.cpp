// The FreeD service: a receive thread puts control messages into a small ring, a process
// thread handles them (stream on and off, one-shot requests, freeze, camera id), and every
// position report of the pan-tilt microcontroller becomes a position message to the
// requesting peer and, with FreeD output enabled, to the configured destination.
#include "ptz/freed/freed.h"

#include "config/parse_config.h"
#include "control/communication.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/ptz_position.h"
#include "ptz/visca.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>

#define LOG_TAG "FREED"
#define FREED_CAMERA_ID 1
#define FREED_VARIANT_PLAIN 0xD0
// The file is emptied when its size exceeds this, so 10485760 bytes (10 MiB) is the first size
// that triggers it.
#define FREED_LOG_LIMIT 10485759L

namespace {

// Stream and one-shot state. Command handlers set the flags, and send_ptz_position_from_freed
// reads them for each report and clears the one-shot ones after sending.
std::atomic<int> g_plain_on{0}, g_plain_once{0}, g_radamec_on{0}, g_radamec_once{0}, g_frozen{0};
// Raised by the freed_position functions just before they call freed_send_camera_data, which takes
// each flag with an exchange so that one request builds one message.
std::atomic<int> g_send_plain_now{0}, g_send_radamec_now{0};
std::atomic<uint16_t> g_last_pan{0}, g_last_tilt{0}, g_last_zoom{0}, g_last_focus{0};
// Selects the message form for the configured destination. The requesting peer is served
// separately, in whichever form it asked for.
const int g_output_variant = FREED_VARIANT_PLAIN;

// The listening record (receive thread) and the reply record (process thread and the
// microcontroller reader); one lock keeps their copies whole.
std::mutex g_addr_lock;
// An fd of -1 means there is no socket yet; send_to and the camera id answer check for it before
// sending.
freed_addr_t g_listen{{}, {}, -1, sizeof(sockaddr_in)};
freed_addr_t g_reply{{}, {}, -1, sizeof(sockaddr_in)};
freed_msg_queue_t g_queue{};
// The process thread sleeps on this while the queue is empty; the receive thread counts its
// pushes and wakes it. Never destroyed: the thread may still wait on it while the process exits.
std::mutex g_queue_wake_lock;
std::condition_variable &g_queue_wake = *new std::condition_variable;
// A count rather than a flag, so a push that lands between the queue check and the wait still
// shows as a difference. Only inequality is tested, which makes unsigned wrap-around harmless.
unsigned g_queue_pushes = 0;

// The process thread must take this count before it looks at the queue; taken afterwards, it could
// already include a push that the look had missed.
unsigned queue_pushes()
{
    std::lock_guard<std::mutex> hold(g_queue_wake_lock);
    return g_queue_pushes;
}

void note_queue_push()
{
    {
        std::lock_guard<std::mutex> hold(g_queue_wake_lock);
        g_queue_pushes++;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    g_queue_wake.notify_one();
}

// Sleeps until a push after `seen`, at most a second (the queue may still be set up).
void wait_queue_push(unsigned seen)
{
    std::unique_lock<std::mutex> hold(g_queue_wake_lock);
    // The predicate is tested before sleeping, so a push already counted returns at once, and a
    // spurious wake-up goes back to sleep.
    g_queue_wake.wait_for(hold, std::chrono::seconds(1), [&] { return g_queue_pushes != seen; });
}

// Zero or a negative setting counts as not configured and selects the built-in port.
int data_port() { return g_media_config.gConfig_freeddataport > 0 ? g_media_config.gConfig_freeddataport : 19148; }
int ctrl_port() { return g_media_config.gConfig_freedctrlport > 0 ? g_media_config.gConfig_freedctrlport : 19147; }
bool output_enabled() { return g_media_config.gConfig_freedoutput_en == 1; }
// Folds a null pointer and an empty string into one null result, so callers have a single test for
// no destination.
const char *dest_ip()
{
    const char *ip = g_media_config.gConfig_freeddest_ip;
    return ip && ip[0] ? ip : nullptr;
}

int frame_rate() { return g_media_config.gConfig_frameRate[0]; }

// Writes the low 24 bits with the high byte first: 0x012345 becomes 01 23 45. Bits above 23 are
// dropped, which the two's complement angles rely on.
void put24(uint8_t *p, uint32_t v)
{
    p[0] = v >> 16 & 0xFF;
    p[1] = v >> 8 & 0xFF;
    p[2] = v & 0xFF;
}

// Brings the reply record up to date with the latest listening record. The caller must hold
// g_addr_lock, and must copy the result before releasing it, because the pointer leads to the
// shared record.
freed_addr_t *get_freed_reply_addr()
{
    if (g_reply.fd != g_listen.fd)
        g_reply = g_listen;
    if (memcmp(&g_reply.peer, &g_listen.peer, sizeof g_reply.peer) != 0)
        g_reply.peer = g_listen.peer;
    const char *ip = dest_ip();
    if (output_enabled() && ip) {
        in_addr a{};
        if (inet_pton(AF_INET, ip, &a) == 1 && g_reply.dest.sin_addr.s_addr != a.s_addr) {
            g_reply.dest.sin_family = AF_INET;
            g_reply.dest.sin_addr = a;
        }
        g_reply.dest.sin_port = htons((uint16_t)data_port());
    }
    // Replies go to the peer's address but to the data port, not to the port it sent from. This
    // comes after the peer copy above, which would otherwise bring the source port back.
    g_reply.peer.sin_port = htons((uint16_t)data_port());
    return &g_reply;
}

// A failed or short send is logged and dropped without a retry; in a stream the next report brings
// a newer position anyway.
void send_to(int fd, const sockaddr_in &to, const uint8_t *msg, int length)
{
    if (fd < 0 || sendto(fd, msg, (size_t)length, 0, (const sockaddr *)&to, sizeof to) != length)
        FREED_LOG("sendto position and orientation error！！\n");
}

// The destination of the output, from the settings as they are now: a destination set
// while no peer has spoken yet is served too.
bool destination(sockaddr_in &to)
{
    const char *ip = dest_ip();
    if (!output_enabled() || !ip)
        return false;
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)data_port());
    return inet_pton(AF_INET, ip, &to.sin_addr) == 1;
}

// Builds the requested message forms from the given angles and the current lens position. The
// caller raises g_send_plain_now or g_send_radamec_now first; with neither set, nothing is sent.
void freed_send_camera_data(uint16_t pan, uint16_t tilt)
{
    g_last_pan = pan;
    g_last_tilt = tilt;
    int zoom = lensPara_get_now_zoom_point();
    int focus = lensPara_get_now_focus_point();
    // A negative zoom point is clamped to 0 before the cast, since -1 would otherwise become
    // 65535. Focus is treated the same way below, but goes out without a conversion.
    uint16_t z = (uint16_t)Transfer_Zoom_U2V((uint16_t)(zoom < 0 ? 0 : zoom));
    uint16_t f = (uint16_t)(focus < 0 ? 0 : focus);
    g_last_zoom = (uint16_t)(zoom < 0 ? 0 : zoom);
    g_last_focus = f;
    // Held through the sends, so the socket and peer cannot be changed by another thread halfway
    // through a message.
    std::lock_guard<std::mutex> hold(g_addr_lock);
    // Until a command has been handled, g_reply has no socket. The listening one then serves the
    // configured destination.
    int fd = g_reply.fd >= 0 ? g_reply.fd : g_listen.fd;
    sockaddr_in dest{};
    bool has_dest = destination(dest);
    if (g_send_plain_now.exchange(0)) {
        uint8_t msg[FREED_PLAIN_LEN];
        freed_build_plain(msg, FREED_CAMERA_ID, pan, tilt, z, f);
        // The peer gets the message only if it asked for a stream or a single update; reports that
        // run just for the configured output do not reach it.
        if (g_plain_on || g_plain_once)
            send_to(fd, g_reply.peer, msg, sizeof msg);
        if (has_dest && g_output_variant == FREED_VARIANT_PLAIN)
            send_to(fd, dest, msg, sizeof msg);
    }
    if (g_send_radamec_now.exchange(0)) {
        uint8_t msg[FREED_RADAMEC_LEN];
        freed_build_radamec(msg, FREED_CAMERA_ID, pan, tilt, z, f);
        if (g_radamec_on || g_radamec_once)
            send_to(fd, g_reply.peer, msg, sizeof msg);
        if (has_dest && g_output_variant == 0xA4)
            send_to(fd, dest, msg, sizeof msg);
    }
}

// Joins eight nibbles, high one first, into two 16-bit positions. For example 0, 5, A, 0 gives
// 0x05A0, which is 1440 units or 100 degrees. A first byte of 0xFF means there is no position, and
// then pan and tilt stay unset, so callers must check the result.
bool stored_position(uint16_t &pan, uint16_t &tilt)
{
    uint8_t d[8];
    get_pt_position_report(d);
    if (d[0] == 0xFF)
        return false;
    pan = (uint16_t)((d[0] & 0xF) << 12 | (d[1] & 0xF) << 8 | (d[2] & 0xF) << 4 | (d[3] & 0xF));
    tilt = (uint16_t)((d[4] & 0xF) << 12 | (d[5] & 0xF) << 8 | (d[6] & 0xF) << 4 | (d[7] & 0xF));
    return true;
}

void freed_position_plain()
{
    uint16_t pan, tilt;
    if (!stored_position(pan, tilt))
        return;
    // Raised only once a position has been read, so an early return leaves no request behind for a
    // later call.
    g_send_plain_now = 1;
    freed_send_camera_data(pan, tilt);
}

void freed_position_radamec()
{
    uint16_t pan, tilt;
    if (!stored_position(pan, tilt))
        return;
    g_send_radamec_now = 1;
    freed_send_camera_data(pan, tilt);
}

// ---- handlers ----
typedef int (*freed_handler_t)(uint8_t *answer, const uint8_t *msg, freed_addr_t *reply);

int D0_00_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("D0-00 Stop stream mode\n");
    // The streams go off before the reports are asked to stop: with a stream still on the
    // stop would be withheld and the reports would run on.
    g_plain_on = 0;
    g_radamec_on = 0;
    // Still withheld when FreeD output is enabled, because the configured destination needs the
    // reports to go on.
    set_ptz_position_report(0);
    return 0;
}

int D0_01_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("D0-01 Start stream mode fps %d\n", frame_rate());
    // The stream flag first: a report that arrives at once is already sent.
    g_plain_on = 1;
    // The two stream forms exclude each other: starting one ends the other, so the peer gets a
    // single kind of message.
    g_radamec_on = 0;
    set_ptz_position_report(frame_rate());
    return 0;
}

int D0_02_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    // The state follows only a successful call. A failure is logged here and the handler still
    // returns 0, so it is not counted as a bad command.
    if (krv_freeze_func(0) == 0)
        g_frozen = 0;
    else
        FREED_LOG("visca_unfreeze_func error！\n");
    return 0;
}

int D0_03_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    if (krv_freeze_func(1) == 0)
        g_frozen = 1;
    else
        FREED_LOG("krv_freeze_func() error！\n");
    return 0;
}

int D0_D1_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("D0-D1 Position update\n");
    // Set before the reports are requested, so the first one to arrive already finds the request.
    // send_ptz_position_from_freed sends the update, clears the flag and asks for the reports to
    // stop.
    g_plain_once = 1;
    set_ptz_position_report(frame_rate());
    return 0;
}

int A4_00_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("A4-00 Stop stream mode\n");
    // Either family's stop command ends both streams, and as with D0-00 both flags must be down
    // before the stop is requested.
    g_radamec_on = 0;
    g_plain_on = 0;
    set_ptz_position_report(0);
    return 0;
}

int A4_01_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("A4-01 Start stream mode\n");
    g_radamec_on = 1;
    g_plain_on = 0;
    set_ptz_position_report(frame_rate());
    return 0;
}

// Answers with the camera id and is the only handler that sends by itself. It accepts the request
// only with 0xFF in the id byte; anything else is a command error.
int A4_02_handler(uint8_t *answer, const uint8_t *msg, freed_addr_t *reply)
{
    if (msg[1] != 0xFF)
        return -1;
    answer[0] = 0xA4;
    answer[1] = FREED_CAMERA_ID;
    answer[2] = 0x02;
    // For camera id 1 the sum of A4 01 02 is 0xA7, and 0x40 minus 0xA7 modulo 256 gives a checksum
    // of 0x99.
    answer[3] = freed_checksum(answer, 3);
    if (reply->fd < 0 || sendto(reply->fd, answer, 4, 0, (const sockaddr *)&reply->peer, sizeof reply->peer) != 4)
        FREED_LOG("sendto camera ID error！\n");
    return 0;
}

int A4_FF_handler(uint8_t *, const uint8_t *, freed_addr_t *)
{
    FREED_LOG("A4-FF Position update\n");
    g_radamec_once = 1;
    set_ptz_position_report(frame_rate());
    return 0;
}

struct freed_command_t {
    uint8_t command;
    freed_handler_t handler;
};
const freed_command_t kPlainCommands[] = {
    {0x00, D0_00_handler}, {0x01, D0_01_handler}, {0x02, D0_02_handler}, {0x03, D0_03_handler}, {0xD1, D0_D1_handler}};
const freed_command_t kRadamecCommands[] = {
    {0x00, A4_00_handler}, {0x01, A4_01_handler}, {0x02, A4_02_handler}, {0xFF, A4_FF_handler}};

// Checks a four-byte command and runs its handler from the table. The last byte must be the
// checksum of the first three: D0 FF 01 needs 0x70. A wrong checksum or a refusing handler gives
// -1, while an unknown command is ignored with 0.
int family_handle(const uint8_t *msg, const freed_command_t *table, int count)
{
    if (freed_checksum(msg, 3) != msg[3])
        return -1;
    for (int i = 0; i < count; ++i) {
        if (table[i].command != msg[2])
            continue;
        uint8_t answer[32] = {0};
        // A private copy, so the handler can send or take g_addr_lock indirectly without the lock
        // being held. The reply record is refreshed only here, so a datagram that fails the
        // checksum does not redirect the position messages.
        freed_addr_t reply;
        {
            std::lock_guard<std::mutex> hold(g_addr_lock);
            reply = *get_freed_reply_addr();
        }
        return table[i].handler(answer, msg, &reply) < 0 ? -1 : 0;
    }
    return 0;
}

int D_N_handle(const uint8_t *msg)
{
    FREED_LOG("enter D_N_handle\n");
    return family_handle(msg, kPlainCommands, sizeof kPlainCommands / sizeof kPlainCommands[0]);
}

int A_IV_handle(const uint8_t *msg)
{
    FREED_LOG("enter A_IV_handle\n");
    return family_handle(msg, kRadamecCommands, sizeof kRadamecCommands / sizeof kRadamecCommands[0]);
}

void name_and_detach(const char *name)
{
    // Names too long for the limit are refused by pthread_setname_np, hence the cut: the receive
    // thread shows up as Virtual_udp_rec.
    char cut[16]; // Linux keeps 15 characters of a thread name
    snprintf(cut, sizeof cut, "%s", name);
    int e = pthread_setname_np(pthread_self(), cut);
    if (e != 0)
        FREED_LOG("prctl err: %s\n", strerror(e));
    int r = pthread_detach(pthread_self());
    if (r != 0)
        FREED_LOG("pthread_detach err: %s\n", strerror(r));
}

int virtual_udp_Init()
{
    FREED_LOG("enter virtual_udp_Init\n");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FREED_LOG("socket g_udp_virtual_socket.virtual_fd error！\n");
        return -1;
    }
    int on = 1;
    // Has to be set before bind to have an effect on it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        FREED_LOG("setsockopt g_udp_virtual_socket.virtual_fd error！\n");
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)ctrl_port());
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (const sockaddr *)&a, sizeof a) != 0) {
        FREED_LOG("bind g_udp_virtual_socket.virtual_fd error！\n");
        close(fd);
        return -1;
    }
    // The descriptor is published only after bind has succeeded; each failure path closes its own
    // socket and leaves the record alone.
    std::lock_guard<std::mutex> hold(g_addr_lock);
    g_listen.fd = fd;
    return 0;
}

void *Virtual_udp_recv_thread(void *)
{
    name_and_detach("Virtual_udp_recv_thread");
    // The queue is set up before the socket, so it exists by the time the first datagram can be
    // pushed.
    msg_queue_init(&g_queue);
    if (virtual_udp_Init() != 0) {
        // The camera goes on without FreeD rather than ending: the control port may be
        // taken by another program.
        FREED_LOG("init udp error！\n");
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "FreeD control port %d not available, FreeD off\n", ctrl_port());
        return nullptr;
    }
    int fd = g_listen.fd;
    for (;;) {
        // Nothing is done when the wait ends without a message, so the wait has no time limit:
        // the thread sleeps until a control message comes (it looked every 100 ms).
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, -1);
        if (ready < 0) {
            FREED_LOG("select error！\n");
            continue;
        }
        if (ready == 0)
            continue;
        uint8_t msg[FREED_MSG_SLOT];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        // A datagram longer than a slot is cut to 32 bytes, and the rest is discarded by the
        // socket.
        ssize_t n = recvfrom(fd, msg, sizeof msg, 0, (sockaddr *)&from, &flen);
        if (n < 0) {
            FREED_LOG("recvfrom error！\n");
            continue;
        }
        freed_set_peer(&from);
        // An empty datagram still updates the peer, but is not queued.
        int pushed = n >= 1 ? msg_queue_push(&g_queue, msg, (int)n) : -1;
        if (pushed == 0)
            note_queue_push();
        // When the ring is full the message is dropped. The pause gives the process thread time to
        // drain it, while new datagrams wait in the socket's buffer.
        if (pushed == 2) {
            FREED_LOG("QUEUE_FULL\n");
            usleep(100 * 1000);
        }
    }
    return nullptr;
}

void *Virtual_udp_process_thread(void *)
{
    name_and_detach("Virtual_udp_process_thread");
    uint8_t msg[FREED_MSG_SLOT];
    for (;;) {
        // Read before the pop, so a message pushed just after an empty pop ends the wait at once.
        // After a successful pop the loop does not wait, so a backlog is drained in one go.
        unsigned seen = queue_pushes();
        // The buffer test comes first because this thread may start before the receive thread has
        // set up the ring; it pairs with the release store in msg_queue_init.
        if (!__atomic_load_n(&g_queue.buffer, __ATOMIC_ACQUIRE) || msg_queue_pop(&g_queue, msg) != 0) {
            wait_queue_push(seen);
            continue;
        }
        virtual_command_handle(msg, FREED_MSG_SLOT);
    }
    return nullptr;
}

} // namespace

// Adding the checksum to the summed bytes gives 0x40 modulo 256. Unsigned arithmetic makes the
// wrap-around well defined.
uint8_t freed_checksum(const uint8_t *bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return (uint8_t)(0x40 - sum);
}

// Only a zero top nibble counts as positive, so positive positions end at 0x0FFF, about 284
// degrees. Other values are negated as two's complement: 0xFA60 becomes 1440 units and so -100
// degrees.
float freed_position_degrees(uint16_t p)
{
    if ((p >> 12) == 0)
        return (float)p / 14.4f;
    return -(float)((uint16_t)(-(int)p) & 0xFFFF) / 14.4f;
}

// 100 degrees gives 3276800, or 0x320000, and -100 degrees gives 0xCE0000 after the mask. The
// floor rounds negative angles away from zero.
uint32_t freed_plain_angle(uint16_t p)
{
    float degrees = freed_position_degrees(p);
    int32_t units = (int32_t)floorf(degrees * 32768.0f);
    return (uint32_t)units & 0xFFFFFF;
}

// An offset form without a sign bit, with 0x80000 as zero degrees. 100 degrees adds 90000 and
// gives 0x95F90; -100 degrees subtracts it and gives 0x6A070. The magnitude is floored on both
// sides, so rounding is toward zero, unlike in the plain form.
uint32_t freed_radamec_angle(uint16_t p)
{
    if ((p >> 12) == 0) {
        float degrees = (float)(p & 0x0FFF) / 14.4f;
        return 0x80000u + (uint32_t)floorf(degrees * 900.0f);
    }
    float degrees = fabsf(freed_position_degrees(p));
    return 0x80000u - (uint32_t)floorf(degrees * 900.0f);
}

void freed_build_plain(uint8_t out[FREED_PLAIN_LEN], uint8_t id, uint16_t pan, uint16_t tilt, uint16_t zoom,
                       uint16_t focus)
{
    // Clears the bytes that are not filled below, 8 to 19 and 26 to 27, which are sent as zero and
    // enter the checksum.
    memset(out, 0, FREED_PLAIN_LEN);
    out[0] = 0xD1;
    out[1] = id;
    put24(out + 2, freed_plain_angle(pan));
    put24(out + 5, freed_plain_angle(tilt));
    put24(out + 20, zoom);
    put24(out + 23, focus);
    // Must come last, since it covers the 28 bytes before it.
    out[28] = freed_checksum(out, 28);
}

void freed_build_radamec(uint8_t out[FREED_RADAMEC_LEN], uint8_t id, uint16_t pan, uint16_t tilt, uint16_t zoom,
                         uint16_t focus)
{
    // Bytes 14 to 28 are not written below and go out as zero; the checksum in byte 29 includes
    // them.
    memset(out, 0, FREED_RADAMEC_LEN);
    out[0] = 0xA2;
    out[1] = id;
    put24(out + 2, freed_radamec_angle(pan));
    put24(out + 5, freed_radamec_angle(tilt));
    put24(out + 8, zoom);
    put24(out + 11, focus);
    out[29] = freed_checksum(out, 29);
}

int msg_queue_init(freed_msg_queue_t *q)
{
    // A ring that already has a buffer is refused, because resetting the offsets under a running
    // reader would lose messages and leak the buffer.
    if (q->buffer) {
        printf("msg_queue_init err\n");
        return -1;
    }
    q->slot_len = FREED_MSG_SLOT;
    q->slot_count = FREED_MSG_SLOTS;
    // The read and write positions are byte offsets into these 256 bytes and advance by a whole
    // slot of 32.
    q->size = FREED_MSG_SLOT * FREED_MSG_SLOTS;
    __atomic_store_n(&q->read, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&q->write, 0, __ATOMIC_RELEASE);
    // The reading thread polls the buffer pointer: it is published last, once the queue is
    // set up, so a reader that sees it sees the rest.
    uint8_t *buffer = (uint8_t *)calloc(1, (size_t)q->size);
    __atomic_store_n(&q->buffer, buffer, __ATOMIC_RELEASE);
    return buffer ? 0 : -1;
}

// Needs a ring that is set up, and exactly one pushing thread: only the pusher moves the write
// offset, which is why it may be loaded relaxed.
int msg_queue_push(freed_msg_queue_t *q, const uint8_t *msg, int length)
{
    int w = __atomic_load_n(&q->write, __ATOMIC_RELAXED);
    // Pairs with the release in msg_queue_pop: a slot is seen as free only after the reader has
    // finished copying it.
    int r = __atomic_load_n(&q->read, __ATOMIC_ACQUIRE);
    // One slot stays empty so that a full ring differs from an empty one, which leaves room for 7
    // messages. With read at 0 and write at 224, the next offset wraps to 0 and the ring is full.
    if ((w + q->slot_len) % q->size == r)
        return 2;
    // Clears what an older message left in the slot, so a short message is followed by zeros.
    memset(q->buffer + w, 0, (size_t)q->slot_len);
    memcpy(q->buffer + w, msg, (size_t)(length < q->slot_len ? length : q->slot_len));
    // Moved only after the copy, so the reader never sees a slot that is half written.
    __atomic_store_n(&q->write, (w + q->slot_len) % q->size, __ATOMIC_RELEASE);
    return 0;
}

// For a single reading thread. It copies a whole slot whatever the message length was, so out must
// hold at least slot_len bytes.
int msg_queue_pop(freed_msg_queue_t *q, uint8_t *out)
{
    int r = __atomic_load_n(&q->read, __ATOMIC_RELAXED);
    int w = __atomic_load_n(&q->write, __ATOMIC_ACQUIRE);
    if (r == w)
        return 3;
    memcpy(out, q->buffer + r, (size_t)q->slot_len);
    __atomic_store_n(&q->read, (r + q->slot_len) % q->size, __ATOMIC_RELEASE);
    return 0;
}

int virtual_command_handle(const uint8_t *msg, int length)
{
    FREED_LOG("enter virtual_command_handle\n");
    uint8_t m[FREED_MSG_SLOT] = {0};
    // Limits the length to 0 to 32 and pads with zeros, so the handlers can read the first four
    // bytes even of a shorter message.
    memcpy(m, msg, (size_t)(length < FREED_MSG_SLOT ? (length < 0 ? 0 : length) : FREED_MSG_SLOT));
    int r = 0;
    // The first byte picks the command family. A message of neither family is ignored and returns
    // 0, not an error.
    if (m[0] == 0xD0)
        r = D_N_handle(m);
    else if (m[0] == 0xA4)
        r = A_IV_handle(m);
    if (r == -1)
        FREED_LOG("command error!\n");
    return r;
}

// Changes only the listening record; the reply record takes the peer over when a command is
// handled.
void freed_set_peer(const sockaddr_in *from)
{
    std::lock_guard<std::mutex> hold(g_addr_lock);
    g_listen.peer = *from;
}

void freed_set_reply_socket(int fd)
{
    std::lock_guard<std::mutex> hold(g_addr_lock);
    g_listen.fd = fd;
}

// Runs the sending side for a position report. Streams and enabled output go first, but are
// skipped while a one-shot request of the same form is pending, since that request sends the
// message itself and would double it.
void send_ptz_position_from_freed(void)
{
    if ((g_plain_on || output_enabled()) && !g_plain_once)
        freed_position_plain();
    if ((g_radamec_on || output_enabled()) && !g_radamec_once)
        freed_position_radamec();
    if (g_plain_once) {
        freed_position_plain();
        // Cleared only after sending, because freed_send_camera_data tests this flag to decide
        // whether the peer gets the message.
        g_plain_once = 0;
        // Stops the reports that the one-shot request started. If the other stream or the output
        // still needs them, set_ptz_position_report withholds the stop.
        if (!g_plain_on)
            set_ptz_position_report(0);
    }
    if (g_radamec_once) {
        freed_position_radamec();
        g_radamec_once = 0;
        if (!g_radamec_on)
            set_ptz_position_report(0);
    }
}

// Asks the microcontroller for position reports at the given rate, or to stop them with 0. The
// rate travels as one byte, so only its low 8 bits are sent.
void set_ptz_position_report(int rate)
{
    uint8_t frame[7] = {0x81, 0x0A, 0x11, 0x78, 0x01, (uint8_t)rate, 0xFF};
    if (rate != 0) {
        // Done before the request is written, so that a report answering at once is not wiped.
        invalidate_pt_position_report();
    } else if (output_enabled() || g_plain_on || g_radamec_on) {
        return;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "position reports %d\n", rate);
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
}

void *freed_main(void *)
{
    FREED_LOG("enter freed_main\n");
    // The media start that creates this thread detaches it already.
    pthread_setname_np(pthread_self(), "freed_main");
    // One variable serves both threads because neither is joined; they detach themselves in
    // name_and_detach.
    pthread_t t;
    if (pthread_create(&t, nullptr, Virtual_udp_recv_thread, nullptr) != 0)
        FREED_LOG("pthread_create error\n");
    if (pthread_create(&t, nullptr, Virtual_udp_process_thread, nullptr) != 0)
        FREED_LOG("pthread_create error\n");
    for (;;)
        sleep(1);
    return nullptr;
}

void freed_log(const char *file, const char *func, int line, const char *fmt, ...)
{
    char head[256];
    // Both parts are cut to their buffers, so a long message loses its end, possibly with the
    // newline.
    snprintf(head, sizeof head, "[data:%s, time:%s, file:%s, func:%s, line:%-5d]>> ", __DATE__, __TIME__, file, func,
             line);
    char body[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    std::string path = krv_path(FREED_LOG_PATH);
    struct stat st;
    // The log is emptied rather than rotated, and the check comes before the append, so the
    // current line survives.
    if (stat(path.c_str(), &st) == 0 && st.st_size > FREED_LOG_LIMIT)
        truncate(path.c_str(), 0);
    printf("%s%s", head, body);
    fflush(stdout);
    // Opened and closed for each message. If it cannot be opened, the line has already gone to
    // standard output.
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%s%s", head, body);
    fflush(f);
    fclose(f);
}

freed_state_t freed_get_state(void)
{
    // Each flag is read atomically on its own, so the five values are not one common snapshot
    // while commands are being handled.
    return {g_plain_on, g_plain_once, g_radamec_on, g_radamec_once, g_frozen};
}

// Resets the flags and address records only: the queue and its push count stay as they are, and no
// socket is closed.
void freed_test_reset(void)
{
    g_plain_on = g_plain_once = g_radamec_on = g_radamec_once = g_frozen = 0;
    g_send_plain_now = g_send_radamec_now = 0;
    std::lock_guard<std::mutex> hold(g_addr_lock);
    g_listen = freed_addr_t{{}, {}, -1, sizeof(sockaddr_in)};
    g_reply = g_listen;
}
