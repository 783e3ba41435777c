#include "record/sdk_wire.h"

#include "krv_delay.h"
#include "krv_log.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// taken over stays in the table (so that its thread's close finds it) but holds no place, and
// so does one waiting for a place.
struct connection_t {
    void *(*fun)(void *) = nullptr;
    int sock = -1;
    const void *server = nullptr; // the serving loop it belongs to
    uint32_t peer = 0;            // IPv4 address, network order; 0 when not known
    long long last_ms = 0;        // the accept, or the client's last activity
    bool taken_over = false;
    bool engaged = false; // serving a request the server knows: taken over only when slow
    bool refused = false; // its last request was not known: taken over first
    bool waiting = false; // accepted, waiting for a place
    long long engaged_ms = 0; // when it took up the request it serves
    // Its latest sends while engaged, (ms, bytes): the newest ones that make up
    // SDK_FILE_FAIR_BYTES, none older than the window.
    std::deque<std::pair<long long, size_t>> sent;
    size_t sent_bytes = 0; // their sum
};

// The table's lock serves threads that run for the life of the process: it is never destroyed.
std::mutex &g_lock = *new std::mutex;
std::condition_variable &g_place_freed = *new std::condition_variable;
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

enum pace_t { PACE_REAL, PACE_CRAWLING, PACE_NOTHING };

// Under the lock: the pace of an engaged connection over the last window, having been engaged
// that long: next to nothing (less than SDK_FILE_SLOW_BYTES), crawling (less than
// SDK_FILE_FAIR_BYTES) or a real one; *since is when it last took something.
pace_t pace_of(const connection_t &c, long long now_ms, long long window_ms, long long *since)
{
    if (!c.engaged || now_ms - c.engaged_ms <= window_ms)
        return PACE_REAL;
    size_t recent = 0;
    for (auto it = c.sent.rbegin(); it != c.sent.rend() && it->first > now_ms - window_ms; ++it)
        recent += it->second;
    *since = c.sent.empty() ? c.engaged_ms : c.sent.back().first;
    return recent < SDK_FILE_SLOW_BYTES ? PACE_NOTHING : recent < SDK_FILE_FAIR_BYTES ? PACE_CRAWLING : PACE_REAL;
}

// Under the lock: the connection to give up its place among those that hold one and match:
// one whose requests were refused, then one idle past the grace (the longest idle first),
// then a download that takes next to nothing, then one that crawls (in each, the one that took
// least recently first); null when none may now.
// *may_free tells whether a holder may give way later (within the grace, or a download not
// slow yet).
template <class Match> connection_t *victim_of(Match match, long long now_ms, bool *may_free)
{
    const long long grace_ms = krv_delay_scaled_ms(SDK_FILE_TAKEOVER_GRACE_MS);
    const long long window_ms = krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS);
    connection_t *o = nullptr;
    int o_rank = 0;
    long long o_since = 0;
    for (connection_t *c : g_table) {
        if (c->taken_over || c->waiting || !match(*c))
            continue;
        int rank;
        long long since = c->last_ms;
        if (c->engaged) {
            pace_t pace = pace_of(*c, now_ms, window_ms, &since);
            if (pace == PACE_REAL) {
                *may_free = true;
                continue;
            }
            rank = pace == PACE_NOTHING ? 2 : 3;
        } else if (c->refused) {
            rank = 0;
        } else if (now_ms - c->last_ms > grace_ms) {
            rank = 1;
        } else {
            continue; // a client may take a moment for its first request
        }
        if (!o || rank < o_rank || (rank == o_rank && since < o_since)) {
            o = c;
            o_rank = rank;
            o_since = since;
        }
    }
    return o;
}

enum room_t { ROOM_NONE, ROOM_WAIT, ROOM_FREE, ROOM_TAKEN };

// Under the lock: makes room for a new connection of server from peer: a place is free, or a
// holder gave up its place (shut down here; its thread ends on its own), or the newcomer may
// wait for one (a download may become slow), or there is no room.
room_t make_room(const void *server, uint32_t peer, int max_connections, long long now_ms, const char *tag)
{
    int here = 0, own = 0, total = 0;
    for (const connection_t *c : g_table) {
        if (c->taken_over || c->waiting)
            continue;
        ++total;
        if (c->server == server) {
            ++here;
            if (peer != 0 && c->peer == peer)
                ++own;
        }
    }
    connection_t *victim = nullptr;
    bool may_free = false;
    if (own >= SDK_FILE_CONNECTIONS_PER_PEER)
        victim = victim_of([&](const connection_t &c) { return c.server == server && c.peer == peer; }, now_ms,
                           &may_free);
    else if (here >= max_connections)
        victim = victim_of([&](const connection_t &c) { return c.server == server; }, now_ms, &may_free);
    else if (total >= SDK_FILE_CONNECTIONS_TOTAL)
        victim = victim_of([](const connection_t &) { return true; }, now_ms, &may_free);
    else
        return ROOM_FREE;
    if (!victim)
        return may_free ? ROOM_WAIT : ROOM_NONE;
    // One line for the first take-over of each kind and every 100th, with the count.
    static unsigned idle_taken, slow_taken, crawling_taken;
    long long since = 0;
    const pace_t pace = victim->engaged ? pace_of(*victim, now_ms, krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS), &since)
                                        : PACE_REAL;
    if (pace == PACE_NOTHING && slow_taken++ % 100 == 0)
        KRV_SYSLOG(LOG_INFO, tag, "a download that took less than %d kB in %u s made room for a waiting client (%u so far)\n",
                   SDK_FILE_SLOW_BYTES / 1024, krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS) / 1000, slow_taken);
    if (pace == PACE_CRAWLING && crawling_taken++ % 100 == 0)
        KRV_SYSLOG(LOG_INFO, tag,
                   "a download far slower than the link (less than %d kB in %u s) made room for a waiting client "
                   "(%u so far)\n",
                   SDK_FILE_FAIR_BYTES / 1024, krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS) / 1000, crawling_taken);
    if (!victim->engaged && idle_taken++ % 100 == 0)
        KRV_SYSLOG(LOG_INFO, tag, "a connection that had sent no request served made room for a new one (%u so far)\n",
                   idle_taken);
    victim->taken_over = true;
    if (victim->sock >= 0)
        shutdown(victim->sock, SHUT_RDWR);
    return ROOM_TAKEN;
}

// Under the lock: whether another connection of server (from peer) may wait for a place.
bool may_wait(const void *server, uint32_t peer)
{
    int here = 0, own = 0;
    for (const connection_t *c : g_table)
        if (c->waiting && c->server == server) {
            ++here;
            own += peer != 0 && c->peer == peer;
        }
    return here < SDK_FILE_WAITING_PER_SERVER && own < SDK_FILE_WAITING_PER_PEER;
}

// A waiting connection's thread: true once it has a place, false when the wait is over or its
// client went away. It then counts from now, as if just accepted.
bool wait_for_place(connection_t *c, int max_connections, const char *tag)
{
    const long long until = monotonic_ms() + krv_delay_scaled_ms(SDK_FILE_WAIT_MS);
    const long long step_ms = std::min<long long>(250, krv_delay_scaled_ms(SDK_FILE_TAKEOVER_GRACE_MS));
    std::unique_lock<std::mutex> lk(g_lock);
    for (;;) {
        const long long now = monotonic_ms();
        if (make_room(c->server, c->peer, max_connections, now, tag) >= ROOM_FREE) {
            c->waiting = false;
            c->last_ms = now;
            return true;
        }
        if (now >= until || c->sock < 0)
            return false;
        lk.unlock();
        pollfd p{c->sock, POLLRDHUP, 0};
        const bool gone = poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        lk.lock();
        if (gone)
            return false;
        g_place_freed.wait_for(lk, std::chrono::milliseconds(std::min(step_ms, until - now)));
    }
}

void set_idle_timeout(int sock)
{
    unsigned ms = krv_delay_scaled_ms(SDK_FILE_IDLE_TIMEOUT_MS);
    timeval tv{(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A send buffer of its own size (not grown by the kernel to megabytes): what the server
    // writes then follows what the client takes within a fraction of a second, so the pace the
    // take-over rules look at is the client's.
    int buffer = SDK_FILE_SEND_BUFFER;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
}

struct started_t {
    connection_t *c;
    int max_connections;
    const char *tag;
};

void *connection_main(void *arg)
{
    started_t st = *(started_t *)arg;
    delete (started_t *)arg;
    connection_t *c = st.c;
    t_connection = c;
    bool served = !c->waiting || wait_for_place(c, st.max_connections, st.tag);
    if (served) {
        c->fun((void *)(intptr_t)c->sock);
    } else {
        pthread_detach(pthread_self()); // the connection's function, which detaches, never ran
        static std::atomic<unsigned> gave_up{0};
        // A crowd of clients must not flood the log: the first and every 100th.
        if (gave_up++ % 100 == 0)
            KRV_SYSLOG(LOG_ERR, st.tag, "a connection waited for a place in vain, closed (%u so far)\n",
                       gave_up.load());
        close_connection(c->sock);
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_table.erase(std::remove(g_table.begin(), g_table.end(), c), g_table.end());
    }
    g_place_freed.notify_all();
    t_connection = nullptr;
    delete c;
    return nullptr;
}

} // namespace

void note_sent(size_t bytes)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    connection_t *c = t_connection;
    const long long now = monotonic_ms();
    c->last_ms = now;
    if (!c->engaged)
        return;
    c->sent.emplace_back(now, bytes);
    c->sent_bytes += bytes;
    // Only what the slow test looks at is kept: the newest sends that make up its bytes.
    const long long window_ms = krv_delay_scaled_ms(SDK_FILE_SLOW_WINDOW_MS);
    while (!c->sent.empty() && (c->sent_bytes - c->sent.front().second >= SDK_FILE_FAIR_BYTES ||
                                c->sent.front().first <= now - window_ms)) {
        c->sent_bytes -= c->sent.front().second;
        c->sent.pop_front();
    }
}

void note_request(bool known)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    connection_t *c = t_connection;
    c->engaged = known;
    c->refused = !known;
    c->sent.clear();
    c->sent_bytes = 0;
    if (known)
        c->last_ms = c->engaged_ms = monotonic_ms();
}

void note_served(void)
{
    if (!t_connection)
        return;
    std::lock_guard<std::mutex> lk(g_lock);
    t_connection->engaged = false;
    t_connection->sent.clear();
    t_connection->sent_bytes = 0;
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
    return (int)std::count_if(g_table.begin(), g_table.end(),
                              [](const connection_t *c) { return !c->taken_over && !c->waiting; });
}

void serve_connections(int *slot, int listen_sock, int (*accept_fn)(int), void *(*fun)(void *), const char *tag,
                       int max_connections)
{
    const int server_id = 0;
    const void *server = &server_id; // this loop, while it runs
    unsigned refused = 0;
    __atomic_store_n(slot, listen_sock, __ATOMIC_SEQ_CST);
    for (;;) {
        int sock = accept_fn(listen_sock);
        if (sock < 0)
            break;
        uint32_t peer = peer_of(sock);
        long long now = monotonic_ms();
        connection_t *c = new (std::nothrow) connection_t;
        room_t room = ROOM_NONE;
        if (c) {
            c->fun = fun;
            c->sock = sock;
            c->server = server;
            c->peer = peer;
            c->last_ms = now;
            std::lock_guard<std::mutex> lk(g_lock);
            room = make_room(server, peer, max_connections, now, tag);
            if (room == ROOM_WAIT && !may_wait(server, peer))
                room = ROOM_NONE;
            c->waiting = room == ROOM_WAIT;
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
        set_idle_timeout(sock);
        pthread_t t;
        started_t *st = new (std::nothrow) started_t{c, max_connections, tag};
        if (!st || pthread_create(&t, nullptr, connection_main, st) != 0) {
            KRV_SYSLOG(LOG_ERR, tag, "pthread_create fail!\n");
            delete st;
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
