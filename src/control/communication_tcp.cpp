// TCP command clients: eight slots, each reassembling its own byte stream into frames that
// end at 0xFF. A slot's generation changes with every connection it is given, so an answer
// owed to a client that has gone never reaches whoever gets its descriptor number next.
// Idle clients cannot lock controllers out: one peer address holds at most
// TCP_CLIENTS_PER_PEER slots, and when no slot is free a new client takes the slot of a holder
// that is no controller. Only a complete command of the tables counts as a sign of life: a
// lone byte, a partial frame or a frame that is no command keeps no slot.
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "control/net_command.h"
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

#include "krv_delay.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#define LOG_TAG "TCP"

namespace {

struct tcp_client_slot_t {
    int32_t fd; // 0: free
    long long last_us; // time of the last complete command (or of the connection)
    bool commanded;    // a complete command has come on this connection
    unsigned refused;  // frames that were no command (and runs cut for length) since the last one
    uint32_t peer;     // IPv4 address, network order; 0 when not known
    uint32_t generation;
    uint8_t buffer[TCP_FRAME_BUFFER];
    int position;
};

// fd and generation are read by the reply senders of other threads: changed, and sent on,
// only under the mutex, so a descriptor is never closed between the check and the send.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
tcp_client_slot_t g_clients[TCP_CLIENT_SLOTS];
uint32_t g_next_generation = 1;

// A frame ended by 0xFF: queued, refused or dropped. True when it is a command of the tables
// (whatever became of it), the client's sign of life.
bool frame_complete(tcp_client_slot_t &c, int slot)
{
    const uint8_t *frame = c.buffer;
    int length = c.position + 1;
    bool command = network_frame_accepted(frame, length) && net_command_known(frame, length);
    if ((get_track_on_flag() == 1 || get_track_on_flag() == 2) && check_cmd_from_person_track(frame, length, 1)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "person_track is on, ptz cmd not executable\n");
        if (frame[0] != 0xFF && frame[0] != 0xA0)
            receive_reply(VISCA_REPLY_NOT_EXECUTABLE, NET_CHANNEL_TCP, c.fd, nullptr, frame, length, c.generation);
        return command;
    }
    if (get_lens_init_flag() != 1 || !network_frame_accepted(frame, length))
        return command;
    int r = command_queue_write(communication_queue(CMD_QUEUE_TCP), frame, length, c.fd, nullptr, c.generation);
    if (r == QUEUE_FULL && frame[0] >= 0x81 && frame[0] <= 0x87) {
        receive_reply(VISCA_REPLY_BUFFER_FULL, NET_CHANNEL_TCP, c.fd, nullptr, frame, length, c.generation);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "TCP Command Full (slot %d)\n", slot);
    }
    return command;
}

} // namespace

namespace {

uint32_t peer_address(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, (sockaddr *)&a, &len) != 0 || a.ss_family != AF_INET)
        return 0;
    return ((const sockaddr_in *)&a)->sin_addr.s_addr;
}

// Whether a holder gives up its slot to a newcomer whose address holds newcomer_slots slots:
// one that has sent no complete command within the grace, one that sends frames that are no
// command, and one that has sent no command yet from an address that holds several slots and
// more than the newcomer's (connections spread to hold slots yield to a controller of another
// address at once, however fast they reconnect; a lone connection keeps the grace to send its
// first command). A controller that sends commands keeps its slot.
bool may_make_room(const tcp_client_slot_t &c, int holder_slots, int newcomer_slots, long long now_us,
                   long long grace_us)
{
    if (now_us - c.last_us > grace_us || c.refused > 0)
        return true;
    return !c.commanded && c.peer != 0 && holder_slots > 1 && holder_slots > newcomer_slots;
}

// Of two holders that may make room, whether a is the one to go before b: first those that
// sent frames that are no command, then those that never sent a command, then the most
// refused frames, then the longest without a complete command.
bool goes_before(const tcp_client_slot_t &a, const tcp_client_slot_t &b)
{
    if ((a.refused > 0) != (b.refused > 0))
        return a.refused > 0;
    if (a.commanded != b.commanded)
        return !a.commanded;
    if (a.refused != b.refused)
        return a.refused > b.refused;
    return a.last_us < b.last_us;
}

int slots_of(uint32_t peer)
{
    int n = 0;
    for (const tcp_client_slot_t &c : g_clients)
        n += c.fd != 0 && peer != 0 && c.peer == peer ? 1 : 0;
    return n;
}

// Under the mutex: the slot for a new client from peer, or -1. *taken_over is set when the
// slot still holds a client that has to make room.
int choose_slot(uint32_t peer, long long now_us, bool *taken_over)
{
    long long grace_us = (long long)krv_delay_scaled_ms(TCP_TAKEOVER_GRACE_MS) * 1000;
    int own = slots_of(peer);
    *taken_over = false;
    if (own < TCP_CLIENTS_PER_PEER)
        for (int s = 0; s < TCP_CLIENT_SLOTS; ++s)
            if (g_clients[s].fd == 0)
                return s;
    // Every slot taken, or the peer holds its most: a peer at its most can only replace its
    // own clients, never another's.
    int victim = -1;
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s) {
        const tcp_client_slot_t &c = g_clients[s];
        if (c.fd == 0 || (own >= TCP_CLIENTS_PER_PEER && c.peer != peer))
            continue;
        if (!may_make_room(c, slots_of(c.peer), own, now_us, grace_us))
            continue;
        if (victim < 0 || goes_before(c, g_clients[victim]))
            victim = s;
    }
    if (victim < 0)
        return -1;
    *taken_over = true;
    return victim;
}

} // namespace

int tcp_client_add(int fd)
{
    return tcp_client_add_at(fd, monotonic_us());
}

int tcp_client_add_at(int fd, long long now_us)
{
    uint32_t peer = peer_address(fd);
    pthread_mutex_lock(&g_mutex);
    bool taken_over = false;
    int s = choose_slot(peer, now_us, &taken_over);
    if (s < 0) {
        pthread_mutex_unlock(&g_mutex);
        close(fd);
        return -1;
    }
    tcp_client_slot_t &c = g_clients[s];
    int old_fd = taken_over ? c.fd : 0;
    uint32_t old_generation = c.generation;
    if (old_fd > 0)
        close(old_fd);
    c = tcp_client_slot_t{};
    c.fd = fd;
    c.peer = peer;
    c.last_us = now_us;
    c.generation = g_next_generation++;
    if (g_next_generation == 0)
        g_next_generation = 1; // 0 stands for "no TCP client"
    pthread_mutex_unlock(&g_mutex);
    if (old_fd > 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "TCP slot %d taken over from an idle client\n", s); // one without commands
        ptz_return_drop_tcp_client(old_fd, old_generation);
    }
    return s;
}

void tcp_client_close(int slot)
{
    if (slot < 0 || slot >= TCP_CLIENT_SLOTS)
        return;
    pthread_mutex_lock(&g_mutex);
    tcp_client_slot_t &c = g_clients[slot];
    int fd = c.fd;
    uint32_t generation = c.generation;
    if (fd > 0)
        close(fd);
    c = tcp_client_slot_t{};
    pthread_mutex_unlock(&g_mutex);
    if (fd > 0)
        ptz_return_drop_tcp_client(fd, generation);
}

int tcp_client_fd(int slot)
{
    if (slot < 0 || slot >= TCP_CLIENT_SLOTS)
        return 0;
    pthread_mutex_lock(&g_mutex);
    int fd = g_clients[slot].fd;
    pthread_mutex_unlock(&g_mutex);
    return fd;
}

uint32_t tcp_client_generation(int slot)
{
    if (slot < 0 || slot >= TCP_CLIENT_SLOTS)
        return 0;
    pthread_mutex_lock(&g_mutex);
    uint32_t generation = g_clients[slot].generation;
    pthread_mutex_unlock(&g_mutex);
    return generation;
}

uint32_t tcp_client_peer(int fd)
{
    uint32_t peer = 0;
    pthread_mutex_lock(&g_mutex);
    for (const tcp_client_slot_t &c : g_clients)
        if (fd > 0 && c.fd == fd)
            peer = c.peer;
    pthread_mutex_unlock(&g_mutex);
    return peer;
}

int tcp_clients_in_use(void)
{
    int n = 0;
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s)
        n += tcp_client_fd(s) > 0 ? 1 : 0;
    return n;
}

void tcp_clients_close_idle(long long now_us)
{
    for (int s = 0; s < TCP_CLIENT_SLOTS; ++s) {
        pthread_mutex_lock(&g_mutex);
        bool idle = g_clients[s].fd > 0 && now_us - g_clients[s].last_us > TCP_IDLE_LIMIT_US;
        pthread_mutex_unlock(&g_mutex);
        if (idle) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "TCP Overtime\n");
            tcp_client_close(s);
        }
    }
}

int tcp_client_send(int fd, uint32_t generation, const void *data, int length)
{
    pthread_mutex_lock(&g_mutex);
    int slot = -1;
    for (int s = 0; s < TCP_CLIENT_SLOTS && slot < 0; ++s)
        if (g_clients[s].fd == fd && fd > 0 && g_clients[s].generation == generation)
            slot = s;
    ssize_t n = -1;
    if (slot >= 0)
        // Replies are a few bytes; one that does not fit a client's full buffer is dropped
        // rather than stall the thread that answers everyone.
        n = send(fd, data, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
    pthread_mutex_unlock(&g_mutex);
    if (slot < 0)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "tcp client %d is gone, answer dropped\n", fd);
    return (int)n;
}

namespace {

// A complete command is the client's sign of life; anything else counts against it.
void note_frame(tcp_client_slot_t &c, bool command)
{
    pthread_mutex_lock(&g_mutex);
    if (command) {
        c.last_us = monotonic_us();
        c.commanded = true;
        c.refused = 0;
    } else if (c.refused < 1000000) {
        ++c.refused;
    }
    pthread_mutex_unlock(&g_mutex);
}

} // namespace

int rx_from_tcp(int fd, int slot)
{
    if (slot < 0 || slot >= TCP_CLIENT_SLOTS)
        return -1;
    // Only this thread changes the buffer, the position and the time of a slot.
    tcp_client_slot_t &c = g_clients[slot];
    krv_log_peer_scope log_peer(c.peer);
    uint8_t byte;
    if (recv(fd, &byte, 1, 0) <= 0) {
        tcp_client_close(slot);
        return -1;
    }
    if (receive_blocked_by_lens(false))
        return 0;
    c.buffer[c.position] = byte;
    if (byte != 0xFF) {
        if (++c.position >= TCP_FRAME_BUFFER) {
            c.position = 0; // 64 bytes without a terminator: the partial frame is lost
            note_frame(c, false);
        }
        return 0;
    }
    note_frame(c, frame_complete(c, slot));
    memset(c.buffer, 0, sizeof c.buffer);
    c.position = 0;
    return 0;
}
