#include "record/sdk_wire.h"

#include "krv_delay.h"
#include "krv_log.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace sdk_wire
{

namespace
{

long long monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// One accepted connection, from its accept to the end of its thread. A connection that was
// taken over stays in the table (so that its thread's close finds it) but holds no place.
struct connection_t {
    void *(*fun)(void *);
    int sock;
    const void *server; // the serving loop it belongs to
    uint32_t peer;      // IPv4 address, network order; 0 when not known
    long long last_ms;  // the accept, or the client's last activity
    bool taken_over;
    bool engaged = false; // serving a request the server knows: never taken over meanwhile
    bool refused = false; // its last request was not known: taken over first
};

// The table's lock serves threads that run for the life of the process: it is never destroyed.
std::mutex &g_lock = *new std::mutex;
std::vector<connection_t *> &g_table = *new std::vector<connection_t *>;
thread_local connection_t *t_connection = nullptr;

uint32_t peer_of(int sock)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(sock, (sockaddr *)&a, &len) != 0 || a.ss_family != AF_INET)
        return 0;
    return ((const sockaddr_in *)&a)->sin_addr.s_addr;
}

// Under the lock: the connection to give up its place among those that hold one, may be
// taken over and match: one whose requests were refused before any other, then the one idle
// the longest; null when none.
template <class Match> connection_t *victim_of(Match match)
{
    connection_t *o = nullptr;
    for (connection_t *c : g_table) {
        if (c->taken_over || c->engaged || !match(*c))
            continue;
        if (!o || (c->refused && !o->refused) || (c->refused == o->refused && c->last_ms < o->last_ms))
            o = c;
    }
    return o;
}

enum room_t { ROOM_NONE, ROOM_FREE, ROOM_TAKEN };

// Under the lock: makes room for a new connection of server from peer: a place is free, or an
// idle connection past the grace gave up its place (shut down here; its thread ends on its
// own), or there is no room.
room_t make_room(const void *server, uint32_t peer, int max_connections, long long now_ms)
{
    int here = 0, own = 0, total = 0;
    for (const connection_t *c : g_table) {
        if (c->taken_over)
            continue;
        ++total;
        if (c->server == server) {
            ++here;
            if (peer != 0 && c->peer == peer)
                ++own;
        }
    }
    connection_t *victim = nullptr;
    if (own >= SDK_FILE_CONNECTIONS_PER_PEER)
        victim = victim_of([&](const connection_t &c) { return c.server == server && c.peer == peer; });
    else if (here >= max_connections)
        victim = victim_of([&](const connection_t &c) { return c.server == server; });
    else if (total >= SDK_FILE_CONNECTIONS_TOTAL)
        victim = victim_of([](const connection_t &) { return true; });
    else
        return ROOM_FREE;
    // A connection that sent only requests the server refuses gives way at once; one that has
    // sent nothing yet after the grace (a client may take a moment for its first request).
    long long grace_ms = krv_delay_scaled_ms(SDK_FILE_TAKEOVER_GRACE_MS);
    if (!victim || (!victim->refused && now_ms - victim->last_ms <= grace_ms))
        return ROOM_NONE;
    victim->taken_over = true;
    if (victim->sock >= 0)
        shutdown(victim->sock, SHUT_RDWR);
    return ROOM_TAKEN;
}

void set_idle_timeout(int sock)
{
    unsigned ms = krv_delay_scaled_ms(SDK_FILE_IDLE_TIMEOUT_MS);
    timeval tv{(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void *connection_main(void *arg)
{
    connection_t *c = (connection_t *)arg;
    t_connection = c;
    c->fun((void *)(intptr_t)c->sock);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_table.erase(std::remove(g_table.begin(), g_table.end(), c), g_table.end());
    }
    t_connection = nullptr;
    delete c;
    return nullptr;
}

} // namespace

void note_activity(void)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    t_connection->last_ms = monotonic_ms();
}

void note_request(bool known)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    t_connection->engaged = known;
    t_connection->refused = !known;
    if (known)
        t_connection->last_ms = monotonic_ms();
}

void note_served(void)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    t_connection->engaged = false;
    t_connection->last_ms = monotonic_ms();
}

void close_connection(int sock)
{
    if (sock < 0)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    for (connection_t *c : g_table)
        if (c->sock == sock)
            c->sock = -1;
    close(sock);
}

int connections_open(void)
{
    std::lock_guard<std::mutex> lk(g_lock);
    return (int)std::count_if(g_table.begin(), g_table.end(), [](const connection_t *c) { return !c->taken_over; });
}

void serve_connections(int *slot, int listen_sock, int (*accept_fn)(int), void *(*fun)(void *), const char *tag,
                       int max_connections)
{
    const int server_id = 0;
    const void *server = &server_id; // this loop, while it runs
    unsigned refused = 0, taken = 0;
    __atomic_store_n(slot, listen_sock, __ATOMIC_SEQ_CST);
    for (;;) {
        int sock = accept_fn(listen_sock);
        if (sock < 0)
            break;
        uint32_t peer = peer_of(sock);
        long long now = monotonic_ms();
        connection_t *c = new (std::nothrow) connection_t{fun, sock, server, peer, now, false, false, false};
        room_t room = ROOM_NONE;
        if (c) {
            std::lock_guard<std::mutex> lk(g_lock);
            room = make_room(server, peer, max_connections, now);
            if (room != ROOM_NONE)
                g_table.push_back(c);
        }
        if (room == ROOM_NONE) {
            delete c;
            close(sock);
            // A crowd of clients must not flood the log: the first refusal and every 100th.
            if (refused++ % 100 == 0)
                KRV_SYSLOG(LOG_ERR, tag, "too many connections (%d in all), refused (%u so far)\n",
                           connections_open(), refused);
            continue;
        }
        if (room == ROOM_TAKEN && taken++ % 100 == 0)
            KRV_SYSLOG(LOG_INFO, tag, "a connection that had sent no request served made room for a new one (%u so far)\n", taken);
        set_idle_timeout(sock);
        pthread_t t;
        if (pthread_create(&t, nullptr, connection_main, c) != 0) {
            KRV_SYSLOG(LOG_ERR, tag, "pthread_create fail!\n");
            {
                std::lock_guard<std::mutex> lk(g_lock);
                g_table.erase(std::remove(g_table.begin(), g_table.end(), c), g_table.end());
            }
            delete c;
            close(sock);
            break;
        }
    }
    int held = __atomic_exchange_n(slot, -1, __ATOMIC_SEQ_CST);
    if (held >= 0)
        close(held);
}

void stop_serving(int *slot)
{
    int s = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

} // namespace sdk_wire
